/*
 * Runs the "Add File(s)" dialog of the archive manager. It collects file patterns and sets the add
 * options of the main window's current writer. Showing the dialog calls FormActivate, which picks
 * a writer button from the open archive's kind, or for a new archive from its file name's
 * extension. DefineCompressorClick then makes that writer current, and
 * InitializeNewCompressComponent loads its settings into the controls. Option controls write
 * straight into the current writer as they are clicked; the pattern list is handed over only by
 * OK. Message boxes and choosers go through replaceable side trips, and an event filter gives
 * Enter to the edit fields.
 */
#include "manager/add_files_dialog.hpp"

#include <QAction>
#include <QButtonGroup>
#include <QCoreApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QShowEvent>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "archive/catalogue/vevar.hpp"
#include "archive/framework/helpers.hpp"
#include "archive/registry/registry.hpp"
#include "manager/main_window.hpp"
#include "platform/files.hpp"
#include "ui/qt_hooks.hpp"
#include "ui/radio_group.hpp"

namespace varno {

namespace {

// showPasswordState puts this caption on the password button while the writer has no password, and
// kProtectedCaption once it has one.
const QString kPasswordCaption = QStringLiteral("&Password");
const QString kProtectedCaption = QStringLiteral("PROTECTED");
// Shown by showPasswordState only when the current writer is BH and has a password.
const QString kEncryptedBhNote =
    QStringLiteral("With a password every BH member is fused and enciphered, also when Store is chosen.");

// The method buttons in tag order and the method each one stands for. (The tags are the
// buttons' positions; mtGreatest has no button, so Fastest's tag is not its method's value.)
constexpr std::array<TCompressMethod, 5> kMethodOfTag{mtStore, mtDeflate, mtFuse, mtFrozen, mtFastest};

// The writer buttons in the order the panel shows them.
struct WriterButtonDesign {
  // The object name given to the radio button.
  const char* name;
  const char* caption;
  // The button's id in m_writerButtons; kindOfTag and slotOfTag map it to an archive kind and a
  // writer slot.
  int tag;
};
// The array's order is only the left-to-right order on the panel; the tags, not the positions,
// identify the buttons.
constexpr std::array<WriterButtonDesign, 7> kWriterButtons{{
    {"rbBh", "VNO", TfrmAddFiles::tagBh},
    {"rbArj", "Arj", TfrmAddFiles::tagArj},
    {"rbGZip", "GZip", TfrmAddFiles::tagGZip},
    {"rbLha", "Lha", TfrmAddFiles::tagLha},
    {"rbZip", "Zip", TfrmAddFiles::tagZip},
    {"rbTar", "Tar", TfrmAddFiles::tagTar},
    {"rbZoo", "Zoo", TfrmAddFiles::tagZoo},
}};

// Converts an engine component path into host form for display.
QString hostText(const std::string& componentPath) {
  return QString::fromStdString(platform::toHostPath(componentPath));
}

std::string componentPathOf(const QString& hostPath) { return platform::fromHostPath(hostPath.toStdString()); }

// A folder as the dialog shows it: host form, no trailing "/" except for the root.
QString folderText(const QString& folder) {
  QString text = folder;
  // Strips every trailing slash but keeps at least one character: "/home/a//" becomes "/home/a",
  // while "/" and "///" both become "/".
  while (text.size() > 1 && text.endsWith(QLatin1Char('/'))) {
    text.chop(1);
  }
  return text;
}

QString fileNamePartOf(const QString& path) {
  const int slash = path.lastIndexOf(QLatin1Char('/'));
  return slash < 0 ? path : path.mid(slash + 1);
}

// ---- the standard boxes ------------------------------------------------------------------

void standardWarning(QWidget* parent, const QString& text) {
  QMessageBox::warning(parent, QCoreApplication::applicationName(), text, QMessageBox::Ok);
}

void standardError(QWidget* parent, const QString& text) {
  // Unlike warnings, error texts are passed through engineTextToDisplay before they are shown.
  QMessageBox::critical(parent, QCoreApplication::applicationName(), engineTextToDisplay(text.toStdString()),
                        QMessageBox::Ok);
}

bool standardYesNo(QWidget* parent, const QString& text) {
  // Only an explicit Yes returns true; No, or closing the box, counts as no.
  return QMessageBox::question(parent, QCoreApplication::applicationName(), text,
                               QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

QStringList standardFilesChooser(QWidget* parent, const TfrmAddFiles::FilesRequest& request) {
  QFileDialog dialog(parent, request.title, request.folder);
  dialog.setFileMode(QFileDialog::ExistingFiles);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  // Hide-read-only: the chooser offers no read-only choice of its own.
  dialog.setOption(QFileDialog::ReadOnly, false);
  QStringList filters;
  // The caller's pattern is offered as the first filter unless it is empty or a bare "*", which
  // the always-present "All files (*)" already covers.
  if (!request.pattern.isEmpty() && request.pattern != QLatin1String("*")) {
    filters << request.pattern;
  }
  filters << QStringLiteral("All files (*)");
  dialog.setNameFilters(filters);
  // A cancelled chooser gives an empty list, so callers add nothing.
  return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles() : QStringList();
}

QString standardFolderChooser(QWidget* parent, const QString& startFolder, bool canCreate) {
  QFileDialog::Options options = QFileDialog::ShowDirsOnly;
  // Without canCreate the chooser is made read-only, so no new folder can be created from it.
  if (!canCreate) {
    options |= QFileDialog::ReadOnly;
  }
  // Returns an empty string when cancelled; both callers check for that before using the result.
  return QFileDialog::getExistingDirectory(parent, QString(), startFolder, options);
}

}  // namespace

// ---- construction ------------------------------------------------------------------------

TfrmAddFiles::TfrmAddFiles(TfrmMain& main)
    : QDialog(&main, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_main(main) {
  setObjectName(QStringLiteral("frmAddFiles"));
  setWindowTitle(QStringLiteral("Add File(s)"));
  // These defaults apply until setSideTrips replaces some of them.
  m_trips.warning = standardWarning;
  m_trips.error = standardError;
  m_trips.askYesNo = standardYesNo;
  m_trips.askPassword = qtAskPassword;
  m_trips.chooseFiles = standardFilesChooser;
  m_trips.chooseFolder = standardFolderChooser;
  buildControls();
}

TfrmAddFiles::~TfrmAddFiles() = default;

void TfrmAddFiles::setSideTrips(const SideTrips& trips) {
  // Only the members that are set replace the current ones, so a caller can pass a partial struct
  // and keep the defaults for the rest.
  if (trips.warning) m_trips.warning = trips.warning;
  if (trips.error) m_trips.error = trips.error;
  if (trips.askYesNo) m_trips.askYesNo = trips.askYesNo;
  if (trips.askPassword) m_trips.askPassword = trips.askPassword;
  if (trips.chooseFiles) m_trips.chooseFiles = trips.chooseFiles;
  if (trips.chooseFolder) m_trips.chooseFolder = trips.chooseFolder;
}

void TfrmAddFiles::buildControls() {
  const QString wildcardsHint = QStringLiteral("Wildcards ok...");

  // ---- the pattern list and how lines get into it
  m_edtFileSpec = new QLineEdit(this);
  m_edtFileSpec->setObjectName(QStringLiteral("edtFileSpec"));
  m_edtFileSpec->setToolTip(wildcardsHint);
  // The filter installed here lets eventFilter turn Enter into an added pattern and fill in "*.*"
  // on focus.
  m_edtFileSpec->installEventFilter(this);

  m_bitBtn1 = new QToolButton(this);
  m_bitBtn1->setObjectName(QStringLiteral("BitBtn1"));
  m_bitBtn1->setToolTip(QStringLiteral("Select files..."));
  m_bitBtn1->setIcon(style()->standardIcon(QStyle::SP_FileDialogStart));
  m_bitBtn1->setText(QStringLiteral("..."));
  connect(m_bitBtn1, &QToolButton::clicked, this, &TfrmAddFiles::btnAddFilesClick);

  m_lstFileSpec = new QListWidget(this);
  m_lstFileSpec->setObjectName(QStringLiteral("lstFileSpec"));
  m_lstFileSpec->setToolTip(QStringLiteral("Right-click to remove"));
  m_lstFileSpec->setSelectionMode(QAbstractItemView::ExtendedSelection);
  m_lstFileSpec->setContextMenuPolicy(Qt::CustomContextMenu);
  m_lstFileSpec->setMinimumSize(340, 160);
  m_lstFileSpec->installEventFilter(this);
  m_popupMenu1 = new QMenu(this);
  m_popupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
  // Both actions are reached only through the list's context menu.
  m_removeSelected1 = m_popupMenu1->addAction(QStringLiteral("Remove Selected"), this, &TfrmAddFiles::RemoveSelectedClick);
  m_removeAll1 = m_popupMenu1->addAction(QStringLiteral("Remove All"), this, &TfrmAddFiles::RemoveAllClick);
  connect(m_lstFileSpec, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { m_popupMenu1->popup(m_lstFileSpec->viewport()->mapToGlobal(at)); });

  m_lblDefaultDir = new QLabel(QStringLiteral("Current Dir:"), this);
  m_lblDefaultDir->setObjectName(QStringLiteral("lblDefaultDir"));
  m_edtDefaultDir = new QLineEdit(this);
  m_edtDefaultDir->setObjectName(QStringLiteral("edtDefaultDir"));
  m_edtDefaultDir->installEventFilter(this);
  m_lblDefaultDir->setBuddy(m_edtDefaultDir);
  m_btnSelectDir = new QToolButton(this);
  m_btnSelectDir->setObjectName(QStringLiteral("btnSelectDir"));
  m_btnSelectDir->setToolTip(QStringLiteral("Change directory..."));
  m_btnSelectDir->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
  m_btnSelectDir->setText(QStringLiteral("..."));
  connect(m_btnSelectDir, &QToolButton::clicked, this, &TfrmAddFiles::btnSelectDirClick);

  m_btnAddDir = new QPushButton(QStringLiteral("Add Dire&ctory"), this);
  m_btnAddDir->setObjectName(QStringLiteral("btnAddDir"));
  m_btnAddDir->setToolTip(QStringLiteral("Directory + FileSpec"));
  connect(m_btnAddDir, &QPushButton::clicked, this, &TfrmAddFiles::btnAddDirClick);
  m_edtDirFileSpec = new QLineEdit(QStringLiteral("*.txt"), this);
  m_edtDirFileSpec->setObjectName(QStringLiteral("edtDirFileSpec"));
  m_edtDirFileSpec->setToolTip(wildcardsHint);
  m_edtDirFileSpec->installEventFilter(this);

  // ---- the writer's options
  m_rgSwitch = new RadioGroup(QStringLiteral("&Switch"), {QStringLiteral("Add File(s)"), QStringLiteral("Move Files(s)")},
                              this);
  m_rgSwitch->setObjectName(QStringLiteral("rgSwitch"));
  connect(m_rgSwitch, &RadioGroup::clicked, this, &TfrmAddFiles::rgSwitchClick);

  m_groupBox1 = new QGroupBox(QStringLiteral("Directory &Info"), this);
  m_groupBox1->setObjectName(QStringLiteral("GroupBox1"));
  m_ckbRecurseDirs = new QCheckBox(QStringLiteral("Recurse dirs"), m_groupBox1);
  m_ckbRecurseDirs->setObjectName(QStringLiteral("ckbRecurseDirs"));
  m_ckbRecurseDirs->setToolTip(QStringLiteral("FileSpecs that include wildcards"));
  m_ckbStoreDirs = new QCheckBox(QStringLiteral("Store dir names"), m_groupBox1);
  m_ckbStoreDirs->setObjectName(QStringLiteral("ckbStoreDirs"));
  m_ckbStoreDirs->setToolTip(QStringLiteral("Store relative dir names in archive"));
  auto* infoColumn = new QVBoxLayout(m_groupBox1);
  infoColumn->addWidget(m_ckbRecurseDirs);
  infoColumn->addWidget(m_ckbStoreDirs);
  connect(m_ckbRecurseDirs, &QCheckBox::clicked, this, [this](bool on) {
    // Takes effect on the writer at once; with no current writer the click changes only the box.
    if (TCompBase* w = writer()) w->SetRecurseDirs(on);
  });
  connect(m_ckbStoreDirs, &QCheckBox::clicked, this, [this](bool on) {
    if (TCompBase* w = writer()) w->SetStoreDirs(on);
  });

  m_groupBox2 = new QGroupBox(QStringLiteral("&Attribute (FileType)"), this);
  m_groupBox2->setObjectName(QStringLiteral("GroupBox2"));
  auto* attributeColumn = new QVBoxLayout(m_groupBox2);
  struct AttributeBox {
    QCheckBox** box;
    const char* name;
    const char* caption;
    void (TArcFileAttr::*set)(bool);
  };
  // Each row says which member pointer receives the created box, so SetSkipFilesState can later
  // check the boxes from the writer's attributes.
  const std::array<AttributeBox, 5> attributes{{
      {&m_ckbArchive, "ckbArchive", "Archive", &TArcFileAttr::SetftArchive},
      {&m_ckbReadOnly, "ckbReadOnly", "Read Only", &TArcFileAttr::SetftReadOnly},
      {&m_ckbHidden, "ckbHidden", "Hidden", &TArcFileAttr::SetftHidden},
      {&m_ckbSysFile, "ckbSysFile", "SysFile", &TArcFileAttr::SetftSysFile},
      {&m_ckbVolumeID, "ckbVolumeID", "VolumeID", &TArcFileAttr::SetftVolumeID},
  }};
  for (const AttributeBox& design : attributes) {
    auto* box = new QCheckBox(QString::fromLatin1(design.caption), m_groupBox2);
    box->setObjectName(QString::fromLatin1(design.name));
    attributeColumn->addWidget(box);
    *design.box = box;
    const auto set = design.set;
    // set is captured by value because design is a loop variable that does not outlive the loop.
    connect(box, &QCheckBox::clicked, this, [this, set](bool on) {
      // FileAttribute gives a reference (SetSkipFilesState binds it to TArcFileAttr&), so the
      // setter changes the writer's own attribute set.
      if (TCompBase* w = writer()) (w->FileAttribute().*set)(on);
    });
  }

  m_rgMethod = new RadioGroup(QStringLiteral("&Method"),
                              {QStringLiteral("Store"), QStringLiteral("Deflate"), QStringLiteral("Fuse"),
                               QStringLiteral("Frozen"), QStringLiteral("Fastest")},
                              this);
  m_rgMethod->setObjectName(QStringLiteral("rgMethod"));
  const std::array<const char*, 5> methodNames{"rbStore", "rbDeflate", "rbFuse", "rbFrozen", "rbFastest"};
  // Names are assigned by position, which is also the tag used to index kMethodOfTag.
  for (int tag = 0; tag < m_rgMethod->count(); ++tag) {
    m_rgMethod->button(tag)->setObjectName(QString::fromLatin1(methodNames[static_cast<std::size_t>(tag)]));
  }
  connect(m_rgMethod, &RadioGroup::clicked, this, &TfrmAddFiles::MethodButtonsClick);

  // ---- the writer buttons
  m_panel2 = new QWidget(this);
  m_panel2->setObjectName(QStringLiteral("Panel2"));
  auto* writerRow = new QHBoxLayout(m_panel2);
  writerRow->setContentsMargins(0, 0, 0, 0);
  m_writerButtons = new QButtonGroup(this);
  for (const WriterButtonDesign& design : kWriterButtons) {
    auto* radio = new QRadioButton(QString::fromLatin1(design.caption), m_panel2);
    radio->setObjectName(QString::fromLatin1(design.name));
    // At design time only VNO and Zip are enabled; FormActivate decides at run time.
    radio->setEnabled(design.tag == tagBh || design.tag == tagZip);
    // The tag, not the position, becomes the button's id.
    m_writerButtons->addButton(radio, design.tag);
    writerRow->addWidget(radio);
  }
  // VNO starts checked until FormActivate picks another.
  writerButton(tagBh)->setChecked(true);
  writerRow->addStretch(1);
  // The clicked button is passed on, and DefineCompressorClick reads its id.
  connect(m_writerButtons, &QButtonGroup::buttonClicked, this, &TfrmAddFiles::DefineCompressorClick);

  // BH readers take a stored member's data as plain, so an encrypted BH run fuses and
  // enciphers every member whatever the method: said where the password is set.
  auto* lblEncryptedBhNote = new QLabel(kEncryptedBhNote, this);
  lblEncryptedBhNote->setObjectName(QStringLiteral("lblEncryptedBhNote"));
  lblEncryptedBhNote->setWordWrap(true);
  // Not kept in a member; showPasswordState finds it by object name and shows it when needed.
  lblEncryptedBhNote->hide();

  // ---- the buttons. Enter belongs to the edit fields (it adds a pattern), so no button is
  // a default button.
  m_btnPassword = new QPushButton(kPasswordCaption, this);
  m_btnPassword->setObjectName(QStringLiteral("btnPassword"));
  connect(m_btnPassword, &QPushButton::clicked, this, &TfrmAddFiles::btnPasswordClick);
  m_btnOK = new QPushButton(QStringLiteral("&OK"), this);
  m_btnOK->setObjectName(QStringLiteral("btnOK"));
  // Off until updateOkButton sees at least one pattern and a current writer.
  m_btnOK->setEnabled(false);
  connect(m_btnOK, &QPushButton::clicked, this, &TfrmAddFiles::btnOKClick);
  m_btnClose = new QPushButton(QStringLiteral("&Cancel"), this);
  m_btnClose->setObjectName(QStringLiteral("btnClose"));
  connect(m_btnClose, &QPushButton::clicked, this, &TfrmAddFiles::btnCloseClick);
  // Enter in an edit field is handled by eventFilter, so no button may react to it as a default.
  for (QPushButton* button : {m_btnAddDir, m_btnPassword, m_btnOK, m_btnClose}) {
    button->setAutoDefault(false);
    button->setDefault(false);
  }

  // ---- layout: the patterns on the left, the options on the right, the writer and the
  // buttons below.
  auto* specColumn = new QGridLayout;
  specColumn->addWidget(m_edtFileSpec, 0, 0, 1, 2);
  specColumn->addWidget(m_bitBtn1, 0, 2);
  specColumn->addWidget(m_lstFileSpec, 1, 0, 1, 3);
  specColumn->addWidget(m_lblDefaultDir, 2, 0);
  specColumn->addWidget(m_edtDefaultDir, 2, 1);
  specColumn->addWidget(m_btnSelectDir, 2, 2);
  specColumn->addWidget(m_btnAddDir, 3, 0);
  specColumn->addWidget(m_edtDirFileSpec, 3, 1, 1, 2);
  specColumn->setColumnStretch(1, 1);
  specColumn->setRowStretch(1, 1);

  auto* optionColumns = new QGridLayout;
  optionColumns->addWidget(m_rgSwitch, 0, 0);
  optionColumns->addWidget(m_groupBox1, 1, 0);
  optionColumns->addWidget(m_groupBox2, 0, 1, 2, 1);
  optionColumns->addWidget(m_rgMethod, 0, 2, 2, 1);
  optionColumns->setRowStretch(2, 1);

  auto* top = new QHBoxLayout;
  top->addLayout(specColumn, 1);
  top->addLayout(optionColumns);

  auto* buttonRow = new QHBoxLayout;
  buttonRow->addWidget(m_panel2, 1);
  buttonRow->addWidget(m_btnPassword);
  buttonRow->addWidget(m_btnOK);
  buttonRow->addWidget(m_btnClose);

  auto* frame = new QVBoxLayout(this);
  frame->addLayout(top, 1);
  frame->addWidget(lblEncryptedBhNote);
  frame->addLayout(buttonRow);
  // Single border: the dialog keeps the size its controls need.
  frame->setSizeConstraint(QLayout::SetFixedSize);
}

// Method tags are button positions in the RadioGroup, in the order of kMethodOfTag.
QRadioButton* TfrmAddFiles::methodButton(int tag) const { return m_rgMethod->button(tag); }

QRadioButton* TfrmAddFiles::writerButton(int tag) const {
  // QButtonGroup::button returns null for an id with no button, so tagNone gives null;
  // FormActivate relies on that.
  return qobject_cast<QRadioButton*>(m_writerButtons->button(tag));
}

TCompBase* TfrmAddFiles::writer() const { return m_main.currentWriter(); }

// Maps a writer tag to the archive kind that CanCompress is asked about. Any unknown tag gives
// atNA.
TArcType TfrmAddFiles::kindOfTag(int tag) {
  switch (tag) {
    case tagArj:
      return atARJ;
    case tagBh:
      return atBH;
    case tagGZip:
      return atGZip;
    case tagLha:
      return atLHA;
    case tagTar:
      return atTAR;
    case tagZip:
      return atZIP;
    case tagZoo:
      return atZOO;
    default:
      return atNA;
  }
}

// Only the Lha and Zip tags have their own writer slots; every other tag, Bh included, uses
// WriterSlot::DuvuDave.
WriterSlot TfrmAddFiles::slotOfTag(int tag) {
  switch (tag) {
    case tagLha:
      return WriterSlot::Lha;
    case tagZip:
      return WriterSlot::Zip;
    default:
      return WriterSlot::DuvuDave;
  }
}

// ---- activation --------------------------------------------------------------------------

void TfrmAddFiles::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Only a show the program asks for reloads the writer and recentres the dialog; a show from the
  // window system leaves the list and position alone.
  if (!event->spontaneous()) {
    FormActivate();
    if (QScreen* where = screen()) {
      // Centres on the available area of the screen the dialog is on.
      move(where->availableGeometry().center() - rect().center());
    }
  }
}

void TfrmAddFiles::FormActivate() {
  TCompBase* current = writer();
  // A current writer with an archive file name means files are added to that open archive.
  if (current != nullptr && !current->ArchiveFile().empty()) {
    // Adding to the open archive: its kind decides, and no other writer can be chosen.
    setWindowTitle(hostText(current->ArchiveFile()));
    for (QAbstractButton* button : m_writerButtons->buttons()) {
      button->setEnabled(false);
    }
    int tag = tagNone;
    // The open archive's kind picks the tag; LZH counts as LHA, and any kind not listed leaves
    // tagNone.
    switch (m_main.VevAR1().ArcType()) {
      case atBH:
        tag = tagBh;
        break;
      case atLHA:
      case atLZH:
        tag = tagLha;
        break;
      case atZIP:
        tag = tagZip;
        break;
      case atZOO:
        tag = tagZoo;
        break;
      default:
        break;
    }
    // With tagNone there is no button, so every writer button stays disabled and the current
    // writer is kept as it is.
    if (QRadioButton* chosen = writerButton(tag)) {
      chosen->setEnabled(true);
      chosen->setChecked(true);
      DefineCompressorClick(chosen);
    } else {
      InitializeNewCompressComponent();
    }
    return;
  }

  // A new archive: every kind a writer serves can be chosen; the name's extension chooses
  // first, else the writer chosen last time.
  const QString fileName = m_main.openDialogFileName();
  setWindowTitle(fileName.isEmpty() ? QStringLiteral("Add File(s)") : fileName);
  for (QAbstractButton* button : m_writerButtons->buttons()) {
    // A button is enabled only if CanCompress accepts the kind its tag maps to.
    button->setEnabled(CanCompress(kindOfTag(m_writerButtons->id(button))));
  }
  // Example: "backup.lzh" gives the suffix "LZH", which selects tagLha.
  const QString extension = QFileInfo(fileName).suffix().toUpper();
  int tag = tagNone;
  if (extension == QLatin1String("BH")) {
    tag = tagBh;
  } else if (extension == QLatin1String("ZIP")) {
    tag = tagZip;
  } else if (extension == QLatin1String("LZH") || extension == QLatin1String("LHA")) {
    tag = tagLha;
  } else if (extension == QLatin1String("ZOO")) {
    tag = tagZoo;
  }
  // An unmatched extension leaves chosen null, and DefineCompressorClick then falls back to the
  // main window's remembered tag.
  QRadioButton* chosen = writerButton(tag);
  if (chosen != nullptr) {
    chosen->setChecked(true);
  }
  DefineCompressorClick(chosen);
}

void TfrmAddFiles::DefineCompressorClick(QAbstractButton* button) {
  // A null button means no choice was made, so the main window's stored tag is used.
  int tag = button != nullptr ? m_writerButtons->id(button) : m_main.Tag();
  // Only the Bh, Lha and Zip tags are served here; every other tag, including tagNone, Arj, GZip,
  // Tar and Zoo, becomes Bh.
  if (tag != tagBh && tag != tagLha && tag != tagZip) {
    tag = tagBh;
  }
  const WriterSlot slot = slotOfTag(tag);
  // Checked again because the tag may have been replaced above.
  writerButton(tag)->setChecked(true);
  // The tag is stored in the main window so a later new archive with no matching extension starts
  // from this choice.
  m_main.setTag(tag);
  m_main.setCurrentWriter(m_main.writer(slot));
  InitializeNewCompressComponent();
}

void TfrmAddFiles::InitializeNewCompressComponent() {
  TCompBase* w = writer();
  // The list is cleared on every writer change, so patterns never carry over to another writer.
  m_lstFileSpec->clear();
  m_edtFileSpec->setFocus();
  // With no writer every option is disabled and OK stays off.
  setOptionsEnabled(w != nullptr);
  if (w == nullptr) {
    updateOkButton();
    return;
  }
  // Both state loaders dereference the writer, so they run only after the null check above.
  SetSkipFilesState();
  SetCompressMethodState();
  m_ckbRecurseDirs->setChecked(w->RecurseDirs());
  m_ckbStoreDirs->setChecked(w->StoreDirs());
  // The dialog offers only add and move, so a writer left in delete or read mode is switched to
  // add first.
  if (w->Switch() == swDelete || w->Switch() == swRead) {
    w->SetSwitch(swAdd);
  }
  // Index 1 is "Move Files(s)"; every other switch value shows as "Add File(s)".
  m_rgSwitch->setItemIndex(w->Switch() == swMove ? 1 : 0);
  // Blank or missing: the current folder.
  w->SetDefaultDir(w->DefaultDir());
  m_edtDefaultDir->setText(folderText(hostText(w->DefaultDir())));
  // The writer's own file spec is emptied here; btnOKClick fills it from the list.
  w->SetFileSpec({});
  updateOkButton();
  // The password button is enabled only when the writer's archive type supports encryption.
  m_btnPassword->setEnabled(CanEncrypt(w->ArcType()));
  showPasswordState();
}

void TfrmAddFiles::setOptionsEnabled(bool enabled) {
  for (QWidget* widget : std::initializer_list<QWidget*>{m_rgSwitch, m_groupBox1, m_groupBox2, m_rgMethod,
                                                         m_btnPassword}) {
    widget->setEnabled(enabled);
  }
}

void TfrmAddFiles::showPasswordState() {
  const TCompBase* w = writer();
  // The caption reflects whether the writer holds a password; without a writer it shows
  // "&Password".
  m_btnPassword->setText(w != nullptr && !w->Password().empty() ? kProtectedCaption : kPasswordCaption);
  if (auto* note = findChild<QLabel*>(QStringLiteral("lblEncryptedBhNote"))) {
    // The note appears only for a BH writer with a password.
    note->setVisible(w != nullptr && w->ArcType() == atBH && !w->Password().empty());
  }
}

void TfrmAddFiles::SetSkipFilesState() {
  // The reference lets the checks below read the writer's own attribute set.
  TArcFileAttr& attributes = writer()->FileAttribute();
  m_ckbArchive->setChecked(attributes.ftArchive());
  m_ckbReadOnly->setChecked(attributes.ftReadOnly());
  m_ckbHidden->setChecked(attributes.ftHidden());
  m_ckbSysFile->setChecked(attributes.ftSysFile());
  m_ckbVolumeID->setChecked(attributes.ftVolumeID());
}

void TfrmAddFiles::SetCompressMethodState() {
  const TCompBase* w = writer();
  // The selection is cleared first so that a method with no button, such as mtGreatest, leaves no
  // button checked.
  m_rgMethod->setItemIndex(-1);
  for (int tag = 0; tag < static_cast<int>(kMethodOfTag.size()); ++tag) {
    const TCompressMethod method = kMethodOfTag[static_cast<std::size_t>(tag)];
    // Methods the writer does not allow are disabled but still shown.
    methodButton(tag)->setEnabled(w->AllowedMethods().contains(method));
    if (w->CompressMethod() == method) {
      m_rgMethod->setItemIndex(tag);
    }
  }
}

void TfrmAddFiles::MethodButtonsClick(int tag) {
  TCompBase* w = writer();
  // A click with no writer, or a tag outside the table, changes nothing.
  if (w == nullptr || tag < 0 || tag >= static_cast<int>(kMethodOfTag.size())) {
    return;
  }
  w->SetCompressMethod(kMethodOfTag[static_cast<std::size_t>(tag)]);
}

void TfrmAddFiles::rgSwitchClick(int index) {
  if (TCompBase* w = writer()) {
    // Index 1 means move; anything else means add.
    w->SetSwitch(index == 1 ? swMove : swAdd);
  }
}

// ---- the pattern list -----------------------------------------------------------------------

QString TfrmAddFiles::currentFolderText() const { return folderText(hostText(platform::currentDirectory())); }

void TfrmAddFiles::insertPattern(const QString& pattern) {
  // Exact duplicates are skipped. A new pattern goes to the top and is selected, so the list runs
  // from newest to oldest.
  if (m_lstFileSpec->findItems(pattern, Qt::MatchExactly).isEmpty()) {
    m_lstFileSpec->insertItem(0, pattern);
    m_lstFileSpec->item(0)->setSelected(true);
  }
  updateOkButton();
}

void TfrmAddFiles::updateOkButton() { m_btnOK->setEnabled(m_lstFileSpec->count() > 0 && writer() != nullptr); }

void TfrmAddFiles::addTypedSpec() {
  QString pattern = m_edtFileSpec->text();
  if (pattern.isEmpty()) {
    return;
  }
  const QString folderTyped = m_edtDefaultDir->text();
  // An empty folder text means the current folder.
  const QString folder = folderTyped.isEmpty() ? currentFolderText() : folderTyped;
  // A bare name is joined to the folder. Example: folder "/home/u/docs" and "D:notes.txt" give
  // "/home/u/docs/notes.txt", while folder "/" gives "/notes.txt".
  if (!pattern.contains(QLatin1Char('/'))) {
    if (!QFileInfo(folder).isDir()) {
      // The focus moves to the folder field; eventFilter checks that focus to see that the pattern
      // was refused.
      m_trips.warning(this, folderTyped + QStringLiteral(" does not exist"));
      m_edtDefaultDir->setFocus();
      return;
    }
    // A drive prefix ("D:NOTES.TXT") means the default folder here.
    const int colon = pattern.indexOf(QLatin1Char(':'));
    if (colon >= 0) {
      pattern = pattern.mid(colon + 1);
    }
    // The root already ends in "/", so no second slash is added there.
    pattern = folderText(folder) + (folderText(folder) == QLatin1String("/") ? QString() : QStringLiteral("/")) + pattern;
  } else if (QFileInfo(pattern).isRelative() && QFileInfo(folder).isDir()) {
    // A relative path is taken from the default folder now: the run starts later, from
    // whatever folder is current then.
    pattern = QDir::cleanPath(QDir(folder).filePath(pattern));
  }
  // Absolute paths, and relative ones whose default folder does not exist, go into the list as
  // typed.
  insertPattern(pattern);
  m_edtFileSpec->clear();
  m_edtFileSpec->setFocus();
}

void TfrmAddFiles::btnAddFilesClick() {
  FilesRequest request;
  request.title = QStringLiteral("Select file( s ) to add ( Ctrl+Click or Shift+Click )");
  request.folder = m_edtDefaultDir->text();
  // Only the file-name part of the typed text becomes the chooser's filter; with none the filter
  // is "*.*".
  request.pattern = fileNamePartOf(m_edtFileSpec->text());
  if (request.pattern.isEmpty()) {
    request.pattern = QStringLiteral("*.*");
  }
  for (const QString& file : m_trips.chooseFiles(this, request)) {
    // Each chosen file is stored as an absolute path, and insertPattern drops any already listed.
    insertPattern(QFileInfo(file).absoluteFilePath());
  }
  updateOkButton();
  m_edtFileSpec->setFocus();
}

void TfrmAddFiles::btnAddDirClick() {
  // The folder chooser is opened without the option to create folders.
  const QString chosen = m_trips.chooseFolder(this, m_edtDefaultDir->text(), false);
  if (chosen.isEmpty()) {
    return;
  }
  const QString folder = folderText(QFileInfo(chosen).absoluteFilePath());
  // Makes the chosen folder the process's current folder as well as the folder shown in the field.
  QDir::setCurrent(folder);
  m_edtDefaultDir->setText(folder);
  QString pattern = fileNamePartOf(m_edtDirFileSpec->text());
  if (pattern.isEmpty()) {
    pattern = QStringLiteral("*.*");
  }
  // Adds the folder joined with the directory spec's file-name part, without doubling the slash at
  // the root.
  insertPattern(folder + (folder == QLatin1String("/") ? QString() : QStringLiteral("/")) + pattern);
}

void TfrmAddFiles::btnSelectDirClick() {
  TCompBase* w = writer();
  QString start = m_edtDefaultDir->text();
  if (w != nullptr) {
    // With a writer, the chooser starts from the writer's default folder, which also becomes the
    // current folder, and the field's text is ignored.
    start = hostText(w->DefaultDir());
    QDir::setCurrent(start);
  }
  const QString chosen = m_trips.chooseFolder(this, start, true);
  if (chosen.isEmpty()) {
    return;
  }
  const QString folder = folderText(QFileInfo(chosen).absoluteFilePath());
  QDir::setCurrent(folder);
  if (w != nullptr) {
    // The writer receives the folder in component form; without a writer only the field changes.
    w->SetDefaultDir(componentPathOf(folder));
  }
  m_edtDefaultDir->setText(folder);
}

void TfrmAddFiles::RemoveSelectedClick() {
  if (m_lstFileSpec->count() == 0) {
    return;
  }
  // Deleting the items also removes them from the list widget.
  qDeleteAll(m_lstFileSpec->selectedItems());
  updateOkButton();
}

void TfrmAddFiles::RemoveAllClick() {
  if (m_lstFileSpec->count() == 0) {
    return;
  }
  // The list is cleared only after an explicit Yes; OK is updated either way.
  if (m_trips.askYesNo(this, QStringLiteral("Clear all?"))) {
    m_lstFileSpec->clear();
  }
  updateOkButton();
}

// ---- password and closing ----------------------------------------------------------------

bool TfrmAddFiles::askNonEmpty(const QString& caption, const QString& prompt, QString& text) {
  for (;;) {
    text.clear();
    // Only a cancelled prompt returns false; an empty entry asks again.
    if (!m_trips.askPassword(this, caption, prompt, text)) {
      return false;
    }
    if (!text.isEmpty()) {
      return true;
    }
  }
}

void TfrmAddFiles::btnPasswordClick() {
  TCompBase* w = writer();
  if (w == nullptr) {
    return;
  }
  QString password;
  QString again;
  // The second prompt appears only if the first was answered.
  bool given = askNonEmpty(QStringLiteral("Security Encryption..."), QStringLiteral("Enter Password:"), password) &&
               askNonEmpty(QStringLiteral("Verify Password..."), QStringLiteral("Re-enter Password:"), again);
  // On a mismatch an error is shown and the whole entry counts as not given.
  if (given && password != again) {
    m_trips.error(this, QStringLiteral("Password verification failed.\r\rPlease retry..."));
    given = false;
  }
  // Any cancel or mismatch stores an empty password, so it also removes one set earlier.
  w->SetPassword(given ? password.toStdString() : std::string());
  // The typed texts are not kept past this point.
  password.fill(QLatin1Char('\0'));
  again.fill(QLatin1Char('\0'));
  // Updates the caption and the BH note to match the password just stored.
  showPasswordState();
}

void TfrmAddFiles::btnOKClick() {
  // The list is what runs. (The typed field is usually empty here: Enter moved its text
  // into the list.)
  if (TCompBase* w = writer()) {
    // The writer's spec is rebuilt from scratch, in list order from top to bottom.
    w->SetFileSpec({});
    for (int row = 0; row < m_lstFileSpec->count(); ++row) {
      // Each line keeps its folder: patterns from several folders run in one go.
      w->AddFileSpec(componentPathOf(m_lstFileSpec->item(row)->text()));
    }
  }
  // The dialog closes accepted even without a writer; in that case no spec is handed over.
  accept();
}

void TfrmAddFiles::btnCloseClick() { reject(); }

// ---- keys and focus ----------------------------------------------------------------------

bool TfrmAddFiles::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      // Enter in the pattern field or the list adds the typed pattern.
      if (watched == m_edtFileSpec || watched == m_lstFileSpec) {
        addTypedSpec();
        if (m_edtDefaultDir->hasFocus()) {
          return true;  // the folder was refused; the user fixes it there
        }
        m_edtFileSpec->setFocus();
        return true;
      }
      // Enter in the folder field moves on to the pattern field without adding anything.
      if (watched == m_edtDefaultDir) {
        m_edtFileSpec->setFocus();
        return true;
      }
      if (watched == m_edtDirFileSpec) {
        // Enter in the directory spec field is swallowed and does nothing.
        return true;
      }
    }
  } else if (event->type() == QEvent::FocusIn && watched == m_edtFileSpec) {
    // An empty pattern field is filled with "*.*" whenever it gains focus.
    if (m_edtFileSpec->text().isEmpty()) {
      m_edtFileSpec->setText(QStringLiteral("*.*"));
    }
    // After the click that brought the focus has placed the cursor.
    QTimer::singleShot(0, m_edtFileSpec, &QLineEdit::selectAll);
  } else if (event->type() == QEvent::FocusOut && watched == m_edtDirFileSpec) {
    // Leaving the directory spec field empty puts "*.*" back.
    if (m_edtDirFileSpec->text().isEmpty()) {
      m_edtDirFileSpec->setText(QStringLiteral("*.*"));
    }
  }
  // Every event not handled above goes on to the dialog's own filter.
  return QDialog::eventFilter(watched, event);
}

}  // namespace varno
