#pragma once
// One entry point for the data of an ARC (or PAK) member: picks the decoder by method and
// puts the run-length expansion behind the methods that use it.
//
//   ArcMethodDecoder decoders;                                  // one per run
//   LimitedSource packed(archive, packedSize);
//   Crc16Sink out(file);                                        // the caller checks the CRC-16
//   DecodeOutcome r = decoders.decode(method, unpackedSize, packed, out, options);
//
// Methods: 1, 2 stored; 3 packed (run-length); 4 squeezed (Huffman, then run-length);
// 5 crunched (12-bit LZW, mid-square hash); 6 the same, then run-length; 7 crunched
// (multiplicative hash), then run-length; 8 crunched (LZW of 9..12 bits behind a width byte
// that must be 12), then run-length; 9 squashed (LZW of 9..13 bits). Any other method gives
// unsupportedMethod without reading or writing anything.
//
// unpackedSize is the header's size (kUnknownSize for the oldest headers, which have none):
// output beyond it is refused (outputFull) and a member that decodes to less is truncated.
// Squeezed data is the exception: it ends at the size, because arc's squeezer leaves a few
// stray codes after it.
// The result's crc32 is not computed (ARC checks a CRC-16 of what reaches the sink);
// unpackedBytes and packedBytes are exact.

#include "codecs/arc_crunch.hpp"
#include "codecs/arc_squeeze.hpp"
#include "codecs/lzw_dynamic.hpp"
#include "codecs/zip_method_decoder.hpp"

#include <memory>

namespace varno {

class ArcMethodDecoder {
public:
    static bool supports(unsigned method) { return method >= 1 && method <= 9; }
    // Whether the method's decoded data is run-length coded underneath.
    static bool usesRunLength(unsigned method) {
        return method == 3 || method == 4 || method == 6 || method == 7 || method == 8;
    }

    DecodeOutcome decode(unsigned method, std::uint64_t unpackedSize, ByteSource& source, ByteSink& sink,
                         const DecodeOptions& options);

private:
    // The method's own decoder, before any run-length expansion.
    DecodeOutcome decodeStage(unsigned method, ByteSource& source, ByteSink& sink, const DecodeOptions& options);

    // Stored data takes the one stored-copy path there is (ZIP method 0): the same window,
    // block writes, progress, cancel checks and size cap as decoded data.
    ZipMethodDecoder m_stored{DecoderRules::archiveManager, {0}};
    // Each decoder's buffers are made on first use and kept for the run.
    std::unique_ptr<SqueezeState> m_squeeze;
    std::unique_ptr<CrunchState> m_crunch;
    std::unique_ptr<LzwState> m_lzw;
};

} // namespace varno
