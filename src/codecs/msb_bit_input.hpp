#pragma once
// Compressed input of the LZH-family decoders (static and adaptive LZH, ARJ's fastest
// method): a block buffer over a ByteSource and a most-significant-bit-first bit buffer of
// 64 bits. The next bit of the stream is bit 63 of m_bitBuf; bits below the valid ones are
// either zero or copies of stream bits not yet counted as loaded (the word refill of the
// fast loops leaves those), so or-ing a byte in again is harmless.
//
// Past the end of the source the buffer is fed a fixed filler byte and the filler bits are
// counted, exactly as BitInput does for the LSB-first decoders: a decoder may read ahead
// freely, and overrun() tells whether it consumed bits that do not exist. Truncated input
// thus ends a member once instead of decoding an endless stream of filler.
//
// The members are public on purpose: the fast loops keep them in registers and write them
// back.

#include "codecs/byte_stream.hpp"

#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

namespace varno {

class MsbBitInput {
public:
    // Up to this many bytes are asked from the source at a time.
    static constexpr std::size_t kBufferBytes = 32768;
    static constexpr std::uint8_t kFiller = 0;

    MsbBitInput() : m_buffer(kBufferBytes) {}

    void reset(ByteSource& source) {
        m_source = &source;
        m_next = m_end = m_buffer.data();
        m_sourceDone = false;
        m_bytesRead = 0;
        m_bitBuf = 0;
        m_bitCount = 0;
        m_fillerBits = 0;
    }

    // Moves the unread bytes to the front and reads until the buffer is full or the source
    // is exhausted. Returns whether any byte arrived.
    bool fillBuffer();

    // Makes at least n bits (n <= 56) available, filler included.
    void need(unsigned n) {
        while (m_bitCount < n) {
            std::uint64_t byte;
            if (m_next == m_end && !fillBuffer()) {
                byte = kFiller;
                m_fillerBits += 8;
            } else {
                byte = *m_next++;
            }
            m_bitBuf |= byte << (56 - m_bitCount);
            m_bitCount += 8;
        }
    }
    // The next n bits (0 <= n <= 32) as a number, after need(n).
    std::uint32_t peek(unsigned n) const { return static_cast<std::uint32_t>((m_bitBuf >> 1) >> (63 - n)); }
    void drop(unsigned n) {
        m_bitBuf <<= n;
        m_bitCount -= n;
    }
    std::uint32_t take(unsigned n) {
        need(n);
        const std::uint32_t v = peek(n);
        drop(n);
        return v;
    }

    // Whether a bit past the end of the source has been consumed.
    bool overrun() const { return m_fillerBits > m_bitCount; }
    // Real (not filler) bits left in the bit buffer.
    unsigned realBits() const {
        return m_fillerBits >= m_bitCount ? 0 : m_bitCount - static_cast<unsigned>(m_fillerBits);
    }
    // Compressed bytes consumed so far (a partly used byte counts as consumed).
    std::uint64_t consumedBytes() const {
        const std::uint64_t buffered = static_cast<std::uint64_t>(m_end - m_next) + realBits() / 8;
        return buffered > m_bytesRead ? 0 : m_bytesRead - buffered;
    }
    // Bytes readable from the block buffer without a refill.
    std::size_t bufferedBytes() const { return static_cast<std::size_t>(m_end - m_next); }

    // The word refill of the fast loops: with at least 8 bytes in the block buffer, tops the
    // bit buffer up to 56..63 valid bits from real input (never filler).
    static std::uint64_t load64be(const std::uint8_t* p) {
        std::uint64_t v;
        std::memcpy(&v, p, 8);
        if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
        return v;
    }

    ByteSource* m_source = nullptr;
    std::vector<std::uint8_t> m_buffer;
    const std::uint8_t* m_next = nullptr; // next unread byte of m_buffer
    const std::uint8_t* m_end = nullptr;  // end of the bytes read into m_buffer
    bool m_sourceDone = false;            // the source returned 0
    std::uint64_t m_bytesRead = 0;        // bytes the source has delivered
    std::uint64_t m_bitBuf = 0;           // pending bits, next bit in bit 63
    unsigned m_bitCount = 0;              // valid bits at the top of m_bitBuf
    std::uint64_t m_fillerBits = 0;       // filler bits ever put into m_bitBuf (0 until the end)
};

inline bool MsbBitInput::fillBuffer() {
    if (m_sourceDone) return false;
    const std::size_t kept = static_cast<std::size_t>(m_end - m_next);
    if (kept != 0 && m_next != m_buffer.data()) std::memmove(m_buffer.data(), m_next, kept);
    std::size_t filled = kept;
    while (filled < m_buffer.size()) {
        const std::size_t got = m_source->read(std::span<std::uint8_t>(m_buffer).subspan(filled));
        if (got == 0) {
            m_sourceDone = true;
            break;
        }
        filled += got;
    }
    m_next = m_buffer.data();
    m_end = m_buffer.data() + filled;
    m_bytesRead += filled - kept;
    return filled > kept;
}

} // namespace varno
