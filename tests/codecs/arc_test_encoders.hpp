#pragma once
// Test encoders for the ARC, compress and pack decoders: the peers write only some of the
// methods (arc 5.21 writes stored, packed, squeezed, crunched with 9..12 bits and squashed;
// nothing here writes methods 5..7 or pack files), and hand-made streams need exact control
// over code widths, clears and trees. Each encoder follows the format as its decoder's file
// comment describes it; the tests check their output against the peers (nomarch and arc for
// methods 5..7, uncompress for LZW, gzip -d for pack), so an encoder and a decoder that share
// a misreading cannot both pass.
//
// Also used by bench/bench_arc_lzw.cpp to make its inputs.

#include "deflate_writer.hpp"
#include "msb_bit_writer.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <queue>
#include <string>
#include <unordered_map>
#include <vector>

namespace varno::test {

using EncodedBytes = std::vector<std::uint8_t>;

// ---- ARC run-length coding (0x90 marker) ----------------------------------------------------

// Runs of 3..255 equal bytes become byte, 0x90, count; a 0x90 byte becomes 0x90 0.
inline EncodedBytes arcRunLengthEncode(const std::vector<std::uint8_t>& data) {
    EncodedBytes out;
    std::size_t i = 0;
    while (i < data.size()) {
        const std::uint8_t b = data[i];
        if (b == 0x90) {
            out.push_back(0x90);
            out.push_back(0);
            ++i;
            continue;
        }
        std::size_t run = 1;
        while (i + run < data.size() && data[i + run] == b && run < 255) ++run;
        out.push_back(b);
        if (run >= 3) {
            out.push_back(0x90);
            out.push_back(static_cast<std::uint8_t>(run));
            i += run;
        } else {
            ++i;
        }
    }
    return out;
}

// ---- ARC fixed 12-bit crunch (methods 5..7) ---------------------------------------------------

class CrunchTable {
public:
    explicit CrunchTable(bool multiplicative) : m_multiplicative(multiplicative) {
        m_used.fill(false);
        m_next.fill(-1);
        for (int c = 0; c < 256; ++c) insert(-1, static_cast<unsigned>(c));
    }
    unsigned hash(int pred, unsigned foll) const {
        const unsigned sum = ((pred < 0 ? 0xFFFFu : static_cast<unsigned>(pred)) + foll) & 0xFFFF;
        if (m_multiplicative) return (sum * 15073u) & 0xFFF;
        const std::uint32_t k = sum | 0x800;
        return (k * k >> 6) & 0xFFF;
    }
    bool used(unsigned slot) const { return m_used[slot & 0xFFF]; }
    int find(int pred, unsigned foll) const {
        int slot = static_cast<int>(hash(pred, foll));
        if (!m_used[static_cast<std::size_t>(slot)]) return -1;
        while (slot >= 0) {
            const auto s = static_cast<std::size_t>(slot);
            if (m_pred[s] == pred && m_foll[s] == foll) return slot;
            slot = m_next[s];
        }
        return -1;
    }
    void insert(int pred, unsigned foll) {
        unsigned slot = hash(pred, foll);
        if (m_used[slot]) {
            while (m_next[slot] >= 0) slot = static_cast<unsigned>(m_next[slot]);
            unsigned probe = (slot + 101) & 0xFFF;
            while (m_used[probe]) probe = (probe + 1) & 0xFFF;
            m_next[slot] = static_cast<int>(probe);
            slot = probe;
        }
        m_used[slot] = true;
        m_pred[slot] = pred;
        m_foll[slot] = foll;
        m_next[slot] = -1;
    }

private:
    bool m_multiplicative;
    std::array<bool, 4096> m_used{};
    std::array<int, 4096> m_pred{};
    std::array<unsigned, 4096> m_foll{};
    std::array<int, 4096> m_next{};
};

// 12-bit codes, first bit highest, two codes in three bytes; an odd last code takes two bytes.
inline EncodedBytes crunchEncode(const std::vector<std::uint8_t>& data, bool multiplicative) {
    MsbBitWriter w;
    if (data.empty()) return w.finish();
    CrunchTable table(multiplicative);
    unsigned freeSlots = 4096 - 256;
    int current = table.find(-1, data[0]);
    for (std::size_t i = 1; i < data.size(); ++i) {
        const int longer = table.find(current, data[i]);
        if (longer >= 0) {
            current = longer;
            continue;
        }
        w.bits(static_cast<std::uint32_t>(current), 12);
        if (freeSlots != 0) {
            table.insert(current, data[i]);
            --freeSlots;
        }
        current = table.find(-1, data[i]);
    }
    w.bits(static_cast<std::uint32_t>(current), 12);
    return w.finish();
}

// ---- dynamic LZW (compress, ARC methods 8 and 9) ----------------------------------------------

struct LzwEncodeOptions {
    unsigned maxBits = 16;
    bool clearCode = true;
    // Emit a clear code this many codes after the table has filled (0: never).
    std::size_t clearAfterFull = 0;
    // Emit a clear code right after these code numbers (counting every code written).
    std::vector<std::size_t> clearAt;
};

// Codes first bit lowest, in groups of eight per width; a width change or a clear pads the
// group out with zero bits. Only the bytes actually used are written at the end.
inline EncodedBytes lzwEncodeCodes(const std::vector<std::uint8_t>& data, const LzwEncodeOptions& o) {
    DeflateWriter w;
    if (data.empty()) return w.finish();
    const unsigned firstFree = o.clearCode ? 257 : 256;
    const unsigned tableEnd = 1u << o.maxBits;
    std::unordered_map<std::uint32_t, unsigned> table;
    unsigned width = 9;
    unsigned nextFree = firstFree;
    unsigned groupCodes = 0;
    std::size_t written = 0;
    std::size_t codesSinceFull = 0;
    auto maxCode = [&] { return width < o.maxBits || width == 9 ? (1u << width) - 1 : tableEnd; };
    auto pad = [&] {
        for (unsigned left = groupCodes == 0 ? 0 : (8 - groupCodes) * width; left != 0;) {
            const unsigned n = left < 16 ? left : 16;
            w.bits(0, n);
            left -= n;
        }
        groupCodes = 0;
    };
    auto put = [&](unsigned code) {
        w.bits(code, width);
        groupCodes = (groupCodes + 1) & 7;
        ++written;
    };
    auto clear = [&] {
        put(256);
        pad();
        width = 9;
        nextFree = firstFree;
        table.clear();
    };
    auto emit = [&](unsigned code, int nextByte) {
        put(code);
        // The decoder makes this step's entry one code later and widens before reading the
        // code that follows; seen from here that is "after this code, when the next free
        // code already passes the largest one", checked after every code (a clear included).
        if (nextFree > maxCode()) {
            pad();
            ++width;
        }
        const bool full = nextFree == tableEnd;
        if (o.clearCode && ((full && o.clearAfterFull != 0 && ++codesSinceFull >= o.clearAfterFull) ||
                            std::find(o.clearAt.begin(), o.clearAt.end(), written) != o.clearAt.end())) {
            codesSinceFull = 0;
            clear();
            return;
        }
        if (nextByte >= 0 && !full) table[code << 8 | static_cast<unsigned>(nextByte)] = nextFree++;
    };
    unsigned current = data[0];
    for (std::size_t i = 1; i < data.size(); ++i) {
        const auto it = table.find(current << 8 | data[i]);
        if (it != table.end()) {
            current = it->second;
            continue;
        }
        emit(current, data[i]);
        current = data[i];
    }
    emit(current, -1);
    return w.finish();
}

// A .Z file: 1F 9D, flags (max bits, 0x80 for block mode), codes.
inline EncodedBytes compressEncode(const std::vector<std::uint8_t>& data, const LzwEncodeOptions& o) {
    EncodedBytes out = {0x1F, 0x9D, static_cast<std::uint8_t>(o.maxBits | (o.clearCode ? 0x80 : 0))};
    const EncodedBytes codes = lzwEncodeCodes(data, o);
    out.insert(out.end(), codes.begin(), codes.end());
    return out;
}

// ---- Huffman code lengths ----------------------------------------------------------------------

// Code lengths for the given weights (0 = symbol absent), at most maxLength long: Huffman,
// with the weights flattened and retried while the longest code is too long.
inline std::vector<unsigned> huffmanLengths(std::vector<std::uint64_t> weights, unsigned maxLength) {
    const std::size_t n = weights.size();
    for (;;) {
        struct Node {
            std::uint64_t weight;
            int left, right;
        };
        std::vector<Node> nodes;
        using Item = std::pair<std::uint64_t, int>;
        std::priority_queue<Item, std::vector<Item>, std::greater<>> queue;
        for (std::size_t s = 0; s < n; ++s) {
            nodes.push_back({weights[s], -1, -1});
            if (weights[s] != 0) queue.push({weights[s], static_cast<int>(s)});
        }
        std::vector<unsigned> lengths(n, 0);
        if (queue.size() == 1) {
            lengths[static_cast<std::size_t>(queue.top().second)] = 1;
            return lengths;
        }
        while (queue.size() > 1) {
            const Item a = queue.top();
            queue.pop();
            const Item b = queue.top();
            queue.pop();
            nodes.push_back({a.first + b.first, a.second, b.second});
            queue.push({a.first + b.first, static_cast<int>(nodes.size() - 1)});
        }
        unsigned longest = 0;
        std::function<void(int, unsigned)> walk = [&](int node, unsigned depth) {
            const Node& nd = nodes[static_cast<std::size_t>(node)];
            if (nd.left < 0) {
                lengths[static_cast<std::size_t>(node)] = depth;
                longest = std::max(longest, depth);
                return;
            }
            walk(nd.left, depth + 1);
            walk(nd.right, depth + 1);
        };
        if (!queue.empty()) walk(queue.top().second, 0);
        if (longest <= maxLength) return lengths;
        for (auto& wt : weights)
            if (wt != 0) wt = wt / 2 + 1;
    }
}

// ---- pack (1F 1E) ------------------------------------------------------------------------------

// Symbols 0..255 and 256 (end of data, which must sit last at the longest length).
inline EncodedBytes packEncode(const std::vector<std::uint8_t>& data) {
    std::vector<std::uint64_t> weights(257, 0);
    for (const std::uint8_t b : data) ++weights[b];
    weights[256] = 1;
    if (data.empty()) weights[0] = 1; // two leaves at least
    std::vector<unsigned> lengths = huffmanLengths(weights, 24);
    unsigned maxLength = 0;
    for (unsigned l : lengths) maxLength = std::max(maxLength, l);
    if (lengths[256] != maxLength) {
        for (std::size_t s = 0; s < 256; ++s) {
            if (lengths[s] == maxLength) {
                std::swap(lengths[s], lengths[256]);
                break;
            }
        }
    }
    // Leaves per length in stored order: bytes by value, the end of data last.
    std::vector<std::vector<unsigned>> byLength(maxLength + 1);
    for (unsigned s = 0; s < 256; ++s)
        if (lengths[s] != 0) byLength[lengths[s]].push_back(s);
    byLength[maxLength].push_back(256);
    std::vector<std::uint32_t> inner(maxLength + 1);
    std::uint32_t nodes = 2;
    for (unsigned l = 1; l <= maxLength; ++l) {
        inner[l] = nodes - static_cast<std::uint32_t>(byLength[l].size());
        nodes = 2 * inner[l];
    }
    std::vector<std::uint32_t> code(257, 0);
    for (unsigned l = 1; l <= maxLength; ++l)
        for (std::size_t j = 0; j < byLength[l].size(); ++j)
            code[byLength[l][j]] = inner[l] + static_cast<std::uint32_t>(j);

    EncodedBytes out = {0x1F, 0x1E};
    const auto size = static_cast<std::uint32_t>(data.size());
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(size >> shift));
    out.push_back(static_cast<std::uint8_t>(maxLength));
    for (unsigned l = 1; l <= maxLength; ++l)
        out.push_back(static_cast<std::uint8_t>(byLength[l].size() - (l == maxLength ? 2 : 0)));
    for (unsigned l = 1; l <= maxLength; ++l)
        for (unsigned s : byLength[l])
            if (s != 256) out.push_back(static_cast<std::uint8_t>(s));
    MsbBitWriter w;
    for (const std::uint8_t b : data) w.bits(code[b], lengths[b]);
    w.bits(code[256], maxLength);
    const EncodedBytes bits = w.finish();
    out.insert(out.end(), bits.begin(), bits.end());
    return out;
}

// ---- squeeze (ARC method 4, before run-length coding) ------------------------------------------

// Node 0 is the root; children numbered in the order a breadth-first walk meets them.
inline EncodedBytes squeezeEncode(const std::vector<std::uint8_t>& data) {
    std::vector<std::uint64_t> weights(257, 0);
    for (const std::uint8_t b : data) ++weights[b];
    weights[256] = 1;
    if (data.empty()) weights[0] = 1;
    const std::vector<unsigned> lengths = huffmanLengths(weights, 255);
    // Canonical codes (first bit highest in `code`), then a tree with those codes.
    unsigned maxLength = 0;
    for (unsigned l : lengths) maxLength = std::max(maxLength, l);
    std::vector<std::uint32_t> codes(257, 0);
    std::vector<std::vector<std::uint32_t>> codeBits(257);
    std::uint32_t next = 0;
    for (unsigned l = 1; l <= maxLength; ++l) {
        for (unsigned s = 0; s < 257; ++s) {
            if (lengths[s] != l) continue;
            codes[s] = next++;
        }
        next <<= 1;
    }
    struct TreeNode {
        int child[2] = {0, 0};
        bool set[2] = {false, false};
    };
    std::vector<TreeNode> tree(1);
    for (unsigned s = 0; s < 257; ++s) {
        if (lengths[s] == 0) continue;
        int node = 0;
        for (unsigned i = lengths[s]; i-- > 0;) {
            const unsigned bit = (codes[s] >> i) & 1;
            TreeNode& t = tree[static_cast<std::size_t>(node)];
            if (i == 0) {
                t.child[bit] = -static_cast<int>(s) - 1;
                t.set[bit] = true;
            } else {
                if (!t.set[bit]) {
                    tree.push_back({});
                    tree[static_cast<std::size_t>(node)].child[bit] = static_cast<int>(tree.size() - 1);
                    tree[static_cast<std::size_t>(node)].set[bit] = true;
                }
                node = tree[static_cast<std::size_t>(node)].child[bit];
            }
        }
    }
    DeflateWriter w;
    w.bits(static_cast<std::uint32_t>(tree.size()), 16);
    for (const TreeNode& t : tree)
        for (int c : t.child) w.bits(static_cast<std::uint16_t>(static_cast<std::int16_t>(c)), 16);
    auto code = [&](unsigned s) {
        for (unsigned i = lengths[s]; i-- > 0;) w.bits((codes[s] >> i) & 1, 1);
    };
    for (const std::uint8_t b : data) code(b);
    code(256);
    return w.finish();
}

// ---- ARC archives ------------------------------------------------------------------------------

struct ArcTestMember {
    std::string name;
    unsigned method;
    EncodedBytes packed;
    std::uint32_t unpackedSize;
    std::uint16_t crc16;
};

// Headers of 29 bytes (marker 0x1A, method, 13-byte name, packed size, date, time, CRC-16,
// unpacked size), the data after each, and the end marker 1A 00.
inline EncodedBytes arcArchive(const std::vector<ArcTestMember>& members) {
    EncodedBytes out;
    auto le = [&](std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    for (const ArcTestMember& m : members) {
        out.push_back(0x1A);
        out.push_back(static_cast<std::uint8_t>(m.method));
        std::array<std::uint8_t, 13> name{};
        std::copy_n(m.name.begin(), std::min<std::size_t>(12, m.name.size()), name.begin());
        out.insert(out.end(), name.begin(), name.end());
        le(static_cast<std::uint32_t>(m.packed.size()), 4);
        le(0x5A21, 2); // 1 Jan 2025
        le(0x6000, 2); // 12:00
        le(m.crc16, 2);
        le(m.unpackedSize, 4);
        out.insert(out.end(), m.packed.begin(), m.packed.end());
    }
    out.push_back(0x1A);
    out.push_back(0x00);
    return out;
}

} // namespace varno::test
