// The main window against the real catalogue reader: what a user sees after opening an
// archive (rows, totals, captions), how clicks switch the totals and sort the list, and
// the texts of the error boxes.

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QMenu>
#include <QProgressBar>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/catalogue/vevar.hpp"
#include "archive/catalogue_builders.hpp"
#include "archive/framework/helpers.hpp"
#include "archive/framework/messages.hpp"
#include "manager/archive_list.hpp"
#include "manager/led_box.hpp"
#include "manager/main_window.hpp"
#include "manager/main_window_fixture.hpp"
#include "manager/status_bar.hpp"

namespace varno::test {
namespace {

// Bytes that deflate cannot shrink, followed by zeros it shrinks to almost nothing: the
// share of noise sets the member's ratio.
QByteArray noiseThenZeros(int noise, int zeros, unsigned seed) {
  // The buffer starts empty, and the loop below appends exactly noise bytes. For example,
  // noiseThenZeros(450, 450, 2) gives 900 bytes, of which the first half is noise.
  QByteArray data;
  // The seed is the only input to the generator, so a given seed always yields the same bytes and
  // every test archive comes out the same on each run.
  unsigned state = seed;
  for (int i = 0; i < noise; ++i) {
    // This is a linear congruential step on an unsigned value. It wraps modulo 2^32, which is well
    // defined for unsigned arithmetic.
    state = state * 1103515245u + 12345u;
    // The bits above the low 16 of the state vary more than the lowest ones. The cast to char
    // keeps the lowest 8 of those bits as the next byte.
    data.append(static_cast<char>(state >> 16));
  }
  // The zeros come after the noise, so a deflated member's packed size is driven by the noise
  // share.
  data.append(QByteArray(zeros, '\0'));
  return data;
}

// Builds a member with no comment, no size pattern and a correct CRC, because those fields keep
// the defaults declared in ZipMember.
ZipMember zipMember(const char* name, QByteArray data, bool deflate, QList<int> date) {
  ZipMember m;
  m.name = QString::fromLatin1(name);
  m.data = std::move(data);
  m.deflate = deflate;
  m.date = std::move(date);
  return m;
}

// Four members that differ in every sortable column. Three share a day, so the time of day
// decides their order by date.
std::vector<ZipMember> sortableMembers() {
  // The sizes are 1000 bytes for beta, 12000 for Alpha, 900 for gamma and 3000 for delta. These
  // give the numeric order the Unpacked sort case expects.
  std::vector<ZipMember> members(4);
  // 1000 copies of one byte, deflated, make the most compressible member. It is also the first
  // member in the archive, so a fresh listing starts with it.
  members[0] = zipMember("beta.txt", QByteArray(1000, 'x'), true, {2021, 11, 2, 17, 45, 0});
  // All noise and stored, so its packed size equals its unpacked size. The capital A checks that
  // name sorting ignores case.
  members[1] = zipMember("Alpha.txt", noiseThenZeros(12000, 0, 1), false, {1997, 3, 15, 14, 5, 0});
  // Half noise (450 of 900 bytes). The time 09:30 places it after delta and before beta on the
  // same day.
  members[2] = zipMember("gamma.txt", noiseThenZeros(450, 450, 2), true, {2021, 11, 2, 9, 30, 0});
  // A fifth noise (600 of 3000 bytes), at 09:10, the earliest time on the shared day.
  members[3] = zipMember("delta.txt", noiseThenZeros(600, 2400, 3), true, {2021, 11, 2, 9, 10, 0});
  return members;
}

// Three members live in folders and two at the top level. One member has a comment, one has no
// extension, and both stored and deflated methods appear, so every listing column has a case to
// show.
std::vector<ZipMember> folderMembers() {
  std::vector<ZipMember> members(5);
  // "read me\n" is 8 bytes, and 50 repeats make the 400 bytes the listing test checks on row 0.
  members[0] = zipMember("README.TXT", QByteArray("read me\n").repeated(50), false, {1997, 3, 15, 14, 5, 0});
  members[0].comment = QStringLiteral("Start here");
  // 7 bytes repeated 400 times make 2800 highly repetitive bytes. The seconds value of 10 shows
  // that the date column drops the seconds.
  members[1] = zipMember("DOCS/manual.txt", QByteArray("manual ").repeated(400), true,
                {2021, 11, 2, 9, 30, 10});
  // Only 10 bytes and stored, so its packed and unpacked sizes match.
  members[2] = zipMember("DOCS/notes.txt", QByteArray(10, 'n'), false, {2021, 11, 2, 8, 15, 0});
  // 14 bytes repeated 100 times make 1400 bytes. The .cpp extension gives the row a file type
  // name.
  members[3] = zipMember("src/main.cpp", QByteArray("int main() {}\n").repeated(100), true,
                {2021, 11, 2, 17, 45, 0});
  // 300 noise bytes, stored and without an extension. The time 23:59:58 is shown as 23:59.
  members[4] = zipMember("unknownfile", noiseThenZeros(300, 0, 9), false, {2020, 1, 31, 23, 59, 58});
  return members;
}

// Reads the column in the list's current display order, so after a sort the result shows the
// sorted order.
QStringList columnTexts(const TfrmMain& window, int column) {
  QStringList texts;
  for (int i = 0; i < window.ListView1()->rowCount(); ++i) texts << window.ListView1()->row(i)->text(column);
  return texts;
}

// Collects every panel's text, so a test compares the whole status bar at once, including the type
// and ratio panels.
QStringList totals(const TfrmMain& window) {
  QStringList panels;
  for (int i = 0; i < window.StatusBar1()->panelCount(); ++i) panels << window.StatusBar1()->panelText(i);
  return panels;
}

// The ratio panel is built with the same CompressionRatio the window is checked against, so only
// the panel format is tested here, not the formula. The type text is padded with spaces to a fixed
// width.
QStringList expectedTotals(qint64 count, qint64 unpacked, qint64 packed) {
  return {QStringLiteral("Files: %1").arg(count), QStringLiteral("Type: ZIP       "),
          QStringLiteral("Unpacked: %1").arg(unpacked), QStringLiteral("Packed: %1").arg(packed),
          QStringLiteral("Ratio: %1%").arg(CompressionRatio(packed, unpacked))};
}

// The rectangle comes from the row's visual position, so the window must be shown and laid out
// first. Otherwise the rectangle is empty and the click hits nothing.
void clickRow(TfrmMain& window, int index, Qt::KeyboardModifiers modifiers = {}) {
  TArchiveListView* list = window.ListView1();
  // Takes the row's on-screen rectangle so the click lands in the row's centre.
  const QRect rect = list->visualItemRect(list->row(index));
  // The click goes to the viewport, not the list widget, because the viewport's coordinates are
  // the ones the rectangle uses.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, modifiers, rect.center());
}

void clickHeader(TfrmMain& window, int column) {
  QHeaderView* header = window.ListView1()->header();
  // The middle of the section in viewport coordinates. It stays correct even if sections were
  // resized or scrolled.
  const int x = header->sectionViewportPosition(column) + header->sectionSize(column) / 2;
  // Clicks at mid-height on the header's viewport so the header's own click handling fires, as a
  // user's click would.
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, header->height() / 2));
}

// ---- listing ----------------------------------------------------------------------------

TEST_F(MainWindowTest, AnArchiveOnTheCommandLineIsListedWithItsTotals) {
  // The archive is written into the scratch folder, and openAtStart passes it the way a single
  // command-line argument would arrive.
  const QString file = archive(QStringLiteral("sample.zip"), folderMembers());
  openAtStart(file);

  const TfrmMain& w = *window;
  // This is an ASSERT because every later check indexes rows 0 to 4.
  ASSERT_EQ(w.ListView1()->rowCount(), 5);
  // The name column holds only the last path part. The folder part appears in colFolder below,
  // with its trailing slash.
  EXPECT_EQ(columnTexts(w, colFileName), (QStringList{QStringLiteral("README.TXT"), QStringLiteral("manual.txt"),
                                                     QStringLiteral("notes.txt"), QStringLiteral("main.cpp"),
                                                     QStringLiteral("unknownfile")}));
  // Dates show as MM-DD-YY and HH:MM with seconds dropped. For example, manual.txt's 09:30:10
  // reads "11-02-21  09:30", with two spaces between date and time.
  EXPECT_EQ(columnTexts(w, colDateTime),
            (QStringList{QStringLiteral("03-15-97  14:05"), QStringLiteral("11-02-21  09:30"),
                         QStringLiteral("11-02-21  08:15"), QStringLiteral("11-02-21  17:45"),
                         QStringLiteral("01-31-20  23:59")}));
  EXPECT_EQ(columnTexts(w, colFolder), (QStringList{QString(), QStringLiteral("DOCS/"), QStringLiteral("DOCS/"),
                                                   QStringLiteral("src/"), QString()}));
  // Deflated members are reported as "DeflateN". Stored ones are reported as "Stored", whatever
  // their content.
  EXPECT_EQ(columnTexts(w, colMethod), (QStringList{QStringLiteral("Stored"), QStringLiteral("DeflateN"),
                                                   QStringLiteral("Stored"), QStringLiteral("DeflateN"),
                                                   QStringLiteral("Stored")}));
  EXPECT_EQ(columnTexts(w, colEncrypted), QStringList(5, QStringLiteral("No")));
  EXPECT_EQ(columnTexts(w, colFileComment),
            (QStringList{QStringLiteral("Start here"), QString(), QString(), QString(), QString()}));
  EXPECT_EQ(columnTexts(w, colVolumeId), QStringList(5, QString())) << "only ARJ rows name a volume";

  // Sizes and ratios as the reader reported them, and the sums behind the totals.
  qint64 packed = 0;
  qint64 unpacked = 0;
  // Each row's texts must match its own numeric fields. The sums collected here are what the
  // status bar totals must equal.
  for (int i = 0; i < w.ListView1()->rowCount(); ++i) {
    const TArchiveListItem* row = w.ListView1()->row(i);
    EXPECT_EQ(row->text(colUnpacked), QString::number(row->unpackedSize));
    EXPECT_EQ(row->text(colPacked), QString::number(row->packedSize));
    EXPECT_EQ(row->text(colRatio), QString::number(CompressionRatio(row->packedSize, row->unpackedSize)) + '%');
    EXPECT_FALSE(row->icon(colFileName).isNull()) << "every row shows an icon";
    packed += row->packedSize;
    unpacked += row->unpackedSize;
  }
  // README.TXT is 8 bytes times 50, stored, so the reader must report exactly 400.
  EXPECT_EQ(w.ListView1()->row(0)->unpackedSize, 400);
  EXPECT_FALSE(w.ListView1()->row(3)->text(colFileType).isEmpty()) << "a .cpp file has a type name";
  EXPECT_TRUE(w.ListView1()->row(4)->text(colFileType).isEmpty()) << "a name without extension has none";

  // With no selection, the totals cover all five rows.
  EXPECT_EQ(totals(w), expectedTotals(5, unpacked, packed));
  // A listed archive uses separate panels. An empty window (see the later tests) uses the single
  // simple panel.
  EXPECT_FALSE(w.StatusBar1()->simplePanel());
  EXPECT_FALSE(w.gauProgress()->isVisible());
  // A green LED means the window is idle again once the listing is done.
  EXPECT_EQ(w.pbxLed()->color(), QColor(Qt::green));
  EXPECT_EQ(w.windowTitle(), QStringLiteral("VARNO Plus  ") + file) << "the caption names the archive";
  EXPECT_TRUE(w.Action1()->menuAction()->isVisible());
  EXPECT_TRUE(w.Extract1()->isEnabled());
  EXPECT_TRUE(messages.isEmpty()) << messages.join('|').toStdString();
}

// The archive is passed twice, so the argument is valid but the count is wrong. The window must
// then stay empty instead of opening the first file.
TEST_F(MainWindowTest, TwoCommandLineParametersOpenNothing) {
  const QString file = archive(QStringLiteral("sample.zip"), folderMembers());
  window->FormCreate({file, file});
  EXPECT_EQ(window->ListView1()->rowCount(), 0);
  EXPECT_TRUE(window->VevAR1().ArchiveFile().empty());
  EXPECT_FALSE(window->Action1()->menuAction()->isVisible());
  // With nothing open, the status bar falls back to its single simple panel.
  EXPECT_TRUE(window->StatusBar1()->simplePanel());
}

TEST_F(MainWindowTest, OpenAsksForAnArchiveWithTheArchivesFilterAndCloseEmptiesTheWindow) {
  const QString file = archive(QStringLiteral("sample.zip"), folderMembers());
  window->FormCreate({});

  // chosenFile is still empty here, so the stubbed chooser returns nothing, which counts as a
  // cancel.
  window->Open1Click();  // cancelled
  ASSERT_EQ(fileRequests.size(), 1u);
  EXPECT_EQ(window->ListView1()->rowCount(), 0);
  EXPECT_FALSE(window->Action1()->menuAction()->isVisible());

  // From here on, the stubbed chooser returns the test archive.
  chosenFile = file;
  window->Open1Click();
  ASSERT_EQ(fileRequests.size(), 2u);
  const TfrmMain::FileDialogRequest& request = fileRequests.back();
  EXPECT_EQ(request.title, QStringLiteral("Open Archive..."));
  // A single filter lists every extension the reader handles.
  EXPECT_EQ(request.filters,
            QStringList{QStringLiteral("ALL Archives (*.arc *.arj *.bh *.cab *.exe *.gz *.ha *.lha *.lzh *.pak "
                                       "*.rar *.tar *.z *.zip *.zoo)")});
  EXPECT_EQ(request.defaultSuffix, QStringLiteral("zip"));
  EXPECT_TRUE(request.mustExist);
  EXPECT_EQ(window->windowTitle(), QStringLiteral("VARNO Plus  ") + file);
  EXPECT_EQ(window->ListView1()->rowCount(), 5);
  EXPECT_EQ(window->StatusBar1()->panelText(0), QStringLiteral("Files: 5"));
  EXPECT_TRUE(window->Action1()->menuAction()->isVisible());

  // Closing must reset everything opening set: rows, caption, panels, the Action menu and the
  // reader's archive name.
  window->Close1Click();
  EXPECT_EQ(window->ListView1()->rowCount(), 0);
  EXPECT_TRUE(window->windowTitle().isEmpty());
  EXPECT_TRUE(window->StatusBar1()->simplePanel());
  EXPECT_FALSE(window->Action1()->menuAction()->isVisible());
  EXPECT_TRUE(window->VevAR1().ArchiveFile().empty());
}

TEST_F(MainWindowTest, AnArjArchiveListsWithItsVolumeAndExtractFollowsTheExtractors) {
  // The fixture comes from a shared fixtures folder outside this test's scratch folder, so the
  // test is skipped if it is absent.
  const QString file = QStringLiteral(VARNO_SHARED_FIXTURES_DIR "/arj/ARJ020B.ARJ");
  if (!QFileInfo::exists(file)) GTEST_SKIP() << "the shared ARJ fixture is missing";
  openAtStart(file);
  ASSERT_EQ(window->ListView1()->rowCount(), 3);
  // The type name is padded to the same width as "ZIP       ".
  EXPECT_EQ(window->StatusBar1()->panelText(1), QStringLiteral("Type: ARJ       "));
  // The volume of an ARJ member is the archive itself here, shown as a path of this system.
  EXPECT_EQ(window->ListView1()->row(0)->text(colVolumeId), QFileInfo(file).absoluteFilePath());
  // Extract is enabled exactly when the registry supplied an UnARJ extractor, so the test holds
  // either way.
  EXPECT_EQ(window->Extract1()->isEnabled(), window->extractor(ExtractorSlot::UnARJ) != nullptr);
}

// A three-volume ARJ set (tests/fixtures/catalogue/vol.*) whose second member ends in the
// third volume: the window follows the set through its folder and asks only for a volume
// that is missing there.
TEST_F(MainWindowTest, AnArjVolumeSetIsFollowedThroughItsFolder) {
  // The set is copied into scratch because later steps move and delete volumes, which must not
  // touch the shared fixtures.
  ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("set"))));
  for (const char* name : {"vol.arj", "vol.a01", "vol.a02"}) {
    ASSERT_TRUE(QFile::copy(QStringLiteral(VARNO_FIXTURES_DIR "/catalogue/") + QLatin1String(name),
                            path(QStringLiteral("set/")) + QLatin1String(name)));
  }
  // Only the first volume is opened. The window must find vol.a01 and vol.a02 on its own in the
  // same folder.
  openAtStart(path(QStringLiteral("set/vol.arj")));
  ASSERT_EQ(window->ListView1()->rowCount(), 2);
  const TArchiveListItem* zeros = window->ListView1()->row(1);
  EXPECT_EQ(zeros->text(colFileName), QStringLiteral("ZEROS.BIN"));
  EXPECT_EQ(zeros->text(colUnpacked), QStringLiteral("25000"));
  // The volume column names the last volume the member ends in.
  EXPECT_EQ(zeros->text(colVolumeId), path(QStringLiteral("set/vol.a02")));
  EXPECT_EQ(window->StatusBar1()->panelText(0), QStringLiteral("Files: 2"));
  EXPECT_TRUE(messages.isEmpty()) << messages.join('|').toStdString();
  EXPECT_TRUE(folderQuestions.isEmpty()) << "every volume is in the set's folder";

  // The last volume is elsewhere: the chooser names it, and the folder chosen is followed.
  ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("disk2"))));
  // After the move, the last volume is no longer beside the first one, so the next refresh has to
  // ask where it is.
  ASSERT_TRUE(QFile::rename(path(QStringLiteral("set/vol.a02")), path(QStringLiteral("disk2/vol.a02"))));
  // The stubbed folder chooser will answer with disk2.
  chosenFolder = path(QStringLiteral("disk2"));
  window->Refresh1Click();
  // The chooser is asked exactly once, and its title names the missing volume.
  EXPECT_EQ(folderQuestions, QStringList{QStringLiteral("Volume vol.a02 not found: choose the folder that holds it")});
  ASSERT_EQ(window->ListView1()->rowCount(), 2);
  EXPECT_EQ(window->ListView1()->row(1)->text(colUnpacked), QStringLiteral("25000"));
  EXPECT_EQ(window->ListView1()->row(1)->text(colVolumeId), path(QStringLiteral("disk2/vol.a02")));
  EXPECT_TRUE(messages.isEmpty()) << messages.join('|').toStdString();

  // Nobody can supply it: the member is listed with the parts found, without an error box.
  ASSERT_TRUE(QFile::remove(path(QStringLiteral("disk2/vol.a02"))));
  // An empty folder answer acts as a cancel from the chooser. Clearing folderQuestions lets the
  // next check count only this refresh's question.
  chosenFolder.clear();
  folderQuestions.clear();
  window->Refresh1Click();
  EXPECT_EQ(folderQuestions.size(), 1) << messages.join(QLatin1Char('|')).toStdString();
  ASSERT_EQ(window->ListView1()->rowCount(), 2);
  // Only the parts found are summed, so the size falls below the full 25000.
  EXPECT_LT(window->ListView1()->row(1)->text(colUnpacked).toLongLong(), 25000);
  EXPECT_TRUE(messages.isEmpty()) << messages.join('|').toStdString();
}

TEST_F(MainWindowTest, AKindWithoutExtractorIsListedButNotExtracted) {
  const QString file = archive(QStringLiteral("sample.zip"), folderMembers());
  // The extractor is removed before opening, so the menu state is computed without it.
  window->setExtractor(ExtractorSlot::UnZIP, nullptr);
  openAtStart(file);
  EXPECT_EQ(window->ListView1()->rowCount(), 5);
  EXPECT_FALSE(window->Extract1()->isEnabled());

  // The object must exist before Extract1Click, because its timer answers the modal extract dialog
  // from inside that dialog's own event loop. Its destructor fails the test if the queued answer
  // is never used.
  ModalAnswers answers;
  // The extract dialog: take the folder it offers and go.
  answers.queue<QDialog>([](QDialog* dialog) { dialog->accept(); });
  // After the dialog is accepted, the missing extractor is reported through the stubbed message
  // box rather than a real one.
  window->Extract1Click();
  EXPECT_EQ(messages, QStringList{QStringLiteral("Extract not supported for this filetype.")});
}

// An archive whose first header is damaged is not shown as an empty archive: the reader's
// refusal comes up as an error box.
TEST_F(MainWindowTest, ADamagedFirstHeaderSaysSoInsteadOfListingNothing) {
  // The file is written by hand with no archive tool, so only the header bytes below decide what
  // the reader sees.
  const QString file = path(QStringLiteral("sample.bh"));
  QFile bh(file);
  ASSERT_TRUE(bh.open(QIODevice::WriteOnly));
  // A whole header whose name reaches past the end of the file.
  QByteArray header(40, '\0');
  header.replace(0, 4, QByteArray("BH\x05\x07", 4));
  header[4] = 0x30;
  header[6] = 37;
  header[33] = static_cast<char>(0xFF);
  header[34] = static_cast<char>(0xFF);
  bh.write(header);
  // The file is closed before opening, so all 40 bytes are on disk when the reader looks.
  bh.close();
  openAtStart(file);
  EXPECT_EQ(window->ListView1()->rowCount(), 0);
  ASSERT_EQ(messages.size(), 1);
  // The box starts with the file name, two carriage returns and the error code. Only this prefix
  // is fixed, so the rest of the text may vary.
  EXPECT_TRUE(messages[0].startsWith(QStringLiteral("sample.bh\r\rError#: 25"))) << messages[0].toStdString();
}

// An HA archive lists, but no extractor serves its kind: Extract says so.
TEST_F(MainWindowTest, AKindWithoutExtractorSaysSoWhenExtracted) {
  const QString file = path(QStringLiteral("sample.ha"));
  // The archive bytes come from the catalogue builders. Two members give two rows.
  const testing::Bytes bytes = testing::haArchive({{0x20, "", "ONE.TXT", 3, 3, 0, 0x12345678, {}},
                                                   {0x20, "", "TWO.TXT", 2, 2, 0, 0x12345678, {}}});
  QFile ha(file);
  ASSERT_TRUE(ha.open(QIODevice::WriteOnly));
  ha.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
  ha.close();
  openAtStart(file);
  ASSERT_EQ(window->ListView1()->rowCount(), 2);
  // "HA" is padded with spaces to the same width as the other type names.
  EXPECT_EQ(window->StatusBar1()->panelText(1), QStringLiteral("Type: HA        "));
  EXPECT_FALSE(window->Extract1()->isEnabled());

  ModalAnswers answers;
  // The extract dialog is accepted, which leads to the same message as the ZIP case with no
  // extractor.
  answers.queue<QDialog>([](QDialog* dialog) { dialog->accept(); });
  window->Extract1Click();
  EXPECT_EQ(messages, QStringList{QStringLiteral("Extract not supported for this filetype.")});
}

// The window's components are the registry's families, named like the form's.
TEST_F(MainWindowTest, ComponentsComeFromTheRegistry) {
  // Every slot is checked: a slot has a live extractor exactly when its registry entry has a
  // factory.
  for (int i = 0; i < kExtractorSlotCount; ++i) {
    const auto slot = static_cast<ExtractorSlot>(i);
    // slotName is streamed into the failure text, so a failure names the slot.
    EXPECT_EQ(window->extractor(slot) != nullptr, extractorEntry(slot).make != nullptr) << slotName(slot);
    if (window->extractor(slot) != nullptr) {
      EXPECT_EQ(window->extractor(slot)->Name, slotName(slot));
    }
  }
  EXPECT_EQ(slotName(ExtractorSlot::UnZIP), "UnZIP1");
  EXPECT_EQ(slotName(WriterSlot::DuvuDave), "DuvuDave1");
  EXPECT_EQ(extractorSlotFor(atLzhExe), ExtractorSlot::UnLHA);
  EXPECT_EQ(extractorSlotFor(atPAK), ExtractorSlot::UnARC);
  // Some kinds have no extractor slot: an HA archive lists but cannot be extracted, as the earlier
  // HA test shows.
  EXPECT_EQ(extractorSlotFor(atHA), std::nullopt);
  EXPECT_EQ(writerSlotFor(atLZH), WriterSlot::Lha);
  EXPECT_EQ(writerSlotFor(atLhaExe), std::nullopt);
}

// ---- the bar and the menus ---------------------------------------------------------------

TEST_F(MainWindowTest, TheBarShowsFiveButtonsWithTheirHintsAndKeepsTheWriterButtonsHidden) {
  window->FormCreate({});
  // Each pair holds a button number and its tooltip. The numbers are not in order, and the order
  // of the list does not matter.
  const std::vector<std::pair<int, const char*>> visible{{2, "Open Archive"},
                                                         {4, "Extract Archive File(s)"},
                                                         {8, "Abort Operation"},
                                                         {6, "Help"},
                                                         {7, "Close Varno Plus Extensions"}};
  for (const auto& [number, hint] : visible) {
    ASSERT_NE(window->SpeedButton(number), nullptr);
    EXPECT_FALSE(window->SpeedButton(number)->isHidden()) << number;
    EXPECT_EQ(window->SpeedButton(number)->toolTip(), QString::fromLatin1(hint)) << number;
  }
  // The writer buttons exist but stay hidden.
  for (int number : {1, 3, 5, 9}) {
    ASSERT_NE(window->SpeedButton(number), nullptr);
    EXPECT_TRUE(window->SpeedButton(number)->isHidden()) << number;
  }
  // What the hidden writer commands say while no archive is open.
  window->AddFiles1Click();
  window->DeleteSelected1Click();
  EXPECT_EQ(messages, (QStringList{QStringLiteral("Open archive before adding files"),
                                   QStringLiteral("No files selected to delete")}));
}

TEST_F(MainWindowTest, TheMenusCarryTheirShortcutsAndTheKeysWork) {
  const QString file = archive(QStringLiteral("sample.zip"), folderMembers());
  window->FormCreate({});
  EXPECT_EQ(window->Open1()->shortcut(), QKeySequence(QStringLiteral("Ctrl+O")));
  EXPECT_EQ(window->Close1()->shortcut(), QKeySequence(QStringLiteral("Ctrl+C")));
  EXPECT_EQ(window->Exit1()->shortcut(), QKeySequence(QStringLiteral("Ctrl+X")));
  EXPECT_EQ(window->Extract1()->shortcut(), QKeySequence(QStringLiteral("Ctrl+E")));
  EXPECT_EQ(window->Refresh1()->text(), QStringLiteral("&Refresh"));
  EXPECT_EQ(window->Sort1()->text(), QStringLiteral("Sort"));

  // The window must be shown and active before key clicks, because shortcuts only fire in an
  // active window.
  window->show();
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  chosenFile = file;
  // The key goes to the list, but the menu shortcut still opens the archive through the stubbed
  // chooser, which returns chosenFile.
  QTest::keyClick(window->ListView1(), Qt::Key_O, Qt::ControlModifier);
  ASSERT_EQ(window->ListView1()->rowCount(), 5);
  // Ctrl+C closes the archive even while the list has the focus.
  window->ListView1()->setFocus();
  QTest::keyClick(window->ListView1(), Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(window->ListView1()->rowCount(), 0);
  EXPECT_TRUE(window->VevAR1().ArchiveFile().empty());
}

// ---- totals -----------------------------------------------------------------------------

TEST_F(MainWindowTest, AListClickTotalsTheSelectionAndAStatusClickTheWholeArchive) {
  const QString file = archive(QStringLiteral("sample.zip"), folderMembers());
  openAtStart(file);
  // The window is sized and shown so that the rows have real on-screen rectangles for clickRow.
  window->resize(1000, 500);
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  // These are the whole-archive totals, saved before any selection changes them.
  const QStringList all = totals(*window);

  clickRow(*window, 1);
  // Control adds row 3 to the selection of row 1, so the totals cover exactly those two rows.
  clickRow(*window, 3, Qt::ControlModifier);
  const TArchiveListItem* manual = window->ListView1()->row(1);
  const TArchiveListItem* main = window->ListView1()->row(3);
  EXPECT_EQ(totals(*window), expectedTotals(2, manual->unpackedSize + main->unpackedSize,
                                            manual->packedSize + main->packedSize));

  // A click anywhere on the status bar switches back to whole-archive totals, even while rows
  // remain selected.
  QTest::mouseClick(window->StatusBar1(), Qt::LeftButton);
  EXPECT_EQ(totals(*window), all);

  // A click on the empty part of the list clears the selection: the whole archive again.
  clickRow(*window, 0);
  // A plain click replaces the earlier selection with row 0 alone.
  EXPECT_EQ(window->StatusBar1()->panelText(0), QStringLiteral("Files: 1"));
  TArchiveListView* list = window->ListView1();
  // The click point is 10 pixels from the left edge and 5 pixels above the bottom of the viewport.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(10, list->viewport()->height() - 5));
  EXPECT_FALSE(list->hasSelection());
  EXPECT_EQ(totals(*window), all);
}

TEST_F(MainWindowTest, RefreshingTwiceKeepsTheTotalsOfTheFirstListing) {
  const QString file = archive(QStringLiteral("sample.zip"), folderMembers());
  openAtStart(file);
  const QStringList first = totals(*window);
  // The packed sum from the first listing is kept to check it against later refreshes.
  const qint64 packed = window->listedPackedSum();

  window->Refresh1Click();
  window->Refresh1Click();
  EXPECT_EQ(window->ListView1()->rowCount(), 5);
  // After two more listings the packed sum must equal the first one, not two or three times it.
  EXPECT_EQ(window->listedPackedSum(), packed);
  // This calls the status bar handler directly, without showing the window, to ask for the
  // whole-archive totals.
  window->StatusBar1Click();
  EXPECT_EQ(totals(*window), first);
  EXPECT_EQ(window->pbxLed()->color(), QColor(Qt::green));
}

// ---- sorting ----------------------------------------------------------------------------

struct SortCase {
  // The name shown in test output and used as the instance name.
  const char* name;
  int column;
  // The file names in the order the first header click must produce.
  std::vector<const char*> ascending;  // file names, first to last
};

// Gives gtest a readable description of each case in its output.
void PrintTo(const SortCase& c, std::ostream* os) { *os << c.name; }

class SortTest : public MainWindowTest, public ::testing::WithParamInterface<SortCase> {};

TEST_P(SortTest, AHeaderClickSortsAscendingAndASecondClickDescending) {
  const SortCase& c = GetParam();
  openAtStart(archive(QStringLiteral("sortable.zip"), sortableMembers()));
  window->resize(1000, 400);
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));

  QStringList expected;
  for (const char* name : c.ascending) expected << QString::fromLatin1(name);
  // The first click on a column sorts it ascending.
  clickHeader(*window, c.column);
  EXPECT_EQ(columnTexts(*window, colFileName), expected);
  EXPECT_EQ(window->sortColumn(), c.column);
  EXPECT_TRUE(window->sortAscending());

  // The second click on the same column must show exactly the reverse order.
  std::reverse(expected.begin(), expected.end());
  clickHeader(*window, c.column);
  EXPECT_EQ(columnTexts(*window, colFileName), expected);
  EXPECT_FALSE(window->sortAscending());
}

// The name generator uses each case's name, so the names must be unique and form valid
// identifiers.
INSTANTIATE_TEST_SUITE_P(
    Columns, SortTest,
    ::testing::Values(
        // Names without regard to case.
        SortCase{"FileName", colFileName, {"Alpha.txt", "beta.txt", "delta.txt", "gamma.txt"}},
        // Date and time: the three members of one day in the order of their times.
        SortCase{"DateTime", colDateTime, {"Alpha.txt", "delta.txt", "gamma.txt", "beta.txt"}},
        // Numbers, not texts ("900" < "1000" < "3000" < "12000").
        SortCase{"Unpacked", colUnpacked, {"gamma.txt", "beta.txt", "delta.txt", "Alpha.txt"}},
        SortCase{"Ratio", colRatio, {"Alpha.txt", "gamma.txt", "delta.txt", "beta.txt"}}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(MainWindowTest, ClickingThePercentHeaderTwiceSortsByRatioDescending) {
  openAtStart(archive(QStringLiteral("sortable.zip"), sortableMembers()));
  window->resize(1000, 400);
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  clickHeader(*window, colRatio);
  clickHeader(*window, colRatio);
  std::vector<int> ratios;
  // Reads the numeric ratio field, not the text, so the order is checked on numbers.
  for (int i = 0; i < window->ListView1()->rowCount(); ++i) ratios.push_back(window->ListView1()->row(i)->ratio);
  // Walking the list backwards, the values must not fall, so from top to bottom they never rise.
  EXPECT_TRUE(std::is_sorted(ratios.rbegin(), ratios.rend())) << "ratios must fall from top to bottom";
  // A strict drop between first and last rules out a list whose ratios are all equal.
  EXPECT_GT(ratios.front(), ratios.back());
  EXPECT_EQ(window->ListView1()->header()->sortIndicatorSection(), colRatio);
  EXPECT_EQ(window->ListView1()->header()->sortIndicatorOrder(), Qt::DescendingOrder);
  EXPECT_TRUE(window->ListView1()->header()->isSortIndicatorShown());

  // A fresh listing comes in archive order, and the header stops claiming a sort.
  window->Refresh1Click();
  EXPECT_EQ(window->ListView1()->row(0)->text(colFileName), QStringLiteral("beta.txt"));
  EXPECT_FALSE(window->ListView1()->header()->isSortIndicatorShown());
}

TEST_F(MainWindowTest, PackedSizesSortAsNumbersAndSortFromTheMenuPointsAtTheHeaders) {
  openAtStart(archive(QStringLiteral("sortable.zip"), sortableMembers()));
  // The column click handler is called directly, with no shown window and no header click.
  window->ListView1ColumnClick(colPacked);
  std::vector<qint64> sizes;
  // Sizes are read as numbers, so a text sort such as "1000" before "900" would fail this check.
  for (int i = 0; i < window->ListView1()->rowCount(); ++i) sizes.push_back(window->ListView1()->row(i)->packedSize);
  EXPECT_TRUE(std::is_sorted(sizes.begin(), sizes.end()));

  window->Sort1Click();
  EXPECT_EQ(messages, QStringList{QStringLiteral("Click on the column headers")});
}

// ---- error boxes ------------------------------------------------------------------------

struct ErrorCase {
  const char* name;
  int code;
  const char* expected;  // nullptr: no box
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class ErrorTextTest : public MainWindowTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(ErrorTextTest, TheErrorEventShowsTheCodeAndItsText) {
  const ErrorCase& c = GetParam();
  // The handler is called directly with a fixed archive name, so each expected text begins with
  // "A.ZIP".
  window->VevAR1Error(window->VevAR1(), "A.ZIP", "0", c.code);
  if (c.expected == nullptr) {
    EXPECT_TRUE(messages.isEmpty()) << messages.join('|').toStdString();
  } else {
    EXPECT_EQ(messages, QStringList{QString::fromLatin1(c.expected)});
  }
}

// Codes in the ranges shown produce either an error box or a general message box. The last two
// cases must produce no box at all.
INSTANTIATE_TEST_SUITE_P(
    Codes, ErrorTextTest,
    ::testing::Values(
        ErrorCase{"Error", 25118, "A.ZIP\r\rError#: 25118\r\rError: File fails CRC check\r\rOnError event..."},
        ErrorCase{"LastError", 25350, "A.ZIP\r\rError#: 25350\r\rError: Requires Win32 api\r\rOnError event..."},
        ErrorCase{"GeneralMessage", 26517,
                  "A.ZIP\r\rGeneral Message: 26517\r\rMessge: Invalid password\r\rOnError event..."},
        ErrorCase{"VolumeNoticeIsNotShown", 25903, nullptr},
        ErrorCase{"NothingToDoIsNotShown", 26999, nullptr}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(MainWindowTest, OpeningAFileThatIsNoArchiveShowsTheReadersError) {
  const QString file = path(QStringLiteral("letter.zip"));
  // Plain text under a .zip name makes the reader reject it by content, not by extension.
  ASSERT_TRUE(writeFile(file, QByteArray("Dear reader,\nthis is no archive.\n").repeated(20)));
  chosenFile = file;
  window->FormCreate({});
  // The stubbed chooser returns the letter, so Open goes straight to the reader.
  window->Open1Click();

  // The expected text is taken from the message table, so this test follows that table's wording.
  const std::string_view text = messageText(msg::UnknownFileType);
  ASSERT_EQ(messages.size(), 1);
  EXPECT_EQ(messages.front(), QStringLiteral("letter.zip\r\rError#: 25202\r\rError: ") +
                                  QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())) +
                                  QStringLiteral("\r\rOnError event..."));
  EXPECT_EQ(window->ListView1()->rowCount(), 0);
  // The LED is green again, so the error did not leave the window looking busy.
  EXPECT_EQ(window->pbxLed()->color(), QColor(Qt::green)) << "the window waits again after the error";
}

}  // namespace
}  // namespace varno::test
