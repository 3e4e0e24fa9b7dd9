/*
 * Runs dispatch against a small command table built here rather than the program's own. It checks
 * how each way a command can end becomes an exit code, what reaches stdout and stderr, and that
 * --help lists the table it is given.
 */
#include "cli/dispatcher.hpp"

#include <gtest/gtest.h>

#include <array>
#include <sstream>
#include <stdexcept>

#include "archive/framework/messages.hpp"
#include "cli/console.hpp"

namespace varno::cli {
namespace {

// Commands that stand for the ways a real one can end.
int succeeds(Console& console, const Arguments& args) {
    for (const auto& a : args) console.out() << a << ';';
    return kExitOk;
}
int memberFails(Console& console, const Arguments&) {
    console.error(msg::CrcFailed, "b.txt");
    return kExitMemberFailed;
}
// An error raised with E_RAISE carries no file name, so its stderr line ends at the message text
// and the exit is kExitArchiveError.
int raises(Console&, const Arguments&) { throw E_RAISE(msg::OpenError); }
// Any other exception also gives kExitArchiveError, with its what() text after the program and
// command names.
int throwsOther(Console&, const Arguments&) { throw std::runtime_error("broken invariant"); }

constexpr std::array kTable{
    Command{"ok", "[words...]", "Echo", &succeeds},
    Command{"member", "", "Member fails", &memberFails},
    Command{"raise", "", "Archive fails", &raises},
    Command{"other", "", "Unexpected", &throwsOther},
};

struct DispatchCase {
    std::vector<std::string> words;
    int exitCode;
    std::string out;
    std::string err;
};

class DispatchTest : public ::testing::TestWithParam<DispatchCase> {};

TEST_P(DispatchTest, MapsOutcomesToExitCodes) {
    std::ostringstream out, err;
    std::istringstream in;
    Console console(out, err, in, -1);
    EXPECT_EQ(dispatch(console, GetParam().words, kTable), GetParam().exitCode);
    EXPECT_EQ(out.str(), GetParam().out);
    EXPECT_EQ(err.str(), GetParam().err);
}

// --help right after the command name prints "usage: varno-cli <name> <syntax>", a blank line and
// the description with a full stop; anywhere later it is an ordinary argument.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, DispatchTest,
    ::testing::Values(
        DispatchCase{{"ok", "a", "b c"}, kExitOk, "a;b c;", ""},
        DispatchCase{{"ok", "--help"}, kExitOk, "usage: varno-cli ok [words...]\n\nEcho.\n", ""},
        DispatchCase{{"ok", "x", "--help"}, kExitOk, "x;--help;", ""},  // only right after the name
        DispatchCase{{"member"}, kExitMemberFailed, "", "error 25118: File fails CRC check: b.txt\n"},
        DispatchCase{{"raise"}, kExitArchiveError, "", "error 25134: Error opening file\n"},
        DispatchCase{{"other"}, kExitArchiveError, "", "varno-cli: other: broken invariant\n"},
        DispatchCase{{"-"}, kExitUsage, "", "varno-cli: unknown command '-'\nTry 'varno-cli --help' for more information.\n"}));

TEST(Dispatch, HelpListsTheGivenTable) {
    std::ostringstream out, err;
    std::istringstream in;
    Console console(out, err, in, -1);
    // Each name and its syntax are padded to one column: "ok [words...]" is 13 characters, so
    // "raise" gets 11 spaces to reach the same description column.
    EXPECT_EQ(dispatch(console, {"--help"}, kTable), kExitOk);
    EXPECT_NE(out.str().find("\n  ok [words...]   Echo\n"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("\n  raise           Archive fails\n"), std::string::npos) << out.str();
}

} // namespace
} // namespace varno::cli
