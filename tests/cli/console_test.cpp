/*
 * Checks how Console splits its output and asks its questions: error lines and usage errors go to
 * stderr and leave stdout alone, and askChoice, askLine and askPassword read answers from an input
 * stream while writing their prompts to stderr. A fixture wires the Console to string streams, so
 * each test can type input and read back both outputs.
 */
#include "cli/console.hpp"

#include <gtest/gtest.h>

#include <array>
#include <sstream>

namespace varno::cli {
namespace {

struct ConsoleFixture : ::testing::Test {
    std::ostringstream out, err;
    std::istringstream in;
    Console console{out, err, in, -1};

    // clear() resets the end-of-input state that an earlier read may have set; without it the new
    // text would never be read.
    void type(const std::string& text) {
        in.str(text);
        in.clear();
    }
};

// An empty name drops the ": name" suffix, as the 25118 case shows; code 1 has no text, so the
// name stands in its place.
TEST(ErrorLine, CarriesCodeTextAndName) {
    EXPECT_EQ(errorLine(25134, "a.zip"), "error 25134: Error opening file: a.zip");
    EXPECT_EQ(errorLine(25118, ""), "error 25118: File fails CRC check");
    EXPECT_EQ(errorLine(1, "x"), "error 1: x");  // a code without text still names the file
}

TEST_F(ConsoleFixture, ErrorAndUsageGoToStderr) {
    out << "listing so far";
    console.error(25132, "dir\\missing.txt");
    EXPECT_EQ(console.usageError("bad"), kExitUsage);
    EXPECT_EQ(out.str(), "listing so far");
    EXPECT_EQ(err.str(),
              "error 25132: File not found: dir\\missing.txt\n"
              "varno-cli: bad\nTry 'varno-cli --help' for more information.\n");
}

constexpr std::array<Choice, 4> kOverwrite{
    Choice{'y', "yes"}, Choice{'n', "no"}, Choice{'A', "All"}, Choice{'N', "None"}};

struct AnswerCase {
    std::string typed;
    std::optional<std::size_t> chosen;
    int questionsShown;
};

class AskChoiceTest : public ConsoleFixture, public ::testing::WithParamInterface<AnswerCase> {};

// Each answer that does not fit shows the question again. "a\nmaybe\n\nyes\n" prints it four times
// and picks index 0; input that runs out gives nullopt after the prompts shown so far.
TEST_P(AskChoiceTest, ReadsUntilAnAnswerFits) {
    type(GetParam().typed);
    EXPECT_EQ(console.askChoice("Replace a.txt?", kOverwrite), GetParam().chosen);
    const std::string question = "Replace a.txt? [y]es, [n]o, [A]ll, [N]one: ";
    std::string expected;
    for (int i = 0; i < GetParam().questionsShown; ++i) expected += question;
    EXPECT_EQ(err.str(), expected);
    EXPECT_EQ(out.str(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Answers, AskChoiceTest,
    ::testing::Values(AnswerCase{"y\n", 0, 1}, AnswerCase{"n\n", 1, 1}, AnswerCase{"A\n", 2, 1},
                      AnswerCase{"N\n", 3, 1},                 // keys are exact: "N" is not "n"
                      AnswerCase{"  NONE \r\n", 3, 1},        // words ignore case and blanks
                      AnswerCase{"a\nmaybe\n\nyes\n", 0, 4},  // "a" is no key: asked again
                      AnswerCase{"", std::nullopt, 1},        // input ended
                      AnswerCase{"x\n", std::nullopt, 2}));

// Each prompt is followed by one space and a trailing \r is removed; once input ends, askPassword
// still prints its prompt and then returns nullopt.
TEST_F(ConsoleFixture, AskLineAndPasswordReadOneLineEach) {
    type("\\new\\dir\nsecret\r\n");
    EXPECT_EQ(console.askLine("Next volume:"), "\\new\\dir");
    EXPECT_EQ(console.askPassword("Password for a.zip:"), "secret");
    EXPECT_EQ(console.askPassword("Password for b.zip:"), std::nullopt);
    EXPECT_EQ(err.str(), "Next volume: Password for a.zip: Password for b.zip: ");
}

} // namespace
} // namespace varno::cli
