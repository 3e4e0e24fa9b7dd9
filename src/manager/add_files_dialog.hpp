#pragma once
// TfrmAddFiles: collects what a writer run needs before the main window starts it: the
// writer (for a new archive), the file patterns, the default folder, add or move, folder
// recursion and storing, the attribute filter, the method and an optional password.
//
// The dialog is created once by the main window and reused. It works directly on the main
// window's current writer: every activation re-initialises it from the writer (choosing
// one first for a new archive), and every choice is written into the writer at once, so
// the settings stay in the writer after the dialog closes. The main window uses it so:
//
//   window.setCurrentWriter(nullptr);            // a new archive: the dialog chooses
//   if (frmAddFiles.exec() != QDialog::Accepted) return;
//   writer = window.currentWriter();             // null when the chosen kind has no writer
//   writer->SetArchiveFile(...); writer->Compress();
//
// Its modal side trips (warning and error boxes, the Yes/No question, the masked password
// box, the file and folder choosers) go through replaceable functions, so tests never wait
// for a person. Passwords are held only by the writer; the dialog keeps no copy.

#include <QDialog>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <optional>

#include "archive/framework/arc_type.hpp"
#include "archive/framework/component.hpp"
#include "manager/component_slots.hpp"

class QAbstractButton;
class QAction;
class QButtonGroup;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPushButton;
class QRadioButton;
class QToolButton;

namespace varno {

class RadioGroup;
class TfrmMain;

class TfrmAddFiles : public QDialog {
  Q_OBJECT

 public:
  // The writer buttons' tags. The main window remembers the tag of the button chosen last.
  enum WriterTag { tagNone = 0, tagArj = 1, tagBh = 2, tagGZip = 3, tagLha = 4, tagTar = 5, tagZip = 6, tagZoo = 7 };

  // What the file chooser of BitBtn1 is asked for.
  struct FilesRequest {
    QString title;
    QString folder;   // where it starts
    QString pattern;  // the name pattern it starts with ("*.*")
  };

  struct SideTrips {
    std::function<void(QWidget* parent, const QString& text)> warning;  // OK only
    std::function<void(QWidget* parent, const QString& text)> error;    // OK only
    std::function<bool(QWidget* parent, const QString& text)> askYesNo;  // true for Yes
    // A box whose field never shows what is typed; false when cancelled.
    std::function<bool(QWidget* parent, const QString& caption, const QString& prompt, QString& text)>
        askPassword;
    // Several existing files; empty when cancelled.
    std::function<QStringList(QWidget* parent, const FilesRequest& request)> chooseFiles;
    // A folder (the chooser may create one when canCreate); empty when cancelled.
    std::function<QString(QWidget* parent, const QString& startFolder, bool canCreate)> chooseFolder;
  };

  explicit TfrmAddFiles(TfrmMain& main);
  ~TfrmAddFiles() override;

  // Replaces the side trips given (empty entries keep what is set).
  void setSideTrips(const SideTrips& trips);

  // ---- controls (names as in the form)
  QLineEdit* edtFileSpec() const { return m_edtFileSpec; }
  QListWidget* lstFileSpec() const { return m_lstFileSpec; }
  QMenu* PopupMenu1() const { return m_popupMenu1; }
  QAction* RemoveSelected1() const { return m_removeSelected1; }
  QAction* RemoveAll1() const { return m_removeAll1; }
  QLineEdit* edtDefaultDir() const { return m_edtDefaultDir; }
  QLabel* lblDefaultDir() const { return m_lblDefaultDir; }
  QToolButton* btnSelectDir() const { return m_btnSelectDir; }
  QToolButton* BitBtn1() const { return m_bitBtn1; }
  QPushButton* btnAddDir() const { return m_btnAddDir; }
  QLineEdit* edtDirFileSpec() const { return m_edtDirFileSpec; }
  RadioGroup* rgSwitch() const { return m_rgSwitch; }
  QGroupBox* GroupBox1() const { return m_groupBox1; }
  QCheckBox* ckbRecurseDirs() const { return m_ckbRecurseDirs; }
  QCheckBox* ckbStoreDirs() const { return m_ckbStoreDirs; }
  QGroupBox* GroupBox2() const { return m_groupBox2; }
  QCheckBox* ckbArchive() const { return m_ckbArchive; }
  QCheckBox* ckbReadOnly() const { return m_ckbReadOnly; }
  QCheckBox* ckbHidden() const { return m_ckbHidden; }
  QCheckBox* ckbSysFile() const { return m_ckbSysFile; }
  QCheckBox* ckbVolumeID() const { return m_ckbVolumeID; }
  RadioGroup* rgMethod() const { return m_rgMethod; }
  // rbStore, rbDeflate, rbFuse, rbFrozen, rbFastest by their tags 0 to 4.
  QRadioButton* methodButton(int tag) const;
  // rbArj ... rbZoo by their tags 1 to 7; null for other values.
  QRadioButton* writerButton(int tag) const;
  QPushButton* btnPassword() const { return m_btnPassword; }
  QPushButton* btnOK() const { return m_btnOK; }
  QPushButton* btnClose() const { return m_btnClose; }

  // ---- handlers
  void FormActivate();
  // Chooses the writer of button (null: the one remembered in the main window's tag).
  void DefineCompressorClick(QAbstractButton* button);
  void InitializeNewCompressComponent();
  void SetSkipFilesState();
  void SetCompressMethodState();
  void MethodButtonsClick(int tag);
  void rgSwitchClick(int index);
  // Adds the text of edtFileSpec to the list (Enter in edtFileSpec or lstFileSpec).
  void addTypedSpec();
  void btnAddFilesClick();
  void btnAddDirClick();
  void btnSelectDirClick();
  void RemoveSelectedClick();
  void RemoveAllClick();
  void btnPasswordClick();
  void btnOKClick();
  void btnCloseClick();

  // The writer kind of a writer button's tag (Arj atARJ, VNO atBH ...).
  static TArcType kindOfTag(int tag);
  // The writer slot serving a tag: 2 VNO, 4 Lha, 6 Zip; every other tag falls back to VNO.
  static WriterSlot slotOfTag(int tag);

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  TCompBase* writer() const;
  void buildControls();
  void insertPattern(const QString& pattern);
  void updateOkButton();
  void setOptionsEnabled(bool enabled);
  void showPasswordState();
  bool askNonEmpty(const QString& caption, const QString& prompt, QString& text);
  QString currentFolderText() const;

  TfrmMain& m_main;
  SideTrips m_trips;

  QLineEdit* m_edtFileSpec = nullptr;
  QListWidget* m_lstFileSpec = nullptr;
  QMenu* m_popupMenu1 = nullptr;
  QAction* m_removeSelected1 = nullptr;
  QAction* m_removeAll1 = nullptr;
  QLabel* m_lblDefaultDir = nullptr;
  QLineEdit* m_edtDefaultDir = nullptr;
  QToolButton* m_btnSelectDir = nullptr;
  QToolButton* m_bitBtn1 = nullptr;
  QPushButton* m_btnAddDir = nullptr;
  QLineEdit* m_edtDirFileSpec = nullptr;
  RadioGroup* m_rgSwitch = nullptr;
  QGroupBox* m_groupBox1 = nullptr;
  QCheckBox* m_ckbRecurseDirs = nullptr;
  QCheckBox* m_ckbStoreDirs = nullptr;
  QGroupBox* m_groupBox2 = nullptr;
  QCheckBox* m_ckbArchive = nullptr;
  QCheckBox* m_ckbReadOnly = nullptr;
  QCheckBox* m_ckbHidden = nullptr;
  QCheckBox* m_ckbSysFile = nullptr;
  QCheckBox* m_ckbVolumeID = nullptr;
  RadioGroup* m_rgMethod = nullptr;
  QWidget* m_panel2 = nullptr;
  QButtonGroup* m_writerButtons = nullptr;
  QPushButton* m_btnPassword = nullptr;
  QPushButton* m_btnOK = nullptr;
  QPushButton* m_btnClose = nullptr;
};

}  // namespace varno
