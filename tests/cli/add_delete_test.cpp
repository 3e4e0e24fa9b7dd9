// varno-cli add and delete, run as a user runs them: exit codes, what they print, passwords
// from a file or the terminal, the writer chosen by kind or name, and a run killed at many
// points, which must leave the old archive or the new one whole, never anything else.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/refused_password.hpp"
#include "common/run_program.hpp"
#include "common/scratch_folder.hpp"

namespace varno::cli {
namespace {

namespace fs = std::filesystem;
using test::ProgramResult;
using test::shellQuote;

class CliAddDelete : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.ok());
        fs::create_directories(tmp.file("src/sub"));
        tmp.write("src/a.txt", std::string(5000, 'a'));
        tmp.write("src/b.txt", "bravo\n");
        tmp.write("src/sub/c.txt", "charlie\n");
    }
    // Runs varno-cli in folder (the scratch folder by default) with stdin from input.
    ProgramResult cli(const std::vector<std::string>& args, const std::string& input = "",
                      const std::string& folder = "") const {
        const std::string in = tmp.write("stdin.txt", input);
        std::string command = "cd " + shellQuote(folder.empty() ? tmp.path() : folder) + " && " +
                              shellQuote(VARNO_CLI_PATH);
        for (const std::string& a : args) command += " " + shellQuote(a);
        return test::runProgram("/bin/sh", {"-c", command + " <" + shellQuote(in)});
    }
    bool unzipTest(const std::string& archive, const std::string& password = "") const {
        return test::runQuiet("unzip -tq " + (password.empty() ? "" : "-P " + shellQuote(password) + " ") +
                              shellQuote(tmp.file(archive)));
    }
    std::string members(const std::string& archive) const {
        return test::runProgram("zipinfo", {"-1", tmp.file(archive)}).out;
    }

    test::ScratchFolder tmp;
};

TEST_F(CliAddDelete, AddsDeletesAndSaysWhat) {
    if (!test::haveTool("unzip") || !test::haveTool("zipinfo")) GTEST_SKIP() << "unzip is not installed";
    ProgramResult r = cli({"add", "x.zip", "src/*.txt"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "added a.txt\nadded b.txt\n");
    EXPECT_TRUE(unzipTest("x.zip"));

    // Unchanged files: nothing to do, exit 1, the archive as it was.
    r = cli({"add", "x.zip", "src/*.txt"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("error 26999"), std::string::npos) << r.err;

    // A folder stands for its files; --recurse goes into subfolders; relative to the folder
    // the command runs in, not the archive's.
    r = cli({"add", "../x.zip", "--recurse", "--level", "fast", "."}, "", tmp.file("src"));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "added c.txt\n");
    EXPECT_EQ(members("x.zip"), "a.txt\nb.txt\nc.txt\n");

    r = cli({"delete", "x.zip", "?.txt"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "deleted ?.txt\ndeleted ?.txt\ndeleted ?.txt\n");
    EXPECT_FALSE(fs::exists(tmp.file("x.zip"))) << "deleting every member removes the archive";

    // --move takes the files off the disk once they are in the archive.
    r = cli({"add", "--move", "--method", "store", "m.zip", "src/b.txt"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_FALSE(fs::exists(tmp.file("src/b.txt")));
    EXPECT_TRUE(unzipTest("m.zip"));
    r = cli({"delete", "m.zip", "nothing-like-it"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("error 26999"), std::string::npos) << r.err;
}

TEST_F(CliAddDelete, PasswordsComeFromAFileOrTheTerminalNeverTheCommandLine) {
    if (!test::haveTool("unzip")) GTEST_SKIP() << "unzip is not installed";
    tmp.write("pw.txt", "open sesame\nsecond line\n");
    ProgramResult r = cli({"add", "s.zip", "--password-file", "pw.txt", "src/a.txt"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(unzipTest("s.zip", "open sesame"));
    EXPECT_FALSE(unzipTest("s.zip", "second line"));

    // Asked twice on the terminal; two different answers add nothing.
    r = cli({"add", "s.zip", "--password-prompt", "src/b.txt"}, "one\ntwo\n");
    EXPECT_EQ(r.exitCode, 2);
    r = cli({"add", "s.zip", "--password-prompt", "src/b.txt"}, "typed\ntyped\n");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.find("typed"), std::string::npos);

    r = cli({"add", "s.zip", "--password", "x", "src/b.txt"});
    EXPECT_EQ(r.exitCode, 2);

    // Deleting an encrypted member: wrong answers leave the archive as it was (exit 3);
    // the right one from the terminal deletes it.
    // (Wrong answers are ones the archive's random encryption headers refuse: a fixed one
    // passes their one-byte check once in 256.)
    const auto before = test::readWholeFile(tmp.file("s.zip"));
    const auto wrong = [&](const std::string& base) { return test::zipPasswordRefused(before, base) + "\n"; };
    r = cli({"delete", "s.zip", "a.txt"}, wrong("no") + wrong("nope") + wrong("still no"));
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_TRUE(test::readWholeFile(tmp.file("s.zip")) == before);
    r = cli({"delete", "s.zip", "a.txt"}, wrong("wrong") + "open sesame\n");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "deleted a.txt\n");
    EXPECT_TRUE(unzipTest("s.zip", "typed"));
}

struct KindCase {
    std::vector<std::string> args;
    int exitCode;
    const char* errContains;
};

class CliAddKinds : public CliAddDelete, public testing::WithParamInterface<KindCase> {};

TEST_P(CliAddKinds, TheWriterFollowsTheKind) {
    const KindCase& c = GetParam();
    const ProgramResult r = cli(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_NE(r.err.find(c.errContains), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliAddKinds,
    testing::Values(KindCase{{"add", "new.lzh", "src/a.txt"}, 0, ""},
                    KindCase{{"add", "new.dat", "--kind", "lha", "src/a.txt"}, 0, ""},
                    KindCase{{"add", "new.lha", "--method", "deflate", "src/a.txt"}, 2, "LHA: store or frozen"},
                    KindCase{{"add", "new.lzh", "--level", "max", "src/a.txt"}, 2, "ZIP archives only"},
                    KindCase{{"add", "new.lzh", "--password-file", "src/b.txt", "src/a.txt"}, 2, "takes no password"},
                    KindCase{{"add", "new.vno", "--method", "deflate", "src/a.txt"}, 2, "BH: store or fuse"},
                    KindCase{{"add", "new.dat", "--kind", "bh", "--method", "fuse", "src/a.txt"}, 0, ""},
                    KindCase{{"add", "new.vno", "--method", "store", "src/a.txt"}, 0, ""},
                    KindCase{{"add", "new.dat", "src/a.txt"}, 2, "cannot tell the kind"},
                    KindCase{{"add", "new.zip", "--method", "frozen", "src/a.txt"}, 2, "does not take that --method"},
                    KindCase{{"add", "new.zip", "--kind", "tar", "src/a.txt"}, 2, "--kind takes zip, lha or bh"},
                    KindCase{{"add", "src/b.txt", "src/a.txt"}, 3, "error 25202"},
                    KindCase{{"add", "new.zip"}, 2, "at least one file"}));

TEST_F(CliAddDelete, LhaArchivesAreWrittenAndLeftAloneWhenTheirHeadersCannotBeCopied) {
    if (!test::haveTool("lhasa")) GTEST_SKIP() << "lhasa is not installed";
    ProgramResult r = cli({"add", "x.dat", "--kind", "lha", "--recurse", "--store-dirs", "src"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    r = cli({"add", "x.dat", "--method", "store", "src/b.txt"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "added b.txt\n");
    const ProgramResult listed = test::runProgram("lhasa", {"v", tmp.file("x.dat")});
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
    EXPECT_NE(listed.out.find("-lh0-"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("-lh1-"), std::string::npos) << listed.out;

    r = cli({"delete", "x.dat", "a.txt"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    fs::create_directories(tmp.file("out"));
    EXPECT_TRUE(test::runQuiet("cd " + shellQuote(tmp.file("out")) + " && lhasa xq ../x.dat"));
    const std::string folder = tmp.file("out") + "/" + fs::path(tmp.file("src")).relative_path().string();
    EXPECT_FALSE(fs::exists(folder + "/a.txt"));
    EXPECT_EQ(test::readWholeFile(folder + "/sub/c.txt"), test::readWholeFile(tmp.file("src/sub/c.txt")));
    EXPECT_EQ(test::readWholeFile(tmp.file("out/b.txt")), test::readWholeFile(tmp.file("src/b.txt")));

    // A level-2 archive made by jLHA: refused with the reason, exit 3, unchanged.
    fs::copy_file(std::string(VARNO_FIXTURES_DIR) + "/lha/l2-lh5.lzh", tmp.file("l2.lzh"));
    const auto before = test::readWholeFile(tmp.file("l2.lzh"));
    r = cli({"add", "l2.lzh", "src/b.txt"});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_NE(r.err.find("level-2 headers cannot be rewritten"), std::string::npos) << r.err;
    EXPECT_TRUE(test::readWholeFile(tmp.file("l2.lzh")) == before);
}

TEST_F(CliAddDelete, BhMembersAreDeletedAndEncryptedOnesOnlyWithTheirPassword) {
    ProgramResult r = cli({"add", "x.vno", "--recurse", "src"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = cli({"delete", "x.vno", "b.txt"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "deleted b.txt\n");
    r = cli({"extract", "x.vno", "-d", "out", "--flat"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_FALSE(fs::exists(tmp.file("out/b.txt")));
    EXPECT_EQ(test::readWholeFile(tmp.file("out/a.txt")), test::readWholeFile(tmp.file("src/a.txt")));
    EXPECT_EQ(test::readWholeFile(tmp.file("out/c.txt")), test::readWholeFile(tmp.file("src/sub/c.txt")));

    // Encrypted members: a wrong password from the file (and none typed) refuses the delete
    // and leaves the archive as it was; the right one deletes the member and keeps the rest.
    tmp.write("right.txt", "right one\n");
    r = cli({"add", "s.vno", "--password-file", "right.txt", "src/a.txt", "src/b.txt"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto before = test::readWholeFile(tmp.file("s.vno"));
    // One the random encryption headers refuse (a fixed one passes their check once in 256).
    tmp.write("wrong.txt", test::bhPasswordRefused(before, "wrong one") + "\n");
    r = cli({"delete", "s.vno", "--password-file", "wrong.txt", "a.txt"});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(test::readWholeFile(tmp.file("s.vno")) == before);
    r = cli({"delete", "s.vno", "--password-file", "right.txt", "a.txt"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "deleted a.txt\n");
    fs::remove_all(tmp.file("out"));
    r = cli({"extract", "s.vno", "-d", "out", "--password-file", "right.txt"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_FALSE(fs::exists(tmp.file("out/a.txt")));
    EXPECT_EQ(test::readWholeFile(tmp.file("out/b.txt")), test::readWholeFile(tmp.file("src/b.txt")));
}

// ---- a run killed at any moment ------------------------------------------------------------

// Starts varno-cli with args in folder and kills it with SIGKILL after delay.
void runAndKill(const std::string& folder, const std::vector<std::string>& args, std::chrono::microseconds delay) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::chdir(folder.c_str()) != 0) ::_exit(127);
        std::vector<char*> argv{const_cast<char*>(VARNO_CLI_PATH)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        const int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(devnull, 1);
        ::dup2(devnull, 2);
        ::execv(VARNO_CLI_PATH, argv.data());
        ::_exit(127);
    }
    std::this_thread::sleep_for(delay);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
}

TEST_F(CliAddDelete, AKilledRunLeavesTheOldArchiveOrTheNewOneWhole) {
    // Files big enough that a run takes a while: the kills land before, inside and after
    // the writing of every part of the archive.
    for (int i = 0; i < 6; ++i) {
        std::string content;
        for (int k = 0; content.size() < 400000; ++k) content += "line " + std::to_string(k * (i + 3)) + " of file\n";
        tmp.write("src/big" + std::to_string(i) + ".txt", content);
    }
    ProgramResult r = cli({"add", "k.zip", "src/a.txt", "src/b.txt"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto oldBytes = test::readWholeFile(tmp.file("k.zip"));
    const std::vector<std::string> args{"add", "k.zip", "--level", "max", "src/big*.txt"};

    // The whole run once, for the new archive and how long a run lasts.
    const auto started = std::chrono::steady_clock::now();
    r = cli(args);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto newBytes = test::readWholeFile(tmp.file("k.zip"));
    const auto span = std::chrono::duration_cast<std::chrono::microseconds>(took);

    int sawOld = 0, sawNew = 0;
    constexpr int kKills = 24;
    for (int i = 0; i <= kKills; ++i) {
        std::ofstream(tmp.file("k.zip"), std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(oldBytes.data()), static_cast<std::streamsize>(oldBytes.size()));
        // Up to three times the measured run: on a loaded machine a run can take much longer.
        runAndKill(tmp.path(), args, span * 3 * i / kKills);
        const auto now = test::readWholeFile(tmp.file("k.zip"));
        const bool isOld = now == oldBytes, isNew = now == newBytes;
        EXPECT_TRUE(isOld || isNew) << "kill " << i << " left " << now.size() << " bytes";
        sawOld += isOld;
        sawNew += isNew;
        // No temporary file stays beside the archive... except one the killed run had made.
        for (const auto& e : fs::directory_iterator(tmp.path()))
            if (e.path().filename().string().rfind("BH", 0) == 0) fs::remove(e.path());
    }
    // The first kill lands before anything is written. Whether a late kill finds the new
    // archive depends on the machine's load, so only the wholeness above is required of it.
    EXPECT_GT(sawOld, 0);
    EXPECT_EQ(sawOld + sawNew, kKills + 1);
}

} // namespace
} // namespace varno::cli
