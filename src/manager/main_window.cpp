#include "manager/main_window.hpp"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QTemporaryDir>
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
#include "manager/gauge.hpp"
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
// The caption of an open archive: this, then its path.
const QString kOpenTitlePrefix = QStringLiteral("VARNO Plus  ");
// How often a long listing lets the window repaint and take input.
constexpr int kListingEventsIntervalMs = 100;
// Names of failed members the summary spells out; more are counted only.
constexpr int kSummaryNames = 3;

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
  QMessageBox box(TfrmMain::messageIcon(text), QCoreApplication::applicationName(),
                  engineTextToDisplay(text.toStdString()), QMessageBox::Ok, parent);
  box.exec();
}

bool standardYesNo(QWidget* parent, const QString& text) {
  return QMessageBox::question(parent, QCoreApplication::applicationName(),
                               engineTextToDisplay(text.toStdString()),
                               QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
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

bool standardOpenUrl(const QUrl& url) { return QDesktopServices::openUrl(url); }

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
      m_window.m_cancelRequested = false;
      m_window.setStatusText(QString());
      m_window.setCommandsEnabledForRun(false);
    }
  }
  ~RunLock() {
    if (--m_window.m_runDepth == 0) {
      // "Extracting: ...", "Aborting..." and the like belong to the run.
      m_window.setStatusText(QString());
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
  m_dialogs.askPassword = qtAskPassword;
  m_dialogs.chooseFile = standardChooser;
  m_dialogs.chooseFolder = standardFolderChooser;
  m_dialogs.openUrl = standardOpenUrl;
  setAcceptDrops(true);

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
  buildListMenu();
}

TfrmMain::~TfrmMain() = default;

void TfrmMain::setDialogs(const Dialogs& dialogs) {
  if (dialogs.showMessage) m_dialogs.showMessage = dialogs.showMessage;
  if (dialogs.askYesNo) m_dialogs.askYesNo = dialogs.askYesNo;
  if (dialogs.askPassword) m_dialogs.askPassword = dialogs.askPassword;
  if (dialogs.chooseFile) m_dialogs.chooseFile = dialogs.chooseFile;
  if (dialogs.chooseFolder) m_dialogs.chooseFolder = dialogs.chooseFolder;
  if (dialogs.showAddFiles) m_dialogs.showAddFiles = dialogs.showAddFiles;
  if (dialogs.openUrl) m_dialogs.openUrl = dialogs.openUrl;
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
  // The totals follow the selection however it changes (mouse, keyboard, Select All); a
  // click alone would leave them stale after the keyboard.
  connect(m_listView1->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
    if (!runActive()) {
      DisplayTotals(1);
    }
  });
  // Double-click and Enter.
  connect(m_listView1, &QTreeWidget::itemActivated, this,
          [this](QTreeWidgetItem* item) { openMember(static_cast<TArchiveListItem*>(item)); });
  m_listView1->setDragFiles([this] { return extractForDrag(); });
  m_listView1->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(m_listView1, &QWidget::customContextMenuRequested, this, &TfrmMain::showListMenu);
}

void TfrmMain::buildListMenu() {
  m_listMenu = new QMenu(this);
  m_listMenu->setObjectName(QStringLiteral("ListMenu"));
  m_listExtract = m_listMenu->addAction(QStringLiteral("&Extract..."), this, &TfrmMain::Extract1Click);
  m_listOpen = m_listMenu->addAction(QStringLiteral("&Open"), this, [this] {
    openMember(static_cast<TArchiveListItem*>(m_listView1->currentItem()));
  });
  m_listMenu->addSeparator();
  m_listSelectAll = m_listMenu->addAction(QStringLiteral("Select &All"), m_listView1, &QTreeWidget::selectAll);
}

void TfrmMain::showListMenu(const QPoint& position) {
  if (runActive() || m_vevAR1->ArchiveFile().empty()) {
    return;
  }
  const bool canExtract = m_extract1->isEnabled();
  const auto* current = m_listView1->currentItem();
  m_listExtract->setEnabled(canExtract);
  m_listOpen->setEnabled(canExtract && current != nullptr && current->isSelected());
  m_listSelectAll->setEnabled(m_listView1->rowCount() > 0);
  m_listMenu->popup(m_listView1->viewport()->mapToGlobal(position));
}

void TfrmMain::buildStatusLine() {
  auto* pnlStatus = new QWidget(this);
  pnlStatus->setObjectName(QStringLiteral("pnlStatus"));
  auto* row = new QHBoxLayout(pnlStatus);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(2);
  const QString hint = QStringLiteral("Click when red to cancel operation");

  m_statusBar1 = new TStatusBar(kStatusPanelWidths, pnlStatus);
  // The hint stays on the LED: over the status texts it hid what they said.
  m_statusBar1->setSimplePanel(true);
  connect(m_statusBar1, &TStatusBar::clicked, this, &TfrmMain::StatusBar1Click);

  m_gauProgress = new TGauge(pnlStatus);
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
  m_listingEvents.invalidate();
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

bool TfrmMain::listArchive(const QString& fileName) {
  clearList();
  m_vevAR1->SetArchiveFile(componentPathOf(fileName));
  return m_vevAR1->Activate();
}

void TfrmMain::showEmptyState() {
  m_vevAR1->SetArchiveFile(std::string());
  clearList();
  resetListedSums();
  removeMemberFolder();
  setWindowTitle(QString());
  for (int panel = 0; panel < m_statusBar1->panelCount(); ++panel) {
    m_statusBar1->setPanelText(panel, QString());
  }
  setStatusText(QString());
  m_statusBar1->setSimplePanel(true);
  m_gauProgress->hide();
  m_action1->menuAction()->setVisible(false);
  if (m_currentWriter != nullptr) {
    m_currentWriter->SetArchiveFile(std::string());
  }
}

QString TfrmMain::memberFolder() const {
  return m_memberFolder ? m_memberFolder->path() : QString();
}

QString TfrmMain::newMemberSubfolder() {
  if (!m_memberFolder) {
    // mkdtemp makes it readable by its owner only; the members of an archive may be private.
    auto folder = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/VarnoPlus-XXXXXX"));
    if (!folder->isValid()) {
      return {};
    }
    QFile::setPermissions(folder->path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    m_memberFolder = std::move(folder);
  }
  // A fresh subfolder per run: nothing of an earlier run is in the way or offered again.
  const QString name = QString::number(++m_memberRuns);
  if (!QDir(m_memberFolder->path()).mkdir(name)) {
    return {};
  }
  return m_memberFolder->path() + QLatin1Char('/') + name;
}

void TfrmMain::removeMemberFolder() {
  m_memberFolder.reset();  // removes it with everything in it
  m_memberRuns = 0;
}

// ---- start, open, close ------------------------------------------------------------------

void TfrmMain::FormCreate(const QStringList& parameters) {
  // The date separator is "-" in every date the window writes (formatListDate); nothing
  // process-wide needs changing for that.
  m_listView1->setIconSize(QSize(16, 16));
  m_action1->menuAction()->setVisible(false);
  m_close1->setVisible(true);
  if (parameters.size() == 1) {
    openArchiveFile(parameters.constFirst());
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
  m_openDialogFileName = chosen;
  openChosenArchive(chosen, kOpenTitlePrefix);
}

void TfrmMain::openArchiveFile(const QString& fileName) {
  if (runActive()) {
    return;
  }
  // Made absolute first: choosing the archive makes its folder the current one, and a
  // relative name would then point elsewhere (the caption shows the absolute path too).
  const QFileInfo info(fileName);
  if (!info.exists() || info.isDir()) {
    // The reader would take a missing file for a damaged one ("Header ID error").
    showEmptyState();
    showMessage(errorText(fileName.toStdString(), msg::FileNotFound));
    return;
  }
  openChosenArchive(info.absoluteFilePath(), kOpenTitlePrefix);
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
  m_openDialogFileName = chosen;
  openChosenArchive(chosen, QStringLiteral("VARNO Plus Extensions  "));
}

// Lists an existing archive, or starts a new one when the name is free, and shows its name
// after titlePrefix in the caption.
void TfrmMain::openChosenArchive(const QString& chosen, const QString& titlePrefix) {
  // The members opened from the archive shown so far go with it.
  removeMemberFolder();
  resetListedSums();
  ApplicationBusy();
  {
    RunLock lock(*this);
    const QFileInfo info(chosen);
    if (info.exists() && !info.isDir()) {
      // A reader that gave up before the first member has shown why; the window then
      // shows no archive rather than the empty remains of this one or of the last.
      if (!listArchive(chosen) && m_listView1->rowCount() == 0) {
        showEmptyState();
        ApplicationWaiting();
        return;
      }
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
  showEmptyState();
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
  if (event->isAccepted()) {
    removeMemberFolder();
  }
}

QString TfrmMain::droppedArchive(const QMimeData* data) {
  if (data == nullptr || !data->hasUrls()) {
    return {};
  }
  for (const QUrl& url : data->urls()) {
    if (url.isLocalFile()) {
      const QFileInfo info(url.toLocalFile());
      if (info.isFile()) {
        return info.absoluteFilePath();
      }
    }
  }
  return {};
}

void TfrmMain::dragEnterEvent(QDragEnterEvent* event) { dragMoveEvent(event); }

void TfrmMain::dragMoveEvent(QDragMoveEvent* event) {
  // Rows dragged out of this list carry files too (source() is set for drags of this
  // program); dropping them back opens nothing.
  if (event->source() == nullptr && !runActive() && !droppedArchive(event->mimeData()).isEmpty()) {
    event->setDropAction(Qt::CopyAction);
    event->accept();
  } else {
    event->ignore();
  }
}

void TfrmMain::dropEvent(QDropEvent* event) {
  const QString file = droppedArchive(event->mimeData());
  if (event->source() != nullptr || runActive() || file.isEmpty()) {
    event->ignore();
    return;
  }
  event->setDropAction(Qt::CopyAction);
  event->accept();
  // Opened once the drop is over: the file manager is not kept waiting on the listing,
  // nor on an error box.
  QTimer::singleShot(0, this, [this, file] { openArchiveFile(file); });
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
  // The rows are new and none is selected: the totals are the archive's.
  if (!m_vevAR1->ArchiveFile().empty()) {
    DisplayTotals(0);
  }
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
  ExtractionJob job;
  job.all = m_frmExtract->extractAll();
  if (!job.all && !m_listView1->hasSelection()) {
    return;
  }
  TUnBase* unpacker = extractorForOpenArchive();
  if (unpacker == nullptr) {
    return;
  }
  job.folder = m_frmExtract->extractDir();
  job.useStoredDirs = m_frmExtract->restoreOriginalFolders();
  if (!job.all) {
    // What to extract, taken before the run: the list stays as it is meanwhile.
    job.members = selectedMembers();
    if (m_vevAR1->ArcType() == atCAB && askYesNo(kCabWarning)) {
      return;
    }
  }
  runExtraction(*unpacker, job);
  // Where the run went and how it ended stays in the status line until the selection
  // changes or the status line is clicked (which bring the totals back).
  m_statusBar1->setSimplePanel(true);
  setStatusText(extractionSummary(m_tally, job.folder, m_cancelRequested));
}

TUnBase* TfrmMain::extractorForOpenArchive() {
  const std::optional<ExtractorSlot> slot = extractorSlotFor(m_vevAR1->ArcType());
  TUnBase* unpacker = slot ? extractor(*slot) : nullptr;
  if (unpacker == nullptr) {
    showMessage(QStringLiteral("Extract not supported for this filetype."));
  } else if (slot == ExtractorSlot::UnZIP) {
    unpacker->SetZipCmntBufSize(m_vevAR1->ZipCmntBufSize());
  }
  return unpacker;
}

std::vector<std::string> TfrmMain::selectedMembers() const {
  std::vector<std::string> selected;
  for (int i = 0; i < m_listView1->rowCount(); ++i) {
    const TArchiveListItem* row = m_listView1->row(i);
    if (row->isSelected()) {
      selected.push_back(row->folder + row->text(colFileName).toStdString());
    }
  }
  return selected;
}

void TfrmMain::runExtraction(TUnBase& unpacker, const ExtractionJob& job) {
  m_lastOverwriteAnswer = OverwriteAnswer::None;
  m_currentExtractor = &unpacker;
  unpacker.SetArchiveFile(m_vevAR1->ArchiveFile());
  unpacker.SetExtractDir(componentPathOf(job.folder));
  unpacker.SetUseStoredDirs(job.useStoredDirs);

  m_tally = ExtractionTally();
  m_declined.clear();
  m_statusBar1->setSimplePanel(true);
  m_gauProgress->setValue(0);
  m_gauProgress->show();
  ApplicationBusy();
  m_extracting = true;
  m_overwriteQuietly = job.overwriteQuietly;
  m_memberOffered = false;
  m_nothingToDo = false;
  {
    RunLock lock(*this);
    try {
      if (job.all) {
        unpacker.SetFileSpec(m_vevAR1->FileSpec());
        unpacker.Extract();
      } else if (!job.members.empty()) {
        // Every selected row in one run: one pass over the archive, however many rows.
        // (A run per row would walk the directory once per row.) For ARJ the run starts
        // at the first volume and follows the set, so no row's volume is needed.
        unpacker.SetFileSpecList(job.members);
        unpacker.Extract();
      }
    } catch (const std::exception& error) {
      showMessage(QString::fromStdString(error.what()));
    }
  }
  m_extracting = false;
  m_overwriteQuietly = false;
  m_gauProgress->hide();
  m_statusBar1->setSimplePanel(false);
  ApplicationWaiting();
  if (m_nothingToDo && !m_memberOffered) {
    // Nothing matched what was chosen (members the user declined do not count here).
    showMessage(hostText(fileNamePart(m_vevAR1->ArchiveFile())) +
                QStringLiteral("\r\rNothing to do: no member of the archive matches the files to extract."));
  }
}

QString TfrmMain::extractionSummary(const ExtractionTally& tally, const QString& folder, bool aborted) {
  const int offered = tally.extracted + tally.failed + tally.skipped;
  QString text = QStringLiteral("Extracted %1 of %2 to %3: %4 failed")
                     .arg(tally.extracted)
                     .arg(offered)
                     .arg(QDir::toNativeSeparators(folder))
                     .arg(tally.failed);
  if (!tally.failedNames.isEmpty()) {
    QStringList names;
    for (const QString& path : tally.failedNames.mid(0, kSummaryNames)) {
      names << QFileInfo(path).fileName();
    }
    if (tally.failedNames.size() > kSummaryNames) {
      names << QStringLiteral("...");
    }
    text += QStringLiteral(" (") + names.join(QStringLiteral(", ")) + QLatin1Char(')');
  }
  text += QStringLiteral(", %1 skipped").arg(tally.skipped);
  if (aborted) {
    text += QStringLiteral(" - aborted");
  }
  return text;
}

void TfrmMain::openMember(TArchiveListItem* row) {
  if (row == nullptr || runActive() || m_vevAR1->ArchiveFile().empty() || !m_extract1->isEnabled()) {
    return;
  }
  TUnBase* unpacker = extractorForOpenArchive();
  if (unpacker == nullptr) {
    return;
  }
  ExtractionJob job;
  job.folder = newMemberSubfolder();
  if (job.folder.isEmpty()) {
    showMessage(QStringLiteral("No temporary folder could be made to open the file in."));
    return;
  }
  job.useStoredDirs = false;
  job.overwriteQuietly = true;
  job.members = {row->folder + row->text(colFileName).toStdString()};
  runExtraction(*unpacker, job);
  DisplayTotals(1);
  // A member that failed its check has been reported; it is not handed on.
  if (m_tally.failed == 0 && !m_tally.written.isEmpty()) {
    m_dialogs.openUrl(QUrl::fromLocalFile(m_tally.written.constFirst()));
  }
}

QList<QUrl> TfrmMain::extractForDrag() {
  if (runActive() || m_vevAR1->ArchiveFile().empty() || !m_extract1->isEnabled() || !m_listView1->hasSelection()) {
    return {};
  }
  TUnBase* unpacker = extractorForOpenArchive();
  if (unpacker == nullptr) {
    return {};
  }
  ExtractionJob job;
  job.folder = newMemberSubfolder();
  if (job.folder.isEmpty()) {
    return {};
  }
  // The files land in one folder by their names, as a file manager shows them; the folders
  // stored in the archive are not recreated.
  job.useStoredDirs = false;
  job.overwriteQuietly = true;
  job.members = selectedMembers();
  runExtraction(*unpacker, job);
  DisplayTotals(1);
  QList<QUrl> urls;
  QStringList offered;
  for (const QString& file : m_tally.written) {
    if (!offered.contains(file) && !m_tally.failedNames.contains(file) && QFileInfo(file).isFile()) {
      offered << file;
      urls << QUrl::fromLocalFile(file);
    }
  }
  return urls;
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
  if (!m_declined.isEmpty() && m_declined == hostText(FN)) {
    // Some kinds end a member the overwrite choice kept as if it had been written; it
    // counts as skipped.
    m_declined.clear();
  } else if (CRC_PASS) {
    ++m_tally.extracted;
    m_tally.written << hostText(FN);
  } else {
    // The file stays as written; the summary names it as failed.
    ++m_tally.failed;
    m_tally.failedNames << hostText(FN);
    showMessage(hostText(FN) + QStringLiteral("\rExtract failed\r\rOnEnd Event..."));
  }
}

void TfrmMain::UnZIP1FileExists(TZipCommon& /*Sender*/, const std::string& FN, TDateTime /*FileDate*/,
                                bool& Accept) {
  m_memberOffered = true;
  if (m_overwriteQuietly) {
    return;  // a private folder: the copy there is replaced
  }
  switch (m_lastOverwriteAnswer) {
    case OverwriteAnswer::NoToAll:
      Accept = false;
      ++m_tally.skipped;
      m_declined = hostText(FN);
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
    ++m_tally.skipped;
    m_declined = hostText(FN);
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
  // Left and vertically centred is what a cell without an alignment gets; only the other
  // columns store one (a stored value per cell costs time in a listing of 100,000 rows).
  for (int column = 0; column < kListColumnCount; ++column) {
    const Qt::Alignment alignment = kColumns[static_cast<std::size_t>(column)].alignment;
    if (alignment != Qt::AlignLeft) {
      row->setTextAlignment(column, alignment | Qt::AlignVCenter);
    }
  }
  m_listView1->addTopLevelItem(row);
  // The reader walks on without returning to the event loop; a long listing lets the
  // window repaint and take input (the LED stops it) now and then.
  if (!m_listingEvents.isValid()) {
    m_listingEvents.start();
  } else if (m_listingEvents.elapsed() >= kListingEventsIntervalMs) {
    m_listingEvents.restart();
    QCoreApplication::processEvents();
  }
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

QMessageBox::Icon TfrmMain::messageIcon(const QString& text) {
  struct Marker {
    const char* text;
    QMessageBox::Icon icon;
  };
  // The fixed parts of the texts the window and its components show.
  static const std::array<Marker, 8> kMarkers{{
      {"\rError#: ", QMessageBox::Critical},
      {"\rExtract failed\r", QMessageBox::Critical},
      {"\rGeneral Message: ", QMessageBox::Warning},
      {"not supported", QMessageBox::Warning},
      {"Nothing to do", QMessageBox::Warning},
      {"No files selected", QMessageBox::Warning},
      {"Open archive before", QMessageBox::Warning},
      {"No temporary folder", QMessageBox::Critical},
  }};
  for (const Marker& marker : kMarkers) {
    if (text.contains(QLatin1String(marker.text))) {
      return marker.icon;
    }
  }
  return QMessageBox::Information;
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
  // Between runs there is nothing to stop, and the text would stay behind.
  if (!runActive()) {
    return;
  }
  m_cancelRequested = true;
  setStatusText(QStringLiteral("Aborting..."));
  // A long listing stops where it is.
  m_vevAR1->SetCancel(true);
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
