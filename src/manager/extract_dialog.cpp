#include "manager/extract_dialog.hpp"

#include "ui/radio_group.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QShowEvent>
#include <QStorageInfo>
#include <QStyle>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

namespace varno {

namespace {

// A typed "~" or "~/..." means the home folder, as in every Linux file chooser.
QString expandHome(const QString& text) {
  if (text == QLatin1String("~")) {
    return QDir::homePath();
  }
  if (text.startsWith(QLatin1String("~/"))) {
    return QDir::homePath() + text.mid(1);
  }
  return text;
}

QString absoluteFolder(const QString& path) {
  return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// The drive list: every mounted volume the system reports as ready, by its mount point, with
// its label where it has one.
void fillDrives(QComboBox& combo) {
  combo.clear();
  for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
    if (!volume.isValid() || !volume.isReady()) {
      continue;
    }
    const QString root = volume.rootPath();
    if (combo.findData(root) >= 0) {
      continue;
    }
    QString text = root;
    if (!volume.name().isEmpty()) {
      text += QStringLiteral("  [%1]").arg(volume.name());
    }
    combo.addItem(combo.style()->standardIcon(QStyle::SP_DriveHDIcon), text, root);
  }
}

}  // namespace

TfrmExtract::TfrmExtract(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint) {
  setWindowTitle(QStringLiteral("Extract"));
  setObjectName(QStringLiteral("frmExtract"));

  auto* label2 = new QLabel(QStringLiteral("Extract &To:"), this);
  label2->setObjectName(QStringLiteral("Label2"));
  m_edit1 = new QLineEdit(this);
  m_edit1->setObjectName(QStringLiteral("Edit1"));
  label2->setBuddy(m_edit1);

  auto* label1 = new QLabel(QStringLiteral("Select Folder:"), this);
  label1->setObjectName(QStringLiteral("Label1"));

  // Folder tree: folders only, one column, rooted at the chosen drive.
  m_folderModel = new QFileSystemModel(this);
  m_folderModel->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot);
  m_folderModel->setReadOnly(true);
  m_directoryListBox1 = new QTreeView(this);
  m_directoryListBox1->setObjectName(QStringLiteral("DirectoryListBox1"));
  m_directoryListBox1->setModel(m_folderModel);
  for (int column = 1; column < m_folderModel->columnCount(); ++column) {
    m_directoryListBox1->hideColumn(column);
  }
  m_directoryListBox1->setHeaderHidden(true);
  m_directoryListBox1->setMinimumSize(220, 200);
  label1->setBuddy(m_directoryListBox1);

  // The files of the chosen folder, for orientation only: greyed and not selectable.
  m_fileModel = new QFileSystemModel(this);
  m_fileModel->setFilter(QDir::Files);
  m_fileModel->setReadOnly(true);
  m_fileListBox1 = new QListView(this);
  m_fileListBox1->setObjectName(QStringLiteral("FileListBox1"));
  m_fileListBox1->setModel(m_fileModel);
  m_fileListBox1->setEnabled(false);
  m_fileListBox1->setMinimumWidth(150);

  m_driveComboBox1 = new QComboBox(this);
  m_driveComboBox1->setObjectName(QStringLiteral("DriveComboBox1"));
  fillDrives(*m_driveComboBox1);

  m_radioGroup1 = new RadioGroup(QStringLiteral("Extract"),
                                 {QStringLiteral("&Selected Files"), QStringLiteral("&All Files")}, this);
  m_radioGroup1->setObjectName(QStringLiteral("RadioGroup1"));
  m_radioGroup1->setItemIndex(eiSelectedFiles);
  m_radioGroup2 = new RadioGroup(
      QStringLiteral("Files"),
      {QStringLiteral("O&verwrite Existing"), QStringLiteral("&Confirm Overwrite")}, this);
  m_radioGroup2->setObjectName(QStringLiteral("RadioGroup2"));
  m_radioGroup2->setItemIndex(fiConfirmOverwrite);

  m_checkBox1 = new QCheckBox(QStringLiteral("&Restore Original Folders"), this);
  m_checkBox1->setObjectName(QStringLiteral("CheckBox1"));
  m_checkBox1->setChecked(true);

  m_bitBtn1 = new QPushButton(style()->standardIcon(QStyle::SP_DialogOkButton),
                              QStringLiteral("&Extract"), this);
  m_bitBtn1->setObjectName(QStringLiteral("BitBtn1"));
  m_bitBtn1->setDefault(true);
  m_bitBtn2 = new QPushButton(style()->standardIcon(QStyle::SP_DialogCancelButton),
                              QStringLiteral("Cancel"), this);
  m_bitBtn2->setObjectName(QStringLiteral("BitBtn2"));
  m_button3 = new QPushButton(QStringLiteral("&New Folder"), this);
  m_button3->setObjectName(QStringLiteral("Button3"));
  m_button3->setToolTip(QStringLiteral("Create new folder"));

  // Layout: folder text across the top; tree, files and drive on the left; choices and
  // buttons on the right.
  auto* grid = new QGridLayout(this);
  grid->addWidget(label2, 0, 0, 1, 3);
  grid->addWidget(m_edit1, 1, 0, 1, 3);
  grid->addWidget(label1, 2, 0, 1, 2);
  grid->addWidget(m_directoryListBox1, 3, 0);
  grid->addWidget(m_fileListBox1, 3, 1);
  grid->addWidget(m_driveComboBox1, 4, 0, 1, 2);

  auto* choices = new QVBoxLayout;
  choices->addWidget(m_radioGroup1);
  choices->addWidget(m_radioGroup2);
  choices->addWidget(m_checkBox1);
  choices->addStretch(1);
  choices->addWidget(m_bitBtn1);
  choices->addWidget(m_bitBtn2);
  choices->addWidget(m_button3);
  grid->addLayout(choices, 3, 2, 2, 1);
  grid->setColumnStretch(0, 3);
  grid->setColumnStretch(1, 2);
  grid->setRowStretch(3, 1);

  setTabOrder(m_edit1, m_directoryListBox1);
  setTabOrder(m_directoryListBox1, m_driveComboBox1);
  setTabOrder(m_driveComboBox1, m_radioGroup1);
  setTabOrder(m_radioGroup1, m_radioGroup2);
  setTabOrder(m_radioGroup2, m_checkBox1);
  setTabOrder(m_checkBox1, m_bitBtn1);
  setTabOrder(m_bitBtn1, m_bitBtn2);
  setTabOrder(m_bitBtn2, m_button3);

  // A folder the user picks in the tree becomes the folder as it is: the tree is not
  // collapsed or scrolled under the mouse.
  connect(m_directoryListBox1->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& current) {
            const QString chosen = m_folderModel->filePath(current);
            if (current.isValid() && chosen != m_folder) {
              applyFolder(chosen);
            }
          });
  // The model reads folders in the background and inserts and sorts their rows later. While
  // the tree follows a folder set from outside, each arrival of rows on the way down to it
  // opens the tree down to it again and scrolls it into view; the first touch of the tree by
  // the user ends that, so the tree never moves under the mouse.
  connect(m_folderModel, &QFileSystemModel::rowsInserted, this, [this](const QModelIndex& folderIndex) {
    const QString loaded = m_folderModel->filePath(folderIndex);
    const QString prefix = loaded.endsWith(QLatin1Char('/')) ? loaded : loaded + QLatin1Char('/');
    if (m_followFolder && (m_folder == loaded || m_folder.startsWith(prefix))) {
      scheduleReveal();
    }
  });
  connect(m_folderModel, &QFileSystemModel::layoutChanged, this, [this] {
    if (m_followFolder) {
      scheduleReveal();
    }
  });
  m_directoryListBox1->viewport()->installEventFilter(this);
  m_directoryListBox1->installEventFilter(this);
  connect(m_directoryListBox1->verticalScrollBar(), &QScrollBar::sliderPressed, this,
          [this] { m_followFolder = false; });
  connect(m_driveComboBox1, &QComboBox::activated, this, &TfrmExtract::driveChange);
  connect(m_radioGroup1, &RadioGroup::clicked, this, &TfrmExtract::radioGroupClick);
  connect(m_radioGroup2, &RadioGroup::clicked, this, &TfrmExtract::radioGroupClick);
  connect(m_button3, &QPushButton::clicked, this, &TfrmExtract::newFolderClick);
  connect(m_bitBtn1, &QPushButton::clicked, this, &TfrmExtract::extractClick);
  connect(m_bitBtn2, &QPushButton::clicked, this, &QDialog::reject);

  // Like a folder list that has not been pointed anywhere yet: the current folder.
  setFolder(QDir::currentPath());
  resize(560, 360);
}

TfrmExtract::~TfrmExtract() = default;

bool TfrmExtract::setFolder(const QString& path) {
  if (path.isEmpty() || !QFileInfo(path).isDir()) {
    return false;
  }
  const QString target = absoluteFolder(path);
  if (target != m_folder) {
    // Only the path down to the new folder stays open, like a folder list.
    m_directoryListBox1->collapseAll();
    applyFolder(target);
  }
  m_followFolder = true;
  revealFolder();
  return true;
}

void TfrmExtract::applyFolder(const QString& folder) {
  m_folder = folder;
  // The tree is rooted at the folder's volume, as a folder list shows one drive.
  const QString volumeRoot = QStorageInfo(m_folder).rootPath();
  const QString treeRoot = volumeRoot.isEmpty() ? QDir::rootPath() : volumeRoot;
  if (m_folderModel->rootPath() != treeRoot) {
    m_folderModel->setRootPath(treeRoot);
    m_directoryListBox1->setRootIndex(m_folderModel->index(treeRoot));
  }
  m_fileModel->setRootPath(m_folder);
  m_fileListBox1->setRootIndex(m_fileModel->index(m_folder));
  selectDriveOf(m_folder);
  directoryListBoxChange();
}

bool TfrmExtract::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
      m_followFolder = false;
      break;
    default:
      break;
  }
  return QDialog::eventFilter(watched, event);
}

void TfrmExtract::revealFolder() {
  const QModelIndex here = m_folderModel->index(m_folder);
  if (!here.isValid()) {
    return;
  }
  if (m_directoryListBox1->currentIndex() != here) {
    m_directoryListBox1->setCurrentIndex(here);
  }
  m_directoryListBox1->scrollTo(here, QAbstractItemView::PositionAtCenter);
  m_directoryListBox1->expand(here);
}

void TfrmExtract::scheduleReveal() {
  // The view lays out new rows when it next gets to its event queue; scrolling before that
  // lands on stale positions. One queued reveal serves any number of requests.
  if (m_revealPending) {
    return;
  }
  m_revealPending = true;
  QTimer::singleShot(0, this, [this] {
    m_revealPending = false;
    revealFolder();
  });
}

void TfrmExtract::selectDriveOf(const QString& path) {
  const QString root = QStorageInfo(path).rootPath();
  int index = m_driveComboBox1->findData(root);
  if (index < 0 && !root.isEmpty()) {
    // A volume mounted after the dialog was built.
    fillDrives(*m_driveComboBox1);
    index = m_driveComboBox1->findData(root);
  }
  if (index >= 0) {
    m_driveComboBox1->setCurrentIndex(index);
  }
}

void TfrmExtract::driveChange(int index) {
  const QString root = m_driveComboBox1->itemData(index).toString();
  if (!root.isEmpty() && root != QStorageInfo(m_folder).rootPath()) {
    setFolder(root);
  }
}

QString TfrmExtract::extractDir() const { return m_edit1->text(); }

bool TfrmExtract::extractAll() const { return m_radioGroup1->itemIndex() == eiAllFiles; }

bool TfrmExtract::confirmOverwrite() const {
  return m_radioGroup2->itemIndex() == fiConfirmOverwrite;
}

bool TfrmExtract::restoreOriginalFolders() const { return m_checkBox1->isChecked(); }

bool TfrmExtract::mainListHasSelection() const {
  return m_hasSelectedRows && m_hasSelectedRows();
}

void TfrmExtract::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!event->spontaneous()) {
    if (QScreen* where = screen()) {
      move(where->availableGeometry().center() - rect().center());
    }
    formActivate();
    m_followFolder = true;
    scheduleReveal();
  }
}

void TfrmExtract::formActivate() {
  m_radioGroup1->setItemIndex(mainListHasSelection() ? eiSelectedFiles : eiAllFiles);
  m_edit1->setText(m_folder);
  m_edit1->selectAll();
  m_edit1->setFocus();
}

void TfrmExtract::directoryListBoxChange() { m_edit1->setText(m_folder); }

void TfrmExtract::radioGroupClick() {
  if (m_radioGroup1->itemIndex() == eiSelectedFiles && !mainListHasSelection()) {
    m_radioGroup1->setItemIndex(eiAllFiles);
  }
}

void TfrmExtract::newFolderClick() {
  const QString chosen = m_pickFolder ? m_pickFolder(this, m_folder)
                                      : pickFolderWithDialog(this, m_folder);
  if (!chosen.isEmpty()) {
    setFolder(chosen);
  }
}

void TfrmExtract::extractClick() {
  const QString text = m_edit1->text();
  if (text.isEmpty()) {
    return;
  }
  const QString path = expandHome(text);
  if (QFileInfo(path).isDir()) {
    setFolder(path);
    // The folder text shows the folder that will be used, whatever was typed.
    m_edit1->setText(m_folder);
    accept();
    return;
  }
  if (m_errorBox) {
    m_errorBox(this, QStringLiteral("Directory not found."));
  } else {
    showErrorBox(this, QStringLiteral("Directory not found."));
  }
  m_edit1->setFocus();
  m_edit1->selectAll();
}

void TfrmExtract::showErrorBox(QWidget* parent, const QString& text) {
  QMessageBox::critical(parent, QStringLiteral("Error"), text);
}

QString TfrmExtract::pickFolderWithDialog(QWidget* parent, const QString& startFolder) {
  // The folder chooser offers "Create New Folder", so a new target can be made here.
  return QFileDialog::getExistingDirectory(parent, QStringLiteral("Select Directory"), startFolder,
                                           QFileDialog::ShowDirsOnly);
}

}  // namespace varno
