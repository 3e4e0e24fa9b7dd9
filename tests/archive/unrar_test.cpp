// The RAR extractor and its library: every public RAR fixture against its manifest (plain
// members byte-identical, encrypted ones "Password protected", RAR 2.0 compression
// "Unsupported compression method", never a file for a failed member); the events of the
// run; hand-made stored archives for volume sets (a missing volume, one found through
// OnNextVolume, OnNextVol), hostile names and links; truncations and flipped bytes (no
// crash, and nothing reported as extracted that is not the member).

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "archive/extract/unrar.hpp"
#include "archive/framework/detection.hpp"
#include "archive/framework/messages.hpp"
#include "archive/registry/registry.hpp"
#include "catalogue_builders.hpp"
#include "codecs/crc.hpp"
#include "common/fixture_manifest.hpp"
#include "common/scoped_temp_dir.hpp"
#include "unzip_test_support.hpp"

namespace varno {
namespace {

namespace fs = std::filesystem;
using testing::put16;
using testing::put32;
using testing::put8;
using testing::putText;
using unzip_test::Bytes;
using unzip_test::readFile;
using unzip_test::writeFile;

std::string fixturePath(const std::string& name) { return std::string(VARNO_SHARED_FIXTURES_DIR) + "/rar/" + name; }

// The regular files below root, by relative path.
std::map<std::string, Bytes> filesBelow(const std::string& root) {
    // Keys are generic relative paths with forward slashes, so they compare directly with manifest
    // names and with the names in the "begin" and "end" log lines.
    std::map<std::string, Bytes> out;
    std::error_code ec;
    // Iteration errors set ec and end the loop without throwing, so a missing out folder gives an
    // empty map. Symlinks count as entries too, so a link the extractor made would show up as an
    // extra file.
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file() || it->is_symlink())
            out[fs::relative(it->path(), root).generic_string()] = readFile(it->path().string());
    return out;
}

// ---- hand-made RAR 1.5-4 archives with stored members -------------------------------------

Bytes block(int type, unsigned flags, const Bytes& body) {
    // Two zero bytes hold the place of the header CRC, which can only be filled in once type,
    // flags, size and body are all written.
    Bytes b;
    put16(b, 0);
    put8(b, static_cast<unsigned>(type));
    put16(b, flags);
    // The size counts the 7 fixed bytes plus the body and nothing a caller appends afterwards. An
    // empty body gives 7, and the main header's 6-byte body gives 13.
    put16(b, static_cast<unsigned>(7 + body.size()));
    b.insert(b.end(), body.begin(), body.end());
    // The CRC32 covers everything after the CRC field itself. Only its low 16 bits are kept,
    // stored low byte first in the two placeholder bytes.
    const std::uint32_t crc = crc32(std::span<const std::uint8_t>(b).subspan(2));
    b[0] = static_cast<std::uint8_t>(crc);
    b[1] = static_cast<std::uint8_t>(crc >> 8);
    return b;
}

// One file header and its data. A whole file is a single part; a file split across volumes has one
// part in each volume, told apart by the flags below.
struct StoredPart {
    std::string name;
    Bytes data;                // this part's bytes
    std::uint32_t crc;         // the part's (not last) or the whole file's (last part)
    std::uint64_t unpacked;    // the whole file's size
    unsigned flags = 0;        // split before / after
    int host = 2;              // Win32
    std::uint32_t attributes = 0x20;
};

// Builds a file block and appends the part's data after it. The block's size field excludes that
// data, so a reader learns how many bytes follow only from the packed size written first.
Bytes fileBlock(const StoredPart& p) {
    Bytes body;
    // Packed size is this part's length; unpacked size is always the whole file's, even in the
    // first part of a split file.
    put32(body, static_cast<std::uint32_t>(p.data.size()));
    put32(body, static_cast<std::uint32_t>(p.unpacked));
    put8(body, static_cast<unsigned>(p.host));
    put32(body, p.crc);
    put32(body, 0x5A8E6C20);  // 2025-04-14 13:33:00
    // Fixed version and method bytes, the same for every stored member this section builds.
    put8(body, 29);
    put8(body, 0x30);
    // The name's length comes before the attributes, while the name's bytes come last, after the
    // attributes.
    put16(body, static_cast<unsigned>(p.name.size()));
    put32(body, p.attributes);
    putText(body, p.name);
    // The part's split flags are ORed onto 0x8000, which every file block built here carries.
    Bytes b = block(0x74, 0x8000 | p.flags, body);
    b.insert(b.end(), p.data.begin(), p.data.end());
    return b;
}

// One volume: marker, main header (volume flags when part of a set), the parts, the end block.
Bytes volume(const std::vector<StoredPart>& parts, bool inSet, bool more) {
    // The 7-byte marker that opens every volume built here.
    Bytes b{'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};
    // The main header's body is six zero bytes. Its flags are 0x0011 for a volume of a set and 0
    // for a lone archive.
    const Bytes main = block(0x73, inSet ? 0x0011 : 0, Bytes(6, 0));
    b.insert(b.end(), main.begin(), main.end());
    for (const StoredPart& p : parts) {
        const Bytes f = fileBlock(p);
        b.insert(b.end(), f.begin(), f.end());
    }
    // The end block's lowest flag bit is set only when `more` is true, marking that another volume
    // follows this one.
    const Bytes end = block(0x7B, 0x4000 | (more ? 1u : 0u), {});
    b.insert(b.end(), end.begin(), end.end());
    return b;
}

// Builds a single-part file whose CRC and unpacked size both come from the full data. It has no
// split flags and keeps the default Win32 host and attributes 0x20.
StoredPart whole(std::string name, const Bytes& data) {
    return StoredPart{std::move(name), data, crc32(data), data.size()};
}

// The string's characters as bytes, with no terminator added.
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// ---- the test frame -----------------------------------------------------------------------

class UnRar : public ::testing::Test {
protected:
    // Every test writes below dir, so a temp folder that could not be made stops the test before
    // anything runs.
    void SetUp() override { ASSERT_TRUE(dir.valid()); }

    // Resets the log and makes a fresh extractor, so a test with several runs never sees events or
    // errors from an earlier run.
    void prepare(const std::string& hostPath) {
        log = unzip_test::EventLog{};
        rar = std::make_unique<TUnRAR>();
        // Events go to the log, and output is expected in the out component of the temp folder.
        log.attach(*rar, dir.component("out"), true, true);
        rar->SetArchiveFile(platform::fromHostPath(hostPath));
        rar->SetExtractDir(dir.component("out"));
    }
    // testOnly selects Test() instead of Extract(). The damage and fixture tests call this once
    // per archive.
    void run(const std::string& hostPath, bool testOnly = false) {
        prepare(hostPath);
        if (testOnly)
            rar->Test();
        else
            rar->Extract();
    }
    // Writes the bytes below the temp folder and returns the host path, ready to pass to run or
    // prepare.
    std::string write(const std::string& name, const Bytes& bytes) {
        writeFile(dir.host(name), bytes);
        return dir.host(name);
    }
    // Looks for an exact whole-line match, so "end x pass" never matches a line that merely
    // contains it.
    bool has(const std::string& line) const {
        return std::find(log.lines.begin(), log.lines.end(), line) != log.lines.end();
    }
    // Checks whether the code was reported anywhere in the run, whichever member it came with.
    bool hasErrorCode(int code) const { return std::count(log.errors.begin(), log.errors.end(), code) > 0; }
    // Joins every log line so that a failing expectation prints the whole run.
    std::string lines() const {
        std::string all;
        for (const auto& l : log.lines) all += l + "\n";
        return all;
    }

    test::ScopedTempDir dir;
    unzip_test::CurrentFolderGuard cwd;
    unzip_test::EventLog log;
    std::unique_ptr<TUnRAR> rar;
};

// ---- the public fixtures ------------------------------------------------------------------

struct RarFixtureCase {
    const char* file;
    // A member listed here must log "fail" and report this error code.
    std::map<std::string, int> failing;  // member -> the message it must get
    // A member listed here is treated as failed only when the log shows it failed. If it passed,
    // it is checked against the manifest like any other member.
    std::set<std::string> mayFail;       // members libarchive 3.6 decodes wrongly (caught by CRC)
};

class UnRarFixture : public UnRar, public ::testing::WithParamInterface<RarFixtureCase> {};

TEST_P(UnRarFixture, PlainMembersMatchTheManifestAndFailedOnesLeaveNothing) {
    const RarFixtureCase& c = GetParam();
    // An empty manifest would make every check below pass vacuously, hence the assert.
    const auto members = test::manifestMembers(std::string("rar/") + c.file);
    ASSERT_FALSE(members.empty()) << c.file;
    run(fixturePath(c.file));
    EXPECT_EQ(rar->lastRunError(), 0) << lines();
    const auto written = filesBelow(dir.host("out"));
    std::size_t expectedFiles = 0;
    for (const test::ManifestMember& m : members) {
        // Folder entries end in a separator. Dropping the last character gives the name a "begin"
        // line would carry, and no such line may appear.
        if (m.folder) {
            EXPECT_FALSE(has("begin 1 " + m.name.substr(0, m.name.size() - 1))) << "folders are never offered";
            continue;
        }
        const auto failing = c.failing.find(m.name);
        const auto it = written.find(m.name);
        // The failed branch covers members that must fail, and mayFail members that did fail. A
        // mayFail member that passed falls through to the full content check.
        if (failing != c.failing.end() || (c.mayFail.count(m.name) != 0 && has("end " + m.name + " fail"))) {
            EXPECT_TRUE(has("end " + m.name + " fail")) << m.name << "\n" << lines();
            if (failing != c.failing.end()) {
                EXPECT_TRUE(hasErrorCode(failing->second)) << m.name << "\n" << lines();
            }
            // A failed member must leave no partial file behind, not even an empty one.
            EXPECT_EQ(it, written.end()) << m.name << ": a failed member leaves no file";
            continue;
        }
        // Counted so the final size check catches any file that no manifest member accounts for.
        ++expectedFiles;
        ASSERT_NE(it, written.end()) << m.name << "\n" << lines();
        EXPECT_EQ(static_cast<std::int64_t>(it->second.size()), m.size) << m.name;
        // "-" marks a member with no recorded hash; for those only the size is compared.
        if (m.sha256 != "-") {
            EXPECT_EQ(unzip_test::sha256Hex(it->second), m.sha256) << m.name;
        }
        EXPECT_TRUE(has("begin 1 " + m.name)) << lines();
        EXPECT_TRUE(has("end " + m.name + " pass")) << lines();
    }
    // Nothing else: no links, no folders' files, no leftovers of failed members.
    EXPECT_EQ(written.size(), expectedFiles) << lines();
}

// The empty mayFail set shared by every case that has no unreliable members.
const std::set<std::string> kNone;

INSTANTIATE_TEST_SUITE_P(
    Public, UnRarFixture,
    ::testing::Values(
        RarFixtureCase{"TEST.rar", {}, kNone}, RarFixtureCase{"t.rar", {}, kNone},
        RarFixtureCase{"RAR250.RAR",
                       {{"TESTDAT1.TXT", msg::UnsupportedMethod},
                        {"TESTDAT2.TXT", msg::UnsupportedMethod},
                        {"TESTDAT3.TXT", msg::UnsupportedMethod}},
                       kNone},
        RarFixtureCase{"p.rar", {{"t/t.txt", msg::PasswordProtected}}, kNone},
        RarFixtureCase{"test_read_format_rar.rar", {}, kNone},
        RarFixtureCase{"test_read_format_rar4_encrypted.rar",
                       {{"b.txt", msg::PasswordProtected}, {"d.txt", msg::PasswordProtected}},
                       kNone},
        RarFixtureCase{"test_read_format_rar5_compressed.rar", {}, kNone},
        RarFixtureCase{"test_read_format_rar5_encrypted.rar",
                       {{"b.txt", msg::PasswordProtected}, {"d.txt", msg::PasswordProtected}},
                       kNone},
        RarFixtureCase{"test_read_format_rar5_solid.rar", {}, kNone},
        RarFixtureCase{"test_read_format_rar5_stored.rar", {}, kNone},
        RarFixtureCase{"test_read_format_rar_compress_normal.rar", {}, kNone},
        RarFixtureCase{"test_read_format_rar_encryption_data.rar",
                       {{"foo.txt", msg::PasswordProtected}, {"bar.txt", msg::PasswordProtected}},
                       kNone},
        RarFixtureCase{"test_read_format_rar_encryption_partially.rar", {{"foo.txt", msg::PasswordProtected}}, kNone},
        RarFixtureCase{"test_read_format_rar_subblock.rar", {}, kNone},
        RarFixtureCase{"test_read_format_rar_windows.rar", {}, kNone},
        RarFixtureCase{"test_read_format_rar_sfx.exe", {}, kNone},
        // The whole set through its first volume. libarchive 3.6 decodes the 241 MB member's
        // switch from PPMd to LZSS wrongly: its CRC catches that, and the file goes.
        RarFixtureCase{"test_read_format_rar_multivolume.part0001.rar", {}, {"ppmd_lzss_conversion_test.txt"}}),
    [](const ::testing::TestParamInfo<RarFixtureCase>& param) {
        // Parameterised test names may hold only letters, digits and underscores, so "TEST.rar"
        // becomes "TEST_rar".
        std::string name = param.param.file;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

TEST_F(UnRar, EncryptedHeadersEndTheRunAsPasswordProtected) {
    // With headers encrypted, the run itself fails as password protected rather than member by
    // member, and nothing is written.
    run(fixturePath("test_read_format_rar_encryption_header.rar"));
    EXPECT_EQ(rar->lastRunError(), msg::PasswordProtected);
    EXPECT_TRUE(filesBelow(dir.host("out")).empty());
    // "activate" and "deactivate" still bracket the events even though the run fails.
    EXPECT_EQ(log.lines.front(), "activate");
    EXPECT_EQ(log.lines.back(), "deactivate");
}

TEST_F(UnRar, TheRegistryGivesTheExtractorForBothKinds) {
    // Both the plain and the self-extracting kind must map to TUnRAR through the registry.
    for (TArcType kind : {atRAR, atRarExe}) {
        const std::unique_ptr<TUnBase> component = makeExtractor(kind);
        ASSERT_NE(component, nullptr);
        EXPECT_NE(dynamic_cast<TUnRAR*>(component.get()), nullptr);
    }
    // The self-extracting fixture must also be detected as atRarExe, so it reaches the extractor
    // through the second kind.
    EXPECT_EQ(DetectArchive(platform::fromHostPath(fixturePath("test_read_format_rar_sfx.exe")), 2000).kind, atRarExe);
}

// ---- the run's events ---------------------------------------------------------------------

TEST_F(UnRar, SolidMembersComeInOrderAndASkippedOneIsStillDecoded) {
    // Only the last member of a solid RAR 5 archive: its data depend on every one before it.
    prepare(fixturePath("test_read_format_rar5_solid.rar"));
    // The spec names only the last member. The members before it must still be decoded for its
    // data, but they raise no events.
    rar->SetFileSpec("test6.bin");
    rar->Extract();
    const auto written = filesBelow(dir.host("out"));
    ASSERT_EQ(written.size(), 1u) << lines();
    // The hash can only match if every earlier member was decoded, since they are skipped but not
    // ignored.
    EXPECT_EQ(unzip_test::sha256Hex(written.begin()->second),
              "0b79ce23670b7c2e5a0d4b62f0de7b0c745522be9ed6a9ec70da6991c2f010f2");
    // The exact event list shows that no other member was offered.
    EXPECT_EQ(log.lines, (std::vector<std::string>{"activate", "begin 1 test6.bin", "end test6.bin pass", "deactivate"}));
}

TEST_F(UnRar, AFileSpecWithoutWildcardsTakesTheFirstMatchAndStops) {
    prepare(fixturePath("test_read_format_rar.rar"));
    rar->SetFileSpec("test.txt");
    rar->Extract();
    // A single "begin" line shows that once the first matching member is done, no further member
    // is offered.
    EXPECT_EQ(log.lines, (std::vector<std::string>{"activate", "begin 1 test.txt", "end test.txt pass", "deactivate"}));
}

TEST_F(UnRar, DeclinedMembersAreSkippedWithoutOnEndAndTestingWritesNothing) {
    prepare(fixturePath("test_read_format_rar_windows.rar"));
    // Declining test.txt through the begin callback adds "declined" to its begin line.
    log.acceptBegin = [](const std::string& name) { return name != "test.txt"; };
    rar->Extract();
    EXPECT_TRUE(has("begin 1 test.txt declined"));
    // A declined member gets no end event at all, neither pass nor fail.
    EXPECT_FALSE(has("end test.txt pass") || has("end test.txt fail")) << lines();
    EXPECT_TRUE(has("end testdir/test.txt pass")) << lines();
    EXPECT_EQ(filesBelow(dir.host("out")).count("test.txt"), 0u);

    // The second run uses test mode. out is removed first so its absence proves that Test creates
    // nothing.
    fs::remove_all(dir.host("out"));
    run(fixturePath("test_read_format_rar_windows.rar"), true);
    EXPECT_TRUE(has("end testshortcut.lnk pass")) << lines();
    EXPECT_FALSE(fs::exists(dir.host("out")));
}

TEST_F(UnRar, AnExistingFileIsOfferedWithTheMembersDate) {
    // A file with the content "old" already sits where test.txt would be written.
    write("out/test.txt", text("old"));
    prepare(fixturePath("test_read_format_rar.rar"));
    // Refusing every overwrite question should keep the old bytes and let the run go on to the
    // next member.
    log.acceptExisting = [](const std::string&) { return false; };
    rar->Extract();
    EXPECT_TRUE(has("exists test.txt declined")) << lines();
    EXPECT_EQ(readFile(dir.host("out/test.txt")), text("old"));
    EXPECT_TRUE(has("end testdir/test.txt pass")) << lines();
}

// ---- names and links ----------------------------------------------------------------------

TEST_F(UnRar, HostileNamesStayInsideTheTargetFolder) {
    // Four members: a parent-relative name, an absolute name, a backslash-separated name that
    // climbs out, and one plain nested name as the control.
    const Bytes data = text("payload\n");
    const std::string archive =
        write("hostile.rar", volume({whole("../escape1.txt", data), whole("/tmp/escape2.txt", data),
                                     whole("a\\..\\..\\escape3.txt", data), whole("ok/inside.txt", data)},
                                    false, false));
    run(archive);
    EXPECT_FALSE(fs::exists(dir.host("escape1.txt")));
    EXPECT_FALSE(fs::exists(dir.host("escape3.txt")));
    // Only a file at /tmp holding this exact payload counts, so an unrelated file already there
    // does not fail the test.
    EXPECT_FALSE(fs::exists("/tmp/escape2.txt") && readFile("/tmp/escape2.txt") == data);
    // However a hostile name was rewritten below out, any file kept there must hold the payload.
    for (const auto& [name, bytes] : filesBelow(dir.host("out"))) EXPECT_EQ(bytes, data) << name;
    EXPECT_EQ(readFile(dir.host("out/ok/inside.txt")), data) << lines();
    // Nothing was written anywhere but below out/ and the archive itself.
    std::set<std::string> top;
    // Collects only the temp folder's top-level entries. Anything besides the archive and out
    // means a write escaped the target folder.
    for (const auto& entry : fs::directory_iterator(dir.host(""))) top.insert(entry.path().filename().string());
    EXPECT_EQ(top, (std::set<std::string>{"hostile.rar", "out"}));
}

TEST_F(UnRar, ALinkIsNeverMadeNorWrittenThrough) {
    // A Unix symbolic link to a file outside, and a file of the same name after it.
    StoredPart link = whole("victim", text("/tmp/elsewhere"));
    // Host 3 and mode 0120777, the octal Unix mode for a symbolic link, make this member a link
    // whose data is its target path.
    link.host = 3;
    link.attributes = 0120777;
    StoredPart after = whole("plain.txt", text("plain"));
    const std::string archive = write("link.rar", volume({link, after}, false, false));
    fs::create_directories(dir.host("out"));
    // out/plain.txt is made in advance as a link to target.txt, which does not exist. Extracting
    // plain.txt must not create target.txt through it.
    fs::create_symlink(dir.host("target.txt"), dir.host("out/plain.txt"));
    run(archive);
    // Neither a file nor a link named victim may appear.
    EXPECT_FALSE(fs::exists(dir.host("out/victim")) || fs::is_symlink(dir.host("out/victim")));
    EXPECT_FALSE(fs::exists(dir.host("target.txt"))) << "written through a link\n" << lines();
    // Writing plain.txt over the existing link is refused, and the refusal is reported as
    // OpenError.
    EXPECT_TRUE(hasErrorCode(msg::OpenError)) << lines();
}

// ---- volume sets --------------------------------------------------------------------------

class UnRarVolumes : public UnRar {
protected:
    // x.part1.rar: "first.txt" whole, "split.txt" begun; x.part2.rar: "split.txt" ended,
    // "last.txt" whole.
    void makeSet(const std::string& folder1, const std::string& folder2) {
        // b1 is 28 bytes and b2 is 10, so the joined split.txt is 38 bytes.
        const Bytes a = text("first member\n"), b1 = text("the split member, part one; "),
                    b2 = text("part two.\n"), c = text("last member\n");
        Bytes b = b1;
        b.insert(b.end(), b2.begin(), b2.end());
        // The head has the split-after flag 0x02 and the CRC of its own 28 bytes. The tail has
        // split-before 0x01 and the CRC of all 38 bytes, and both carry 38 as unpacked size.
        StoredPart head{"split.txt", b1, crc32(b1), b.size(), 0x02};
        StoredPart tail{"split.txt", b2, crc32(b), b.size(), 0x01};
        fs::create_directories(dir.host(folder1));
        fs::create_directories(dir.host(folder2));
        // Only the first volume's path is kept, because runs are given only the first volume.
        first = write(folder1 + "/x.part1.rar", volume({whole("first.txt", a), head}, true, true));
        write(folder2 + "/x.part2.rar", volume({tail, whole("last.txt", c)}, true, false));
        // Kept for comparison with the extracted split.txt.
        split = b;
    }
    std::string first;
    Bytes split;
};

TEST_F(UnRarVolumes, ASetExtractsWhole) {
    makeSet("set", "set");
    // Only the first volume is given, so the extractor must find x.part2.rar beside it.
    run(first);
    EXPECT_EQ(rar->lastRunError(), 0) << lines();
    EXPECT_EQ(readFile(dir.host("out/split.txt")), split) << lines();
    // Three files are expected: first.txt, split.txt and last.txt.
    EXPECT_EQ(filesBelow(dir.host("out")).size(), 3u) << lines();
}

TEST_F(UnRarVolumes, AMissingVolumeEndsTheRunAfterTheMembersBeforeIt) {
    makeSet("set", "elsewhere");
    run(first);  // no OnNextVolume: nobody to ask
    // The run ends with FileNotFound. first.txt was extracted, but the half of split.txt from part
    // 1 must leave no file.
    EXPECT_EQ(rar->lastRunError(), msg::FileNotFound) << lines();
    EXPECT_TRUE(has("end first.txt pass")) << lines();
    EXPECT_EQ(filesBelow(dir.host("out")).size(), 1u) << lines();
    EXPECT_EQ(log.lines.back(), "deactivate");
}

TEST_F(UnRarVolumes, AMissingVolumeIsAskedForAndTakenFromTheFolderGiven) {
    makeSet("set", "elsewhere");
    prepare(first);
    int asked = 0;
    // The callback receives the missing volume's bare file name and answers with a folder to look
    // in.
    rar->OnNextVolume = askForVolumeFolder([&](const std::string& name) -> std::optional<std::string> {
        ++asked;
        EXPECT_EQ(name, "x.part2.rar");
        return dir.host("elsewhere");
    });
    rar->Extract();
    // The question must be asked exactly once for the single missing volume.
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(rar->lastRunError(), 0) << lines();
    EXPECT_EQ(readFile(dir.host("out/split.txt")), split) << lines();
    EXPECT_EQ(filesBelow(dir.host("out")).size(), 3u) << lines();
}

TEST_F(UnRarVolumes, ADeclinedQuestionOrOnNextVolGivesTheVolumeUpOnce) {
    makeSet("set", "elsewhere");
    // Both ways of giving up are tried, each on a fresh extractor and an emptied out folder.
    for (bool withOnNextVol : {false, true}) {
        fs::remove_all(dir.host("out"));
        prepare(first);
        int asked = 0;
        if (withOnNextVol)
            rar->OnNextVol = [&](TZipCommon&, const std::string& name, bool cancel) {
                ++asked;
                EXPECT_TRUE(cancel);
                EXPECT_NE(name.find("x.part2.rar"), std::string::npos);
            };
        else
            rar->OnNextVolume = askForVolumeFolder([&](const std::string&) -> std::optional<std::string> {
                ++asked;
                return std::nullopt;
            });
        rar->Extract();
        // Either way, the volume is given up after one question, never asked for again.
        EXPECT_EQ(asked, 1) << withOnNextVol;
        EXPECT_EQ(rar->lastRunError(), msg::FileNotFound) << lines();
        // Only first.txt is left, just as when nobody is asked.
        EXPECT_EQ(filesBelow(dir.host("out")).size(), 1u) << lines();
    }
}

// ---- damage -------------------------------------------------------------------------------

// Whatever the damage, a member reported as extracted is the member, nothing is written
// outside the target folder, and failed members leave no file.
class UnRarDamage : public UnRar, public ::testing::WithParamInterface<const char*> {
protected:
    void check(const Bytes& damaged, const std::vector<test::ManifestMember>& members, const std::string& what) {
        // Clears the previous run's output. Each damaged copy overwrites damaged.rar, so runs
        // never see each other's files.
        fs::remove_all(dir.host("out"));
        run(write("damaged.rar", damaged));
        const auto written = filesBelow(dir.host("out"));
        // Every file written is checked, but no file is required, since damage may rightly stop
        // every member.
        for (const auto& [name, bytes] : written) {
            const auto m = std::find_if(members.begin(), members.end(),
                                        [&](const test::ManifestMember& mm) { return mm.name == name; });
            // A file whose name is not in the manifest, such as one named from damaged bytes,
            // fails here.
            ASSERT_NE(m, members.end()) << what << ": " << name;
            EXPECT_TRUE(has("end " + name + " pass")) << what << ": " << name;
            if (m->sha256 != "-") {
                EXPECT_EQ(unzip_test::sha256Hex(bytes), m->sha256) << what << ": " << name;
            }
        }
        // A last line of "deactivate" shows the run ended through its normal path, not by aborting
        // partway.
        EXPECT_EQ(log.lines.back(), "deactivate") << what;
    }
};

TEST_P(UnRarDamage, TruncationsAndFlippedBytesNeverGiveAWrongFile) {
    const std::string file = GetParam();
    const Bytes original = readFile(fixturePath(file));
    const auto members = test::manifestMembers("rar/" + file);
    ASSERT_FALSE(original.empty());
    // std::min clamps a cut past the end. For a file under 30 bytes, size minus 30 wraps to a huge
    // value, and the clamp keeps the whole file instead of reading past it.
    for (std::size_t cut : {std::size_t{7}, std::size_t{20}, original.size() / 3, original.size() / 2,
                            original.size() - 30, original.size() - 1})
        check(Bytes(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(std::min(cut, original.size()))),
              members, "cut at " + std::to_string(cut));
    // The step is size/40 but at least 1, giving about 40 flips. For a 4000-byte file the flips
    // land at 7, 107, up to 3907, and the first 7 bytes are never flipped.
    for (std::size_t at = 7; at < original.size(); at += std::max<std::size_t>(1, original.size() / 40)) {
        Bytes flipped = original;
        // XOR with 0x55 changes four bits of the chosen byte, so the byte always differs from the
        // original.
        flipped[at] ^= 0x55;
        check(flipped, members, "flipped at " + std::to_string(at));
    }
}

// These fixtures go through every truncation and flip above, with names made by the same rule as
// the public suite.
INSTANTIATE_TEST_SUITE_P(Fixtures, UnRarDamage,
                         ::testing::Values("test_read_format_rar_compress_normal.rar", "test_read_format_rar5_solid.rar",
                                           "test_read_format_rar5_compressed.rar", "test_read_format_rar4_encrypted.rar",
                                           "TEST.rar"),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                             std::string name = param.param;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

} // namespace
} // namespace varno
