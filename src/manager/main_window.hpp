#pragma once
// TfrmMain: the archive manager's main window.
//
// The window owns the catalogue reader VevAR1, one extractor per family of archive kinds
// and the writers (component_slots.hpp says which exist), lists the open archive's members
// in ListView1 with totals in the status line, and extracts selected or all members through
// the extract and overwrite dialogs. All components share one set of event handlers, the
// methods named after the component and event below (VevAR1Read, UnZIP1Progress, ...).
//
// Runs happen on the GUI thread. Progress events let Qt process pending input, so the
// window repaints and a click on the status LED (or on "Abort Operation") stops the run;
// while a run is active the commands that would start another run or change the open
// archive are refused.
//
// Every modal side trip (message boxes, questions, the password box, the file chooser, the
// add-files dialog) goes through Dialogs, which tests replace; the extract and overwrite
// dialogs are real and reused (tests answer them from timers).
//
// Beyond the menus, the window behaves as a desktop program: an archive file dropped on it
// is opened; a member double-clicked (or Enter) is extracted into a private temporary
// folder and handed to the desktop's default application; rows dragged out are extracted
// into that folder when the drag starts and offered as files, which the file manager
// copies; the list has a context menu (Extract, Open, Select All). The temporary folder
// goes when the archive is closed, another is opened, or the window closes.
//
// Start-up: construct, then FormCreate(the command-line parameters after the program name).

#include <QElapsedTimer>
#include <QList>
#include <QMainWindow>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "archive/framework/arc_type.hpp"
#include "archive/framework/component.hpp"
#include "manager/component_slots.hpp"
#include "manager/overwrite_dialog.hpp"

class QAction;
class QMenu;
class QMimeData;
class QProgressBar;
class QTemporaryDir;
class QToolButton;
class QTreeWidgetItem;

namespace varno {

class FileTypeCatalog;
class TArchiveListItem;
class TArchiveListView;
class TLedBox;
class TRebar;
class TStatusBar;
class TVevAR;
class TfrmAddFiles;
class TfrmExtract;

class TfrmMain : public QMainWindow {
  Q_OBJECT

 public:
  // What a file chooser is asked for.
  struct FileDialogRequest {
    QString title;
    QStringList filters;     // Qt filter strings ("ALL Archives (*.arc *.arj ...)")
    QString defaultSuffix;   // added to a typed name without one
    bool mustExist = true;   // open an existing file (else: name a new or existing one)
    QString fileName;        // the name shown when the chooser opens
  };

  // The modal side trips. An empty entry means the standard Qt box.
  struct Dialogs {
    // A message with an OK button. Lines are separated by carriage returns, as the
    // component texts are ("\r", "\r\r").
    std::function<void(QWidget* parent, const QString& text)> showMessage;
    // A confirmation with Yes and No; true for Yes.
    std::function<bool(QWidget* parent, const QString& text)> askYesNo;
    // A password box whose field never shows what is typed; false when cancelled.
    std::function<bool(QWidget* parent, const QString& caption, const QString& prompt, QString& password)>
        askPassword;
    // A file chooser; an empty result means cancelled.
    std::function<QString(QWidget* parent, const FileDialogRequest& request)> chooseFile;
    // A folder chooser with a title; an empty result means cancelled.
    std::function<QString(QWidget* parent, const QString& title)> chooseFolder;
    // The add-files dialog: configures the current writer (choosing one for a new
    // archive); false when cancelled. By default the window's TfrmAddFiles, shown modally.
    std::function<bool(TfrmMain& window)> showAddFiles;
    // Opens a file with the desktop's default application; false when nothing could.
    // By default QDesktopServices::openUrl.
    std::function<bool(const QUrl& url)> openUrl;
  };

  // What one extraction run did, counted from the extractor's events.
  struct ExtractionTally {
    int extracted = 0;       // OnEnd with the check passed
    int failed = 0;          // OnEnd with the check failed (the file stays, as written)
    int skipped = 0;         // existing files the overwrite choice kept
    QStringList failedNames;  // the failed members' output paths
    QStringList written;      // the extracted members' output paths, in order
  };

  explicit TfrmMain(QWidget* parent = nullptr);
  ~TfrmMain() override;

  // Replaces the side trips given (empty entries keep what is set).
  void setDialogs(const Dialogs& dialogs);

  // ---- components
  TVevAR& VevAR1() { return *m_vevAR1; }
  TUnBase* extractor(ExtractorSlot slot) const { return m_extractors[index(slot)].get(); }
  TCompBase* writer(WriterSlot slot) const { return m_writers[index(slot)].get(); }
  // Installs (or replaces, or removes with null) a slot's component and gives it the
  // form's settings and handlers. Ignored during a run.
  void setExtractor(ExtractorSlot slot, std::unique_ptr<TUnBase> extractor);
  void setWriter(WriterSlot slot, std::unique_ptr<TCompBase> writer);
  TUnBase* currentExtractor() const { return m_currentExtractor; }
  TCompBase* currentWriter() const { return m_currentWriter; }
  void setCurrentWriter(TCompBase* writer) { m_currentWriter = writer; }
  // The tag of the writer button chosen last in the add-files dialog (0 before any choice).
  int Tag() const { return m_tag; }
  void setTag(int tag) { m_tag = tag; }

  // ---- dialogs and controls
  TfrmAddFiles& frmAddFiles() const { return *m_frmAddFiles; }
  TfrmExtract& frmExtract() const { return *m_frmExtract; }
  TfrmOverwrite& frmOverwrite() const { return *m_frmOverwrite; }
  TArchiveListView* ListView1() const { return m_listView1; }
  TStatusBar* StatusBar1() const { return m_statusBar1; }
  QProgressBar* gauProgress() const { return m_gauProgress; }
  TLedBox* pbxLed() const { return m_pbxLed; }
  TRebar* Rebar1() const { return m_rebar1; }
  // SpeedButton1 ... SpeedButton9.
  QToolButton* SpeedButton(int number) const;
  QMenu* File1() const { return m_file1; }
  QMenu* Action1() const { return m_action1; }
  QMenu* View1() const { return m_view1; }
  QAction* Open1() const { return m_open1; }
  QAction* Close1() const { return m_close1; }
  QAction* Exit1() const { return m_exit1; }
  QAction* Extract1() const { return m_extract1; }
  QAction* Refresh1() const { return m_refresh1; }
  QAction* Sort1() const { return m_sort1; }
  // The list's context menu and its entries.
  QMenu* ListMenu() const { return m_listMenu; }
  QAction* ListExtract() const { return m_listExtract; }
  QAction* ListOpen() const { return m_listOpen; }
  QAction* ListSelectAll() const { return m_listSelectAll; }
  // The file the open (or new-archive) chooser returned last, as the user sees it.
  QString openDialogFileName() const { return m_openDialogFileName; }

  // ---- window state
  std::int64_t listedPackedSum() const { return m_listedPackedSum; }
  std::int64_t listedUnpackedSum() const { return m_listedUnpackedSum; }
  OverwriteAnswer lastOverwriteAnswer() const { return m_lastOverwriteAnswer; }
  int sortColumn() const { return m_sortColumn; }
  bool sortAscending() const { return m_sortAscending; }
  bool runActive() const { return m_runDepth > 0; }
  // What the last extraction run (of any kind) did.
  const ExtractionTally& lastTally() const { return m_tally; }
  // The private folder members are opened and dragged from; empty while there is none.
  QString memberFolder() const;

  // ---- the form's handlers
  void FormCreate(const QStringList& parameters);
  void Open1Click();
  // Opens an existing archive named outside the open dialog (command line, drop). A name
  // that is no file says "File not found" and leaves the window empty.
  void openArchiveFile(const QString& fileName);
  // Opens the row's member with the desktop's default application.
  void openMember(TArchiveListItem* row);
  // Extracts the selected rows into a new private folder and returns the files written
  // (those whose check passed); empty when there was nothing to offer.
  QList<QUrl> extractForDrag();
  void SpeedButton1Click();  // new archive
  void Close1Click();
  void Exit1Click();
  void SpeedButton7Click();
  void Refresh1Click();
  void Extract1Click();
  void AddFiles1Click();
  void DeleteSelected1Click();
  bool DefineCompressComponent();
  void EnableMenus();
  void ApplicationBusy();
  void ApplicationWaiting();
  void SetLedColor(const QColor& color);
  void pbxLedClick();
  void ListView1Click();
  void StatusBar1Click();
  void Sort1Click();
  void ListView1ColumnClick(int column);
  int ListView1Compare(const TArchiveListItem& item1, const TArchiveListItem& item2) const;
  void DisplayTotals(int mode);

  // ---- archive events
  void VevAR1Read(TZipCommon& Sender, std::int64_t Offset, int Filenum);
  void VevAR1Error(TZipCommon& Sender, const std::string& FN, const std::string& VolumeID, int ECode);
  void UnZIP1Progress(TZipCommon& Sender, const std::string& FN, std::uint8_t Progress);
  void UnZIP1Begin(TZipCommon& Sender, const std::string& FN, int RecNum, bool& Extract);
  void UnZIP1End(TZipCommon& Sender, const std::string& FN, bool CRC_PASS);
  void UnZIP1FileExists(TZipCommon& Sender, const std::string& FN, TDateTime FileDate, bool& Accept);
  void UnZIP1GetPassword(TZipCommon& Sender, const std::string& FN, std::string& Password, bool& TryAgain);
  void Zip1Activate(TZipCommon& Sender);
  void Zip1Begin(TZipCommon& Sender, const std::string& FN, int RecNum, bool& Extract);
  void Zip1Deactivate(TZipCommon& Sender);
  void Zip1End(TZipCommon& Sender, const std::string& FN, bool CRC_PASS);
  void Zip1RecurseDir(TZipCommon& Sender, const std::string& Directory);
  void Zip1ReplaceFile(TZipCommon& Sender, const std::string& FN, TDateTime OldDate, TDateTime NewDate,
                       std::int64_t OldFileSize, std::int64_t NewFileSize, int OldAttr, int NewAttr,
                       bool& Replace);

  // ---- texts the handlers build (exposed for their tests)
  // "mm-dd-yy  hh:mm" with "-" between the date's parts.
  static QString formatListDate(TDateTime value);
  // The text VevAR1Error shows for a code; empty when it shows nothing.
  static QString errorText(const std::string& FN, int ECode);
  // The icon of the box that shows text: errors carry the error icon, refusals and
  // notices of the components the warning icon, anything else the information icon.
  static QMessageBox::Icon messageIcon(const QString& text);
  // The status line after an extraction into folder.
  static QString extractionSummary(const ExtractionTally& tally, const QString& folder, bool aborted);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  class RunLock;

  static std::size_t index(ExtractorSlot slot) { return static_cast<std::size_t>(slot); }
  static std::size_t index(WriterSlot slot) { return static_cast<std::size_t>(slot); }

  void buildMenus();
  void buildToolBar();
  void buildList();
  void buildStatusLine();
  void buildListMenu();
  void showListMenu(const QPoint& position);
  void applyWidthScale();
  void installProgramHooks(TZipCommon& component);
  // The OnNextVolume of the reader and the extractors: a volume missing from the set's
  // folder is asked for with the folder chooser.
  TNextVolumeEvent volumeQuestion();

  // Lists fileName (a path as the user gave it) into the emptied list; false when the
  // reader gave up.
  bool listArchive(const QString& fileName);
  // The state of a window without an archive: no rows, totals, title or Action menu.
  void showEmptyState();
  // The local archive file a drag carries, empty when it carries none.
  static QString droppedArchive(const QMimeData* data);

  // One extraction run of the open archive.
  struct ExtractionJob {
    QString folder;              // where to, as the user sees it
    bool useStoredDirs = true;
    bool all = false;            // every member; else the members below
    std::vector<std::string> members;  // stored folder + name of each
    bool overwriteQuietly = false;     // the private folder: replace without asking
  };
  // The extractor for the open archive's kind; says so and returns null when there is none.
  TUnBase* extractorForOpenArchive();
  // Runs job with unpacker; the counts land in m_tally.
  void runExtraction(TUnBase& unpacker, const ExtractionJob& job);
  // The stored names (folder + name) of the selected rows, in list order.
  std::vector<std::string> selectedMembers() const;
  // A new, empty folder inside the private folder (made on first use); empty on failure.
  QString newMemberSubfolder();
  void removeMemberFolder();
  // The new-archive part of SpeedButton1Click for a file that does not exist yet; false
  // when the add-files dialog was cancelled (or is not available).
  bool createArchive(const QString& fileName);
  void openChosenArchive(const QString& chosen, const QString& titlePrefix);
  // Lists the open archive again from the start (after a writer run changed it).
  void relistArchive();
  void resetListedSums();
  void clearList();
  void setStatusText(const QString& text);
  void setCommandsEnabledForRun(bool enabled);

  void showMessage(const QString& text);
  bool askYesNo(const QString& text);

  std::unique_ptr<TVevAR> m_vevAR1;
  std::array<std::unique_ptr<TUnBase>, kExtractorSlotCount> m_extractors;
  std::array<std::unique_ptr<TCompBase>, kWriterSlotCount> m_writers;
  TUnBase* m_currentExtractor = nullptr;
  TCompBase* m_currentWriter = nullptr;
  int m_tag = 0;

  Dialogs m_dialogs;
  std::unique_ptr<FileTypeCatalog> m_fileTypes;
  TfrmAddFiles* m_frmAddFiles = nullptr;
  TfrmExtract* m_frmExtract = nullptr;
  TfrmOverwrite* m_frmOverwrite = nullptr;

  TRebar* m_rebar1 = nullptr;
  std::array<QToolButton*, 9> m_speedButtons{};
  TArchiveListView* m_listView1 = nullptr;
  TStatusBar* m_statusBar1 = nullptr;
  QProgressBar* m_gauProgress = nullptr;
  TLedBox* m_pbxLed = nullptr;
  QMenu* m_file1 = nullptr;
  QMenu* m_action1 = nullptr;
  QMenu* m_view1 = nullptr;
  QAction* m_open1 = nullptr;
  QAction* m_close1 = nullptr;
  QAction* m_exit1 = nullptr;
  QAction* m_extract1 = nullptr;
  QAction* m_refresh1 = nullptr;
  QAction* m_sort1 = nullptr;
  QMenu* m_listMenu = nullptr;
  QAction* m_listExtract = nullptr;
  QAction* m_listOpen = nullptr;
  QAction* m_listSelectAll = nullptr;

  QString m_openDialogFileName;
  std::int64_t m_listedPackedSum = 0;
  std::int64_t m_listedUnpackedSum = 0;
  OverwriteAnswer m_lastOverwriteAnswer = OverwriteAnswer::None;
  int m_sortColumn = 0;
  bool m_sortAscending = false;
  bool m_extractedBefore = false;  // the extract dialog was pointed at the archive's folder
  bool m_extracting = false;       // Extract1Click's run is going on
  bool m_memberOffered = false;    // ... and a member reached OnFileExists, OnBegin or OnEnd
  bool m_nothingToDo = false;      // ... and the extractor reported "Nothing to do"
  bool m_closeWhenIdle = false;    // the window was closed during a run
  bool m_overwriteQuietly = false;  // the running extraction writes into the private folder
  bool m_cancelRequested = false;   // the LED was clicked during the current run
  ExtractionTally m_tally;
  QString m_declined;               // the output path the overwrite choice kept last
  std::unique_ptr<QTemporaryDir> m_memberFolder;
  int m_memberRuns = 0;            // subfolders made in m_memberFolder
  QElapsedTimer m_listingEvents;   // since a listing last let pending events through
  int m_runDepth = 0;
};

}  // namespace varno
