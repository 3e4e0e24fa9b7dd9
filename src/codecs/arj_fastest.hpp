#pragma once
// ARJ method 4 ("fastest"): LZ77 whose literals, match lengths and positions are sent with
// fixed unary-prefixed bit codes instead of Huffman codes.
//
// Usage, once per member (the stream has no end marker: it ends at the unpacked size):
//   ArjFastestState state;
//   LimitedSource packed(archive, packedSize);
//   DecodeOutcome r = decodeArjFastest(state, packed, sink, unpackedSize, options);
//   r.result, r.unpackedBytes   (no CRC: the caller's sink computes the CRC-32)
//
// options.unpackedLimit is not used: the unpacked size is both the end and the cap.

#include "codecs/byte_stream.hpp"
#include "codecs/codec_result.hpp"
#include "codecs/lz_window.hpp"
#include "codecs/bit_input.hpp"

#include <cstdint>

namespace varno {

struct ArjFastestState {
    MsbBitInput input;
    LzWindow window;
};

// Fails with dataError for a match reaching before the first byte, with truncated when the
// input ends before the unpacked size.
DecodeOutcome decodeArjFastest(ArjFastestState& state, ByteSource& source, ByteSink& sink,
                               std::uint64_t unpackedSize, const DecodeOptions& options);

} // namespace varno
