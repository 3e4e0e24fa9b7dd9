#pragma once
// Compressed input of the decoders that read a ByteSource: a block buffer and a 64-bit bit
// buffer, in either bit order.
//   - BitInput (least significant bit first: the ZIP family) keeps the next bit in bit 0 of
//     m_bitBuf and its valid bits at the bottom.
//   - MsbBitInput (most significant bit first: the LZH family, ARJ's fastest method, ARC's
//     crunch, pack) keeps the next bit in bit 63 and its valid bits at the top; bits below
//     the valid ones are either zero or copies of stream bits not yet counted as loaded (the
//     word refill of the fast loops leaves those), so or-ing a byte in again is harmless.
//
// Past the end of the source the bit buffer is fed a fixed filler byte and the filler bits
// are counted. A decoder may therefore read ahead freely; whether it actually consumed bits
// that do not exist shows in overrun(), which the decoders test at every point where they
// could emit output from the slow path. Truncated input thus ends a member once instead of
// decoding an endless stream of filler.
//
// The members are public on purpose: the fast loops keep them in registers and write them
// back (the layout is the contract, like a zlib stream struct).

#include "codecs/byte_stream.hpp"

#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

namespace varno {

enum class BitOrder { lsbFirst, msbFirst };

template <BitOrder Order>
class BasicBitInput {
    static constexpr bool kMsb = Order == BitOrder::msbFirst;

public:
    // Up to this many bytes are asked from the source at a time.
    static constexpr std::size_t kBufferBytes = 32768;
    static constexpr std::uint8_t kFiller = 0;

    BasicBitInput() : m_buffer(kBufferBytes) {}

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
            if constexpr (kMsb) m_bitBuf |= byte << (56 - m_bitCount);
            else m_bitBuf |= byte << m_bitCount;
            m_bitCount += 8;
        }
    }
    // The next n bits (0 <= n <= 32) as a number, after need(n): in stream order for
    // MsbBitInput (the first bit on top), the first bit lowest for BitInput.
    std::uint32_t peek(unsigned n) const {
        if constexpr (kMsb) return static_cast<std::uint32_t>((m_bitBuf >> 1) >> (63 - n));
        else return static_cast<std::uint32_t>(m_bitBuf & ((std::uint64_t{1} << n) - 1));
    }
    void drop(unsigned n) {
        if constexpr (kMsb) m_bitBuf <<= n;
        else m_bitBuf >>= n;
        m_bitCount -= n;
    }
    std::uint32_t take(unsigned n) {
        need(n);
        const std::uint32_t v = peek(n);
        drop(n);
        return v;
    }
    // Drops the bits up to the next byte boundary of the stream.
    void alignToByte() { drop(m_bitCount & 7u); }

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

    // For the word refill of the MSB-first fast loops: eight bytes as a big-endian number.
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
    std::uint64_t m_bitBuf = 0;           // pending bits (see the bit orders above)
    unsigned m_bitCount = 0;              // valid bits in m_bitBuf
    std::uint64_t m_fillerBits = 0;       // filler bits ever put into m_bitBuf (0 until the end)
};

template <BitOrder Order>
bool BasicBitInput<Order>::fillBuffer() {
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

using BitInput = BasicBitInput<BitOrder::lsbFirst>;
using MsbBitInput = BasicBitInput<BitOrder::msbFirst>;

} // namespace varno
