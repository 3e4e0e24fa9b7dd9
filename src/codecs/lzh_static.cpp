// Static-Huffman LZH decoder (the block format is described in lzh_format.hpp).
//
// Window: an LzWindow of windowBytes (or 2^dictionaryBits) of history; a match reaching
// farther back, or before the first byte of the member, is a data error. Tables: the
// literal/length code becomes a 12-bit root lookup table, the code-length and position codes
// 8-bit root tables, each with second-level tables for longer codes (up to 16 bits). Sizes:
// a second-level table hangs off one root slot and serves at least one symbol, so a table
// never exceeds 2^root + symbols * 2^(16 - root) entries (kLiteralTableSize,
// kShortTableSize). Nothing in the input is trusted: counts larger than their code set, zero
// runs past the end of it, code lengths above 16 and code sets that do not fill the code
// space exactly are data errors before any table is written.
//
// The hot loop (decodeFast) runs while the input buffer holds at least 8 real bytes, the
// window has room for a longest match (256 bytes) before its flush point or the unpacked
// size, and the block has codes left. A match uses at most 16 + 16 + 15 = 47 bits and two
// literals 32, and one refill leaves at least 56 bits in the 64-bit buffer, so a step never
// needs a second refill and never touches filler. Everything else (buffer ends, window ends,
// block headers, truncation) goes through the checked slow path, one code at a time.
//
// Tried: a single-level 16-bit literal table (no second level). It costs 256 KiB per table,
// rebuilt every block, and its cache misses made text decoding slower than the 12-bit root.

#include "codecs/lzh_static.hpp"

#include "codecs/lzh_format.hpp"
#include "codecs/match_copy.hpp"

#include <array>
#include <bit>
#include <cstring>
#include <optional>

namespace varno {
namespace {

using namespace lzh;

// Table entry layout (32 bits):
//   bits 0..4   bits to drop (the code's length at this level; 0 for a set of one symbol)
//   bits 8..11  extra bits of a position symbol, or index bits of a second-level table
//   bit 12      link to a second-level table at offset `value`
//   bits 16..31 value: symbol, base distance of a position symbol, or table offset
constexpr std::uint32_t kLink = 1u << 12;

constexpr unsigned kLiteralRootBits = 12;
constexpr unsigned kShortRootBits = 8;
constexpr std::size_t kLiteralTableSize =
    (std::size_t{1} << kLiteralRootBits) + kLiteralCodes * (std::size_t{1} << (kMaxCodeLength - kLiteralRootBits));
constexpr std::size_t kShortTableSize =
    (std::size_t{1} << kShortRootBits) + kCodeLengthCodes * (std::size_t{1} << (kMaxCodeLength - kShortRootBits));
static_assert(kMaxPositionCodes <= kCodeLengthCodes, "position tables share the short table bound");

constexpr std::uint32_t entryOf(std::uint32_t value, std::uint32_t extraBits, std::uint32_t flags) {
    return (value << 16) | (extraBits << 8) | flags;
}

constexpr std::array<std::uint32_t, kLiteralCodes> makeSymbolEntries() {
    std::array<std::uint32_t, kLiteralCodes> e{};
    for (std::uint32_t s = 0; s < kLiteralCodes; ++s) e[s] = entryOf(s, 0, 0);
    return e;
}

constexpr std::array<std::uint32_t, kMaxPositionCodes> makePositionEntries() {
    std::array<std::uint32_t, kMaxPositionCodes> e{};
    for (unsigned p = 0; p < kMaxPositionCodes; ++p) e[p] = entryOf(positionBaseDistance(p), positionExtraBits(p), 0);
    return e;
}

constexpr auto kSymbolEntries = makeSymbolEntries(); // literal/length and code-length symbols
constexpr auto kPositionEntries = makePositionEntries();

// Builds the lookup table of the canonical code given by lengths. False when the lengths do
// not describe a complete code of at most 16 bits (nothing is written then).
bool buildTable(std::span<const std::uint8_t> lengths, const std::uint32_t* symbolEntries, unsigned rootBits,
                std::vector<std::uint32_t>& table) {
    if (checkCodeLengths(lengths) != CodeShape::complete) return false;
    std::array<std::uint16_t, kLiteralCodes> codes{};
    canonicalCodes(lengths, codes);

    // Symbols in (length, symbol) order: their left-aligned codes increase in this order,
    // so the codes under one root prefix are neighbours and the last of them is the longest.
    std::array<std::uint16_t, kMaxCodeLength + 2> offset{};
    for (const std::uint8_t len : lengths) ++offset[len + 1u];
    offset[1] = 0; // unused symbols are left out
    for (unsigned len = 2; len <= kMaxCodeLength + 1; ++len) offset[len] += offset[len - 1];
    std::array<std::uint16_t, kLiteralCodes> sorted{};
    std::size_t used = 0;
    for (std::size_t s = 0; s < lengths.size(); ++s) {
        if (lengths[s] == 0) continue;
        sorted[offset[lengths[s]]++] = static_cast<std::uint16_t>(s);
        ++used;
    }

    const std::size_t rootSize = std::size_t{1} << rootBits;
    table.resize(rootSize);
    std::size_t i = 0;
    for (; i < used && lengths[sorted[i]] <= rootBits; ++i) {
        const unsigned s = sorted[i];
        const unsigned len = lengths[s];
        const std::size_t first = std::size_t{codes[s]} << (rootBits - len);
        const std::uint32_t entry = symbolEntries[s] | len;
        std::fill_n(table.begin() + static_cast<std::ptrdiff_t>(first), std::size_t{1} << (rootBits - len), entry);
    }
    while (i < used) {
        const unsigned prefix = static_cast<unsigned>(codes[sorted[i]] >> (lengths[sorted[i]] - rootBits));
        std::size_t j = i;
        while (j < used && static_cast<unsigned>(codes[sorted[j]] >> (lengths[sorted[j]] - rootBits)) == prefix) ++j;
        const unsigned subBits = lengths[sorted[j - 1]] - rootBits;
        const std::size_t subStart = table.size();
        table.resize(subStart + (std::size_t{1} << subBits));
        table[prefix] = entryOf(static_cast<std::uint32_t>(subStart), subBits, kLink) | rootBits;
        for (; i < j; ++i) {
            const unsigned s = sorted[i];
            const unsigned subLen = lengths[s] - rootBits;
            const std::size_t first = subStart + ((codes[s] & ((1u << subLen) - 1)) << (subBits - subLen));
            std::fill_n(table.begin() + static_cast<std::ptrdiff_t>(first), std::size_t{1} << (subBits - subLen),
                        symbolEntries[s] | subLen);
        }
    }
    return true;
}

// A code set of one symbol: every lookup gives it and no bits are used.
void singleSymbolTable(std::uint32_t entry, unsigned rootBits, std::vector<std::uint32_t>& table) {
    table.assign(std::size_t{1} << rootBits, entry);
}

class LzhDecoder {
public:
    LzhDecoder(LzhState& state, const LzhParams& params)
        : m_in(state.input), m_out(state.window), m_state(state),
          m_positionCodes(positionCodeCount(params.dictionaryBits)), m_positionBits(params.positionBits),
          m_maxDistance(params.windowBytes != 0 ? params.windowBytes : 1u << params.dictionaryBits),
          m_endsAtEmptyBlock(params.endsAtEmptyBlock) {}

    CodecResult run();

private:
    enum class Step { more, stop };

    CodecResult readBlockHeader();
    CodecResult readShortLengths(unsigned symbols, unsigned countBits, unsigned specialIndex,
                                 const std::uint32_t* entries, std::vector<std::uint32_t>& table);
    CodecResult readLiteralLengths();
    CodecResult decodeSlow();
    Step decodeFast();
    std::uint32_t slowEntry(const std::vector<std::uint32_t>& table, unsigned rootBits);

    MsbBitInput& m_in;
    LzWindow& m_out;
    LzhState& m_state;
    const unsigned m_positionCodes;
    const unsigned m_positionBits;
    const std::uint32_t m_maxDistance;
    const bool m_endsAtEmptyBlock;
    std::uint32_t m_blockLeft = 0; // codes left in the current block
    bool m_ended = false;          // an empty block ended the stream (endsAtEmptyBlock)
};

CodecResult LzhDecoder::run() {
    while (!m_out.full()) {
        if (m_blockLeft == 0) {
            if (!m_out.checkpoint()) return m_out.status();
            const CodecResult r = readBlockHeader();
            if (r != CodecResult::ok || m_ended) return r;
        }
        if (m_in.bufferedBytes() < 8) m_in.fillBuffer();
        if (m_in.bufferedBytes() >= 8 && m_out.fastEnd() - m_out.pos() >= kMaxMatch) {
            if (decodeFast() == Step::stop) return CodecResult::dataError;
            if (m_out.atFlushPoint() && !m_out.flushFull()) return m_out.status();
            continue;
        }
        const CodecResult r = decodeSlow();
        if (r != CodecResult::ok) return r;
    }
    return CodecResult::ok;
}

CodecResult LzhDecoder::readBlockHeader() {
    const std::uint32_t count = m_in.take(kBlockCountBits);
    if (m_in.overrun()) return CodecResult::truncated;
    // A block of no codes ends the stream: where the format has no size that is its end,
    // otherwise it came before the unpacked size was reached.
    if (count == 0) {
        m_ended = m_endsAtEmptyBlock;
        return m_ended ? CodecResult::ok : CodecResult::dataError;
    }
    CodecResult r = readShortLengths(kCodeLengthCodes, kCodeLengthCountBits, kCodeLengthSpecialIndex,
                                     kSymbolEntries.data(), m_state.codeLengthTable);
    if (r == CodecResult::ok) r = readLiteralLengths();
    if (r == CodecResult::ok)
        r = readShortLengths(m_positionCodes, m_positionBits, ~0u, kPositionEntries.data(), m_state.positionTable);
    if (r != CodecResult::ok) return r;
    m_blockLeft = count;
    return CodecResult::ok;
}

// The code-length or position code: lengths in 3 bits, 7 extended by a run of 1 bits.
CodecResult LzhDecoder::readShortLengths(unsigned symbols, unsigned countBits, unsigned specialIndex,
                                         const std::uint32_t* entries, std::vector<std::uint32_t>& table) {
    const unsigned count = m_in.take(countBits);
    if (count == 0) {
        const unsigned only = m_in.take(countBits);
        if (m_in.overrun()) return CodecResult::truncated;
        if (only >= symbols) return CodecResult::dataError;
        singleSymbolTable(entries[only], kShortRootBits, table);
        return CodecResult::ok;
    }
    if (m_in.overrun()) return CodecResult::truncated;
    if (count > symbols) return CodecResult::dataError;

    std::array<std::uint8_t, kCodeLengthCodes> lengths{};
    for (unsigned i = 0; i < count;) {
        m_in.need(16);
        const std::uint32_t word = m_in.peek(16);
        unsigned len = word >> 13;
        if (len < 7) {
            m_in.drop(3);
        } else {
            // The run of 1 bits after the first three; the word's three low zero bits
            // bound it at 13, well past the longest legal run of 9.
            len += static_cast<unsigned>(std::countl_one(static_cast<std::uint16_t>(word << 3)));
            if (len > kMaxCodeLength) return m_in.overrun() ? CodecResult::truncated : CodecResult::dataError;
            m_in.drop(len - 3);
        }
        lengths[i++] = static_cast<std::uint8_t>(len);
        if (i == specialIndex) {
            const unsigned zeros = m_in.take(2);
            if (zeros > symbols - i) return CodecResult::dataError;
            i += zeros;
        }
    }
    if (m_in.overrun()) return CodecResult::truncated;
    if (!buildTable(std::span<const std::uint8_t>(lengths.data(), symbols), entries, kShortRootBits, table))
        return CodecResult::dataError;
    return CodecResult::ok;
}

CodecResult LzhDecoder::readLiteralLengths() {
    const unsigned count = m_in.take(kLiteralCountBits);
    if (count == 0) {
        const unsigned only = m_in.take(kLiteralCountBits);
        if (m_in.overrun()) return CodecResult::truncated;
        if (only >= kLiteralCodes) return CodecResult::dataError;
        singleSymbolTable(kSymbolEntries[only], kLiteralRootBits, m_state.literalTable);
        return CodecResult::ok;
    }
    if (m_in.overrun()) return CodecResult::truncated;
    if (count > kLiteralCodes) return CodecResult::dataError;

    std::array<std::uint8_t, kLiteralCodes> lengths{};
    for (unsigned i = 0; i < count;) {
        const unsigned c = slowEntry(m_state.codeLengthTable, kShortRootBits) >> 16;
        if (c > 2) {
            lengths[i++] = static_cast<std::uint8_t>(c - 2);
            continue;
        }
        const unsigned zeros = c == 0 ? 1 : c == 1 ? 3 + m_in.take(4) : 20 + m_in.take(9);
        if (zeros > kLiteralCodes - i) return m_in.overrun() ? CodecResult::truncated : CodecResult::dataError;
        i += zeros;
    }
    if (m_in.overrun()) return CodecResult::truncated;
    if (!buildTable(lengths, kSymbolEntries.data(), kLiteralRootBits, m_state.literalTable))
        return CodecResult::dataError;
    return CodecResult::ok;
}

// Reads one code with the slow bit reader; its bits are dropped.
std::uint32_t LzhDecoder::slowEntry(const std::vector<std::uint32_t>& table, unsigned rootBits) {
    m_in.need(kMaxCodeLength);
    std::uint32_t e = table[m_in.peek(rootBits)];
    if (e & kLink) {
        m_in.drop(rootBits);
        e = table[(e >> 16) + m_in.peek((e >> 8) & 0xF)];
    }
    m_in.drop(e & 0x1F);
    return e;
}

CodecResult LzhDecoder::decodeSlow() {
    const unsigned symbol = slowEntry(m_state.literalTable, kLiteralRootBits) >> 16;
    --m_blockLeft;
    if (m_in.overrun()) return CodecResult::truncated;
    if (symbol < 256) return m_out.put(static_cast<std::uint8_t>(symbol)) ? CodecResult::ok : m_out.status();
    const std::uint32_t e = slowEntry(m_state.positionTable, kShortRootBits);
    const std::uint32_t distance = (e >> 16) + m_in.take((e >> 8) & 0xF);
    if (m_in.overrun()) return CodecResult::truncated;
    if (distance > m_maxDistance) return CodecResult::dataError;
    return m_out.copy(distance, matchLength(symbol)) ? CodecResult::ok : m_out.status();
}

// Decodes codes while the input buffer, the window and the block have their margins (see
// the top of this file). Returns stop on a match reaching outside the window.
LzhDecoder::Step LzhDecoder::decodeFast() {
    std::uint64_t bits = m_in.m_bitBuf;
    unsigned bitCount = m_in.m_bitCount;
    const std::uint8_t* in = m_in.m_next;
    const std::uint8_t* const inEnd = m_in.m_end;
    std::uint8_t* const base = m_out.data();
    std::uint8_t* out = base + m_out.pos();
    std::uint8_t* const outEnd = base + m_out.fastEnd();
    // Lowest address a match may read: the start of the output (or of the history kept).
    const std::uint8_t* const floor = out - m_out.reach();
    const std::uint32_t* const lit = m_state.literalTable.data();
    const std::uint32_t* const pos = m_state.positionTable.data();
    const std::uint32_t maxDistance = m_maxDistance;
    std::uint32_t blockLeft = m_blockLeft;
    Step step = Step::more;

    while (blockLeft != 0 && inEnd - in >= 8 && outEnd - out >= static_cast<std::ptrdiff_t>(kMaxMatch)) {
        bits |= MsbBitInput::load64be(in) >> bitCount;
        in += (63 - bitCount) >> 3;
        bitCount |= 56;

        std::uint32_t e = lit[bits >> (64 - kLiteralRootBits)];
        if (e & kLink) {
            bits <<= kLiteralRootBits;
            bitCount -= kLiteralRootBits;
            e = lit[(e >> 16) + (bits >> (64 - ((e >> 8) & 0xF)))];
        }
        bits <<= e & 0x1F;
        bitCount -= e & 0x1F;
        --blockLeft;
        const std::uint32_t symbol = e >> 16;
        if (symbol < 256) {
            *out++ = static_cast<std::uint8_t>(symbol);
            // A second literal fits in the bits left (>= 56 - 16) without another refill.
            e = lit[bits >> (64 - kLiteralRootBits)];
            if (blockLeft != 0 && !(e & kLink) && (e >> 16) < 256) {
                bits <<= e & 0x1F;
                bitCount -= e & 0x1F;
                --blockLeft;
                *out++ = static_cast<std::uint8_t>(e >> 16);
            }
            continue;
        }
        const std::size_t length = matchLength(symbol);

        e = pos[bits >> (64 - kShortRootBits)];
        if (e & kLink) {
            bits <<= kShortRootBits;
            bitCount -= kShortRootBits;
            e = pos[(e >> 16) + (bits >> (64 - ((e >> 8) & 0xF)))];
        }
        bits <<= e & 0x1F;
        bitCount -= e & 0x1F;
        const unsigned extra = (e >> 8) & 0xF;
        const std::size_t distance = (e >> 16) + static_cast<std::size_t>((bits >> 1) >> (63 - extra));
        bits <<= extra;
        bitCount -= extra;

        if (distance > maxDistance || distance > static_cast<std::size_t>(out - floor)) {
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
    m_blockLeft = blockLeft;
    return step;
}

} // namespace

DecodeOutcome decodeLzh(LzhState& state, ByteSource& source, ByteSink& sink, std::uint64_t unpackedSize,
                        const DecodeOptions& options, const LzhParams& params) {
    if (params.dictionaryBits < 12 || params.dictionaryBits > kMaxDictionaryBits || params.positionBits < 4 ||
        params.positionBits > 5 || params.windowBytes > LzWindow::kMaxHistory) {
        DecodeOutcome outcome;
        outcome.result = CodecResult::unsupportedMethod;
        return outcome;
    }
    std::optional<DecryptingSource> deciphered;
    if (params.cipher != nullptr) deciphered.emplace(source, *params.cipher);
    state.input.reset(deciphered ? static_cast<ByteSource&>(*deciphered) : source);

    LzWindow::Setup setup;
    setup.historyBytes = params.windowBytes != 0 ? params.windowBytes : std::size_t{1} << params.dictionaryBits;
    setup.unpackedSize = unpackedSize;
    state.window.reset(setup, sink, options, [&input = state.input] { return input.consumedBytes(); });
    state.literalTable.reserve(kLiteralTableSize);
    state.positionTable.reserve(kShortTableSize);
    state.codeLengthTable.reserve(kShortTableSize);

    LzhDecoder decoder(state, params);
    return state.window.finish(decoder.run());
}

} // namespace varno
