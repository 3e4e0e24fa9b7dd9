// The ZIP format unit's rules, and TUnZIP on the fixtures that show them: UTF-8 names
// (bit 11, Linux zip, the Unicode path field), ZIP64, a long comment, data in front, an
// empty archive, a hidden end record, a broken local signature, folders, Unix modes, and
// the password retry.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "archive/formats/zip.hpp"
#include "archive/framework/messages.hpp"
#include "archive/registry/registry.hpp"
#include "common/scoped_temp_dir.hpp"
#include "unzip_test_support.hpp"

namespace varno::unzip_test {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// Fixtures this file ships with sit under the local fixtures folder's zip subfolder, unlike the
// shared fixtures other tests read.
std::string fixture(const std::string& name) { return std::string(VARNO_FIXTURES_DIR) + "/zip/" + name; }

// The returned reader captures file by reference, so the vector must outlive every call. A read at
// or past the end gives 0; otherwise it copies as much as both the buffer and the rest of the file
// allow. For example, with a 10-byte file, offset 8 and a 4-byte buffer, it copies 2 bytes and
// returns 2.
ZipReadAt memoryReader(const Bytes& file) {
    return [&file](std::uint64_t offset, std::span<std::uint8_t> out) -> std::size_t {
        if (offset >= file.size()) return 0;
        const std::size_t n = std::min<std::size_t>(out.size(), file.size() - offset);
        std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(offset), n, out.begin());
        return n;
    };
}

// a is taken by value, so the caller's first vector is left as it was and the joined copy is
// returned.
Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// ---- the format unit ------------------------------------------------------------------------

struct NameCase {
    // Each case feeds the stored name bytes, the general-purpose flags, the version-made-by word
    // (its high byte names the host system) and an extra-field block to zipNameToUtf8, and states
    // the UTF-8 name it must give.
    const char* label;
    std::string stored;
    std::uint16_t flags;
    std::uint16_t madeBy;
    Bytes extra;
    std::string expected;
};

// Builds an Info-ZIP Unicode Path extra field: the id bytes 0x75 0x70, a little-endian data
// length, then a version byte, the CRC-32 of the stored name and the UTF-8 name. For "readme.txt"
// the data is 1 + 4 + 10 = 15 bytes, so the header is 0x75 0x70 15 0. The CRC ties the field to
// one stored name, which the stale case breaks on purpose.
Bytes unicodePathField(const std::string& stored, const std::string& utf8, int version = 1) {
    Bytes data{static_cast<std::uint8_t>(version)};
    const std::uint32_t crc = crc32(bytesOf(stored));
    for (int i = 0; i < 4; ++i) data.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
    data.insert(data.end(), utf8.begin(), utf8.end());
    Bytes field{0x75, 0x70, static_cast<std::uint8_t>(data.size()), static_cast<std::uint8_t>(data.size() >> 8)};
    return cat(field, data);
}

class ZipNameRule : public ::testing::TestWithParam<NameCase> {};

TEST_P(ZipNameRule, DecodesEveryNameOneWay) {
    const NameCase& c = GetParam();
    EXPECT_EQ(zipNameToUtf8(bytesOf(c.stored), c.flags, c.madeBy, c.extra), c.expected);
}

const std::string kCafeUtf8 = "caf\xC3\xA9.txt";

// Cases without bit 11 depend on the host: for Unix and Darwin, valid UTF-8 passes and invalid
// bytes fall back to CP437, while for DOS the same bytes become two box characters. A Unicode Path
// field replaces the stored name only when its version is 1, its CRC matches the stored bytes and
// its declared 9 data bytes are all present (the cut case has only 2).
INSTANTIATE_TEST_SUITE_P(
    Cases, ZipNameRule,
    ::testing::Values(
        NameCase{"Bit11", kCafeUtf8, zipflag::kUtf8Names, 0x0014, {}, kCafeUtf8},
        NameCase{"UnixHostValidUtf8", kCafeUtf8, 0, 0x031E, {}, kCafeUtf8},
        NameCase{"DarwinHostValidUtf8", kCafeUtf8, 0, 0x1314, {}, kCafeUtf8},
        NameCase{"DosHostIsCp437", kCafeUtf8, 0, 0x0014, {}, "caf\xE2\x94\x9C\xE2\x8C\x90.txt"},
        NameCase{"UnixHostInvalidUtf8IsCp437", "caf\x82.txt", 0, 0x031E, {}, kCafeUtf8},
        NameCase{"UnicodePathField", "caf\x82.txt", 0, 0x0014, unicodePathField("caf\x82.txt", kCafeUtf8), kCafeUtf8},
        NameCase{"UnicodePathFieldWinsOverTheStoredName", "evil.sh", 0, 0x0014,
                 unicodePathField("evil.sh", "readme.txt"), "readme.txt"},
        NameCase{"StaleUnicodePathFieldIsIgnored", "stale.txt", 0, 0x0014,
                 unicodePathField("older.txt", "renamed.txt"), "stale.txt"},
        NameCase{"UnknownFieldVersionIsIgnored", "plain.txt", 0, 0x0014,
                 unicodePathField("plain.txt", "other.txt", 2), "plain.txt"},
        NameCase{"CutFieldIsIgnored", "plain.txt", 0, 0x0014, Bytes{0x75, 0x70, 9, 0, 1, 2}, "plain.txt"}),
    [](const ::testing::TestParamInfo<NameCase>& p) { return std::string(p.param.label); });

// The prefix: where detection says the archive starts, where the end record's position puts
// it, or 0 - whichever finds the directory; ZIP64 records are found the same way.
TEST(ZipLocate, FindsTheDirectoryBehindDataAndThroughZip64Records) {
    const Bytes zip64 = readFile(fixture("zip64.zip"));
    ASSERT_FALSE(zip64.empty());
    // The archive is checked twice, once as it is and once behind 777 bytes of other data, so the
    // prefix must come out as 0 and then 777.
    const Bytes front = sampleContent(777, 5);
    for (const bool withFront : {false, true}) {
        const Bytes file = withFront ? cat(front, zip64) : zip64;
        const std::optional<ZipLocation> at = locateZipArchive(memoryReader(file), file.size());
        ASSERT_TRUE(at) << withFront;
        EXPECT_TRUE(at->zip64);
        EXPECT_TRUE(at->directoryFound);
        EXPECT_EQ(at->prefix, withFront ? front.size() : 0u);
        EXPECT_EQ(at->totalEntries, 2u);
        // The classic offset field holds 0xFFFFFFFF here, so finding the directory proves the
        // offset was taken from the ZIP64 records.
        EXPECT_EQ(at->end.centralDirectoryOffset, 0xFFFFFFFFu) << "zip -fz saturates the classic field";
        std::vector<std::uint8_t> scratch;
        ZipEntry entry;
        std::uint64_t position = at->directoryStart();
        std::vector<std::string> names;
        ZipDirectoryStep step;
        // Each Entry step fills entry and gives in entry.next where the following record starts.
        // names.size() passes the index of the entry being read, so the walk can end once the
        // announced count is reached.
        while ((step = readZipDirectoryEntry(memoryReader(file), *at, position, names.size(), entry, scratch)) ==
               ZipDirectoryStep::Entry) {
            names.push_back(entry.name);
            position = entry.next;
            const ZipMemberData data = readZipMemberData(memoryReader(file), file.size(), *at, entry);
            EXPECT_TRUE(data.usable) << entry.name;
        }
        EXPECT_EQ(step, ZipDirectoryStep::End);
        EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "b.txt"}));
    }

    // An archive whose offsets count the stub in front ("zip -A"): the hint of a detected
    // start that is wrong does not mislead.
    const BuiltZip adjusted = buildZip({TestMember("x.txt", bytesOf("x"))}, mzStub(600), {}, true);
    // The third argument is the detected start, 600. Because this archive's offsets already count
    // the stub, the prefix must still come out as 0, which is the offset that leads to the
    // directory.
    const std::optional<ZipLocation> at = locateZipArchive(memoryReader(adjusted.bytes), adjusted.bytes.size(), 600);
    ASSERT_TRUE(at);
    EXPECT_EQ(at->prefix, 0u);
    EXPECT_TRUE(at->directoryFound);

    // No end record, or a file too short for one.
    const Bytes junk = sampleContent(5000, 1);
    // With no end-record signature anywhere, locating fails. With the size given as 21, one byte
    // short of the 22-byte fixed end record, it fails before any search.
    EXPECT_FALSE(locateZipArchive(memoryReader(junk), junk.size()));
    EXPECT_FALSE(locateZipArchive(memoryReader(junk), 21));
}

TEST(ZipLocate, AnEmptyArchiveAndOneThatLostItsEntries) {
    const Bytes empty = readFile(fixture("empty.zip"));
    std::optional<ZipLocation> at = locateZipArchive(memoryReader(empty), empty.size());
    ASSERT_TRUE(at);
    // An archive with no entries must be found and reported as empty, not as one that lost its
    // entries, both on its own and behind 1024 bytes of data.
    EXPECT_TRUE(at->directoryFound && at->empty() && !at->lostItsEntries());
    const Bytes behind = cat(sampleContent(1024, 2), empty);
    at = locateZipArchive(memoryReader(behind), behind.size());
    ASSERT_TRUE(at);
    EXPECT_EQ(at->prefix, 1024u);
    EXPECT_TRUE(at->directoryFound && at->empty() && !at->lostItsEntries());

    BuiltZip lost = buildZip({TestMember("a", bytesOf("a"))});
    // Erases everything from the directory up to the last 22 bytes, which drops the central
    // directory but keeps the member data and the end record.
    lost.bytes.erase(lost.bytes.begin() + static_cast<std::ptrdiff_t>(lost.directoryOffset), lost.bytes.end() - 22);
    ZipEndRecord end;
    // The new end record keeps only the old directory offset, now the position of the end record
    // itself; every other field is left at its default.
    end.centralDirectoryOffset = static_cast<std::uint32_t>(lost.directoryOffset);
    encodeEndRecord(end, std::span<std::uint8_t>(lost.bytes).last(22));
    at = locateZipArchive(memoryReader(lost.bytes), lost.bytes.size());
    ASSERT_TRUE(at);
    EXPECT_TRUE(at->lostItsEntries());
}

TEST(ZipDirectory, EndsOnlyWhereAndAsTheEndRecordSays) {
    const BuiltZip z = buildZip({TestMember("a", bytesOf("a")), TestMember("b", bytesOf("b"))});
    // Walks the whole directory and returns how many entries came back and the step it stopped on.
    // A file that cannot be located counts as 0 entries and Damaged.
    const auto walk = [](const Bytes& file) {
        const std::optional<ZipLocation> at = locateZipArchive(memoryReader(file), file.size());
        if (!at) return std::make_pair(0, ZipDirectoryStep::Damaged);
        std::vector<std::uint8_t> scratch;
        ZipEntry entry;
        std::uint64_t position = at->directoryStart();
        int count = 0;
        ZipDirectoryStep step;
        while ((step = readZipDirectoryEntry(memoryReader(file), *at, position, static_cast<std::uint64_t>(count),
                                             entry, scratch)) == ZipDirectoryStep::Entry) {
            ++count;
            position = entry.next;
        }
        return std::make_pair(count, step);
    };
    EXPECT_EQ(walk(z.bytes), std::make_pair(2, ZipDirectoryStep::End));

    Bytes moreAnnounced = z.bytes;
    // The end record's total-entries field sits 10 bytes into the 22-byte record, which is size -
    // 12. Raising it to 3 while only 2 entries exist must end the walk as Damaged rather than End.
    moreAnnounced[moreAnnounced.size() - 12] = 3;  // total entries
    EXPECT_EQ(walk(moreAnnounced), std::make_pair(2, ZipDirectoryStep::Damaged));

    Bytes longName = z.bytes;  // the second entry's name runs into the end record
    // The first central entry is 46 fixed bytes plus the one-byte name "a", so the second starts
    // 47 bytes into the directory. Its name length sits at offset 28, and 40 makes the name run
    // into the end record.
    longName[z.directoryOffset + 47 + 28] = 40;
    EXPECT_EQ(walk(longName), std::make_pair(1, ZipDirectoryStep::Damaged));

    Bytes badSignature = z.bytes;
    // Changes the second central signature's 'K' to 'X'. The first entry is still read, then the
    // walk stops as Damaged.
    badSignature[z.directoryOffset + 47 + 1] = 'X';
    EXPECT_EQ(walk(badSignature), std::make_pair(1, ZipDirectoryStep::Damaged));
}

TEST(ZipMemberData, ABrokenSignatureIsForgivenOnlyWhenTheNameAgrees) {
    BuiltZip z = buildZip({TestMember("name.txt", bytesOf("data"))});
    const auto dataOf = [](const Bytes& file) {
        const std::optional<ZipLocation> at = locateZipArchive(memoryReader(file), file.size());
        std::vector<std::uint8_t> scratch;
        ZipEntry entry;
        EXPECT_EQ(readZipDirectoryEntry(memoryReader(file), *at, at->directoryStart(), 0, entry, scratch),
                  ZipDirectoryStep::Entry);
        return readZipMemberData(memoryReader(file), file.size(), *at, entry);
    };
    EXPECT_TRUE(dataOf(z.bytes).usable);
    // The member data follows the 30-byte local header and the 8-byte name "name.txt", with no
    // local extra field.
    EXPECT_EQ(dataOf(z.bytes).dataOffset, 30u + 8u);
    // Spoiling the local signature is forgiven because the local name still matches the central
    // one. Changing the name's first byte to 'N' is not forgiven.
    z.bytes[0] = 'Q';
    EXPECT_TRUE(dataOf(z.bytes).usable);
    z.bytes[30] = 'N';
    EXPECT_FALSE(dataOf(z.bytes).usable);
    z.bytes[30] = 'n';
    // Byte 30 is restored first, so only the extra-field length at offset 28, set to 0xFFFF, makes
    // the member unusable.
    z.bytes[28] = 0xFF;  // an extra field running past the end of the file
    z.bytes[29] = 0xFF;
    EXPECT_FALSE(dataOf(z.bytes).usable);
}

TEST(ZipOverlap, EntriesSharingDataOrReachingIntoTheDirectory) {
    const BuiltZip z = buildZip({TestMember("a", sampleContent(100)), TestMember("b", sampleContent(50))});
    const std::optional<ZipLocation> at = locateZipArchive(memoryReader(z.bytes), z.bytes.size());
    ASSERT_TRUE(at);
    // Only the local header offset and packed size are filled, since those are the fields that
    // decide a member's extent for the overlap check.
    const auto entryAt = [&](std::uint64_t localOffset, std::uint64_t packed) {
        ZipEntry e;
        e.sizes.localHeaderOffset = localOffset;
        e.sizes.packedSize = packed;
        return e;
    };
    const auto overlaps = [&](std::vector<ZipEntry> entries) {
        ZipOverlapCheck check;
        for (const ZipEntry& e : entries) check.add(*at, e);
        return check.overlaps(*at);
    };
    // Two members at their own offsets do not overlap. A duplicate offset, and a member starting
    // 60 bytes into a 100-byte neighbour, both do.
    EXPECT_FALSE(overlaps({entryAt(z.localOffsets[0], 100), entryAt(z.localOffsets[1], 50)}));
    EXPECT_TRUE(overlaps({entryAt(z.localOffsets[0], 100), entryAt(z.localOffsets[0], 100)}));
    EXPECT_TRUE(overlaps({entryAt(z.localOffsets[0], 100), entryAt(z.localOffsets[0] + 60, 10)}));
    EXPECT_TRUE(overlaps({entryAt(z.localOffsets[1], 5000)})) << "into the directory";
    // The offset plus ~0 would wrap past 2^64, so the end must stay large instead of becoming a
    // small number that looks harmless.
    EXPECT_TRUE(overlaps({entryAt(z.localOffsets[0], ~std::uint64_t{0})})) << "absurd sizes saturate";
}

// ---- TUnZIP on the fixtures ---------------------------------------------------------------

struct FixtureCase {
    const char* file;
    std::map<std::string, std::string> written;  // relative path -> content
    // These are the EventLog error codes the run must log, in order; the default is none.
    std::vector<int> errors = {};
    // These folders must exist after extraction, since filesBelow lists regular files only.
    std::vector<std::string> folders = {};
};

class UnzipFixtures : public ::testing::TestWithParam<FixtureCase> {
protected:
    test::ScopedTempDir dir;
    CurrentFolderGuard cwd;
};

std::map<std::string, std::string> filesBelow(const fs::path& root) {
    std::map<std::string, std::string> files;
    // A missing output root gives an empty map, so a run that writes nothing compares equal to an
    // empty written list.
    if (!fs::exists(root)) return files;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (!e.is_regular_file()) continue;
        const Bytes b = readFile(e.path().string());
        files[fs::relative(e.path(), root).string()] = std::string(b.begin(), b.end());
    }
    return files;
}

TEST_P(UnzipFixtures, ExtractWhatTheRulesSay) {
    const FixtureCase& c = GetParam();
    ASSERT_TRUE(dir.valid());
    TUnZIP zip;
    EventLog log;
    log.attach(zip, dir.component("out"));
    zip.SetArchiveFile(fixture(c.file));
    // The archive must be recognised as a ZIP kind before Extract runs, so a detection failure
    // shows up here and not as missing files.
    ASSERT_TRUE(isZipKind(zip.ArcType())) << arcTypeDisplayName(zip.ArcType());
    zip.SetExtractDir(dir.component("out"));
    zip.Extract();
    EXPECT_EQ(filesBelow(dir.host("out")), c.written);
    EXPECT_EQ(log.errors, c.errors);
    // The run error stays 0 even for cases that log an error, such as NothingToDo for empty.zip
    // and FileIsDirectory for folders.zip.
    EXPECT_EQ(zip.lastRunError(), 0);
    for (const std::string& folder : c.folders) EXPECT_TRUE(fs::is_directory(dir.host("out/" + folder))) << folder;
}

INSTANTIATE_TEST_SUITE_P(
    Ours, UnzipFixtures,
    ::testing::Values(
        FixtureCase{"utf8-flag.zip", {{kCafeUtf8, "flagged\n"}, {"\xE6\x97\xA5\xE6\x9C\xAC/\xE8\xAA\x9E.txt", "cjk\n"}}},
        FixtureCase{"utf8-linux.zip", {{kCafeUtf8, "linux\n"}, {"dir/na\xC3\xAFve.txt", "deep\n"}}},
        FixtureCase{"unicode-path.zip",
                    {{"caf\xC3\xA9-dos.txt", "dos\n"}, {"readme.txt", "field\n"}, {"stale.txt", "stale\n"}}},
        FixtureCase{"zip64.zip", {{"a.txt", [] {
                                       // This is 50 repetitions of the 11-byte line
                                       // "sixty-four\n", 550 bytes in all.
                                       std::string s;
                                       for (int i = 0; i < 50; ++i) s += "sixty-four\n";
                                       return s;
                                   }()},
                                  {"b.txt", "bee\n"}}},
        FixtureCase{"long-comment.zip", {{"c.txt", "commented\n"}}},
        FixtureCase{"empty.zip", {}, {msg::NothingToDo}},
        FixtureCase{"data-in-front.zip", {{"behind.txt", "behind data\n"}}, {}, {"dir"}},
        FixtureCase{"broken-local-signature.zip", {{"first.txt", "first\n"}, {"second.txt", "second\n"}}},
        FixtureCase{"hidden-end-record.zip", {{"innocent.txt", "innocent\n"}}},
        FixtureCase{"folders.zip", {{"full/f.txt", "in full\n"}}, {msg::FileIsDirectory}, {"empty", "full"}}),
    [](const ::testing::TestParamInfo<FixtureCase>& p) {
        std::string n;
        // Test names may hold only letters, digits and underscores, so "utf8-flag.zip" becomes
        // "utf8_flag_zip".
        for (const char* s = p.param.file; *s; ++s) n += std::isalnum(static_cast<unsigned char>(*s)) ? *s : '_';
        return n;
    });

// A member's UTF-8 name is what a pattern matches, as the listing shows it.
TEST(UnzipNames, APatternWithTheListedNameExtractsTheLinuxMember) {
    test::ScopedTempDir dir;
    CurrentFolderGuard cwd;
    ASSERT_TRUE(dir.valid());
    TUnZIP zip;
    EventLog log;
    log.attach(zip, dir.component("out"));
    zip.SetArchiveFile(fixture("utf8-linux.zip"));
    zip.SetExtractDir(dir.component("out"));
    zip.SetFileSpec(kCafeUtf8);
    zip.Extract();
    // Only the pattern's member is offered, as begin 1 and then a pass, so the pattern matched the
    // decoded UTF-8 name.
    EXPECT_EQ(log.lines, (Lines{"activate", "begin 1 " + kCafeUtf8, "end " + kCafeUtf8 + " pass", "deactivate"}));
}

// Permission bits of members made on Unix come back without set-id bits, under the umask.
TEST(UnzipModes, UnixPermissionsAreRestoredWithoutSetIdBits) {
    test::ScopedTempDir dir;
    CurrentFolderGuard cwd;
    ASSERT_TRUE(dir.valid());
    // The umask is fixed at 022 for the extraction, so the expected modes do not depend on the
    // environment, and it is restored afterwards.
    const mode_t mask = ::umask(022);
    TUnZIP zip;
    EventLog log;
    log.attach(zip, dir.component("out"));
    zip.SetArchiveFile(fixture("unix-modes.zip"));
    zip.SetExtractDir(dir.component("out"));
    zip.Extract();
    ::umask(mask);
    const auto mode = [&](const std::string& name) {
        // The struct is zeroed, so a failed stat yields mode 0 and the mode checks fail plainly.
        struct stat st {};
        EXPECT_EQ(::stat(dir.host("out/" + name).c_str(), &st), 0) << name;
        return st.st_mode & 07777;
    };
    // Only the low twelve permission bits are compared. suid.bin must lose any set-id bits and
    // come back as 0755.
    EXPECT_EQ(mode("run.sh"), 0755u);
    EXPECT_EQ(mode("suid.bin"), 0755u);
    EXPECT_EQ(mode("readonly.txt"), 0444u);
}

// ---- the password retry -----------------------------------------------------------------------

// A wrong password whose check byte matches the member's: the one-byte check lets through
// one wrong password in 256.
std::string collidingPassword(const TestMember& m) {
    // The 12-byte encryption header is read from just after the 30-byte local header and the name,
    // which assumes the local header has no extra field. SetUp builds an archive with a second
    // member and relies on this member's header being the same there.
    const Bytes archive = buildZip({m}).bytes;
    std::array<std::uint8_t, kZipEncryptionHeaderSize> header{};
    std::copy_n(archive.begin() + 30 + static_cast<std::ptrdiff_t>(m.name.size()), header.size(), header.begin());
    const std::uint8_t check = zipCheckByte(zipflag::kEncrypted, m.stamp, crc32(m.content));
    // The loop tries "wrong0", "wrong1" and so on until one passes the check, which takes about
    // 256 tries by the one-in-256 rate. The keys start fresh for each candidate.
    for (int i = 0;; ++i) {
        const std::string candidate = "wrong" + std::to_string(i);
        ZipCipherKeys keys;
        if (checkZipEncryptionHeader(keys, header, candidate, check)) return candidate;
    }
}

class UnzipPasswordRetry : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.valid());
        secret = TestMember("secret.txt", sampleContent(3000, 7));
        secret.password = "right";
        // The wrong password passes the header check but decrypts the data wrongly, which is what
        // each test needs.
        wrong = collidingPassword(secret);
        writeFile(dir.host("a.zip"), buildZip({secret, TestMember("plain.txt", bytesOf("plain"))}).bytes);
    }
    // The log must be attached before Extract, so that the begin, end, password and error lines
    // are recorded.
    void extract() {
        log.attach(zip, dir.component("out"));
        zip.SetArchiveFile(dir.component("a.zip"));
        zip.SetExtractDir(dir.component("out"));
        zip.Extract();
    }
    bool exists(const std::string& name) const { return fs::exists(dir.host("out/" + name)); }

    test::ScopedTempDir dir;
    CurrentFolderGuard cwd;
    TUnZIP zip;
    EventLog log;
    TestMember secret;
    std::string wrong;
};

TEST_F(UnzipPasswordRetry, TheNextListedPasswordGetsItsTurn) {
    // The wrong password comes first in the list. It passes the check, fails on the data, and
    // "right" is tried next without a prompt or a logged error.
    zip.SetPasswords({wrong, "right"});
    extract();
    EXPECT_EQ(log.lines, (Lines{"activate", "begin 1 secret.txt", "end secret.txt pass", "begin 2 plain.txt",
                                "end plain.txt pass", "deactivate"}));
    EXPECT_EQ(readFile(dir.host("out/secret.txt")), secret.content);
}

TEST_F(UnzipPasswordRetry, AnAnswerThatPassesTheCheckButNotTheDataIsTakenBack) {
    // These answers go to the password prompts in turn. The first answer fails on the data, so one
    // error is logged and a second prompt follows. Afterwards the kept passwords hold only
    // "right".
    log.passwordAnswers = {wrong, std::string("right")};
    extract();
    EXPECT_EQ(log.lines, (Lines{"activate", "begin 1 secret.txt", "password secret.txt", "error 26517 secret.txt",
                                "password secret.txt", "end secret.txt pass", "begin 2 plain.txt",
                                "end plain.txt pass", "deactivate"}));
    EXPECT_EQ(zip.Passwords(), (std::vector<std::string>{"right"}));
    EXPECT_EQ(readFile(dir.host("out/secret.txt")), secret.content);
}

TEST_F(UnzipPasswordRetry, AMemberNoPasswordGivesFailsAndLeavesNoFile) {
    zip.SetPasswords({wrong});
    extract();
    // Once the listed password fails, a prompt is made. It yields nothing usable, so secret.txt
    // ends in fail and leaves no file, while plain.txt is still extracted.
    EXPECT_EQ(log.lines, (Lines{"activate", "begin 1 secret.txt", "password secret.txt", "end secret.txt fail",
                                "begin 2 plain.txt", "end plain.txt pass", "deactivate"}));
    EXPECT_FALSE(exists("secret.txt"));
    EXPECT_TRUE(exists("plain.txt"));
}

} // namespace
} // namespace varno::unzip_test
