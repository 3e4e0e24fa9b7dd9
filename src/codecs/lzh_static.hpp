#pragma once
// Static-Huffman LZH: the block decoder of LHA -lh4-/-lh5-/-lh6-/-lh7-, ARJ methods 1 to 3,
// ZOO -lh5- members, BH fused members and SCO's LZH-compressed files. One decoder serves
// them all; they differ in the parameters below.
//
// Usage, once per member (the stream has no end marker: it ends at the unpacked size; SCO's
// files, which store no size, end at a block of no codes instead):
//   LzhState state;                                 // reusable across members of a run
//   LimitedSource packed(archive, packedSize);
//   DecodeOutcome r = decodeLzh(state, packed, sink, unpackedSize, options, LzhParams::lh5());
//   r.result, r.unpackedBytes   (no CRC: the caller's sink computes the format's own)
//
// options.unpackedLimit is not used: the unpacked size is both the end and the cap.

#include "codecs/byte_stream.hpp"
#include "codecs/codec_result.hpp"
#include "codecs/lz_window.hpp"
#include "codecs/bit_input.hpp"
#include "codecs/zip_cipher.hpp"

#include <cstdint>
#include <vector>

namespace varno {

struct LzhParams {
    // The dictionary is 2^dictionaryBits bytes (12..16); it decides the number of position
    // codes a block declares.
    unsigned dictionaryBits = 13;
    // Width of the count field in front of the position code lengths (4 or 5).
    unsigned positionBits = 4;
    // Farthest a match may reach back; 0 means the dictionary size. ARJ keeps a 26,624-byte
    // window behind 16 dictionary bits.
    std::uint32_t windowBytes = 0;
    // When set, every input byte is first deciphered with the traditional ZIP cipher from
    // these keys (BH's encrypted members). The keys are copied; the caller's stay as they are.
    const ZipCipherKeys* cipher = nullptr;
    // When set, a block header declaring no codes ends the stream cleanly (SCO's LZH files,
    // 1F A0, carry no size: their -lh5- blocks end with a zero count). Otherwise such a
    // block before the unpacked size is a data error.
    bool endsAtEmptyBlock = false;

    static constexpr LzhParams lh4() { return {12, 4, 0, nullptr, false}; }
    static constexpr LzhParams lh5() { return {13, 4, 0, nullptr, false}; }
    static constexpr LzhParams lh6() { return {15, 5, 0, nullptr, false}; }
    static constexpr LzhParams lh7() { return {16, 5, 0, nullptr, false}; }
    static constexpr LzhParams arj() { return {16, 5, 26624, nullptr, false}; }
    static constexpr LzhParams scoLzh() { return {13, 4, 0, nullptr, true}; }
};

// Buffers and tables of one decoder. Reset at the start of every member, so one state
// serves a whole run; it is never shared between two members being decoded at once.
struct LzhState {
    MsbBitInput input;
    LzWindow window;
    std::vector<std::uint32_t> literalTable;    // literal/length lookup of the current block
    std::vector<std::uint32_t> positionTable;   // position lookup of the current block
    std::vector<std::uint32_t> codeLengthTable; // code-length lookup while a block header is read
};

// unpackedSize may be kUnknownSize with endsAtEmptyBlock (the output then has no cap).
// Fails with unsupportedMethod for parameters outside the ranges above; with dataError for
// a bad code set, a block that ends the stream early or a match reaching outside the window
// or before the first byte; with truncated when the input ends before the unpacked size.
DecodeOutcome decodeLzh(LzhState& state, ByteSource& source, ByteSink& sink, std::uint64_t unpackedSize,
                        const DecodeOptions& options, const LzhParams& params);

} // namespace varno
