#pragma once
// ZOO's LZW (packing method 1): codes of 9 to 13 bits, least significant bit first, packed
// without gaps; 256 clears the string table, 257 ends the stream, new strings take codes
// from 258 up. The dynamic LZW decoder (lzw_dynamic.hpp) with ZOO's options.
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

#include "codecs/lzw_dynamic.hpp"

namespace varno {

using ZooLzwState = LzwState;

DecodeOutcome decodeZooLzw(ZooLzwState& state, ByteSource& source, ByteSink& sink, std::uint64_t unpackedSize,
                           const DecodeOptions& options);

} // namespace varno
