#pragma once
// The model of adaptive-Huffman LZH (-lh1-), shared by its decoder and encoder: the
// constants of the method, the adaptive Huffman tree over literals and match lengths, and
// the fixed prefix code of the upper six bits of a match position.
//
// The tree keeps its nodes sorted by frequency (sibling property): node i's frequency never
// exceeds node i + 1's, the root is the last node and the two children of an inner node sit
// in one even/odd pair of slots (son, son + 1). After each symbol the frequencies on its
// path go up by one, and a node that would break the order swaps places with the last node
// of its old frequency. When the root reaches kRebuildFrequency every frequency is halved
// (rounded up) and the tree is rebuilt from its leaves, so frequencies stay below 2^15.
//
// Depth: a node's frequency is at least the sum of its two children's, which makes leaf
// frequencies along a root path grow at least like Fibonacci numbers from the bottom; with
// the root below 2^15 no leaf lies deeper than 22 levels. A code word therefore fits in 32
// bits (codeOf), though it may exceed the 16 bits the original encoder could send.
//
// The tree is built from nothing but the symbols seen, never from input describing it, so
// any input walks it safely: every step from the root ends at a leaf within kNodes steps.

#include <array>
#include <cstdint>

namespace varno::lh1 {

inline constexpr unsigned kWindowSize = 4096;   // history; positions are 12 bits
inline constexpr unsigned kMaxMatch = 60;
inline constexpr unsigned kMinMatch = 3;        // two bytes or fewer go as literals
inline constexpr unsigned kSymbols = 256 + kMaxMatch - kMinMatch + 1; // 314: bytes and lengths 3..60
inline constexpr unsigned kNodes = 2 * kSymbols - 1;                  // 627
inline constexpr unsigned kRoot = kNodes - 1;
inline constexpr std::uint16_t kRebuildFrequency = 0x8000;
// The window starts as this many spaces in front of the first byte (the encoder's first
// look-ahead position is kWindowSize - kMaxMatch).
inline constexpr unsigned kPresetSpaces = kWindowSize - kMaxMatch;    // 4,036
inline constexpr std::uint8_t kPresetByte = 0x20;

constexpr unsigned matchSymbol(unsigned length) { return length - kMinMatch + 256; }
constexpr unsigned matchLength(unsigned symbol) { return symbol - 256 + kMinMatch; }

class AdaptiveHuffmanTree {
public:
    AdaptiveHuffmanTree() { reset(); }

    // The starting tree: every symbol with frequency 1, paired in symbol order.
    void reset();
    // Counts one more occurrence of symbol and restores the order.
    void update(unsigned symbol);

    // Decoding: start at firstChildOfRoot(), step to child(node, bit) while !isLeaf().
    unsigned firstChildOfRoot() const { return m_son[kRoot]; }
    // The node a step from the pair starting at `pair` reaches with `bit`: a leaf (symbol +
    // kNodes) or the first child slot of an inner node.
    unsigned child(unsigned pair, unsigned bit) const { return m_son[pair + bit]; }
    static bool isLeaf(unsigned node) { return node >= kNodes; }
    static unsigned symbolOf(unsigned leaf) { return leaf - kNodes; }

    // Encoding: the code of symbol, root bit first, in the low `length` bits of `bits`.
    struct Code {
        std::uint32_t bits;
        unsigned length;
    };
    Code codeOf(unsigned symbol) const;

    std::uint16_t frequency(unsigned node) const { return m_frequency[node]; }

private:
    void rebuild();

    // Frequency of each node; the extra last entry is a sentinel above every frequency so
    // the search in update() stops without a bound check.
    std::array<std::uint16_t, kNodes + 1> m_frequency{};
    // Inner node: first slot of its pair of children. Leaf: symbol + kNodes.
    std::array<std::uint16_t, kNodes> m_son{};
    // Slots 0..kNodes-1: the parent of each node. Slots kNodes + symbol: the node holding
    // that symbol's leaf.
    std::array<std::uint16_t, kNodes + kSymbols> m_parent{};
};

// The fixed code of a position's upper six bits u: lengths 3 (u = 0), 4 (1..3), 5 (4..11),
// 6 (12..23), 7 (24..47) and 8 (48..63), canonical codes in increasing order of u.
struct PositionCodeTables {
    std::array<std::uint8_t, 64> length{};   // code length of u
    std::array<std::uint8_t, 64> code{};     // code of u, left-aligned in 8 bits
    std::array<std::uint8_t, 256> upper{};   // u whose code starts the 8-bit index
    std::array<std::uint8_t, 256> lengthOf{}; // that code's length
};

constexpr PositionCodeTables makePositionCodeTables() {
    PositionCodeTables t;
    constexpr unsigned kCounts[9] = {0, 0, 0, 1, 3, 8, 12, 24, 16}; // codes per length
    unsigned u = 0, code = 0;
    for (unsigned len = 3; len <= 8; ++len) {
        for (unsigned k = 0; k < kCounts[len]; ++k, ++u, ++code) {
            t.length[u] = static_cast<std::uint8_t>(len);
            t.code[u] = static_cast<std::uint8_t>(code << (8 - len));
            for (unsigned i = 0; i < (1u << (8 - len)); ++i) {
                t.upper[(code << (8 - len)) + i] = static_cast<std::uint8_t>(u);
                t.lengthOf[(code << (8 - len)) + i] = static_cast<std::uint8_t>(len);
            }
        }
        code <<= 1;
    }
    return t;
}

inline constexpr PositionCodeTables kPositionCode = makePositionCodeTables();
inline constexpr unsigned kPositionLowBits = 6;

} // namespace varno::lh1
