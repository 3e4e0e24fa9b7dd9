#pragma once
// The match copy of the decoders' fast loops (inflate, static-Huffman LZH, LZX): length bytes
// from distance bytes back, byte by byte in effect, so an overlapping copy repeats its
// pattern.
//
// The caller guarantees length >= 1, that dst - distance lies inside the bytes already
// produced, and at least 15 writable bytes after dst + length (the windows' slack). Chunks
// may then overshoot the end by up to 15 bytes, into the slack or into bytes not produced
// yet; a chunk never reads bytes the same copy has yet to write, because it starts a whole
// distance behind.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace varno {

// How a run of one byte (distance 1) is written: by memset, where long runs are common
// (inflate, LZH), or in 8-byte words, where short runs are the rule and a library call costs
// more than the run (LZX).
enum class ByteRuns { memsetRuns, wordRuns };

// Always inlined: it is the inner step of the hot loops, and a call there costs more than
// the copy of a short match.
template <ByteRuns Runs = ByteRuns::memsetRuns>
[[gnu::always_inline]] inline void copyMatchWithSlack(std::uint8_t* dst, std::size_t distance, std::size_t length) {
    const std::uint8_t* src = dst - distance;
    std::uint8_t* const end = dst + length;
    if (distance >= 16) {
        do {
            std::memcpy(dst, src, 16);
            dst += 16;
            src += 16;
        } while (dst < end);
    } else if (distance >= 8) {
        do {
            std::memcpy(dst, src, 8);
            dst += 8;
            src += 8;
        } while (dst < end);
    } else if (distance == 1) {
        if constexpr (Runs == ByteRuns::wordRuns) {
            const std::uint64_t run = 0x0101010101010101ull * *src;
            do {
                std::memcpy(dst, &run, 8);
                dst += 8;
            } while (dst < end);
        } else {
            std::memset(dst, *src, length);
        }
    } else {
        do *dst++ = *src++;
        while (dst < end);
    }
}

} // namespace varno
