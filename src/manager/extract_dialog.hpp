#pragma once
// TfrmExtract: asks where and what to extract before the main window starts an extractor.
//
// The dialog is created once and reused. The main window uses it like this:
//
//   frmExtract->setSelectionQuery([list] { return list->selectionModel()->hasSelection(); });
//   if (firstExtraction) frmExtract->setFolder(archiveFolder);
//   if (frmExtract->exec() != QDialog::Accepted) return;
//   if (!frmExtract->extractAll() && !listHasSelection) return;
//   extractor.ExtractDir    = frmExtract->extractDir();
//   extractor.UseStoredDirs = frmExtract->restoreOriginalFolders();
//   ... and during the run frmExtract->confirmOverwrite() decides whether to ask.
//
// Its two modal side trips, the "Directory not found." box and the folder picker, go
// through replaceable functions, so tests never wait for a person.

#include <QDialog>
#include <QString>

#include <functional>
#include <utility>

class QCheckBox;
class QComboBox;
class QFileSystemModel;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QTreeView;

namespace varno {

class RadioGroup;

class TfrmExtract : public QDialog {
  Q_OBJECT

 public:
  // Items of RadioGroup1 ("Extract") and RadioGroup2 ("Files").
  enum ExtractItem { eiSelectedFiles = 0, eiAllFiles = 1 };
  enum FilesItem { fiOverwriteExisting = 0, fiConfirmOverwrite = 1 };

  // Whether the main window's list has a selected row; asked at every opening and choice.
  using SelectionQuery = std::function<bool()>;
  // Shows an error text with an OK button.
  using ErrorBox = std::function<void(QWidget* parent, const QString& text)>;
  // Lets the user pick (and create) a folder; an empty result means cancelled.
  using FolderPicker = std::function<QString(QWidget* parent, const QString& startFolder)>;

  explicit TfrmExtract(QWidget* parent = nullptr);
  ~TfrmExtract() override;

  void setSelectionQuery(SelectionQuery query) { m_hasSelectedRows = std::move(query); }
  void setErrorBox(ErrorBox box) { m_errorBox = std::move(box); }
  void setFolderPicker(FolderPicker picker) { m_pickFolder = std::move(picker); }

  // The folder shown by the folder tree (absolute, cleaned). Setting it moves the tree, the
  // drive choice and the file list there and copies it into the folder text; a path that is
  // not an existing folder is ignored and false is returned.
  QString folder() const { return m_folder; }
  bool setFolder(const QString& path);

  // What the main window reads after the dialog closed with OK.
  QString extractDir() const;            // the folder text ("Extract &To:")
  bool extractAll() const;               // "&All Files" chosen
  bool confirmOverwrite() const;         // "&Confirm Overwrite" chosen
  bool restoreOriginalFolders() const;   // "&Restore Original Folders" checked

  // The default box and picker the dialog uses when none was set.
  static void showErrorBox(QWidget* parent, const QString& text);
  static QString pickFolderWithDialog(QWidget* parent, const QString& startFolder);

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void formActivate();
  void directoryListBoxChange();
  void radioGroupClick();
  void newFolderClick();
  void extractClick();
  void driveChange(int index);
  void applyFolder(const QString& folder);
  void revealFolder();
  void scheduleReveal();
  void selectDriveOf(const QString& path);
  bool mainListHasSelection() const;

  SelectionQuery m_hasSelectedRows;
  ErrorBox m_errorBox;
  FolderPicker m_pickFolder;
  QString m_folder;
  bool m_revealPending = false;  // a queued revealFolder() has not run yet
  bool m_followFolder = false;   // the tree keeps the folder in view as rows arrive

  QLineEdit* m_edit1 = nullptr;
  QTreeView* m_directoryListBox1 = nullptr;
  QFileSystemModel* m_folderModel = nullptr;
  QListView* m_fileListBox1 = nullptr;
  QFileSystemModel* m_fileModel = nullptr;
  QComboBox* m_driveComboBox1 = nullptr;
  RadioGroup* m_radioGroup1 = nullptr;
  RadioGroup* m_radioGroup2 = nullptr;
  QCheckBox* m_checkBox1 = nullptr;
  QPushButton* m_bitBtn1 = nullptr;
  QPushButton* m_bitBtn2 = nullptr;
  QPushButton* m_button3 = nullptr;
};

}  // namespace varno
