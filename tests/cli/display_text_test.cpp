// terminalText: what may reach a terminal from an archive's names and comments.
#include "cli/display_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace varno::cli {
namespace {

struct TerminalCase {
    const char* label;
    std::string in;
    std::string shown;
};

class TerminalTextTest : public ::testing::TestWithParam<TerminalCase> {};

// Besides the exact expected text, the loop checks the output rules on every case, so a wrong
// expectation cannot hide a control byte.
TEST_P(TerminalTextTest, EscapesWhatATerminalWouldObey) {
    const std::string shown = terminalText(GetParam().in);
    EXPECT_EQ(shown, GetParam().shown);
    // Nothing below 0x20, no DEL, and nothing but valid UTF-8 without C1 controls.
    for (std::size_t i = 0; i < shown.size();) {
        const auto c = static_cast<unsigned char>(shown[i]);
        ASSERT_TRUE(c >= 0x20 && c != 0x7F) << i;
        // ASCII bytes are taken one at a time; utf8SequenceLength must give a nonzero length for
        // the sequence starting at i.
        const std::size_t n = c < 0x80 ? 1 : utf8SequenceLength(shown, i);
        ASSERT_NE(n, 0u) << "invalid UTF-8 at " << i;
        // The C1 controls U+0080 to U+009F are exactly the two-byte sequences starting with 0xC2
        // whose second byte is below 0xA0.
        ASSERT_FALSE(n == 2 && c == 0xC2 && static_cast<unsigned char>(shown[i + 1]) < 0xA0) << i;
        i += n;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TerminalTextTest,
    ::testing::Values(
        TerminalCase{"Plain", "docs\\read me.txt", "docs\\read me.txt"},
        TerminalCase{"Utf8PassesUnchanged", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        TerminalCase{"ShortForms", "a\tb\nc\rd", "a\\tb\\nc\\rd"},
        TerminalCase{"EscapeSequence", "\x1B]0;title\x07\x1B[2J", "\\x1b]0;title\\x07\\x1b[2J"},
        TerminalCase{"NulAndDel", std::string("a\0b\x7F", 4), "a\\x00b\\x7f"},
        TerminalCase{"C1Controls", "\xC2\x9B" "31m\xC2\x85", "\\u009b31m\\u0085"},
        TerminalCase{"BidiOverride", "txt.\xE2\x80\xAE" "exe", "txt.\\u202eexe"},
        TerminalCase{"StrayBytes", "\x9B\xFF\xC3", "\\x9b\\xff\\xc3"},
        TerminalCase{"OverlongAndSurrogate", "\xC0\xAF\xED\xA0\x80", "\\xc0\\xaf\\xed\\xa0\\x80"},
        TerminalCase{"TruncatedSequenceAtTheEnd", "ok\xE2\x82", "ok\\xe2\\x82"}),
    [](const ::testing::TestParamInfo<TerminalCase>& p) { return std::string(p.param.label); });

} // namespace
} // namespace varno::cli
