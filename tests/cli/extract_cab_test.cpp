// varno-cli extract on cabinets: a single cabinet, a two-cabinet set whose file continues
// into the second cabinet, and the same set without its second cabinet (the run cannot be
// finished: exit status 3, the split file reported as failed and not written).

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "archive/unzip_test_support.hpp"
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
    std::ostringstream out, err;
    std::istringstream in;
    Console console(out, err, in, -1);
    EXPECT_EQ(dispatch(console, {"extract", dir.host(c.cabinets.front()), "-d", dir.host("out")}), c.exitCode)
        << out.str() << err.str();
    std::vector<std::string> files;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir.host("out"), ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file()) files.push_back(fs::relative(it->path(), dir.host("out")).string());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, c.files) << out.str() << err.str();
    EXPECT_NE(out.str().find(c.outLine), std::string::npos) << out.str() << err.str();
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
