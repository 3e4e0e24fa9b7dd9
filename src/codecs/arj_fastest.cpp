// ARJ method 4 decoder.
//
// Codes, most significant bit first:
//   length: n one bits (0..7, the run ends early at a 0 bit, which is consumed), then n
//           bits b: the value 2^n - 1 + b. Value 0 is a literal: 8 bits follow. Otherwise a
//           match of value + 2 bytes (3..256) whose position follows.
//   position: n one bits (0..4, ended early by a 0 bit), then 9 + n bits b: the match
//           starts 2^(9+n) - 512 + b + 1 bytes back, at most 15,872.
// Window: 16 KiB of history covers every position the code can express, so only a match
// reaching before the first byte of the member can fail (a data error). A step reads at
// most 7 + 7 (length) + 4 + 13 (position) = 31 bits, so one need(40) serves a whole step.

#include "codecs/arj_fastest.hpp"

namespace varno {
namespace {

constexpr unsigned kMaxLengthPrefix = 7;
constexpr unsigned kMaxPositionPrefix = 4;
constexpr unsigned kPositionBaseBits = 9;
constexpr std::size_t kHistory = 16384; // > 2^13 - 512 + 2^13 = 15,872
constexpr unsigned kMatchBias = 2;      // a length value v > 0 is a match of v + 2 bytes

// The number of leading 1 bits of the next `limit` bits, and the bits the prefix takes
// (the ending 0 bit counts unless the run reached the limit).
struct Prefix {
    unsigned ones;
    unsigned bits;
};

Prefix readPrefix(std::uint32_t next8, unsigned limit) {
    unsigned ones = 0;
    while (ones < limit && (next8 & (0x80u >> ones)) != 0) ++ones;
    return {ones, ones < limit ? ones + 1 : ones};
}

CodecResult run(MsbBitInput& in, LzWindow& out) {
    while (!out.full()) {
        in.need(40);
        const Prefix lengthPrefix = readPrefix(in.peek(8), kMaxLengthPrefix);
        in.drop(lengthPrefix.bits);
        const std::uint32_t value = (1u << lengthPrefix.ones) - 1 + in.peek(lengthPrefix.ones);
        in.drop(lengthPrefix.ones);
        if (value == 0) {
            const auto literal = static_cast<std::uint8_t>(in.peek(8));
            in.drop(8);
            if (in.overrun()) return CodecResult::truncated;
            if (!out.put(literal)) return out.status();
            continue;
        }
        const Prefix positionPrefix = readPrefix(in.peek(8), kMaxPositionPrefix);
        in.drop(positionPrefix.bits);
        const unsigned width = kPositionBaseBits + positionPrefix.ones;
        const std::uint32_t position = (1u << width) - (1u << kPositionBaseBits) + in.peek(width);
        in.drop(width);
        if (in.overrun()) return CodecResult::truncated;
        if (!out.copy(position + 1, value + kMatchBias)) return out.status();
    }
    return CodecResult::ok;
}

} // namespace

DecodeOutcome decodeArjFastest(ArjFastestState& state, ByteSource& source, ByteSink& sink,
                               std::uint64_t unpackedSize, const DecodeOptions& options) {
    state.input.reset(source);
    LzWindow::Setup setup;
    setup.historyBytes = kHistory;
    setup.unpackedSize = unpackedSize;
    state.window.reset(setup, sink, options, [&input = state.input] { return input.consumedBytes(); });
    return state.window.finish(run(state.input, state.window));
}

} // namespace varno
