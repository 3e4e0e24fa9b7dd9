// Adaptive-Huffman LZH decoder (-lh1-).
//
// Window: 4,096 bytes of history that start as 4,036 spaces in front of the first byte, as
// the encoder's window does; a match reaching farther back than those spaces is a data
// error. The input describes no table, so nothing in it can overflow one: a symbol is a walk
// down the model's tree (always ending at a leaf), a position is a lookup in a fixed
// 256-entry table plus six plain bits, and both are at most 22 + 8 + 6 bits.
//
// Speed is bounded by the model update after every symbol (a walk up the tree with
// swaps), not by the bit reader, so there is no separate fast loop.

#include "codecs/lzh_adaptive.hpp"

namespace varno {
namespace {

using namespace lh1;

class Lh1Decoder {
public:
    explicit Lh1Decoder(Lh1State& state) : m_in(state.input), m_out(state.window), m_tree(state.tree) {}

    CodecResult run() {
        while (!m_out.full()) {
            const unsigned symbol = decodeSymbol();
            if (m_in.overrun()) return CodecResult::truncated;
            m_tree.update(symbol);
            if (symbol < 256) {
                if (!m_out.put(static_cast<std::uint8_t>(symbol))) return m_out.status();
                continue;
            }
            m_in.need(8 + kPositionLowBits);
            const unsigned index = m_in.peek(8);
            m_in.drop(kPositionCode.lengthOf[index]);
            const unsigned position = (unsigned{kPositionCode.upper[index]} << kPositionLowBits) | m_in.take(kPositionLowBits);
            if (m_in.overrun()) return CodecResult::truncated;
            if (!m_out.copy(position + 1, matchLength(symbol))) return m_out.status();
        }
        return CodecResult::ok;
    }

private:
    // Walks from the root one bit at a time, taking bits from a copy of the bit buffer.
    unsigned decodeSymbol() {
        constexpr unsigned kChunk = 48;
        m_in.need(kChunk);
        std::uint64_t bits = m_in.m_bitBuf;
        unsigned used = 0;
        unsigned node = m_tree.firstChildOfRoot();
        while (!AdaptiveHuffmanTree::isLeaf(node)) {
            if (used == kChunk) { // deeper than the model allows; kept safe all the same
                m_in.drop(used);
                m_in.need(kChunk);
                bits = m_in.m_bitBuf;
                used = 0;
            }
            node = m_tree.child(node, static_cast<unsigned>(bits >> 63));
            bits <<= 1;
            ++used;
        }
        m_in.drop(used);
        return AdaptiveHuffmanTree::symbolOf(node);
    }

    MsbBitInput& m_in;
    LzWindow& m_out;
    AdaptiveHuffmanTree& m_tree;
};

} // namespace

DecodeOutcome decodeLh1(Lh1State& state, ByteSource& source, ByteSink& sink, std::uint64_t unpackedSize,
                        const DecodeOptions& options) {
    state.input.reset(source);
    LzWindow::Setup setup;
    setup.historyBytes = kWindowSize;
    setup.unpackedSize = unpackedSize;
    setup.presetBytes = kPresetSpaces;
    setup.presetValue = kPresetByte;
    state.window.reset(setup, sink, options, [&input = state.input] { return input.consumedBytes(); });
    state.tree.reset();
    Lh1Decoder decoder(state);
    return state.window.finish(decoder.run());
}

} // namespace varno
