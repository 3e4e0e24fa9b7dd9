// The ARJ extractor: archives written by arj with methods 0 to 4 and folders, a set split
// with -v so that one member spans three volumes, and a self-extractor come out as `arj x`
// extracts them. The per-part CRC rule of split members, missing volumes (asked for,
// declined, without a handler), members refused alone (garbled, unknown method), the walk
// through volumes past a member that is not extracted, and a damage pass.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>

#include "archive/extract/unarj.hpp"
#include "archive/formats/arj.hpp"
#include "common/fixture_manifest.hpp"
#include "lzh_family_test_support.hpp"

namespace varno::lzh_family_test {
namespace {

// Words, so that every method finds matches; seeded, so every run has the same archives.
Bytes words(std::size_t size, std::uint32_t seed) {
    // Ten words, picked by (x >> 16) % 10 of a linear congruential state. With seed 1 the first
    // step gives x = 1103527590, whose bits from 16 up are 16838, so the first word is "literal ".
    static const char* const kWords[] = {"alpha ", "beta ", "gamma ", "delta ", "volume ", "part ", "window ",
                                         "match\n", "literal ", "header "};
    Bytes out;
    std::uint32_t x = seed;
    while (out.size() < size) {
        x = x * 1103515245u + 12345u;
        const char* w = kWords[(x >> 16) % 10];
        out.insert(out.end(), w, w + std::strlen(w));
    }
    // Whole words are appended until size is reached or passed, so the last word is cut to make
    // the length exact, e.g. 150000 bytes for text.txt.
    out.resize(size);
    return out;
}

Bytes noise(std::size_t size, std::uint32_t seed) {
    Bytes out(size);
    std::uint32_t x = seed;
    // Each byte is the top eight bits of the next state, so the same seed always gives the same
    // bytes.
    for (auto& b : out) b = static_cast<std::uint8_t>((x = x * 1664525u + 1013904223u) >> 24);
    return out;
}

class UnArjTest : public LzhFamilyExtractTest {
protected:
    // Skips the whole suite when arj is missing, since every test here either runs arj or compares
    // against it.
    void SetUp() override {
        LzhFamilyExtractTest::SetUp();
        // If the base setup already failed fatally, returns before the skip so that failure is not
        // hidden as a skip.
        if (HasFatalFailure()) return;
        if (!haveTool("arj")) GTEST_SKIP() << "arj is not installed";
    }

    // A source tree: text, random bytes, runs, an empty file, nested and empty folders.
    void makeSource() {
        // Five regular files in all, which is the count SameFilesFoldersPermissionsAndTimesAsArj
        // expects.
        writeFile(dir.host("src/text.txt"), words(150000, 1));
        writeFile(dir.host("src/noise.bin"), noise(20000, 2));
        writeFile(dir.host("src/runs.bin"), unzip_test::Bytes(40000, 'r'));
        writeFile(dir.host("src/empty.txt"), {});
        writeFile(dir.host("src/dir/sub/deep.txt"), bytesOf("deep inside\n"));
        // Only created as a folder, so arj must record it as an empty directory entry.
        fs::create_directories(dir.host("src/dir/emptydir"));
    }
    // arj's extraction of archive (and its volumes) into folder.
    Tree arjTree(const std::string& archive, const std::string& folder = "peer") {
        // The peer tree is always built by arj itself, with -v so that it follows the volumes of a
        // split set too.
        return peerTree("arj x -v -y", archive, folder);
    }
};

// ---- archives written by arj ------------------------------------------------------------------

class UnArjMethods : public UnArjTest, public ::testing::WithParamInterface<int> {};

// GetParam() is the arj method number, 0 to 4, passed to arj as -m.
TEST_P(UnArjMethods, SameFilesFoldersPermissionsAndTimesAsArj) {
    makeSource();
    ::chmod(dir.host("src/noise.bin").c_str(), 0751);
    const std::string archive = dir.host("m" + std::to_string(GetParam()) + ".arj");
    ASSERT_TRUE(sh("cd " + q(dir.host("src")) + " && arj a -m" + std::to_string(GetParam()) + " -r -a1 -y " +
                   q(archive) + " '*'"));
    // Extracts into the folder "ours", which is the folder treeOf reads below.
    const auto r = extract(archive);
    expectClean(*r);
    const Tree ours = treeOf(dir.host("ours"));
    expectSameTree(ours, arjTree(archive));
    EXPECT_EQ(ours.files.size(), 5u);
    EXPECT_TRUE(ours.folders.count("dir/emptydir"));
    for (const auto& [name, bytes] : ours.files) {
        struct stat a {}, b {};
        ASSERT_EQ(::stat(dir.host("ours/" + name).c_str(), &a), 0);
        ASSERT_EQ(::stat(dir.host("peer/" + name).c_str(), &b), 0);
        // Both times are compared in two-second steps: 101 and 100 both divide to 50 and count as
        // equal, while 102 divides to 51.
        EXPECT_EQ(a.st_mtime / 2, b.st_mtime / 2) << name;  // DOS stamps keep even seconds
        // Only the rwx bits are compared; the file-type bits are masked out.
        EXPECT_EQ(a.st_mode & 0777, b.st_mode & 0777) << name;
    }
}

// Names the five instances m0 to m4 after the method.
INSTANTIATE_TEST_SUITE_P(Arj, UnArjMethods, ::testing::Values(0, 1, 2, 3, 4),
                         [](const auto& p) { return "m" + std::to_string(p.param); });

TEST_F(UnArjTest, PublicFixturesMatchTheirManifest) {
    for (const char* name : {"ARJ020B.ARJ", "t.arj"}) {
        const std::string fixture = std::string("arj/") + name;
        const std::string archive = std::string(VARNO_SHARED_FIXTURES_DIR) + "/" + fixture;
        // The whole test is skipped at the first missing fixture, so a fixture that comes later in
        // the list is not checked either.
        if (!fs::exists(archive)) GTEST_SKIP() << "shared fixture missing: " << archive;
        // Each fixture extracts into its own folder, so the file count below sees only that
        // fixture's members.
        const std::string folder = std::string("out-") + name;
        const auto r = extract(archive, {}, folder);
        expectClean(*r);
        const Tree ours = treeOf(dir.host(folder));
        std::size_t files = 0;
        for (const test::ManifestMember& m : test::manifestMembers(fixture)) {
            if (m.folder) continue;
            ++files;
            ASSERT_TRUE(ours.files.count(m.name)) << m.name;
            EXPECT_EQ(unzip_test::sha256Hex(ours.files.at(m.name)), m.sha256) << m.name;
        }
        // Matching the manifest's file count also fails any extra file that the manifest does not
        // list.
        EXPECT_EQ(ours.files.size(), files) << name;
    }
}

// ---- a set split over volumes ---------------------------------------------------------------------

class UnArjVolumes : public UnArjTest {
protected:
    void SetUp() override {
        UnArjTest::SetUp();
        // The base setup skips the test when arj is missing; nothing else here can run without
        // arj.
        if (IsSkipped()) return;
        // first.txt fits the first volume; big.txt (compressed) then spans three volumes;
        // last.txt lies in the last one.
        writeFile(dir.host("src/first.txt"), words(3000, 3));
        writeFile(dir.host("src/big.txt"), words(900000, 4));
        writeFile(dir.host("src/last.txt"), words(2000, 5));
        fs::create_directories(dir.host("set"));
        // -v35K makes volumes of 35K, so the compressed 900000-byte big.txt has to run on into the
        // volumes .a01 and .a02.
        ASSERT_TRUE(sh("cd " + q(dir.host("src")) + " && arj a -m1 -v35K -y " + q(dir.host("set/vol.arj")) +
                       " first.txt big.txt last.txt"));
        set = dir.host("set/vol.arj");
        // The member spans (at least) three volumes.
        ASSERT_TRUE(fs::exists(dir.host("set/vol.a02")));
    }
    std::string set;
};

TEST_F(UnArjVolumes, ASplitMemberComesOutWholeAsArjWritesIt) {
    const auto r = extract(set);
    expectClean(*r);
    const Tree ours = treeOf(dir.host("ours"));
    expectSameTree(ours, arjTree(set));
    EXPECT_TRUE(ours.files.at("big.txt") == words(900000, 4));
    // Members are numbered 1 to 3 in archive order, and big.txt gets one begin and one end even
    // though it spans volumes.
    EXPECT_EQ(r->log.lines, (std::vector<std::string>{"activate", "begin 1 first.txt", "end first.txt pass",
                                                       "begin 2 big.txt", "end big.txt pass", "begin 3 last.txt",
                                                       "end last.txt pass", "deactivate"}));
}

TEST_F(UnArjVolumes, EachPartIsCheckedAgainstItsOwnCrc) {
    // Each part's header carries the CRC-32 of that part's data, not of the whole member:
    // checking the whole against any one header's CRC would fail an intact member.
    std::vector<std::uint32_t> partCrcs;
    // Overwritten by each big.txt header found, so after the loop it holds the CRC from the last
    // volume's header, the one for the final part only.
    std::uint32_t lastPartCrc = 0;
    for (const char* volume : {"vol.arj", "vol.a01", "vol.a02"}) {
        const Bytes bytes = readFile(dir.host(std::string("set/") + volume));
        MemoryBytes in(bytes);
        // Each volume starts with its own main header, and its member headers follow from that
        // header's dataOffset.
        arj::ReadResult main = arj::readHeader(in, 0);
        ASSERT_TRUE(main.ok());
        for (std::int64_t at = main.header.dataOffset;;) {
            const arj::ReadResult h = arj::readHeader(in, at);
            // The walk stops at the first header that does not read, which is the end marker or
            // the end of the volume.
            if (!h.ok()) break;
            if (h.header.name() == "big.txt") lastPartCrc = h.header.fileCrc;
            at = h.header.nextHeaderOffset();
        }
    }
    EXPECT_NE(lastPartCrc, crc32(words(900000, 4)));

    // One flipped byte in the middle volume's data fails the member (as `arj t` fails it);
    // the members around it are whole.
    Bytes middle = readFile(dir.host("set/vol.a01"));
    // vol.a01 holds only a middle part of big.txt, so a flip at its midpoint damages that member's
    // data and nothing else.
    middle[middle.size() / 2] ^= 0x40;
    writeFile(dir.host("set/vol.a01"), middle);
    const auto r = extract(set);
    // A damaged member fails on its own; the run error stays 0.
    EXPECT_EQ(r->runError, 0);
    EXPECT_NE(std::find(r->log.lines.begin(), r->log.lines.end(), "end big.txt fail"), r->log.lines.end());
    EXPECT_NE(std::find(r->log.lines.begin(), r->log.lines.end(), "end last.txt pass"), r->log.lines.end());
    // sh returns false when arj t exits with a non-zero status.
    EXPECT_FALSE(sh("cd " + q(dir.host("set")) + " && arj t -v -y vol.arj")) << "arj t fails it too";
}

TEST_F(UnArjVolumes, AMemberInALaterVolumeIsFoundPastTheSplitOne) {
    // Only last.txt is selected, yet reaching it means walking through vol.a01, which holds
    // nothing but a part of big.txt; the member count in the log starts at 1 for the selected
    // member.
    const auto r = extract(set, [](TUnBase& x) { x.SetFileSpec("last.txt"); });
    expectClean(*r);
    EXPECT_EQ(r->log.lines,
              (std::vector<std::string>{"activate", "begin 1 last.txt", "end last.txt pass", "deactivate"}));
    EXPECT_TRUE(treeOf(dir.host("ours")).files.at("last.txt") == words(2000, 5));
}

TEST_F(UnArjVolumes, AMissingVolumeIsAskedForOrReported) {
    fs::create_directories(dir.host("moved"));
    // Moving vol.a01 away leaves a gap in the middle of the set, which cuts big.txt apart.
    fs::rename(dir.host("set/vol.a01"), dir.host("moved/vol.a01"));

    // Without a handler: 25132, the member fails, and the run says a volume was missing.
    const auto alone = extract(set, {}, "alone");
    EXPECT_EQ(alone->runError, msg::FileNotFound);
    EXPECT_EQ(alone->log.errors, std::vector<int>{msg::FileNotFound});
    EXPECT_NE(std::find(alone->log.lines.begin(), alone->log.lines.end(), "end big.txt fail"), alone->log.lines.end());

    // A handler that names the folder holding it: the member comes out whole.
    std::vector<std::string> asked;
    // The handler answers with a folder in the component's path form, not a host path.
    const std::string moved = platform::fromHostPath(dir.host("moved"));
    const auto found = extract(
        set,
        [&](TUnBase& x) {
            // Records the volume asked for and points Dir at the folder holding it; Cancel is left
            // unset, so the run goes on.
            x.OnNextVolume = [&](TZipCommon&, std::string& Dir, std::string& FN, const std::string& VolumeID, bool&) {
                asked.push_back(FN + " " + VolumeID);
                Dir = moved;
            };
        },
        "found");
    expectClean(*found);
    // Only one volume is asked for, since vol.a02 is still next to vol.arj.
    EXPECT_EQ(asked, std::vector<std::string>{"vol.a01 1"});
    EXPECT_TRUE(treeOf(dir.host("found")).files.at("big.txt") == words(900000, 4));

    // A handler that gives up: reported, the run ends there and says so.
    const auto declined = extract(
        set,
        [](TUnBase& x) {
            x.OnNextVolume = [](TZipCommon&, std::string&, std::string&, const std::string&, bool& Cancel) {
                Cancel = true;
            };
        },
        "declined");
    EXPECT_EQ(declined->runError, msg::FileNotFound);
    EXPECT_EQ(declined->log.errors, std::vector<int>{msg::FileNotFound});
    EXPECT_EQ(declined->log.lines.back(), "deactivate");
    EXPECT_NE(std::find(declined->log.lines.begin(), declined->log.lines.end(), "end big.txt fail"),
              declined->log.lines.end());
    // The run ends at the declined volume, so last.txt, which lies after it, is never reached.
    EXPECT_FALSE(fs::exists(dir.host("declined/last.txt")));
}

// ---- a self-extractor ------------------------------------------------------------------------------

TEST_F(UnArjTest, SelfExtractorAsArj) {
    makeSource();
    ASSERT_TRUE(sh("cd " + q(dir.host("src")) + " && arj a -m2 -r -y " + q(dir.host("plain.arj")) + " '*'"));
    // A 6000-byte MZ stub in front of the plain archive, so the archive has to be found after the
    // stub.
    Bytes sfx = unzip_test::mzStub(6000);
    const Bytes plain = readFile(dir.host("plain.arj"));
    sfx.insert(sfx.end(), plain.begin(), plain.end());
    const std::string archive = write("sfx.exe", sfx);
    const auto r = extract(archive);
    // A null extractor would mean the input was never taken for an ARJ archive.
    ASSERT_TRUE(r->extractor);
    expectClean(*r);
    expectSameTree(treeOf(dir.host("ours")), arjTree(archive), /*filesOnly=*/true);
}

// ---- members refused alone --------------------------------------------------------------------------

testing::ArjMember arjMember(const std::string& name, const Bytes& content, int method = 0) {
    // Stored-size and original-size are both the content length and the CRC is that of the
    // content, so with the default method 0 the data is written raw.
    testing::ArjMember m(name, {}, static_cast<std::uint32_t>(content.size()),
                         static_cast<std::uint32_t>(content.size()), crc32(content));
    m.method = method;
    return m;
}

// A main header, the members with their data, the end marker.
Bytes arjWithData(const std::vector<std::pair<testing::ArjMember, Bytes>>& members) {
    Bytes b;
    testing::ArjMember main("A.ARJ");
    main.fileType = arj::kMainHeader;
    testing::putArjHeader(b, main);
    for (const auto& [m, data] : members) {
        testing::putArjHeader(b, m);
        b.insert(b.end(), data.begin(), data.end());
    }
    // The header id followed by a basic header size of 0 ends the archive.
    put16(b, arj::kHeaderId);
    put16(b, 0);
    return b;
}

TEST_F(UnArjTest, RefusedMembersFailAloneAndTheRestIsExtracted) {
    const Bytes a = bytesOf("garbled data"), good = bytesOf("good data"), other = bytesOf("other");
    testing::ArjMember garbled = arjMember("garbled.txt", a);
    garbled.flags = arj::kFlagGarbled;
    testing::ArjMember method9 = arjMember("method9.txt", a, 9);
    testing::ArjMember chapter = arjMember("chapter.txt", a);
    chapter.fileType = 5;
    // Refused members sit before, between and after the two good ones, so each good member has to
    // be reached past a refused one.
    const auto r = extract(write("refused.arj", arjWithData({{garbled, a},
                                                              {arjMember("good.txt", good), good},
                                                              {method9, a},
                                                              {chapter, a},
                                                              {arjMember("other.txt", other), other}})));
    EXPECT_EQ(r->runError, 0);
    // One error for each refused member, in archive order: the garbled flag, method 9 and file
    // type 5.
    EXPECT_EQ(r->log.errors, (std::vector<int>{msg::PasswordProtected, msg::UnsupportedMethod, msg::UnknownFileType}));
    const Tree ours = treeOf(dir.host("ours"));
    EXPECT_EQ(ours.files.size(), 2u) << "no file for a refused member";
    EXPECT_TRUE(ours.files.at("good.txt") == good);
    EXPECT_TRUE(ours.files.at("other.txt") == other);
    EXPECT_NE(std::find(r->log.lines.begin(), r->log.lines.end(), "end garbled.txt fail"), r->log.lines.end());

    // The public garbled member: refused, nothing written.
    const std::string p = std::string(VARNO_SHARED_FIXTURES_DIR) + "/arj/p.arj";
    if (fs::exists(p)) {
        const auto pr = extract(p, {}, "p");
        EXPECT_EQ(pr->log.errors, std::vector<int>{msg::PasswordProtected});
        EXPECT_TRUE(treeOf(dir.host("p")).files.empty());
    }
}

TEST_F(UnArjTest, DeclinedMembersAreSkippedFilesAndNamesStayInside) {
    const Bytes one = bytesOf("one"), two = bytesOf("two");
    const std::string archive =
        write("names.arj", arjWithData({{arjMember("../../up.txt", one), one}, {arjMember("/abs/two.txt", two), two}}));
    // OnBegin refuses the first: 26900, no OnEnd, no file.
    const auto r = extract(archive, [](TUnBase& x) {
        const auto logged = x.OnBegin;
        // Calls the logging handler first so that the begin line is still recorded; the flag is
        // then set true only for the name holding "two", so the first member is refused.
        x.OnBegin = [logged](TZipCommon& s, const std::string& FN, int n, bool& e) {
            logged(s, FN, n, e);
            e = FN.find("two") != std::string::npos;
        };
    });
    EXPECT_EQ(r->log.errors, std::vector<int>{msg::SkippedFile});
    // The leading "../../" and "/" are dropped from the names, and the refused member gets error
    // 26900 and no end line.
    EXPECT_EQ(r->log.lines, (std::vector<std::string>{"activate", "begin 1 up.txt", "error 26900 up.txt",
                                                       "begin 2 abs/two.txt", "end abs/two.txt pass", "deactivate"}));
    const Tree ours = treeOf(dir.host("ours"));
    EXPECT_EQ(ours.files.size(), 1u);
    EXPECT_TRUE(ours.files.at("abs/two.txt") == two);
    // The temporary folder's own root lies one level above "ours", so up.txt landing there would
    // mean the name climbed out.
    EXPECT_FALSE(fs::exists(dir.host("up.txt")));
}

// ---- damage ------------------------------------------------------------------------------------------

TEST(UnArjDamage, TruncatedAndFlippedArchivesFailSafely) {
    if (!haveTool("arj")) GTEST_SKIP() << "arj is not installed";
    // A plain TEST without the fixture, so it makes its own folders: src for the sources and pass
    // for damagePass.
    test::ScopedTempDir src, pass;
    // Keeps the current folder the same when the test ends.
    unzip_test::CurrentFolderGuard cwd;
    ASSERT_TRUE(src.valid() && pass.valid());
    writeFile(src.host("text.txt"), words(60000, 7));
    writeFile(src.host("noise.bin"), noise(3000, 8));
    writeFile(src.host("d/in.txt"), words(5000, 9));
    // Methods 1 and 4 each write one archive, and that archive's bytes go to damagePass.
    for (int method : {1, 4}) {
        const std::string archive = src.host("m" + std::to_string(method) + ".arj");
        ASSERT_TRUE(sh("cd " + q(src.host()) + " && arj a -r -m" + std::to_string(method) + " -y " + q(archive) +
                       " text.txt noise.bin d"));
        damagePass(readFile(archive), "arj", pass);
    }
}

} // namespace
} // namespace varno::lzh_family_test
