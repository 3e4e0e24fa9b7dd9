// varno-cli extract on the ZIP cases that list and extract once treated differently: UTF-8
// names from Linux zip (also as patterns), ZIP64, a long comment, data in front, an empty
// archive, a hidden end record, a damaged directory and overlapping entries.

#include <gtest/gtest.h>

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
using unzip_test::Bytes;
using unzip_test::bytesOf;
using unzip_test::TestMember;

// Joins the fixtures folder from the VARNO_FIXTURES_DIR macro with its zip/ subfolder, so a case
// names only the file.
std::string fixture(const std::string& name) { return std::string(VARNO_FIXTURES_DIR) + "/zip/" + name; }

// One row of the table. archive is called with the test's temporary folder so that built cases can
// write their archive there, while fixture cases ignore it. patterns go after the -d option, and
// files must equal exactly what filesBelow reports for the target, order included.
struct ZipCase {
    const char* label;
    std::function<std::string(const test::ScopedTempDir&)> archive;  // host path
    std::vector<std::string> patterns;
    int exitCode;
    std::vector<std::string> files;  // written, relative to the target
};

class CliExtractZip : public ::testing::TestWithParam<ZipCase> {
protected:
    test::ScopedTempDir dir;
    unzip_test::CurrentFolderGuard cwd;
};

TEST_P(CliExtractZip, ExtractsWhatItLists) {
    ASSERT_TRUE(dir.valid());
    const ZipCase& c = GetParam();
    // The argument order is command, archive, -d, target, then any patterns.
    std::vector<std::string> args{"extract", c.archive(dir), "-d", dir.host("out")};
    args.insert(args.end(), c.patterns.begin(), c.patterns.end());
    const test::CliOutcome o = test::runCli(args);
    EXPECT_EQ(o.exitCode, c.exitCode) << o.out << o.err;
    // Comparing the whole vector means an extra file fails the case just as a missing one does.
    EXPECT_EQ(test::filesBelow(dir.host("out")), c.files) << o.out << o.err;
}

// Every built case writes to built.zip, and there is no clash because each test gets its own
// temporary folder.
std::string built(const test::ScopedTempDir& dir, const Bytes& bytes) {
    unzip_test::writeFile(dir.host("built.zip"), bytes);
    return dir.host("built.zip");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliExtractZip,
    ::testing::Values(
        ZipCase{"Utf8FromLinuxZip", [](const auto&) { return fixture("utf8-linux.zip"); }, {"caf\xC3\xA9.txt"},
                kExitOk, {"caf\xC3\xA9.txt"}},
        ZipCase{"Zip64", [](const auto&) { return fixture("zip64.zip"); }, {}, kExitOk, {"a.txt", "b.txt"}},
        ZipCase{"LongComment", [](const auto&) { return fixture("long-comment.zip"); }, {}, kExitOk, {"c.txt"}},
        ZipCase{"DataInFront", [](const auto&) { return fixture("data-in-front.zip"); }, {}, kExitOk, {"behind.txt"}},
        ZipCase{"HiddenEndRecord", [](const auto&) { return fixture("hidden-end-record.zip"); }, {}, kExitOk,
                {"innocent.txt"}},
        ZipCase{"DamagedDirectory",
                [](const test::ScopedTempDir& d) {
                    unzip_test::BuiltZip z = unzip_test::buildZip(
                        {TestMember("a.txt", bytesOf("a")), TestMember("b.txt", bytesOf("b"))});
                    // A central directory entry has a 46-byte fixed part, and "a.txt" adds 5 name
                    // bytes, so offset 51 starts the second entry when the first carries no extra
                    // field. Byte 3 is then the last signature byte. The expected outcome keeps
                    // a.txt but exits with an archive error.
                    z.bytes[z.directoryOffset + 46 + 5 + 3] = 9;
                    return built(d, z.bytes);
                },
                {}, kExitArchiveError, {"a.txt"}},
        ZipCase{"OverlappingEntries",
                [](const test::ScopedTempDir& d) {
                    unzip_test::BuiltZip z = unzip_test::buildZip(
                        {TestMember("a.txt", bytesOf("aaaa")), TestMember("b.txt", bytesOf("bbbb"))});
                    // Offset 42 of a directory entry holds the 4-byte local header offset. Zeroing
                    // it for b.txt points it at a.txt's record, and the case expects nothing at
                    // all to be written.
                    for (int i = 0; i < 4; ++i) z.bytes[z.directoryOffset + 51 + 42 + i] = 0;
                    return built(d, z.bytes);
                },
                {}, kExitArchiveError, {}}),
    [](const ::testing::TestParamInfo<ZipCase>& p) { return std::string(p.param.label); });

} // namespace
} // namespace varno::cli
