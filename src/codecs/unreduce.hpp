#pragma once
// Unreduce: decoder of ZIP methods 2 to 5 (follower sets and a run/copy expander,
// compression factors 1 to 4).
//
// Usage, once per member (the stream has no end marker: it ends at the unpacked size):
//   UnreduceState state;
//   DecodeOutcome r = unreduce(state, packed, sink, method - 1, unpackedSize, options,
//                              UnreduceRules::archiveManager());

#include "codecs/bit_input.hpp"
#include "codecs/byte_stream.hpp"
#include "codecs/codec_result.hpp"
#include "codecs/output_window.hpp"

#include <array>
#include <cstdint>

namespace varno {

struct UnreduceRules {
    // Largest follower set accepted; a larger count is a data error. The archive manager's
    // sets hold 32 followers, the ZIP engine's 63 (all a 6-bit count can say).
    unsigned maxFollowers = 32;

    static UnreduceRules archiveManager() { return {32}; }
    static UnreduceRules zipEngine() { return {63}; }
};

struct UnreduceState {
    BitInput input;
    OutputWindow window;
    std::array<std::array<std::uint8_t, 64>, 256> followers{}; // follower bytes per preceding byte
    std::array<std::uint8_t, 256> followerCount{};
};

// factor is 1..4 (method 2..5); anything else fails with unsupportedMethod.
DecodeOutcome unreduce(UnreduceState& state, ByteSource& source, ByteSink& sink, unsigned factor,
                       std::uint64_t unpackedSize, const DecodeOptions& options,
                       const UnreduceRules& rules = {});

} // namespace varno
