#pragma once
// Unshrink: decoder of ZIP method 1 (dynamic LZW with partial clearing).
//
// Usage, once per member:
//   UnshrinkState state;
//   DecodeOutcome r = unshrink(state, packed, sink, options, UnshrinkRules::archiveManager());
// The stream has no end code: decoding ends where the input does.

#include "codecs/bit_input.hpp"
#include "codecs/byte_stream.hpp"
#include "codecs/codec_result.hpp"
#include "codecs/output_window.hpp"

#include <cstdint>
#include <vector>

namespace varno {

struct UnshrinkRules {
    // A control code 256 followed by something other than 1 (wider codes) or 2 (partial
    // clear): the archive manager fails with badBlock, the ZIP engine ignores it.
    bool unknownControlIsError = true;

    static UnshrinkRules archiveManager() { return {true}; }
    static UnshrinkRules zipEngine() { return {false}; }
};

struct UnshrinkState {
    BitInput input;
    OutputWindow window;
    std::vector<std::int16_t> parent;    // prefix code of each code; -1 = code unused
    std::vector<std::uint8_t> character; // last byte of each code's string
    std::vector<std::uint8_t> stack;     // a string's bytes, last first
    std::vector<std::uint8_t> hasChild;  // partial clear's scratch
};

DecodeOutcome unshrink(UnshrinkState& state, ByteSource& source, ByteSink& sink,
                       const DecodeOptions& options, const UnshrinkRules& rules = {});

} // namespace varno
