#include "manager/main_window.hpp"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include "archive/catalogue/vevar.hpp"
#include "archive/compress/zip.hpp"
#include "archive/framework/helpers.hpp"
#include "archive/framework/messages.hpp"
#include "archive/registry/registry.hpp"
#include "manager/add_files_dialog.hpp"
#include "manager/archive_list.hpp"
#include "manager/extract_dialog.hpp"
#include "manager/file_types.hpp"
#include "manager/icon_set.hpp"
#include "manager/led_box.hpp"
#include "manager/status_bar.hpp"
#include "platform/datetime.hpp"
#include "platform/files.hpp"
#include "ui/qt_hooks.hpp"
#include "ui/rebar.hpp"

namespace varno {

namespace {

const QString kProgramTitle = QStringLiteral("VARNO Plus");

// The open dialog's filter, string 26001 of the program's resources, in the "description|
// patterns" form ("ALL Archives |*.arc;*.arj;...;*.zoo"): every extension of the registry's
// kinds. fileDialogFilters() turns it into Qt's form.
QString archivesFilter() {
  QStringList patterns;
  for (const std::string_view extension : archiveExtensions()) {
    patterns << QStringLiteral("*.") + QString::fromLatin1(extension.data(), static_cast<qsizetype>(extension.size()));
  }
  return QStringLiteral("ALL Archives |") + patterns.join(QLatin1Char(';'));
}
const QString kNewArchiveFilter =
    QStringLiteral("Zip Files (*.ZIP)|*.zip|LHA Files (*.LHA)|*.lha|VNO Files (*.VNO)|*.vno");

const QString kCabWarning = QStringLiteral(
    "If extracting more than one file... because of CABs continuous compressed stream method, it is much "
    "faster to decompress all files from the archive and then delete from disk those you do not wish to "
    "keep.\r\rCancel operation?");

// Column captions (the blanks belong to them: they keep the captions clear of the numbers
// in right-aligned columns), design widths and alignments.
struct ColumnDesign {
  const char* caption;
  int width;
  Qt::Alignment alignment;
};
constexpr std::array<ColumnDesign, kListColumnCount> kColumns{{
    {"File Name", 180, Qt::AlignLeft},
    {"Date / Time", 120, Qt::AlignHCenter},
    {"Unpacked ", 82, Qt::AlignRight},
    {"Packed     ", 82, Qt::AlignRight},
    {"%   ", 44, Qt::AlignRight},
    {"Method", 80, Qt::AlignLeft},
    {"Folder", 120, Qt::AlignLeft},
    {"File Type", 140, Qt::AlignLeft},
    {"Encrypted", 74, Qt::AlignHCenter},
    {"Volume ID", 200, Qt::AlignLeft},
    {"File Comment", 200, Qt::AlignLeft},
}};

const std::vector<int> kStatusPanelWidths{80, 100, 125, 150, 70};
constexpr int kGaugeWidth = 204;
constexpr int kStatusHeight = 25;
constexpr int kRebarHeight = 40;
constexpr int kSpeedButtonSize = 32;

// Widths above are pixels for the small fonts the window was designed with (about 5.5
// pixels per average character); larger fonts widen every column and panel alike.
double widthScaleFor(const QFont& font) {
  const double perCharacter = QFontMetricsF(font).averageCharWidth();
  return std::clamp(perCharacter / 5.5, 1.0, 3.0);
}

// "Description|patterns|Description|patterns" (patterns separated by ";") as Qt filters.
QStringList fileDialogFilters(const QString& windowsFilter) {
  QStringList filters;
  const QStringList parts = windowsFilter.split(QLatin1Char('|'));
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    QString description = parts[i].trimmed();
    // A description that names its patterns already, "Zip Files (*.ZIP)", shows them once.
    if (description.endsWith(QLatin1Char(')'))) {
      const int open = description.lastIndexOf(QLatin1Char('('));
      if (open > 0) {
        description = description.left(open).trimmed();
      }
    }
    QStringList patterns = parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
    filters << QStringLiteral("%1 (%2)").arg(description, patterns.join(QLatin1Char(' ')));
  }
  return filters;
}

QString hostText(const std::string& componentPath) {
  return QString::fromStdString(platform::toHostPath(componentPath));
}

std::string componentPathOf(const QString& hostPath) {
  return platform::fromHostPath(QFileInfo(hostPath).absoluteFilePath().toStdString());
}

// One line for a list cell: comments may hold line breaks and control characters.
QString singleLine(const std::string& text) {
  QString line = QString::fromStdString(text);
  for (QChar& c : line) {
    if (c.unicode() < 0x20) {
      c = QLatin1Char(' ');
    }
  }
  return line.trimmed();
}

int threeWay(double a, double b) { return a < b ? -1 : (b < a ? 1 : 0); }

// "mm-dd-yyhh:mm": the date format of the replace question.
QString formatReplaceDate(TDateTime value) {
  const DateTimeParts parts = platform::decodeDateTime(value);
  return QString::asprintf("%02d-%02d-%02d%02d:%02d", parts.month, parts.day, std::abs(parts.year) % 100,
                           parts.hour, parts.minute);
}

// ---- the standard boxes ------------------------------------------------------------------

void standardMessage(QWidget* parent, const QString& text) {
  QMessageBox box(QMessageBox::NoIcon, QCoreApplication::applicationName(),
                  engineTextToDisplay(text.toStdString()), QMessageBox::Ok, parent);
  box.exec();
}

bool standardYesNo(QWidget* parent, const QString& text) {
  return QMessageBox::question(parent, QCoreApplication::applicationName(),
                               engineTextToDisplay(text.toStdString()),
                               QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

bool standardPassword(QWidget* parent, const QString& caption, const QString& prompt, QString& password) {
  bool ok = false;
  // A masked field: what is typed is never shown.
  const QString typed = QInputDialog::getText(parent, caption, prompt, QLineEdit::Password, password, &ok);
  if (ok) {
    password = typed;
  }
  return ok;
}

QString standardChooser(QWidget* parent, const TfrmMain::FileDialogRequest& request) {
  QFileDialog dialog(parent, request.title);
  dialog.setNameFilters(request.filters);
  dialog.setDefaultSuffix(request.defaultSuffix);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(request.mustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
  if (!request.fileName.isEmpty()) {
    dialog.selectFile(request.fileName);
  }
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
    return {};
  }
  return dialog.selectedFiles().constFirst();
}

QString standardFolderChooser(QWidget* parent, const QString& title) {
  return QFileDialog::getExistingDirectory(parent, title);
}

}  // namespace

// ---- the run lock ------------------------------------------------------------------------

// Marks a run as active for its lifetime. Progress events let Qt deliver clicks while a run
// goes on; the commands that would start a second run, or take the archive away under the
// running one, are switched off meanwhile. A window closed during the run closes when the
// run is over.
class TfrmMain::RunLock {
 public:
  explicit RunLock(TfrmMain& window) : m_window(window) {
    if (m_window.m_runDepth++ == 0) {
      m_window.setCommandsEnabledForRun(false);
    }
  }
  ~RunLock() {
    if (--m_window.m_runDepth == 0) {
      m_window.setCommandsEnabledForRun(true);
      if (m_window.m_closeWhenIdle) {
        m_window.m_closeWhenIdle = false;
        QTimer::singleShot(0, &m_window, &QWidget::close);
      }
    }
  }
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;

 private:
  TfrmMain& m_window;
};

// ---- construction ------------------------------------------------------------------------

TfrmMain::TfrmMain(QWidget* parent)
    : QMainWindow(parent), m_vevAR1(std::make_unique<TVevAR>(makeCatalogueWalker)), m_fileTypes(std::make_unique<FileTypeCatalog>()) {
  setObjectName(QStringLiteral("frmMain"));
  setWindowTitle(kProgramTitle);
  m_dialogs.showMessage = standardMessage;
  m_dialogs.askYesNo = standardYesNo;
  m_dialogs.askPassword = standardPassword;
  m_dialogs.chooseFile = standardChooser;
  m_dialogs.chooseFolder = standardFolderChooser;

  buildMenus();
  auto* central = new QWidget(this);
  auto* column = new QVBoxLayout(central);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  setCentralWidget(central);
  buildToolBar();
  buildList();
  buildStatusLine();
  column->addWidget(m_rebar1);
  column->addWidget(m_listView1, 1);
  column->addWidget(m_statusBar1->parentWidget());
  applyWidthScale();

  // The reader.
  m_vevAR1->Name = "VevAR1";
  m_vevAR1->SetFileSpec("*.*");
  m_vevAR1->SetZipCmntBufSize(32000);
  m_vevAR1->OnRead = [this](TZipCommon& sender, std::int64_t offset, int filenum) {
    VevAR1Read(sender, offset, filenum);
  };
  m_vevAR1->OnError = [this](TZipCommon& sender, const std::string& fn, const std::string& volume, int code) {
    VevAR1Error(sender, fn, volume, code);
  };
  // A multi-volume set is followed through its folder; only a volume missing there is asked for.
  m_vevAR1->OnNextVolume = volumeQuestion();
  installProgramHooks(*m_vevAR1);
  m_vevAR1->Loaded();

  for (int slot = 0; slot < kExtractorSlotCount; ++slot) {
    setExtractor(static_cast<ExtractorSlot>(slot), makeExtractor(static_cast<ExtractorSlot>(slot)));
  }
  for (int slot = 0; slot < kWriterSlotCount; ++slot) {
    setWriter(static_cast<WriterSlot>(slot), makeWriter(static_cast<WriterSlot>(slot)));
  }

  // The dialogs are made once and reused.
  m_frmAddFiles = new TfrmAddFiles(*this);
  m_dialogs.showAddFiles = [](TfrmMain& window) { return window.frmAddFiles().exec() == QDialog::Accepted; };
  m_frmExtract = new TfrmExtract(this);
  m_frmExtract->setSelectionQuery([this] { return m_listView1->hasSelection(); });
  m_frmOverwrite = new TfrmOverwrite(this);
}

TfrmMain::~TfrmMain() = default;

void TfrmMain::setDialogs(const Dialogs& dialogs) {
  if (dialogs.showMessage) m_dialogs.showMessage = dialogs.showMessage;
  if (dialogs.askYesNo) m_dialogs.askYesNo = dialogs.askYesNo;
  if (dialogs.askPassword) m_dialogs.askPassword = dialogs.askPassword;
  if (dialogs.chooseFile) m_dialogs.chooseFile = dialogs.chooseFile;
  if (dialogs.chooseFolder) m_dialogs.chooseFolder = dialogs.chooseFolder;
  if (dialogs.showAddFiles) m_dialogs.showAddFiles = dialogs.showAddFiles;
}

void TfrmMain::buildMenus() {
  m_file1 = menuBar()->addMenu(QStringLiteral("&File"));
  m_open1 = m_file1->addAction(QStringLiteral("&Open"), this, &TfrmMain::Open1Click);
  m_open1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
  m_close1 = m_file1->addAction(QStringLiteral("&Close"), this, &TfrmMain::Close1Click);
  m_close1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_C));
  m_file1->addSeparator();
  m_exit1 = m_file1->addAction(QStringLiteral("E&xit"), this, &TfrmMain::Exit1Click);
  m_exit1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_X));

  m_action1 = menuBar()->addMenu(QStringLiteral("&Action"));
  m_extract1 = m_action1->addAction(QStringLiteral("&Extract"), this, &TfrmMain::Extract1Click);
  m_extract1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
  m_action1->addSeparator();
  m_refresh1 = m_action1->addAction(QStringLiteral("&Refresh"), this, &TfrmMain::Refresh1Click);

  m_view1 = menuBar()->addMenu(QStringLiteral("&View"));
  m_sort1 = m_view1->addAction(QStringLiteral("Sort"), this, &TfrmMain::Sort1Click);

  for (QAction* action : {m_open1, m_close1, m_exit1, m_extract1, m_refresh1, m_sort1}) {
    action->setShortcutContext(Qt::WindowShortcut);
  }
}

void TfrmMain::buildToolBar() {
  m_rebar1 = new TRebar(this);
  m_rebar1->setObjectName(QStringLiteral("Rebar1"));
  m_rebar1->setFixedHeight(kRebarHeight);
  auto* row = new QHBoxLayout(m_rebar1);
  // Clear of the grip at the bar's left end.
  row->setContentsMargins(16, 4, 4, 4);
  row->setSpacing(2);

  struct ButtonDesign {
    int number;
    ToolGlyph glyph;
    const char* hint;
    bool visible;
    void (TfrmMain::*handler)();
  };
  // Left to right. The hidden ones start the writer runs (new archive, add, delete).
  const std::array<ButtonDesign, 9> buttons{{
      {1, ToolGlyph::NewArchive, "New Archive", false, &TfrmMain::SpeedButton1Click},
      {2, ToolGlyph::Open, "Open Archive", true, &TfrmMain::Open1Click},
      {3, ToolGlyph::AddFiles, "Add Files", false, &TfrmMain::AddFiles1Click},
      {4, ToolGlyph::Extract, "Extract Archive File(s)", true, &TfrmMain::Extract1Click},
      {5, ToolGlyph::DeleteFiles, "Delete Selected File(s)", false, &TfrmMain::DeleteSelected1Click},
      // A visible "Abort Operation" button that did nothing would fail the user exactly when
      // it matters; it stops the run as the LED does.
      {8, ToolGlyph::Abort, "Abort Operation", true, &TfrmMain::pbxLedClick},
      {6, ToolGlyph::Help, "Help", true, nullptr},
      {7, ToolGlyph::CloseProgram, "Close Varno Plus Extensions", true, &TfrmMain::SpeedButton7Click},
      {9, ToolGlyph::Blank, "", false, nullptr},
  }};
  for (const ButtonDesign& design : buttons) {
    auto* button = new QToolButton(m_rebar1);
    button->setObjectName(QStringLiteral("SpeedButton%1").arg(design.number));
    button->setAutoRaise(true);
    button->setFixedSize(kSpeedButtonSize, kSpeedButtonSize);
    button->setIconSize(QSize(24, 24));
    button->setIcon(toolIcon(design.glyph));
    button->setToolTip(QString::fromLatin1(design.hint));
    button->setFocusPolicy(Qt::NoFocus);
    button->setVisible(design.visible);
    if (design.handler != nullptr) {
      connect(button, &QToolButton::clicked, this, design.handler);
    }
    m_speedButtons[static_cast<std::size_t>(design.number - 1)] = button;
    row->addWidget(button);
  }
  row->addStretch(1);
}

void TfrmMain::buildList() {
  m_listView1 = new TArchiveListView(this);
  QFont arial = font();
  arial.setFamily(QStringLiteral("Arial"));
  m_listView1->setFont(arial);
  m_listView1->setIconSize(QSize(16, 16));
  m_listView1->setColumnCount(kListColumnCount);
  auto* headerItem = new QTreeWidgetItem;
  for (int column = 0; column < kListColumnCount; ++column) {
    headerItem->setText(column, QString::fromLatin1(kColumns[static_cast<std::size_t>(column)].caption));
    headerItem->setTextAlignment(column, kColumns[static_cast<std::size_t>(column)].alignment | Qt::AlignVCenter);
  }
  m_listView1->setHeaderItem(headerItem);
  m_listView1->setCompare([this](const TArchiveListItem& a, const TArchiveListItem& b) {
    return ListView1Compare(a, b);
  });
  connect(m_listView1, &TArchiveListView::clickedAnywhere, this, &TfrmMain::ListView1Click);
  connect(m_listView1->header(), &QHeaderView::sectionClicked, this, &TfrmMain::ListView1ColumnClick);
}

void TfrmMain::buildStatusLine() {
  auto* pnlStatus = new QWidget(this);
  pnlStatus->setObjectName(QStringLiteral("pnlStatus"));
  auto* row = new QHBoxLayout(pnlStatus);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(2);
  const QString hint = QStringLiteral("Click when red to cancel operation");

  m_statusBar1 = new TStatusBar(kStatusPanelWidths, pnlStatus);
  m_statusBar1->setToolTip(hint);
  m_statusBar1->setSimplePanel(true);
  connect(m_statusBar1, &TStatusBar::clicked, this, &TfrmMain::StatusBar1Click);

  m_gauProgress = new QProgressBar(pnlStatus);
  m_gauProgress->setObjectName(QStringLiteral("gauProgress"));
  m_gauProgress->setRange(0, 100);
  m_gauProgress->setValue(0);
  m_gauProgress->setTextVisible(true);
  m_gauProgress->setAlignment(Qt::AlignCenter);
  m_gauProgress->setStyleSheet(QStringLiteral(
      "QProgressBar { border: 1px solid #808080; background: white; color: black; text-align: center; }"
      "QProgressBar::chunk { background-color: navy; }"));
  m_gauProgress->hide();

  m_pbxLed = new TLedBox(pnlStatus);
  m_pbxLed->setToolTip(hint);
  connect(m_pbxLed, &TLedBox::clicked, this, &TfrmMain::pbxLedClick);

  row->addWidget(m_statusBar1, 1);
  row->addWidget(m_gauProgress);
  row->addWidget(m_pbxLed);
}

void TfrmMain::applyWidthScale() {
  const double scale = widthScaleFor(m_listView1->font());
  for (int column = 0; column < kListColumnCount; ++column) {
    m_listView1->header()->resizeSection(
        column, static_cast<int>(std::lround(kColumns[static_cast<std::size_t>(column)].width * scale)));
  }
  const double statusScale = widthScaleFor(font());
  m_statusBar1->setWidthScale(statusScale);
  m_gauProgress->setFixedWidth(static_cast<int>(std::lround(kGaugeWidth * statusScale)));
  const int lineHeight = QFontMetrics(font()).height() + 8;
  m_statusBar1->parentWidget()->setFixedHeight(std::max(kStatusHeight, lineHeight));
}

void TfrmMain::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  if (event->type() == QEvent::FontChange && m_listView1 != nullptr) {
    applyWidthScale();
  }
}

TNextVolumeEvent TfrmMain::volumeQuestion() {
  return askForVolumeFolder([this](const std::string& volume) -> std::optional<std::string> {
    const QString folder = m_dialogs.chooseFolder(
        this, QStringLiteral("Volume %1 not found: choose the folder that holds it").arg(QString::fromStdString(volume)));
    if (folder.isEmpty()) {
      return std::nullopt;
    }
    return folder.toStdString();
  });
}

void TfrmMain::installProgramHooks(TZipCommon& component) {
  ProgramHooks hooks;
  hooks.processEvents = qtProcessEventsHook();
  hooks.notify = [this](const std::string& text) { showMessage(QString::fromStdString(text)); };
  component.setProgramHooks(std::move(hooks));
}

void TfrmMain::setExtractor(ExtractorSlot slot, std::unique_ptr<TUnBase> extractor) {
  if (runActive()) {
    return;  // the running component must outlive its run
  }
  std::unique_ptr<TUnBase>& held = m_extractors[index(slot)];
  if (m_currentExtractor == held.get()) {
    m_currentExtractor = nullptr;
  }
  held = std::move(extractor);
  if (!held) {
    return;
  }
  TUnBase& component = *held;
  component.Name = std::string(slotName(slot));
  component.SetFileSpec("*.*");
  component.OnError = [this](TZipCommon& sender, const std::string& fn, const std::string& volume, int code) {
    VevAR1Error(sender, fn, volume, code);
  };
  if (extractorTakesEvents(slot)) {
    component.OnProgress = [this](TZipCommon& sender, const std::string& fn, std::uint8_t progress) {
      UnZIP1Progress(sender, fn, progress);
    };
    component.OnBegin = [this](TZipCommon& sender, const std::string& fn, int recNum, bool& extract) {
      UnZIP1Begin(sender, fn, recNum, extract);
    };
    component.OnEnd = [this](TZipCommon& sender, const std::string& fn, bool crcPass) {
      UnZIP1End(sender, fn, crcPass);
    };
    component.OnFileExists = [this](TZipCommon& sender, const std::string& fn, TDateTime date, bool& accept) {
      UnZIP1FileExists(sender, fn, date, accept);
    };
  }
  if (extractorAsksPasswords(slot)) {
    component.OnGetPassword = [this](TZipCommon& sender, const std::string& fn, std::string& password,
                                     bool& tryAgain) { UnZIP1GetPassword(sender, fn, password, tryAgain); };
  }
  component.OnNextVolume = volumeQuestion();
  if (slot == ExtractorSlot::UnZIP) {
    component.SetZipCmntBufSize(2000);
  }
  installProgramHooks(component);
  component.Loaded();
}

void TfrmMain::setWriter(WriterSlot slot, std::unique_ptr<TCompBase> writer) {
  if (runActive()) {
    return;
  }
  std::unique_ptr<TCompBase>& held = m_writers[index(slot)];
  if (m_currentWriter == held.get()) {
    m_currentWriter = nullptr;
  }
  held = std::move(writer);
  if (!held) {
    return;
  }
  TCompBase& component = *held;
  component.Name = std::string(slotName(slot));
  component.FileAttribute().SetftDirectory(false);
  component.SetStoreDirs(false);
  component.SetRecurseDirs(false);
  component.SetSwitch(swAdd);
  component.OnError = [this](TZipCommon& sender, const std::string& fn, const std::string& volume, int code) {
    VevAR1Error(sender, fn, volume, code);
  };
  component.OnActivate = [this](TZipCommon& sender) { Zip1Activate(sender); };
  component.OnBegin = [this](TZipCommon& sender, const std::string& fn, int recNum, bool& extract) {
    Zip1Begin(sender, fn, recNum, extract);
  };
  component.OnDeactivate = [this](TZipCommon& sender) { Zip1Deactivate(sender); };
  component.OnEnd = [this](TZipCommon& sender, const std::string& fn, bool crcPass) { Zip1End(sender, fn, crcPass); };
  component.OnRead = [this](TZipCommon& sender, std::int64_t offset, int filenum) {
    VevAR1Read(sender, offset, filenum);
  };
  component.OnRecurseDir = [this](TZipCommon& sender, const std::string& directory) {
    Zip1RecurseDir(sender, directory);
  };
  component.OnReplaceFile = [this](TZipCommon& sender, const std::string& fn, TDateTime oldDate,
                                   TDateTime newDate, std::int64_t oldSize, std::int64_t newSize, int oldAttr,
                                   int newAttr, bool& replace) {
    Zip1ReplaceFile(sender, fn, oldDate, newDate, oldSize, newSize, oldAttr, newAttr, replace);
  };
  component.OnProgress = [this](TZipCommon& sender, const std::string& fn, std::uint8_t progress) {
    UnZIP1Progress(sender, fn, progress);
  };
  if (slot == WriterSlot::Zip || slot == WriterSlot::DuvuDave) {
    component.OnGetPassword = [this](TZipCommon& sender, const std::string& fn, std::string& password,
                                     bool& tryAgain) { UnZIP1GetPassword(sender, fn, password, tryAgain); };
  }
  installProgramHooks(component);
  component.Loaded();
  // After the loaded hook, which fixes the writer's allowed methods.
  switch (slot) {
    case WriterSlot::Zip:
      component.SetCompressMethod(mtDeflate);
      if (auto* zip = dynamic_cast<TZip*>(&component)) {
        zip->SetDefaultExt("ZIP");
        zip->SetDeflateType(dtDeflateX);
      }
      break;
    case WriterSlot::DuvuDave:
      component.SetCompressMethod(mtFuse);
      break;
    case WriterSlot::Lha:
      component.SetCompressMethod(mtFrozen);
      break;
  }
}

QToolButton* TfrmMain::SpeedButton(int number) const {
  if (number < 1 || number > static_cast<int>(m_speedButtons.size())) {
    return nullptr;
  }
  return m_speedButtons[static_cast<std::size_t>(number - 1)];
}

// ---- small helpers -----------------------------------------------------------------------

void TfrmMain::showMessage(const QString& text) { m_dialogs.showMessage(this, text); }

bool TfrmMain::askYesNo(const QString& text) { return m_dialogs.askYesNo(this, text); }

void TfrmMain::relistArchive() {
  resetListedSums();
  clearList();
  m_vevAR1->Activate();
  DisplayTotals(0);
}

void TfrmMain::resetListedSums() {
  m_listedPackedSum = 0;
  m_listedUnpackedSum = 0;
}

void TfrmMain::clearList() {
  m_listView1->clear();
  // New rows come in archive order; an arrow left in the header would claim otherwise.
  m_listView1->header()->setSortIndicatorShown(false);
}

void TfrmMain::setStatusText(const QString& text) { m_statusBar1->setSimpleText(text); }

void TfrmMain::setCommandsEnabledForRun(bool enabled) {
  menuBar()->setEnabled(enabled);
  for (int number : {1, 2, 3, 4, 5, 7}) {
    SpeedButton(number)->setEnabled(enabled);
  }
}

void TfrmMain::listArchive(const QString& fileName) {
  clearList();
  m_vevAR1->SetArchiveFile(componentPathOf(fileName));
  m_vevAR1->Activate();
}

// ---- start, open, close ------------------------------------------------------------------

void TfrmMain::FormCreate(const QStringList& parameters) {
  // The date separator is "-" in every date the window writes (formatListDate); nothing
  // process-wide needs changing for that.
  m_listView1->setIconSize(QSize(16, 16));
  m_action1->menuAction()->setVisible(false);
  m_close1->setVisible(true);
  if (parameters.size() == 1) {
    RunLock lock(*this);
    // Made absolute first: choosing the archive makes its folder the current one, and a
    // relative name would then point elsewhere.
    m_vevAR1->SetArchiveFile(componentPathOf(parameters.constFirst()));
    m_vevAR1->Activate();
    DisplayTotals(0);
    EnableMenus();
  } else {
    m_currentWriter = writer(WriterSlot::Zip);
  }
}

void TfrmMain::Open1Click() {
  if (runActive()) {
    return;
  }
  FileDialogRequest request;
  request.title = QStringLiteral("Open Archive...");
  request.filters = fileDialogFilters(archivesFilter());
  request.defaultSuffix = QStringLiteral("zip");
  request.mustExist = true;
  const QString chosen = m_dialogs.chooseFile(this, request);
  if (chosen.isEmpty()) {
    return;
  }
  openChosenArchive(chosen, QStringLiteral("VARNO Plus  "));
}

void TfrmMain::SpeedButton1Click() {
  if (runActive()) {
    return;
  }
  FileDialogRequest request;
  request.title = QStringLiteral("New Archive...");
  request.filters = fileDialogFilters(kNewArchiveFilter);
  request.mustExist = false;
  const QString chosen = m_dialogs.chooseFile(this, request);
  if (chosen.isEmpty()) {
    return;
  }
  openChosenArchive(chosen, QStringLiteral("VARNO Plus Extensions  "));
}

// Lists an existing archive, or starts a new one when the name is free, and shows its name
// after titlePrefix in the caption.
void TfrmMain::openChosenArchive(const QString& chosen, const QString& titlePrefix) {
  m_openDialogFileName = chosen;
  resetListedSums();
  ApplicationBusy();
  {
    RunLock lock(*this);
    const QFileInfo info(chosen);
    if (info.exists() && !info.isDir()) {
      listArchive(chosen);
    } else if (!createArchive(chosen)) {
      ApplicationWaiting();
      return;
    }
  }
  EnableMenus();
  m_close1->setEnabled(true);
  DisplayTotals(0);
  setWindowTitle(titlePrefix + chosen);
  ApplicationWaiting();
}

bool TfrmMain::createArchive(const QString& fileName) {
  m_currentWriter = nullptr;
  // The add-files dialog chooses the writer for the new archive.
  if (!m_dialogs.showAddFiles(*this) || m_currentWriter == nullptr) {
    return false;
  }
  clearList();
  DisplayTotals(1);
  const std::string archive = componentPathOf(fileName);
  m_currentWriter->SetArchiveFile(archive);
  m_currentWriter->Compress();  // its OnRead events fill the list
  m_vevAR1->SetArchiveFile(archive);
  // The list then shows what the reader finds, as after opening the archive. A run that
  // wrote nothing (no file matched, cancelled) leaves no archive to list.
  if (platform::fileExists(archive)) {
    relistArchive();
  }
  return true;
}

void TfrmMain::Close1Click() {
  if (runActive()) {
    return;
  }
  m_vevAR1->SetArchiveFile(std::string());
  clearList();
  setWindowTitle(QString());
  m_statusBar1->setSimplePanel(true);
  m_action1->menuAction()->setVisible(false);
  if (m_currentWriter != nullptr) {
    m_currentWriter->SetArchiveFile(std::string());
  }
}

void TfrmMain::Exit1Click() { close(); }

void TfrmMain::SpeedButton7Click() { close(); }

void TfrmMain::closeEvent(QCloseEvent* event) {
  if (runActive()) {
    // Stop the run first; the window closes once it has ended.
    pbxLedClick();
    m_closeWhenIdle = true;
    event->ignore();
    return;
  }
  QMainWindow::closeEvent(event);
}

void TfrmMain::Refresh1Click() {
  if (runActive()) {
    return;
  }
  ApplicationBusy();
  {
    RunLock lock(*this);
    resetListedSums();
    clearList();
    m_vevAR1->Activate();
  }
  ApplicationWaiting();
}

// ---- extraction --------------------------------------------------------------------------

void TfrmMain::Extract1Click() {
  if (runActive() || m_vevAR1->ArchiveFile().empty()) {
    return;
  }
  const std::string archive = m_vevAR1->ArchiveFile();
  if (!m_extractedBefore) {
    m_extractedBefore = true;
    m_frmExtract->setFolder(hostText(folderPart(archive)));
  }
  if (m_frmExtract->exec() != QDialog::Accepted) {
    return;
  }
  const bool extractAll = m_frmExtract->extractAll();
  if (!extractAll && !m_listView1->hasSelection()) {
    return;
  }

  m_lastOverwriteAnswer = OverwriteAnswer::None;
  const TArcType kind = m_vevAR1->ArcType();
  const std::optional<ExtractorSlot> slot = extractorSlotFor(kind);
  TUnBase* unpacker = slot ? extractor(*slot) : nullptr;
  if (unpacker == nullptr) {
    showMessage(QStringLiteral("Extract not supported for this filetype."));
    return;
  }
  if (slot == ExtractorSlot::UnZIP) {
    unpacker->SetZipCmntBufSize(m_vevAR1->ZipCmntBufSize());
  }
  m_currentExtractor = unpacker;
  unpacker->SetArchiveFile(archive);
  unpacker->SetExtractDir(componentPathOf(m_frmExtract->extractDir()));
  unpacker->SetUseStoredDirs(m_frmExtract->restoreOriginalFolders());

  // What to extract, taken before the run: the list stays as it is meanwhile.
  std::vector<std::string> selected;
  if (!extractAll) {
    for (int i = 0; i < m_listView1->rowCount(); ++i) {
      const TArchiveListItem* row = m_listView1->row(i);
      if (row->isSelected()) {
        selected.push_back(row->folder + row->text(colFileName).toStdString());
      }
    }
  }

  m_statusBar1->setSimplePanel(true);
  m_gauProgress->show();
  ApplicationBusy();
  m_extracting = true;
  m_memberOffered = false;
  m_nothingToDo = false;
  {
    RunLock lock(*this);
    try {
      if (!extractAll) {
        if (kind == atCAB && askYesNo(kCabWarning)) {
          selected.clear();
        }
        if (!selected.empty()) {
          // Every selected row in one run: one pass over the archive, however many rows.
          // (A run per row would walk the directory once per row.) For ARJ the run starts
          // at the first volume and follows the set, so no row's volume is needed.
          unpacker->SetFileSpecList(std::move(selected));
          unpacker->Extract();
        }
      } else {
        unpacker->SetFileSpec(m_vevAR1->FileSpec());
        unpacker->Extract();
      }
    } catch (const std::exception& error) {
      showMessage(QString::fromStdString(error.what()));
    }
  }
  m_extracting = false;
  m_gauProgress->hide();
  m_statusBar1->setSimplePanel(false);
  ApplicationWaiting();
  if (m_nothingToDo && !m_memberOffered) {
    // Nothing matched what was chosen (members the user declined do not count here).
    showMessage(hostText(fileNamePart(archive)) +
                QStringLiteral("\r\rNothing to do: no member of the archive matches the files to extract."));
  }
}

void TfrmMain::UnZIP1Progress(TZipCommon& /*Sender*/, const std::string& /*FN*/, std::uint8_t Progress) {
  m_gauProgress->setValue(std::min<int>(Progress, 100));
  QCoreApplication::processEvents();
}

void TfrmMain::UnZIP1Begin(TZipCommon& /*Sender*/, const std::string& FN, int /*RecNum*/, bool& /*Extract*/) {
  m_memberOffered = true;
  setStatusText(QStringLiteral("Extracting: ") + hostText(FN));
  QCoreApplication::processEvents();
}

void TfrmMain::UnZIP1End(TZipCommon& /*Sender*/, const std::string& FN, bool CRC_PASS) {
  m_memberOffered = true;
  setStatusText(QString());
  m_gauProgress->setValue(0);
  if (!CRC_PASS) {
    showMessage(hostText(FN) + QStringLiteral("\rExtract failed\r\rOnEnd Event..."));
  }
}

void TfrmMain::UnZIP1FileExists(TZipCommon& /*Sender*/, const std::string& FN, TDateTime /*FileDate*/,
                                bool& Accept) {
  m_memberOffered = true;
  switch (m_lastOverwriteAnswer) {
    case OverwriteAnswer::NoToAll:
      Accept = false;
      return;
    case OverwriteAnswer::YesToAll:
      return;
    case OverwriteAnswer::None:
    case OverwriteAnswer::Yes:
    case OverwriteAnswer::No:
      break;
  }
  if (!m_frmExtract->confirmOverwrite()) {
    return;  // "O&verwrite Existing"
  }
  m_lastOverwriteAnswer = m_frmOverwrite->ask(hostText(FN));
  if (m_lastOverwriteAnswer == OverwriteAnswer::No || m_lastOverwriteAnswer == OverwriteAnswer::NoToAll) {
    Accept = false;
  }
}

void TfrmMain::UnZIP1GetPassword(TZipCommon& /*Sender*/, const std::string& /*FN*/, std::string& Password,
                                 bool& TryAgain) {
  QString typed = QString::fromStdString(Password);
  if (m_dialogs.askPassword(this, QStringLiteral("Encrypted file..."), QStringLiteral("Enter password"), typed)) {
    Password = typed.toStdString();
  } else {
    TryAgain = false;
  }
}

// ---- listing -----------------------------------------------------------------------------

QString TfrmMain::formatListDate(TDateTime value) {
  const DateTimeParts parts = platform::decodeDateTime(value);
  return QString::asprintf("%02d-%02d-%02d  %02d:%02d", parts.month, parts.day, std::abs(parts.year) % 100,
                           parts.hour, parts.minute);
}

void TfrmMain::VevAR1Read(TZipCommon& Sender, std::int64_t Offset, int /*Filenum*/) {
  auto* row = new TArchiveListItem;
  m_listedPackedSum += Sender.PackedSize;
  m_listedUnpackedSum += Sender.UnpackedSize;
  row->offset = Offset;
  row->fileDate = Sender.FileDate;
  row->unpackedSize = Sender.UnpackedSize;
  row->packedSize = Sender.PackedSize;
  row->ratio = Sender.Ratio;
  row->folder = folderPart(Sender.FileName);

  const QString name = QString::fromStdString(fileNamePart(Sender.FileName));
  const FileTypeCatalog::FileType& type = m_fileTypes->lookup(name);
  row->setIcon(colFileName, type.icon);
  row->setText(colFileName, name);
  row->setText(colDateTime, formatListDate(Sender.FileDate));
  row->setText(colUnpacked, QString::number(Sender.UnpackedSize));
  row->setText(colPacked, QString::number(Sender.PackedSize));
  row->setText(colRatio, QString::number(Sender.Ratio) + QLatin1Char('%'));
  row->setText(colMethod, QString::fromStdString(Sender.MethodName));
  row->setText(colFolder, hostText(row->folder));
  row->setText(colFileType, type.typeName);
  row->setText(colEncrypted, Sender.Encrypted ? QStringLiteral("Yes") : QStringLiteral("No"));
  if (m_vevAR1->ArcType() == atARJ) {
    row->volumeName = Sender.VolumeName;
    row->setText(colVolumeId, hostText(row->volumeName));
  }
  if (m_vevAR1->FileComment) {
    row->setText(colFileComment, singleLine(*m_vevAR1->FileComment));
  }
  for (int column = 0; column < kListColumnCount; ++column) {
    row->setTextAlignment(column, kColumns[static_cast<std::size_t>(column)].alignment | Qt::AlignVCenter);
  }
  m_listView1->addTopLevelItem(row);
}

QString TfrmMain::errorText(const std::string& FN, int ECode) {
  const QString code = QString::number(ECode);
  const QString message = QString::fromUtf8(messageText(ECode).data(), static_cast<qsizetype>(messageText(ECode).size()));
  QString text = QString::fromStdString(FN) + QStringLiteral("\r\r");
  if (ECode >= 25100 && ECode <= 25350) {
    text += QStringLiteral("Error#: ") + code + QStringLiteral("\r\r") + QStringLiteral("Error: ") + message +
            QStringLiteral("\r\r");
  } else if (ECode >= 26500 && ECode <= 26522) {
    text += QStringLiteral("General Message: ") + code + QStringLiteral("\r\r") + QStringLiteral("Messge: ") +
            message + QStringLiteral("\r\r");
  } else {
    // Notices outside the two bands ("Nothing to do", a skipped file ...) are not shown.
    return {};
  }
  return text + QStringLiteral("OnError event...");
}

void TfrmMain::VevAR1Error(TZipCommon& /*Sender*/, const std::string& FN, const std::string& /*VolumeID*/,
                           int ECode) {
  if (ECode == msg::NothingToDo && m_extracting) {
    m_nothingToDo = true;  // Extract1Click tells the user once the run is over
    return;
  }
  const QString text = errorText(platform::toHostPath(FN), ECode);
  if (!text.isEmpty()) {
    showMessage(text);
  }
}

void TfrmMain::DisplayTotals(int mode) {
  if (!m_listView1->hasSelection()) {
    mode = 0;
  }
  std::int64_t count = 0;
  std::int64_t packed = 0;
  std::int64_t unpacked = 0;
  if (mode == 1) {
    for (int i = 0; i < m_listView1->rowCount(); ++i) {
      const TArchiveListItem* row = m_listView1->row(i);
      if (row->isSelected()) {
        ++count;
        packed += row->packedSize;
        unpacked += row->unpackedSize;
      }
    }
  } else {
    count = m_listView1->rowCount();
    packed = m_listedPackedSum;
    unpacked = m_listedUnpackedSum;
  }
  const int ratio = CompressionRatio(packed, unpacked);
  if (count <= 0) {
    // Nothing listed: no kind to name (the type of an archive listed before would mislead).
    m_statusBar1->setPanelText(1, QString());
  } else {
    const std::string_view kindName = arcTypeDisplayName(m_vevAR1->ArcType());
    m_statusBar1->setPanelText(
        1, QStringLiteral("Type: ") + QString::fromLatin1(kindName.data(), static_cast<qsizetype>(kindName.size())));
  }
  m_statusBar1->setPanelText(0, QStringLiteral("Files: ") + QString::number(count));
  m_statusBar1->setPanelText(2, QStringLiteral("Unpacked: ") + QString::number(unpacked));
  m_statusBar1->setPanelText(3, QStringLiteral("Packed: ") + QString::number(packed));
  m_statusBar1->setPanelText(4, QStringLiteral("Ratio: ") + QString::number(ratio) + QLatin1Char('%'));
  m_statusBar1->setSimplePanel(false);
  m_gauProgress->hide();
  ApplicationWaiting();
}

void TfrmMain::ListView1Click() {
  // During a run the status line shows its progress; totals wait until it is over.
  if (!runActive()) {
    DisplayTotals(1);
  }
}

void TfrmMain::StatusBar1Click() {
  if (!runActive()) {
    DisplayTotals(0);
  }
}

void TfrmMain::Sort1Click() { showMessage(QStringLiteral("Click on the column headers")); }

void TfrmMain::ListView1ColumnClick(int column) {
  if (column == m_sortColumn) {
    m_sortAscending = !m_sortAscending;
  } else {
    m_sortColumn = column;
    m_sortAscending = true;
  }
  m_listView1->resort(m_sortColumn, m_sortAscending);
}

int TfrmMain::ListView1Compare(const TArchiveListItem& item1, const TArchiveListItem& item2) const {
  int result = 0;
  switch (m_sortColumn) {
    case colFileName:
      result = QString::compare(item1.text(colFileName), item2.text(colFileName), Qt::CaseInsensitive);
      break;
    case colDateTime:
      // The whole date and time, so members of one day come in the order of their times.
      result = threeWay(item1.fileDate, item2.fileDate);
      break;
    case colUnpacked:
      result = threeWay(static_cast<double>(item1.unpackedSize), static_cast<double>(item2.unpackedSize));
      break;
    case colPacked:
      result = threeWay(static_cast<double>(item1.packedSize), static_cast<double>(item2.packedSize));
      break;
    case colRatio:
      result = threeWay(item1.ratio, item2.ratio);
      break;
    default:
      result = QString::compare(item1.text(m_sortColumn), item2.text(m_sortColumn), Qt::CaseInsensitive);
      break;
  }
  return m_sortAscending ? result : -result;
}

void TfrmMain::EnableMenus() {
  m_action1->menuAction()->setVisible(true);
  const TArcType kind = m_vevAR1->ArcType();
  const std::optional<ExtractorSlot> slot = extractorSlotFor(kind);
  // Only a kind the window has an extractor for offers Extract.
  m_extract1->setEnabled(CanExtract(kind) && slot && extractor(*slot) != nullptr);
}

void TfrmMain::ApplicationBusy() {
  m_listView1->setCursor(Qt::WaitCursor);
  SetLedColor(Qt::red);
  m_listView1->setUpdatesEnabled(false);
}

void TfrmMain::ApplicationWaiting() {
  m_listView1->setUpdatesEnabled(true);
  SetLedColor(Qt::green);
  m_listView1->unsetCursor();
}

void TfrmMain::SetLedColor(const QColor& color) { m_pbxLed->setColor(color); }

void TfrmMain::pbxLedClick() {
  setStatusText(QStringLiteral("Aborting..."));
  if (m_currentWriter != nullptr) {
    m_currentWriter->SetCancel(true);
  }
  if (m_currentExtractor != nullptr) {
    m_currentExtractor->SetCancel(true);
  }
}

// ---- writers: new archive, add, delete ---------------------------------------------------

bool TfrmMain::DefineCompressComponent() {
  m_currentWriter = nullptr;
  const TArcType kind = m_vevAR1->ArcType();
  const std::optional<WriterSlot> slot = writerSlotFor(kind);
  if (slot) {
    m_currentWriter = writer(*slot);
  }
  if (m_currentWriter == nullptr) {
    showMessage(QStringLiteral("Compression not supported for this archive"));
  }
  return m_currentWriter != nullptr;
}

void TfrmMain::AddFiles1Click() {
  if (runActive()) {
    return;
  }
  if (m_vevAR1->ArchiveFile().empty()) {
    showMessage(QStringLiteral("Open archive before adding files"));
    return;
  }
  if (!DefineCompressComponent()) {
    return;
  }
  m_listView1->setCursor(Qt::WaitCursor);
  m_currentWriter->SetArchiveFile(m_vevAR1->ArchiveFile());
  // The dialog may choose again (by the archive's kind); its choice is the one that runs.
  if (m_dialogs.showAddFiles(*this) && m_currentWriter != nullptr && !m_currentWriter->FileSpec().empty()) {
    RunLock lock(*this);
    m_currentWriter->Compress();
    // The run reports only the members it added, after the old rows; the archive as it now
    // is (replaced members once, in archive order) comes from listing it again.
    relistArchive();
  }
  m_listView1->unsetCursor();
}

void TfrmMain::DeleteSelected1Click() {
  if (runActive()) {
    return;
  }
  if (!m_listView1->hasSelection() || m_vevAR1->ArchiveFile().empty()) {
    showMessage(QStringLiteral("No files selected to delete"));
    return;
  }
  if (!askYesNo(QStringLiteral("Delete selected file(s)?")) || !DefineCompressComponent()) {
    return;
  }
  m_listView1->setCursor(Qt::WaitCursor);
  m_currentWriter->SetArchiveFile(m_vevAR1->ArchiveFile());
  resetListedSums();
  std::vector<std::string> names;
  for (int i = 0; i < m_listView1->rowCount(); ++i) {
    const TArchiveListItem* row = m_listView1->row(i);
    if (row->isSelected()) {
      names.push_back(row->text(colFileName).toStdString());
    }
  }
  m_currentWriter->SetFileSpec(names);
  m_currentWriter->SetSwitch(swDelete);
  ApplicationBusy();
  {
    RunLock lock(*this);
    if (!m_currentWriter->FileSpec().empty()) {
      m_currentWriter->Compress();
    }
    clearList();
    m_vevAR1->Activate();
  }
  ApplicationWaiting();
  DisplayTotals(0);
  m_listView1->unsetCursor();
}

void TfrmMain::Zip1Activate(TZipCommon& /*Sender*/) {
  m_statusBar1->setSimplePanel(true);
  m_gauProgress->show();
  ApplicationBusy();
}

void TfrmMain::Zip1Begin(TZipCommon& Sender, const std::string& FN, int /*RecNum*/, bool& /*Extract*/) {
  const auto* writerSender = dynamic_cast<const TCompBase*>(&Sender);
  if (writerSender != nullptr && writerSender->Switch() == swDelete) {
    setStatusText(QStringLiteral("Deleting: ") + QString::fromStdString(fileNamePart(FN)));
  } else {
    setStatusText(QStringLiteral("Compressing: ") + hostText(FN));
  }
  QCoreApplication::processEvents();
}

void TfrmMain::Zip1Deactivate(TZipCommon& /*Sender*/) {
  m_listView1->setUpdatesEnabled(true);
  DisplayTotals(0);
  m_listView1->unsetCursor();
}

void TfrmMain::Zip1End(TZipCommon& /*Sender*/, const std::string& /*FN*/, bool /*CRC_PASS*/) {
  setStatusText(QString());
  m_gauProgress->setValue(0);
}

void TfrmMain::Zip1RecurseDir(TZipCommon& /*Sender*/, const std::string& Directory) {
  setStatusText(QStringLiteral("Scanning directory: ") + hostText(Directory));
  QCoreApplication::processEvents();
}

void TfrmMain::Zip1ReplaceFile(TZipCommon& /*Sender*/, const std::string& FN, TDateTime OldDate,
                               TDateTime NewDate, std::int64_t OldFileSize, std::int64_t NewFileSize, int OldAttr,
                               int NewAttr, bool& Replace) {
  const QString name = hostText(FN);
  const QString text = QStringLiteral("Replace:\r") + name + QStringLiteral("\r") + QStringLiteral("Size: ") +
                       QString::number(OldFileSize) + QStringLiteral("\r") + QStringLiteral("Date: ") +
                       formatReplaceDate(OldDate) + QStringLiteral("\r") + QStringLiteral("Attr: ") +
                       QString::number(OldAttr) + QStringLiteral("\r\r") + QStringLiteral("With:") +
                       QStringLiteral("\r") + name + QStringLiteral("\r") + QStringLiteral("Size: ") +
                       QString::number(NewFileSize) + QStringLiteral("\r") + QStringLiteral("Date: ") +
                       formatReplaceDate(NewDate) + QStringLiteral("\r") + QStringLiteral("Attr: ") +
                       QString::number(NewAttr);
  if (!askYesNo(text)) {
    Replace = false;
  }
}

}  // namespace varno
