// Explode (ZIP method 6).
//
// The stream opens with the trees (literal, when flag bit 2 is set; then length; then
// distance), each a run-length list of Shannon-Fano code lengths 1..16. Codes are assigned
// from the longest to the shortest symbol and are sent with every bit inverted. Then, until
// the unpacked size is reached: a 1 bit and a literal (literal tree, or 8 plain bits), or a
// 0 bit and a copy: the low 6 (4 KiB dictionary) or 7 (8 KiB) distance bits, the distance
// tree for the high bits, the length tree (symbol 63 adds 8 more bits) plus the minimum
// match (3 with a literal tree, else 2).
//
// Trees are tries in fixed arrays: at most 256 symbols of at most 16 bits need at most
// 1 + 256 * 15 inner nodes, so kMaxNodes = 4096 always suffices for a valid tree and any
// description is refused before it could need more. The dictionary is the OutputWindow's
// zero-filled history (distances are at most 8,192), which gives the zeros the method
// defines before the start of the output.

#include "codecs/explode.hpp"

#include <algorithm>
#include <array>
#include <numeric>

namespace varno {
namespace {

constexpr std::size_t kMaxNodes = 4096;
constexpr std::int16_t kEmpty = 0; // the root is never anyone's child
constexpr unsigned kMaxCodeBits = 16;

constexpr std::int16_t leafOf(unsigned symbol) { return static_cast<std::int16_t>(-1 - static_cast<int>(symbol)); }

class Exploder {
public:
    Exploder(ExplodeState& s, std::uint16_t flags, std::uint64_t size, const ExplodeRules& rules)
        : m_s(s), m_in(s.input), m_out(s.window), m_size(size), m_rules(rules),
          m_bigDictionary((flags & 0x02) != 0), m_literalTree((flags & 0x04) != 0) {}

    CodecResult run();

private:
    CodecResult readTree(std::vector<std::int16_t>& tree, unsigned symbols);
    // Decodes one symbol; -1 when the trie has no such code (result set in m_error).
    int decode(const std::vector<std::int16_t>& tree);

    ExplodeState& m_s;
    BitInput& m_in;
    OutputWindow& m_out;
    std::uint64_t m_size;
    const ExplodeRules& m_rules;
    bool m_bigDictionary;
    bool m_literalTree;
    CodecResult m_error = CodecResult::ok;
};

CodecResult Exploder::readTree(std::vector<std::int16_t>& tree, unsigned symbols) {
    std::array<std::uint8_t, 256> lengths{};
    unsigned count = 0;
    const unsigned descriptionBytes = m_in.take(8) + 1;
    for (unsigned i = 0; i < descriptionBytes; ++i) {
        const unsigned b = m_in.take(8);
        const unsigned run = (b >> 4) + 1;
        if (run > symbols - count) return m_in.overrun() ? CodecResult::truncated : CodecResult::ambiguousTree;
        std::fill_n(lengths.begin() + count, run, static_cast<std::uint8_t>((b & 0x0F) + 1));
        count += run;
    }
    if (m_in.overrun()) return CodecResult::truncated;
    if (m_rules.strictTrees && count != symbols) return CodecResult::ambiguousTree;

    // Symbols by length, then by number; codes handed out from the last one backwards.
    std::array<std::uint16_t, 256> order{};
    std::iota(order.begin(), order.begin() + count, std::uint16_t{0});
    std::stable_sort(order.begin(), order.begin() + count,
                     [&](std::uint16_t a, std::uint16_t b) { return lengths[a] < lengths[b]; });
    std::array<std::uint16_t, 256> codes{};
    std::uint32_t code = 0, step = 0, space = 0;
    unsigned lastLength = 0;
    for (unsigned i = count; i-- > 0;) {
        const unsigned len = lengths[order[i]];
        code = (code + step) & 0xFFFF;
        if (len != lastLength) {
            lastLength = len;
            step = 1u << (kMaxCodeBits - len);
        }
        codes[order[i]] = static_cast<std::uint16_t>(code >> (kMaxCodeBits - len));
        space += 1u << (kMaxCodeBits - len);
    }
    if (m_rules.strictTrees && space != (1u << kMaxCodeBits)) return CodecResult::ambiguousTree;

    tree.assign(2 * kMaxNodes, kEmpty);
    std::size_t nodes = 1;
    for (unsigned s = 0; s < count; ++s) {
        const unsigned len = lengths[s];
        std::size_t node = 0;
        for (unsigned b = len; b-- > 1;) {
            std::int16_t& child = tree[2 * node + ((codes[s] >> b) & 1)];
            if (child < 0) return CodecResult::ambiguousTree; // a shorter code is a prefix
            if (child == kEmpty) {
                if (nodes == kMaxNodes) return CodecResult::ambiguousTree;
                child = static_cast<std::int16_t>(nodes++);
            }
            node = static_cast<std::size_t>(child);
        }
        std::int16_t& slot = tree[2 * node + (codes[s] & 1)];
        if (slot != kEmpty) return CodecResult::ambiguousTree; // taken by a leaf or a longer code
        slot = leafOf(s);
    }
    return CodecResult::ok;
}

int Exploder::decode(const std::vector<std::int16_t>& tree) {
    m_in.need(kMaxCodeBits);
    const std::uint32_t bits = m_in.peek(kMaxCodeBits);
    std::size_t node = 0;
    for (unsigned depth = 0; depth < kMaxCodeBits; ++depth) {
        const std::int16_t child = tree[2 * node + ((bits >> depth) & 1)];
        if (child < 0) {
            m_in.drop(depth + 1);
            return -1 - child;
        }
        if (child == kEmpty) break;
        node = static_cast<std::size_t>(child);
    }
    m_error = m_in.m_fillerBits != 0 ? CodecResult::truncated : CodecResult::ambiguousTree;
    return -1;
}

CodecResult Exploder::run() {
    if (m_size == 0) return CodecResult::ok; // an empty member may carry no data at all
    if (m_literalTree)
        if (const CodecResult r = readTree(m_s.literalTree, 256); r != CodecResult::ok) return r;
    if (const CodecResult r = readTree(m_s.lengthTree, 64); r != CodecResult::ok) return r;
    if (const CodecResult r = readTree(m_s.distanceTree, 64); r != CodecResult::ok) return r;
    const unsigned lowDistanceBits = m_bigDictionary ? 7 : 6;
    const unsigned minMatch = m_literalTree ? 3 : 2;

    while (m_out.total() < m_size) {
        if (m_in.take(1) != 0) {
            const int literal = m_literalTree ? decode(m_s.literalTree) : static_cast<int>(m_in.take(8));
            if (literal < 0) return m_error;
            if (m_in.overrun()) return CodecResult::truncated;
            if (!m_out.put(static_cast<std::uint8_t>(literal))) return m_out.status();
            continue;
        }
        const unsigned low = m_in.take(lowDistanceBits);
        const int high = decode(m_s.distanceTree);
        if (high < 0) return m_error;
        const std::size_t distance =
            ((low | (static_cast<unsigned>(high) << lowDistanceBits)) & (m_bigDictionary ? 0x1FFFu : 0xFFFu)) + 1;
        int length = decode(m_s.lengthTree);
        if (length < 0) return m_error;
        if (length == 63) length += static_cast<int>(m_in.take(8));
        length += static_cast<int>(minMatch);
        if (m_in.overrun()) return CodecResult::truncated;
        const std::uint64_t left = m_size - m_out.total();
        if (!m_out.copy(distance, static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<unsigned>(length), left))))
            return m_out.status();
    }
    return CodecResult::ok;
}

} // namespace

DecodeOutcome explode(ExplodeState& state, ByteSource& source, ByteSink& sink, std::uint16_t generalPurposeFlags,
                      std::uint64_t unpackedSize, const DecodeOptions& options, const ExplodeRules& rules) {
    DecodeOptions bounded = options;
    bounded.unpackedLimit = std::min(options.unpackedLimit, unpackedSize);
    state.input.reset(source);
    state.window.reset(sink, bounded, state.input);
    Exploder decoder(state, generalPurposeFlags, bounded.unpackedLimit, rules);
    return state.window.finish(decoder.run());
}

} // namespace varno
