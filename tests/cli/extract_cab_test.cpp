// varno-cli extract on cabinets: a single cabinet, a two-cabinet set whose file continues
// into the second cabinet, and the same set without its second cabinet (the run cannot be
// finished: exit status 3, the split file reported as failed and not written).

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

std::string fixture(const std::string& name) { return std::string(VARNO_SHARED_FIXTURES_DIR) + "/cab/" + name; }

struct CabCase {
    const char* label;
    std::vector<std::string> cabinets;  // copied side by side; the first is extracted
    int exitCode;
    std::vector<std::string> files;     // written, relative to the target
    const char* outLine;                // a line stdout must hold
};

class CliExtractCab : public ::testing::TestWithParam<CabCase> {
protected:
    test::ScopedTempDir dir;
    unzip_test::CurrentFolderGuard cwd;
};

TEST_P(CliExtractCab, ExtractsWhatTheSetHolds) {
    ASSERT_TRUE(dir.valid());
    const CabCase& c = GetParam();
    for (const std::string& name : c.cabinets) fs::copy_file(fixture(name), dir.host(name));
    const test::CliOutcome o = test::runCli({"extract", dir.host(c.cabinets.front()), "-d", dir.host("out")});
    EXPECT_EQ(o.exitCode, c.exitCode) << o.out << o.err;
    EXPECT_EQ(test::filesBelow(dir.host("out")), c.files) << o.out << o.err;
    EXPECT_NE(o.out.find(c.outLine), std::string::npos) << o.out << o.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cabinets, CliExtractCab,
    ::testing::Values(
        CabCase{"single", {"TEST.cab"}, kExitOk, {"hello.c", "welcome.c"}, "extracted hello.c\n"},
        CabCase{"set", {"test_read_format_cab_multi.p1.cab", "test_read_format_cab_multi.p2.cab"}, kExitOk,
                {"ones"}, "extracted ones\n"},
        CabCase{"missingCabinet", {"test_read_format_cab_multi.p1.cab"}, kExitArchiveError, {},
                "CRC failed ones\n"}),
    [](const auto& p) { return std::string(p.param.label); });

} // namespace
} // namespace varno::cli
