// varno-cli extract on LHA, ARJ and ZOO archives: the same options and lines as for ZIP
// (patterns, --flat, --overwrite, "Nothing to do"), and the volumes of an ARJ set: asked
// for on a terminal, reported with exit status 3 without one.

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

using Outcome = test::CliOutcome;

bool haveArj() { return std::system("command -v arj >/dev/null 2>&1") == 0; }

std::string q(const std::string& word) { return test::shellQuote(word); }

class CliExtractLzhFamily : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.valid()); }

    Outcome run(std::vector<std::string> args, const std::string& input = "") {
        args.insert(args.begin(), "extract");
        return test::runCli(args, input);
    }
    std::string out(const std::string& name) const { return dir.host("out/" + name); }

    // An ARJ set (vol.arj, vol.a01, ...) whose big.txt spans the volumes; false without arj.
    bool makeArjSet() {
        if (!haveArj()) return false;
        std::string text;
        for (int i = 0; text.size() < 400000; ++i) text += "line " + std::to_string(i * 7919 % 100003) + " of the set\n";
        unzip_test::writeFile(dir.host("src/big.txt"), bytesOf(text));
        unzip_test::writeFile(dir.host("src/last.txt"), bytesOf("the last one\n"));
        fs::create_directories(dir.host("set"));
        const std::string cmd = "cd " + q(dir.host("src")) + " && arj a -m1 -v30K -y " + q(dir.host("set/vol.arj")) +
                                " big.txt last.txt >/dev/null 2>&1";
        return std::system(cmd.c_str()) == 0 && fs::exists(dir.host("set/vol.a01"));
    }

    test::ScopedTempDir dir;
    unzip_test::CurrentFolderGuard cwd;
};

const std::string kLha = std::string(VARNO_FIXTURES_DIR) + "/lha/l2-lh7.lzh";

TEST_F(CliExtractLzhFamily, LhaWithTheOptionsOfZip) {
    const Outcome all = run({kLha, "-d", dir.host("out")});
    EXPECT_EQ(all.exitCode, kExitOk) << all.err;
    EXPECT_EQ(all.out,
              "extracted text.txt\nextracted noise.bin\nextracted runs.bin\nextracted far.bin\nextracted empty.txt\n"
              "extracted dir/sub/deep.txt\n");
    EXPECT_EQ(all.err, "");
    EXPECT_EQ(unzip_test::readFile(out("dir/sub/deep.txt")), bytesOf("deep inside\n"));
    EXPECT_TRUE(fs::is_directory(out("dir/empty")));

    // Kept files are skipped lines, not failures; the rest of the options as for ZIP.
    const Outcome kept = run({kLha, "-d", dir.host("out"), "--overwrite", "never", "*.txt"});
    EXPECT_EQ(kept.exitCode, kExitOk) << kept.err;
    EXPECT_EQ(kept.out, "skipped text.txt\nskipped empty.txt\nskipped dir/sub/deep.txt\n");
    const Outcome flat = run({"--flat", kLha, "-d", dir.host("flat"), "dir/sub/*"});
    EXPECT_EQ(flat.exitCode, kExitOk) << flat.err;
    EXPECT_EQ(flat.out, "extracted deep.txt\n");
    EXPECT_TRUE(fs::exists(dir.host("flat/deep.txt")));

    // Patterns that select nothing: said, and exit 1, as for ZIP.
    const Outcome none = run({kLha, "-d", dir.host("none"), "*.doc"});
    EXPECT_EQ(none.exitCode, kExitMemberFailed);
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(none.err, "error 26999: Nothing to do: l2-lh7.lzh\n");
}

TEST_F(CliExtractLzhFamily, ZooAndDamagedLha) {
    const std::string zoo = std::string(VARNO_SHARED_FIXTURES_DIR) + "/zoo/t.zoo";
    if (fs::exists(zoo)) {
        const Outcome o = run({zoo, "-d", dir.host("zoo")});
        EXPECT_EQ(o.exitCode, kExitOk) << o.err;
        EXPECT_EQ(o.out, "extracted t.txt\nextracted t2.txt\n");
    }
    // A member whose data are damaged fails alone (exit 1); one whose header is damaged
    // ends the run (exit 3).
    Bytes lha = unzip_test::readFile(kLha);
    Bytes data = lha;
    data[200] ^= 0x55;  // inside text.txt's -lh7- data
    unzip_test::writeFile(dir.host("data.lzh"), data);
    const Outcome d = run({dir.host("data.lzh"), "-d", dir.host("d")});
    EXPECT_EQ(d.exitCode, kExitMemberFailed);
    EXPECT_EQ(d.out.rfind("CRC failed text.txt\nextracted noise.bin\n", 0), 0u) << d.out;
    Bytes header = lha;
    header[20] = 7;  // the first header's level
    unzip_test::writeFile(dir.host("header.lzh"), header);
    const Outcome h = run({dir.host("header.lzh"), "-d", dir.host("h")});
    EXPECT_EQ(h.exitCode, kExitArchiveError);
    EXPECT_EQ(h.err, "error 25108: Bad file header: header.lzh\n");
}

TEST_F(CliExtractLzhFamily, ArjSetWithoutATerminalReportsAMissingVolume) {
    if (!makeArjSet()) GTEST_SKIP() << "arj is not installed";
    const Outcome whole = run({dir.host("set/vol.arj"), "-d", dir.host("out")});
    EXPECT_EQ(whole.exitCode, kExitOk) << whole.err;
    EXPECT_EQ(whole.out, "extracted big.txt\nextracted last.txt\n");

    fs::create_directories(dir.host("moved"));
    fs::rename(dir.host("set/vol.a01"), dir.host("moved/vol.a01"));
    const Outcome missing = run({dir.host("set/vol.arj"), "-d", dir.host("missing")}, "ignored\n");
    EXPECT_EQ(missing.exitCode, kExitArchiveError);
    EXPECT_EQ(missing.out, "CRC failed big.txt\n");
    EXPECT_EQ(missing.err, "error 25132: File not found: vol.a01\n");
}

// As a program on a terminal (util-linux script gives it one): the folder is asked for.
TEST_F(CliExtractLzhFamily, ArjSetOnATerminalAsksForTheVolume) {
    if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "script (util-linux) is missing";
    if (!makeArjSet()) GTEST_SKIP() << "arj is not installed";
    fs::create_directories(dir.host("moved"));
    fs::rename(dir.host("set/vol.a01"), dir.host("moved/vol.a01"));
    const std::string command = q(VARNO_CLI_PATH) + " extract " + q(dir.host("set/vol.arj")) + " -d " + q(dir.host("out"));
    const test::ProgramResult r = test::runProgram(
        "sh", {"-c", "printf '%s\\n' " + q(dir.host("moved")) + " | script -qec " + q(command) + " /dev/null"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Volume vol.a01 not found. Folder that holds it (empty to stop): "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("extracted big.txt"), std::string::npos) << r.out;
    EXPECT_TRUE(fs::exists(out("last.txt")));
}

} // namespace
} // namespace varno::cli
