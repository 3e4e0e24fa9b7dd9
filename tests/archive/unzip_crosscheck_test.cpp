// The ZIP extractor against archives made by other programs: Info-ZIP zip at every level,
// with passwords, streamed members with data descriptors, comments, folders and
// self-extractors; and the shared public fixtures (shrink, reduce 1-4, implode, traditional
// encryption, MS-DOS, prefixed data, sizes in a data descriptor), whose members must come
// out byte for byte as their manifest lists them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "common/refused_password.hpp"
#include "common/run_program.hpp"
#include "common/scoped_temp_dir.hpp"
#include "unzip_test_support.hpp"

namespace varno::unzip_test {
namespace {

namespace fs = std::filesystem;

bool haveZip() { return std::system("zip -v >/dev/null 2>&1") == 0; }

// Runs a shell command built from the test's own scratch paths; true on exit 0.
bool sh(const std::string& command) { return std::system(("( " + command + " ) >/dev/null 2>&1").c_str()) == 0; }

std::string q(const std::string& word) { return test::shellQuote(word); }

// A small tree with the shapes that matter to a decoder: long text, incompressible bytes,
// long runs, an empty file, nested and empty folders.
void makeSourceTree(const std::string& root) {
    writeFile(root + "/text.txt", sampleContent(200000, 4));
    Bytes noise(70000);
    std::uint32_t x = 99;
    for (auto& b : noise) b = static_cast<std::uint8_t>((x = x * 1664525u + 1013904223u) >> 24);
    writeFile(root + "/noise.bin", noise);
    writeFile(root + "/runs.txt", Bytes(100000, 'a'));
    writeFile(root + "/empty.txt", {});
    writeFile(root + "/dir/nested/deep.txt", bytesOf("deep inside\n"));
    fs::create_directories(root + "/dir/emptydir");
}

// Every regular file of from is in to with the same bytes, and to holds no other file.
void expectSameFiles(const std::string& from, const std::string& to) {
    std::map<std::string, Bytes> expected, actual;
    for (const auto& e : fs::recursive_directory_iterator(from))
        if (e.is_regular_file()) expected[fs::relative(e.path(), from).generic_string()] = readFile(e.path().string());
    if (fs::exists(to))
        for (const auto& e : fs::recursive_directory_iterator(to))
            if (e.is_regular_file()) actual[fs::relative(e.path(), to).generic_string()] = readFile(e.path().string());
    ASSERT_EQ(actual.size(), expected.size());
    for (const auto& [name, bytes] : expected) {
        ASSERT_TRUE(actual.count(name)) << name;
        EXPECT_TRUE(actual[name] == bytes) << name << " differs";
    }
}

class UnzipCrossCheck : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.valid());
        if (!haveZip()) GTEST_SKIP() << "Info-ZIP zip is not installed";
        makeSourceTree(dir.host("src"));
    }
    // Extracts archive (a host path) into out/ with every event recorded.
    void extract(const std::string& archive, const std::vector<std::string>& passwords = {},
                 bool expectNoReports = true) {
        log.attach(zip, dir.component("out"));
        zip.SetPasswords(passwords);
        zip.SetArchiveFile(platform::fromHostPath(archive));
        zip.SetExtractDir(dir.component("out"));
        zip.Extract();
        EXPECT_EQ(zip.lastRunError(), 0);
        if (expectNoReports) {
            EXPECT_TRUE(log.errors.empty());
        }
        for (const std::string& line : log.lines) EXPECT_EQ(line.find(" fail"), std::string::npos) << line;
    }

    test::ScopedTempDir dir;
    CurrentFolderGuard cwd;
    TUnZIP zip;
    EventLog log;
};

class UnzipZipLevels : public UnzipCrossCheck, public ::testing::WithParamInterface<int> {};

TEST_P(UnzipZipLevels, ExtractByteIdentical) {
    const std::string archive = dir.host("levels.zip");
    ASSERT_TRUE(sh("cd " + q(dir.host()) + " && zip -q -r -" + std::to_string(GetParam()) + " levels.zip src"));
    extract(archive);
    expectSameFiles(dir.host("src"), dir.host("out/src"));
    EXPECT_TRUE(fs::is_directory(dir.host("out/src/dir/emptydir")));  // folder entries make their folders
}

INSTANTIATE_TEST_SUITE_P(Levels, UnzipZipLevels, ::testing::Range(0, 10));

TEST_F(UnzipCrossCheck, PasswordFromTheList) {
    ASSERT_TRUE(sh("cd " + q(dir.host()) + " && zip -q -r -P 'pass word' enc.zip src"));
    // A first guess every member's random encryption header refuses (a fixed one passes the
    // one-byte check of a member once in 256, and that member would fail its CRC).
    extract(dir.host("enc.zip"), {test::zipPasswordRefused(readFile(dir.host("enc.zip")), "first guess"), "pass word"});
    expectSameFiles(dir.host("src"), dir.host("out/src"));
}

TEST_F(UnzipCrossCheck, PasswordAskedOnce) {
    ASSERT_TRUE(sh("cd " + q(dir.host()) + " && zip -q -r -P 'pass word' enc.zip src"));
    log.passwordAnswers = {test::zipPasswordRefused(readFile(dir.host("enc.zip")), "wrong"), std::string("pass word")};
    extract(dir.host("enc.zip"), {}, false);
    EXPECT_EQ(log.errors, std::vector<int>{26517});
    expectSameFiles(dir.host("src"), dir.host("out/src"));
    // The wrong answer was reported once; the right one served every later member.
    EXPECT_EQ(std::count_if(log.lines.begin(), log.lines.end(),
                            [](const std::string& l) { return l.rfind("password ", 0) == 0; }),
              2);
}

TEST_F(UnzipCrossCheck, StreamedMemberWithDataDescriptorAndZip64Records) {
    ASSERT_TRUE(sh("cd " + q(dir.host()) + " && cat src/text.txt | zip -q - - > piped.zip"));
    extract(dir.host("piped.zip"));
    EXPECT_EQ(readFile(dir.host("out/-")), readFile(dir.host("src/text.txt")));
}

TEST_F(UnzipCrossCheck, ForcedDataDescriptorsEncryptedAndPlain) {
    ASSERT_TRUE(sh("cd " + q(dir.host()) + " && zip -q -r -fd dd.zip src && zip -q -r -fd -P pw dde.zip src"));
    extract(dir.host("dd.zip"));
    expectSameFiles(dir.host("src"), dir.host("out/src"));
    fs::remove_all(dir.host("out"));
    log = EventLog{};
    extract(dir.host("dde.zip"), {"pw"});
    expectSameFiles(dir.host("src"), dir.host("out/src"));
}

TEST_F(UnzipCrossCheck, ArchiveAndMemberComments) {
    // A comment with the end record's signature in it would mislead every reader (the match
    // nearest the end wins), so the comments here are plain text.
    ASSERT_TRUE(sh("cd " + q(dir.host()) +
                   " && yes 'a member comment' | head -50 | zip -q -r -c c.zip src"
                   " && printf 'an archive comment\\nof two lines\\n' | zip -q -z c.zip"));
    extract(dir.host("c.zip"));
    expectSameFiles(dir.host("src"), dir.host("out/src"));
}

enum class StubKind { MzHeader, WindowsProgram };

struct SfxCase {
    StubKind stub;
    bool adjusted;  // zip -A
};

class UnzipSfx : public UnzipCrossCheck, public ::testing::WithParamInterface<SfxCase> {};

TEST_P(UnzipSfx, ExtractByteIdentical) {
    const std::string stub = dir.host("stub.exe");
    if (GetParam().stub == StubKind::MzHeader)
        writeFile(stub, mzStub(4096));
    else
        fs::copy_file(std::string(VARNO_FIXTURES_DIR) + "/detect/plain32.exe", stub);
    ASSERT_TRUE(sh("cd " + q(dir.host()) + " && zip -q -r plain.zip src && cat stub.exe plain.zip > sfx.exe" +
                   (GetParam().adjusted ? " && zip -q -A sfx.exe" : "")));
    extract(dir.host("sfx.exe"));
    expectSameFiles(dir.host("src"), dir.host("out/src"));
    EXPECT_EQ(zip.ArcType(), atZipExe);
}

INSTANTIATE_TEST_SUITE_P(Stubs, UnzipSfx,
                         ::testing::Values(SfxCase{StubKind::MzHeader, false}, SfxCase{StubKind::MzHeader, true},
                                           SfxCase{StubKind::WindowsProgram, false},
                                           SfxCase{StubKind::WindowsProgram, true}));

// ---- the shared public fixtures -------------------------------------------------------

struct ManifestRow {
    std::string member;
    std::string type;
    std::string sha256;
};

std::vector<ManifestRow> manifestRows(const std::string& fixture) {
    std::vector<ManifestRow> rows;
    std::ifstream f(std::string(VARNO_SHARED_FIXTURES_DIR) + "/MANIFEST.tsv");
    std::string line;
    while (std::getline(f, line)) {
        std::istringstream fields(line);
        std::string file, member, type, size, sha;
        std::getline(fields, file, '\t');
        std::getline(fields, member, '\t');
        std::getline(fields, type, '\t');
        std::getline(fields, size, '\t');
        std::getline(fields, sha, '\t');
        if (file == "zip/" + fixture) rows.push_back({member, type, sha});
    }
    return rows;
}

struct FixtureCase {
    const char* file;
    std::vector<std::string> passwords;
    // Entries the manifest lists as files that are folders by their stored attributes
    // (one peer tool makes empty files of them; the others, and this extractor, do not).
    std::vector<std::string> folderEntries;
};

class UnzipPublicFixtures : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(UnzipPublicFixtures, MembersMatchTheManifest) {
    test::ScopedTempDir dir;
    CurrentFolderGuard cwd;
    ASSERT_TRUE(dir.valid());
    const std::string path = std::string(VARNO_SHARED_FIXTURES_DIR) + "/zip/" + GetParam().file;
    if (!fs::exists(path)) GTEST_SKIP() << "shared fixture missing: " << path;
    const std::vector<ManifestRow> rows = manifestRows(GetParam().file);
    ASSERT_FALSE(rows.empty());

    TUnZIP zip;
    EventLog log;
    log.attach(zip, dir.component("out"));
    zip.SetPasswords(GetParam().passwords);
    zip.SetArchiveFile(platform::fromHostPath(path));
    zip.SetExtractDir(dir.component("out"));
    zip.Extract();
    EXPECT_TRUE(log.errors.empty());
    EXPECT_EQ(zip.lastRunError(), 0);

    int files = 0;
    for (const ManifestRow& row : rows) {
        const std::string out = dir.host("out/" + row.member);
        const auto& folders = GetParam().folderEntries;
        if (row.type != "f" || std::find(folders.begin(), folders.end(), row.member) != folders.end()) {
            EXPECT_FALSE(fs::is_regular_file(out)) << row.member;
            continue;
        }
        ++files;
        ASSERT_TRUE(fs::is_regular_file(out)) << row.member;
        // Without a reference digest the member's own CRC check (OnEnd) is the judge.
        if (row.sha256 != "-") {
            EXPECT_EQ(sha256Hex(readFile(out)), row.sha256) << row.member;
        }
        EXPECT_NE(std::find(log.lines.begin(), log.lines.end(), "end " + row.member + " pass"), log.lines.end())
            << row.member;
    }
    EXPECT_EQ(std::count_if(log.lines.begin(), log.lines.end(),
                            [](const std::string& l) { return l.rfind("end ", 0) == 0; }),
              files);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, UnzipPublicFixtures,
    ::testing::Values(FixtureCase{"PKZ80A1.ZIP", {}, {}}, FixtureCase{"PKZ80B1.ZIP", {}, {}},
                      FixtureCase{"PKZ80B2.ZIP", {}, {}}, FixtureCase{"PKZ80B3.ZIP", {}, {}},
                      FixtureCase{"PKZ90B4.ZIP", {}, {}}, FixtureCase{"PKZ110EI.ZIP", {}, {}},
                      FixtureCase{"HWSHRINK.ZIP", {}, {}}, FixtureCase{"HWREDUCE.ZIP", {}, {}},
                      FixtureCase{"HWIMPODE.ZIP", {}, {}}, FixtureCase{"example-s.zip", {}, {}},
                      FixtureCase{"example-r.zip", {}, {}}, FixtureCase{"example-i.zip", {}, {}},
                      FixtureCase{"test_read_format_zip_comment_stored_1.zip", {}, {}},
                      FixtureCase{"test_read_format_zip_length_at_end.zip", {}, {}},
                      FixtureCase{"test_read_format_zip_msdos.zip", {}, {"def", "jkl"}},
                      FixtureCase{"test_read_format_zip_sfx.exe", {}, {}},
                      FixtureCase{"test_read_format_zip_traditional_encryption_data.zip", {"12345678"}, {}}),
    [](const ::testing::TestParamInfo<FixtureCase>& caseInfo) {
        std::string name = caseInfo.param.file;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

// WinZip AES (method 99) is outside what this extractor decodes: it says so and fails the
// member without asking for a password, writing a file or crashing.
TEST(UnzipPublicFixture, WinZipAesIsUnsupported) {
    test::ScopedTempDir dir;
    CurrentFolderGuard cwd;
    const std::string path = std::string(VARNO_SHARED_FIXTURES_DIR) + "/zip/test_read_format_zip_winzip_aes128.zip";
    if (!fs::exists(path)) GTEST_SKIP() << "shared fixture missing: " << path;
    TUnZIP zip;
    EventLog log;
    log.attach(zip, dir.component("out"));
    zip.SetArchiveFile(platform::fromHostPath(path));
    zip.SetExtractDir(dir.component("out"));
    zip.Extract();
    EXPECT_EQ(log.messages, (std::vector<std::string>{"Unsupported compression method"}));
    EXPECT_EQ(log.lines, (std::vector<std::string>{"activate", "begin 1 README", "end README fail",
                                                   "error 26999 test_read_format_zip_winzip_aes128.zip",
                                                   "deactivate"}));
    EXPECT_FALSE(fs::exists(dir.host("out/README")));
}

} // namespace
} // namespace varno::unzip_test
