#pragma once
// Unsqueeze: the Huffman decoder of ARC method 4 ("squeezed"). Its output is still
// run-length coded: the caller writes it through an ArcRunLengthSink.
//
// Usage, once per member:
//   SqueezeState state;
//   DecodeOutcome r = unsqueeze(state, packed, runLengthSink, options);
// The stream ends with its end-of-file code or with the input, whichever comes first; a
// tree that cannot be read in full gives `truncated`.

#include "codecs/bit_input.hpp"
#include "codecs/byte_stream.hpp"
#include "codecs/codec_result.hpp"
#include "codecs/lz_window.hpp"

#include <array>
#include <cstdint>

namespace varno {

struct SqueezeState {
    static constexpr unsigned kMaxNodes = 256; // 257 values (bytes and end of file) need 256 nodes
    static constexpr unsigned kTableBits = 10; // codes this short decode with one lookup

    BitInput input;
    LzWindow window;
    // Children of each node: >= 0 another node, < 0 a leaf of value -(child + 1).
    std::array<std::array<std::int16_t, 2>, kMaxNodes> children{};
    // Per value of the next kTableBits bits: a value and its code length, or (length 0) the
    // node reached after kTableBits bits of a longer code.
    std::array<std::uint16_t, 1u << kTableBits> tableSymbol{};
    std::array<std::uint8_t, 1u << kTableBits> tableLength{};
};

// Output beyond options.unpackedLimit fails with outputFull; the outcome's crc32 is 0.
DecodeOutcome unsqueeze(SqueezeState& state, ByteSource& source, ByteSink& sink, const DecodeOptions& options);

} // namespace varno
