// LZX as cabinets use it: verbatim, aligned-offset and uncompressed blocks over a window of
// 2^15 .. 2^21 bytes, with call (E8) translation per 32 KiB frame.
//
// The bit stream is a sequence of 16-bit little-endian words read from the most significant
// bit down. It opens with the translation header (one bit, then a 32-bit translation size
// when the bit is set). Each block starts with a 3-bit type and a 24-bit output size; verbatim
// and aligned blocks then send their code lengths (aligned blocks first eight 3-bit lengths of
// the aligned-offset code) as differences from the previous block's lengths, coded with a
// 20-symbol pretree; uncompressed blocks realign to the next 16-bit word (always skipping at
// least one bit), store the three repeated offsets as 32-bit numbers and then the bytes
// themselves, padded to an even count.
//
// Main symbols below 256 are literals; above, (symbol - 256) holds a 3-bit length header
// (7 = more in the length code) and a position slot. Slots 0..2 reuse the three most recent
// offsets, slot 3 and up carry verbatim extra bits (in aligned blocks the low three bits of
// slots with 3 or more extra bits come from the aligned-offset code). Slot widths and bases
// are computed below from the rule "two slots per extra bit, at most 17 extra bits".
//
// Frames: output comes in frames of 32 KiB (the folder's last may be shorter); a match may
// not cross a frame's end or its block's end, and at each frame's end the bit stream skips to
// the next 16-bit word. Call translation rewrites, in each frame of more than 10 bytes, the
// 32-bit operand after every E8 byte that starts before the frame's last 10 bytes, for the
// first 32,768 frames of a folder.
//
// Trust: none. Lengths are checked before a table is built (complete codes only, or an empty
// code that then must not be used), every symbol index is checked against its alphabet,
// every distance against the bytes produced and the window size, every match against the
// end of its block and frame, every byte read against the input. Past the end of the input
// the bit reader supplies zero words and counts them; consuming one ends the frame as
// truncated.
//
// Speed: tables are read with the next 11 (main), 10 (length), 7 (aligned) or 6 (pretree)
// bits, longer codes through second-level tables. The hot loop runs while at least 16 input
// bytes and 258 bytes of output room (a literal and the longest match) remain. A round reads
// the 64-bit bit buffer at most twice (refill before the main symbol, again before the offset
// bits); each refill takes at most 8 bytes and leaves at least 48 bits. Before the second
// refill a round uses at most two main codes and a length code (48 bits); after it an offset
// takes at most 17 verbatim bits or 14 + a 7-bit aligned code: neither half runs dry.
//
// History: two window sizes, so that a match source is always linear behind the write
// position (no wrap test in the hot loop); the last window moves to the front once per window
// of output. Tried and lost (best of interleaved runs on a 32 MiB cabinet): main root tables
// of 10 or 12 bits (11 is best), a refill behind a branch, one literal per round, and a
// table layout whose drop count needs no mask. What remains at 2^21 windows on data with
// short far matches is the match source's cache miss; copying one match later and
// prefetching its source in between clashes with the copies' overshoot.

#include "codecs/lzx.hpp"

#include "codecs/match_copy.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace varno {
namespace {

constexpr unsigned kMaxExtraBits = 17;
constexpr unsigned kMinMatch = 2;
constexpr unsigned kLongestMatch = kMinMatch + 7 + LzxDecoder::kLengthSymbols - 1; // 257
constexpr unsigned kMaxCodeLength = 16;
constexpr std::uint32_t kMaxTranslatedFrames = 32768;
constexpr std::size_t kTranslationTail = 10;
// A block that leaves more than this unread cannot have been cut at a frame's end.
constexpr std::size_t kMaxCarry = 65536;
// Room behind the history for the word-wise match copy's overshoot.
constexpr std::size_t kHistorySlack = 64;

constexpr unsigned kMainRootBits = 11;
constexpr unsigned kLengthRootBits = 10;
constexpr unsigned kAlignedRootBits = 7;
constexpr unsigned kPretreeRootBits = 6;

// Position slots: extra bits 0,0,0,0,1,1,2,2,...,16,16,17,17,17,... and each slot's base
// offset the sum of the widths before it. One entry more than the largest slot count, so
// that the base after the last slot (the end of its range) is there too.
struct SlotTables {
    std::array<std::uint8_t, LzxDecoder::kMaxPositionSlots + 1> extraBits{};
    std::array<std::uint32_t, LzxDecoder::kMaxPositionSlots + 1> base{};
};

constexpr SlotTables makeSlotTables() {
    SlotTables t{};
    std::uint32_t base = 0;
    for (unsigned slot = 0; slot <= LzxDecoder::kMaxPositionSlots; ++slot) {
        const unsigned extra = slot < 4 ? 0 : std::min(kMaxExtraBits, slot / 2 - 1);
        t.extraBits[slot] = static_cast<std::uint8_t>(extra);
        t.base[slot] = base;
        base += 1u << extra;
    }
    return t;
}

constexpr SlotTables kSlots = makeSlotTables();

// Lookup table entry (32 bits):
//   bits 0..4   bits to drop (code length at this level)
//   bit 5       link to a second-level table at offset `value`
//   bits 8..11  index bits of that second-level table
//   bits 16..31 value: symbol or second-level offset; kNoSymbol where no code leads
constexpr std::uint32_t kLink = 1u << 5;
constexpr std::uint32_t kNoSymbol = 0xFFFF;
constexpr std::uint32_t kEmptyEntry = kNoSymbol << 16;

enum class TableBuild { complete, empty, bad };

// Builds the lookup table of the canonical code given by lengths (each 0..16), codes read
// most significant bit first. Codes sorted by (length, symbol) have increasing canonical
// values, so the long codes sharing a root prefix are neighbours in that order; each prefix
// gets a second-level table as wide as its longest code needs. An over-subscribed or an
// incomplete code is refused before anything is written; a code with no lengths at all gives
// a table of kNoSymbol entries. Size: at most 2^root + symbols x 2^(16 - root) entries.
TableBuild buildTable(std::span<const std::uint8_t> lengths, unsigned rootBits, std::vector<std::uint32_t>& table) {
    std::array<std::uint16_t, kMaxCodeLength + 1> count{};
    for (const std::uint8_t len : lengths) {
        if (len > kMaxCodeLength) return TableBuild::bad;
        ++count[len];
    }
    count[0] = 0;
    table.assign(std::size_t{1} << rootBits, kEmptyEntry);
    std::int32_t left = 1;
    bool any = false;
    for (unsigned len = 1; len <= kMaxCodeLength; ++len) {
        left = 2 * left - count[len];
        if (left < 0) return TableBuild::bad;
        any = any || count[len] != 0;
    }
    if (!any) return TableBuild::empty;
    if (left != 0) return TableBuild::bad;

    std::array<std::uint32_t, kMaxCodeLength + 1> nextCode{};
    std::array<std::uint16_t, kMaxCodeLength + 1> offset{};
    for (unsigned len = 1, code = 0, off = 0; len <= kMaxCodeLength; ++len) {
        code = (code + count[len - 1]) << 1;
        nextCode[len] = code;
        offset[len] = static_cast<std::uint16_t>(off);
        off += count[len];
    }
    std::array<std::uint16_t, LzxDecoder::kMaxMainSymbols> sorted{};
    std::array<std::uint32_t, LzxDecoder::kMaxMainSymbols> codeOf{};
    std::size_t used = 0;
    for (std::size_t s = 0; s < lengths.size(); ++s) {
        const unsigned len = lengths[s];
        if (len == 0) continue;
        sorted[offset[len]++] = static_cast<std::uint16_t>(s);
        codeOf[s] = nextCode[len]++;
        ++used;
    }

    std::size_t i = 0;
    for (; i < used && lengths[sorted[i]] <= rootBits; ++i) {
        const std::uint16_t s = sorted[i];
        const unsigned len = lengths[s];
        const std::uint32_t first = codeOf[s] << (rootBits - len);
        const std::uint32_t entry = (std::uint32_t{s} << 16) | len;
        std::fill_n(table.begin() + first, std::size_t{1} << (rootBits - len), entry);
    }
    while (i < used) {
        const unsigned firstLen = lengths[sorted[i]];
        const std::uint32_t prefix = codeOf[sorted[i]] >> (firstLen - rootBits);
        std::size_t j = i;
        while (j < used && (codeOf[sorted[j]] >> (lengths[sorted[j]] - rootBits)) == prefix) ++j;
        const unsigned subBits = lengths[sorted[j - 1]] - rootBits;
        const std::size_t subStart = table.size();
        table.resize(subStart + (std::size_t{1} << subBits), kEmptyEntry);
        table[prefix] = (static_cast<std::uint32_t>(subStart) << 16) | (subBits << 8) | kLink | rootBits;
        for (; i < j; ++i) {
            const std::uint16_t s = sorted[i];
            const unsigned subLen = lengths[s] - rootBits;
            const std::uint32_t low = codeOf[s] & ((1u << subLen) - 1);
            const std::uint32_t entry = (std::uint32_t{s} << 16) | subLen;
            std::fill_n(table.begin() + static_cast<std::ptrdiff_t>(subStart + (low << (subBits - subLen))),
                        std::size_t{1} << (subBits - subLen), entry);
        }
    }
    return TableBuild::complete;
}

inline std::uint32_t le32(const std::uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Four 16-bit little-endian words as they enter the bit buffer: the first word's most
// significant bit on top.
inline std::uint64_t loadWords(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    v = (v >> 32) | (v << 32);
    return ((v & 0xFFFF0000FFFF0000ull) >> 16) | ((v & 0x0000FFFF0000FFFFull) << 16);
}

// The bit reader: the next bit is bit 63 of `bits`; `count` bits are valid. Bits below
// `count` are either zero or the true next bits of the stream (the fast refill loads whole
// words and counts only those that fit), so OR-ing a word into place is always right.
struct BitReader {
    std::uint64_t bits = 0;
    unsigned count = 0;
    const std::uint8_t* next = nullptr;
    const std::uint8_t* end = nullptr;
    std::uint64_t fillerBits = 0; // zero bits supplied past the end of the input

    // Fills to 48..63 bits (never 64, so the fast refill's shift by `count` is defined).
    void refillChecked() {
        while (count < 48) {
            std::uint64_t word = 0;
            if (end - next >= 2) {
                word = next[0] | (next[1] << 8);
                next += 2;
            } else {
                fillerBits += 16;
            }
            bits |= word << (48 - count);
            count += 16;
        }
    }
    // Needs 8 readable bytes at next; no branch. Takes the whole words that fit below 64
    // bits: afterwards 48..63 bits.
    void refillFast() {
        bits |= loadWords(next) >> count;
        const unsigned words = (63 - count) >> 4;
        next += 2 * words;
        count += 16 * words;
    }
    template <bool kFast> void refill() {
        if constexpr (kFast) refillFast();
        else refillChecked();
    }
    // The next n bits (0 <= n <= 32) without consuming them.
    std::uint32_t peek(unsigned n) const { return static_cast<std::uint32_t>((bits >> 1) >> (63 - n)); }
    void drop(unsigned n) {
        bits <<= n;
        count -= n;
    }
    // n <= 32 bits; the buffer must hold them (after a refill it holds at least 48).
    std::uint32_t get(unsigned n) {
        const std::uint32_t v = peek(n);
        drop(n);
        return v;
    }
    std::uint32_t take(unsigned n) {
        refillChecked();
        return get(n);
    }
    std::uint32_t decode(const std::uint32_t* table, unsigned rootBits) {
        std::uint32_t e = table[bits >> (64 - rootBits)];
        if (e & kLink) {
            drop(rootBits);
            e = table[(e >> 16) + peek((e >> 8) & 0xF)];
        }
        drop(e & 0x1F);
        return e >> 16;
    }
    // Whether a filler bit has been consumed.
    bool overrun() const { return fillerBits > count; }
    // Real bytes held in the buffer as whole words (after the buffer is word aligned).
    std::size_t bufferedRealBytes() const { return fillerBits >= count ? 0 : (count - fillerBits) / 8; }
};

} // namespace

// Decodes one frame of one folder; lives only for the frame and writes its progress back.
class LzxFrameDecoder {
public:
    LzxFrameDecoder(LzxDecoder& d, std::span<const std::uint8_t> input) : m_d(d) {
        m_in.next = input.data();
        m_in.end = input.data() + input.size();
        m_base = d.m_history.data();
        m_repeat = d.m_repeat;
    }

    CodecResult run(std::size_t frameSize);
    // Input bytes the frame did not use.
    std::span<const std::uint8_t> leftover() const {
        return {m_in.next, static_cast<std::size_t>(m_in.end - m_in.next)};
    }

private:
    CodecResult readBlockHeader();
    CodecResult readLengths(std::uint8_t* lengths, unsigned first, unsigned last);
    CodecResult readTrees(bool aligned);
    CodecResult startUncompressed();
    CodecResult copyUncompressed(std::size_t runEnd);
    template <bool kAligned> CodecResult decodeCodes(std::size_t runEnd);
    void wordAlign() { m_in.drop(m_in.count & 15u); }

    LzxDecoder& m_d;
    BitReader m_in;
    std::uint8_t* m_base = nullptr;        // m_d.m_history.data()
    const std::uint8_t* m_floor = nullptr; // first byte a match may read (start of the output)
    std::array<std::uint32_t, 3> m_repeat{};
};

CodecResult LzxFrameDecoder::run(std::size_t frameSize) {
    LzxDecoder& d = m_d;
    const std::size_t start = d.m_pos;
    m_floor = m_base + start - static_cast<std::size_t>(std::min<std::uint64_t>(d.m_totalOutput, start));
    if (!d.m_headerRead) {
        if (m_in.take(1)) {
            const std::uint32_t high = m_in.take(16);
            d.m_translationSize = static_cast<std::int32_t>((high << 16) | m_in.take(16));
        }
        if (m_in.overrun()) return CodecResult::truncated;
        d.m_headerRead = true;
    }
    const std::size_t frameEnd = start + frameSize;
    while (d.m_pos < frameEnd) {
        if (d.m_blockRemaining == 0) {
            const CodecResult r = readBlockHeader();
            if (r != CodecResult::ok) return r;
            continue;
        }
        const std::size_t run = std::min<std::size_t>(d.m_blockRemaining, frameEnd - d.m_pos);
        const std::size_t runEnd = d.m_pos + run;
        CodecResult r = CodecResult::ok;
        switch (d.m_blockType) {
        case LzxDecoder::BlockType::verbatim: r = decodeCodes<false>(runEnd); break;
        case LzxDecoder::BlockType::aligned: r = decodeCodes<true>(runEnd); break;
        case LzxDecoder::BlockType::uncompressed: r = copyUncompressed(runEnd); break;
        case LzxDecoder::BlockType::none: r = CodecResult::badBlock; break;
        }
        if (r != CodecResult::ok) return r;
        d.m_blockRemaining -= static_cast<std::uint32_t>(run);
        if (d.m_blockRemaining == 0 && d.m_blockType == LzxDecoder::BlockType::uncompressed && d.m_blockOdd)
            d.m_pendingPad = true;
    }
    // The frame ends on a word boundary; whole words already in the buffer go back to the
    // input (uncompressed blocks leave the buffer empty).
    wordAlign();
    if (m_in.overrun()) return CodecResult::truncated;
    m_in.next -= m_in.bufferedRealBytes();
    d.m_repeat = m_repeat;
    return CodecResult::ok;
}

CodecResult LzxFrameDecoder::readBlockHeader() {
    LzxDecoder& d = m_d;
    if (d.m_pendingPad) {
        // Uncompressed blocks leave the bit buffer empty: the pad byte is the next input byte.
        if (m_in.next == m_in.end) return CodecResult::truncated;
        ++m_in.next;
        d.m_pendingPad = false;
    }
    const std::uint32_t type = m_in.take(3);
    const std::uint32_t size = m_in.take(24);
    if (m_in.overrun()) return CodecResult::truncated;
    d.m_blockRemaining = size;
    d.m_blockOdd = (size & 1) != 0;
    switch (type) {
    case 1:
        d.m_blockType = LzxDecoder::BlockType::verbatim;
        return readTrees(false);
    case 2:
        d.m_blockType = LzxDecoder::BlockType::aligned;
        return readTrees(true);
    case 3:
        d.m_blockType = LzxDecoder::BlockType::uncompressed;
        return startUncompressed();
    default:
        d.m_blockType = LzxDecoder::BlockType::none;
        return CodecResult::badBlock;
    }
}

// Reads lengths[first, last) as differences from their previous values: a pretree of 20
// four-bit lengths, then pretree symbols. 0..16: new length = (old - symbol) mod 17;
// 17: 4 + 4 bits zeros; 18: 20 + 5 bits zeros; 19: 4 + 1 bit copies of one new length, coded
// by the next symbol against the first position's old length. A run may pass `last` by up to
// 50 entries (the arrays have slack for it).
CodecResult LzxFrameDecoder::readLengths(std::uint8_t* lengths, unsigned first, unsigned last) {
    std::array<std::uint8_t, LzxDecoder::kPretreeSymbols> pre{};
    for (auto& len : pre) len = static_cast<std::uint8_t>(m_in.take(4));
    if (m_in.overrun()) return CodecResult::truncated;
    if (buildTable(pre, kPretreeRootBits, m_d.m_pretreeTable) != TableBuild::complete)
        return CodecResult::incompleteCodeSet;
    const std::uint32_t* table = m_d.m_pretreeTable.data();
    for (unsigned x = first; x < last;) {
        m_in.refillChecked();
        const std::uint32_t sym = m_in.decode(table, kPretreeRootBits);
        unsigned run = 1;
        std::uint32_t value = 0;
        if (sym == 17) {
            run = 4 + m_in.get(4);
        } else if (sym == 18) {
            run = 20 + m_in.get(5);
        } else if (sym == 19) {
            run = 4 + m_in.get(1);
            m_in.refillChecked();
            const std::uint32_t delta = m_in.decode(table, kPretreeRootBits);
            if (delta > 16) return m_in.overrun() ? CodecResult::truncated : CodecResult::badLengths;
            value = (lengths[x] + 17 - delta) % 17;
        } else if (sym <= 16) {
            value = (lengths[x] + 17 - sym) % 17;
        } else {
            return m_in.overrun() ? CodecResult::truncated : CodecResult::badLengths;
        }
        if (m_in.overrun()) return CodecResult::truncated;
        std::memset(lengths + x, static_cast<int>(value), run);
        x += run;
    }
    return CodecResult::ok;
}

CodecResult LzxFrameDecoder::readTrees(bool aligned) {
    LzxDecoder& d = m_d;
    if (aligned) {
        std::array<std::uint8_t, LzxDecoder::kAlignedSymbols> lengths{};
        for (auto& len : lengths) len = static_cast<std::uint8_t>(m_in.take(3));
        if (m_in.overrun()) return CodecResult::truncated;
        if (buildTable(lengths, kAlignedRootBits, d.m_alignedTable) == TableBuild::bad)
            return CodecResult::incompleteCodeSet;
    }
    CodecResult r = readLengths(d.m_mainLengths.data(), 0, LzxDecoder::kLiterals);
    if (r == CodecResult::ok) r = readLengths(d.m_mainLengths.data(), LzxDecoder::kLiterals, d.m_mainSymbols);
    if (r != CodecResult::ok) return r;
    if (buildTable({d.m_mainLengths.data(), d.m_mainSymbols}, kMainRootBits, d.m_mainTable) == TableBuild::bad)
        return CodecResult::incompleteCodeSet;
    r = readLengths(d.m_lengthLengths.data(), 0, LzxDecoder::kLengthSymbols);
    if (r != CodecResult::ok) return r;
    if (buildTable({d.m_lengthLengths.data(), LzxDecoder::kLengthSymbols}, kLengthRootBits, d.m_lengthTable) ==
        TableBuild::bad)
        return CodecResult::incompleteCodeSet;
    return CodecResult::ok;
}

// Skips to the next word (at least one bit), hands the buffered words back to the byte
// input and reads the three stored repeated offsets.
CodecResult LzxFrameDecoder::startUncompressed() {
    m_in.refillChecked();
    const unsigned partial = m_in.count & 15u;
    m_in.drop(partial != 0 ? partial : 16);
    if (m_in.overrun()) return CodecResult::truncated;
    m_in.next -= m_in.bufferedRealBytes();
    m_in.bits = 0;
    m_in.count = 0;
    m_in.fillerBits = 0;
    if (m_in.end - m_in.next < 12) return CodecResult::truncated;
    for (auto& r : m_repeat) {
        r = le32(m_in.next);
        m_in.next += 4;
        // An offset beyond the window can never be used; 0 fails the same distance check.
        if (r > m_d.m_windowSize) r = 0;
    }
    return CodecResult::ok;
}

CodecResult LzxFrameDecoder::copyUncompressed(std::size_t runEnd) {
    const std::size_t n = runEnd - m_d.m_pos;
    if (static_cast<std::size_t>(m_in.end - m_in.next) < n) return CodecResult::truncated;
    std::memcpy(m_base + m_d.m_pos, m_in.next, n);
    m_in.next += n;
    m_d.m_pos = runEnd;
    return CodecResult::ok;
}

namespace {

// What the symbol loop works with, copied into one local object so that the compiler keeps
// it in registers: stores through the output pointer could otherwise alias every member.
struct CodesContext {
    BitReader in;
    const std::uint32_t* mainTable;
    const std::uint32_t* lengthTable;
    const std::uint32_t* alignedTable;
    unsigned mainSymbols;
    std::uint32_t r0, r1, r2;  // repeated offsets (scalars: an indexed array would live in memory)
    const std::uint8_t* floor; // first byte a match may read (start of the output)
    std::uint8_t* out;
    const std::uint8_t* runEnd;
};

// The match whose main symbol (>= 256) has just been read: its length, its offset, the copy.
// Fast: the caller guarantees 16 input bytes before the symbol, room for the longest match
// and at most 32 bits of the buffer used since the last refill; checked: filler is detected
// and every bound is tested.
template <bool kAligned, bool kFast>
[[gnu::always_inline]] inline bool decodeMatch(CodesContext& c, std::uint32_t sym, CodecResult& error) {
    BitReader& in = c.in;
    if (sym >= c.mainSymbols) { // a code the block's main tree does not have
        error = CodecResult::incompleteCodeSet;
        return false;
    }
    const std::uint32_t header = sym - LzxDecoder::kLiterals;
    std::size_t length = header & 7;
    const unsigned slot = header >> 3;
    if (length == 7) {
        const std::uint32_t extra = in.decode(c.lengthTable, kLengthRootBits);
        if (extra >= LzxDecoder::kLengthSymbols) {
            error = !kFast && in.overrun() ? CodecResult::truncated : CodecResult::incompleteCodeSet;
            return false;
        }
        length += extra;
    }
    length += kMinMatch;

    std::uint32_t distance;
    if (slot == 0) {
        distance = c.r0;
    } else if (slot == 1) {
        distance = c.r1;
        c.r1 = c.r0;
        c.r0 = distance;
    } else if (slot == 2) {
        distance = c.r2;
        c.r2 = c.r0;
        c.r0 = distance;
    } else {
        in.refill<kFast>();
        const unsigned extraBits = kSlots.extraBits[slot];
        distance = kSlots.base[slot] - 2;
        if (kAligned && extraBits >= 3) {
            distance += in.get(extraBits - 3) << 3;
            const std::uint32_t low = in.decode(c.alignedTable, kAlignedRootBits);
            if (low >= LzxDecoder::kAlignedSymbols) {
                error = !kFast && in.overrun() ? CodecResult::truncated : CodecResult::incompleteCodeSet;
                return false;
            }
            distance += low;
        } else {
            distance += in.get(extraBits);
        }
        c.r2 = c.r1;
        c.r1 = c.r0;
        c.r0 = distance;
    }
    if (!kFast && in.overrun()) {
        error = CodecResult::truncated;
        return false;
    }
    std::uint8_t* dst = c.out;
    // Distances reach back over the bytes produced in this folder. Slot offsets stay below
    // the window size, and stored offsets above it were made 0, which fails here too.
    if (distance - std::size_t{1} >= static_cast<std::size_t>(dst - c.floor) ||
        (!kFast && length > static_cast<std::size_t>(c.runEnd - dst))) {
        error = CodecResult::dataError;
        return false;
    }
    c.out = dst + length;
    // Chunks may overshoot the end by up to 15 bytes, into the history's slack or bytes not
    // produced yet.
    copyMatchWithSlack<ByteRuns::wordRuns>(dst, distance, length);
    return true;
}

} // namespace

template <bool kAligned>
CodecResult LzxFrameDecoder::decodeCodes(std::size_t runEnd) {
    CodesContext c{m_in,
                   m_d.m_mainTable.data(),
                   m_d.m_lengthTable.data(),
                   m_d.m_alignedTable.data(),
                   m_d.m_mainSymbols,
                   m_repeat[0],
                   m_repeat[1],
                   m_repeat[2],
                   m_floor,
                   m_base + m_d.m_pos,
                   m_base + runEnd};
    // The fast loop decodes up to a literal and a match per round.
    constexpr std::ptrdiff_t kOutputMargin = kLongestMatch + 1;
    CodecResult error = CodecResult::ok;
    bool ok = true;
    while (ok && c.out < c.runEnd) {
        const std::ptrdiff_t inputMargin = c.in.end - c.in.next - 16;
        const std::ptrdiff_t outputMargin = c.runEnd - c.out - kOutputMargin;
        if (inputMargin >= 0 && outputMargin >= 0) {
            // The last positions with both margins left.
            const std::uint8_t* const inLimit = c.in.next + inputMargin;
            const std::uint8_t* const outLimit = c.out + outputMargin;
            do {
                c.in.refillFast();
                std::uint32_t sym = c.in.decode(c.mainTable, kMainRootBits);
                if (sym < LzxDecoder::kLiterals) {
                    *c.out++ = static_cast<std::uint8_t>(sym);
                    // A second symbol fits in the 32 bits left; a match after it in the
                    // margin's extra byte, its length code in the 16 bits still left.
                    sym = c.in.decode(c.mainTable, kMainRootBits);
                    if (sym < LzxDecoder::kLiterals) {
                        *c.out++ = static_cast<std::uint8_t>(sym);
                        continue;
                    }
                }
                ok = decodeMatch<kAligned, true>(c, sym, error);
            } while (ok && c.in.next <= inLimit && c.out <= outLimit);
        } else {
            c.in.refillChecked();
            const std::uint32_t sym = c.in.decode(c.mainTable, kMainRootBits);
            if (c.in.overrun()) {
                error = CodecResult::truncated;
                ok = false;
            } else if (sym < LzxDecoder::kLiterals) {
                *c.out++ = static_cast<std::uint8_t>(sym);
            } else {
                ok = decodeMatch<kAligned, false>(c, sym, error);
            }
        }
    }
    m_in = c.in;
    m_repeat = {c.r0, c.r1, c.r2};
    m_d.m_pos = static_cast<std::size_t>(c.out - m_base);
    return ok ? CodecResult::ok : error;
}

unsigned LzxDecoder::positionSlots(unsigned windowBits) {
    if (windowBits < kMinWindowBits || windowBits > kMaxWindowBits) return 0;
    unsigned slots = 0;
    while (kSlots.base[slots] < (std::uint32_t{1} << windowBits)) ++slots;
    return slots;
}

LzxDecoder::LzxDecoder(unsigned windowBits) {
    const unsigned slots = positionSlots(windowBits);
    if (slots == 0) {
        m_error = CodecResult::unsupportedMethod;
        return;
    }
    m_windowBits = windowBits;
    m_windowSize = std::size_t{1} << windowBits;
    m_mainSymbols = kLiterals + 8 * slots;
    m_history.assign(2 * m_windowSize + kHistorySlack, 0);
    reset();
}

void LzxDecoder::reset() {
    m_pos = 0;
    m_totalOutput = 0;
    m_frameIndex = 0;
    m_headerRead = false;
    m_translationSize = 0;
    m_blockType = BlockType::none;
    m_blockRemaining = 0;
    m_blockOdd = false;
    m_pendingPad = false;
    m_repeat = {1, 1, 1};
    m_lastFrameShort = false;
    m_error = valid() ? CodecResult::ok : CodecResult::unsupportedMethod;
    m_mainLengths.fill(0);
    m_lengthLengths.fill(0);
    m_carry.clear();
}

CodecResult LzxDecoder::decodeBlock(std::span<const std::uint8_t> packed, std::size_t expectedOutput, ByteSink& out) {
    if (m_error != CodecResult::ok) return m_error;
    if (expectedOutput == 0 || expectedOutput > kFrameSize || m_lastFrameShort) {
        m_error = CodecResult::dataError;
        return m_error;
    }
    std::span<const std::uint8_t> input = packed;
    if (!m_carry.empty()) {
        m_joined.assign(m_carry.begin(), m_carry.end());
        m_joined.insert(m_joined.end(), packed.begin(), packed.end());
        input = m_joined;
    }
    // Frames start at multiples of 32 KiB and the history holds two window sizes (each a
    // multiple of 32 KiB): a frame never straddles the end.
    if (m_pos + kFrameSize > 2 * m_windowSize) {
        std::memmove(m_history.data(), m_history.data() + m_pos - m_windowSize, m_windowSize);
        m_pos = m_windowSize;
    }
    const std::size_t frameStart = m_pos;

    LzxFrameDecoder frame(*this, input);
    const CodecResult r = frame.run(expectedOutput);
    if (r != CodecResult::ok) {
        m_error = r;
        return r;
    }
    const std::span<const std::uint8_t> rest = frame.leftover();
    if (rest.size() > kMaxCarry) {
        m_error = CodecResult::dataError;
        return m_error;
    }
    std::vector<std::uint8_t> carry(rest.begin(), rest.end());
    m_carry.swap(carry);

    // Call translation rewrites the frame's operands in place for the write; the history
    // must keep the bytes as decoded, so the rewritten operands are put back afterwards
    // (a few per cent of the frame at most, where copying the frame cost a whole pass).
    std::uint8_t* const decoded = m_history.data() + frameStart;
    m_untranslated.clear();
    if (m_translationSize != 0 && m_frameIndex < kMaxTranslatedFrames && expectedOutput > kTranslationTail) {
        std::uint8_t* data = decoded;
        std::uint8_t* const dataEnd = data + expectedOutput - kTranslationTail;
        std::int64_t position = static_cast<std::int64_t>(m_totalOutput); // of the byte at `data`
        while (data < dataEnd) {
            auto* e8 = static_cast<std::uint8_t*>(std::memchr(data, 0xE8, static_cast<std::size_t>(dataEnd - data)));
            if (e8 == nullptr) break;
            position += e8 - data;
            const std::uint32_t operand = le32(e8 + 1);
            const std::int32_t absolute = static_cast<std::int32_t>(operand);
            if (absolute >= -position && absolute < m_translationSize) {
                const std::int64_t relative = absolute >= 0 ? absolute - position : std::int64_t{absolute} + m_translationSize;
                const auto v = static_cast<std::uint32_t>(relative);
                m_untranslated.push_back({static_cast<std::uint32_t>(e8 + 1 - decoded), operand});
                e8[1] = static_cast<std::uint8_t>(v);
                e8[2] = static_cast<std::uint8_t>(v >> 8);
                e8[3] = static_cast<std::uint8_t>(v >> 16);
                e8[4] = static_cast<std::uint8_t>(v >> 24);
            }
            data = e8 + 5;
            position += 5;
        }
    }
    const bool written = out.write(std::span<const std::uint8_t>(decoded, expectedOutput));
    for (const Untranslated& u : m_untranslated) {
        decoded[u.offset] = static_cast<std::uint8_t>(u.operand);
        decoded[u.offset + 1] = static_cast<std::uint8_t>(u.operand >> 8);
        decoded[u.offset + 2] = static_cast<std::uint8_t>(u.operand >> 16);
        decoded[u.offset + 3] = static_cast<std::uint8_t>(u.operand >> 24);
    }
    ++m_frameIndex;
    m_totalOutput += expectedOutput;
    m_lastFrameShort = expectedOutput < kFrameSize;
    if (!written) {
        m_error = CodecResult::writeError;
        return m_error;
    }
    return CodecResult::ok;
}

} // namespace varno
