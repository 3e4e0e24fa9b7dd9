#pragma once
// Static-Huffman LZH block encoder: LHA's -lh5- and BH's fused members (8 KiB dictionary,
// 4-bit position count), and the same format with other dictionaries (-lh4-, -lh6-,
// -lh7-). The counterpart of decodeLzh with the same LzhParams.
//
// Usage, once per member:
//   LzhEncodeOutcome r = EncodeLh5(fileSource, archiveSink, LzhParams::lh5(), options);
//   if (r.unpackable) store the member instead (throw away what the sink got);
//   else  method -lh5- / fused, r.crc16 or r.crc32, r.unpackedBytes, r.packedBytes
//
// With params.cipher set every output byte is enciphered with a copy of those keys (BH's
// encrypted fused members: keys initialised from the password alone).
//
// The output does not depend on how the source splits its reads.

#include "codecs/byte_stream.hpp"
#include "codecs/lzh_encoding.hpp"
#include "codecs/lzh_static.hpp"

namespace varno {

// Compresses everything source delivers into sink. params.dictionaryBits 12..16 and a
// positionBits whose count field holds the position-code count (4 up to 14 codes, 5
// above); a windowBytes below the dictionary size is refused (unsupportedMethod). The
// buffers live for the call only: about 280 KiB for 13 bits, 4.3 MiB for 16. Exceptions
// thrown by the source, the sink or the callbacks pass through.
LzhEncodeOutcome EncodeLh5(ByteSource& source, ByteSink& sink, const LzhParams& params,
                           const LzhEncodeOptions& options = {});

} // namespace varno
