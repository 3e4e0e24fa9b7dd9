#pragma once
// Dynamic LZW: codes that grow from 9 bits up to a maximum width, with an optional clear
// code and an optional end code. One decoder serves ARC's crunched (method 8, 12 bits) and
// squashed (method 9, 13 bits) data, the `compress` (.Z) format (9..16 bits) and ZOO's LZW
// (13 bits, with an end code); they differ only in these options and in framing, which their
// callers read (unix_compress.hpp, arc_method_decoder.hpp, zoo_lzw.hpp).
//
// Usage, with no framing in front of the codes:
//   LzwState state;
//   DecodeOutcome r = decodeLzw(state, packed, sink, options, LzwFormat{13});
// or, after the caller has read its header through state.input:
//   state.input.reset(source);  ... header bytes with state.input.take(8) ...
//   state.window.reset(setup, sink, options, consumed);  // historyBytes 0: strings come from the table
//   DecodeOutcome r = state.window.finish(runLzw(state, format));
//
// Without an end code the stream ends where the input does; with one, input that ends first
// is truncated.

#include "codecs/bit_input.hpp"
#include "codecs/byte_stream.hpp"
#include "codecs/codec_result.hpp"
#include "codecs/lz_window.hpp"

#include <cstdint>
#include <vector>

namespace varno {

struct LzwFormat {
    unsigned maxBits = 12;  // 9..16: the widest code; the table holds 2^maxBits codes
    bool clearCode = true;  // 256 empties the table (compress's block mode; ARC and ZOO always)
    bool endCode = false;   // 257 ends the stream (ZOO; implies the clear code); strings then start at 258
    // Codes come in groups of eight per width, and a width change or a clear skips what is
    // left of the current group (compress and ARC; ZOO packs its codes without gaps).
    bool codeGroups = true;
};

struct LzwState {
    static constexpr unsigned kMaxBits = 16;
    static constexpr std::size_t kCodes = std::size_t{1} << kMaxBits;

    BitInput input;
    LzWindow window;
    std::vector<std::uint16_t> prefix = std::vector<std::uint16_t>(kCodes); // string minus its last byte
    std::vector<std::uint8_t> suffix = std::vector<std::uint8_t>(kCodes);   // last byte of the string
    std::vector<std::uint16_t> length = std::vector<std::uint16_t>(kCodes); // bytes in the string
    // A string that does not fit in the window's pending area is gathered here; no string
    // is longer than the table has codes.
    std::vector<std::uint8_t> stack = std::vector<std::uint8_t>(kCodes);
    std::uint64_t clearCodes = 0; // clear codes met by the last run (a statistic)
};

// Decodes codes from state.input into state.window, both already reset. A maxBits outside
// 9..16 gives unsupportedMethod before anything is read.
CodecResult runLzw(LzwState& state, const LzwFormat& format);

// The whole member: resets input and window (output capped at options.unpackedLimit),
// decodes, finishes the window. The outcome's crc32 is 0: the caller's sink keeps the check.
DecodeOutcome decodeLzw(LzwState& state, ByteSource& source, ByteSink& sink, const DecodeOptions& options,
                        const LzwFormat& format);

// Resets the window for an LZW member: no history, output capped at cap.
void resetLzwWindow(LzwState& state, ByteSink& sink, const DecodeOptions& options, std::uint64_t cap);

} // namespace varno
