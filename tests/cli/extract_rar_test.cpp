// varno-cli extract on RAR archives: a plain one, one with encrypted members (each named
// "Password protected", the others extracted, exit status 1), RAR 2.0 compression, a set
// extracted through its first volume, and the same set without its last volume (exit
// status 3 when there is no terminal to ask).

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "archive/unzip_test_support.hpp"
#include "cli/cli_test_support.hpp"
#include "cli/commands.hpp"
#include "cli/console.hpp"
#include "cli/dispatcher.hpp"
#include "common/scoped_temp_dir.hpp"

namespace varno::cli {
namespace {

namespace fs = std::filesystem;

std::string fixture(const std::string& name) { return std::string(VARNO_SHARED_FIXTURES_DIR) + "/rar/" + name; }

struct RarCase {
    const char* label;
    std::vector<std::string> volumes;  // copied side by side; the first is extracted
    int exitCode;
    std::vector<std::string> files;    // written, relative to the target
    std::vector<std::string> outLines; // stdout must hold these
    std::vector<std::string> errLines; // stderr must hold these
};

class CliExtractRar : public ::testing::TestWithParam<RarCase> {
protected:
    test::ScopedTempDir dir;
    unzip_test::CurrentFolderGuard cwd;
};

TEST_P(CliExtractRar, ExtractsWhatCanBeExtractedAndSaysWhatCannot) {
    ASSERT_TRUE(dir.valid());
    const RarCase& c = GetParam();
    for (const std::string& name : c.volumes) fs::copy_file(fixture(name), dir.host(name));
    const test::CliOutcome o = test::runCli({"extract", dir.host(c.volumes.front()), "-d", dir.host("out")});
    EXPECT_EQ(o.exitCode, c.exitCode) << o.out << o.err;
    EXPECT_EQ(test::filesBelow(dir.host("out")), c.files) << o.out << o.err;
    for (const std::string& line : c.outLines) EXPECT_NE(o.out.find(line), std::string::npos) << o.out;
    for (const std::string& line : c.errLines) EXPECT_NE(o.err.find(line), std::string::npos) << o.err;
}

const std::string kSet = "test_read_format_rar_multivolume.part000";

INSTANTIATE_TEST_SUITE_P(
    Archives, CliExtractRar,
    ::testing::Values(
        RarCase{"plain", {"test_read_format_rar.rar"}, kExitOk, {"test.txt", "testdir/test.txt"},
                {"extracted test.txt\n", "extracted testdir/test.txt\n"}, {}},
        RarCase{"encrypted",
                {"test_read_format_rar4_encrypted.rar"},
                kExitMemberFailed,
                {"a.txt", "c.txt"},
                {"extracted a.txt\n", "CRC failed b.txt\n", "extracted c.txt\n"},
                {"Password protected: b.txt", "Password protected: d.txt"}},
        RarCase{"rar20", {"RAR250.RAR"}, kExitMemberFailed, {}, {}, {"Unsupported compression method: TESTDAT1.TXT"}},
        RarCase{"set",
                {kSet + "1.rar", kSet + "2.rar", kSet + "3.rar", kSet + "4.rar"},
                kExitMemberFailed,  // the member libarchive 3.6 cannot decode right fails its CRC
                {"LibarchiveAddingTest.html", "testdir/LibarchiveAddingTest.html", "testdir/test.txt"},
                {"extracted testdir/test.txt\n"},
                {}},
        RarCase{"missingVolume",
                {kSet + "1.rar", kSet + "2.rar", kSet + "3.rar"},
                kExitArchiveError,
                {},
                {},
                {"File not found: " + kSet + "4.rar"}}),
    [](const auto& p) { return std::string(p.param.label); });

} // namespace
} // namespace varno::cli
