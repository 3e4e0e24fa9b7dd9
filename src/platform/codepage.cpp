// CP437 <-> UTF-8. The low half of CP437 is ASCII; the high half is the table below.
#include "platform/codepage.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

namespace varno::platform {
namespace {

// Unicode code points of CP437 bytes 0x80-0xFF.
constexpr std::array<char32_t, 128> kCp437High = {
    // 0x80
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    // 0x90
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    // 0xA0
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    // 0xB0
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    // 0xC0
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    // 0xD0
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    // 0xE0
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    // 0xF0
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// (code point, byte) sorted by code point, for the reverse direction.
constexpr auto kCp437Reverse = [] {
    // Pairs each high code point with its byte, then sorts at compile time; pairs compare code
    // point first, so the table ends up ordered for binary search.
    std::array<std::pair<char32_t, std::uint8_t>, 128> table{};
    for (std::size_t i = 0; i < table.size(); ++i)
        table[i] = {kCp437High[i], static_cast<std::uint8_t>(0x80 + i)};
    std::sort(table.begin(), table.end());
    return table;
}();

// Proves at compile time that no two high bytes share a code point, so the reverse lookup finds at
// most one byte for any character.
static_assert(std::adjacent_find(kCp437Reverse.begin(), kCp437Reverse.end(),
                                 [](const auto& a, const auto& b) { return a.first == b.first; }) ==
                  kCp437Reverse.end(),
              "every high CP437 byte maps to a different character");

// Standard UTF-8 encoding by range. Example: U+0100 is at least 0x80 and below 0x800, so it
// becomes 0xC0|4 = 0xC4 followed by 0x80|0 = 0x80.
void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Decodes one well-formed UTF-8 sequence at text[pos]; returns its length, or 0 when the
// bytes there are not one (overlong forms, surrogates and values past U+10FFFF included).
std::size_t decodeUtf8(std::string_view text, std::size_t pos, char32_t& cp) {
    // Requires pos < text.size(): the lead byte is read without a bounds check.
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = byte(pos);
    std::size_t length;
    char32_t min;
    if (lead < 0x80) {
        cp = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        // The lead byte's payload bits start the code point; min is the smallest value that
        // legitimately needs this length, so 0xC0 and 0xC1 leads fail the later check as overlong.
        length = 2, min = 0x80, cp = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, min = 0x800, cp = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, min = 0x10000, cp = lead & 0x07;
    } else {
        return 0;
    }
    // A sequence cut short by the end of text is rejected. Example: "\xE2\x82" at the end leaves 2
    // bytes where 3 are needed, returning 0.
    if (text.size() - pos < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(pos + i) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (byte(pos + i) & 0x3F);
    }
    // Leads 0xF5 to 0xF7 pass the length test above but always assemble past U+10FFFF and are
    // rejected here.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return length;
}

} // namespace

// Every table code point is at least 0x80 and below 0x10000, so each high byte becomes 2 or 3
// UTF-8 bytes; the reserve is only a size hint.
std::string cp437ToUtf8(std::string_view oem) {
    std::string out;
    out.reserve(oem.size() * 2);
    for (const char c : oem) {
        const auto b = static_cast<std::uint8_t>(c);
        appendUtf8(out, b < 0x80 ? char32_t{b} : kCp437High[b - 0x80]);
    }
    return out;
}

// Walks the input one decoded character at a time; a malformed sequence costs exactly one byte, so
// decoding resynchronises at the next byte.
std::string utf8ToCp437(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t pos = 0; pos < utf8.size();) {
        char32_t cp = 0;
        std::size_t length = decodeUtf8(utf8, pos, cp);
        // The fallback byte then goes through the same ASCII test and reverse lookup as a properly
        // decoded code point.
        if (length == 0) {
            // Not UTF-8: the byte is read as a Latin-1 character.
            cp = static_cast<std::uint8_t>(utf8[pos]);
            length = 1;
        }
        pos += length;
        if (cp < 0x80) {
            out += static_cast<char>(cp);
            continue;
        }
        // Binary search over the sorted reverse table; a hit requires an exact code point match,
        // otherwise the character becomes '_'.
        const auto it = std::lower_bound(kCp437Reverse.begin(), kCp437Reverse.end(), cp,
                                         [](const auto& entry, char32_t value) { return entry.first < value; });
        out += it != kCp437Reverse.end() && it->first == cp ? static_cast<char>(it->second) : '_';
    }
    return out;
}

// Validates without decoding into a result: lead bytes are restricted up front, so lone
// continuation bytes (0x80 to 0xBF), 0xC0, 0xC1 and 0xF5 and above fail at once.
bool isValidUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t extra;
        std::uint32_t cp;
        if (c >= 0xC2 && c <= 0xDF) { extra = 1; cp = c & 0x1F; }
        else if (c >= 0xE0 && c <= 0xEF) { extra = 2; cp = c & 0x0F; }
        else if (c >= 0xF0 && c <= 0xF4) { extra = 3; cp = c & 0x07; }
        else return false;
        // Counts the lead byte in the remaining length, so the sequence needs more than extra
        // bytes left. Example: a lone "\xC3" at the end leaves 1, which is not more than 1, so it
        // fails.
        if (text.size() - i <= extra) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto d = static_cast<unsigned char>(text[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = cp << 6 | (d & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if ((extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        // Skips the lead byte and its continuation bytes together.
        i += extra + 1;
    }
    return true;
}

} // namespace varno::platform
