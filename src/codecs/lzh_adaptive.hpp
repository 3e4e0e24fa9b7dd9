#pragma once
// Adaptive-Huffman LZH: the decoder of LHA's -lh1- ("Frozen-1"), LZ77 over a 4 KiB window
// with literals and match lengths coded by an adaptive Huffman tree and match positions by
// a fixed prefix code (lzh_adaptive_model.hpp has both, shared with the encoder).
//
// Usage, once per member (the stream has no end marker: it ends at the unpacked size):
//   Lh1State state;
//   LimitedSource packed(archive, packedSize);
//   DecodeOutcome r = decodeLh1(state, packed, sink, unpackedSize, options);
//   r.result, r.unpackedBytes   (no CRC: the caller's sink computes the CRC-16)
//
// options.unpackedLimit is not used: the unpacked size is both the end and the cap.

#include "codecs/byte_stream.hpp"
#include "codecs/codec_result.hpp"
#include "codecs/lz_window.hpp"
#include "codecs/lzh_adaptive_model.hpp"
#include "codecs/bit_input.hpp"

#include <cstdint>

namespace varno {

// Buffers and model of one decoder; reset at the start of every member.
struct Lh1State {
    MsbBitInput input;
    LzWindow window;
    lh1::AdaptiveHuffmanTree tree;
};

// Fails with dataError for a match reaching before the window's preset spaces, with
// truncated when the input ends before the unpacked size.
DecodeOutcome decodeLh1(Lh1State& state, ByteSource& source, ByteSink& sink, std::uint64_t unpackedSize,
                        const DecodeOptions& options);

} // namespace varno
