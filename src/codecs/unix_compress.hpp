#pragma once
// Decoder of `compress` files (.Z): magic 1F 9D, a flag byte, then dynamic LZW codes.
//
// Flag byte: the low five bits are the widest code (9..16; wider is unsupportedMethod,
// narrower a data error); 0x80 is block mode (code 256 clears the table). The other bits
// are ignored, as the usual readers do.
//
// Usage (the source starts at the magic, the whole file):
//   LzwState state;
//   DecodeOutcome r = uncompressZ(state, file, sink, options);
// The format stores no size and no check value: the stream ends where the file does. Output
// beyond options.unpackedLimit fails with outputFull; the outcome's crc32 is 0.

#include "codecs/lzw_dynamic.hpp"

namespace varno {

inline constexpr std::uint8_t kCompressMagic[2] = {0x1F, 0x9D};

DecodeOutcome uncompressZ(LzwState& state, ByteSource& source, ByteSink& sink, const DecodeOptions& options);

} // namespace varno
