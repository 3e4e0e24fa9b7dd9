// The main window as a desktop program: the caption however an archive was opened, drops,
// "File not found" and the empty state after a failed open, totals that follow the keyboard,
// members opened with the desktop's application and dragged out, the list's context menu,
// the status texts around a run and the summary after it, the gauge's contrast and the
// icons of the message boxes.

#include <QAction>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "archive/catalogue/vevar.hpp"
#include "archive/framework/messages.hpp"
#include "manager/archive_list.hpp"
#include "manager/extract_dialog.hpp"
#include "manager/file_types.hpp"
#include "manager/gauge.hpp"
#include "manager/led_box.hpp"
#include "manager/main_window.hpp"
#include "manager/main_window_fixture.hpp"
#include "manager/overwrite_dialog.hpp"
#include "manager/status_bar.hpp"
#include "ui/radio_group.hpp"

// Readable failures for QString comparisons.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace varno::test {
namespace {

// Builds a member with a Latin-1 name and the given text as its contents. A test sets badCrc on
// the result where it needs a damaged member.
ZipMember member(const char* name, const char* text) {
  ZipMember m;
  m.name = QString::fromLatin1(name);
  m.data = QByteArray(text);
  return m;
}

std::vector<ZipMember> threeMembers() {
  // The contents are 5, 13 and 7 bytes long, 25 in all. The totals test relies on these sizes and
  // on the rows keeping this order: row 0 one.txt, row 1 DOCS/two.txt, row 2 three.md.
  return {member("one.txt", "first"), member("DOCS/two.txt", "second member"), member("three.md", "# third")};
}

QMimeData* urlsOf(const QList<QUrl>& urls) {
  // Returns a new object that the caller owns. dropOn wraps it in a unique_ptr.
  auto* data = new QMimeData;
  data->setUrls(urls);
  return data;
}

// Sends the enter and drop events a file manager's drag causes; returns whether the window
// took the drag. The drop is handled from the event loop, which runs before this returns.
bool dropOn(QWidget& window, const QList<QUrl>& urls) {
  // The mime data must outlive both events, since each event holds only a pointer to it. The
  // unique_ptr deletes it when dropOn returns.
  std::unique_ptr<QMimeData> data(urlsOf(urls));
  const QPoint centre = window.rect().center();
  QDragEnterEvent enter(centre, Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&window, &enter);
  // A drag whose enter event was refused is never dropped, just as a window system would not drop
  // it.
  if (!enter.isAccepted()) return false;
  QDropEvent drop(QPointF(centre), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&window, &drop);
  QCoreApplication::processEvents();
  return drop.isAccepted();
}

class DesktopTest : public MainWindowTest {
 protected:
  // The base SetUp may skip the test. The window is then not set up, so the hook is not installed.
  void SetUp() override {
    MainWindowTest::SetUp();
    if (IsSkipped()) return;
    TfrmMain::Dialogs dialogs;
    // The hook reads the member's file at the moment it is handed on, because the window may
    // delete its member folder later, for example on Close1Click. Returning true reports the
    // opening as successful.
    dialogs.openUrl = [this](const QUrl& url) {
      openedUrls << url;
      openedContents << readFile(url.toLocalFile());
      return true;
    };
    window->setDialogs(dialogs);
  }

  void showWindow() {
    // The size leaves room for all three rows, so rowCentre points at visible rows.
    window->resize(1000, 500);
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  }

  // A press and release, then the double-click event and its release, as the window
  // system delivers them.
  void doubleClick(const QPoint& position) {
    // Item views take mouse input on their viewport, so every event goes there. QTest::mouseClick
    // supplies the first press and release.
    QWidget* viewport = window->ListView1()->viewport();
    QTest::mouseClick(viewport, Qt::LeftButton, {}, position);
    const QPointF local(position);
    const QPointF global(viewport->mapToGlobal(position));
    QMouseEvent press(QEvent::MouseButtonDblClick, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &release);
  }

  QPoint rowCentre(int index) const {
    // rowCentre and rowOf reach a row through row(index), so index is the row position in the list
    // as shown.
    TArchiveListView* list = window->ListView1();
    return list->visualItemRect(list->row(index)).center();
  }

  // The row showing folder + name.
  TArchiveListItem* rowOf(const QString& shown) const {
    // The folder and file-name column texts are joined with nothing between them and compared with
    // the shown text. Null comes back when no row matches.
    for (int i = 0; i < window->ListView1()->rowCount(); ++i) {
      TArchiveListItem* row = window->ListView1()->row(i);
      if (row->text(colFolder) + row->text(colFileName) == shown) return row;
    }
    return nullptr;
  }

  // The window's state without an archive.
  void expectEmptyWindow() const {
    // Used after a failed open: no rows, an empty caption, no archive file, the archive menu
    // hidden, the status bar in simple mode with every text empty, and a green LED.
    EXPECT_EQ(window->ListView1()->rowCount(), 0);
    EXPECT_TRUE(window->windowTitle().isEmpty()) << window->windowTitle().toStdString();
    EXPECT_TRUE(window->VevAR1().ArchiveFile().empty());
    EXPECT_FALSE(window->Action1()->menuAction()->isVisible());
    EXPECT_TRUE(window->StatusBar1()->simplePanel());
    EXPECT_TRUE(window->StatusBar1()->simpleText().isEmpty());
    for (int panel = 0; panel < window->StatusBar1()->panelCount(); ++panel) {
      EXPECT_TRUE(window->StatusBar1()->panelText(panel).isEmpty()) << "panel " << panel;
    }
    EXPECT_EQ(window->pbxLed()->color(), QColor(Qt::green));
  }

  // openedUrls and openedContents grow together, one entry per opening, so they can be indexed in
  // step.
  QList<QUrl> openedUrls;
  QList<QByteArray> openedContents;
};

// ---- opening -------------------------------------------------------------------------------

enum class OpenedBy { CommandLine, RelativeCommandLine, Drop, Dialog };

class CaptionTest : public DesktopTest, public ::testing::WithParamInterface<OpenedBy> {};

// However the archive arrives, the caption is "VARNO Plus", two spaces and the archive path as it
// appears in file. The relative case depends on the current folder having been set to root first.
TEST_P(CaptionTest, TheCaptionNamesTheArchiveHoweverItWasOpened) {
  const QString file = archive(QStringLiteral("sample.zip"), threeMembers());
  switch (GetParam()) {
    case OpenedBy::CommandLine:
      openAtStart(file);
      break;
    case OpenedBy::RelativeCommandLine:
      QDir::setCurrent(root);
      openAtStart(QStringLiteral("sample.zip"));
      break;
    case OpenedBy::Drop:
      // FormCreate with no arguments brings the window up without an archive, so the drop or the
      // Open dialog is what opens it.
      window->FormCreate({});
      ASSERT_TRUE(dropOn(*window, {QUrl::fromLocalFile(file)}));
      break;
    case OpenedBy::Dialog:
      window->FormCreate({});
      // Open1Click takes the file from chosenFile, which is set first.
      chosenFile = file;
      window->Open1Click();
      break;
  }
  EXPECT_EQ(window->windowTitle(), QStringLiteral("VARNO Plus  ") + file);
  EXPECT_EQ(window->ListView1()->rowCount(), 3);
  EXPECT_EQ(window->StatusBar1()->panelText(0), QStringLiteral("Files: 3"));
  EXPECT_TRUE(window->Action1()->menuAction()->isVisible());
  EXPECT_TRUE(messages.isEmpty()) << messages.join('|').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Desktop, CaptionTest,
                         ::testing::Values(OpenedBy::CommandLine, OpenedBy::RelativeCommandLine, OpenedBy::Drop,
                                           OpenedBy::Dialog),
                         [](const auto& testCase) {
                           switch (testCase.param) {
                             case OpenedBy::CommandLine: return std::string("CommandLine");
                             case OpenedBy::RelativeCommandLine: return std::string("RelativeCommandLine");
                             case OpenedBy::Drop: return std::string("Drop");
                             case OpenedBy::Dialog: return std::string("Dialog");
                           }
                           // Every listed value returns inside the switch. This return only ends
                           // the function for the compiler.
                           return std::string();
                         });

TEST_F(DesktopTest, OnlyADragOfALocalFileIsTaken) {
  const QString file = archive(QStringLiteral("sample.zip"), threeMembers());
  window->FormCreate({});
  struct Case {
    const char* name;
    QList<QUrl> urls;
  };
  // One case each for a non-local address, a folder, a path that does not exist, and an empty URL
  // list. All four must be refused at the enter event, leaving the list empty.
  const std::vector<Case> refused{
      {"a web address", {QUrl(QStringLiteral("https://example.org/sample.zip"))}},
      {"a folder", {QUrl::fromLocalFile(root)}},
      {"a missing file", {QUrl::fromLocalFile(path(QStringLiteral("gone.zip")))}},
      {"no address at all", {}},
  };
  for (const Case& c : refused) {
    EXPECT_FALSE(dropOn(*window, c.urls)) << c.name;
  }
  EXPECT_EQ(window->ListView1()->rowCount(), 0);

  // Of several files, the first local one is opened.
  EXPECT_TRUE(dropOn(*window, {QUrl(QStringLiteral("https://example.org/x.zip")), QUrl::fromLocalFile(file),
                               QUrl::fromLocalFile(path(QStringLiteral("other.zip")))}));
  // The web address is passed over and sample.zip, the first local file, is opened. other.zip is
  // never created, and only the first local file is opened anyway.
  EXPECT_EQ(window->ListView1()->rowCount(), 3);
  EXPECT_TRUE(messages.isEmpty()) << messages.join('|').toStdString();
}

TEST_F(DesktopTest, AMissingFileSaysFileNotFoundAndLeavesTheWindowEmpty) {
  openAtStart(archive(QStringLiteral("sample.zip"), threeMembers()));
  ASSERT_EQ(window->ListView1()->rowCount(), 3);
  window->ListView1()->row(0)->setSelected(true);

  const QString missing = path(QStringLiteral("no such archive.zip"));
  window->openArchiveFile(missing);

  ASSERT_EQ(messages.size(), 1);
  // The message gives the path, then the error number and text, all separated by carriage returns.
  // messageIcon must rate it Critical.
  EXPECT_EQ(messages.front(), missing + QStringLiteral("\r\rError#: 25132\r\rError: File not found\r\rOnError event..."));
  EXPECT_EQ(TfrmMain::messageIcon(messages.front()), QMessageBox::Critical);
  // A row was selected in the archive open before. The failed open must still leave nothing of it:
  // no rows, no caption, no totals.
  expectEmptyWindow();
}

TEST_F(DesktopTest, AFailedOpenLeavesNoTraceOfTheArchiveOpenBefore) {
  openAtStart(archive(QStringLiteral("sample.zip"), threeMembers()));
  const QString letter = path(QStringLiteral("letter.zip"));
  ASSERT_TRUE(writeFile(letter, QByteArray("Dear reader,\nthis is no archive.\n").repeated(20)));

  chosenFile = letter;
  window->Open1Click();

  ASSERT_EQ(messages.size(), 1);
  // Only the start is checked, because the error number is not fixed here. The message begins with
  // the bare file name rather than the full path.
  EXPECT_TRUE(messages.front().startsWith(QStringLiteral("letter.zip\r\rError#: "))) << messages.front().toStdString();
  expectEmptyWindow();
  window->Extract1Click();  // nothing open: no dialog comes up
}

// ---- totals --------------------------------------------------------------------------------

TEST_F(DesktopTest, TheTotalsFollowTheKeyboardSelectAllAndRefresh) {
  // Worked totals from threeMembers: Down selects row 1 (13 bytes). Shift+Up adds row 0 (5 + 13 =
  // 18). End selects row 2 alone (7). Ctrl+A selects all three (25).
  openAtStart(archive(QStringLiteral("sample.zip"), threeMembers()));
  showWindow();
  TArchiveListView* list = window->ListView1();
  list->setFocus();
  // Panel 0 holds the file count and panel 2 the unpacked size.
  const auto files = [this] { return window->StatusBar1()->panelText(0); };
  const auto unpacked = [this] { return window->StatusBar1()->panelText(2); };

  // The list makes its first row current when it takes the focus, without selecting it.
  QTest::keyClick(list, Qt::Key_Down);
  EXPECT_EQ(files(), QStringLiteral("Files: 1"));
  EXPECT_EQ(unpacked(), QStringLiteral("Unpacked: 13"));
  QTest::keyClick(list, Qt::Key_Up, Qt::ShiftModifier);
  EXPECT_EQ(files(), QStringLiteral("Files: 2"));
  EXPECT_EQ(unpacked(), QStringLiteral("Unpacked: 18"));
  QTest::keyClick(list, Qt::Key_End);
  EXPECT_EQ(files(), QStringLiteral("Files: 1"));
  EXPECT_EQ(unpacked(), QStringLiteral("Unpacked: 7"));

  QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(files(), QStringLiteral("Files: 3"));
  EXPECT_EQ(unpacked(), QStringLiteral("Unpacked: 25"));

  // Two rows are deselected, leaving row 2 and "Files: 1". Refresh then rebuilds the rows without
  // a selection, and the totals go back to covering all three members.
  list->row(0)->setSelected(false);
  list->row(1)->setSelected(false);
  EXPECT_EQ(files(), QStringLiteral("Files: 1"));
  window->Refresh1Click();
  EXPECT_FALSE(list->hasSelection());
  EXPECT_EQ(files(), QStringLiteral("Files: 3")) << "the rows are new; no selection is left to total";
  EXPECT_EQ(window->pbxLed()->color(), QColor(Qt::green));
}

// ---- members -------------------------------------------------------------------------------

TEST_F(DesktopTest, DoubleClickAndEnterOpenTheMemberFromAPrivateFolder) {
  // The member folder is made on first use. Members are written there, checked for their contents,
  // and handed to openUrl, and the folder is removed when the archive is closed.
  openAtStart(archive(QStringLiteral("sample.zip"), threeMembers()));
  showWindow();
  TArchiveListView* list = window->ListView1();
  EXPECT_TRUE(window->memberFolder().isEmpty()) << "made on first use";

  doubleClick(rowCentre(1));
  ASSERT_EQ(openedUrls.size(), 1);
  const QString folder = window->memberFolder();
  ASSERT_FALSE(folder.isEmpty());
  const QString first = openedUrls[0].toLocalFile();
  EXPECT_TRUE(first.startsWith(folder + QLatin1Char('/'))) << first.toStdString();
  EXPECT_EQ(QFileInfo(first).fileName(), QStringLiteral("two.txt"));
  EXPECT_EQ(openedContents[0], QByteArray("second member"));
  // Of the group and other bits for read, write and execute, none may be set on the member folder.
  EXPECT_EQ(QFileInfo(folder).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther |
                                                QFileDevice::WriteGroup | QFileDevice::WriteOther |
                                                QFileDevice::ExeGroup | QFileDevice::ExeOther),
            QFileDevice::Permissions()) << "only the user may look inside";

  // Enter on the current row; the same member again is a fresh copy, not a question.
  list->setFocus();
  // Row 1 is opened a second time. The recorded contents show it was written again, and no
  // question was asked, since messages stays empty.
  list->setCurrentItem(list->row(1));
  QTest::keyClick(list, Qt::Key_Return);
  list->setCurrentItem(list->row(2));
  QTest::keyClick(list, Qt::Key_Return);
  ASSERT_EQ(openedUrls.size(), 3);
  EXPECT_EQ(openedContents[1], QByteArray("second member"));
  EXPECT_EQ(openedContents[2], QByteArray("# third"));
  EXPECT_TRUE(messages.isEmpty()) << messages.join('|').toStdString();
  // Enter left row 2 selected, so the totals count one file.
  EXPECT_EQ(window->StatusBar1()->panelText(0), QStringLiteral("Files: 1")) << "the totals of the selection";
  EXPECT_TRUE(window->StatusBar1()->simpleText().isEmpty());

  window->Close1Click();
  EXPECT_FALSE(QFileInfo::exists(folder)) << "the private folder goes with the archive";
  EXPECT_TRUE(window->memberFolder().isEmpty());
}

TEST_F(DesktopTest, AMemberThatFailsItsCheckIsReportedAndNotOpened) {
  // The damaged member is extracted but fails its check. It must not reach openUrl, and exactly
  // one message reports the failure.
  ZipMember bad = member("bad.txt", "damaged on the way");
  bad.badCrc = true;
  openAtStart(archive(QStringLiteral("crc.zip"), {bad}));
  window->openMember(window->ListView1()->row(0));
  EXPECT_TRUE(openedUrls.isEmpty());
  ASSERT_EQ(messages.size(), 1);
  EXPECT_TRUE(messages[0].endsWith(QStringLiteral("bad.txt\rExtract failed\r\rOnEnd Event...")))
      << messages[0].toStdString();
}

TEST_F(DesktopTest, AnEncryptedMemberIsOpenedWithThePasswordTheUserTypes) {
  // The encrypted archive is written by the external zip program with the password "open sesame".
  // The test is skipped where zip cannot be found.
  if (QStandardPaths::findExecutable(QStringLiteral("zip")).isEmpty()) {
    GTEST_SKIP() << "Info-ZIP zip is needed to write an encrypted archive";
  }
  ASSERT_TRUE(writeFile(path(QStringLiteral("plain/secret.txt")), "under the oak"));
  const QString file = path(QStringLiteral("locked.zip"));
  QProcess zip;
  zip.setWorkingDirectory(path(QStringLiteral("plain")));
  zip.start(QStringLiteral("zip"), {QStringLiteral("-q"), QStringLiteral("-P"), QStringLiteral("open sesame"), file,
                                     QStringLiteral("secret.txt")});
  // Allows 30 seconds for zip, then requires a zero exit code.
  ASSERT_TRUE(zip.waitForFinished(30000));
  ASSERT_EQ(zip.exitCode(), 0);
  openAtStart(file);

  // Cancelled: nothing is handed on.
  window->openMember(window->ListView1()->row(0));
  // No password answer is queued, so the prompt counts as cancelled and nothing is opened.
  EXPECT_TRUE(openedUrls.isEmpty());
  passwordAnswers = {QStringLiteral("open sesame")};
  window->openMember(window->ListView1()->row(0));
  // Both calls prompted, and each prompt is recorded as its caption and text joined with a bar.
  EXPECT_EQ(passwordPrompts, QStringList(2, QStringLiteral("Encrypted file...|Enter password")));
  ASSERT_EQ(openedContents.size(), 1);
  EXPECT_EQ(openedContents[0], QByteArray("under the oak"));
}

TEST_F(DesktopTest, TheMemberFolderGoesWhenAnotherArchiveIsOpenedOrTheWindowCloses) {
  const QString file = archive(QStringLiteral("sample.zip"), threeMembers());
  openAtStart(file);
  window->openMember(window->ListView1()->row(0));
  const QString first = window->memberFolder();
  ASSERT_TRUE(QFileInfo::exists(first));

  chosenFile = file;
  // Opening an archive again, even the same file, removes the member folder that was made for the
  // previous opening.
  window->Open1Click();
  EXPECT_FALSE(QFileInfo::exists(first));

  window->openMember(window->ListView1()->row(0));
  const QString second = window->memberFolder();
  ASSERT_TRUE(QFileInfo::exists(second));
  window->show();
  // close() returns true when the window accepted the close. The second member folder must be gone
  // once it has.
  EXPECT_TRUE(window->close());
  EXPECT_FALSE(QFileInfo::exists(second));
}

TEST_F(DesktopTest, ADragOffersTheSelectedMembersAsExtractedFiles) {
  openAtStart(archive(QStringLiteral("sample.zip"), threeMembers()));
  // With no row selected, extractForDrag returns an empty list.
  EXPECT_TRUE(window->extractForDrag().isEmpty()) << "nothing selected, nothing to drag";

  rowOf(QStringLiteral("DOCS/two.txt"))->setSelected(true);
  rowOf(QStringLiteral("three.md"))->setSelected(true);
  // The two selected members come back as local file URLs inside the member folder, in row order.
  // Only the file name is checked here, and the first file holds the member's contents.
  const QList<QUrl> urls = window->extractForDrag();
  ASSERT_EQ(urls.size(), 2);
  QStringList names;
  for (const QUrl& url : urls) {
    ASSERT_TRUE(url.isLocalFile());
    EXPECT_TRUE(url.toLocalFile().startsWith(window->memberFolder() + QLatin1Char('/')));
    names << QFileInfo(url.toLocalFile()).fileName();
  }
  EXPECT_EQ(names, (QStringList{QStringLiteral("two.txt"), QStringLiteral("three.md")}));
  EXPECT_EQ(readFile(urls[0].toLocalFile()), QByteArray("second member"));
  // Selecting the two rows also updates the totals to two files.
  EXPECT_EQ(window->StatusBar1()->panelText(0), QStringLiteral("Files: 2"));
  EXPECT_TRUE(messages.isEmpty()) << messages.join('|').toStdString();
}

TEST_F(DesktopTest, TheContextMenuExtractsOpensAndSelectsAll) {
  openAtStart(archive(QStringLiteral("sample.zip"), threeMembers()));
  showWindow();
  TArchiveListView* list = window->ListView1();
  QStringList texts;
  // Separators are skipped, so only the three action texts are compared.
  for (QAction* action : window->ListMenu()->actions()) {
    if (!action->isSeparator()) texts << action->text();
  }
  EXPECT_EQ(texts, (QStringList{QStringLiteral("&Extract..."), QStringLiteral("&Open"), QStringLiteral("Select &All")}));

  // A right click on a row selects it and brings the menu up there.
  QTest::mouseClick(list->viewport(), Qt::RightButton, {}, rowCentre(2));
  EXPECT_TRUE(list->row(2)->isSelected());
  // The right click only selects the row. The menu is brought up by a separate context menu event
  // at the same point.
  QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, rowCentre(2), list->viewport()->mapToGlobal(rowCentre(2)));
  QCoreApplication::sendEvent(list->viewport(), &menuEvent);
  EXPECT_TRUE(window->ListMenu()->isVisible());
  EXPECT_TRUE(window->ListOpen()->isEnabled());
  // The menu is hidden before its actions are triggered directly, so no popup is left open.
  window->ListMenu()->hide();

  window->ListOpen()->trigger();
  ASSERT_EQ(openedContents.size(), 1);
  EXPECT_EQ(openedContents[0], QByteArray("# third"));

  window->ListSelectAll()->trigger();
  EXPECT_EQ(window->StatusBar1()->panelText(0), QStringLiteral("Files: 3"));

  const QString target = path(QStringLiteral("out"));
  // The target must exist beforehand, because the dialog reports a missing folder and stays open.
  ASSERT_TRUE(QDir().mkpath(target));
  ModalAnswers answers;
  // When the extract dialog appears, the queued answer types the target folder and presses
  // "&Extract". All three members are then extracted, with the DOCS folder kept in the output.
  answers.queue<TfrmExtract>([=](TfrmExtract* dialog) {
    dialog->findChild<QLineEdit*>(QStringLiteral("Edit1"))->setText(target);
    dialog->findChild<QPushButton*>(QStringLiteral("BitBtn1"))->click();
  });
  window->ListExtract()->trigger();
  EXPECT_EQ(readFile(target + QStringLiteral("/DOCS/two.txt")), QByteArray("second member"));
  EXPECT_EQ(window->lastTally().extracted, 3);
}

// ---- status --------------------------------------------------------------------------------

TEST_F(DesktopTest, TheSummaryCountsExtractedFailedAndSkippedMembers) {
  // Three outcomes in one run: good.txt is extracted, bad.txt fails its check, and kept.txt is
  // skipped because the user answers No to overwriting the existing file.
  ZipMember bad = member("bad.txt", "damaged on the way");
  bad.badCrc = true;
  openAtStart(archive(QStringLiteral("mixed.zip"), {member("good.txt", "fine"), bad, member("kept.txt", "new")}));
  const QString target = path(QStringLiteral("out"));
  ASSERT_TRUE(writeFile(target + QStringLiteral("/kept.txt"), "old"));

  ModalAnswers answers;
  answers.queue<TfrmExtract>([=](TfrmExtract* dialog) {
    // The dialog is set to "Confirm Overwrite", so the existing kept.txt raises the overwrite
    // question.
    dialog->findChild<RadioGroup*>(QStringLiteral("RadioGroup2"))->button(TfrmExtract::fiConfirmOverwrite)->click();
    dialog->findChild<QLineEdit*>(QStringLiteral("Edit1"))->setText(target);
    dialog->findChild<QPushButton*>(QStringLiteral("BitBtn1"))->click();
  });
  answers.queue<TfrmOverwrite>([](TfrmOverwrite* dialog) {
    dialog->findChild<QPushButton*>(QStringLiteral("BitBtn2"))->click();  // No
  });
  window->Extract1Click();

  const TfrmMain::ExtractionTally& tally = window->lastTally();
  EXPECT_EQ(tally.extracted, 1);
  EXPECT_EQ(tally.failed, 1);
  EXPECT_EQ(tally.skipped, 1);
  // The failed member's file stays on disk, and kept.txt keeps its old contents "old".
  EXPECT_TRUE(QFileInfo::exists(target + QStringLiteral("/bad.txt"))) << "a failed member stays as written";
  EXPECT_EQ(readFile(target + QStringLiteral("/kept.txt")), QByteArray("old"));
  EXPECT_TRUE(window->StatusBar1()->simplePanel());
  // The summary replaces the totals as simple text: extracted count "of" the total of all three
  // outcomes, then the target folder, the failures by file name, and the skipped count.
  EXPECT_EQ(window->StatusBar1()->simpleText(),
            QStringLiteral("Extracted 1 of 3 to ") + target + QStringLiteral(": 1 failed (bad.txt), 1 skipped"));

  // The selection changing brings the totals back; closing clears every status text.
  window->ListView1()->row(0)->setSelected(true);
  // A selection change takes the status bar out of simple mode, so the totals are back.
  EXPECT_FALSE(window->StatusBar1()->simplePanel());
  window->Close1Click();
  EXPECT_TRUE(window->StatusBar1()->simpleText().isEmpty());
}

TEST(ExtractionSummary, NamesTheFolderTheCountsAndTheFirstFailures) {
  // Worked numbers: {5, 0, 2} gives 5 of 7, since extracted, failed and skipped are added. The
  // third case gives 1 of 3, lists the failures by file name without their folders, and ends with
  // " - aborted". With four failures only the first three names are listed, then "...".
  struct Case {
    TfrmMain::ExtractionTally tally;
    bool aborted;
    const char* expected;
  };
  const std::vector<Case> cases{
      {{}, false, "Extracted 0 of 0 to /t: 0 failed, 0 skipped"},
      {{5, 0, 2, {}, {}}, false, "Extracted 5 of 7 to /t: 0 failed, 2 skipped"},
      {{1, 2, 0, {"/t/a/x.bin", "/t/y.bin"}, {}}, true, "Extracted 1 of 3 to /t: 2 failed (x.bin, y.bin), 0 skipped - aborted"},
      {{0, 4, 0, {"/t/1", "/t/2", "/t/3", "/t/4"}, {}}, false, "Extracted 0 of 4 to /t: 4 failed (1, 2, 3, ...), 0 skipped"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TfrmMain::extractionSummary(c.tally, QStringLiteral("/t"), c.aborted), QString::fromLatin1(c.expected));
  }
}

TEST_F(DesktopTest, TheCancelHintIsOnTheLedAndAnIdleLedClickLeavesNoText) {
  // The cancel hint is on the LED's tooltip, not on the status bar's.
  EXPECT_TRUE(window->StatusBar1()->toolTip().isEmpty());
  EXPECT_EQ(window->pbxLed()->toolTip(), QStringLiteral("Click when red to cancel operation"));
  openAtStart(archive(QStringLiteral("sample.zip"), threeMembers()));
  window->Close1Click();
  // Clicking the LED with nothing running leaves no status text.
  window->pbxLedClick();
  EXPECT_TRUE(window->StatusBar1()->simpleText().isEmpty());
}

TEST(MessageIcons, ErrorsWarningsAndNotices) {
  struct Case {
    const char* text;
    QMessageBox::Icon icon;
  };
  // Going by these cases: error numbers and failed extractions are Critical, while general
  // messages, unsupported operations and "Nothing to do" are Warning. The column header hint is
  // Information.
  const std::vector<Case> cases{
      {"A.ZIP\r\rError#: 25137\r\rError: Header ID error\r\rOnError event...", QMessageBox::Critical},
      {"/out/a.txt\rExtract failed\r\rOnEnd Event...", QMessageBox::Critical},
      {"A.ZIP\r\rGeneral Message: 26517\r\rMessge: Invalid password\r\rOnError event...", QMessageBox::Warning},
      {"Extract not supported for this filetype.", QMessageBox::Warning},
      {"Compression not supported for this archive", QMessageBox::Warning},
      {"A.ZIP\r\rNothing to do: no member of the archive matches the files to extract.", QMessageBox::Warning},
      {"Click on the column headers", QMessageBox::Information},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TfrmMain::messageIcon(QString::fromLatin1(c.text)), c.icon) << c.text;
  }
}

// ---- the gauge -----------------------------------------------------------------------------

// Whether any pixel of the image in rect has (close to) color.
bool hasColour(const QImage& image, const QRect& rect, const QColor& color) {
  // Bounds are inclusive, as QRect::bottom and QRect::right are. A pixel counts when each channel
  // differs from the colour by less than 40, so antialiased text still matches.
  for (int y = rect.top(); y <= rect.bottom(); ++y) {
    for (int x = rect.left(); x <= rect.right(); ++x) {
      const QColor pixel = image.pixelColor(x, y);
      if (std::abs(pixel.red() - color.red()) < 40 && std::abs(pixel.green() - color.green()) < 40 &&
          std::abs(pixel.blue() - color.blue()) < 40) {
        return true;
      }
    }
  }
  return false;
}

TEST(Gauge, TheTextContrastsWithTheBarAndWithTheBackground) {
  TGauge gauge;
  gauge.resize(204, 20);
  // The 2 pixel inset keeps the frame out of the sampled area. At 0% the inside is white, and at
  // 100% it is the bar colour. In each case the text colour chosen for that ground must appear
  // somewhere inside.
  const QRect inside = gauge.rect().adjusted(2, 2, -2, -2);
  for (const int value : {0, 100}) {
    gauge.setValue(value);
    QImage image(gauge.size(), QImage::Format_RGB32);
    gauge.render(&image);
    const QColor ground = value == 100 ? TGauge::barColor() : QColor(Qt::white);
    const QColor text = value == 100 ? TGauge::textOverBarColor() : TGauge::textOverBackgroundColor();
    EXPECT_TRUE(hasColour(image, inside, ground)) << value;
    EXPECT_TRUE(hasColour(image, inside, text)) << "the text shows at " << value << "%";
  }
}

// ---- file types ----------------------------------------------------------------------------

TEST(FileTypes, NamesSharingTheirExtensionsShareTheirType) {
  // The type follows the extension, not the folder. For a double extension the last two parts
  // decide: backup.tar.gz differs from notes.gz but matches old.backup.tar.gz. A name without an
  // extension gets an empty type name.
  FileTypeCatalog catalog;
  const QString cpp = catalog.lookup(QStringLiteral("main.cpp")).typeName;
  EXPECT_FALSE(cpp.isEmpty());
  EXPECT_EQ(catalog.lookup(QStringLiteral("src/other.cpp")).typeName, cpp);
  const QString tarGz = catalog.lookup(QStringLiteral("backup.tar.gz")).typeName;
  const QString gz = catalog.lookup(QStringLiteral("notes.gz")).typeName;
  EXPECT_NE(tarGz, gz) << "the last two extensions decide";
  EXPECT_EQ(catalog.lookup(QStringLiteral("old.backup.tar.gz")).typeName, tarGz);
  EXPECT_TRUE(catalog.lookup(QStringLiteral("unknownfile")).typeName.isEmpty());
}

}  // namespace
}  // namespace varno::test
