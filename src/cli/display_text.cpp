#include "cli/display_text.hpp"

#include <cstdint>

namespace varno::cli {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// The code point of the valid sequence of length n at text[i].
std::uint32_t codePointAt(std::string_view text, std::size_t i, std::size_t n) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::uint32_t cp = n == 2 ? (lead & 0x1Fu) : n == 3 ? (lead & 0x0Fu) : (lead & 0x07u);
    for (std::size_t k = 1; k < n; ++k) cp = cp << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3Fu);
    return cp;
}

// Characters that change how a terminal shows the text around them.
bool isFormattingControl(std::uint32_t cp) {
    return (cp >= 0x80 && cp <= 0x9F) || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
           (cp >= 0x2066 && cp <= 0x2069);
}

void appendByteEscape(std::string& out, unsigned char c) {
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 15];
}

} // namespace

std::size_t utf8SequenceLength(std::string_view text, std::size_t i) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t extra;
    std::uint32_t cp;
    // C0 and C1 are refused as lead bytes because they could only start overlong two-byte forms;
    // for example C3 A9 gives 0x03 << 6 | 0x29 = 0xE9 and a length of 2.
    if (c >= 0xC2 && c <= 0xDF) { extra = 1; cp = c & 0x1F; }
    else if (c >= 0xE0 && c <= 0xEF) { extra = 2; cp = c & 0x0F; }
    else if (c >= 0xF0 && c <= 0xF4) { extra = 3; cp = c & 0x07; }
    else return 0;
    // Too few bytes left for the sequence: with size 5 and i 4, a two-byte lead has nothing after
    // it, since 5 - 4 <= 1.
    if (text.size() - i <= extra) return 0;
    for (std::size_t k = 1; k <= extra; ++k) {
        const auto d = static_cast<unsigned char>(text[i + k]);
        if ((d & 0xC0) != 0x80) return 0;
        cp = cp << 6 | (d & 0x3F);
    }
    // Overlong three- and four-byte forms, UTF-16 surrogates and code points past U+10FFFF give 0;
    // E0 80 80 decodes to 0, below 0x800, so it is rejected.
    if ((extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return extra + 1;
}

std::string terminalText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            const std::size_t n = utf8SequenceLength(text, i);
            if (n == 0) {
                appendByteEscape(out, c);
                ++i;
                continue;
            }
            const std::uint32_t cp = codePointAt(text, i, n);
            if (isFormattingControl(cp)) {
                out += "\\u";
                for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(cp >> shift) & 15];
            } else {
                out.append(text.substr(i, n));
            }
            i += n;
            continue;
        }
        switch (c) {
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default:
            if (c < 0x20 || c == 0x7F)
                appendByteEscape(out, c);
            else
                out += static_cast<char>(c);
        }
        ++i;
    }
    return out;
}

} // namespace varno::cli
