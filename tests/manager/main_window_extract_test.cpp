// Extraction from the main window with the real ZIP extractor: what is extracted for
// "Selected Files" and "All Files", the overwrite questions across one extraction and the
// next, the password box, failed members, and a long run that must stay responsive and
// stop when the LED is clicked.

#include <QCheckBox>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/catalogue/vevar.hpp"
#include "common/refused_password.hpp"
#include "manager/archive_list.hpp"
#include "manager/extract_dialog.hpp"
#include "manager/led_box.hpp"
#include "manager/main_window.hpp"
#include "manager/main_window_fixture.hpp"
#include "manager/overwrite_dialog.hpp"
#include "manager/status_bar.hpp"
#include "ui/radio_group.hpp"

namespace varno::test {
namespace {

// AsOffered leaves the "what to extract" choice as the dialog opened it; the other two values
// click that radio button before anything else is set.
enum class Choose { AsOffered, SelectedFiles, AllFiles };

// Answers the extract dialog like a user: types the target folder, picks what to extract
// and how to treat existing files, and presses "&Extract". offeredAll receives whether the
// dialog opened on "&All Files".
void answerExtract(ModalAnswers& answers, const QString& target, bool confirmOverwrite,
                   Choose choose = Choose::AsOffered, bool* offeredAll = nullptr) {
  // The handler is queued to answer the next TfrmExtract and runs after this function has
  // returned, so it captures by value: target is copied, and offeredAll is a copied pointer that
  // must still be valid when the dialog appears.
  answers.queue<TfrmExtract>([=](TfrmExtract* dialog) {
    // Read before any button is clicked, so it records what the dialog offered and not what the
    // test chose.
    if (offeredAll != nullptr) *offeredAll = dialog->extractAll();
    auto* what = dialog->findChild<RadioGroup*>(QStringLiteral("RadioGroup1"));
    if (choose == Choose::SelectedFiles) what->button(TfrmExtract::eiSelectedFiles)->click();
    if (choose == Choose::AllFiles) what->button(TfrmExtract::eiAllFiles)->click();
    // The overwrite mode is set after the what-to-extract choice and the folder is typed last.
    // BitBtn1 is pressed only once every field holds its value.
    dialog->findChild<RadioGroup*>(QStringLiteral("RadioGroup2"))
        ->button(confirmOverwrite ? TfrmExtract::fiConfirmOverwrite : TfrmExtract::fiOverwriteExisting)
        ->click();
    dialog->findChild<QLineEdit*>(QStringLiteral("Edit1"))->setText(target);
    dialog->findChild<QPushButton*>(QStringLiteral("BitBtn1"))->click();
  });
}

// Answers one overwrite question and records the file it was about.
void answerOverwrite(ModalAnswers& answers, OverwriteAnswer answer, QStringList* askedAbout) {
  // Captured by value because the dialog opens later, during the extraction.
  answers.queue<TfrmOverwrite>([=](TfrmOverwrite* dialog) {
    // Recorded before the click, so askedAbout lists the questions in the order they were asked.
    if (askedAbout != nullptr) *askedAbout << dialog->fileName();
    // BitBtn2 is the default, so OverwriteAnswer::None presses the same button as No.
    const char* button = "BitBtn2";
    switch (answer) {
      case OverwriteAnswer::Yes: button = "BitBtn1"; break;
      case OverwriteAnswer::No: button = "BitBtn2"; break;
      case OverwriteAnswer::YesToAll: button = "BitBtn3"; break;
      case OverwriteAnswer::NoToAll: button = "BitBtn4"; break;
      case OverwriteAnswer::None: break;
    }
    dialog->findChild<QPushButton*>(QLatin1String(button))->click();
  });
}

// Only the name and the text are set; badCrc, megabytes and any other ZipMember fields keep their
// defaults. The data is the C string up to its terminating NUL.
ZipMember member(const char* name, const char* text) {
  ZipMember m;
  m.name = QString::fromLatin1(name);
  m.data = QByteArray(text);
  return m;
}

// Every test here needs the UnZIP extractor and an empty "out" folder under the fixture's path(),
// which becomes the extraction target.
class ExtractTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    // If the base setup skipped the test, stop before the assertions, which would otherwise fail
    // instead of skipping.
    if (IsSkipped()) return;
    ASSERT_NE(window->extractor(ExtractorSlot::UnZIP), nullptr) << "the ZIP extractor is built";
    target = path(QStringLiteral("out"));
    ASSERT_TRUE(QDir().mkpath(target));
  }

  // For example, out("sub/b.txt") gives target + "/sub/b.txt".
  QString out(const char* relative) const { return target + QLatin1Char('/') + QLatin1String(relative); }

  // Every row is explicitly selected or deselected, so a previous selection never lingers. A row
  // matches when its folder column followed by its file-name column equals a name, e.g. "DOCS/" +
  // "readme.txt". A top-level member matches by its file name alone.
  void selectRows(const QStringList& names) {
    for (int i = 0; i < window->ListView1()->rowCount(); ++i) {
      TArchiveListItem* row = window->ListView1()->row(i);
      const QString shown = row->text(colFolder) + row->text(colFileName);
      row->setSelected(names.contains(shown));
    }
  }

  QString target;
};

// Three members share a file name in different folders, so extracting the right one proves the
// selection carries the folder and not just the name.
TEST_F(ExtractTest, SelectedFilesExtractsTheMemberOfThatFolderOnly) {
  openAtStart(archive(QStringLiteral("same-names.zip"), {member("readme.txt", "top"),
                                                         member("DOCS/readme.txt", "docs"),
                                                         member("OTHER/readme.txt", "other")}));
  selectRows({QStringLiteral("DOCS/readme.txt")});

  ModalAnswers answers;
  // Starts true so the expectation below fails unless the handler ran and saw "Selected Files".
  bool offeredAll = true;
  answerExtract(answers, target, true, Choose::AsOffered, &offeredAll);
  window->Extract1Click();

  EXPECT_FALSE(offeredAll) << "rows are selected, so the dialog offers \"Selected Files\"";
  // The extractor receives member paths with backslash separators, even though the list shows
  // slashes.
  EXPECT_EQ(window->extractor(ExtractorSlot::UnZIP)->FileSpecList(), std::vector<std::string>{"DOCS\\readme.txt"});
  EXPECT_EQ(window->currentExtractor(), window->extractor(ExtractorSlot::UnZIP));
  EXPECT_EQ(readFile(out("DOCS/readme.txt")), QByteArray("docs"));
  EXPECT_FALSE(QFileInfo::exists(out("readme.txt")));
  EXPECT_FALSE(QFileInfo::exists(out("OTHER/readme.txt")));
  EXPECT_TRUE(messages.isEmpty()) << messages.join('|').toStdString();

  // Back to waiting: the run's summary shown, gauge hidden, LED green; a click on the
  // status line brings the totals back.
  EXPECT_TRUE(window->StatusBar1()->simplePanel());
  // The summary names the number extracted, the total, the target, and the failed and skipped
  // counts.
  EXPECT_EQ(window->StatusBar1()->simpleText(),
            QStringLiteral("Extracted 1 of 1 to ") + target + QStringLiteral(": 0 failed, 0 skipped"));
  EXPECT_FALSE(window->gauProgress()->isVisible());
  EXPECT_EQ(window->pbxLed()->color(), QColor(Qt::green));
  EXPECT_FALSE(window->runActive());
  window->StatusBar1Click();
  // After the click the status bar leaves its simple panel, which is where the totals are shown.
  EXPECT_FALSE(window->StatusBar1()->simplePanel());
}

// The handler leaves both radio groups as offered and only clears CheckBox1. With it cleared, the
// DOCS folder is not recreated and both files go straight into the target.
TEST_F(ExtractTest, SelectedFilesWithoutRestoredFoldersLandsInTheTargetItself) {
  openAtStart(archive(QStringLiteral("two.zip"), {member("DOCS/a.txt", "a"), member("DOCS/b.txt", "b")}));
  selectRows({QStringLiteral("DOCS/a.txt"), QStringLiteral("DOCS/b.txt")});
  ModalAnswers answers;
  answers.queue<TfrmExtract>([this](TfrmExtract* dialog) {
    dialog->findChild<QCheckBox*>(QStringLiteral("CheckBox1"))->setChecked(false);
    dialog->findChild<QLineEdit*>(QStringLiteral("Edit1"))->setText(target);
    dialog->findChild<QPushButton*>(QStringLiteral("BitBtn1"))->click();
  });
  window->Extract1Click();
  EXPECT_EQ(readFile(out("a.txt")), QByteArray("a"));
  EXPECT_EQ(readFile(out("b.txt")), QByteArray("b"));
  EXPECT_FALSE(QFileInfo::exists(out("DOCS")));
}

TEST_F(ExtractTest, SelectedRowsAreExtractedInOneRun) {
  std::vector<ZipMember> members;
  // Even indices go to "even/", odd ones to "odd/". Each member holds its own index as text, e.g.
  // "odd/151.txt" holds "151".
  for (int i = 0; i < 300; ++i) {
    const std::string name = (i % 2 == 0 ? "even/" : "odd/") + std::to_string(i) + ".txt";
    members.push_back(member(name.c_str(), std::to_string(i).c_str()));
  }
  openAtStart(archive(QStringLiteral("many.zip"), members));
  ASSERT_EQ(window->ListView1()->rowCount(), 300);
  const QStringList chosen{QStringLiteral("even/0.txt"), QStringLiteral("odd/151.txt"), QStringLiteral("even/298.txt"),
                           QStringLiteral("odd/299.txt")};
  selectRows(chosen);

  TUnBase* unzip = window->extractor(ExtractorSlot::UnZIP);
  int runs = 0;
  QStringList begun;
  // OnActivate fires once per run, so the count shows whether the selection was split into several
  // runs.
  unzip->OnActivate = [&runs](TZipCommon&) { ++runs; };
  // The window's own OnBegin handler is kept and chained below, so the window still decides
  // whether each member is extracted.
  const auto windowsBegin = unzip->OnBegin;
  unzip->OnBegin = [&](TZipCommon& sender, const std::string& fn, int recNum, bool& extract) {
    // fn is the full output path. Dropping target plus one separator and turning backslashes into
    // slashes gives the same form as the row names, e.g. "odd/151.txt".
    begun << QString::fromStdString(fn).mid(target.size() + 1).replace(QLatin1Char('\\'), QLatin1Char('/'));
    windowsBegin(sender, fn, recNum, extract);
  };
  ModalAnswers answers;
  answerExtract(answers, target, true);
  window->Extract1Click();

  EXPECT_EQ(runs, 1) << "one run for all selected rows";
  // Only the four chosen members begin, in the order listed, which here is also their order in the
  // archive.
  EXPECT_EQ(begun, chosen);
  EXPECT_EQ(unzip->FileSpecList(),
            (std::vector<std::string>{"even\\0.txt", "odd\\151.txt", "even\\298.txt", "odd\\299.txt"}));
  for (const QString& name : chosen) {
    // The expected content is the part between the folder and the dot, e.g. "even/298.txt" gives
    // "298".
    EXPECT_EQ(readFile(target + QLatin1Char('/') + name), name.section(QLatin1Char('/'), 1).section(QLatin1Char('.'), 0, 0).toLatin1());
  }
  // Exactly two files in each folder shows that no unselected member was written.
  EXPECT_EQ(QDir(target + QStringLiteral("/even")).entryList(QDir::Files).size(), 2);
  EXPECT_EQ(QDir(target + QStringLiteral("/odd")).entryList(QDir::Files).size(), 2);
  EXPECT_TRUE(messages.isEmpty()) << messages.join('|').toStdString();
}

TEST_F(ExtractTest, NoToAllHoldsForEverySelectedRowOfTheRun) {
  openAtStart(archive(QStringLiteral("abc.zip"), {member("a.txt", "N"), member("b.txt", "N"), member("c.txt", "N")}));
  // All three files exist beforehand with the old content "o".
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) ASSERT_TRUE(writeFile(out(name), "o"));
  selectRows({QStringLiteral("a.txt"), QStringLiteral("c.txt")});
  ModalAnswers answers;
  QStringList askedAbout;
  answerExtract(answers, target, true);
  answerOverwrite(answers, OverwriteAnswer::NoToAll, &askedAbout);
  window->Extract1Click();
  // One question only. NoToAll on a.txt also covers c.txt, and b.txt is never asked about because
  // it is not selected.
  EXPECT_EQ(askedAbout, QStringList{out("a.txt")});
  EXPECT_EQ(readFile(out("a.txt")) + readFile(out("b.txt")) + readFile(out("c.txt")), QByteArray("ooo"));
  EXPECT_TRUE(messages.isEmpty()) << "members kept on purpose are no \"Nothing to do\"";
}

// The selected row names a member that the rewritten archive no longer has.
TEST_F(ExtractTest, ASelectionThatMatchesNothingSaysSo) {
  const QString file = archive(QStringLiteral("changed.zip"), {member("a.txt", "A")});
  openAtStart(file);
  selectRows({QStringLiteral("a.txt")});
  // The archive changes on disk after it was listed: the row names a member no longer there.
  ASSERT_TRUE(makeZip(file, {member("b.txt", "B")}).isEmpty());
  ModalAnswers answers;
  answerExtract(answers, target, true);
  window->Extract1Click();
  EXPECT_EQ(messages, QStringList{QStringLiteral(
                          "changed.zip\r\rNothing to do: no member of the archive matches the files to extract.")});
  // b.txt is in the new archive but was never selected, so it stays unwritten.
  EXPECT_FALSE(QFileInfo::exists(out("b.txt")));
}

TEST_F(ExtractTest, WithNothingSelectedTheDialogFallsBackToAllFiles) {
  openAtStart(archive(QStringLiteral("three.zip"),
                      {member("a.txt", "A"), member("sub/b.txt", "B"), member("sub/deeper/c.txt", "C")}));
  ASSERT_FALSE(window->ListView1()->hasSelection());

  ModalAnswers answers;
  // Starts false so the expectation below proves the dialog opened on "All Files".
  bool offeredAll = false;
  // The user even tries "&Selected Files": with no row selected it jumps back.
  answerExtract(answers, target, true, Choose::SelectedFiles, &offeredAll);
  window->Extract1Click();

  EXPECT_TRUE(offeredAll);
  // The dialog still holds "All Files" after the run, despite the handler's click on "Selected
  // Files".
  EXPECT_TRUE(window->frmExtract().extractAll());
  // Extracting everything passes the wildcard "*.*" instead of a list of member paths.
  EXPECT_EQ(window->extractor(ExtractorSlot::UnZIP)->FileSpec(), "*.*");
  EXPECT_EQ(readFile(out("a.txt")), QByteArray("A"));
  EXPECT_EQ(readFile(out("sub/b.txt")), QByteArray("B"));
  EXPECT_EQ(readFile(out("sub/deeper/c.txt")), QByteArray("C"));
}

TEST_F(ExtractTest, TheFirstExtractionStartsInTheArchivesFolder) {
  const QString folder = path(QStringLiteral("archives"));
  ASSERT_TRUE(QDir().mkpath(folder));
  openAtStart(archive(QStringLiteral("archives/one.zip"), {member("a.txt", "A")}));
  ModalAnswers answers;
  QString offered;
  // The dialog is cancelled after reading the offered folder, so nothing is extracted.
  answers.queue<TfrmExtract>([&offered](TfrmExtract* dialog) {
    offered = dialog->findChild<QLineEdit*>(QStringLiteral("Edit1"))->text();
    dialog->reject();
  });
  window->Extract1Click();
  EXPECT_EQ(offered, folder);
  // Cancelling the dialog produces no message.
  EXPECT_TRUE(messages.isEmpty());
}

// ---- overwrite questions ------------------------------------------------------------------

struct OverwriteCase {
  const char* name;
  bool confirm;                          // "&Confirm Overwrite" (else "O&verwrite Existing")
  std::vector<OverwriteAnswer> answers;  // one per question asked
  const char* contents;                  // a, b, c afterwards: N new, o old
};

// GoogleTest prints a parameter with PrintTo, so failures name the case instead of dumping its
// bytes.
void PrintTo(const OverwriteCase& c, std::ostream* os) { *os << c.name; }

class OverwriteTest : public ExtractTest, public ::testing::WithParamInterface<OverwriteCase> {};

// One answer is queued per expected question, in order. Each question takes the next answer.
TEST_P(OverwriteTest, AnswersHoldForTheRestOfOneExtraction) {
  const OverwriteCase& c = GetParam();
  openAtStart(archive(QStringLiteral("abc.zip"), {member("a.txt", "N"), member("b.txt", "N"), member("c.txt", "N")}));
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) ASSERT_TRUE(writeFile(out(name), "o"));

  ModalAnswers answers;
  QStringList askedAbout;
  answerExtract(answers, target, c.confirm);
  for (OverwriteAnswer answer : c.answers) answerOverwrite(answers, answer, &askedAbout);
  window->Extract1Click();

  const QByteArray contents = readFile(out("a.txt")) + readFile(out("b.txt")) + readFile(out("c.txt"));
  EXPECT_EQ(contents, QByteArray(c.contents));
  // Equal counts show that every queued answer was used by a question.
  ASSERT_EQ(askedAbout.size(), static_cast<qsizetype>(c.answers.size()));
  if (!askedAbout.isEmpty()) {
    // The question carries the full path under the target, not just the member name.
    EXPECT_EQ(askedAbout.front(), out("a.txt")) << "the question names the file";
  }
  EXPECT_TRUE(messages.isEmpty()) << messages.join('|').toStdString();
}

// Tracing the cases: No on a keeps "o", Yes on b writes "N", No on c keeps "o", giving "oNo". Yes
// then NoToAll gives "N" for a and keeps b and c, giving "Noo". The last argument names each
// instance after its case.
INSTANTIATE_TEST_SUITE_P(
    Answers, OverwriteTest,
    ::testing::Values(
        OverwriteCase{"NoToAllSkipsEveryFurtherFile", true, {OverwriteAnswer::NoToAll}, "ooo"},
        OverwriteCase{"YesToAllOverwritesEveryFurtherFile", true, {OverwriteAnswer::YesToAll}, "NNN"},
        OverwriteCase{"YesAndNoAskEachTime", true, {OverwriteAnswer::No, OverwriteAnswer::Yes, OverwriteAnswer::No},
                      "oNo"},
        OverwriteCase{"NoToAllAfterAYes", true, {OverwriteAnswer::Yes, OverwriteAnswer::NoToAll}, "Noo"},
        OverwriteCase{"OverwriteExistingAsksNothing", false, {}, "NNN"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// The same ModalAnswers object serves both extractions; its answers are queued just before each
// run.
TEST_F(ExtractTest, TheNextExtractionAsksAgainAfterNoToAll) {
  openAtStart(archive(QStringLiteral("ab.zip"), {member("a.txt", "N"), member("b.txt", "N")}));
  for (const char* name : {"a.txt", "b.txt"}) ASSERT_TRUE(writeFile(out(name), "o"));

  ModalAnswers answers;
  answerExtract(answers, target, true);
  answerOverwrite(answers, OverwriteAnswer::NoToAll, nullptr);
  window->Extract1Click();
  // The window remembers NoToAll after the run, yet the next run below still asks about both
  // files.
  EXPECT_EQ(window->lastOverwriteAnswer(), OverwriteAnswer::NoToAll);
  EXPECT_EQ(readFile(out("a.txt")) + readFile(out("b.txt")), QByteArray("oo"));

  QStringList askedAbout;
  answerExtract(answers, target, true);
  answerOverwrite(answers, OverwriteAnswer::Yes, &askedAbout);
  answerOverwrite(answers, OverwriteAnswer::No, &askedAbout);
  window->Extract1Click();
  EXPECT_EQ(askedAbout, (QStringList{out("a.txt"), out("b.txt")}));
  // Yes on a.txt writes "N" and No on b.txt keeps "o".
  EXPECT_EQ(readFile(out("a.txt")) + readFile(out("b.txt")), QByteArray("No"));
}

// ---- failures and passwords ----------------------------------------------------------------

TEST_F(ExtractTest, AMemberThatFailsItsCheckIsNamedInTheEndMessage) {
  ZipMember bad = member("bad.txt", "damaged on the way");
  // This member is written with a failing checksum.
  bad.badCrc = true;
  // The good member comes first and is still extracted despite the failure that follows.
  openAtStart(archive(QStringLiteral("crc.zip"), {member("good.txt", "fine"), bad}));

  ModalAnswers answers;
  answerExtract(answers, target, true);
  window->Extract1Click();

  EXPECT_EQ(readFile(out("good.txt")), QByteArray("fine"));
  EXPECT_EQ(messages, QStringList{out("bad.txt") + QStringLiteral("\rExtract failed\r\rOnEnd Event...")});
}

TEST_F(ExtractTest, AnEncryptedMemberIsExtractedWithThePasswordTheUserTypes) {
  // Without the zip executable no encrypted archive can be written, so the test is skipped rather
  // than failed.
  if (QStandardPaths::findExecutable(QStringLiteral("zip")).isEmpty()) {
    GTEST_SKIP() << "Info-ZIP zip is needed to write an encrypted archive";
  }
  const QString plain = path(QStringLiteral("plain/secret.txt"));
  ASSERT_TRUE(writeFile(plain, QByteArray("the treasure is under the oak\n").repeated(20)));
  const QString file = path(QStringLiteral("locked.zip"));
  QProcess zip;
  zip.setWorkingDirectory(path(QStringLiteral("plain")));
  // -P sets the password; the working directory makes the stored name plain "secret.txt".
  zip.start(QStringLiteral("zip"), {QStringLiteral("-q"), QStringLiteral("-P"), QStringLiteral("open sesame"), file,
                                     QStringLiteral("secret.txt")});
  ASSERT_TRUE(zip.waitForFinished(30000));
  ASSERT_EQ(zip.exitCode(), 0);

  openAtStart(file);
  ASSERT_EQ(window->ListView1()->rowCount(), 1);
  // The list marks the member as encrypted before any extraction starts.
  EXPECT_EQ(window->ListView1()->row(0)->text(colEncrypted), QStringLiteral("Yes"));

  // A wrong guess the archive's random encryption header refuses (a fixed one passes its
  // one-byte check once in 256).
  const QByteArray locked = readFile(file);
  // Given the archive bytes and a starting guess, this returns a password the archive's header
  // refuses, so the first attempt is sure to fail.
  const std::string wrong = varno::test::zipPasswordRefused(std::vector<std::uint8_t>(locked.begin(), locked.end()),
                                                            "wrong guess");
  // The answers are used in order: the refused guess first, then the right password. That is why
  // the prompt appears twice.
  passwordAnswers = {QString::fromStdString(wrong), QStringLiteral("open sesame")};
  ModalAnswers answers;
  answerExtract(answers, target, true);
  window->Extract1Click();

  EXPECT_EQ(readFile(out("secret.txt")), readFile(plain));
  EXPECT_EQ(passwordPrompts, QStringList(2, QStringLiteral("Encrypted file...|Enter password")));
  // The refused guess still leaves exactly one error message, even though the second password
  // succeeds.
  EXPECT_EQ(messages, QStringList{QStringLiteral(
                          "secret.txt\r\rGeneral Message: 26517\r\rMessge: Invalid password\r\rOnError event...")});
}

// Calls the password handler directly on a bare window, with no archive or fixture.
TEST(MainWindowPasswordBox, ThePasswordIsTypedIntoAMaskedField) {
  TfrmMain window;
  ModalAnswers answers;
  QLineEdit::EchoMode echo = QLineEdit::Normal;
  QString caption;
  QString prompt;
  answers.queue<QInputDialog>([&](QInputDialog* box) {
    caption = box->windowTitle();
    prompt = box->labelText();
    QLineEdit* field = box->findChild<QLineEdit*>();
    // A fatal assertion here returns only from this handler; the outer test then fails on the
    // values left unset.
    ASSERT_NE(field, nullptr);
    echo = field->echoMode();
    field->setText(QStringLiteral("s3cret"));
    box->accept();
  });
  // The second box is cancelled, to show what a cancel does to tryAgain and to the password.
  answers.queue<QInputDialog>([](QInputDialog* box) { box->reject(); });

  std::string password;
  bool tryAgain = true;
  // tryAgain starts true, so the expectation below needs the handler to keep it true after an
  // accepted box.
  window.UnZIP1GetPassword(window.VevAR1(), "a.txt", password, tryAgain);
  EXPECT_EQ(caption, QStringLiteral("Encrypted file..."));
  EXPECT_EQ(prompt, QStringLiteral("Enter password"));
  EXPECT_EQ(echo, QLineEdit::Password);
  EXPECT_EQ(password, "s3cret");
  EXPECT_TRUE(tryAgain);

  window.UnZIP1GetPassword(window.VevAR1(), "a.txt", password, tryAgain);
  EXPECT_FALSE(tryAgain) << "cancelling the box stops the questions";
  // A cancelled box leaves the previous password untouched.
  EXPECT_EQ(password, "s3cret");
}

// ---- a long run ---------------------------------------------------------------------------

// One archive with a 200 MiB stored member, made once for the suite.
class LongExtractionTest : public ExtractTest {
 protected:
  // Without Python nothing is built and s_folder stays null. A failure of makeZip is kept in
  // s_error, so every test reports it in SetUp instead of the suite failing silently.
  static void SetUpTestSuite() {
    if (!havePython()) return;
    s_folder = new QTemporaryDir;
    ZipMember big;
    big.name = QStringLiteral("big.bin");
    big.megabytes = 200;
    s_error = makeZip(s_folder->filePath(QStringLiteral("big.zip")), {big});
  }
  // Deleting the QTemporaryDir removes the archive from disk.
  static void TearDownTestSuite() {
    delete s_folder;
    s_folder = nullptr;
  }

  // The window is shown and must be exposed, so the LED can receive a real mouse click and timers
  // and paint events run as they would for a user.
  void SetUp() override {
    ExtractTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(s_error.isEmpty()) << s_error.toStdString();
    openAtStart(s_folder->filePath(QStringLiteral("big.zip")));
    ASSERT_EQ(window->ListView1()->rowCount(), 1);
    window->resize(900, 400);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  }

  // Calls action once, from the event loop, when the gauge first reaches percent.
  void atProgress(int percent, std::function<void()> action) {
    // Using the window as context object disconnects the lambda when the window is destroyed. The
    // mutable done flag makes the action run once. singleShot(0) defers it to the event loop
    // instead of running it inside the gauge's signal.
    QObject::connect(window->gauProgress(), &QProgressBar::valueChanged, window.get(),
                     [this, percent, action, done = false](int value) mutable {
                       // Tracked on every change, so tests can check how far the run got.
                       maxProgress = std::max(maxProgress, value);
                       if (!done && value >= percent) {
                         done = true;
                         QTimer::singleShot(0, window.get(), action);
                       }
                     });
  }

  // The highest gauge value seen during the test.
  int maxProgress = 0;
  static QTemporaryDir* s_folder;
  static QString s_error;
};

QTemporaryDir* LongExtractionTest::s_folder = nullptr;
QString LongExtractionTest::s_error;

TEST_F(LongExtractionTest, TheWindowStaysResponsiveAndTheLedClickStopsTheRun) {
  // A timer of the window's event loop counts its ticks while the extraction runs.
  int ticksDuringRun = 0;
  QTimer ticker;
  // Ticks are counted only while a run is active, so each one shows the event loop was served
  // during the extraction.
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    if (window->runActive()) ++ticksDuringRun;
  });
  ticker.start(1);

  QColor ledWhileRunning;
  bool openOffered = false;
  // At 10 percent the LED colour is recorded, a second run is attempted through Open1Click, and
  // then the LED is clicked.
  atProgress(10, [&] {
    ledWhileRunning = window->pbxLed()->color();
    // A second run cannot start meanwhile.
    const std::size_t requests = fileRequests.size();
    window->Open1Click();
    // An unchanged number of file requests means Open1Click asked for no archive while the run was
    // active.
    openOffered = fileRequests.size() != requests;
    QTest::mouseClick(window->pbxLed(), Qt::LeftButton);
  });

  ModalAnswers answers;
  answerExtract(answers, target, true);
  QElapsedTimer clock;
  clock.start();
  // Returns once the run is over; the ticker and the progress action fire from inside this call.
  window->Extract1Click();

  EXPECT_EQ(ledWhileRunning, QColor(Qt::red));
  EXPECT_FALSE(openOffered);
  EXPECT_GT(ticksDuringRun, 5) << "the event loop ran during the extraction";
  EXPECT_GE(maxProgress, 10);
  EXPECT_LT(maxProgress, 100) << "the run stopped after the click";
  const qint64 written = QFileInfo(out("big.bin")).size();
  // 200LL << 20 is 209715200 bytes, the full 200 MiB of the member.
  EXPECT_LT(written, 200LL << 20) << "the member was cut short";
  // The extractor's Cancel flag stays set after the aborted run.
  EXPECT_TRUE(window->extractor(ExtractorSlot::UnZIP)->Cancel());
  EXPECT_FALSE(window->runActive());
  EXPECT_EQ(window->pbxLed()->color(), QColor(Qt::green));
  EXPECT_FALSE(window->gauProgress()->isVisible());
  // "Aborting..." went with the run; the summary says how it ended.
  EXPECT_TRUE(window->StatusBar1()->simpleText().startsWith(QStringLiteral("Extracted 0 of ")))
      << window->StatusBar1()->simpleText().toStdString();
  EXPECT_TRUE(window->StatusBar1()->simpleText().endsWith(QStringLiteral(" - aborted")));
  // The cut member is reported, so nobody takes it for complete.
  EXPECT_EQ(messages, QStringList{out("big.bin") + QStringLiteral("\rExtract failed\r\rOnEnd Event...")});
}

TEST_F(LongExtractionTest, ClosingTheWindowDuringARunStopsItAndThenCloses) {
  // Closing at 5 percent requests a close in the middle of the run.
  atProgress(5, [this] { window->close(); });
  ModalAnswers answers;
  answerExtract(answers, target, true);
  window->Extract1Click();

  EXPECT_LT(maxProgress, 100);
  EXPECT_LT(QFileInfo(out("big.bin")).size(), 200LL << 20);
  // Right after Extract1Click returns the window is still visible; the close happens only once the
  // run has ended.
  EXPECT_TRUE(window->isVisible()) << "the window stayed open until the run was over";
  // qWaitFor keeps processing events for up to 5000 ms until the window has hidden.
  EXPECT_TRUE(QTest::qWaitFor([this] { return !window->isVisible(); }, 5000));
}

}  // namespace
}  // namespace varno::test
