/*
 * Checks the two-way conversion between CP437 bytes and UTF-8 text. One test sends all 256 bytes
 * through and back. A table pins single bytes in both directions. A second table pins how
 * utf8ToCp437 treats text that has no CP437 form or is not valid UTF-8: unknown characters become
 * '_', and bytes that are not valid UTF-8 are read as Latin-1. The last test compares every byte
 * with the C library's IBM437 converter through iconv, and is skipped where that converter is
 * absent.
 */
#include "platform/codepage.hpp"

#include <gtest/gtest.h>

#include <iconv.h>

#include <string>
#include <vector>

namespace varno::platform {
namespace {

// Builds the 256 byte values 0 to 255 in order, including the NUL at the start.
std::string allBytes() {
    std::string s;
    for (int b = 0; b < 256; ++b) s += static_cast<char>(b);
    return s;
}

TEST(Cp437, EveryByteRoundTrips) {
    const std::string oem = allBytes();
    const std::string utf8 = cp437ToUtf8(oem);
    EXPECT_EQ(utf8ToCp437(utf8), oem);
    // Each byte became exactly one character.
    std::size_t characters = 0;
    // Counts UTF-8 lead bytes. Continuation bytes have the form 10xxxxxx, so masking with 0xC0 and
    // comparing with 0x80 skips them, and each remaining byte starts one character.
    for (const char c : utf8)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++characters;
    EXPECT_EQ(characters, 256u);
}

struct Cp437Case {
    unsigned char oem;
    std::string utf8;
};

class Cp437CharTest : public ::testing::TestWithParam<Cp437Case> {};

TEST_P(Cp437CharTest, MapsBothWays) {
    // The single byte is built with an explicit count so that 0x00 becomes a one-character string
    // and not an empty one.
    const std::string oem(1, static_cast<char>(GetParam().oem));
    EXPECT_EQ(cp437ToUtf8(oem), GetParam().utf8);
    EXPECT_EQ(utf8ToCp437(GetParam().utf8), oem);
}

INSTANTIATE_TEST_SUITE_P(Table, Cp437CharTest,
                         ::testing::Values(Cp437Case{'A', "A"}, Cp437Case{0x00, std::string(1, '\0')},
                                           Cp437Case{0x7F, "\x7F"}, Cp437Case{0x80, "Ç"}, Cp437Case{0x81, "ü"},
                                           Cp437Case{0x9E, "₧"}, Cp437Case{0xA9, "⌐"}, Cp437Case{0xB0, "░"},
                                           Cp437Case{0xC5, "┼"}, Cp437Case{0xDB, "█"}, Cp437Case{0xE1, "ß"},
                                           Cp437Case{0xE6, "µ"}, Cp437Case{0xEE, "ε"}, Cp437Case{0xF9, "∙"},
                                           Cp437Case{0xFA, "·"}, Cp437Case{0xFE, "■"},
                                           Cp437Case{0xFF, "\xC2\xA0"}));  // no-break space

struct ReverseCase {
    std::string utf8;
    std::string oem;
};

class Utf8ToCp437Test : public ::testing::TestWithParam<ReverseCase> {};

// Checks the UTF-8 to CP437 direction only. Several inputs here have no exact reverse, so the
// round trip cannot hold for them.
TEST_P(Utf8ToCp437Test, Converts) { EXPECT_EQ(utf8ToCp437(GetParam().utf8), GetParam().oem); }

INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8ToCp437Test,
    ::testing::Values(ReverseCase{"plain name.txt", "plain name.txt"},
                      ReverseCase{"\t\x01", "\t\x01"},
                      ReverseCase{"caf\xC3\xA9", "caf\x82"},            // é
                      ReverseCase{"\xE2\x82\xAC", "_"},                // € is not in CP437
                      ReverseCase{"\xF0\x9F\x98\x80!", "_!"},           // nor is an emoji
                      ReverseCase{"caf\xE9", "caf\x82"},                // Latin-1 é, not UTF-8
                      ReverseCase{"\xFF", "\x98"},                      // Latin-1 ÿ
                      ReverseCase{"\xC3", "_"},                         // cut sequence: Latin-1 Ã
                      ReverseCase{"\xC0\xAF", "__"},                    // overlong "/" stays no "/"
                      ReverseCase{"\xED\xA0\x80", "\xA1\xFF_"},         // surrogate: í, no-break space, U+0080
                      ReverseCase{"\xF4\x90\x80\x80", "\x93___"}));     // past U+10FFFF: ô and three C1 codes

// The C library's own IBM437 table, where it is installed, must agree byte for byte.
TEST(Cp437, AgreesWithTheSystemConverter) {
    iconv_t cd = ::iconv_open("UTF-8", "IBM437");
    // iconv_open reports failure by returning (iconv_t)-1, so that value is compared and not a
    // null pointer.
    if (cd == reinterpret_cast<iconv_t>(-1)) GTEST_SKIP() << "the C library has no IBM437 converter";
    for (int b = 0; b < 256; ++b) {
        char in = static_cast<char>(b);
        // Eight bytes are more than any single UTF-8 character needs. The zero fill keeps the
        // buffer defined before the first write.
        char out[8] = {};
        char* inPtr = &in;
        char* outPtr = out;
        std::size_t inLeft = 1, outLeft = sizeof out;
        ASSERT_NE(::iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft), static_cast<std::size_t>(-1)) << b;
        // outPtr has been advanced past the bytes iconv wrote, so the range from out to outPtr is
        // exactly the converted character.
        EXPECT_EQ(cp437ToUtf8(std::string(1, in)), std::string(out, outPtr)) << "byte " << b;
    }
    ::iconv_close(cd);
}

} // namespace
} // namespace varno::platform
