// Adaptive-Huffman LZH encoder (-lh1-).
//
// LZ77 over a 4,096-byte dictionary with matches of 3 to 60 bytes, coded greedily: the
// longest match at the current position goes out (a recent one among equals, which keeps
// position codes short), or a literal when it is shorter than 3 bytes. Decoders preset
// their window (LHarc with 4,036 spaces, jLHA with zeros), but the match finder never
// holds a position before the first byte, so no match reaches into the preset and the
// stream decodes the same everywhere. A literal or a match length is one symbol of the
// adaptive Huffman model shared with the decoder (lzh_adaptive_model.hpp); a match position
// (distance - 1, 0..4,095) is the fixed prefix code of its upper six bits plus six plain
// bits.
//
// Matches come from the Patricia trie the block encoder uses (lzh_match_finder.hpp). (Binary
// search trees of positions, one per hash of the first three bytes, as LHarc kept them one
// per first byte, found matches as long but ran at 60% of its speed: every position paid a
// full descent.)
//
// Code words: the model's tree can grow deeper than 16 levels (at most 22, see the model),
// beyond what a 16-bit code register holds. The bit output takes words of up to 32 bits, so
// such a code is simply sent whole; decoders walk the tree one bit at a time and read it
// like any other.

#include "codecs/lh1_encoder.hpp"

#include "codecs/lzh_adaptive_model.hpp"
#include "codecs/lzh_match_finder.hpp"

#include <cstdint>
#include <memory>

namespace varno {
namespace {

using namespace lh1;

constexpr unsigned kDictionaryBits = 12; // 4,096 bytes: positions are 12 bits
static_assert((1u << kDictionaryBits) == kWindowSize);

// The encoder's state: the match finder and the model, about 150 KiB.
struct Lh1Encoder {
    lzhenc::PatriciaMatchFinder<std::uint16_t, kMaxMatch> finder{kDictionaryBits};
    AdaptiveHuffmanTree model;
};

class Lh1Writer {
public:
    Lh1Writer(AdaptiveHuffmanTree& model, lzhenc::MsbBitOutput& out) : m_model(model), m_out(out) {}

    void symbol(unsigned s) {
        // At most 22 bits (the model's depth bound), within put()'s 32.
        const AdaptiveHuffmanTree::Code code = m_model.codeOf(s);
        m_out.put(code.bits, code.length);
        m_model.update(s);
    }
    void position(unsigned p) {
        const unsigned upper = p >> kPositionLowBits;
        const unsigned len = kPositionCode.length[upper];
        m_out.put(static_cast<std::uint32_t>(kPositionCode.code[upper] >> (8 - len)), len);
        m_out.put(p & ((1u << kPositionLowBits) - 1), kPositionLowBits);
    }

private:
    AdaptiveHuffmanTree& m_model;
    lzhenc::MsbBitOutput& m_out;
};

} // namespace

LzhEncodeOutcome EncodeLh1(ByteSource& source, ByteSink& sink, const LzhEncodeOptions& options) {
    LzhEncodeOutcome outcome;
    lzhenc::EncoderInput input(source, options);
    lzhenc::MsbBitOutput out(sink, nullptr);
    const auto state = std::make_unique<Lh1Encoder>();
    auto& f = state->finder;
    Lh1Writer writer(state->model, out);

    // Bytes from the current position to the end of the input (the look-ahead reads ahead).
    std::uint64_t remainder = input.fill(f.firstFill());
    f.matchLength = 0;
    f.insert();
    while (remainder > 0) {
        unsigned matched = static_cast<unsigned>(std::min<std::uint64_t>(f.matchLength, remainder));
        if (matched < kMinMatch) {
            matched = 1;
            writer.symbol(f.text[f.pos]);
        } else {
            writer.symbol(matchSymbol(matched));
            writer.position(f.pos - f.matchPosition - 1);
        }
        remainder -= matched;
        for (unsigned k = 0; k < matched; ++k) {
            const std::span<std::uint8_t> refill = f.step();
            if (!refill.empty()) remainder += input.fill(refill);
            f.remove();
            f.insert();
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
