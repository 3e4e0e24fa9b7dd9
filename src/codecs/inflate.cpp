// Inflate (RFC 1951): stored, fixed-Huffman and dynamic-Huffman blocks.
//
// Window: the 32 KiB OutputWindow (the format's largest distance is 32,768). Tables:
// canonical Huffman codes become a root lookup table (10 bits for literal/length, 8 for
// distance, 7 for the code-length alphabet) with second-level tables for longer codes, sized
// exactly while they are built (see buildTable). Input is trusted for nothing: every table
// index is masked to its table, every distance is checked against the bytes produced, and
// running out of input is detected through the filler count of BitInput.
//
// The hot loop (decodeFast) runs only while the input buffer holds at least 8 real bytes and
// the window has room for more than a longest match (258 bytes) before its end or the output
// limit: no symbol there fills the window's pending half to its very end, whose flush is the
// checked path's (a byte put at the end of a full half would land past it, unflushed).
// One symbol uses at most 15 + 5 + 15 + 13 = 48 bits, and one refill leaves at least 56 bits
// in the 64-bit buffer, so a symbol never needs a second refill and never touches filler.
// Everything else (buffer ends, window ends, truncation) goes through the checked
// decodeSlow, one symbol at a time.

#include "codecs/inflate.hpp"

#include "codecs/match_copy.hpp"

#include <array>
#include <bit>
#include <cstring>

namespace varno {
namespace {

// Table entry layout (32 bits):
//   bits 0..7   bits to drop for this entry (code length at this level)
//   bits 8..11  extra bits after the code (length/distance), or index bits of a sub-table
//   bit 12      end of block
//   bit 13      link to a sub-table at offset `value`
//   bit 14      invalid code (unused slot of an incomplete code, or a symbol with no meaning)
//   bits 16..30 value: literal byte, base length or distance, sub-table offset
//   bit 31      literal
constexpr std::uint32_t kEndOfBlock = 1u << 12;
constexpr std::uint32_t kLink = 1u << 13;
constexpr std::uint32_t kInvalid = 1u << 14;
constexpr std::uint32_t kLiteral = 1u << 31;

constexpr unsigned kLiteralRootBits = 10;
constexpr unsigned kDistanceRootBits = 8;
constexpr unsigned kCodeLengthRootBits = 7;
constexpr unsigned kMaxCodeLength = 15;
constexpr unsigned kMaxLiteralCodes = 288;  // what 5 bits of HLIT can declare
constexpr unsigned kMaxDistanceCodes = 32;  // what 5 bits of HDIST can declare
constexpr unsigned kLongestMatch = 258;

constexpr std::uint32_t entryOf(std::uint32_t value, std::uint32_t extraBits, std::uint32_t flags) {
    return (value << 16) | (extraBits << 8) | flags;
}

constexpr std::array<std::uint32_t, kMaxLiteralCodes> makeLiteralEntries() {
    constexpr std::uint16_t base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                        31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    constexpr std::uint8_t extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                        2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    std::array<std::uint32_t, kMaxLiteralCodes> e{};
    for (std::uint32_t s = 0; s < 256; ++s) e[s] = entryOf(s, 0, 0) | kLiteral;
    e[256] = kEndOfBlock;
    for (std::uint32_t s = 257; s < 286; ++s) e[s] = entryOf(base[s - 257], extra[s - 257], 0);
    e[286] = e[287] = kInvalid; // declared by the format but never meaningful
    return e;
}

constexpr std::array<std::uint32_t, kMaxDistanceCodes> makeDistanceEntries() {
    constexpr std::uint16_t base[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,
                                        33,  49,  65,  97,  129, 193,  257,  385,  513,  769,
                                        1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
    std::array<std::uint32_t, kMaxDistanceCodes> e{};
    for (std::uint32_t s = 0; s < 30; ++s) e[s] = entryOf(base[s], s < 4 ? 0 : s / 2 - 1, 0);
    e[30] = e[31] = kInvalid;
    return e;
}

constexpr std::array<std::uint32_t, 19> makeCodeLengthEntries() {
    std::array<std::uint32_t, 19> e{};
    for (std::uint32_t s = 0; s < 19; ++s) e[s] = entryOf(s, 0, 0);
    return e;
}

constexpr auto kLiteralEntries = makeLiteralEntries();
constexpr auto kDistanceEntries = makeDistanceEntries();
constexpr auto kCodeLengthEntries = makeCodeLengthEntries();
constexpr std::uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

enum class HuffmanBuild { complete, incomplete, oversubscribed, empty };

// Builds the lookup table of the canonical code given by lengths (each 0..15). Slots no code
// reaches stay invalid. A root slot whose codes are longer than rootBits links to a
// sub-table indexed by the following bits, as wide as the longest code under that prefix.
// Codes sorted by (length, symbol) have increasing canonical values, so all codes sharing a
// root prefix are neighbours in that order. The table grows to exactly what the code needs;
// with an over-subscribed code refused first that is at most 2^root + 288 * 2^(15-root)
// entries, and the vector keeps its capacity from block to block.
// "Incomplete" follows the format's custom: a single code of length 1 counts as complete.
HuffmanBuild buildTable(std::span<const std::uint8_t> lengths, const std::uint32_t* symbolEntries,
                        unsigned rootBits, std::vector<std::uint32_t>& table) {
    std::array<std::uint16_t, kMaxCodeLength + 1> count{};
    for (const std::uint8_t len : lengths) ++count[len];
    count[0] = 0;
    table.assign(std::size_t{1} << rootBits, kInvalid);

    unsigned maxLen = 0;
    for (unsigned len = 1; len <= kMaxCodeLength; ++len)
        if (count[len] != 0) maxLen = len;
    if (maxLen == 0) return HuffmanBuild::empty;
    int left = 1;
    for (unsigned len = 1; len <= kMaxCodeLength; ++len) {
        left = 2 * left - count[len];
        if (left < 0) return HuffmanBuild::oversubscribed;
    }

    std::array<std::uint16_t, kMaxCodeLength + 1> nextCode{};
    std::array<std::uint16_t, kMaxCodeLength + 1> offset{};
    for (unsigned len = 1, code = 0, off = 0; len <= kMaxCodeLength; ++len) {
        code = (code + count[len - 1]) << 1;
        nextCode[len] = static_cast<std::uint16_t>(code);
        offset[len] = static_cast<std::uint16_t>(off);
        off += count[len];
    }
    std::array<std::uint16_t, kMaxLiteralCodes> sorted{};
    std::array<std::uint16_t, kMaxLiteralCodes> reversed{}; // code of each symbol, first bit lowest
    std::size_t used = 0;
    for (std::size_t s = 0; s < lengths.size(); ++s) {
        const unsigned len = lengths[s];
        if (len == 0) continue;
        sorted[offset[len]++] = static_cast<std::uint16_t>(s);
        unsigned code = nextCode[len]++, rev = 0;
        for (unsigned b = 0; b < len; ++b, code >>= 1) rev = (rev << 1) | (code & 1);
        reversed[s] = static_cast<std::uint16_t>(rev);
        ++used;
    }

    const std::uint32_t rootSize = 1u << rootBits;
    std::size_t i = 0;
    for (; i < used && lengths[sorted[i]] <= rootBits; ++i) {
        const std::uint16_t s = sorted[i];
        const std::uint32_t entry = symbolEntries[s] | lengths[s];
        for (std::uint32_t x = reversed[s]; x < rootSize; x += 1u << lengths[s]) table[x] = entry;
    }
    while (i < used) {
        const std::uint32_t prefix = reversed[sorted[i]] & (rootSize - 1);
        std::size_t j = i;
        while (j < used && (reversed[sorted[j]] & (rootSize - 1)) == prefix) ++j;
        const unsigned subBits = lengths[sorted[j - 1]] - rootBits;
        const std::size_t subStart = table.size();
        table.resize(subStart + (std::size_t{1} << subBits), kInvalid);
        table[prefix] = entryOf(static_cast<std::uint32_t>(subStart), subBits, kLink) | rootBits;
        for (; i < j; ++i) {
            const std::uint16_t s = sorted[i];
            const unsigned subLen = lengths[s] - rootBits;
            const std::uint32_t entry = symbolEntries[s] | subLen;
            for (std::uint32_t x = reversed[s] >> rootBits; x < (1u << subBits); x += 1u << subLen)
                table[subStart + x] = entry;
        }
    }
    return left > 0 && maxLen != 1 ? HuffmanBuild::incomplete : HuffmanBuild::complete;
}

inline std::uint64_t load64le(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    return v;
}

inline std::uint32_t lowBits(std::uint64_t v, unsigned n) {
    return static_cast<std::uint32_t>(v) & ((1u << n) - 1);
}

class Inflater {
public:
    Inflater(InflateState& state, const InflateRules& rules)
        : m_in(state.input), m_out(state.window), m_state(state), m_rules(rules) {}

    CodecResult run();

private:
    enum class Step { more, endOfBlock, stop };

    CodecResult storedBlock();
    CodecResult fixedBlock();
    CodecResult dynamicBlock();
    CodecResult codes(CodecResult failure);
    Step decodeFast();
    Step decodeSlow(CodecResult& error);
    CodecResult badCode(CodecResult failure) const;
    std::uint32_t slowEntry(const std::uint32_t* table, unsigned rootBits);

    BitInput& m_in;
    OutputWindow& m_out;
    InflateState& m_state;
    const InflateRules& m_rules;
    const std::uint32_t* m_lit = nullptr;
    const std::uint32_t* m_dist = nullptr;
};

CodecResult Inflater::run() {
    for (;;) {
        const std::uint32_t header = m_in.take(3);
        if (m_in.overrun()) return CodecResult::truncated;
        CodecResult r;
        switch (header >> 1) {
        case 0: r = storedBlock(); break;
        case 1: r = fixedBlock(); break;
        case 2: r = dynamicBlock(); break;
        default: return CodecResult::badBlock;
        }
        if (r != CodecResult::ok) return r;
        if (header & 1) return CodecResult::ok;
        if (!m_out.checkpoint()) return m_out.status();
    }
}

CodecResult Inflater::storedBlock() {
    m_in.alignToByte();
    const std::uint32_t len = m_in.take(16);
    const std::uint32_t nlen = m_in.take(16);
    if (m_in.overrun()) return CodecResult::truncated;
    if (len != (nlen ^ 0xFFFFu)) {
        m_out.discardPending();
        return CodecResult::badBlock;
    }
    std::uint32_t left = len;
    // Whole bytes still in the bit buffer come first, then the input buffer directly.
    while (left != 0 && m_in.m_bitCount != 0) {
        const auto byte = static_cast<std::uint8_t>(m_in.take(8));
        if (m_in.overrun()) return CodecResult::truncated;
        if (!m_out.put(byte)) return m_out.status();
        --left;
    }
    if (m_in.m_bitCount == 0) m_in.m_bitBuf = 0; // forget look-ahead copies of buffered bytes
    while (left != 0) {
        if (m_in.m_next == m_in.m_end && !m_in.fillBuffer()) return CodecResult::truncated;
        const std::size_t n = std::min<std::size_t>(left, static_cast<std::size_t>(m_in.m_end - m_in.m_next));
        if (!m_out.putBytes({m_in.m_next, n})) return m_out.status();
        m_in.m_next += n;
        left -= static_cast<std::uint32_t>(n);
    }
    return CodecResult::ok;
}

CodecResult Inflater::fixedBlock() {
    if (m_state.fixedLiteralTable.empty()) {
        std::array<std::uint8_t, kMaxLiteralCodes> lengths{};
        for (unsigned s = 0; s < kMaxLiteralCodes; ++s)
            lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
        buildTable(lengths, kLiteralEntries.data(), kLiteralRootBits, m_state.fixedLiteralTable);
        std::array<std::uint8_t, 30> distanceLengths{};
        distanceLengths.fill(5);
        // 30 five-bit codes leave two slots unused; that incomplete code is the format's own.
        buildTable(distanceLengths, kDistanceEntries.data(), kDistanceRootBits, m_state.fixedDistanceTable);
    }
    m_lit = m_state.fixedLiteralTable.data();
    m_dist = m_state.fixedDistanceTable.data();
    return codes(CodecResult::badBlock);
}

CodecResult Inflater::dynamicBlock() {
    const unsigned literalCount = m_in.take(5) + 257;
    const unsigned distanceCount = m_in.take(5) + 1;
    const unsigned codeLengthCount = m_in.take(4) + 4;
    if (m_in.overrun()) return CodecResult::truncated;
    if (literalCount > m_rules.maxLiteralLengthCodes || distanceCount > m_rules.maxDistanceCodes ||
        literalCount > kMaxLiteralCodes || distanceCount > kMaxDistanceCodes)
        return CodecResult::badLengths;

    std::array<std::uint8_t, 19> codeLengthLengths{};
    for (unsigned i = 0; i < codeLengthCount; ++i)
        codeLengthLengths[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(m_in.take(3));
    if (m_in.overrun()) return CodecResult::truncated;
    if (buildTable(codeLengthLengths, kCodeLengthEntries.data(), kCodeLengthRootBits,
                   m_state.codeLengthTable) != HuffmanBuild::complete)
        return CodecResult::incompleteCodeSet;

    std::array<std::uint8_t, kMaxLiteralCodes + kMaxDistanceCodes> lengths{};
    const unsigned total = literalCount + distanceCount;
    unsigned previous = 0;
    for (unsigned i = 0; i < total;) {
        m_in.need(kCodeLengthRootBits);
        const std::uint32_t e = m_state.codeLengthTable[m_in.peek(kCodeLengthRootBits)];
        if (e & kInvalid) return badCode(CodecResult::incompleteCodeSet);
        m_in.drop(e & 0xFF);
        const unsigned symbol = e >> 16;
        unsigned repeat = 1, value = symbol;
        if (symbol == 16) {
            repeat = 3 + m_in.take(2);
            value = previous;
        } else if (symbol == 17) {
            repeat = 3 + m_in.take(3);
            value = 0;
        } else if (symbol == 18) {
            repeat = 11 + m_in.take(7);
            value = 0;
        }
        if (m_in.overrun()) return CodecResult::truncated;
        if (repeat > total - i) return CodecResult::incompleteCodeSet;
        std::memset(lengths.data() + i, static_cast<int>(value), repeat);
        i += repeat;
        previous = value;
    }

    const std::span<const std::uint8_t> all(lengths.data(), total);
    if (buildTable(all.first(literalCount), kLiteralEntries.data(), kLiteralRootBits,
                   m_state.literalTable) != HuffmanBuild::complete)
        return CodecResult::incompleteCodeSet;
    // An empty distance code is allowed (a block of literals only); using it fails below.
    const HuffmanBuild d = buildTable(all.subspan(literalCount), kDistanceEntries.data(),
                                      kDistanceRootBits, m_state.distanceTable);
    if (d == HuffmanBuild::incomplete || d == HuffmanBuild::oversubscribed) return CodecResult::incompleteCodeSet;
    m_lit = m_state.literalTable.data();
    m_dist = m_state.distanceTable.data();
    return codes(CodecResult::incompleteCodeSet);
}

// Decodes literal/length and distance codes up to the end of the block. failure is what a
// bad code means in this kind of block.
CodecResult Inflater::codes(CodecResult failure) {
    for (;;) {
        CodecResult error = failure;
        Step step = Step::more;
        if (m_in.m_end - m_in.m_next < 8) m_in.fillBuffer();
        if (m_in.m_end - m_in.m_next >= 8 &&
            std::min(OutputWindow::kEnd, m_out.limitPos()) - m_out.pos() > kLongestMatch)
            step = decodeFast();
        if (step == Step::more) step = decodeSlow(error);
        if (step == Step::endOfBlock) return CodecResult::ok;
        if (step == Step::stop) return error;
    }
}

// Decodes symbols while the input buffer and the window have their margins (see the top of
// this file). Returns more when a margin ran out.
Inflater::Step Inflater::decodeFast() {
    std::uint64_t bits = m_in.m_bitBuf;
    unsigned bitCount = m_in.m_bitCount;
    const std::uint8_t* in = m_in.m_next;
    const std::uint8_t* const inEnd = m_in.m_end;
    std::uint8_t* const base = m_out.data();
    std::uint8_t* out = base + m_out.pos();
    std::uint8_t* const outEnd = base + std::min(OutputWindow::kEnd, m_out.limitPos());
    // Lowest address a match may read: the start of the bytes produced so far.
    const std::uint8_t* const floor = base + m_out.pos() - m_out.reach();
    const std::uint32_t* const lit = m_lit;
    const std::uint32_t* const dist = m_dist;
    Step step = Step::more;

    while (inEnd - in >= 8 && outEnd - out > static_cast<std::ptrdiff_t>(kLongestMatch)) {
        bits |= load64le(in) << bitCount;
        in += (63 - bitCount) >> 3;
        bitCount |= 56;

        std::uint32_t e = lit[lowBits(bits, kLiteralRootBits)];
        if (e & kLink) {
            bits >>= kLiteralRootBits;
            bitCount -= kLiteralRootBits;
            e = lit[(e >> 16) + lowBits(bits, (e >> 8) & 0xF)];
        }
        bits >>= e & 0xFF;
        bitCount -= e & 0xFF;
        if (static_cast<std::int32_t>(e) < 0) {
            *out++ = static_cast<std::uint8_t>(e >> 16);
            // A second literal fits in the bits left (>= 56 - 15) without another refill.
            e = lit[lowBits(bits, kLiteralRootBits)];
            if (static_cast<std::int32_t>(e) < 0) {
                bits >>= e & 0xFF;
                bitCount -= e & 0xFF;
                *out++ = static_cast<std::uint8_t>(e >> 16);
            }
            continue;
        }
        if (e & (kEndOfBlock | kInvalid)) {
            step = (e & kEndOfBlock) ? Step::endOfBlock : Step::stop;
            break;
        }
        std::uint32_t extra = (e >> 8) & 0xF;
        const std::size_t length = (e >> 16) + lowBits(bits, extra);
        bits >>= extra;
        bitCount -= extra;

        e = dist[lowBits(bits, kDistanceRootBits)];
        if (e & kLink) {
            bits >>= kDistanceRootBits;
            bitCount -= kDistanceRootBits;
            e = dist[(e >> 16) + lowBits(bits, (e >> 8) & 0xF)];
        }
        if (e & kInvalid) {
            step = Step::stop;
            break;
        }
        bits >>= e & 0xFF;
        bitCount -= e & 0xFF;
        extra = (e >> 8) & 0xF;
        const std::size_t distance = (e >> 16) + lowBits(bits, extra);
        bits >>= extra;
        bitCount -= extra;

        if (out - distance < floor) {
            step = Step::stop;
            break;
        }
        // The window's slack takes the copy's overshoot.
        copyMatchWithSlack(out, distance, length);
        out += length;
    }

    m_in.m_bitBuf = bits;
    m_in.m_bitCount = bitCount;
    m_in.m_next = in;
    m_out.setPos(static_cast<std::size_t>(out - base));
    return step;
}

// An invalid code read where the input has run out is reported as the truncation it
// most likely is.
CodecResult Inflater::badCode(CodecResult failure) const {
    return m_in.m_fillerBits != 0 && m_in.realBits() < kMaxCodeLength ? CodecResult::truncated : failure;
}

// Reads one code with the slow bit reader; the entry's own bits are dropped.
std::uint32_t Inflater::slowEntry(const std::uint32_t* table, unsigned rootBits) {
    m_in.need(kMaxCodeLength);
    std::uint32_t e = table[m_in.peek(rootBits)];
    if (e & kLink) {
        m_in.drop(rootBits);
        e = table[(e >> 16) + m_in.peek((e >> 8) & 0xF)];
    }
    if (!(e & kInvalid)) m_in.drop(e & 0xFF);
    return e;
}

Inflater::Step Inflater::decodeSlow(CodecResult& error) {
    std::uint32_t e = slowEntry(m_lit, kLiteralRootBits);
    if (m_in.overrun()) {
        error = CodecResult::truncated;
        return Step::stop;
    }
    if (static_cast<std::int32_t>(e) < 0) {
        if (m_out.put(static_cast<std::uint8_t>(e >> 16))) return Step::more;
        error = m_out.status();
        return Step::stop;
    }
    if (e & kEndOfBlock) return Step::endOfBlock;
    if (e & kInvalid) {
        error = badCode(error);
        return Step::stop;
    }
    const std::size_t length = (e >> 16) + m_in.take((e >> 8) & 0xF);
    e = slowEntry(m_dist, kDistanceRootBits);
    if (m_in.overrun()) {
        error = CodecResult::truncated;
        return Step::stop;
    }
    if (e & kInvalid) {
        error = badCode(error);
        return Step::stop;
    }
    const std::size_t distance = (e >> 16) + m_in.take((e >> 8) & 0xF);
    if (m_in.overrun()) {
        error = CodecResult::truncated;
        return Step::stop;
    }
    if (distance > m_out.reach()) return Step::stop;
    if (m_out.copy(distance, length)) return Step::more;
    error = m_out.status();
    return Step::stop;
}

} // namespace

DecodeOutcome inflate(InflateState& state, ByteSource& source, ByteSink& sink,
                      const DecodeOptions& options, const InflateRules& rules) {
    state.input.reset(source);
    state.window.reset(sink, options, state.input);
    Inflater inflater(state, rules);
    const CodecResult r = inflater.run();
    return state.window.finish(r);
}

DecodeOutcome inflateContinuing(InflateState& state, ByteSource& source, ByteSink& sink,
                                const DecodeOptions& options, const InflateRules& rules) {
    state.input.reset(source);
    state.window.resume(sink, options, state.input);
    Inflater inflater(state, rules);
    const CodecResult r = inflater.run();
    return state.window.finish(r);
}

} // namespace varno
