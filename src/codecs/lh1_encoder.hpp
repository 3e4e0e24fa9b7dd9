#pragma once
// Adaptive-Huffman LZH encoder: LHA's -lh1- ("Frozen-1"), the counterpart of decodeLh1.
//
// Usage, once per member:
//   LzhEncodeOutcome r = EncodeLh1(fileSource, archiveSink, options);
//   r.crc16 (the member's CRC), r.unpackedBytes, r.packedBytes
//
// An empty source gives an empty stream (LHA writers store an empty file with packed size
// 0). The adaptive encoder never gives up: options.giveUpWhenNotSmaller is ignored and
// outcome.unpackable only reports that the stream came out no smaller than the input.

#include "codecs/byte_stream.hpp"
#include "codecs/lzh_encoding.hpp"

namespace varno {

// Compresses everything source delivers into sink. Its buffers (about 150 KiB) live for the
// call only. Exceptions thrown by the source, the sink or the callbacks pass through.
LzhEncodeOutcome EncodeLh1(ByteSource& source, ByteSink& sink, const LzhEncodeOptions& options = {});

} // namespace varno
