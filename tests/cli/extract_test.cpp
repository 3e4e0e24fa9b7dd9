// varno-cli extract: member lines, exit codes, options, the terminal questions and the
// archive-level errors, run in-process through the dispatcher (and once as a program).

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "archive/unzip_test_support.hpp"
#include "cli/cli_test_support.hpp"
#include "cli/console.hpp"
#include "cli/dispatcher.hpp"
#include "common/run_program.hpp"
#include "common/scoped_temp_dir.hpp"

namespace varno::cli {
namespace {

namespace fs = std::filesystem;
using unzip_test::Bytes;
using unzip_test::bytesOf;
using unzip_test::TestMember;

using Outcome = test::CliOutcome;

// Fixture for extract runs inside the test process. Each test gets its own temporary folder. The
// cwd guard is held for the whole test because some tests call fs::current_path to move the
// process into a subfolder.
class CliExtract : public ::testing::Test {
protected:
    // An ASSERT failure in SetUp ends the test before its body runs, so no test goes on without
    // its temporary folder.
    void SetUp() override { ASSERT_TRUE(dir.valid()); }

    // Builds a ZIP holding the members in the order given, writes it under the temporary folder as
    // name (a.zip unless told otherwise) and returns that host path to pass to run.
    std::string archive(const std::vector<TestMember>& members, const std::string& name = "a.zip") {
        unzip_test::writeFile(dir.host(name), unzip_test::buildZip(members).bytes);
        return dir.host(name);
    }
    // Runs "varno-cli extract <args...>" with input as what the terminal would type.
    Outcome run(std::vector<std::string> args, const std::string& input = "") {
        // Callers give only the words after the subcommand; input is fed to the questions the run
        // asks, and empty input means every question meets the end of input.
        args.insert(args.begin(), "extract");
        return test::runCli(args, input);
    }
    // Every test extracts into out under the temporary folder; out("sub/b.txt") is where that
    // member's file should land.
    std::string out(const std::string& name) const { return dir.host("out/" + name); }
    Bytes read(const std::string& name) const { return unzip_test::readFile(out(name)); }

    test::ScopedTempDir dir;
    unzip_test::CurrentFolderGuard cwd;
};

// A member stored under name with text's bytes as contents; its other fields keep TestMember's
// defaults.
TestMember member(const std::string& name, const std::string& text) { return TestMember(name, bytesOf(text)); }

// Members come out in archive order, one "extracted" line each on stdout. The sub folder for
// sub/b.txt is made as needed, and stderr stays empty on success.
TEST_F(CliExtract, ExtractsEveryMemberAndSaysSo) {
    const auto a = archive({member("a.txt", "a"), member("sub/b.txt", "b")});
    const Outcome o = run({a, "-d", dir.host("out")});
    EXPECT_EQ(o.exitCode, kExitOk);
    EXPECT_EQ(o.out, "extracted a.txt\nextracted sub/b.txt\n");
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(read("sub/b.txt"), bytesOf("b"));
}

// After the move into work, both "../a.zip" and "-d rel" must be read from the current folder, so
// the file lands in work/rel/a.txt.
TEST_F(CliExtract, RelativeTargetCountsFromTheCurrentFolder) {
    const auto a = archive({member("a.txt", "a")});
    fs::create_directories(dir.host("work"));
    fs::current_path(dir.host("work"));
    const Outcome o = run({"../a.zip", "-d", "rel"});
    EXPECT_EQ(o.exitCode, kExitOk) << o.err;
    EXPECT_EQ(unzip_test::readFile(dir.host("work/rel/a.txt")), bytesOf("a"));
}

// Paths the user gives are POSIX paths: a backslash in them is part of a name.
TEST_F(CliExtract, BackslashesInTheTargetAndTheArchivePathAreNameCharacters) {
    // The folder name holds a literal backslash; the next line puts an archive whose name holds
    // one as well inside it.
    fs::create_directories(dir.host("work/deep/er"));
    fs::create_directories(dir.host("odd\\folder"));
    unzip_test::writeFile(dir.host("odd\\folder/my\\arc.zip"),
                          unzip_test::buildZip({member("sub/a.txt", "a")}).bytes);
    fs::current_path(dir.host("work/deep/er"));
    // The target "a\..\..\b" must become one folder inside work/deep/er. If backslashes were taken
    // as separators, the two ".." steps would climb to work/deep/b or work/b, and the EXPECT_FALSE
    // lines below rule both out.
    const Outcome o = run({"../../../odd\\folder/my\\arc.zip", "-d", "a\\..\\..\\b"});
    EXPECT_EQ(o.exitCode, kExitOk) << o.err;
    EXPECT_EQ(o.out, "extracted sub/a.txt\n");
    EXPECT_EQ(unzip_test::readFile(dir.host("work/deep/er/a\\..\\..\\b/sub/a.txt")), bytesOf("a"));
    EXPECT_FALSE(fs::exists(dir.host("work/b")));
    EXPECT_FALSE(fs::exists(dir.host("work/deep/b")));

    // Errors name the file as the host does.
    unzip_test::writeFile(dir.host("odd\\folder/no\\zip.zip"), bytesOf("not an archive at all"));
    // There is no -d here, since the run fails on the file type before anything is written. The
    // error names only the last path part, with its backslash kept: no\zip.zip.
    const Outcome bad = run({dir.host("odd\\folder/no\\zip.zip")});
    EXPECT_EQ(bad.exitCode, kExitArchiveError);
    EXPECT_EQ(bad.err, "error 25202: Unknown file type: no\\zip.zip\n");
}

TEST_F(CliExtract, FlatAndPatterns) {
    const auto a = archive({member("x/one.txt", "1"), member("x/two.dat", "2"), member("y/three.txt", "3")});
    // "--flat" comes before the archive, which shows options may precede it. It drops the folder
    // parts, so x/two.dat is written as two.dat. The two patterns select x/two.dat and
    // y/three.txt, leaving x/one.txt out.
    const Outcome o = run({"--flat", a, "-d", dir.host("out"), "x/*.dat", "y/*"});
    EXPECT_EQ(o.exitCode, kExitOk);
    EXPECT_EQ(o.out, "extracted two.dat\nextracted three.txt\n");
    EXPECT_FALSE(fs::exists(out("one.txt")));
    EXPECT_EQ(read("three.txt"), bytesOf("3"));
}

TEST_F(CliExtract, PatternsThatSelectNothingExitOne) {
    const auto a = archive({member("a.txt", "a")});
    const Outcome o = run({a, "-d", dir.host("out"), "none", "*.doc"});
    // Neither "none" nor "*.doc" matches a.txt, so stdout stays empty and the run exits 1 with
    // error 26999, naming only the archive's file name.
    EXPECT_EQ(o.exitCode, kExitMemberFailed);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "error 26999: Nothing to do: a.zip\n");
    // Members kept on purpose are not a failure, though nothing was extracted either.
    unzip_test::writeFile(out("a.txt"), bytesOf("old"));
    // This time a.txt is selected but an old copy exists and --overwrite is never. The result is a
    // "skipped" line and exit 0, not the exit 1 seen above.
    const Outcome kept = run({a, "-d", dir.host("out"), "--overwrite", "never", "a.txt"});
    EXPECT_EQ(kept.exitCode, kExitOk);
    EXPECT_EQ(kept.out, "skipped a.txt\n");
}

TEST_F(CliExtract, SeveralPatternsAreOneRunAndAMemberComesOutOnce) {
    const auto a = archive({member("x/one.txt", "1"), member("x/two.dat", "2"), member("y/three.txt", "3")});
    // Both patterns select x/one.txt; one run extracts it once, without asking to replace it.
    const Outcome o = run({a, "-d", dir.host("out"), "X/ONE.TXT", "*.txt"});
    EXPECT_EQ(o.exitCode, kExitOk) << o.err;
    // "X/ONE.TXT" selects x/one.txt although the case differs. The member still appears once, and
    // no Replace question is asked for a second copy, which is why stderr is empty.
    EXPECT_EQ(o.out, "extracted x/one.txt\nextracted y/three.txt\n");
    EXPECT_EQ(o.err, "");
    EXPECT_FALSE(fs::exists(out("x/two.dat")));
}

TEST_F(CliExtract, ControlCharactersInNamesAreShownEscaped) {
    // The stored name carries escape and bell bytes inside it. The archive adds a folder part that
    // also carries one.
    const std::string evil = "ti\x1b]0;owned\x07tle\x1b[2J.txt";
    const auto a = archive({member("dir\x1b[31m/" + evil, "e")});
    unzip_test::writeFile(out("dir\x1b[31m/" + evil), bytesOf("old"));
    // A file of that name already exists, so the run asks to replace it; "y\n" answers yes.
    const Outcome o = run({a, "-d", dir.host("out")}, "y\n");
    EXPECT_EQ(o.exitCode, kExitOk) << o.err;
    // Both the stdout line and the question show each control byte as \x plus two hex digits, so
    // none reaches the terminal raw.
    EXPECT_EQ(o.out, "extracted dir\\x1b[31m/ti\\x1b]0;owned\\x07tle\\x1b[2J.txt\n");
    EXPECT_EQ(o.err, "Replace dir\\x1b[31m/ti\\x1b]0;owned\\x07tle\\x1b[2J.txt? [y]es, [n]o, [A]ll, [N]one: ");
    // The file itself gets the name as stored.
    EXPECT_EQ(read("dir\x1b[31m/" + evil), bytesOf("e"));
}

// One overwrite scenario: the options added after the target, what is typed at the questions, the
// expected stdout, and what a.txt and b.txt hold afterwards.
struct OverwriteCase {
    const char* label;
    std::vector<std::string> options;
    std::string input;
    std::string out;
    std::string aAfter, bAfter;
};

// Reuses CliExtract's folder, run and read helpers, and adds the scenario as its parameter.
class CliOverwrite : public CliExtract, public ::testing::WithParamInterface<OverwriteCase> {};

// Both files already hold "old" contents, so each member meets the overwrite decision; in every
// mode the run exits 0.
TEST_P(CliOverwrite, DecidesPerMember) {
    const auto a = archive({member("a.txt", "new a"), member("b.txt", "new b")});
    unzip_test::writeFile(out("a.txt"), bytesOf("old a"));
    unzip_test::writeFile(out("b.txt"), bytesOf("old b"));
    std::vector<std::string> args{a, "-d", dir.host("out")};
    args.insert(args.end(), GetParam().options.begin(), GetParam().options.end());
    const Outcome o = run(args, GetParam().input);
    EXPECT_EQ(o.exitCode, kExitOk);
    EXPECT_EQ(o.out, GetParam().out);
    EXPECT_EQ(read("a.txt"), bytesOf(GetParam().aAfter));
    EXPECT_EQ(read("b.txt"), bytesOf(GetParam().bAfter));
}

// AskEach: "n" keeps a.txt, then "yes" replaces b.txt. AskAll uses no option, so asking is the
// default; "maybe" decides nothing, and "A" then replaces a.txt and b.txt with no further
// question. InputEnds: with no input at all, both files are kept.
INSTANTIATE_TEST_SUITE_P(
    Modes, CliOverwrite,
    ::testing::Values(
        OverwriteCase{"Never", {"--overwrite", "never"}, "", "skipped a.txt\nskipped b.txt\n", "old a", "old b"},
        OverwriteCase{"Always", {"--overwrite=always"}, "", "extracted a.txt\nextracted b.txt\n", "new a", "new b"},
        OverwriteCase{"AskEach", {"--overwrite", "ask"}, "n\nyes\n", "skipped a.txt\nextracted b.txt\n", "old a",
                      "new b"},
        OverwriteCase{"AskAll", {}, "maybe\nA\n", "extracted a.txt\nextracted b.txt\n", "new a", "new b"},
        OverwriteCase{"AskNone", {}, "N\n", "skipped a.txt\nskipped b.txt\n", "old a", "old b"},
        OverwriteCase{"InputEnds", {}, "", "skipped a.txt\nskipped b.txt\n", "old a", "old b"}),
    [](const ::testing::TestParamInfo<OverwriteCase>& p) { return std::string(p.param.label); });

// The question goes to stderr, not stdout. It names the member's path inside the target, folder
// included.
TEST_F(CliExtract, TheOverwriteQuestionNamesTheFile) {
    const auto a = archive({member("sub/a.txt", "new")});
    unzip_test::writeFile(out("sub/a.txt"), bytesOf("old"));
    const Outcome o = run({a, "-d", dir.host("out")}, "y\n");
    EXPECT_EQ(o.err, "Replace sub/a.txt? [y]es, [n]o, [A]ll, [N]one: ");
}

// Both members share one password, so a single right answer or password file serves the whole
// archive.
std::vector<TestMember> encrypted(const std::string& password) {
    std::vector<TestMember> members{member("one.txt", "first"), member("two.txt", "second")};
    for (TestMember& m : members) m.password = password;
    return members;
}

// Each --password-file gives one password (its first line), tried in order; a password on the
// command line is refused before anything is opened, since other users can read it there.
TEST_F(CliExtract, PasswordsFromFilesNeverFromTheCommandLine) {
    // wrong.txt is tried first and fails. Only the first line of right.txt is used as the
    // password, and that line holds a space.
    const auto a = archive(encrypted("right one"));
    unzip_test::writeFile(dir.host("wrong.txt"), bytesOf("wrong\n"));
    unzip_test::writeFile(dir.host("right.txt"), bytesOf("right one\nnot this line\n"));
    const Outcome o =
        run({a, "-d", dir.host("out"), "--password-file", dir.host("wrong.txt"), "--password-file=" + dir.host("right.txt")});
    EXPECT_EQ(o.exitCode, kExitOk) << o.err;
    EXPECT_EQ(o.out, "extracted one.txt\nextracted two.txt\n");
    EXPECT_EQ(read("two.txt"), bytesOf("second"));

    // Both spellings, the word followed by the value and "--password=value", are refused with exit
    // 2 and a hint naming --password-file. The cmd target is never created, which shows the
    // refusal comes before any extraction.
    for (const std::string& word : {std::string("--password"), std::string("--password=right one")}) {
        std::vector<std::string> words{a, "-d", dir.host("cmd"), word};
        if (word == "--password") words.push_back("right one");
        const Outcome refused = run(words);
        EXPECT_EQ(refused.exitCode, kExitUsage) << word;
        EXPECT_NE(refused.err.find("--password-file"), std::string::npos) << refused.err;
        EXPECT_FALSE(fs::exists(dir.host("cmd"))) << word;
    }

    // A password file that does not exist is an archive error (exit 3), and the out2 target is
    // never created.
    const Outcome missingFile = run({a, "-d", dir.host("out2"), "--password-file", dir.host("none.txt")});
    EXPECT_EQ(missingFile.exitCode, kExitArchiveError);
    EXPECT_FALSE(fs::exists(dir.host("out2")));
}

TEST_F(CliExtract, PasswordAskedOnTheTerminalAndNeverShown) {
    const auto a = archive(encrypted("typed secret"));
    // The first typed line is wrong: it gets error 26517 and the prompt for one.txt again. The
    // second line is right and serves both members.
    const Outcome o = run({a, "-d", dir.host("out")}, "bad guess\ntyped secret\n");
    EXPECT_EQ(o.exitCode, kExitOk);
    EXPECT_EQ(o.out, "extracted one.txt\nextracted two.txt\n");
    EXPECT_EQ(o.err, "Password for one.txt: error 26517: Invalid password: one.txt\nPassword for one.txt: ");
    // The typed text never appears in stderr, wrong or right.
    EXPECT_EQ(o.err.find("secret"), std::string::npos);
    EXPECT_EQ(o.err.find("bad guess"), std::string::npos);
}

TEST_F(CliExtract, NoPasswordEndsTheRunAsAnArchiveError) {
    const auto a = archive(encrypted("unknown"));
    // With no input, the prompt gets an empty answer, so stderr ends that line and then reports
    // error 26522. The run ends with exit 3 before one.txt is written.
    const Outcome o = run({a, "-d", dir.host("out")});
    EXPECT_EQ(o.exitCode, kExitArchiveError);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "Password for one.txt: \nerror 26522: Password failed: one.txt\n");
    EXPECT_FALSE(fs::exists(out("one.txt")));
}

TEST_F(CliExtract, FailedMembersExitOne) {
    // The stored CRC of 7 does not match the bytes of "damaged", so this member reports "CRC
    // failed".
    TestMember bad = member("bad.txt", "damaged");
    bad.crc = 7;
    TestMember corrupt("corrupt.txt", bytesOf("zzz"));
    // Method 8 with these packed bytes given directly; the expected output shows this member
    // failing as "CRC failed corrupt.txt".
    corrupt.method = 8;
    corrupt.packed = {0x07, 0, 0};
    const auto a = archive({bad, member("good.txt", "g"), corrupt, member("after.txt", "after")});
    const Outcome o = run({a, "-d", dir.host("out")});
    EXPECT_EQ(o.exitCode, kExitMemberFailed);
    // Damaged deflate data fails its member only; the members after it still come out.
    EXPECT_EQ(o.out, "CRC failed bad.txt\nextracted good.txt\nCRC failed corrupt.txt\nextracted after.txt\n");
    EXPECT_EQ(o.err, "");
    // The bytes of bad.txt are still written; the CRC failure is reported, not undone.
    EXPECT_EQ(read("bad.txt"), bytesOf("damaged"));  // kept, and reported
}

TEST_F(CliExtract, LinksAndHostileNamesInTheTarget) {
    fs::create_directories(dir.host("out"));
    fs::create_directories(dir.host("elsewhere"));
    // out/link is a symlink to elsewhere, made before the run starts.
    fs::create_directory_symlink(dir.host("elsewhere"), out("link"));
    const auto a = archive({member("../evil", "e"), member("/etc/evil2", "e2"), member("link/x", "x")});
    const Outcome o = run({a, "-d", dir.host("out")});
    EXPECT_EQ(o.exitCode, kExitMemberFailed);
    // "../evil" and "/etc/evil2" land inside out with their leading parts dropped. "link/x" fails
    // to open instead of being written through the symlink, so elsewhere stays empty and the run
    // exits 1.
    EXPECT_EQ(o.out, "extracted evil\nextracted etc/evil2\n");
    EXPECT_EQ(o.err, "error 25134: Error opening file: x\n");
    EXPECT_TRUE(fs::is_empty(dir.host("elsewhere")));
    EXPECT_FALSE(fs::exists(dir.host("evil")));
}

TEST_F(CliExtract, UnsupportedMethodIsShownAndFails) {
    const std::string path = std::string(VARNO_SHARED_FIXTURES_DIR) + "/zip/test_read_format_zip_winzip_aes128.zip";
    // The archive comes from the shared fixtures; without it the test is skipped rather than
    // failed.
    if (!fs::exists(path)) GTEST_SKIP() << "shared fixture missing: " << path;
    const Outcome o = run({path, "-d", dir.host("out")});
    EXPECT_EQ(o.exitCode, kExitMemberFailed);
    // The README member cannot be decoded. Stdout shows it as "CRC failed", and stderr adds the
    // reason. Since no member came out, stderr also reports error 26999, and the run exits 1.
    EXPECT_EQ(o.out, "CRC failed README\n");
    EXPECT_EQ(o.err,
              "varno-cli: README: Unsupported compression method\n"
              "error 26999: Nothing to do: test_read_format_zip_winzip_aes128.zip\n");
    EXPECT_FALSE(fs::exists(out("README")));
}

// One archive-level failure: the file name, its contents and the exact stderr expected.
struct ArchiveErrorCase {
    const char* label;
    const char* file;
    std::string contents;  // empty: the file does not exist
    const char* err;
};

class CliArchiveErrors : public CliExtract, public ::testing::WithParamInterface<ArchiveErrorCase> {};

TEST_P(CliArchiveErrors, ExitThree) {
    // Empty contents mean the file is never written, which is how the Missing case gets error
    // 25134.
    if (!GetParam().contents.empty()) unzip_test::writeFile(dir.host(GetParam().file), bytesOf(GetParam().contents));
    const Outcome o = run({dir.host(GetParam().file), "-d", dir.host("out")});
    EXPECT_EQ(o.exitCode, kExitArchiveError);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, GetParam().err);
    // In every case stdout is empty and the target folder is never made.
    EXPECT_FALSE(fs::exists(dir.host("out")));
}

// TooShort and NoEndRecord show that a short file, or a ZIP header signature with nothing after
// it, is an unknown type. ListedOnlyKind is recognized but cannot be extracted, so stderr gets two
// lines.
INSTANTIATE_TEST_SUITE_P(
    Cases, CliArchiveErrors,
    ::testing::Values(
        ArchiveErrorCase{"Missing", "missing.zip", "", "error 25134: Error opening file: missing.zip\n"},
        ArchiveErrorCase{"NotAnArchive", "notes.txt", "just some text, long enough",
                         "error 25202: Unknown file type: notes.txt\n"},
        ArchiveErrorCase{"TooShort", "tiny.zip", "abc", "error 25202: Unknown file type: tiny.zip\n"},
        ArchiveErrorCase{"NoEndRecord", "cut.zip", std::string("PK\x03\x04", 4) + "0123456789",
                         "error 25202: Unknown file type: cut.zip\n"},
        // Kinds without an extractor say so and which, never an empty success.
        // An ARJ signature without a main header behind it.
        ArchiveErrorCase{"NoArjMainHeader", "a.arj", "\x60\xEA and the rest of an ARJ header",
                         "error 25139: Invalid or unsupported archive type for this operation: a.arj\n"},
        ArchiveErrorCase{"CabinetCutShort", "a.cab", "MSCF and the rest of a cabinet",
                         "error 25108: Bad file header: a.cab\n"},
        ArchiveErrorCase{"ListedOnlyKind", "a.ha", std::string("HA\x01\x00", 4) + "and the rest of an HA header",
                         "error 25139: Invalid or unsupported archive type for this operation: a.ha\n"
                         "varno-cli: HA archives cannot be extracted\n"}),
    [](const ::testing::TestParamInfo<ArchiveErrorCase>& p) { return std::string(p.param.label); });

struct UsageCase {
    std::vector<std::string> args;
    const char* errContains;
};

class CliExtractUsage : public CliExtract, public ::testing::WithParamInterface<UsageCase> {};

// Each case must exit 2 with stderr containing the fragment. The empty case passes only "extract"
// itself.
TEST_P(CliExtractUsage, ExitTwo) {
    const Outcome o = run(GetParam().args);
    EXPECT_EQ(o.exitCode, kExitUsage);
    EXPECT_NE(o.err.find(GetParam().errContains), std::string::npos) << o.err;
}

INSTANTIATE_TEST_SUITE_P(Cases, CliExtractUsage,
                         ::testing::Values(UsageCase{{}, "extract needs an archive"},
                                           UsageCase{{"a.zip", "--overwrite", "sometimes"}, "--overwrite takes"},
                                           UsageCase{{"a.zip", "-d"}, "-d needs a value"},
                                           UsageCase{{"a.zip", "--frobnicate"}, "unknown option '--frobnicate'"}));

// As a program: no terminal, the password only from a file.
TEST_F(CliExtract, TheProgramExtractsAnEncryptedArchive) {
    // Runs the built program as a separate process with "</dev/null" given to runProgram. The
    // password "p w" comes only from pw.txt, its space kept, and the run exits 0.
    const auto a = archive(encrypted("p w"));
    unzip_test::writeFile(dir.host("pw.txt"), bytesOf("p w\n"));
    const test::ProgramResult r = test::runProgram(
        VARNO_CLI_PATH, {"extract", a, "-d", dir.host("out"), "--password-file", dir.host("pw.txt")}, "</dev/null");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "extracted one.txt\nextracted two.txt\n");
    EXPECT_EQ(read("one.txt"), bytesOf("first"));
}

} // namespace
} // namespace varno::cli
