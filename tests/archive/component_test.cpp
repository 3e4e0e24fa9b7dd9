// Properties, setters and shared operations of the component base.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "archive/framework/component.hpp"
#include "archive/framework/helpers.hpp"
#include "common/scoped_temp_dir.hpp"
#include "fake_format.hpp"
#include "platform/files.hpp"

namespace varno {
namespace {

namespace fs = std::filesystem;

// Restores the current folder, which ArchiveFile and the writers change.
class CwdGuard {
public:
    // Records the current folder on construction, and the destructor switches back to it, so a
    // test that changes folder must create one first.
    CwdGuard() : m_saved(fs::current_path()) {}
    ~CwdGuard() { fs::current_path(m_saved); }

private:
    fs::path m_saved;
};

// Checks the numeric values the enumerations carry and the percent step each progress setting
// stands for, 5 through 25.
TEST(Enumerations, KeepTheirOrder) {
    EXPECT_EQ(mtStore, 0);
    EXPECT_EQ(mtDeflate, 1);
    EXPECT_EQ(mtFuse, 2);
    EXPECT_EQ(mtFrozen, 3);
    EXPECT_EQ(mtGreatest, 4);
    EXPECT_EQ(mtFastest, 5);
    EXPECT_EQ(OrigDate, 0);
    EXPECT_EQ(CurDate, 1);
    EXPECT_EQ(swAdd, 0);
    EXPECT_EQ(swMove, 1);
    EXPECT_EQ(swDelete, 2);
    EXPECT_EQ(swRead, 3);
    const int steps[] = {progressStepPercent(Five), progressStepPercent(Ten), progressStepPercent(Fifteen),
                         progressStepPercent(Twenty), progressStepPercent(TwentyFive)};
    EXPECT_EQ(std::vector<int>(std::begin(steps), std::end(steps)), (std::vector<int>{5, 10, 15, 20, 25}));
}

// Checks freshly built objects of the shared base, the extractor fake and the writer fake, before
// any setter or the loaded hook runs.
TEST(Defaults, OfTheThreeBases) {
    TZipCommon common;
    EXPECT_TRUE(common.UseStoredDirs());
    EXPECT_FALSE(common.Cancel());
    EXPECT_EQ(common.ArcType(), atNA);
    // 2000 is also the lowest value the setter accepts, as the clamp table below shows.
    EXPECT_EQ(common.ZipCmntBufSize(), 2000);

    test::FakeUnArc extractor;
    EXPECT_EQ(extractor.FileSpec(), "*.*");
    EXPECT_EQ(extractor.ProgressNotify(), Ten);
    EXPECT_EQ(extractor.SetDateTo(), OrigDate);
    EXPECT_TRUE(extractor.io().keepStoredDate);
    EXPECT_TRUE(extractor.Passwords().empty());

    test::FakeWriter writer;
    EXPECT_EQ(writer.Switch(), swAdd);
    EXPECT_EQ(writer.ProgressNotify(), Ten);
    EXPECT_TRUE(writer.FileSpec().empty());
    EXPECT_FALSE(writer.StoreDirs());
    EXPECT_FALSE(writer.RecurseDirs());
    // 33 is 32 | 1, the archive and read-only bits, which TArcFileAttr sets by default.
    EXPECT_EQ(writer.FileAttribute().mask(), 33);
}

// The About text is fixed: its setter leaves the value unchanged.
TEST(Properties, AboutIsFixed) {
    TZipCommon c;
    const std::string about = c.About();
    EXPECT_FALSE(about.empty());
    c.SetAbout("something else");
    EXPECT_EQ(c.About(), about);
}

// A value handed to SetZipCmntBufSize and the value it should read back.
struct ClampCase {
    int set, reads;
};
class ZipCmntBufSizeTest : public testing::TestWithParam<ClampCase> {};
TEST_P(ZipCmntBufSizeTest, IsClamped) {
    TZipCommon c;
    c.SetZipCmntBufSize(GetParam().set);
    EXPECT_EQ(c.ZipCmntBufSize(), GetParam().reads);
}
// Values below 2000, negatives included, read as 2000, and values above 32767 read as 32767.
// Values from 2000 to 32767 are kept, so 1999 becomes 2000 and 32768 becomes 32767.
INSTANTIATE_TEST_SUITE_P(Values, ZipCmntBufSizeTest,
                         testing::Values(ClampCase{100, 2000}, ClampCase{40000, 32767}, ClampCase{-5, 2000},
                                         ClampCase{1999, 2000}, ClampCase{2000, 2000}, ClampCase{5000, 5000},
                                         ClampCase{32767, 32767}, ClampCase{32768, 32767}));

// A method outside the allowed set is ignored and the previous one kept: mtFuse is refused, so
// mtDeflate stays.
TEST(Properties, CompressMethodOnlyTakesAllowedValues) {
    test::FakeWriter zipLike;
    zipLike.SetAllowedMethods({mtStore, mtDeflate});
    zipLike.SetCompressMethod(mtDeflate);
    EXPECT_EQ(zipLike.CompressMethod(), mtDeflate);
    zipLike.SetCompressMethod(mtFuse);
    EXPECT_EQ(zipLike.CompressMethod(), mtDeflate);
    zipLike.SetCompressMethod(mtStore);
    EXPECT_EQ(zipLike.CompressMethod(), mtStore);
    // Before the loaded hook sets the allowed methods nothing is accepted, so a value set
    // early gives way to the writer's forced one.
    test::FakeWriter early;
    early.SetCompressMethod(mtFrozen);
    EXPECT_EQ(early.CompressMethod(), mtStore);
    // Running the loaded hook afterwards does not bring back the value refused earlier.
    early.Loaded();
    EXPECT_EQ(early.CompressMethod(), mtStore);
}

// Forward slashes become backslashes. An empty spec stays empty until Loaded runs; after that it
// reads as "*.*", also when set empty again.
TEST(Properties, TextFileSpecConvertsSlashesAndBecomesStarDotStarOnceLoaded) {
    test::FakeUnArc c;
    c.SetFileSpec("dir/sub/*.txt");
    EXPECT_EQ(c.FileSpec(), "dir\\sub\\*.txt");
    c.SetFileSpec("");
    EXPECT_EQ(c.FileSpec(), "");  // not loaded yet
    c.Loaded();
    EXPECT_EQ(c.FileSpec(), "*.*");
    c.SetFileSpec("");
    EXPECT_EQ(c.FileSpec(), "*.*");
}

TEST(Properties, WriterFileSpecListKeepsNamePartsOfNonEmptyLines) {
    test::FakeWriter w;
    w.SetFileSpec({"", "c:/data/*.txt", "README", "sub\\x?.doc", ""});
    EXPECT_EQ(w.FileSpec(), (std::vector<std::string>{"*.txt", "README", "x?.doc"}));
    w.AddFileSpec("\\data\\*.c");
    EXPECT_EQ(w.FileSpec().back(), "\\data\\*.c");
}

// Slashes become backslashes and a trailing backslash is added. An empty value reads as empty
// without an archive, and as the archive's folder once one is set.
TEST(Properties, ExtractDirRules) {
    CwdGuard cwd;
    test::ScopedTempDir tmp;
    test::FakeUnArc c;
    c.SetExtractDir("out/sub");
    EXPECT_EQ(c.ExtractDir(), "out\\sub\\");
    // A host folder named "a\\b" stays one folder (its "\\" is a NUL in component form).
    c.SetExtractDir(platform::fromHostPath("out/a\\b"));
    EXPECT_EQ(c.ExtractDir(), std::string("out\\a\0b\\", 8));
    c.SetExtractDir("\\already\\");
    EXPECT_EQ(c.ExtractDir(), "\\already\\");
    c.SetExtractDir("");
    EXPECT_EQ(c.ExtractDir(), "") << "no archive: empty";
    // A fake archive with no members, written to the temporary folder, gives SetArchiveFile a file
    // whose folder an empty ExtractDir then takes.
    test::writeHostFile(tmp.host("a.fak"), test::buildFake({}));
    c.SetArchiveFile(tmp.component("a.fak"));
    c.SetExtractDir("");
    EXPECT_EQ(c.ExtractDir(), tmp.component() + "\\");
}

// The first program hook counts event pumps. Setting Cancel pumps once, and reading ArchiveFile
// clears Cancel and pumps a second time.
TEST(Properties, CancelAssignmentsProcessEventsAndReadingArchiveFileResetsCancel) {
    test::FakeUnArc c;
    int pumped = 0;
    c.setProgramHooks({[&] { ++pumped; }, {}, false});
    c.SetCancel(true);
    EXPECT_EQ(pumped, 1);
    EXPECT_TRUE(c.Cancel());
    (void)c.ArchiveFile();
    EXPECT_FALSE(c.Cancel());
    EXPECT_EQ(pumped, 2);
}

// CurDate clears keepStoredDate and OrigDate sets it, so the io flag tracks the date choice.
TEST(Properties, SetDateToFeedsTheKeepStoredDateFlag) {
    test::FakeUnArc c;
    c.SetSetDateTo(CurDate);
    EXPECT_FALSE(c.io().keepStoredDate);
    c.SetSetDateTo(OrigDate);
    EXPECT_TRUE(c.io().keepStoredDate);
}

// DefaultDir falls back to the current folder plus a trailing backslash when blank, made only of
// spaces, or naming a folder that does not exist. A folder that exists is trimmed of the spaces
// around it and gets a trailing backslash.
TEST(Properties, DefaultDirRules) {
    CwdGuard cwd;
    test::ScopedTempDir tmp;
    fs::create_directory(tmp.host("data"));
    fs::current_path(tmp.host());
    const std::string here = platform::currentDirectory() + "\\";
    test::FakeWriter w;
    EXPECT_EQ(w.DefaultDir(), here) << "blank reads as the current folder";
    w.SetDefaultDir("  " + tmp.component("data") + "  ");
    EXPECT_EQ(w.DefaultDir(), tmp.component("data") + "\\");
    w.SetDefaultDir(tmp.component("missing"));
    EXPECT_EQ(w.DefaultDir(), here);
    w.SetDefaultDir("   ");
    EXPECT_EQ(w.DefaultDir(), here);
}

TEST(ArchiveFile, SettingItDetectsTheKindAndMakesItsFolderCurrent) {
    CwdGuard cwd;
    test::ScopedTempDir tmp;
    fs::create_directory(tmp.host("arc"));
    // The string takes 14 characters, so the file holds the literal's 13 characters and its
    // terminating NUL, beginning with the ZIP local header signature.
    test::writeHostFile(tmp.host("arc/z.zip"), std::string("PK\x03\x04 and more", 14));
    TZipCommon c;
    // The 99 is overwritten when the file is set: HeaderOffset reads 1 afterwards, as does
    // ArchiveStart.
    c.HeaderOffset = 99;
    c.SetArchiveFile(tmp.host("arc/z.zip"));  // "/" is accepted and converted
    EXPECT_EQ(c.ArchiveFile(), tmp.component("arc\\z.zip"));
    EXPECT_EQ(c.ArcType(), atZIP);
    EXPECT_EQ(c.ArchiveStart, 1);
    EXPECT_EQ(c.ArchiveSize, 14);
    EXPECT_EQ(c.HeaderOffset, 1);
    // Setting the file also makes its folder the current one, which is why the test holds a
    // CwdGuard.
    EXPECT_EQ(fs::current_path(), fs::path(tmp.host("arc")));

    // Clearing the name resets the kind to atNA.
    c.SetArchiveFile("");
    EXPECT_EQ(c.ArcType(), atNA);
    EXPECT_EQ(c.ArchiveFile(), "");

    test::writeHostFile(tmp.host("arc/tiny"), std::string("abc"));
    // A 3-byte file holding "abc" gives atFileError rather than atNA.
    c.SetArchiveFile(tmp.component("arc\\tiny"));
    EXPECT_EQ(c.ArcType(), atFileError);
}

// ---- BuildFileName ------------------------------------------------------------------------

struct BuildCase {
    // The stored name handed to BuildFileName.
    const char* stored;
    bool useStoredDirs;
    const char* expected;  // FileName after "\OUT\"; "" for an empty FileName
    // Whether nameRefused() must report the name as turned down.
    bool refused;
};

class BuildFileNameTest : public testing::TestWithParam<BuildCase> {};

// ExtractDir "\\OUT" gets a trailing backslash, so every built name begins with "\\OUT\\".
TEST_P(BuildFileNameTest, MakesOutputPathsBelowExtractDir) {
    TZipCommon c;
    c.SetExtractDir("\\OUT");
    c.SetUseStoredDirs(GetParam().useStoredDirs);
    c.BuildFileName(GetParam().stored);
    const std::string expected = *GetParam().expected ? std::string("\\OUT\\") + GetParam().expected : "";
    EXPECT_EQ(c.FileName, expected);
    EXPECT_EQ(c.nameRefused(), GetParam().refused);
}

// Drive letters and leading backslashes are dropped, and ".." parts are removed rather than
// resolved, so "a/../../x" gives "a\\x". Repeated separators collapse and a trailing one is kept;
// without stored folders only the last part is used. A name whose last part is "." or ".." is
// refused and FileName emptied either way, while an empty name just gives an empty FileName.
INSTANTIATE_TEST_SUITE_P(
    Names, BuildFileNameTest,
    testing::Values(BuildCase{"", true, "", false}, BuildCase{"a.txt", true, "a.txt", false},
                    BuildCase{"d/e/f.txt", true, "d\\e\\f.txt", false},
                    BuildCase{"d/e/f.txt", false, "f.txt", false},
                    BuildCase{"C:\\A\\B.TXT", true, "A\\B.TXT", false},
                    BuildCase{"C:\\A\\B.TXT", false, "B.TXT", false},
                    BuildCase{"C:B.TXT", true, "B.TXT", false}, BuildCase{"\\A\\B.TXT", true, "A\\B.TXT", false},
                    BuildCase{"../../x", true, "x", false}, BuildCase{"a/../../x", true, "a\\x", false},
                    BuildCase{"a//b///c", true, "a\\b\\c", false}, BuildCase{"sub/", true, "sub\\", false},
                    BuildCase{"..", true, "", true}, BuildCase{"..", false, "", true},
                    BuildCase{"a/.", true, "", true}, BuildCase{"x/../..", false, "", true}));

// BuildFileName on an empty ExtractDir fills it with the current folder and a trailing backslash
// before joining the name.
TEST(BuildFileName, EmptyExtractDirTakesTheCurrentFolder) {
    CwdGuard cwd;
    test::ScopedTempDir tmp;
    fs::current_path(tmp.host());
    TZipCommon c;
    c.BuildFileName("a.txt");
    EXPECT_EQ(c.ExtractDir(), tmp.component() + "\\");
    EXPECT_EQ(c.FileName, tmp.component("a.txt"));
}

// In a writer, ScanDir is put in front of the name only once StoreDirs is on, and an empty name
// stays empty either way.
TEST(BuildFileName, WriterJoinsScanDirOnlyWithStoreDirs) {
    test::FakeWriter w;
    w.ScanDir = "\\home\\u\\data";
    w.BuildFileName("f.txt");
    EXPECT_EQ(w.FileName, "f.txt");
    w.SetStoreDirs(true);
    w.BuildFileName("f.txt");
    EXPECT_EQ(w.FileName, "\\home\\u\\data\\f.txt");
    w.BuildFileName("");
    EXPECT_EQ(w.FileName, "");
}

// ---- AskNextVolume ------------------------------------------------------------------------

TEST(AskNextVolume, WithoutAHandlerReports25132) {
    CwdGuard cwd;
    TZipCommon c;
    std::vector<std::string> errors;
    c.OnError = [&](TZipCommon&, const std::string& fn, const std::string& vol, int code) {
        errors.push_back(fn + " " + vol + " " + std::to_string(code));
    };
    std::string dir = "\\nowhere\\", fn = "X.A01";
    // With no next-volume handler and the file missing, the call fails and reports one error with
    // an empty file name, the volume and code 25132.
    EXPECT_FALSE(c.AskNextVolume(dir, fn, "1"));
    EXPECT_EQ(errors, (std::vector<std::string>{" 1 25132"}));
}

TEST(AskNextVolume, AsksUntilTheFileExistsAndMovesThere) {
    CwdGuard cwd;
    test::ScopedTempDir tmp;
    fs::create_directory(tmp.host("disk2"));
    test::writeHostFile(tmp.host("disk2/X.A01"), std::string("vol"));
    TZipCommon c;
    int asks = 0;
    // The first answer changes nothing, so the file is still missing and the handler is asked
    // again; the second answer names the folder holding it.
    c.OnNextVolume = [&](TZipCommon&, std::string& dir, std::string& fn, const std::string& vol, bool& cancel) {
        EXPECT_EQ(vol, "1");
        EXPECT_FALSE(cancel);
        ++asks;
        if (asks == 2) {
            dir = tmp.component("disk2");
            fn = tmp.component("disk2\\X.A01");  // a full path: only its name is kept
        }
    };
    std::string dir = tmp.component() + "\\", fn = "X.A01";
    // dir gains a trailing backslash, fn is cut to its name part, and the current folder moves to
    // the volume's folder.
    EXPECT_TRUE(c.AskNextVolume(dir, fn, "1"));
    EXPECT_EQ(asks, 2);
    EXPECT_EQ(dir, tmp.component("disk2") + "\\");
    EXPECT_EQ(fn, "X.A01");
    EXPECT_EQ(fs::current_path(), fs::path(tmp.host("disk2")));
}

TEST(AskNextVolume, PresentFileNeedsNoQuestionAndCancelEndsIt) {
    CwdGuard cwd;
    test::ScopedTempDir tmp;
    test::writeHostFile(tmp.host("X.A01"), std::string("vol"));
    fs::current_path(tmp.host());
    TZipCommon c;
    int asks = 0;
    c.OnNextVolume = [&](TZipCommon&, std::string&, std::string&, const std::string&, bool& cancel) {
        ++asks;
        cancel = true;
    };
    std::string dir, fn = "X.A01";
    // X.A01 is in the current folder, so no question is asked and the empty dir is filled with
    // that folder. X.A02 is missing, so the handler is asked once, cancels, and the call fails.
    EXPECT_TRUE(c.AskNextVolume(dir, fn, "1"));
    EXPECT_EQ(asks, 0);
    EXPECT_EQ(dir, tmp.component() + "\\");
    fn = "X.A02";
    EXPECT_FALSE(c.AskNextVolume(dir, fn, "2"));
    EXPECT_EQ(asks, 1);
}

// A volume found in the set's folder is taken from there, not from the current folder
// (which an earlier answer may have moved elsewhere).
TEST(AskNextVolume, AVolumeFoundInDirStaysInDir) {
    CwdGuard cwd;
    test::ScopedTempDir tmp;
    fs::create_directories(tmp.host("set"));
    fs::create_directories(tmp.host("elsewhere"));
    test::writeHostFile(tmp.host("set/X.A01"), std::string("vol"));
    fs::current_path(tmp.host("elsewhere"));
    TZipCommon c;
    int asks = 0;
    c.OnNextVolume = [&](TZipCommon&, std::string&, std::string&, const std::string&, bool&) { ++asks; };
    std::string dir = tmp.component("set"), fn = "X.A01";
    // The volume is found in dir although the current folder is elsewhere, so no question is asked
    // and dir only gains its trailing backslash.
    EXPECT_TRUE(c.AskNextVolume(dir, fn, "1"));
    EXPECT_EQ(asks, 0);
    EXPECT_EQ(dir, tmp.component("set") + "\\");
}

// ---- TArcFileAttr, TCompObjectList ------------------------------------------------------

TEST(TArcFileAttr, FlagsDriveTheMaskExceptDirectory) {
    // Default flags give 33 (archive 32, read-only 1). Hidden, system and volume-ID add 2, 4 and 8
    // for 47, and clearing archive and read-only leaves 14. The directory flag changes nothing,
    // and clearing hidden leaves 12.
    TArcFileAttr a;
    EXPECT_TRUE(a.ftArchive());
    EXPECT_TRUE(a.ftReadOnly());
    EXPECT_FALSE(a.ftHidden() || a.ftSysFile() || a.ftVolumeID() || a.ftDirectory());
    EXPECT_EQ(a.mask(), 33);
    a.SetftHidden(true);
    a.SetftSysFile(true);
    a.SetftVolumeID(true);
    EXPECT_EQ(a.mask(), 33 | 2 | 4 | 8);
    a.SetftArchive(false);
    a.SetftReadOnly(false);
    EXPECT_EQ(a.mask(), 2 | 4 | 8);
    a.SetftDirectory(true);
    EXPECT_EQ(a.mask(), 2 | 4 | 8);
    a.SetftHidden(false);
    a.SetftHidden(false);  // clearing twice leaves the bit clear
    EXPECT_EQ(a.mask(), 4 | 8);
}

// Assign copies each flag, yet the target's mask keeps its own default 33 instead of following the
// copied flags.
TEST(TArcFileAttr, AssignCopiesTheFlagsButNotTheMask) {
    TArcFileAttr from;
    from.SetftHidden(true);
    from.SetftArchive(false);
    from.SetftDirectory(true);
    TArcFileAttr to;
    to.Assign(from);
    EXPECT_TRUE(to.ftHidden());
    EXPECT_FALSE(to.ftArchive());
    EXPECT_TRUE(to.ftDirectory());
    EXPECT_EQ(to.mask(), 33);
}

// Lookups ignore case, items() keeps the order of addition, a missing name gives nullptr, and
// clear() empties the list.
TEST(TCompObjectList, KeepsOrderAndFindsNamesWithoutRegardToCase) {
    TCompObjectList list;
    TCompObject a, b;
    a.packedSize = 1;
    b.packedSize = 2;
    list.add("Dir\\Readme.TXT", a);
    list.add("other", b);
    ASSERT_NE(list.find("DIR\\README.txt"), nullptr);
    EXPECT_EQ(list.find("dir\\readme.txt")->packedSize, 1u);
    EXPECT_EQ(list.find("missing"), nullptr);
    EXPECT_EQ(list.items()[1].first, "other");
    list.clear();
    EXPECT_TRUE(list.empty());
    EXPECT_FALSE(list.contains("other"));
}

} // namespace
} // namespace varno
