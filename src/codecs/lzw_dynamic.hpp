#pragma once
// Dynamic LZW: codes that grow from 9 bits up to a maximum width, with an optional clear
// code. One decoder serves ARC's crunched (method 8, 12 bits) and squashed (method 9,
// 13 bits) data and the `compress` (.Z) format (9..16 bits); they differ only in framing,
// which their callers read (unix_compress.hpp; arc_method_decoder.hpp).
//
// Usage, with no framing in front of the codes:
//   LzwState state;
//   DecodeOutcome r = decodeLzw(state, packed, sink, options, {13, true});
// or, after the caller has read its header through state.input:
//   state.input.reset(source); state.window.reset(sink, options, state.input);
//   ... read header bytes with state.input.take(8) ...
//   DecodeOutcome r = state.window.finish(runLzw(state, format));
//
// The codes carry no end marker: decoding ends where the input ends.

#include "codecs/bit_input.hpp"
#include "codecs/byte_stream.hpp"
#include "codecs/codec_result.hpp"
#include "codecs/output_window.hpp"

#include <cstdint>
#include <vector>

namespace varno {

struct LzwFormat {
    unsigned maxBits = 12;  // 9..16: the widest code; the table holds 2^maxBits codes
    bool clearCode = true;  // code 256 empties the table (compress's block mode; always in ARC)
};

struct LzwState {
    static constexpr unsigned kMaxBits = 16;
    static constexpr std::size_t kCodes = std::size_t{1} << kMaxBits;

    BitInput input;
    OutputWindow window;
    std::vector<std::uint16_t> prefix = std::vector<std::uint16_t>(kCodes); // string minus its last byte
    std::vector<std::uint8_t> suffix = std::vector<std::uint8_t>(kCodes);   // last byte of the string
    std::vector<std::uint16_t> length = std::vector<std::uint16_t>(kCodes); // bytes in the string
    // A string that does not fit in the window's pending half is gathered here; no string
    // is longer than the table has codes.
    std::vector<std::uint8_t> stack = std::vector<std::uint8_t>(kCodes);
    std::uint64_t clearCodes = 0; // clear codes met by the last run (a statistic)
};

// Decodes codes from state.input into state.window, both already reset. A maxBits outside
// 9..16 gives unsupportedMethod before anything is read.
CodecResult runLzw(LzwState& state, const LzwFormat& format);

// The whole member: resets input and window, decodes, finishes the window.
DecodeOutcome decodeLzw(LzwState& state, ByteSource& source, ByteSink& sink, const DecodeOptions& options,
                        const LzwFormat& format);

} // namespace varno
