#pragma once
// ZOO's LZW (packing method 1): codes of 9 to 13 bits, least significant bit first; 256
// clears the string table, 257 ends the stream, new strings take codes from 258 up.
//
// Usage, once per member:
//   ZooLzwState state;
//   LimitedSource packed(archive, packedSize);
//   DecodeOutcome r = decodeZooLzw(state, packed, sink, unpackedSize, options);
//   r.result, r.unpackedBytes   (no CRC: the caller's sink computes the CRC-16)
//
// The stream ends at its end code. unpackedSize (kUnknownSize when not known) caps the
// output: more fails with outputFull, an end code before it with dataError.
// options.unpackedLimit is not used.

#include "codecs/bit_input.hpp"
#include "codecs/byte_stream.hpp"
#include "codecs/codec_result.hpp"
#include "codecs/lz_window.hpp"

#include <cstdint>
#include <vector>

namespace varno {

struct ZooLzwState {
    BitInput input;
    LzWindow window;
    std::vector<std::uint16_t> prefix; // code of each string without its last byte
    std::vector<std::uint8_t> suffix;  // last byte of each string
    std::vector<std::uint8_t> stack;   // one string's bytes, filled from the end
};

DecodeOutcome decodeZooLzw(ZooLzwState& state, ByteSource& source, ByteSink& sink, std::uint64_t unpackedSize,
                           const DecodeOptions& options);

} // namespace varno
