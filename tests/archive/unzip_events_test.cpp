// TUnZIP's event protocol and failure codes, on small archives built in memory: the order
// of OnActivate / OnFileExists / OnBegin / OnEnd / OnDeactivate, FileSpec selection, the
// overwrite and password protocols, dates and attributes, and which failure ends the run.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "archive/framework/messages.hpp"
#include "common/scoped_temp_dir.hpp"
#include "unzip_test_support.hpp"

namespace varno::unzip_test {
namespace {

using Lines = std::vector<std::string>;

// Drives full TUnZIP runs over ZIP archives that buildZip assembles in a temporary folder. An
// EventLog records every event as a text line, and each test compares those lines with the
// expected sequence. The UnzipRun fixture owns the folder, the component and the log. Its extract
// helper attaches the log first, then sets the archive, the target folder and the FileSpec, and
// calls Extract. Tests that need their own handlers or Test mode repeat those steps by hand and
// set their handlers after attach. Parameterized suites cover overwrite refusal, password answers,
// run-ending failures with their lastRunError codes, progress steps and self-extracting prefixes.
class UnzipRun : public ::testing::Test {
protected:
    // Every test needs the temporary folder, so a failure here stops the test before any run.
    void SetUp() override { ASSERT_TRUE(dir.valid()); }

    std::string target() const { return dir.component("out"); }
    std::string outHost(const std::string& relative) const { return dir.host("out/" + relative); }
    bool exists(const std::string& relative) const {
        std::error_code ec;
        // Uses symlink_status with an error code, so folders and links count as present, and a
        // missing path gives false instead of throwing.
        return std::filesystem::symlink_status(outHost(relative), ec).type() != std::filesystem::file_type::not_found;
    }
    std::string writeArchive(const Bytes& bytes, const std::string& name = "a.zip") {
        writeFile(dir.host(name), bytes);
        return dir.component(name);
    }
    void extract(const std::string& archive, const std::string& pattern = "*.*", bool withEnd = true,
                 bool withPassword = true) {
        // withEnd and withPassword decide whether the log installs its OnEnd and OnPassword
        // handlers. Attach comes before the run so the run sees them.
        log.attach(zip, target(), withEnd, withPassword);
        zip.SetArchiveFile(archive);
        zip.SetExtractDir(target());
        zip.SetFileSpec(pattern);
        zip.Extract();
    }

    test::ScopedTempDir dir;
    CurrentFolderGuard cwd;
    TUnZIP zip;
    EventLog log;
};

TestMember stored(const std::string& name, const std::string& text) { return {name, bytesOf(text)}; }

TestMember deflated(const std::string& name, const Bytes& content) {
    // content stays the plain bytes that the CRC and the test checks use, while packed holds the
    // stream written to the archive.
    TestMember m{name, content};
    m.method = zipmethod::kDeflated;
    m.packed = deflateStored(content);
    return m;
}

// ---- the ordinary run ---------------------------------------------------------------------

TEST_F(UnzipRun, ExtractsMembersInDirectoryOrderWithDatesAndAttributes) {
    TestMember readOnly = stored("sub/b.txt", "second member");
    // This member must come out read-only, as the owner_write check below shows, while a.txt stays
    // writable.
    readOnly.attributes = 0x21;
    const auto archive = writeArchive(buildZip({stored("a.txt", "first member"), readOnly,
                                                deflated("c.txt", sampleContent(100000))}).bytes);
    extract(archive);

    // Begin numbers count members in directory order, and sub/b.txt lands in a created sub folder.
    EXPECT_EQ(log.lines, (Lines{"activate", "begin 1 a.txt", "end a.txt pass", "begin 2 sub/b.txt",
                                "end sub/b.txt pass", "begin 3 c.txt", "end c.txt pass", "deactivate"}));
    EXPECT_EQ(readFile(outHost("a.txt")), bytesOf("first member"));
    EXPECT_EQ(readFile(outHost("sub/b.txt")), bytesOf("second member"));
    EXPECT_EQ(readFile(outHost("c.txt")), sampleContent(100000));
    // With the default date setting, the archive's DOS stamp is applied to the written file.
    EXPECT_EQ(platform::fileDosStamp(dir.component("out/a.txt")), kStamp);
    const auto perms = std::filesystem::status(outHost("sub/b.txt")).permissions();
    EXPECT_EQ(perms & std::filesystem::perms::owner_write, std::filesystem::perms::none);
    EXPECT_NE(std::filesystem::status(outHost("a.txt")).permissions() & std::filesystem::perms::owner_write,
              std::filesystem::perms::none);
    EXPECT_EQ(zip.lastRunError(), 0);
}

TEST_F(UnzipRun, CurDateKeepsTheTimeOfExtraction) {
    const auto archive = writeArchive(buildZip({stored("a.txt", "x")}).bytes);
    zip.SetSetDateTo(CurDate);
    // The five-second margin keeps the check from failing on coarse file times.
    const auto before = std::chrono::system_clock::now() - std::chrono::seconds(5);
    extract(archive);
    const auto written = std::filesystem::last_write_time(outHost("a.txt"));
    const auto writtenSys = std::chrono::file_clock::to_sys(written);
    EXPECT_GT(writtenSys, before);
    // Shows that the archive's stamp was not applied.
    EXPECT_NE(platform::fileDosStamp(dir.component("out/a.txt")), kStamp);
}

TEST_F(UnzipRun, FlatExtractionPutsEveryMemberIntoTheFolder) {
    const auto archive = writeArchive(buildZip({stored("x/y/deep.txt", "d"), stored("top.txt", "t")}).bytes);
    // Only the last path element is kept, so x/y/deep.txt becomes deep.txt and no x folder is
    // made.
    zip.SetUseStoredDirs(false);
    extract(archive);
    EXPECT_EQ(readFile(outHost("deep.txt")), bytesOf("d"));
    EXPECT_FALSE(exists("x"));
}

TEST_F(UnzipRun, TestModeChecksWithoutWriting) {
    TestMember bad = stored("bad.txt", "bad");
    // A wrong stored CRC makes this member fail its check while a.txt passes.
    bad.crc = 0x12345678;
    const auto archive = writeArchive(buildZip({stored("a.txt", "good"), bad}).bytes);
    log.attach(zip, target());
    zip.SetArchiveFile(archive);
    zip.SetExtractDir(target());
    zip.Test();
    EXPECT_EQ(log.lines, (Lines{"activate", "begin 1 a.txt", "end a.txt pass", "begin 2 bad.txt",
                                "end bad.txt fail", "deactivate"}));
    // Test mode never creates even the target folder itself.
    EXPECT_FALSE(exists(""));
}

// ---- FileSpec -----------------------------------------------------------------------------

TEST_F(UnzipRun, FileSpecWithoutWildcardExtractsOnlyTheFirstMatch) {
    const auto archive = writeArchive(
        buildZip({stored("dup.txt", "first"), stored("other.txt", "o"), stored("dup.txt", "second")}).bytes);
    // The pattern has no wildcard. Matching ignores case, only the first of the two dup.txt
    // entries is taken (numbered 1), and other.txt is never selected.
    extract(archive, "DUP.TXT");
    EXPECT_EQ(log.lines, (Lines{"activate", "begin 1 dup.txt", "end dup.txt pass", "deactivate"}));
    EXPECT_EQ(readFile(outHost("dup.txt")), bytesOf("first"));
    EXPECT_FALSE(exists("other.txt"));
}

TEST_F(UnzipRun, FileSpecIsMatchedAgainstTheWholeStoredPath) {
    const auto archive = writeArchive(
        buildZip({stored("a.txt", "a"), stored("sub/a.txt", "s"), stored("sub/b.dat", "b")}).bytes);
    extract(archive, "sub/*.txt");
    EXPECT_EQ(log.lines, (Lines{"activate", "begin 1 sub/a.txt", "end sub/a.txt pass", "deactivate"}));
}

TEST_F(UnzipRun, NothingSelectedReportsNothingToDo) {
    const auto archive = writeArchive(buildZip({stored("a.txt", "a")}).bytes);
    extract(archive, "nomatch*");
    // The nothing-to-do report names the archive but leaves lastRunError at 0.
    EXPECT_EQ(log.lines, (Lines{"activate", "error 26999 a.zip", "deactivate"}));
    EXPECT_EQ(zip.lastRunError(), 0);
}

// Folder entries (by attribute or by a trailing "/") create their folders, without events;
// volume labels make nothing.
TEST_F(UnzipRun, FolderEntriesCreateFoldersAndLabelsNothing) {
    TestMember folder = stored("dir/", "");
    // Attribute 0x10 marks a folder even without a trailing slash, while "plain/" is a folder by
    // its slash alone.
    folder.attributes = 0x10;
    TestMember folderNoSlash = stored("alsodir", "");
    folderNoSlash.attributes = 0x10;
    TestMember label = stored("LABEL", "");
    label.attributes = 0x08;
    const auto archive = writeArchive(
        buildZip({folder, folderNoSlash, label, stored("plain/", ""), stored("dir/f.txt", "f")}).bytes);
    extract(archive);
    // dir/f.txt is numbered 1 although it is the fifth entry, so folder and label entries are not
    // counted.
    EXPECT_EQ(log.lines, (Lines{"activate", "begin 1 dir/f.txt", "end dir/f.txt pass", "deactivate"}));
    EXPECT_TRUE(std::filesystem::is_directory(outHost("alsodir")));
    EXPECT_TRUE(std::filesystem::is_directory(outHost("plain")));
    EXPECT_FALSE(exists("LABEL"));
    EXPECT_TRUE(std::filesystem::is_regular_file(outHost("dir/f.txt")));
}

TEST_F(UnzipRun, AnEntryWithAnEmptyNameEndsTheWalk) {
    // The walk stops silently at the empty name: there is no error line, and c.txt is never begun.
    const auto archive = writeArchive(buildZip({stored("a.txt", "a"), stored("", "?"), stored("c.txt", "c")}).bytes);
    extract(archive);
    EXPECT_EQ(log.lines, (Lines{"activate", "begin 1 a.txt", "end a.txt pass", "deactivate"}));
}

// ---- the overwrite question ---------------------------------------------------------------

enum class Refusal { InFileExists, InBegin };

class UnzipRefusal : public UnzipRun, public ::testing::WithParamInterface<Refusal> {};

TEST_P(UnzipRefusal, WritesNothingAndStillPasses) {
    writeFile(outHost("a.txt"), bytesOf("old contents"));
    const auto archive = writeArchive(buildZip({stored("a.txt", "new contents"), stored("b.txt", "b")}).bytes);
    // Returning false declines, so only a.txt is refused.
    const auto refuseA = [](const std::string& name) { return name != "a.txt"; };
    if (GetParam() == Refusal::InFileExists)
        log.acceptExisting = refuseA;
    else
        log.acceptBegin = refuseA;
    extract(archive);

    // Declining in OnFileExists skips OnBegin for a.txt, while declining in OnBegin comes after
    // the exists question. Either way a.txt still ends as pass and b.txt is number 2, so a
    // declined member keeps its number.
    const Lines expected = GetParam() == Refusal::InFileExists
                               ? Lines{"activate", "exists a.txt declined", "end a.txt pass", "begin 2 b.txt",
                                       "end b.txt pass", "deactivate"}
                               : Lines{"activate", "exists a.txt", "begin 1 a.txt declined", "end a.txt pass",
                                       "begin 2 b.txt", "end b.txt pass", "deactivate"};
    EXPECT_EQ(log.lines, expected);
    // The declined member leaves the old file untouched.
    EXPECT_EQ(readFile(outHost("a.txt")), bytesOf("old contents"));
    EXPECT_EQ(readFile(outHost("b.txt")), bytesOf("b"));
}

INSTANTIATE_TEST_SUITE_P(Handlers, UnzipRefusal, ::testing::Values(Refusal::InFileExists, Refusal::InBegin));

TEST_F(UnzipRun, WithoutAnOverwriteHandlerExistingFilesAreReplaced) {
    writeFile(outHost("a.txt"), bytesOf("old contents that were longer"));
    const auto archive = writeArchive(buildZip({stored("a.txt", "new")}).bytes);
    log.attach(zip, target());
    // Cleared after attach, so the run finds no overwrite handler.
    zip.OnFileExists = nullptr;
    zip.SetArchiveFile(archive);
    zip.SetExtractDir(target());
    zip.Extract();
    // The shorter new content replaces the old file entirely, with nothing of the longer old text
    // left.
    EXPECT_EQ(readFile(outHost("a.txt")), bytesOf("new"));
}

// ---- passwords ----------------------------------------------------------------------------

std::vector<TestMember> encryptedMembers(const std::string& password) {
    std::vector<TestMember> members{stored("one.txt", "first secret"), deflated("two.txt", sampleContent(5000, 2)),
                                    stored("three.txt", "third secret")};
    for (TestMember& m : members) m.password = password;
    members[2].flags = zipflag::kDataDescriptor;  // its check byte is the time's high byte
    return members;
}

TEST_F(UnzipRun, APasswordGivenOnceServesTheFollowingMembers) {
    const auto archive = writeArchive(buildZip(encryptedMembers("s3cret")).bytes);
    // A single queued answer; the handler is asked only for one.txt, and two.txt and three.txt
    // reuse it.
    log.passwordAnswers = {std::string("s3cret")};
    extract(archive);
    EXPECT_EQ(log.lines, (Lines{"activate", "begin 1 one.txt", "password one.txt", "end one.txt pass",
                                "begin 2 two.txt", "end two.txt pass", "begin 3 three.txt", "end three.txt pass",
                                "deactivate"}));
    EXPECT_EQ(readFile(outHost("two.txt")), sampleContent(5000, 2));
    // The accepted answer is kept in the Passwords list.
    ASSERT_FALSE(zip.Passwords().empty());
    EXPECT_EQ(zip.Passwords().front(), "s3cret");

    // The list keeps it for the next run, whose current password starts empty again.
    log.lines.clear();
    std::filesystem::remove_all(outHost(""));
    extract(archive);
    EXPECT_EQ(std::count(log.lines.begin(), log.lines.end(), "password one.txt"), 0);
    EXPECT_EQ(readFile(outHost("three.txt")), bytesOf("third secret"));
}

// listed goes to SetPasswords before the run, and answers are fed one per OnPassword call, where
// nullopt gives up. handler says whether OnPassword is installed at all, and passwordsAfter is the
// list expected once the run ends.
struct PasswordCase {
    const char* label;
    std::vector<std::string> listed;
    std::vector<std::optional<std::string>> answers;
    bool handler;
    Lines expected;
    std::vector<std::string> passwordsAfter;
};

class UnzipPasswords : public UnzipRun, public ::testing::WithParamInterface<PasswordCase> {};

TEST_P(UnzipPasswords, FollowTheProtocol) {
    const PasswordCase& c = GetParam();
    std::vector<TestMember> members{stored("one.txt", "secret"), stored("plain.txt", "p")};
    members[0].password = "right";
    const auto archive = writeArchive(buildZip(members).bytes);
    zip.SetPasswords(c.listed);
    log.passwordAnswers.assign(c.answers.begin(), c.answers.end());
    extract(archive, "*.*", true, c.handler);
    EXPECT_EQ(log.lines, c.expected);
    EXPECT_EQ(zip.Passwords(), c.passwordsAfter);
    // one.txt must exist exactly when its end line shows pass.
    const bool opened = std::find(c.expected.begin(), c.expected.end(), "end one.txt pass") != c.expected.end();
    EXPECT_EQ(exists("one.txt"), opened);
}

// ListedInOrder tries "wrong", then "right", without asking. With no handler and no list, the
// member fails with 25170 and the run ends. Each wrong answer yields 26517 and another question
// until the third, after which 26522 ends the run and "right" is never asked for. Giving up after
// the listed "wrong" fails gives 26522 at once. Only an accepted answer is added to the list.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnzipPasswords,
    ::testing::Values(
        PasswordCase{"ListedInOrder", {"wrong", "right"}, {}, true,
                     {"activate", "begin 1 one.txt", "end one.txt pass", "begin 2 plain.txt", "end plain.txt pass",
                      "deactivate"},
                     {"wrong", "right"}},
        PasswordCase{"NoHandlerNoPassword", {}, {}, false,
                     {"activate", "begin 1 one.txt", "error 25170 one.txt", "deactivate"},
                     {}},
        PasswordCase{"ThreeWrongAnswers", {}, {"a", "b", "c", "right"}, true,
                     {"activate", "begin 1 one.txt", "password one.txt", "error 26517 one.txt", "password one.txt",
                      "error 26517 one.txt", "password one.txt", "error 26517 one.txt", "error 26522 one.txt",
                      "deactivate"},
                     {}},
        PasswordCase{"GivingUp", {"wrong"}, {std::nullopt}, true,
                     {"activate", "begin 1 one.txt", "password one.txt", "error 26522 one.txt", "deactivate"},
                     {"wrong"}},
        PasswordCase{"SecondAnswerRight", {}, {"nope", "right"}, true,
                     {"activate", "begin 1 one.txt", "password one.txt", "error 26517 one.txt", "password one.txt",
                      "end one.txt pass", "begin 2 plain.txt", "end plain.txt pass", "deactivate"},
                     {"right"}}),
    [](const ::testing::TestParamInfo<PasswordCase>& p) { return std::string(p.param.label); });

// ---- failures ---------------------------------------------------------------------------

TEST_F(UnzipRun, CorruptDeflateBlockFailsOnlyItsMemberAndTheRunGoesOn) {
    TestMember bad{"bad.txt", bytesOf("whatever it was")};
    bad.method = zipmethod::kDeflated;
    bad.packed = {0x07, 0x00, 0x00, 0x00};  // final block of type 3
    const auto archive = writeArchive(
        buildZip({deflated("a.txt", sampleContent(3000)), bad, stored("c.txt", "still reached")}).bytes);
    EXPECT_NO_THROW(extract(archive));
    EXPECT_EQ(log.lines, (Lines{"activate", "begin 1 a.txt", "end a.txt pass", "begin 2 bad.txt", "end bad.txt fail",
                                "begin 3 c.txt", "end c.txt pass", "deactivate"}));
    // Neither an error nor a shown message appears: the deflate failure is seen only as the fail
    // in OnEnd.
    EXPECT_TRUE(log.errors.empty());
    EXPECT_TRUE(log.messages.empty());
    EXPECT_TRUE(exists("bad.txt"));  // what was decoded stays
    EXPECT_EQ(readFile(outHost("c.txt")), bytesOf("still reached"));
}

TEST_F(UnzipRun, CorruptDeflateInAnEncryptedMemberEndsOnlyThatMember) {
    TestMember bad{"bad.txt", bytesOf("whatever it was")};
    bad.method = zipmethod::kDeflated;
    bad.packed = {0x07, 0x00, 0x00, 0x00};
    bad.password = "pw";
    const auto archive = writeArchive(buildZip({bad, stored("c.txt", "reached")}).bytes);
    zip.SetPasswords({"pw"});
    extract(archive);
    // The password passed its check, the data did not: the owner is asked for another one
    // (it gives none), the member fails and leaves no file.
    EXPECT_EQ(log.lines, (Lines{"activate", "begin 1 bad.txt", "password bad.txt", "end bad.txt fail", "begin 2 c.txt",
                                "end c.txt pass", "deactivate"}));
    // Unlike the plain member above, the encrypted member's partial output is removed.
    EXPECT_FALSE(exists("bad.txt"));
}

TEST_F(UnzipRun, CrcMismatchWithoutOnEndIsReportedPerMemberAndTheFileStays) {
    TestMember a = stored("a.txt", "damaged");
    // Wrong CRCs are set on one stored and one deflated member.
    a.crc = 1;
    TestMember b = deflated("b.txt", bytesOf("also damaged"));
    b.crc = 2;
    const auto archive = writeArchive(buildZip({a, b, stored("c.txt", "fine")}).bytes);
    // Without OnEnd, each CRC failure comes as error 25118 on its member, and c.txt's success
    // leaves no line after its begin.
    extract(archive, "*.*", /*withEnd=*/false);
    EXPECT_EQ(log.lines, (Lines{"activate", "begin 1 a.txt", "error 25118 a.txt", "begin 2 b.txt",
                                "error 25118 b.txt", "begin 3 c.txt", "deactivate"}));
    EXPECT_EQ(readFile(outHost("a.txt")), bytesOf("damaged"));
    EXPECT_EQ(readFile(outHost("b.txt")), bytesOf("also damaged"));
}

TEST_F(UnzipRun, AnUnsupportedMethodIsShownAndWritesNothing) {
    TestMember tokenized{"tok.bin", bytesOf("??")};
    tokenized.method = zipmethod::kTokenized;
    tokenized.packed = bytesOf("??");
    TestMember aes{"aes.bin", bytesOf("")};
    aes.method = 99;
    aes.packed = bytesOf("0123456789abcdef");
    aes.crc = 0;  // as AE-2 stores it: a CRC check alone would pass an empty file
    aes.password = "irrelevant";
    // An existing file whose contents must survive the refused member.
    writeFile(outHost("tok.bin"), bytesOf("keep me"));
    const auto archive = writeArchive(buildZip({tokenized, aes, stored("c.txt", "c")}).bytes);
    extract(archive);
    // tok.bin is asked about as an existing file before its method is refused. Each refusal shows
    // up as fail plus one message for its member.
    EXPECT_EQ(log.lines, (Lines{"activate", "exists tok.bin", "begin 1 tok.bin", "end tok.bin fail",
                                "begin 2 aes.bin", "end aes.bin fail", "begin 3 c.txt", "end c.txt pass",
                                "deactivate"}));
    EXPECT_EQ(log.messages, (std::vector<std::string>{"Unsupported compression method",
                                                      "Unsupported compression method"}));
    EXPECT_EQ(readFile(outHost("tok.bin")), bytesOf("keep me"));
    EXPECT_FALSE(exists("aes.bin"));
}

// A shrunk member whose control code is neither 1 nor 2: the decoder's error is shown, the
// member fails its check, and the run goes on.
TEST_F(UnzipRun, AnOlderMethodsErrorIsShownAndTheRunGoesOn) {
    // 65, 256 and 3 are packed as 9-bit codes, least significant bit first, giving the bytes 41 00
    // 0E 00.
    std::uint32_t bits = 0;
    unsigned count = 0;
    Bytes packed;
    for (const std::uint32_t code : {65u, 256u, 3u}) {
        bits |= code << count;
        count += 9;
        while (count >= 8) {
            packed.push_back(static_cast<std::uint8_t>(bits));
            bits >>= 8;
            count -= 8;
        }
    }
    packed.push_back(static_cast<std::uint8_t>(bits));
    TestMember shrunk{"shrunk.txt", bytesOf("AAAA")};
    shrunk.method = zipmethod::kShrunk;
    shrunk.packed = packed;
    const auto archive = writeArchive(buildZip({shrunk, stored("c.txt", "c")}).bytes);
    extract(archive);
    // The decoder's message is shown once, and the member still ends as fail.
    EXPECT_EQ(log.messages, (std::vector<std::string>{"Bad block"}));
    EXPECT_EQ(log.lines, (Lines{"activate", "begin 1 shrunk.txt", "end shrunk.txt fail", "begin 2 c.txt",
                                "end c.txt pass", "deactivate"}));
}

struct RunFailure {
    const char* label;
    // Builds the archive bytes when the case runs, and runError is the lastRunError the run must
    // leave.
    std::function<Bytes()> archive;
    Lines expected;
    int runError;
};

class UnzipRunFailures : public UnzipRun, public ::testing::WithParamInterface<RunFailure> {};

TEST_P(UnzipRunFailures, ReportTheirCode) {
    const auto archive = writeArchive(GetParam().archive());
    // No failure may escape as an exception.
    EXPECT_NO_THROW(extract(archive));
    EXPECT_EQ(log.lines, GetParam().expected);
    EXPECT_EQ(zip.lastRunError(), GetParam().runError);
}


// Failures found before the walk starts give no activate line, while failures found mid-walk come
// after the members already extracted. The first case is only 14 bytes, less than a 22-byte ZIP
// end record. The unsupported archive type gives no deactivate line either.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnzipRunFailures,
    ::testing::Values(
        RunFailure{"ShorterThanAnEndRecord", [] { return bytesOf(std::string("PK\x03\x04", 4) + "0123456789"); },
                   {"error 25202 a.zip", "deactivate"}, msg::UnknownFileType},
        RunFailure{"EndRecordTooFarFromTheEnd",
                   [] {
                       Bytes b = buildZip({stored("a.txt", "a")}).bytes;
                       // 70000 trailing bytes put the end record further from the end than a
                       // 65535-byte ZIP comment can reach.
                       b.insert(b.end(), 70000, 'j');
                       return b;
                   },
                   {"error 25202 a.zip", "deactivate"}, msg::UnknownFileType},
        RunFailure{"FirstCentralHeaderWrong",
                   [] {
                       BuiltZip z = buildZip({stored("a.txt", "a")});
                       // Changes the third byte of the first central header's signature.
                       z.bytes[z.directoryOffset + 2] = 9;
                       return z.bytes;
                   },
                   {"error 25137 a.zip", "deactivate"}, msg::HeaderIdError},
        // The entries before the damage are extracted; the damage is reported and fails the run.
        RunFailure{"LaterCentralHeaderWrongFailsTheRun",
                   [] {
                       BuiltZip z = buildZip({stored("a.txt", "a"), stored("b.txt", "b")});
                       // The first central header is 46 fixed bytes plus the 5-byte name a.txt, so
                       // this hits the fourth signature byte of the second header.
                       z.bytes[z.directoryOffset + 46 + 5 + 3] = 9;
                       return z.bytes;
                   },
                   {"activate", "begin 1 a.txt", "end a.txt pass", "error 25108 a.zip", "deactivate"},
                   msg::BadFileHeader},
        // The end record counts three entries, the directory holds two.
        RunFailure{"DirectoryEndingEarlyFailsTheRun",
                   [] {
                       BuiltZip z = buildZip({stored("a.txt", "a"), stored("b.txt", "b")});
                       // The end record, 22 bytes with no comment, holds its two entry counts at
                       // offsets 8 and 10, which is size-14 and size-12. Both low bytes become 3.
                       z.bytes[z.bytes.size() - 14] = 3;
                       z.bytes[z.bytes.size() - 12] = 3;
                       return z.bytes;
                   },
                   {"activate", "begin 1 a.txt", "end a.txt pass", "begin 2 b.txt", "end b.txt pass",
                    "error 25108 a.zip", "deactivate"},
                   msg::BadFileHeader},
        // Two entries share one member's data: refused before anything is written.
        RunFailure{"OverlappingEntriesAreRefused",
                   [] {
                       BuiltZip z = buildZip({stored("a.txt", "aaaa"), stored("b.txt", "bbbb")});
                       // The second central header starts 46 + 5 bytes in, and its local header
                       // offset sits 42 bytes into it. Zeroing that field points b.txt at offset
                       // 0, where a.txt's local header is.
                       const std::size_t offsetField = z.directoryOffset + (46 + 5) + 42;
                       for (int i = 0; i < 4; ++i) z.bytes[offsetField + i] = 0;  // b.txt -> a.txt's data
                       return z.bytes;
                   },
                   {"error 25108 a.zip", "deactivate"}, msg::BadFileHeader},
        // A local header that names another member is inconsistent.
        RunFailure{"LocalHeaderWrong",
                   [] {
                       BuiltZip z = buildZip({stored("a.txt", "a"), stored("b.txt", "b")});
                       // Corrupts the second local header's first signature byte and the first
                       // byte of its name, which follows the fixed 30 bytes.
                       z.bytes[z.localOffsets[1]] = 'Q';
                       z.bytes[z.localOffsets[1] + 30] = 'x';
                       return z.bytes;
                   },
                   {"activate", "begin 1 a.txt", "end a.txt pass", "error 25145 b.txt", "deactivate"},
                   msg::InconsistentLocalHeader},
        RunFailure{"NotAZipArchive", [] { return bytesOf("\x60\xEA some ARJ-looking bytes"); },
                   {"error 25139 a.zip"}, msg::UnsupportedArchiveType}),
    [](const ::testing::TestParamInfo<RunFailure>& p) { return std::string(p.param.label); });

TEST_F(UnzipRun, AnEmptyArchiveNameIsReportedWithoutARun) {
    log.attach(zip, target());
    zip.SetArchiveFile("");
    zip.Extract();
    // The error carries the empty name, and no run starts.
    EXPECT_EQ(log.lines, (Lines{"error 25140 "}));
    EXPECT_EQ(zip.lastRunError(), msg::InvalidFileName);
}

TEST_F(UnzipRun, AnArchiveThatCannotBeOpenedEndsTheRunBeforeItStarts) {
    const auto archive = writeArchive(buildZip({stored("a.txt", "a")}).bytes);
    log.attach(zip, target());
    zip.SetArchiveFile(archive);
    zip.SetExtractDir(target());
    // Removed after the name is set, so opening fails inside Extract, before activate.
    std::filesystem::remove(dir.host("a.zip"));
    zip.Extract();
    EXPECT_EQ(log.lines, (Lines{"error 25134 a.zip"}));
    EXPECT_EQ(zip.lastRunError(), msg::OpenError);
}

// A folder in the way of a member's file: the member is reported and skipped, plain or
// encrypted, and the run goes on.
TEST_F(UnzipRun, AnOutputThatCannotBeCreatedIsReportedAndSkipped) {
    // Folders named a.txt and e.txt, each holding a subfolder, sit where the member files would
    // go.
    std::filesystem::create_directories(outHost("a.txt/inside"));
    std::filesystem::create_directories(outHost("e.txt/inside"));
    TestMember secret = stored("e.txt", "encrypted");
    secret.password = "pw";
    const auto archive = writeArchive(buildZip({stored("a.txt", "a"), secret, stored("c.txt", "c")}).bytes);
    zip.SetPasswords({"pw"});
    extract(archive);
    // A folder is not an existing file, so OnFileExists is not asked.
    EXPECT_EQ(log.lines, (Lines{"activate", "begin 1 a.txt", "error 25134 a.txt", "begin 2 e.txt",
                                "error 25134 e.txt", "begin 3 c.txt", "end c.txt pass", "deactivate"}));
    // The folder in the way is left as it was.
    EXPECT_TRUE(std::filesystem::is_directory(outHost("a.txt/inside")));
}

TEST_F(UnzipRun, CancelInsideAMemberStopsTheRun) {
    const auto archive = writeArchive(
        buildZip({deflated("big.txt", sampleContent(300000)), stored("next.txt", "n")}).bytes);
    log.attach(zip, target());
    // Set after attach, so this is the handler the run calls. It cancels at the first progress
    // report.
    zip.OnProgress = [this](TZipCommon&, const std::string&, std::uint8_t) { zip.SetCancel(true); };
    zip.SetArchiveFile(archive);
    zip.SetExtractDir(target());
    zip.Extract();
    // The cancel ends big.txt as fail, and the run stops before next.txt begins.
    EXPECT_EQ(log.lines, (Lines{"activate", "begin 1 big.txt", "end big.txt fail", "deactivate"}));
    // The member cut off mid-way leaves no fragment behind.
    EXPECT_FALSE(exists("big.txt"));
    EXPECT_FALSE(exists("next.txt"));
}

// ---- progress ---------------------------------------------------------------------------

struct ProgressCase {
    const char* label;
    bool deflate;
    // The granularity passed to SetProgressNotify; expected lists the percentages the log must
    // record.
    TProgressNotify step;
    std::vector<int> expected;
};

class UnzipProgress : public UnzipRun, public ::testing::WithParamInterface<ProgressCase> {};

// Includes to: range(25, 100, 25) gives 25, 50, 75, 100.
std::vector<int> range(int from, int to, int by) {
    std::vector<int> v;
    for (int i = from; i <= to; i += by) v.push_back(i);
    return v;
}

TEST_P(UnzipProgress, ReportsTheConfiguredSteps) {
    const Bytes content = sampleContent(100000, 3);
    const auto archive = writeArchive(
        buildZip({GetParam().deflate ? deflated("p.bin", content) : TestMember{"p.bin", content}}).bytes);
    zip.SetProgressNotify(GetParam().step);
    extract(archive);
    EXPECT_EQ(log.progress, GetParam().expected);
}

// A stored member reports every percent even with Ten, while deflated members report only the
// chosen steps.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnzipProgress,
    ::testing::Values(ProgressCase{"StoredReportsEveryPercent", false, Ten, range(1, 100, 1)},
                      ProgressCase{"DeflatedTen", true, Ten, range(10, 100, 10)},
                      ProgressCase{"DeflatedTwentyFive", true, TwentyFive, range(25, 100, 25)}),
    [](const ::testing::TestParamInfo<ProgressCase>& p) { return std::string(p.param.label); });

// ---- self-extractors --------------------------------------------------------------------

enum class Stub { AdjacentOffsetsRelative, AdjacentOffsetsAdjusted, UnknownDataInFront };

class UnzipSelfExtractor : public UnzipRun, public ::testing::WithParamInterface<Stub> {};

TEST_P(UnzipSelfExtractor, FindsItsMembers) {
    // Either a 1500-byte sample of unknown data or a 2048-byte mzStub precedes the archive.
    const Bytes prefix = GetParam() == Stub::UnknownDataInFront ? sampleContent(1500, 9) : mzStub(2048);
    // Passed as buildZip's last argument to choose between the Relative and Adjusted offset
    // variants, and both must extract the same way.
    const bool adjusted = GetParam() == Stub::AdjacentOffsetsAdjusted;
    const auto archive = writeArchive(
        buildZip({stored("a.txt", "in a stub"), deflated("b.txt", sampleContent(40000))}, prefix, {}, adjusted).bytes,
        "sfx.exe");
    extract(archive);
    EXPECT_EQ(log.lines, (Lines{"activate", "begin 1 a.txt", "end a.txt pass", "begin 2 b.txt", "end b.txt pass",
                                "deactivate"}));
    EXPECT_EQ(readFile(outHost("b.txt")), sampleContent(40000));
    // The prefix does not stop the archive from being recognised as a ZIP kind.
    EXPECT_TRUE(isZipKind(zip.ArcType()));
}

INSTANTIATE_TEST_SUITE_P(Stubs, UnzipSelfExtractor,
                         ::testing::Values(Stub::AdjacentOffsetsRelative, Stub::AdjacentOffsetsAdjusted,
                                           Stub::UnknownDataInFront));

} // namespace
} // namespace varno::unzip_test
