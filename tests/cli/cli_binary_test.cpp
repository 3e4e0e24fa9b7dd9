// The built varno-cli, run as a user would run it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/run_program.hpp"

namespace varno::cli {
namespace {

using test::ProgramResult;
using test::runProgram;

// Every run gets the tail "</dev/null" unless a test passes its own, so a command that reads stdin
// finds it empty at once; a test that passes another tail gives up that redirect.
ProgramResult runCli(const std::vector<std::string>& args, const std::string& shellTail = "</dev/null") {
    return runProgram(VARNO_CLI_PATH, args, shellTail);
}

TEST(CliBinary, VersionGoesToStdout) {
    const ProgramResult r = runCli({"--version"});
    EXPECT_EQ(r.exitCode, 0);
    // The exact text with its newline; the next line also fails the test if anything reaches
    // stderr.
    EXPECT_EQ(r.out, "varno-cli 0.1.0\n");
    EXPECT_EQ(r.err, "");
}

TEST(CliBinary, HelpListsTheCommandsAndExitCodes) {
    for (const char* flag : {"--help", "-h"}) {
        const ProgramResult r = runCli({flag});
        EXPECT_EQ(r.exitCode, 0) << flag;
        // rfind at position 0 matches only at the very start, so the usage line must come first,
        // and both spellings of the flag must print it there.
        EXPECT_EQ(r.out.rfind("usage: varno-cli <command>", 0), 0u) << r.out;
        EXPECT_NE(r.out.find("\n  help [command] "), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("3 archive-level error"), std::string::npos);
        EXPECT_EQ(r.err, "");
    }
}

TEST(CliBinary, HelpForOneCommand) {
    const ProgramResult viaHelp = runCli({"help", "help"});
    EXPECT_EQ(viaHelp.exitCode, 0);
    // "help help" and "help --help" must give the same page, byte for byte, starting with that
    // command's own usage line.
    EXPECT_EQ(viaHelp.out.rfind("usage: varno-cli help [command]\n", 0), 0u) << viaHelp.out;
    const ProgramResult viaFlag = runCli({"help", "--help"});
    EXPECT_EQ(viaFlag.exitCode, 0);
    EXPECT_EQ(viaFlag.out, viaHelp.out);
}

struct UsageCase {
    std::vector<std::string> args;
    const char* errContains;
};

class CliUsageErrorTest : public ::testing::TestWithParam<UsageCase> {};

// Every malformed command line exits 2, says why on stderr and prints nothing on stdout.
TEST_P(CliUsageErrorTest, ExitsTwo) {
    // Only a piece of stderr is matched, so the try-help line and the rest of the message are left
    // free; the empty command line expects the usage text itself on stderr.
    const ProgramResult r = runCli(GetParam().args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(GetParam().errContains), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Lines, CliUsageErrorTest,
    ::testing::Values(UsageCase{{}, "usage: varno-cli"},
                      UsageCase{{"frobnicate"}, "varno-cli: unknown command 'frobnicate'"},
                      UsageCase{{"--bogus"}, "varno-cli: unknown option '--bogus'"},
                      UsageCase{{"help", "nosuch"}, "unknown command 'nosuch'"},
                      UsageCase{{"help", "a", "b"}, "at most one"},
                      UsageCase{{"--version", "x"}, "takes no arguments"}));

TEST(CliBinary, OutputThatCannotBeWrittenIsAnError) {
    // /dev/full refuses every write, so the help text cannot reach stdout; that must end as exit 3
    // with error 25114 on stderr, not as a silent success.
    const ProgramResult r = runCli({"--help"}, ">/dev/full");
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.err, "error 25114: Error writing to file: standard output\n");
}

} // namespace
} // namespace varno::cli
