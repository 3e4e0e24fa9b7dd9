#pragma once
// A small LZX compressor and cabinet writer for tests and benchmarks.
//
// It writes what cabinet LZX allows, on request in unusual shapes: verbatim, aligned-offset
// and uncompressed blocks of any size (spanning frames, one byte long, odd-sized with their
// pad byte), all three repeated offsets, code lengths sent as differences with or without
// the pretree's run symbols, call translation with any translation size. Its cabinets are
// checked by `cabextract` in the tests, so the decoder is never judged by its own writer's
// reading of the format alone. No standard-library dependency beyond the containers; no gtest.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <queue>
#include <span>
#include <string>
#include <vector>

namespace varno::test {

// Bits into 16-bit little-endian words, most significant bit first.
class LzxBitWriter {
public:
    // value's low n bits, highest first; past bit 31 the bits are 0.
    void bits(std::uint32_t value, unsigned n) {
        for (unsigned i = n; i-- > 0;) bit(i < 32 ? (value >> i) & 1 : 0);
    }
    void bit(unsigned b) {
        m_acc = (m_acc << 1) | (b & 1);
        if (++m_count == 16) {
            m_out.push_back(static_cast<std::uint8_t>(m_acc));
            m_out.push_back(static_cast<std::uint8_t>(m_acc >> 8));
            m_acc = 0;
            m_count = 0;
        }
    }
    // Pads with zero bits to the next word boundary (nothing when already there).
    void alignWord() {
        while (m_count != 0) bit(0);
    }
    // The uncompressed block's realignment: 1..16 bits.
    void padToWordAtLeastOneBit() {
        do bit(0);
        while (m_count != 0);
    }
    // Raw bytes; only at a word boundary.
    void byte(std::uint8_t b) { m_out.push_back(b); }
    void le32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i) byte(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    bool aligned() const { return m_count == 0; }
    std::vector<std::uint8_t>& bytes() { return m_out; }

private:
    std::vector<std::uint8_t> m_out;
    std::uint32_t m_acc = 0;
    unsigned m_count = 0;
};

struct LzxSlots {
    std::array<unsigned, 52> extra{};
    std::array<std::uint32_t, 52> base{};
    LzxSlots() {
        std::uint32_t b = 0;
        for (unsigned s = 0; s < extra.size(); ++s) {
            extra[s] = s < 4 ? 0 : std::min(17u, s / 2 - 1);
            base[s] = b;
            b += 1u << extra[s];
        }
    }
    unsigned count(unsigned windowBits) const {
        unsigned n = 0;
        while (base[n] < (1u << windowBits)) ++n;
        return n;
    }
    // Slot of a formatted offset (distance + 2).
    unsigned slotOf(std::uint32_t formatted) const {
        unsigned s = 0;
        while (base[s + 1] <= formatted) ++s;
        return s;
    }
};

// Code lengths of a Huffman code for the frequencies, limited to maxLength by halving the
// frequencies until it fits. A lone used symbol gets a partner so the code is complete.
inline std::vector<std::uint8_t> huffmanLengths(std::vector<std::uint32_t> freq, unsigned maxLength) {
    const std::size_t n = freq.size();
    std::vector<std::uint8_t> lengths(n, 0);
    std::size_t used = 0;
    for (auto f : freq) used += f != 0;
    if (used == 0) return lengths;
    if (used == 1) {
        const std::size_t s = static_cast<std::size_t>(std::find_if(freq.begin(), freq.end(), [](auto f) { return f != 0; }) - freq.begin());
        lengths[s] = 1;
        lengths[s == 0 ? 1 : 0] = 1;
        return lengths;
    }
    for (;;) {
        using Node = std::pair<std::uint64_t, std::size_t>; // weight, node index
        std::priority_queue<Node, std::vector<Node>, std::greater<>> heap;
        std::vector<std::size_t> parent(2 * n, 0);
        for (std::size_t s = 0; s < n; ++s)
            if (freq[s] != 0) heap.push({freq[s], s});
        std::size_t next = n;
        while (heap.size() > 1) {
            const Node a = heap.top();
            heap.pop();
            const Node b = heap.top();
            heap.pop();
            parent[a.second] = parent[b.second] = next;
            heap.push({a.first + b.first, next++});
        }
        const std::size_t root = next - 1;
        unsigned longest = 0;
        for (std::size_t s = 0; s < n; ++s) {
            if (freq[s] == 0) {
                lengths[s] = 0;
                continue;
            }
            unsigned depth = 0;
            for (std::size_t x = s; x != root; x = parent[x]) ++depth;
            lengths[s] = static_cast<std::uint8_t>(depth);
            longest = std::max(longest, depth);
        }
        if (longest <= maxLength) return lengths;
        for (auto& f : freq)
            if (f != 0) f = (f + 1) / 2;
    }
}

// Canonical codes (most significant bit first) of the lengths.
inline std::vector<std::uint32_t> canonicalCodes(const std::vector<std::uint8_t>& lengths) {
    std::array<unsigned, 18> count{};
    for (auto l : lengths) ++count[l];
    count[0] = 0;
    std::array<std::uint32_t, 18> next{};
    for (unsigned len = 1, c = 0; len <= 17; ++len) {
        c = (c + count[len - 1]) << 1;
        next[len] = c;
    }
    std::vector<std::uint32_t> codes(lengths.size());
    for (std::size_t s = 0; s < lengths.size(); ++s)
        if (lengths[s]) codes[s] = next[lengths[s]]++;
    return codes;
}

// Writes lengths[first, last) as pretree-coded differences from previous[first, last): the
// pretree's 20 four-bit lengths, then the symbols (17/18 for runs of zeros, 19 for runs of one
// length when runCodes is set).
inline void lzxWriteLengths(LzxBitWriter& out, const std::vector<std::uint8_t>& previous,
                            const std::vector<std::uint8_t>& lengths, unsigned first, unsigned last,
                            bool runCodes = true) {
    struct Token {
        unsigned symbol;
        unsigned extra;     // run bits
        unsigned extraBits;
        unsigned delta;     // symbol 19: the following delta symbol
    };
    std::vector<Token> tokens;
    const auto delta = [&](unsigned x, unsigned value) { return (previous[x] + 17 - value) % 17; };
    for (unsigned x = first; x < last;) {
        unsigned run = 1;
        while (x + run < last && lengths[x + run] == lengths[x]) ++run;
        if (runCodes && lengths[x] == 0 && run >= 4) {
            run = std::min(run, 51u);
            if (run >= 20) tokens.push_back({18, run - 20, 5, 0});
            else tokens.push_back({17, run - 4, 4, 0});
            x += run;
        } else if (runCodes && run >= 4) {
            run = std::min(run, 5u);
            tokens.push_back({19, run - 4, 1, delta(x, lengths[x])});
            x += run;
        } else {
            tokens.push_back({delta(x, lengths[x]), 0, 0, 0});
            ++x;
        }
    }
    std::vector<std::uint32_t> freq(20, 0);
    for (const Token& t : tokens) {
        ++freq[t.symbol];
        if (t.symbol == 19) ++freq[t.delta];
    }
    const auto preLengths = huffmanLengths(freq, 15);
    const auto preCodes = canonicalCodes(preLengths);
    for (auto l : preLengths) out.bits(l, 4);
    for (const Token& t : tokens) {
        out.bits(preCodes[t.symbol], preLengths[t.symbol]);
        out.bits(t.extra, t.extraBits);
        if (t.symbol == 19) out.bits(preCodes[t.delta], preLengths[t.delta]);
    }
}

enum class LzxBlockKind { verbatim, aligned, uncompressed, automatic };

struct LzxBlockPlan {
    LzxBlockKind kind = LzxBlockKind::automatic;
    std::size_t size = 1 << 16;
};

struct LzxWriterOptions {
    unsigned windowBits = 16;
    bool translate = false;               // the header bit
    std::int32_t translationSize = 12000000;
    // Blocks in order; the last entry repeats until the data ends.
    std::vector<LzxBlockPlan> blocks{LzxBlockPlan{}};
    bool runCodes = true;                 // use pretree symbols 17, 18 and 19
    bool repeats = true;                  // use the repeated offsets
    unsigned minMatch = 3;                // shortest match sought by the hash search
    unsigned maxChain = 24;               // hash chain steps per position
};

// One data block of a cabinet folder: its compressed bytes and its output size.
struct LzxFrame {
    std::vector<std::uint8_t> packed;
    std::size_t unpacked = 0;
};

// Call translation of the compressor side: per 32 KiB frame of more than 10 bytes, for the
// first 32,768 frames, turns relative call operands into absolute ones.
inline void lzxTranslateCalls(std::vector<std::uint8_t>& data, std::int32_t size) {
    for (std::size_t start = 0, frame = 0; start < data.size() && frame < 32768; start += 32768, ++frame) {
        const std::size_t frameSize = std::min<std::size_t>(32768, data.size() - start);
        if (frameSize <= 10) continue;
        for (std::size_t i = start; i < start + frameSize - 10;) {
            if (data[i] != 0xE8) {
                ++i;
                continue;
            }
            const std::int64_t pos = static_cast<std::int64_t>(i);
            const auto rel = static_cast<std::int32_t>(data[i + 1] | (data[i + 2] << 8) | (data[i + 3] << 16) |
                                                       (static_cast<std::uint32_t>(data[i + 4]) << 24));
            if (rel >= -pos && rel < size) {
                const std::int64_t abs = rel < size - pos ? rel + pos : std::int64_t{rel} - size;
                const auto v = static_cast<std::uint32_t>(abs);
                for (int k = 0; k < 4; ++k) data[i + 1 + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(v >> (8 * k));
            }
            i += 5;
        }
    }
}

class LzxCompressor {
public:
    explicit LzxCompressor(const LzxWriterOptions& options)
        : m_opt(options), m_slotCount(m_slots.count(options.windowBits)),
          m_mainSymbols(256 + 8 * m_slotCount), m_prevMain(m_mainSymbols, 0), m_prevLength(249, 0) {}

    std::vector<LzxFrame> compress(std::span<const std::uint8_t> input) {
        m_data.assign(input.begin(), input.end());
        if (m_opt.translate) lzxTranslateCalls(m_data, m_opt.translationSize);
        m_head.assign(1 << 16, -1);
        m_prev.assign(m_data.size(), -1);
        m_frames.clear();
        m_out = LzxBitWriter{};
        m_outPos = 0;
        m_cutAt = 0;
        m_out.bits(m_opt.translate ? 1 : 0, 1);
        if (m_opt.translate) {
            m_out.bits(static_cast<std::uint32_t>(m_opt.translationSize) >> 16, 16);
            m_out.bits(static_cast<std::uint32_t>(m_opt.translationSize) & 0xFFFF, 16);
        }
        std::size_t pos = 0;
        for (std::size_t b = 0; pos < m_data.size(); ++b) {
            const LzxBlockPlan& plan = m_opt.blocks[std::min(b, m_opt.blocks.size() - 1)];
            const std::size_t size = std::min(plan.size, m_data.size() - pos);
            block(plan.kind, pos, size);
            pos += size;
        }
        if (m_outPos % 32768 != 0) cut();
        return m_frames;
    }

private:
    struct Item {
        bool literal;
        std::uint8_t byte;
        unsigned length;
        unsigned slot;
        std::uint32_t footer;
    };

    std::uint32_t hash(std::size_t p) const {
        return ((m_data[p] << 8) ^ (m_data[p + 1] << 4) ^ m_data[p + 2] ^ (m_data[p + 1] * 2654435761u >> 20)) & 0xFFFF;
    }
    void insert(std::size_t p) {
        if (p + 3 > m_data.size()) return;
        const std::uint32_t h = hash(p);
        m_prev[p] = m_head[h];
        m_head[h] = static_cast<std::int32_t>(p);
    }
    unsigned matchLength(std::size_t p, std::size_t distance, std::size_t maxLength) const {
        unsigned n = 0;
        while (n < maxLength && m_data[p + n] == m_data[p + n - distance]) ++n;
        return n;
    }

    std::vector<Item> parse(std::size_t start, std::size_t size) {
        std::vector<Item> items;
        const std::size_t end = start + size;
        const std::size_t maxDistance = (std::size_t{1} << m_opt.windowBits) - 3;
        std::size_t p = start;
        while (p < end) {
            const std::size_t frameEnd = (p / 32768 + 1) * 32768;
            const std::size_t maxLength = std::min<std::size_t>({257, end - p, frameEnd - p});
            unsigned bestLength = 0, bestSlot = 0;
            std::size_t bestDistance = 0;
            if (m_opt.repeats) {
                for (unsigned k = 0; k < 3; ++k) {
                    if (m_repeat[k] > p) continue;
                    const unsigned len = matchLength(p, m_repeat[k], maxLength);
                    if (len >= 2 && len > bestLength) {
                        bestLength = len;
                        bestSlot = k;
                        bestDistance = m_repeat[k];
                    }
                }
            }
            if (maxLength >= m_opt.minMatch && p + 3 <= m_data.size()) {
                unsigned chain = m_opt.maxChain;
                for (std::int32_t c = m_head[hash(p)]; c >= 0 && chain-- > 0; c = m_prev[static_cast<std::size_t>(c)]) {
                    const std::size_t distance = p - static_cast<std::size_t>(c);
                    if (distance > maxDistance) break;
                    const unsigned len = matchLength(p, distance, maxLength);
                    // A repeated offset costs far less: prefer it unless clearly shorter.
                    if (len >= m_opt.minMatch && len > bestLength + (bestLength >= 2 && bestSlot < 3 ? 1u : 0u)) {
                        bestLength = len;
                        bestDistance = distance;
                        bestSlot = 3; // marks a new offset; the real slot follows
                    }
                }
            }
            if (bestLength < 2) {
                items.push_back({true, m_data[p], 0, 0, 0});
                insert(p);
                ++p;
                continue;
            }
            Item item{false, 0, bestLength, bestSlot, 0};
            if (bestSlot < 3) {
                std::swap(m_repeat[0], m_repeat[bestSlot]);
            } else {
                const auto formatted = static_cast<std::uint32_t>(bestDistance + 2);
                item.slot = m_slots.slotOf(formatted);
                item.footer = formatted - m_slots.base[item.slot];
                m_repeat[2] = m_repeat[1];
                m_repeat[1] = m_repeat[0];
                m_repeat[0] = bestDistance;
            }
            items.push_back(item);
            for (unsigned i = 0; i < bestLength; ++i) insert(p + i);
            p += bestLength;
        }
        return items;
    }

    static unsigned mainSymbol(const Item& it) {
        return it.literal ? it.byte : 256 + (it.slot << 3) + std::min(it.length - 2, 7u);
    }

    void block(LzxBlockKind kind, std::size_t start, std::size_t size) {
        if (kind == LzxBlockKind::uncompressed) {
            uncompressed(start, size, true);
            return;
        }
        const auto savedRepeat = m_repeat;
        const std::vector<Item> items = parse(start, size);
        std::vector<std::uint32_t> mainFreq(m_mainSymbols, 0), lengthFreq(249, 0), alignedFreq(8, 0);
        for (const Item& it : items) {
            ++mainFreq[mainSymbol(it)];
            if (!it.literal && it.length - 2 >= 7) ++lengthFreq[it.length - 9];
            if (!it.literal && it.slot >= 3 && m_slots.extra[it.slot] >= 3) ++alignedFreq[it.footer & 7];
        }
        const auto mainLengths = huffmanLengths(mainFreq, 16);
        const auto lengthLengths = huffmanLengths(lengthFreq, 16);
        auto alignedLengths = huffmanLengths(alignedFreq, 7);
        if (std::all_of(alignedLengths.begin(), alignedLengths.end(), [](auto l) { return l == 0; }))
            alignedLengths.assign(8, 3);
        if (kind == LzxBlockKind::automatic) {
            std::uint64_t verbatimBits = 0, alignedBits = 0;
            for (std::size_t s = 0; s < mainFreq.size(); ++s) verbatimBits += std::uint64_t{mainFreq[s]} * mainLengths[s];
            alignedBits = verbatimBits + 24;
            for (const Item& it : items) {
                if (it.literal || it.slot < 3) continue;
                const unsigned extra = m_slots.extra[it.slot];
                verbatimBits += extra;
                alignedBits += extra >= 3 ? extra - 3 + alignedLengths[it.footer & 7] : extra;
            }
            if (8 * size + 128 < std::min(verbatimBits, alignedBits)) {
                m_repeat = savedRepeat; // the parse is thrown away (its positions are hashed)
                uncompressed(start, size, false);
                return;
            }
            kind = alignedBits < verbatimBits ? LzxBlockKind::aligned : LzxBlockKind::verbatim;
        }
        const bool aligned = kind == LzxBlockKind::aligned;
        m_out.bits(aligned ? 2 : 1, 3);
        m_out.bits(static_cast<std::uint32_t>(size), 24);
        if (aligned)
            for (auto l : alignedLengths) m_out.bits(l, 3);
        lzxWriteLengths(m_out, m_prevMain, mainLengths, 0, 256, m_opt.runCodes);
        lzxWriteLengths(m_out, m_prevMain, mainLengths, 256, m_mainSymbols, m_opt.runCodes);
        lzxWriteLengths(m_out, m_prevLength, lengthLengths, 0, 249, m_opt.runCodes);
        m_prevMain = mainLengths;
        m_prevLength = lengthLengths;

        const auto mainCodes = canonicalCodes(mainLengths);
        const auto lengthCodes = canonicalCodes(lengthLengths);
        const auto alignedCodes = canonicalCodes(alignedLengths);
        for (const Item& it : items) {
            const unsigned s = mainSymbol(it);
            m_out.bits(mainCodes[s], mainLengths[s]);
            if (!it.literal) {
                if (it.length - 2 >= 7) m_out.bits(lengthCodes[it.length - 9], lengthLengths[it.length - 9]);
                if (it.slot >= 3) {
                    const unsigned extra = m_slots.extra[it.slot];
                    if (aligned && extra >= 3) {
                        m_out.bits(it.footer >> 3, extra - 3);
                        m_out.bits(alignedCodes[it.footer & 7], alignedLengths[it.footer & 7]);
                    } else {
                        m_out.bits(it.footer, extra);
                    }
                }
            }
            advance(it.literal ? 1 : it.length);
        }
    }

    void uncompressed(std::size_t start, std::size_t size, bool hashPositions) {
        m_out.bits(3, 3);
        m_out.bits(static_cast<std::uint32_t>(size), 24);
        m_out.padToWordAtLeastOneBit();
        for (auto r : m_repeat) m_out.le32(static_cast<std::uint32_t>(r));
        for (std::size_t i = 0; i < size; ++i) {
            m_out.byte(m_data[start + i]);
            if (hashPositions) insert(start + i);
            if (i + 1 == size && (size & 1)) m_out.byte(0); // pad to an even count
            advance(1);
        }
    }

    // Counts output and closes a frame at every 32 KiB.
    void advance(std::size_t n) {
        m_outPos += n;
        if (m_outPos % 32768 == 0) cut();
    }
    void cut() {
        m_out.alignWord();
        LzxFrame f;
        f.packed.assign(m_out.bytes().begin() + static_cast<std::ptrdiff_t>(m_cutAt), m_out.bytes().end());
        f.unpacked = m_outPos - m_framesOut;
        m_frames.push_back(std::move(f));
        m_cutAt = m_out.bytes().size();
        m_framesOut = m_outPos;
    }

    LzxWriterOptions m_opt;
    LzxSlots m_slots;
    unsigned m_slotCount;
    unsigned m_mainSymbols;
    std::vector<std::uint8_t> m_prevMain, m_prevLength;
    std::array<std::size_t, 3> m_repeat{1, 1, 1};
    std::vector<std::uint8_t> m_data;
    std::vector<std::int32_t> m_head, m_prev;
    LzxBitWriter m_out;
    std::size_t m_outPos = 0;
    std::size_t m_cutAt = 0;
    std::size_t m_framesOut = 0;
    std::vector<LzxFrame> m_frames;
};

inline std::vector<LzxFrame> lzxCompress(std::span<const std::uint8_t> data, const LzxWriterOptions& options) {
    return LzxCompressor(options).compress(data);
}

// ---- cabinets ---------------------------------------------------------------------------

struct CabFileEntry {
    std::string name;
    std::uint32_t size = 0;
    std::uint32_t folderOffset = 0;
    std::uint16_t folder = 0;
};

struct CabFolderData {
    std::uint16_t compression = 0; // 3 | windowBits << 8 for LZX
    std::vector<LzxFrame> blocks;
};

// How a cabinet is laid out beyond its folders and files: its place in a set, reserve
// areas, data block checksums.
struct CabLayout {
    std::uint16_t setId = 0x1234;
    std::uint16_t index = 0;
    std::string previousCabinet, previousDisk;  // a previous cabinet is named when not empty
    std::string nextCabinet, nextDisk;          // likewise the next one
    std::uint16_t headerReserve = 0;            // any reserve size sets the reserve flag
    std::uint8_t folderReserve = 0, dataReserve = 0;
    bool checksums = false;                     // false: every block's checksum is 0
};

// The checksum a cabinet data block carries: its data, then its two sizes, folded as 32-bit
// little-endian words (a short tail with its first byte highest); the reserve is left out.
inline std::uint32_t cabChecksum(std::span<const std::uint8_t> bytes, std::uint32_t seed) {
    std::uint32_t sum = seed;
    std::size_t i = 0;
    for (; i + 4 <= bytes.size(); i += 4)
        sum ^= static_cast<std::uint32_t>(bytes[i]) | static_cast<std::uint32_t>(bytes[i + 1]) << 8 |
               static_cast<std::uint32_t>(bytes[i + 2]) << 16 | static_cast<std::uint32_t>(bytes[i + 3]) << 24;
    std::uint32_t tail = 0;
    for (; i < bytes.size(); ++i) tail = tail << 8 | bytes[i];
    return sum ^ tail;
}

// One cabinet of the given folders and files.
inline std::vector<std::uint8_t> makeCabinet(const std::vector<CabFolderData>& folders,
                                             const std::vector<CabFileEntry>& files,
                                             const CabLayout& layout = {}) {
    std::vector<std::uint8_t> cab{'M', 'S', 'C', 'F'};
    const auto u8 = [&](unsigned v) { cab.push_back(static_cast<std::uint8_t>(v)); };
    const auto u16 = [&](unsigned v) { u8(v & 0xFF); u8((v >> 8) & 0xFF); };
    const auto u32 = [&](std::uint32_t v) { u16(v & 0xFFFF); u16(v >> 16); };
    const auto text = [&](const std::string& t) { cab.insert(cab.end(), t.begin(), t.end()); u8(0); };
    const auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) cab[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    const bool reserve = layout.headerReserve != 0 || layout.folderReserve != 0 || layout.dataReserve != 0;
    const unsigned flags = (layout.previousCabinet.empty() ? 0u : 1u) | (layout.nextCabinet.empty() ? 0u : 2u) |
                           (reserve ? 4u : 0u);
    u32(0);
    u32(0); // cabinet size, below
    u32(0);
    u32(0); // first file entry, below
    u32(0);
    u8(3);
    u8(1);
    u16(static_cast<unsigned>(folders.size()));
    u16(static_cast<unsigned>(files.size()));
    u16(flags);
    u16(layout.setId);
    u16(layout.index);
    if (reserve) {
        u16(layout.headerReserve);
        u8(layout.folderReserve);
        u8(layout.dataReserve);
        cab.insert(cab.end(), layout.headerReserve, 0xA5);
    }
    if (!layout.previousCabinet.empty()) {
        text(layout.previousCabinet);
        text(layout.previousDisk);
    }
    if (!layout.nextCabinet.empty()) {
        text(layout.nextCabinet);
        text(layout.nextDisk);
    }
    std::vector<std::size_t> folderAt;
    for (const auto& f : folders) {
        folderAt.push_back(cab.size());
        u32(0); // first data block, below
        u16(static_cast<unsigned>(f.blocks.size()));
        u16(f.compression);
        cab.insert(cab.end(), layout.folderReserve, 0x5A);
    }
    put32(16, static_cast<std::uint32_t>(cab.size()));
    for (const auto& f : files) {
        u32(f.size);
        u32(f.folderOffset);
        u16(f.folder);
        u16(0x5A21); // 2025-01-01
        u16(0x6000); // 12:00
        u16(0x20);
        text(f.name);
    }
    for (std::size_t i = 0; i < folders.size(); ++i) {
        put32(folderAt[i], static_cast<std::uint32_t>(cab.size()));
        for (const auto& b : folders[i].blocks) {
            const std::size_t head = cab.size();
            u32(0);
            u16(static_cast<unsigned>(b.packed.size()));
            u16(static_cast<unsigned>(b.unpacked));
            cab.insert(cab.end(), layout.dataReserve, 0x3C);
            if (layout.checksums) {
                const std::span<const std::uint8_t> sizes(cab.data() + head + 4, 4u);
                put32(head, cabChecksum(sizes, cabChecksum(b.packed, 0)));
            }
            cab.insert(cab.end(), b.packed.begin(), b.packed.end());
        }
    }
    put32(8, static_cast<std::uint32_t>(cab.size()));
    return cab;
}

// A cabinet of one LZX folder holding one file.
inline std::vector<std::uint8_t> makeLzxCabinet(const std::vector<LzxFrame>& frames, unsigned windowBits,
                                                std::uint32_t fileSize, const std::string& name = "data.bin") {
    CabFolderData folder{static_cast<std::uint16_t>(3 | (windowBits << 8)), frames};
    return makeCabinet({folder}, {CabFileEntry{name, fileSize, 0, 0}});
}

} // namespace varno::test
