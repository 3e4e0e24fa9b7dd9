// The LHA extractor: archives written by jlha (levels 0, 1, 2; -lh0-, -lh5-, -lh6-, -lh7-;
// folders) and the shared public fixtures come out as lhasa extracts them (and as the
// manifest lists them); -lh1- and -lh4- streams written by jLHA, wrapped in headers of
// each level, the same. Hand-made members show what no peer writes: unsupported methods,
// hostile names and links, permissions and dates, the walk's rules; and a damage pass.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "archive/extract/unlha.hpp"
#include "codecs/lzh_test_support.hpp"
#include "common/fixture_manifest.hpp"
#include "lzh_family_test_support.hpp"

namespace varno::lzh_family_test {
namespace {

// Builds the path of a jlha-written archive in the local fixture folder's lha subfolder; the peer
// tests and the damage pass both read from it.
std::string lhaFixture(const std::string& name) { return std::string(VARNO_FIXTURES_DIR) + "/lha/" + name; }

// Adds lhasa as the comparison peer to the shared LZH-family extraction helpers, so every test
// here can set our output beside lhasa's.
class UnLhaTest : public LzhFamilyExtractTest {
protected:
    // lhasa's extraction of archive into peer/ (a fresh folder).
    Tree lhasaTree(const std::string& archive, const std::string& folder = "peer") {
        // Runs "lhasa x" on the archive through peerTree into the given folder, "peer" unless
        // another is named, and returns the resulting tree.
        return peerTree("lhasa x", archive, folder);
    }
};

// ---- archives written by jlha ----------------------------------------------------------------

class UnLhaPeerArchives : public UnLhaTest, public ::testing::WithParamInterface<const char*> {};

// Each jlha archive must extract clean and give the same tree as lhasa: six files, the empty
// folder dir/empty, and matching modification times file by file. Skipped when lhasa is absent.
TEST_P(UnLhaPeerArchives, SameFilesFoldersAndTimesAsLhasa) {
    if (!haveTool("lhasa")) GTEST_SKIP() << "lhasa is not installed";
    const std::string archive = lhaFixture(GetParam());
    const auto r = extract(archive);
    expectClean(*r);
    const Tree ours = treeOf(dir.host("ours"));
    expectSameTree(ours, lhasaTree(archive));
    EXPECT_EQ(ours.files.size(), 6u);
    EXPECT_TRUE(ours.folders.count("dir/empty"));
    // The member's time, as lhasa gives it (the stored seconds are even).
    for (const auto& [name, bytes] : ours.files) {
        // Both copies are stat'ed by the same relative name, and times are compared in whole
        // seconds through st_mtime.
        struct stat a {}, b {};
        ASSERT_EQ(::stat(dir.host("ours/" + name).c_str(), &a), 0);
        ASSERT_EQ(::stat(dir.host("peer/" + name).c_str(), &b), 0);
        EXPECT_EQ(a.st_mtime, b.st_mtime) << name;
    }
}

// Test names take characters 0–1 and 3–5 of the file name, so "l0-lh5.lzh" gives "l0_lh5"; new
// names must keep that layout for the test names to stay distinct.
INSTANTIATE_TEST_SUITE_P(Jlha, UnLhaPeerArchives,
                         ::testing::Values("l0-lh5.lzh", "l1-lh6.lzh", "l2-lh7.lzh", "l2-lh5.lzh"),
                         [](const auto& p) {
                             std::string n = p.param;
                             return n.substr(0, 2) + "_" + n.substr(3, 3);
                         });

// ---- the shared public fixtures ----------------------------------------------------------------

class UnLhaPublicFixtures : public UnLhaTest, public ::testing::WithParamInterface<const char*> {};

// Each shared fixture must match its manifest: files by name, size and SHA-256, folders present,
// link entries absent, and no file beyond the manifest's count. A missing fixture skips instead of
// failing.
TEST_P(UnLhaPublicFixtures, MembersMatchTheManifestAndLhasa) {
    const std::string fixture = std::string("lzh/") + GetParam();
    const std::string archive = std::string(VARNO_SHARED_FIXTURES_DIR) + "/" + fixture;
    if (!fs::exists(archive)) GTEST_SKIP() << "shared fixture missing: " << archive;
    const auto r = extract(archive);
    expectClean(*r);
    const Tree ours = treeOf(dir.host("ours"));
    int files = 0;
    for (const test::ManifestMember& m : test::manifestMembers(fixture)) {
        if (m.folder) {
            // Folders are made; the link entries (name|target) never are, in any form.
            const std::size_t bar = m.name.find('|');
            if (bar == std::string::npos)
                EXPECT_TRUE(ours.folders.count(m.name.substr(0, m.name.size() - 1))) << m.name;
            else
                EXPECT_FALSE(fs::exists(fs::symlink_status(dir.host("ours/" + m.name.substr(0, bar))))) << m.name;
            continue;
        }
        ++files;
        ASSERT_TRUE(ours.files.count(m.name)) << m.name;
        EXPECT_EQ(static_cast<std::int64_t>(ours.files.at(m.name).size()), m.size) << m.name;
        EXPECT_EQ(unzip_test::sha256Hex(ours.files.at(m.name)), m.sha256) << m.name;
    }
    // With every manifest file found, equal counts prove no extra file was written.
    EXPECT_EQ(ours.files.size(), static_cast<std::size_t>(files));
    EXPECT_TRUE(ours.links.empty());
    // The lhasa comparison passes filesOnly and foldCase as true.
    if (haveTool("lhasa")) expectSameTree(ours, lhasaTree(archive), /*filesOnly=*/true, /*foldCase=*/true);
}

// Test names replace every non-alphanumeric character with '_', so "LH0.LZH" becomes "LH0_LZH".
INSTANTIATE_TEST_SUITE_P(Lzh, UnLhaPublicFixtures,
                         ::testing::Values("LH0.LZH", "LH113.LZH", "LH5.LZH", "t.lzh",
                                           "test_read_format_lha_header0.lzh", "test_read_format_lha_header1.lzh",
                                           "test_read_format_lha_header2.lzh", "test_read_format_lha_lh0.lzh",
                                           "test_read_format_lha_lh6.lzh", "test_read_format_lha_lh7.lzh",
                                           "test_read_format_lha_withjunk.lzh"),
                         [](const auto& p) {
                             std::string n = p.param;
                             for (char& c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

// A level 3 header must end the run with BadFileHeader as both the run error and the only logged
// error, with no file written.
TEST_F(UnLhaTest, LevelThreeIsABadHeader) {
    const std::string archive = std::string(VARNO_SHARED_FIXTURES_DIR) + "/lzh/test_read_format_lha_header3.lzh";
    if (!fs::exists(archive)) GTEST_SKIP() << "shared fixture missing: " << archive;
    const auto r = extract(archive);
    EXPECT_EQ(r->runError, msg::BadFileHeader);
    EXPECT_EQ(r->log.errors, std::vector<int>{msg::BadFileHeader});
    EXPECT_TRUE(treeOf(dir.host("ours")).files.empty());
}

// ---- -lh1- and -lh4- streams of jLHA in headers of each level ----------------------------------

struct JlhaStream {
    // Codec fixture under lzh/ holding the raw packed stream.
    const char* file;
    // Method id written into each member's header.
    const char* method;
    // Returns the bytes the stream must decode to.
    Bytes (*content)();
};

class UnLhaJlhaStreams : public UnLhaTest, public ::testing::WithParamInterface<JlhaStream> {};

// The same packed stream is wrapped in level 0, 1 and 2 headers; all three files must decode to
// the expected content, and lhasa must agree when installed.
TEST_P(UnLhaJlhaStreams, EveryLevelAsLhasa) {
    const Bytes packed = varno::readFile(test::codecFixture(std::string("lzh/") + GetParam().file));
    ASSERT_FALSE(packed.empty());
    const Bytes content = GetParam().content();
    std::vector<LhaMember> members;
    // Levels 0 and 1 are built field by field; level 2 comes from lhaLevel2 with an empty folder.
    for (int level = 0; level < 2; ++level) {
        LhaMember m;
        m.level = level;
        m.name = "level" + std::to_string(level) + ".bin";
        m.method = GetParam().method;
        m.content = content;
        // packed holds the jLHA stream read from the fixture, and content holds what it must
        // decode to.
        m.packed = packed;
        members.push_back(m);
    }
    LhaMember two = lhaLevel2("", "level2.bin", content);
    two.method = GetParam().method;
    two.packed = packed;
    members.push_back(two);
    const std::string archive = write("streams.lzh", lhaArchive(members));

    const auto r = extract(archive);
    expectClean(*r);
    const Tree ours = treeOf(dir.host("ours"));
    ASSERT_EQ(ours.files.size(), 3u);
    for (const auto& [name, bytes] : ours.files) EXPECT_TRUE(bytes == content) << name;
    if (haveTool("lhasa")) expectSameTree(ours, lhasaTree(archive));
}

// Names replace non-alphanumerics with '_', e.g. "mixed-random.lh1" becomes "mixed_random_lh1".
INSTANTIATE_TEST_SUITE_P(Methods, UnLhaJlhaStreams,
                         ::testing::Values(JlhaStream{"mixed.lh4", "-lh4-", [] { return test::jlhaMixedData(); }},
                                           JlhaStream{"tiny.lh4", "-lh4-", [] { return bytesOf("ab"); }},
                                           JlhaStream{"mixed-random.lh1", "-lh1-",
                                                      [] {
                                                          return test::concat(
                                                              {test::jlhaMixedData(), varno::randomBytes(24000, 4)});
                                                      }},
                                           JlhaStream{"tiny.lh1", "-lh1-", [] { return bytesOf("ab"); }}),
                         [](const auto& p) {
                             std::string n = p.param.file;
                             for (char& c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

// ---- methods no decoder here reads ------------------------------------------------------------

TEST_F(UnLhaTest, UnknownMethodsFailTheirMemberOnlyAndCreateNothing) {
    // The stream read from tiny.lh4 serves only as packed bytes for members whose method is never
    // decoded.
    const Bytes lh5 = varno::readFile(test::codecFixture("lzh/tiny.lh4"));
    std::vector<LhaMember> members;
    // -lz5- has the fourth character of -lh5-, and -lzs- data would make nonsense as -lh5-.
    for (const char* method : {"-lzs-", "-lz5-", "-lz4-", "-lh2-", "-lh3-", "-lhx-", "-pm0-", "xlh5x"}) {
        LhaMember m;
        // The name is "m" plus the method from its second character, cut to four, plus ".bin":
        // "-lzs-" gives "mlzs.bin" and "xlh5x" gives "mlh5.bin"; all eight are distinct.
        m.name = std::string("m") + (method + 1);
        m.name.resize(4);
        m.name += ".bin";
        m.method = method;
        m.content = bytesOf("ab");
        m.packed = lh5;
        members.push_back(m);
    }
    // A member in the default method placed after the eight shows the run goes on past refused
    // members.
    LhaMember good;
    good.name = "good.txt";
    good.content = bytesOf("still here");
    members.push_back(good);
    const auto r = extract(write("methods.lzh", lhaArchive(members)));
    EXPECT_EQ(r->runError, 0);
    // One UnsupportedMethod error per refused member, while the run error stays 0.
    EXPECT_EQ(r->log.errors, std::vector<int>(8, msg::UnsupportedMethod));
    EXPECT_EQ(std::count(r->log.lines.begin(), r->log.lines.end(), "end good.txt pass"), 1);
    const Tree ours = treeOf(dir.host("ours"));
    ASSERT_EQ(ours.files.size(), 1u) << "no file for a member that cannot be decoded";
    EXPECT_TRUE(ours.files.at("good.txt") == bytesOf("still here"));
}

// ---- names, links and the target folder ---------------------------------------------------------

TEST_F(UnLhaTest, NamesStayInsideTheTargetAndLinksAreNeverMade) {
    // A directory symlink "link" inside the target, pointing to a sibling folder, is planted
    // before extraction.
    fs::create_directories(dir.host("ours"));
    fs::create_directories(dir.host("elsewhere"));
    fs::create_directory_symlink(dir.host("elsewhere"), dir.host("ours/link"));
    std::vector<LhaMember> members;
    const auto plain = [&](const std::string& name, const std::string& text) {
        LhaMember m;
        m.name = name;
        m.content = bytesOf(text);
        members.push_back(m);
    };
    // Backslash-separated parent steps; the file must land as evil0.txt at the top of the target.
    plain("..\\..\\evil0.txt", "0");
    plain("/etc/evil1.txt", "1");
    plain("link\\through.txt", "2");
    // A level 2 folder field using 0xFF as separator with parent steps; expected as evil2.txt at
    // the top.
    members.push_back(lhaLevel2("..\xff..\xff", "evil2.txt", bytesOf("3")));
    members.push_back(lhaLevel2("", "../evil3.txt", bytesOf("4")));
    // A symbolic link that would lead out, then a file written "through" it.
    LhaMember link = lhaLevel2("", "escape|..", {});
    link.method = "-lhd-";
    members.push_back(link);
    // Because no link is created, this lands in a real folder, escape/x.txt.
    members.push_back(lhaLevel2("escape", "x.txt", bytesOf("5")));
    // A level 0 link member whose target climbs three levels.
    LhaMember link0;
    link0.method = "-lhd-";
    link0.name = "up|../../..";
    members.push_back(link0);

    const auto r = extract(write("hostile.lzh", lhaArchive(members)));
    EXPECT_EQ(r->runError, 0);
    // An empty "elsewhere" shows nothing was written through the planted link.
    EXPECT_TRUE(fs::is_empty(dir.host("elsewhere")));
    const Tree ours = treeOf(dir.host("ours"));
    // The planted link must be the only link in the target afterwards.
    EXPECT_EQ(ours.links, std::set<std::string>{"link"}) << "no link is created";
    for (const auto& [name, bytes] : ours.files) EXPECT_EQ(name.find(".."), std::string::npos) << name;
    EXPECT_TRUE(ours.files.count("evil0.txt"));
    EXPECT_TRUE(ours.files.count("etc/evil1.txt"));
    EXPECT_TRUE(ours.files.count("evil2.txt"));
    EXPECT_TRUE(ours.files.count("evil3.txt"));
    EXPECT_TRUE(ours.files.count("escape/x.txt"));
    // Only the member that would go through the link in the target is refused.
    EXPECT_EQ(r->log.errors, std::vector<int>{msg::OpenError});
    // Only the target, the planted folder and the archive may sit in the temp folder, so no
    // hostile name wrote above the target.
    for (const auto& e : fs::directory_iterator(dir.host())) {
        const std::string n = e.path().filename().string();
        EXPECT_TRUE(n == "ours" || n == "elsewhere" || n == "hostile.lzh") << n;
    }
}

// ---- permissions, dates, attributes ---------------------------------------------------------------

TEST_F(UnLhaTest, UnixPermissionsAndTimesFromTheHeaders) {
    // The umask is pinned to 022 so the expected modes do not depend on the environment; it is
    // restored right after extraction.
    const ::mode_t saved = ::umask(022);
    // Extended header 0x50 carries the Unix mode as two bytes, low first: 0100755 is 0x81ED,
    // stored as 0xED, 0x81.
    const auto perm = [](std::uint16_t mode) {
        return testing::LhaExtended{0x50, std::string{static_cast<char>(mode & 0xFF), static_cast<char>(mode >> 8)}};
    };
    std::vector<LhaMember> members{
        lhaLevel2("", "exec.sh", bytesOf("#!/bin/sh\n"), {perm(0100755)}),
        lhaLevel2("", "setuid", bytesOf("s"), {perm(0104755)}),
        lhaLevel2("", "readonly.txt", bytesOf("r"), {perm(0100444)}),
    };
    LhaMember dos;  // level 0: the DOS read-only attribute and a DOS stamp
    dos.name = "DOSRO.TXT";
    dos.content = bytesOf("dos");
    // DOS attribute 0x21 sets the read-only bit 0x01 and the archive bit 0x20.
    dos.attribute = 0x21;
    members.push_back(dos);
    const auto r = extract(write("modes.lzh", lhaArchive(members)));
    ::umask(saved);
    expectClean(*r);
    const auto mode = [&](const std::string& name) {
        struct stat st {};
        EXPECT_EQ(::stat(dir.host("ours/" + name).c_str(), &st), 0) << name;
        // Masking with 07777 keeps the set-id bits, so their removal can be seen.
        return st.st_mode & 07777;
    };
    EXPECT_EQ(mode("exec.sh"), 0755u);
    EXPECT_EQ(mode("setuid"), 0755u) << "set-id bits are dropped";
    EXPECT_EQ(mode("readonly.txt"), 0444u);
    // For the DOS member only the write bits are checked, and all three must be clear.
    EXPECT_EQ(mode("DOSRO.TXT") & 0222, 0u);
    struct stat st {};
    ASSERT_EQ(::stat(dir.host("ours/exec.sh").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1686125350);
    ASSERT_EQ(::stat(dir.host("ours/DOSRO.TXT").c_str(), &st), 0);
    // The level 0 member's DOS stamp is compared after both sides are converted to date-time
    // values.
    EXPECT_EQ(DosStampToDateTime(testing::kStamp), UnixTimeToDateTime(st.st_mtime));

    // SetDateTo CurDate leaves the time of writing.
    const auto now = extract(write("modes.lzh", lhaArchive({lhaLevel2("", "now.txt", bytesOf("n"))})),
                             [](TUnBase& x) { x.SetSetDateTo(CurDate); }, "now");
    ASSERT_EQ(::stat(dir.host("now/now.txt").c_str(), &st), 0);
    EXPECT_GT(st.st_mtime, 1700000000);
}

// ---- the walk ---------------------------------------------------------------------------------------

TEST_F(UnLhaTest, EventsSpecsAndDamagedData) {
    // Four level-0 members; bad.txt is given the CRC 0x1234, which fails the check of its data.
    LhaMember a, b, bad, c;
    a.name = "a.txt";
    a.content = bytesOf("first");
    b.name = "sub\\b.txt";
    b.content = bytesOf("second");
    bad.name = "bad.txt";
    bad.content = bytesOf("bad data");
    bad.crc = 0x1234;
    c.name = "c.txt";
    c.content = bytesOf("third");
    const std::string archive = write("walk.lzh", lhaArchive({a, b, bad, c}));

    // Damaged data fail only their member; nothing is reported when OnEnd is assigned.
    const auto all = extract(archive);
    // Members are numbered from 1, backslashes are reported as slashes, and the run goes on to
    // c.txt after bad.txt fails.
    EXPECT_EQ(all->log.lines,
              (std::vector<std::string>{"activate", "begin 1 a.txt", "end a.txt pass", "begin 2 sub/b.txt",
                                        "end sub/b.txt pass", "begin 3 bad.txt", "end bad.txt fail", "begin 4 c.txt",
                                        "end c.txt pass", "deactivate"}));

    // Without wildcards the run ends after the first member extracted; a name matching
    // nothing is no error (no 26999).
    const auto one = extract(archive, [](TUnBase& x) { x.SetFileSpec("sub\\b.txt"); }, "one");
    // The spec matches sub\b.txt, which is reported as number 1.
    EXPECT_EQ(one->log.lines,
              (std::vector<std::string>{"activate", "begin 1 sub/b.txt", "end sub/b.txt pass", "deactivate"}));
    const auto none = extract(archive, [](TUnBase& x) { x.SetFileSpec("nothing"); }, "none");
    EXPECT_EQ(none->log.lines, (std::vector<std::string>{"activate", "deactivate"}));

    // A member refused by OnBegin gets no OnEnd and no file; without OnEnd a CRC failure is 25118.
    const auto declined = extract(
        archive,
        [](TUnBase& x) {
            // OnEnd is removed and OnBegin wrapped, so logging continues while a.txt is declined
            // by setting extract to false.
            x.OnEnd = nullptr;
            const auto logged = x.OnBegin;
            x.OnBegin = [logged](TZipCommon& s, const std::string& FN, int n, bool& extract) {
                logged(s, FN, n, extract);
                if (FN.find("a.txt") != std::string::npos) extract = false;
            };
        },
        "declined");
    // The only error is CrcFailed from bad.txt; declining a.txt raises none.
    EXPECT_EQ(declined->log.errors, std::vector<int>{msg::CrcFailed});
    EXPECT_FALSE(fs::exists(dir.host("declined/a.txt")));
    EXPECT_TRUE(fs::exists(dir.host("declined/c.txt")));
}

TEST_F(UnLhaTest, SelfExtractorAndDataBehindTheEndMarker) {
    LhaMember a;
    a.name = "a.txt";
    a.content = bytesOf("inside a program");
    // The archive sits behind a 2048-byte MZ stub, with 300 spaces after it.
    Bytes sfx = unzip_test::mzStub(2048);
    const Bytes archive = lhaArchive({a});
    sfx.insert(sfx.end(), archive.begin(), archive.end());
    // Bytes behind the end marker are never taken for a member.
    sfx.insert(sfx.end(), 300, 0x20);
    const auto r = extract(write("sfx.exe", sfx));
    // The result's extractor is set when the file is recognized as an LHA self-extractor.
    ASSERT_TRUE(r->extractor) << "an LHA self-extractor is detected";
    expectClean(*r);
    EXPECT_TRUE(treeOf(dir.host("ours")).files.at("a.txt") == bytesOf("inside a program"));
}

// ---- damage -----------------------------------------------------------------------------------------

TEST(UnLhaDamage, TruncatedAndFlippedArchivesFailSafely) {
    test::ScopedTempDir dir;
    // CurrentFolderGuard restores the working folder after the damage passes.
    unzip_test::CurrentFolderGuard cwd;
    ASSERT_TRUE(dir.valid());
    // The damage pass runs over three jlha fixtures, one for each header level 0, 1 and 2.
    for (const char* name : {"l0-lh5.lzh", "l2-lh7.lzh", "l1-lh6.lzh"}) damagePass(readFile(lhaFixture(name)), "lzh", dir);
    // -lh1- and -lh4- members, level 1 headers with extended headers.
    LhaMember lh1;
    lh1.level = 1;
    lh1.name = "mixed.bin";
    lh1.method = "-lh1-";
    lh1.content = test::concat({test::jlhaMixedData(), varno::randomBytes(24000, 4)});
    lh1.packed = varno::readFile(test::codecFixture("lzh/mixed-random.lh1"));
    // Extended header 2 gives the folder "dir" ended by 0xFF; header 0x50 gives mode 0100755 as
    // its two bytes, low first.
    lh1.ext = {{2, "dir\xff"}, {0x50, std::string("\xed\x81", 2)}};
    // lh4 copies lh1's level, name and extended headers, and differs only in method, content and
    // packed stream.
    LhaMember lh4 = lh1;
    lh4.method = "-lh4-";
    lh4.content = test::jlhaMixedData();
    lh4.packed = varno::readFile(test::codecFixture("lzh/mixed.lh4"));
    damagePass(lhaArchive({lh1, lh4}), "lzh", dir, 120, 32);
}

} // namespace
} // namespace varno::lzh_family_test
