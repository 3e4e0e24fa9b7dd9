// Adaptive-Huffman LZH encoder (-lh1-).
//
// LZ77 over a 4,096-byte ring buffer with matches of 3 to 60 bytes. The ring starts as
// 4,036 spaces in front of the first byte, as LHarc's decoder presets it, but the positions
// of those spaces never enter the search trees, so no match reaches before the first byte:
// readers disagree on the preset (jLHA starts from zeros), and a stream that never relies
// on it decodes the same everywhere, at the cost of a few bytes at most. A literal or a
// match length is one symbol of the adaptive Huffman model shared with the decoder
// (lzh_adaptive_model.hpp); a match position (distance - 1, 0..4,095) is the fixed prefix
// code of its upper six bits plus six plain bits.
//
// Matches are found with binary search trees of ring positions keyed by the 60 bytes from
// each position; the ring keeps a copy of its first 59 bytes behind its end so a key never
// wraps. A key goes to one of 65,536 trees by a hash of its first three bytes, so every key
// it can match (3 bytes or more) is in its tree. Every position inserted is compared on the
// way down with the nodes it passes; its neighbours in key order are among them, so the
// longest match is found (the closest one among equals seen); a node whose key equals the
// new one completely is replaced by it. (One tree per first byte, as LHarc kept them,
// finds matches as long, but its descents are about 10 nodes deep on text and the descent
// is the encoder's cost: it ran at 55% of the speed of one tree per two first bytes, which
// in turn ran at 85% of the hashed trees.)
//
// Code words: the model's tree can grow deeper than 16 levels (at most 22, see the model),
// beyond what a 16-bit code register holds. The bit output takes words of up to 32 bits, so
// such a code is simply sent whole; decoders walk the tree one bit at a time and read it
// like any other.

#include "codecs/lh1_encoder.hpp"

#include "codecs/lzh_adaptive_model.hpp"

#include <array>
#include <bit>
#include <cstring>
#include <memory>

namespace varno {
namespace {

using namespace lh1;

constexpr unsigned kRing = kWindowSize;        // 4,096
constexpr unsigned kRingMask = kRing - 1;
constexpr unsigned kKeyBytes = kMaxMatch;      // 60
constexpr unsigned kNil = kRing;               // the empty link
constexpr unsigned kFirstRoot = kRing + 1;     // tree t hangs at kFirstRoot + t
constexpr unsigned kRoots = 65536;

// The encoder's state: the ring, the search trees and the model, about 170 KiB.
struct Lh1Encoder {
    std::array<std::uint8_t, kRing + kKeyBytes - 1> ring{};
    // son[0]: left son, son[1]: right son of a position. One array indexed by the
    // comparison's sign keeps the descent free of a hard-to-predict branch.
    std::array<std::array<std::uint16_t, kRing + 1>, 2> son{};
    std::array<std::uint16_t, kRoots> root{};           // the top node of each tree
    std::array<std::uint32_t, kRing + 1> up{};          // parent (a position or kFirstRoot + tree); kNil: none
    unsigned matchLength = 0;                           // best match of the last insertion
    unsigned matchPosition = 0;                         // its distance - 1
    AdaptiveHuffmanTree model;

    Lh1Encoder() {
        root.fill(kNil);
        up.fill(kNil);
    }

    static std::uint64_t loadBigEndian64(const std::uint8_t* p) {
        std::uint64_t v;
        std::memcpy(&v, p, 8);
        if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
        return v;
    }

    // Where two keys first differ, looking from `from` on (the bytes before are known to be
    // equal), and whether a is not smaller than b there. Compares eight bytes at a time as
    // big-endian words, so the word order is the key order; the last word is the one that
    // ends at byte 59, so nothing past the mirrored tail of the ring is read.
    struct Difference {
        unsigned index; // kKeyBytes when the keys are equal
        unsigned side;  // 1: a >= b, 0: a < b
    };
    static Difference compareKeys(const std::uint8_t* a, const std::uint8_t* b, unsigned from) {
        unsigned i = from;
        for (;; i += 8) {
            if (i + 8 > kKeyBytes) {
                if (i >= kKeyBytes) break;
                i = kKeyBytes - 8;
            }
            const std::uint64_t x = loadBigEndian64(a + i);
            const std::uint64_t y = loadBigEndian64(b + i);
            if (x != y) return {i + static_cast<unsigned>(std::countl_zero(x ^ y)) / 8, x > y ? 1u : 0u};
        }
        return {kKeyBytes, 1};
    }

    // The tree of a key: a multiplicative hash of its first three bytes, 0..kRoots-1.
    static unsigned treeOf(const std::uint8_t* key) {
        const std::uint32_t three = std::uint32_t{key[0]} << 16 | std::uint32_t{key[1]} << 8 | key[2];
        return (three * 2654435761u) >> 16;
    }

    // Adds ring position r to its tree and leaves the longest match of
    // the key at r among the positions passed in matchLength / matchPosition (a length
    // below kMinMatch means none).
    //
    // Every key in the subtree being entered lies between the last node passed on the way
    // left and the last passed on the way right, so it shares with the new key at least
    // the shorter of their two common prefixes: comparisons start there.
    void insert(unsigned r) {
        const std::uint8_t* key = &ring[r];
        const unsigned tree = treeOf(key);
        unsigned p = kFirstRoot + tree;
        std::uint16_t* slot = &root[tree];
        son[0][r] = son[1][r] = kNil;
        matchLength = kMinMatch - 1;
        std::array<unsigned, 2> bound{0, 0}; // common prefix with the last node passed left, right
        for (;;) {
            const unsigned next = *slot;
            if (next == kNil) {
                *slot = static_cast<std::uint16_t>(r);
                up[r] = p;
                return;
            }
            p = next;
            const Difference d = compareKeys(key, &ring[p], std::min(bound[0], bound[1]));
            const unsigned i = d.index;
            const unsigned side = d.side;
            slot = &son[side][p];
            bound[side ^ 1] = i;
            const unsigned position = ((r - p) & kRingMask) - 1;
            if (i > matchLength || (i == matchLength && position < matchPosition)) {
                matchPosition = position;
                matchLength = i;
                if (i == kKeyBytes) break;
            }
        }
        // p holds the same key as r: r takes its place and p leaves the tree.
        up[r] = up[p];
        son[0][r] = son[0][p];
        son[1][r] = son[1][p];
        up[son[0][p]] = r;
        up[son[1][p]] = r;
        replaceChild(up[p], p, r);
        up[p] = kNil;
    }

    // Takes position p out of its tree (nothing when it is in none).
    void remove(unsigned p) {
        if (up[p] == kNil) return;
        auto& left = son[0];
        auto& right = son[1];
        unsigned q;
        if (right[p] == kNil) {
            q = left[p];
        } else if (left[p] == kNil) {
            q = right[p];
        } else {
            // Two children: the largest key of the left subtree takes p's place.
            q = left[p];
            if (right[q] != kNil) {
                do q = right[q]; while (right[q] != kNil);
                right[up[q]] = left[q];
                up[left[q]] = up[q];
                left[q] = left[p];
                up[left[p]] = q;
            }
            right[q] = right[p];
            up[right[p]] = q;
        }
        up[q] = up[p];
        replaceChild(up[p], p, q);
        up[p] = kNil;
    }

    // Makes q the child of parent that p was (the top node when parent is a tree's root).
    void replaceChild(unsigned parent, unsigned p, unsigned q) {
        if (parent >= kFirstRoot)
            root[parent - kFirstRoot] = static_cast<std::uint16_t>(q);
        else
            son[son[1][parent] == p ? 1 : 0][parent] = static_cast<std::uint16_t>(q);
    }

    // Stores a new byte at ring position s, mirrored behind the ring's end for keys that
    // would wrap.
    void store(unsigned s, std::uint8_t byte) {
        ring[s] = byte;
        if (s < kKeyBytes - 1) ring[s + kRing] = byte;
    }
};

class Lh1Writer {
public:
    Lh1Writer(Lh1Encoder& e, lzhenc::MsbBitOutput& out) : m_e(e), m_out(out) {}

    void symbol(unsigned s) {
        // At most 22 bits (the model's depth bound), within put()'s 32.
        const AdaptiveHuffmanTree::Code code = m_e.model.codeOf(s);
        m_out.put(code.bits, code.length);
        m_e.model.update(s);
    }
    void position(unsigned p) {
        const unsigned upper = p >> kPositionLowBits;
        const unsigned len = kPositionCode.length[upper];
        m_out.put(static_cast<std::uint32_t>(kPositionCode.code[upper] >> (8 - len)), len);
        m_out.put(p & ((1u << kPositionLowBits) - 1), kPositionLowBits);
    }

private:
    Lh1Encoder& m_e;
    lzhenc::MsbBitOutput& m_out;
};

} // namespace

LzhEncodeOutcome EncodeLh1(ByteSource& source, ByteSink& sink, const LzhEncodeOptions& options) {
    LzhEncodeOutcome outcome;
    lzhenc::EncoderInput input(source, options);
    lzhenc::MsbBitOutput out(sink, nullptr);
    const auto state = std::make_unique<Lh1Encoder>();
    Lh1Encoder& e = *state;
    Lh1Writer writer(e, out);

    // Reading byte by byte from a buffer of our own keeps the ring logic simple.
    std::vector<std::uint8_t> pending(32768);
    std::size_t pendingNext = 0, pendingEnd = 0;
    auto nextByte = [&](std::uint8_t& byte) {
        if (pendingNext == pendingEnd) {
            pendingEnd = input.fill(pending);
            pendingNext = 0;
            if (pendingEnd == 0) return false;
        }
        byte = pending[pendingNext++];
        return true;
    };

    unsigned s = 0;                  // oldest ring position, replaced by the next byte read
    unsigned r = kRing - kKeyBytes;  // first byte not yet coded
    for (unsigned i = 0; i < r; ++i) e.ring[i] = kPresetByte;
    unsigned len = 0;                // bytes of look-ahead from r
    std::uint8_t byte = 0;
    while (len < kKeyBytes && nextByte(byte)) e.store(r + len++, byte);
    e.insert(r);

    while (len > 0) {
        unsigned matched = std::min(e.matchLength, len);
        if (matched < kMinMatch) {
            matched = 1;
            writer.symbol(e.ring[r]);
        } else {
            writer.symbol(matchSymbol(matched));
            writer.position(e.matchPosition);
        }
        unsigned i = 0;
        for (; i < matched && nextByte(byte); ++i) {
            e.remove(s);
            e.store(s, byte);
            s = (s + 1) & kRingMask;
            r = (r + 1) & kRingMask;
            e.insert(r);
        }
        for (; i < matched; ++i) { // the source is exhausted: the look-ahead shrinks
            e.remove(s);
            s = (s + 1) & kRingMask;
            r = (r + 1) & kRingMask;
            if (--len != 0) e.insert(r);
        }
        if (out.failed()) break;
    }

    const bool written = out.finish();
    input.report(outcome);
    outcome.packedBytes = out.bytesWritten();
    if (!written) outcome.result = CodecResult::writeError;
    outcome.unpackable = outcome.packedBytes >= outcome.unpackedBytes;
    return outcome;
}

} // namespace varno
