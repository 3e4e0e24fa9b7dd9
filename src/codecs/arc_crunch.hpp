#pragma once
// Uncrunch: the fixed 12-bit LZW of ARC methods 5, 6 and 7. Methods 6 and 7 are run-length
// coded underneath: the caller writes their output through an ArcRunLengthSink.
//
// Usage, once per member:
//   CrunchState state;
//   DecodeOutcome r = uncrunch(state, packed, sink, options, CrunchHash::midSquare);  // 5, 6
//   DecodeOutcome r = uncrunch(state, packed, sink, options, CrunchHash::multiplicative); // 7
// The codes carry no end marker: decoding ends where the input ends.

#include "codecs/byte_stream.hpp"
#include "codecs/codec_result.hpp"
#include "codecs/lz_window.hpp"
#include "codecs/bit_input.hpp"

#include <array>
#include <cstdint>

namespace varno {

// Where a new string lands in the table: the hash of the older methods 5 and 6 (middle bits
// of a square) or that of method 7 (a multiplication).
enum class CrunchHash { midSquare, multiplicative };

struct CrunchState {
    static constexpr std::size_t kCodes = 4096;

    MsbBitInput input;
    LzWindow window;
    std::array<std::int16_t, kCodes> predecessor{}; // code of the string minus its last byte; -1 for a byte
    std::array<std::uint8_t, kCodes> follower{};    // last byte of the string
    std::array<std::int16_t, kCodes> next{};        // next slot of the same hash chain, -1 at its end
    std::array<std::uint16_t, kCodes> length{};     // bytes in the string, 0 for an unused slot
    std::array<std::uint8_t, kCodes> stack{};       // a string that does not fit the window's pending half
};

// Output beyond options.unpackedLimit fails with outputFull; the outcome's crc32 is 0.
DecodeOutcome uncrunch(CrunchState& state, ByteSource& source, ByteSink& sink, const DecodeOptions& options,
                       CrunchHash hash);

} // namespace varno
