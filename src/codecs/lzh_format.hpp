#pragma once
// The block format of static-Huffman LZH (LHA -lh4- to -lh7-, ARJ methods 1 to 3, ZOO and
// BH members), shared by the decoder and the block encoder so both sides read one
// description of it.
//
// A block starts with a 16-bit count of the codes in it, then three code sets, each given
// by its code lengths:
//   1. the code-length code (kCodeLengthCodes symbols): a kCodeLengthCountBits count, then
//      per symbol a 3-bit length, 7 standing for 7 plus a run of 1 bits ended by a 0 bit;
//      after the symbol at kCodeLengthSpecialIndex a 2-bit count of zero lengths follows;
//   2. the literal/length code (kLiteralCodes symbols): a kLiteralCountBits count, then
//      code-length symbols: 0 one zero, 1 a 4-bit run of 3.. zeros, 2 a 9-bit run of 20..
//      zeros, n >= 3 a length of n - 2;
//   3. the position code (positionCodeCount symbols): a positionBits-wide count, then
//      lengths as for the code-length code, without the zero run.
// A count of 0 is followed by one symbol (same width) that every code of that set stands
// for, taking no bits at all.
// Then come the codes: a literal/length symbol s < 256 is the byte s; otherwise it is a
// match of s - 253 bytes whose position symbol p follows, with p - 1 extra bits when p >= 2:
// the match starts distanceOf(p, extra) bytes back.
//
// Codes are canonical and sent most significant bit first: shorter codes take lower
// values, codes of one length are numbered in symbol order, lengths are 1..16 bits and a
// set must fill the code space exactly.

#include <array>
#include <bit>
#include <cstdint>
#include <span>

namespace varno::lzh {

inline constexpr unsigned kLiteralCodes = 510;       // NC: 256 bytes + 254 match lengths
inline constexpr unsigned kCodeLengthCodes = 19;     // NT
inline constexpr unsigned kCodeLengthCountBits = 5;  // TBIT
inline constexpr unsigned kLiteralCountBits = 9;     // CBIT
inline constexpr unsigned kCodeLengthSpecialIndex = 3;
inline constexpr unsigned kBlockCountBits = 16;
inline constexpr unsigned kMinMatch = 3;
inline constexpr unsigned kMaxMatch = 256;
inline constexpr unsigned kMaxCodeLength = 16;
inline constexpr unsigned kMaxPositionCodes = 17;    // 16 dictionary bits
inline constexpr unsigned kMaxDictionaryBits = 16;

// The literal/length symbol of a match of `length` bytes, and back.
constexpr unsigned matchSymbol(unsigned length) { return length - kMinMatch + 256; }
constexpr unsigned matchLength(unsigned symbol) { return symbol - 256 + kMinMatch; }

// Position symbols a block of a dictionary of 2^dictionaryBits bytes declares. Small
// dictionaries still use 14, as LHA has always written them.
constexpr unsigned positionCodeCount(unsigned dictionaryBits) {
    return dictionaryBits <= 13 ? 14 : dictionaryBits + 1;
}

// A match distance d (1 = the byte just written) is sent as d - 1 = v: position symbol
// bit_width(v), then the bits of v below its top bit.
constexpr unsigned positionSymbol(std::uint32_t distance) { return static_cast<unsigned>(std::bit_width(distance - 1)); }
constexpr unsigned positionExtraBits(unsigned symbol) { return symbol < 2 ? 0 : symbol - 1; }
constexpr std::uint32_t positionBaseDistance(unsigned symbol) {
    return symbol == 0 ? 1 : (std::uint32_t{1} << (symbol - 1)) + 1;
}

enum class CodeShape { complete, incomplete, oversubscribed, tooLong };

// Whether lengths (0 = unused symbol) describe a code that fills the code space exactly.
inline CodeShape checkCodeLengths(std::span<const std::uint8_t> lengths) {
    std::array<unsigned, kMaxCodeLength + 1> count{};
    for (const std::uint8_t len : lengths) {
        if (len > kMaxCodeLength) return CodeShape::tooLong;
        ++count[len];
    }
    std::int64_t left = 1;
    for (unsigned len = 1; len <= kMaxCodeLength; ++len) {
        left = 2 * left - count[len];
        if (left < 0) return CodeShape::oversubscribed;
    }
    return left == 0 ? CodeShape::complete : CodeShape::incomplete;
}

// The canonical code of every symbol (right-aligned, lengths[s] bits; 0 for unused
// symbols). The lengths must have passed checkCodeLengths.
inline void canonicalCodes(std::span<const std::uint8_t> lengths, std::span<std::uint16_t> codes) {
    std::array<unsigned, kMaxCodeLength + 1> count{};
    for (const std::uint8_t len : lengths) ++count[len];
    count[0] = 0;
    std::array<std::uint32_t, kMaxCodeLength + 1> next{};
    std::uint32_t code = 0;
    for (unsigned len = 1; len <= kMaxCodeLength; ++len) {
        code = (code + count[len - 1]) << 1;
        next[len] = code;
    }
    for (std::size_t s = 0; s < lengths.size(); ++s)
        codes[s] = lengths[s] == 0 ? 0 : static_cast<std::uint16_t>(next[lengths[s]]++);
}

} // namespace varno::lzh
