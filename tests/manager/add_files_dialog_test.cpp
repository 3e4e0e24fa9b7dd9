// The add-files dialog on the window's real writers: its controls and texts, how it chooses
// and initialises a writer, the rules of its pattern list, options and password questions, and
// the writer runs the window starts with it (new archive, add, delete, password), checked
// with Info-ZIP's unzip.

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardPaths>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "archive/catalogue/vevar.hpp"
#include "archive/compress/zip.hpp"
#include "archive/registry/registry.hpp"
#include "manager/add_files_dialog.hpp"
#include "manager/archive_list.hpp"
#include "manager/main_window.hpp"
#include "manager/main_window_fixture.hpp"
#include "manager/status_bar.hpp"
#include "platform/files.hpp"
#include "ui/radio_group.hpp"

namespace varno::test {
namespace {

// Collects every row's text from top to bottom, so a test can compare the whole list, order
// included, with one expected QStringList; an empty list gives an empty result.
QStringList listLines(const QListWidget& list) {
  QStringList lines;
  for (int row = 0; row < list.count(); ++row) lines << list.item(row)->text();
  return lines;
}

// Walks the rows the same way as listLines but keeps only the selected ones, still in list order,
// so a test can check what the dialog left selected after adding entries.
QStringList selectedLines(const QListWidget& list) {
  QStringList lines;
  for (int row = 0; row < list.count(); ++row) {
    if (list.item(row)->isSelected()) lines << list.item(row)->text();
  }
  return lines;
}

// Turns a path as the dialog and QDir show it into the form the writer stores, through
// platform::fromHostPath; tests use it to build expected FileSpec and DefaultDir values.
std::string componentPathOf(const QString& hostPath) { return platform::fromHostPath(hostPath.toStdString()); }

// The reverse of componentPathOf: a path held by a writer, turned back into host form so it can be
// compared with what the dialog or the folder chooser received.
QString hostText(const std::string& componentPath) { return QString::fromStdString(platform::toHostPath(componentPath)); }

// Builds one member for the fixture's archive helper: the name is read as Latin-1, and the data is
// taken up to its terminating zero byte, so fixture contents here are plain text.
ZipMember member(const char* name, const char* data) {
  ZipMember m;
  m.name = QString::fromLatin1(name);
  m.data = QByteArray(data);
  return m;
}

// Searches PATH through QStandardPaths; the run tests skip when this is empty, because every
// archive they write is checked by unzip.
bool haveUnzip() { return !QStandardPaths::findExecutable(QStringLiteral("unzip")).isEmpty(); }

// Runs unzip with arguments; the exit code (-1 when it did not run) and its output.
int runUnzip(const QStringList& arguments, QByteArray* output = nullptr) {
  QProcess unzip;
  unzip.start(QStringLiteral("unzip"), arguments);
  // Waits at most 60000 ms, one minute; a process that failed to start or ran past the limit gives
  // -1 before any output is read.
  if (!unzip.waitForFinished(60000)) return -1;
  // Only standard output is kept, so listings and extracted contents hold no diagnostic lines from
  // the error stream.
  if (output != nullptr) *output = unzip.readAllStandardOutput();
  // A crash yields -1 rather than an exit code, so a check for 0 passes only on a normal exit with
  // code 0.
  return unzip.exitStatus() == QProcess::NormalExit ? unzip.exitCode() : -1;
}

// Replaces every side trip of the window's add-files dialog (warnings, errors, yes/no questions,
// password boxes, file and folder choosers) with recorders and scripted answers, so no modal box
// ever opens and each test can check what the dialog asked and said.
class AddFilesTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    // A skip in the base fixture leaves no usable window, so SetUp stops before dialog() reaches
    // into it.
    if (IsSkipped()) return;
    TfrmAddFiles::SideTrips trips;
    // Warnings and errors are only recorded; the dialog carries on as though the box had been
    // dismissed.
    trips.warning = [this](QWidget*, const QString& text) { warnings << text; };
    trips.error = [this](QWidget*, const QString& text) { errors << text; };
    // Every yes/no question is recorded and answered with answerYesInDialog, which a test sets
    // before it triggers the action that asks.
    trips.askYesNo = [this](QWidget*, const QString& text) {
      dialogQuestions << text;
      return answerYesInDialog;
    };
    // Each prompt is recorded as "caption|prompt" and takes the next scripted answer from the
    // front of the queue. An empty queue or the "<cancel>" marker returns false with text
    // untouched, as a cancelled box would; for example {"pw", "<cancel>"} answers the first prompt
    // and cancels the second.
    trips.askPassword = [this](QWidget*, const QString& caption, const QString& prompt, QString& text) {
      dialogPasswordPrompts << caption + QLatin1Char('|') + prompt;
      if (dialogPasswordAnswers.empty()) return false;
      const QString answer = dialogPasswordAnswers.front();
      dialogPasswordAnswers.pop_front();
      if (answer == QLatin1String("<cancel>")) return false;
      text = answer;
      return true;
    };
    // Each request is kept whole so its title, pattern and folder can be checked; every call
    // returns the same chosenFiles list, whatever was asked.
    trips.chooseFiles = [this](QWidget*, const TfrmAddFiles::FilesRequest& request) {
      filesRequests.push_back(request);
      return chosenFiles;
    };
    // The start folder is recorded with "|create" appended when the chooser may make new folders,
    // so one string checks both values, e.g. root + "|create".
    trips.chooseFolder = [this](QWidget*, const QString& start, bool canCreate) {
      folderStarts << start + (canCreate ? QStringLiteral("|create") : QString());
      return chosenDialogFolder;
    };
    // Set on the window's own dialog only; a TfrmAddFiles built elsewhere in a test keeps the
    // standard side trips, which the masked-password test relies on.
    dialog().setSideTrips(trips);
  }

  // Always the window's single instance, so settings and the pattern list stay between activations
  // within one test.
  TfrmAddFiles& dialog() { return window->frmAddFiles(); }
  // The writer in the ZIP slot; tests that open a ZIP archive expect it to become the current
  // writer.
  TCompBase* zip1() { return window->writer(WriterSlot::Zip); }

  // Activates the dialog for a new archive named fileName (as SpeedButton1Click does).
  void activateForNewArchive(const QString& fileName) {
    // Starts the window with no archive open, so the add-files button leads to the new-archive
    // path.
    window->FormCreate({});
    // The name the new-archive chooser returned, without running anything yet.
    chosenFile = fileName;
    // The showAddFiles hook returns false, so SpeedButton1Click prepares the dialog but opens no
    // modal loop; FormActivate is then called by hand so the dialog's activation setup still runs.
    TfrmMain::Dialogs noRun;
    noRun.showAddFiles = [](TfrmMain&) { return false; };
    window->setDialogs(noRun);
    window->SpeedButton1Click();
    dialog().FormActivate();
  }

  // Shows the dialog without a modal loop, initialised for adding to an open ZIP archive.
  void showForOpenZip() {
    // Opens a one-member ZIP archive made by the fixture, which gives the dialog an open archive
    // of a known kind.
    openAtStart(archive(QStringLiteral("open.zip"), {member("old.txt", "old")}));
    ASSERT_TRUE(window->DefineCompressComponent());
    // Handing the open archive's file to the current writer before showing the dialog makes
    // activation treat the run as adding to that archive.
    window->currentWriter()->SetArchiveFile(window->VevAR1().ArchiveFile());
    dialog().show();
    dialog().activateWindow();
    // Later checks ask which field has focus, and focus only settles in an active window, so the
    // helper waits for activation.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog()));
  }

  // Focuses the pattern field, clears it, types the text key by key and presses Return, so each
  // pattern goes in by the same keyboard path a user takes.
  void typeSpec(const QString& text) {
    dialog().edtFileSpec()->setFocus();
    dialog().edtFileSpec()->clear();
    QTest::keyClicks(dialog().edtFileSpec(), text);
    QTest::keyClick(dialog().edtFileSpec(), Qt::Key_Return);
  }

  // Recorded side-trip output; tests clear or compare these lists as a run needs.
  QStringList warnings;
  QStringList errors;
  QStringList dialogQuestions;
  // False by default, so a question such as "Clear all?" is refused unless a test says yes first.
  bool answerYesInDialog = false;
  QStringList dialogPasswordPrompts;
  // Consumed from the front, one answer per password prompt.
  std::deque<QString> dialogPasswordAnswers;
  std::vector<TfrmAddFiles::FilesRequest> filesRequests;
  // What the file chooser returns on every call; tests extend it to check that files already
  // listed are not added twice.
  QStringList chosenFiles;
  QStringList folderStarts;
  // The folder every folder-chooser call returns.
  QString chosenDialogFolder;
};

// ---- controls and texts ------------------------------------------------------------------

TEST_F(AddFilesTest, TheControlsCarryTheirCaptionsHintsAndDesignState) {
  TfrmAddFiles& d = dialog();
  EXPECT_EQ(d.windowTitle(), QStringLiteral("Add File(s)"));
  struct Hint {
    QWidget* control;
    const char* name;
    const char* hint;
  };
  // Pairs each control with its expected object name and tooltip; the name is streamed on failure
  // so the failing control can be told apart.
  const std::vector<Hint> hints{
      {d.edtFileSpec(), "edtFileSpec", "Wildcards ok..."},
      {d.lstFileSpec(), "lstFileSpec", "Right-click to remove"},
      {d.btnSelectDir(), "btnSelectDir", "Change directory..."},
      {d.BitBtn1(), "BitBtn1", "Select files..."},
      {d.btnAddDir(), "btnAddDir", "Directory + FileSpec"},
      {d.edtDirFileSpec(), "edtDirFileSpec", "Wildcards ok..."},
      {d.ckbRecurseDirs(), "ckbRecurseDirs", "FileSpecs that include wildcards"},
      {d.ckbStoreDirs(), "ckbStoreDirs", "Store relative dir names in archive"},
  };
  for (const Hint& h : hints) {
    EXPECT_EQ(h.control->objectName(), QString::fromLatin1(h.name));
    EXPECT_EQ(h.control->toolTip(), QString::fromLatin1(h.hint)) << h.name;
  }
  EXPECT_EQ(d.lblDefaultDir()->text(), QStringLiteral("Current Dir:"));
  EXPECT_EQ(d.btnAddDir()->text(), QStringLiteral("Add Dire&ctory"));
  EXPECT_EQ(d.edtDirFileSpec()->text(), QStringLiteral("*.txt"));
  EXPECT_EQ(d.lstFileSpec()->selectionMode(), QAbstractItemView::ExtendedSelection);
  EXPECT_EQ(d.RemoveSelected1()->text(), QStringLiteral("Remove Selected"));
  EXPECT_EQ(d.RemoveAll1()->text(), QStringLiteral("Remove All"));

  EXPECT_EQ(d.rgSwitch()->title(), QStringLiteral("&Switch"));
  EXPECT_EQ(d.rgSwitch()->button(0)->text(), QStringLiteral("Add File(s)"));
  EXPECT_EQ(d.rgSwitch()->button(1)->text(), QStringLiteral("Move Files(s)"));
  EXPECT_EQ(d.GroupBox1()->title(), QStringLiteral("Directory &Info"));
  EXPECT_EQ(d.ckbRecurseDirs()->text(), QStringLiteral("Recurse dirs"));
  EXPECT_EQ(d.ckbStoreDirs()->text(), QStringLiteral("Store dir names"));
  EXPECT_EQ(d.GroupBox2()->title(), QStringLiteral("&Attribute (FileType)"));
  // The five attribute boxes with their captions, checked in one loop.
  const std::vector<std::pair<QCheckBox*, const char*>> attributes{{d.ckbArchive(), "Archive"},
                                                                   {d.ckbReadOnly(), "Read Only"},
                                                                   {d.ckbHidden(), "Hidden"},
                                                                   {d.ckbSysFile(), "SysFile"},
                                                                   {d.ckbVolumeID(), "VolumeID"}};
  for (const auto& [box, caption] : attributes) EXPECT_EQ(box->text(), QString::fromLatin1(caption));

  EXPECT_EQ(d.rgMethod()->title(), QStringLiteral("&Method"));
  // Indexed by method tag 0 to 4; each entry is "objectName|text", compared with the button of
  // that tag in one expectation.
  const QStringList methods{"rbStore|Store", "rbDeflate|Deflate", "rbFuse|Fuse", "rbFrozen|Frozen",
                            "rbFastest|Fastest"};
  for (int tag = 0; tag < methods.size(); ++tag) {
    EXPECT_EQ(d.methodButton(tag)->objectName() + QLatin1Char('|') + d.methodButton(tag)->text(), methods[tag]);
  }
  // Indexed by writer tag 1 to 7; entry 0 stays empty because tag 0 has no button, which is
  // checked separately below.
  const QStringList writers{"", "rbArj|Arj", "rbBh|VNO", "rbGZip|GZip", "rbLha|Lha", "rbTar|Tar", "rbZip|Zip", "rbZoo|Zoo"};
  for (int tag = 1; tag <= 7; ++tag) {
    QRadioButton* button = d.writerButton(tag);
    ASSERT_NE(button, nullptr) << tag;
    EXPECT_EQ(button->objectName() + QLatin1Char('|') + button->text(), writers[tag]);
    // At design time only VNO and Zip are enabled, VNO checked.
    EXPECT_EQ(button->isEnabled(), tag == TfrmAddFiles::tagBh || tag == TfrmAddFiles::tagZip) << tag;
    EXPECT_EQ(button->isChecked(), tag == TfrmAddFiles::tagBh) << tag;
  }
  EXPECT_EQ(d.writerButton(0), nullptr);
  EXPECT_EQ(d.btnPassword()->text(), QStringLiteral("&Password"));
  EXPECT_EQ(d.btnOK()->text(), QStringLiteral("&OK"));
  // The pattern list starts empty, so OK starts disabled.
  EXPECT_FALSE(d.btnOK()->isEnabled());
  EXPECT_EQ(d.btnClose()->text(), QStringLiteral("&Cancel"));
  // Enter belongs to the edit fields.
  for (QPushButton* button : {d.btnAddDir(), d.btnPassword(), d.btnOK(), d.btnClose()}) {
    EXPECT_FALSE(button->autoDefault() || button->isDefault()) << button->objectName().toStdString();
  }
}

// ---- choosing the writer -----------------------------------------------------------------

struct NewArchiveCase {
  const char* fileName;
  // The window's Tag before activation; 0 stands for no writer remembered.
  int rememberedTag;
  int expectedTag;
};

TEST_F(AddFilesTest, ANewArchiveChoosesTheWriterByExtensionElseTheOneChosenLast) {
  // A known extension wins whatever its letter case or the remembered tag ("x.zip" with Bh
  // remembered gives Zip); otherwise the remembered tag is kept when its kind can be written
  // ("X.DAT" with Lha gives Lha), else VNO is taken ("X.DAT" with 0, "noext" with Arj, both give
  // Bh).
  const std::vector<NewArchiveCase> cases{
      {"X.ZIP", 0, TfrmAddFiles::tagZip},          {"x.zip", TfrmAddFiles::tagBh, TfrmAddFiles::tagZip},
      {"X.DAT", 0, TfrmAddFiles::tagBh},           {"X.DAT", TfrmAddFiles::tagZip, TfrmAddFiles::tagZip},
      {"X.DAT", TfrmAddFiles::tagLha, TfrmAddFiles::tagLha}, {"a.lzh", 0, TfrmAddFiles::tagLha},
      {"a.LHA", TfrmAddFiles::tagZip, TfrmAddFiles::tagLha}, {"b.bh", TfrmAddFiles::tagZip, TfrmAddFiles::tagBh},
      // ZOO has no writer: its button is disabled and the tag falls back to VNO.
      {"c.zoo", TfrmAddFiles::tagZip, TfrmAddFiles::tagBh}, {"noext", TfrmAddFiles::tagArj, TfrmAddFiles::tagBh},
  };
  for (const NewArchiveCase& c : cases) {
    SCOPED_TRACE(c.fileName);
    // Each case sets the remembered tag again, since the previous case left its own choice in the
    // window.
    window->setTag(c.rememberedTag);
    activateForNewArchive(path(QString::fromLatin1(c.fileName)));
    TfrmAddFiles& d = dialog();
    // For a new archive the title is the full file name as given.
    EXPECT_EQ(d.windowTitle(), path(QString::fromLatin1(c.fileName)));
    for (int tag = 1; tag <= 7; ++tag) {
      // A writer button is enabled exactly when its kind can be written, so ARJ, GZip, TAR and ZOO
      // stay disabled here.
      EXPECT_EQ(d.writerButton(tag)->isEnabled(), CanCompress(TfrmAddFiles::kindOfTag(tag))) << tag;
      EXPECT_EQ(d.writerButton(tag)->isChecked(), tag == c.expectedTag) << tag;
    }
    EXPECT_EQ(window->Tag(), c.expectedTag);
    // slotOfTag maps the chosen tag to the window's writer slot, and that writer must become
    // current.
    TCompBase* expectedWriter = window->writer(TfrmAddFiles::slotOfTag(c.expectedTag));
    ASSERT_NE(expectedWriter, nullptr);
    EXPECT_EQ(window->currentWriter(), expectedWriter);
    EXPECT_TRUE(d.rgMethod()->isEnabled());
  }
  // Only VNO, Lha and Zip are writable kinds.
  EXPECT_TRUE(CanCompress(atBH) && CanCompress(atLHA) && CanCompress(atZIP));
  EXPECT_FALSE(CanCompress(atARJ) || CanCompress(atGZip) || CanCompress(atTAR) || CanCompress(atZOO));
}

TEST_F(AddFilesTest, ClickingAWriterButtonMakesItTheCurrentWriterAndRemembersIt) {
  activateForNewArchive(path(QStringLiteral("new.dat")));
  TfrmAddFiles& d = dialog();
  // A click both switches the current writer and stores the tag in the window, so the next new
  // archive starts from it.
  d.writerButton(TfrmAddFiles::tagZip)->click();
  EXPECT_EQ(window->currentWriter(), zip1());
  EXPECT_EQ(window->Tag(), TfrmAddFiles::tagZip);
  EXPECT_TRUE(d.rgMethod()->isEnabled());
  d.writerButton(TfrmAddFiles::tagLha)->click();
  EXPECT_EQ(window->Tag(), TfrmAddFiles::tagLha);
  EXPECT_EQ(window->currentWriter(), window->writer(WriterSlot::Lha));
  // A pattern is accepted, but OK waits for a writer that can run it.
  typeSpec(QStringLiteral("a.txt"));
  EXPECT_EQ(d.lstFileSpec()->count(), 1);
  // OK follows whether the window has an Lha writer, so this holds whichever way that slot is
  // filled.
  EXPECT_EQ(d.btnOK()->isEnabled(), window->writer(WriterSlot::Lha) != nullptr);
}

TEST_F(AddFilesTest, AddingToAnOpenArchiveOffersOnlyTheWriterOfItsKind) {
  showForOpenZip();
  TfrmAddFiles& d = dialog();
  for (int tag = 1; tag <= 7; ++tag) {
    // With an archive open only the button of its own kind is enabled, here ZIP.
    EXPECT_EQ(d.writerButton(tag)->isEnabled(), tag == TfrmAddFiles::tagZip) << tag;
  }
  EXPECT_TRUE(d.writerButton(TfrmAddFiles::tagZip)->isChecked());
  EXPECT_EQ(window->currentWriter(), zip1());
  // The title of an open archive uses native separators.
  EXPECT_EQ(d.windowTitle(), QDir::toNativeSeparators(path(QStringLiteral("open.zip"))));

  // An LZH archive: every writer button but Lha is disabled.
  const QString lzh = QStringLiteral(VARNO_SHARED_FIXTURES_DIR "/lzh/LH0.LZH");
  if (!QFileInfo::exists(lzh)) GTEST_SKIP() << "the shared LZH fixture is missing";
  // Closes the ZIP archive and opens the LZH fixture, then sets ZIP as the current writer on
  // purpose, so activation must switch it to the Lha writer.
  d.hide();
  window->Close1Click();
  window->FormCreate({lzh});
  window->setCurrentWriter(zip1());
  zip1()->SetArchiveFile(window->VevAR1().ArchiveFile());
  d.FormActivate();
  for (int tag = 1; tag <= 7; ++tag) {
    EXPECT_EQ(d.writerButton(tag)->isEnabled(), tag == TfrmAddFiles::tagLha) << tag;
  }
  EXPECT_TRUE(d.writerButton(TfrmAddFiles::tagLha)->isChecked());
  EXPECT_EQ(window->currentWriter(), window->writer(WriterSlot::Lha));
}

// ---- initialising from the writer and writing options back -------------------------------

TEST_F(AddFilesTest, ActivationCopiesTheWritersSettingsAndResetsItsSpecsAndSwitch) {
  // Every setting is moved away from the dialog's design state, so the checks below show which are
  // copied into the dialog and which activation resets (switch back to add, file specs cleared).
  TCompBase* zip = zip1();
  zip->FileAttribute().SetftArchive(false);
  zip->FileAttribute().SetftReadOnly(false);
  zip->FileAttribute().SetftHidden(true);
  zip->FileAttribute().SetftSysFile(true);
  zip->FileAttribute().SetftVolumeID(false);
  zip->SetRecurseDirs(true);
  zip->SetStoreDirs(true);
  zip->SetSwitch(swDelete);
  zip->SetCompressMethod(mtStore);
  // A default folder that has gone since it was chosen gives way to the current folder.
  ASSERT_TRUE(QDir(root).mkpath(QStringLiteral("gone")));
  zip->SetDefaultDir(componentPathOf(path(QStringLiteral("gone"))));
  ASSERT_TRUE(QDir(root).rmdir(QStringLiteral("gone")));
  // A spec left from an earlier run, which activation must clear.
  zip->AddFileSpec("left\\over.txt");
  // Makes the current folder root, so it is the expected fallback text.
  QDir::setCurrent(root);
  showForOpenZip();
  TfrmAddFiles& d = dialog();
  EXPECT_FALSE(d.ckbArchive()->isChecked());
  EXPECT_FALSE(d.ckbReadOnly()->isChecked());
  EXPECT_TRUE(d.ckbHidden()->isChecked());
  EXPECT_TRUE(d.ckbSysFile()->isChecked());
  EXPECT_FALSE(d.ckbVolumeID()->isChecked());
  EXPECT_TRUE(d.ckbRecurseDirs()->isChecked());
  EXPECT_TRUE(d.ckbStoreDirs()->isChecked());
  EXPECT_EQ(zip->Switch(), swAdd);
  EXPECT_EQ(d.rgSwitch()->itemIndex(), 0);
  EXPECT_TRUE(zip->FileSpec().empty());
  EXPECT_EQ(d.lstFileSpec()->count(), 0);
  EXPECT_FALSE(d.btnOK()->isEnabled());
  EXPECT_EQ(d.edtDefaultDir()->text(), QDir::currentPath());
  // Index 0 is Store, the method set on the writer above.
  EXPECT_EQ(d.rgMethod()->itemIndex(), 0);
  // ZIP takes Store and Deflate, and passwords.
  const std::vector<bool> enabled{true, true, false, false, false};
  for (int tag = 0; tag < 5; ++tag) EXPECT_EQ(d.methodButton(tag)->isEnabled(), enabled[tag]) << tag;
  EXPECT_TRUE(d.btnPassword()->isEnabled());
  // Activation puts the focus in the pattern field, ready for typing.
  EXPECT_TRUE(d.edtFileSpec()->hasFocus());
}

TEST_F(AddFilesTest, EveryOptionClickReachesTheWriter) {
  showForOpenZip();
  TfrmAddFiles& d = dialog();
  TCompBase* zip = zip1();
  // Button 1 is "Move Files(s)", which sets the writer's switch to swMove.
  d.rgSwitch()->button(1)->click();
  EXPECT_EQ(zip->Switch(), swMove);
  d.rgSwitch()->button(0)->click();
  EXPECT_EQ(zip->Switch(), swAdd);
  d.ckbRecurseDirs()->click();
  EXPECT_EQ(zip->RecurseDirs(), d.ckbRecurseDirs()->isChecked());
  d.ckbStoreDirs()->click();
  EXPECT_EQ(zip->StoreDirs(), d.ckbStoreDirs()->isChecked());

  // Pairs each attribute box with the TArcFileAttr getter it must drive, called through a member
  // pointer.
  struct AttributeCase {
    QCheckBox* box;
    bool (TArcFileAttr::*get)() const;
  };
  const std::vector<AttributeCase> attributes{{d.ckbArchive(), &TArcFileAttr::ftArchive},
                                              {d.ckbReadOnly(), &TArcFileAttr::ftReadOnly},
                                              {d.ckbHidden(), &TArcFileAttr::ftHidden},
                                              {d.ckbSysFile(), &TArcFileAttr::ftSysFile},
                                              {d.ckbVolumeID(), &TArcFileAttr::ftVolumeID}};
  for (const AttributeCase& a : attributes) {
    // Two clicks per box check both directions and leave each box as it started.
    for (int round = 0; round < 2; ++round) {
      a.box->click();
      EXPECT_EQ((zip->FileAttribute().*a.get)(), a.box->isChecked()) << a.box->objectName().toStdString();
    }
  }
  // Only Store and Deflate are enabled for ZIP, so only those two are clicked.
  d.methodButton(0)->click();
  EXPECT_EQ(zip->CompressMethod(), mtStore);
  d.methodButton(1)->click();
  EXPECT_EQ(zip->CompressMethod(), mtDeflate);
}

// ---- the pattern list -----------------------------------------------------------------------

TEST_F(AddFilesTest, TypedSpecsTakeTheDefaultFolderAndEnterAddsThemOnce) {
  ASSERT_TRUE(QDir(root).mkpath(QStringLiteral("work/sub")));
  showForOpenZip();
  TfrmAddFiles& d = dialog();
  const QString work = path(QStringLiteral("work"));
  // The default folder ends in a slash, yet the expected lines have a single separator: "work/"
  // with "NOTES.TXT" gives work + "/NOTES.TXT".
  d.edtDefaultDir()->setText(work + QLatin1Char('/'));
  struct TypedCase {
    const char* typed;
    QString line;
  };
  const std::vector<TypedCase> cases{
      {"NOTES.TXT", work + QStringLiteral("/NOTES.TXT")},
      {"D:NOTES2.TXT", work + QStringLiteral("/NOTES2.TXT")},  // a drive prefix means the default folder
      {"sub/*.txt", work + QStringLiteral("/sub/*.txt")},      // relative paths from the default folder
      {"/abs/x.txt", QStringLiteral("/abs/x.txt")},
      {"NOTES.TXT", QString()},  // already listed: not again
  };
  QStringList expected;
  for (const TypedCase& c : cases) {
    typeSpec(QString::fromLatin1(c.typed));
    // New lines go on top, so the expected list grows at its front; a duplicate adds nothing.
    if (!c.line.isEmpty()) expected.prepend(c.line);
    EXPECT_EQ(listLines(*d.lstFileSpec()), expected) << c.typed;
    // After every Return, a refused duplicate included, the field is emptied and keeps the focus.
    EXPECT_TRUE(d.edtFileSpec()->text().isEmpty()) << c.typed;
    EXPECT_TRUE(d.edtFileSpec()->hasFocus()) << c.typed;
  }
  EXPECT_TRUE(d.btnOK()->isEnabled());
  // The line added last, now on top, is left selected.
  EXPECT_TRUE(selectedLines(*d.lstFileSpec()).contains(expected.constFirst()));

  // A missing default folder is refused and gets the focus.
  d.edtDefaultDir()->setText(path(QStringLiteral("missing")));
  typeSpec(QStringLiteral("more.txt"));
  // Exactly one warning, so none of the earlier entries raised any.
  EXPECT_EQ(warnings, QStringList{path(QStringLiteral("missing")) + QStringLiteral(" does not exist")});
  EXPECT_EQ(listLines(*d.lstFileSpec()), expected);
  EXPECT_TRUE(d.edtDefaultDir()->hasFocus());
  // Enter in the folder field moves on to the pattern field, which offers "*.*" selected.
  QTest::keyClick(d.edtDefaultDir(), Qt::Key_Return);
  EXPECT_TRUE(d.edtFileSpec()->hasFocus());
  EXPECT_EQ(d.edtFileSpec()->text(), QStringLiteral("more.txt"));
  // Entering an empty pattern field fills it with "*.*"; the directory pattern is emptied and left
  // on the way, so it too becomes "*.*".
  d.edtFileSpec()->clear();
  d.edtDirFileSpec()->setFocus();
  d.edtDirFileSpec()->clear();
  d.edtFileSpec()->setFocus();
  EXPECT_EQ(d.edtFileSpec()->text(), QStringLiteral("*.*"));
  // Gives the event loop a moment before the selection is read.
  QTest::qWait(20);
  EXPECT_EQ(d.edtFileSpec()->selectedText(), QStringLiteral("*.*"));
  // Leaving an empty directory pattern makes it "*.*".
  EXPECT_EQ(d.edtDirFileSpec()->text(), QStringLiteral("*.*"));
}

TEST_F(AddFilesTest, ChosenFilesAndFoldersGoOnTopOfTheListSelected) {
  ASSERT_TRUE(QDir(root).mkpath(QStringLiteral("docs")));
  showForOpenZip();
  TfrmAddFiles& d = dialog();
  d.edtDefaultDir()->setText(root);
  // The pattern field holds a path with a folder, but the file request gets only its file part,
  // "*.doc", and the default folder as its start.
  d.edtFileSpec()->setText(QStringLiteral("/some/where/*.doc"));
  chosenFiles = {path(QStringLiteral("a.doc")), path(QStringLiteral("b.doc"))};
  d.BitBtn1()->click();
  ASSERT_EQ(filesRequests.size(), 1u);
  EXPECT_EQ(filesRequests[0].title, QStringLiteral("Select file( s ) to add ( Ctrl+Click or Shift+Click )"));
  EXPECT_EQ(filesRequests[0].pattern, QStringLiteral("*.doc"));
  EXPECT_EQ(filesRequests[0].folder, root);
  // Each chosen file is put on top in turn, so b.doc ends above a.doc.
  EXPECT_EQ(listLines(*d.lstFileSpec()), (QStringList{path(QStringLiteral("b.doc")), path(QStringLiteral("a.doc"))}));
  EXPECT_EQ(selectedLines(*d.lstFileSpec()).size(), 2);
  EXPECT_TRUE(d.btnOK()->isEnabled());
  // Again with one more: only the new one is added.
  chosenFiles << path(QStringLiteral("c.doc"));
  // An empty pattern field sends "*.*" to the chooser.
  d.edtFileSpec()->clear();
  d.BitBtn1()->click();
  EXPECT_EQ(filesRequests[1].pattern, QStringLiteral("*.*"));
  // a.doc and b.doc are listed already, so only c.doc is added, on top.
  EXPECT_EQ(d.lstFileSpec()->count(), 3);
  EXPECT_EQ(d.lstFileSpec()->item(0)->text(), path(QStringLiteral("c.doc")));

  // Add Directory: the chosen folder becomes the current one and the default folder.
  chosenDialogFolder = path(QStringLiteral("docs"));
  d.edtDirFileSpec()->setText(QStringLiteral("*.txt"));
  d.btnAddDir()->click();
  EXPECT_EQ(folderStarts, QStringList{root});
  EXPECT_EQ(QDir::currentPath(), path(QStringLiteral("docs")));
  EXPECT_EQ(d.edtDefaultDir()->text(), path(QStringLiteral("docs")));
  EXPECT_EQ(d.lstFileSpec()->item(0)->text(), path(QStringLiteral("docs/*.txt")));
  EXPECT_TRUE(d.lstFileSpec()->item(0)->isSelected());

  // Change directory: the writer's default folder follows, and the chooser may create one.
  QDir::setCurrent(root);
  chosenDialogFolder = root;
  // Read before the click, since the chooser is expected to start at the writer's own default
  // folder.
  const QString writersFolder = hostText(zip1()->DefaultDir());
  d.btnSelectDir()->click();
  EXPECT_EQ(folderStarts.last(), writersFolder + QStringLiteral("|create"));
  // The writer's folder keeps a trailing separator, while the dialog shows it without one.
  EXPECT_EQ(QString::fromStdString(platform::toHostPath(zip1()->DefaultDir())), root + QLatin1Char('/'));
  EXPECT_EQ(d.edtDefaultDir()->text(), root);
}

TEST_F(AddFilesTest, ThePopupRemovesSelectedLinesAndClearsAllOnYes) {
  showForOpenZip();
  TfrmAddFiles& d = dialog();
  // With an empty list neither action asks anything.
  d.RemoveSelected1()->trigger();
  d.RemoveAll1()->trigger();
  EXPECT_TRUE(dialogQuestions.isEmpty());  // nothing to remove: nothing asked
  d.edtDefaultDir()->setText(root);
  // Each typed line goes on top, so the list reads c, b, a and row 1 is b.
  for (const char* name : {"a", "b", "c"}) typeSpec(QString::fromLatin1(name));
  d.lstFileSpec()->clearSelection();
  d.lstFileSpec()->item(1)->setSelected(true);
  d.RemoveSelected1()->trigger();
  EXPECT_EQ(listLines(*d.lstFileSpec()), (QStringList{path(QStringLiteral("c")), path(QStringLiteral("a"))}));
  // A No answer keeps both lines and leaves OK enabled.
  answerYesInDialog = false;
  d.RemoveAll1()->trigger();
  EXPECT_EQ(dialogQuestions, QStringList{QStringLiteral("Clear all?")});
  EXPECT_EQ(d.lstFileSpec()->count(), 2);
  EXPECT_TRUE(d.btnOK()->isEnabled());
  answerYesInDialog = true;
  d.RemoveAll1()->trigger();
  EXPECT_EQ(d.lstFileSpec()->count(), 0);
  EXPECT_FALSE(d.btnOK()->isEnabled());
}

// ---- password ----------------------------------------------------------------------------

struct PasswordCase {
  const char* name;
  // Answers in the order the prompts take them; "<cancel>" cancels that prompt.
  std::vector<QString> answers;
  std::string expectedPassword;
  // How many prompts are shown in all, counting repeats after empty answers.
  int expectedPrompts;
  bool verificationFails;
};

TEST_F(AddFilesTest, ThePasswordIsAskedTwiceAndSetOnlyWhenBothAgree) {
  showForOpenZip();
  TfrmAddFiles& d = dialog();
  const QString first = QStringLiteral("Security Encryption...|Enter Password:");
  const QString second = QStringLiteral("Verify Password...|Re-enter Password:");
  // The match is case-sensitive ("S3cret" fails); an empty answer repeats the same prompt, so "",
  // "pw", "", "pw" shows four prompts and gives "pw"; a cancel at either prompt ends with no
  // password.
  const std::vector<PasswordCase> cases{
      {"agree", {"s3cret", "s3cret"}, "s3cret", 2, false},
      {"differ", {"s3cret", "S3cret"}, "", 2, true},
      {"empty answers are asked again", {"", "pw", "", "pw"}, "pw", 4, false},
      {"first cancelled", {"<cancel>"}, "", 1, false},
      {"second cancelled", {"pw", "<cancel>"}, "", 2, false},
  };
  for (const PasswordCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each round starts from "earlier", so a failed or cancelled round proves the old password is
    // cleared, not kept.
    zip1()->SetPassword("earlier");
    dialogPasswordPrompts.clear();
    errors.clear();
    dialogPasswordAnswers.assign(c.answers.begin(), c.answers.end());
    d.btnPassword()->click();
    EXPECT_EQ(zip1()->Password(), c.expectedPassword);
    EXPECT_EQ(d.btnPassword()->text(), c.expectedPassword.empty() ? QStringLiteral("&Password") : QStringLiteral("PROTECTED"));
    ASSERT_EQ(dialogPasswordPrompts.size(), c.expectedPrompts);
    // The first prompt is always the enter prompt; when there are more, the last is the verify
    // prompt.
    EXPECT_EQ(dialogPasswordPrompts.first(), first);
    if (c.expectedPrompts > 1) {
      EXPECT_EQ(dialogPasswordPrompts.last(), second);
    }
    EXPECT_EQ(errors, c.verificationFails ? QStringList{QStringLiteral("Password verification failed.\r\rPlease retry...")}
                                          : QStringList{});
  }
  // A password kept in the writer shows when the dialog opens again.
  zip1()->SetPassword("kept");
  d.FormActivate();
  EXPECT_EQ(d.btnPassword()->text(), QStringLiteral("PROTECTED"));
  zip1()->SetPassword("");
}

// An encrypted BH run keeps every member fused: the dialog says so while the VNO writer is
// chosen with a password, whatever the method, and not for the other writers.
TEST_F(AddFilesTest, APasswordOnTheVnoWriterShowsTheFusedNote) {
  activateForNewArchive(path(QStringLiteral("new.vno")));
  TfrmAddFiles& d = dialog();
  // Found by object name; isVisibleTo checks the note against the dialog itself, which is never
  // shown in this test.
  auto* note = d.findChild<QLabel*>(QStringLiteral("lblEncryptedBhNote"));
  ASSERT_NE(note, nullptr);
  EXPECT_FALSE(note->isVisibleTo(&d));
  dialogPasswordAnswers = {QStringLiteral("tiger"), QStringLiteral("tiger")};
  d.btnPassword()->click();
  EXPECT_TRUE(note->isVisibleTo(&d));
  EXPECT_TRUE(note->text().contains(QStringLiteral("fused")));
  // Store keeps the note: it depends on the writer and the password, not the method.
  d.methodButton(0)->click();  // Store
  EXPECT_TRUE(note->isVisibleTo(&d));
  // Switching to the Zip writer hides the note, and switching back to VNO shows it again.
  d.writerButton(TfrmAddFiles::tagZip)->click();
  EXPECT_FALSE(note->isVisibleTo(&d));
  d.writerButton(TfrmAddFiles::tagBh)->click();
  EXPECT_TRUE(note->isVisibleTo(&d));
  // A cancelled question clears the password, and the note goes with it.
  dialogPasswordAnswers = {QStringLiteral("<cancel>")};
  d.btnPassword()->click();
  EXPECT_FALSE(note->isVisibleTo(&d));
}

TEST_F(AddFilesTest, TheStandardPasswordBoxMasksWhatIsTyped) {
  showForOpenZip();
  dialog().hide();
  // A dialog with the standard side trips (the fixture's one has recorders).
  TfrmAddFiles standard(*window);
  ModalAnswers answers;
  // Two handlers, one for the enter prompt and one for the verify prompt, each typing the same
  // text.
  for (int i = 0; i < 2; ++i) {
    answers.queue<QInputDialog>([](QInputDialog* box) {
      EXPECT_EQ(box->textEchoMode(), QLineEdit::Password);
      box->setTextValue(QStringLiteral("masked"));
      box->accept();
    });
  }
  standard.btnPassword()->click();
  // The password reaches zip1, the current writer since showForOpenZip.
  EXPECT_EQ(zip1()->Password(), "masked");
  EXPECT_EQ(standard.btnPassword()->text(), QStringLiteral("PROTECTED"));
  zip1()->SetPassword("");
}

TEST_F(AddFilesTest, OkHandsEveryLineWithItsFolderToTheWriterAndCancelRejects) {
  showForOpenZip();
  TfrmAddFiles& d = dialog();
  d.edtDefaultDir()->setText(root);
  // The list becomes two.txt above one.txt; FileSpec follows that order, with the relative line
  // joined to the default folder and every line in the writer's path form.
  typeSpec(QStringLiteral("one.txt"));
  typeSpec(QStringLiteral("/elsewhere/two.txt"));
  d.btnOK()->click();
  EXPECT_EQ(d.result(), QDialog::Accepted);
  EXPECT_EQ(zip1()->FileSpec(), (std::vector<std::string>{platform::fromHostPath("/elsewhere/two.txt"),
                                                          componentPathOf(path(QStringLiteral("one.txt")))}));
  // Shown again so Cancel acts on a visible dialog and sets the result to Rejected.
  d.show();
  d.btnClose()->click();
  EXPECT_EQ(d.result(), QDialog::Rejected);
}

// ---- the window's writer runs ------------------------------------------------------------

class AddFilesRunTest : public AddFilesTest {
 protected:
  void SetUp() override {
    AddFilesTest::SetUp();
    if (IsSkipped()) return;
    if (!haveUnzip()) GTEST_SKIP() << "unzip is needed to check the archives written";
    // The window's real dialog (the base fixture replaced nothing there).
    ASSERT_TRUE(writeFile(path(QStringLiteral("src/readme.txt")), QByteArray("read me\n").repeated(300)));
    ASSERT_TRUE(writeFile(path(QStringLiteral("src/data.bin")), QByteArray(5000, '\x07')));
    ASSERT_TRUE(writeFile(path(QStringLiteral("src/empty.txt")), QByteArray()));
  }

  // Answers the add-files dialog: the patterns typed in order, then OK.
  void answerAddFiles(ModalAnswers& answers, QStringList patterns, std::function<void(TfrmAddFiles*)> before = {}) {
    // Queues a handler for the next modal add-files dialog; the patterns and hook are captured by
    // value so they outlive the call.
    answers.queue<TfrmAddFiles>([this, patterns, before](TfrmAddFiles* d) {
      // The optional hook runs before any pattern, for example to set a password.
      if (before) before(d);
      d->edtDefaultDir()->setText(path(QStringLiteral("src")));
      for (const QString& pattern : patterns) {
        d->edtFileSpec()->setText(pattern);
        // Each pattern goes through addTypedSpec, one at a time in list order.
        d->addTypedSpec();
      }
      d->btnOK()->click();
    });
  }

  // Reads the file-name column of each row in view order.
  QStringList rowNames() const {
    QStringList names;
    for (int i = 0; i < window->ListView1()->rowCount(); ++i) {
      names << window->ListView1()->row(i)->text(colFileName);
    }
    return names;
  }
};

TEST_F(AddFilesRunTest, ANewZipArchiveIsWrittenListedAndAcceptedByUnzip) {
  window->FormCreate({});
  const QString target = path(QStringLiteral("new.zip"));
  // The name the new-archive chooser returns.
  chosenFile = target;
  ModalAnswers answers;
  // "*.txt" matches readme.txt and empty.txt, and with data.bin gives three members.
  answerAddFiles(answers, {QStringLiteral("*.txt"), QStringLiteral("data.bin")});
  window->SpeedButton1Click();
  ASSERT_TRUE(QFileInfo::exists(target));
  // -tq tests every member quietly; exit code 0 means unzip found no error.
  EXPECT_EQ(runUnzip({QStringLiteral("-tq"), target}), 0);
  QByteArray content;
  // -p writes the member's contents to standard output, which runUnzip captures.
  EXPECT_EQ(runUnzip({QStringLiteral("-p"), target, QStringLiteral("readme.txt")}, &content), 0);
  EXPECT_EQ(content, QByteArray("read me\n").repeated(300));
  // The window lists the new archive as the reader sees it.
  QStringList names = rowNames();
  // Sorted, since the row order is not under test.
  names.sort();
  EXPECT_EQ(names, (QStringList{"data.bin", "empty.txt", "readme.txt"}));
  EXPECT_EQ(window->windowTitle(), QStringLiteral("VARNO Plus Extensions  ") + target);
  EXPECT_EQ(window->VevAR1().ArcType(), atZIP);
  EXPECT_EQ(window->StatusBar1()->panelText(0), QStringLiteral("Files: 3"));
  EXPECT_TRUE(messages.isEmpty()) << messages.join(QLatin1Char('|')).toStdString();
}

TEST_F(AddFilesRunTest, AddingToTheOpenArchiveRelistsItWithReplacedMembersOnce) {
  const QString file = archive(QStringLiteral("open.zip"),
                               {member("readme.txt", "old"), member("keep.txt", "k")});
  openAtStart(file);
  // The fixture's answer to the replace question for readme.txt.
  answerYes = true;  // replace readme.txt
  ModalAnswers answers;
  answerAddFiles(answers, {QStringLiteral("readme.txt"), QStringLiteral("data.bin")});
  window->AddFiles1Click();
  EXPECT_EQ(runUnzip({QStringLiteral("-tq"), file}), 0);
  QStringList names = rowNames();
  names.sort();
  // readme.txt appears once, with the new contents checked next, and keep.txt survives.
  EXPECT_EQ(names, (QStringList{"data.bin", "keep.txt", "readme.txt"}));
  QByteArray content;
  EXPECT_EQ(runUnzip({QStringLiteral("-p"), file, QStringLiteral("readme.txt")}, &content), 0);
  EXPECT_EQ(content, QByteArray("read me\n").repeated(300));
  EXPECT_EQ(window->StatusBar1()->panelText(0), QStringLiteral("Files: 3"));

  // Cancel: no run, the archive stays as it is.
  const QByteArray before = readFile(file);
  answers.queue<TfrmAddFiles>([](TfrmAddFiles* d) { d->btnClose()->click(); });
  window->AddFiles1Click();
  EXPECT_EQ(readFile(file), before);
}

TEST_F(AddFilesRunTest, DeletingSelectedRowsRewritesTheArchiveAndRelistsIt) {
  const QString file = archive(QStringLiteral("del.zip"), {member("a.txt", "a"),
                                                           member("b.txt", "b"),
                                                           member("c.txt", "c")});
  openAtStart(file);
  ASSERT_EQ(window->ListView1()->rowCount(), 3);
  window->ListView1()->row(0)->setSelected(true);
  window->ListView1()->row(2)->setSelected(true);
  answerYes = true;
  window->DeleteSelected1Click();
  // Exactly one question is asked for the whole selection.
  EXPECT_EQ(questions, QStringList{QStringLiteral("Delete selected file(s)?")});
  EXPECT_EQ(rowNames(), QStringList{QStringLiteral("b.txt")});
  EXPECT_EQ(runUnzip({QStringLiteral("-tq"), file}), 0);
  QByteArray listing;
  // -Z1 lists member names only, one per line; trimmed drops the final newline.
  EXPECT_EQ(runUnzip({QStringLiteral("-Z1"), file}, &listing), 0);
  EXPECT_EQ(listing.trimmed(), QByteArray("b.txt"));
}

TEST_F(AddFilesRunTest, APasswordRunEncryptsTheNewMembersForUnzip) {
  window->FormCreate({});
  const QString target = path(QStringLiteral("secret.zip"));
  chosenFile = target;
  // Two equal answers, one for the enter prompt and one for the verify prompt.
  dialogPasswordAnswers = {QStringLiteral("tiger"), QStringLiteral("tiger")};
  ModalAnswers answers;
  answerAddFiles(answers, {QStringLiteral("readme.txt")}, [](TfrmAddFiles* d) { d->btnPassword()->click(); });
  window->SpeedButton1Click();
  ASSERT_TRUE(QFileInfo::exists(target));
  // The right password must test clean, and a wrong one must not.
  EXPECT_EQ(runUnzip({QStringLiteral("-tq"), QStringLiteral("-P"), QStringLiteral("tiger"), target}), 0);
  EXPECT_NE(runUnzip({QStringLiteral("-tq"), QStringLiteral("-P"), QStringLiteral("lion"), target}), 0);
  QByteArray content;
  EXPECT_EQ(runUnzip({QStringLiteral("-p"), QStringLiteral("-P"), QStringLiteral("tiger"), target,
                      QStringLiteral("readme.txt")}, &content), 0);
  EXPECT_EQ(content, QByteArray("read me\n").repeated(300));
  ASSERT_EQ(window->ListView1()->rowCount(), 1);
  // The reader marks the single member as encrypted.
  EXPECT_EQ(window->ListView1()->row(0)->text(colEncrypted), QStringLiteral("Yes"));
  // The password never reaches a message or the window's title.
  for (const QString& text : messages + QStringList{window->windowTitle()}) {
    EXPECT_FALSE(text.contains(QStringLiteral("tiger"))) << text.toStdString();
  }
  zip1()->SetPassword("");
}

}  // namespace
}  // namespace varno::test
