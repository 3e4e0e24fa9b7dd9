#pragma once
// What the two LZH encoders (adaptive -lh1- and the static-Huffman block encoder of -lh5-
// and its relatives) share: their options and outcome, the input routine that reads the
// source in whole buffers and keeps its checksums, and the most-significant-bit-first bit
// output that buffers, optionally enciphers and hands bytes to the sink.
//
// The source is always read until a buffer is full or the source is exhausted, so the
// output never depends on how the source splits its reads.

#include "codecs/byte_stream.hpp"
#include "codecs/codec_result.hpp"
#include "codecs/crc.hpp"
#include "codecs/zip_cipher.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace varno {

struct LzhEncodeOptions {
    // Block encoder only: stop as soon as the output is no smaller than the input read so
    // far and report unpackable (the caller then stores the member and throws the output
    // away). When false the whole stream is always written.
    bool giveUpWhenNotSmaller = true;
    // Progress: called after every read from the source with the bytes read so far and
    // progressTotal (the source size as the caller knows it; 0 when unknown).
    std::uint64_t progressTotal = 0;
    std::function<void(std::uint64_t done, std::uint64_t total)> onProgress;
    // Asked after every read; true ends the member with CodecResult::cancelled.
    std::function<bool()> cancelRequested;
};

struct LzhEncodeOutcome {
    // ok, writeError (the sink refused bytes), cancelled, or unsupportedMethod (parameters
    // out of range). On anything but ok the sink's contents are unusable.
    CodecResult result = CodecResult::ok;
    // The output is not smaller than the input. The block encoder then stopped early (with
    // giveUpWhenNotSmaller): the sink holds a partial stream, the source was not read to its
    // end and the checksums below cover only what was read. The adaptive encoder always
    // finishes and only reports it.
    bool unpackable = false;
    std::uint16_t crc16 = 0;         // CRC-16 register (start 0) over the bytes read: LHA
    std::uint32_t crc32 = 0;         // CRC-32 (final, complemented) over the bytes read
    std::uint64_t unpackedBytes = 0; // bytes read from the source
    std::uint64_t packedBytes = 0;   // bytes given to the sink
    bool ok() const { return result == CodecResult::ok; }
};

namespace lzhenc {

// Reads the source for an encoder: whole buffers, checksums, progress and cancel.
class EncoderInput {
public:
    EncoderInput(ByteSource& source, const LzhEncodeOptions& options) : m_source(source), m_options(options) {}

    // Reads until out is full or the source is exhausted (or the run is cancelled, which
    // reads as the end); returns the bytes stored.
    std::size_t fill(std::span<std::uint8_t> out) {
        std::size_t filled = 0;
        while (filled < out.size() && !m_ended) {
            const std::size_t got = m_source.read(out.subspan(filled));
            if (got == 0) {
                m_ended = true;
                break;
            }
            const auto piece = out.subspan(filled, got);
            m_crc16 = crc16Update(m_crc16, piece);
            m_crc32 = crc32Update(m_crc32, piece);
            m_bytesRead += got;
            filled += got;
            if (m_options.onProgress) m_options.onProgress(m_bytesRead, m_options.progressTotal);
            if (m_options.cancelRequested && m_options.cancelRequested()) {
                m_cancelled = true;
                m_ended = true;
            }
        }
        return filled;
    }

    bool cancelled() const { return m_cancelled; }
    std::uint64_t bytesRead() const { return m_bytesRead; }

    void report(LzhEncodeOutcome& outcome) const {
        outcome.crc16 = m_crc16;
        outcome.crc32 = ~m_crc32;
        outcome.unpackedBytes = m_bytesRead;
        if (m_cancelled) outcome.result = CodecResult::cancelled;
    }

private:
    ByteSource& m_source;
    const LzhEncodeOptions& m_options;
    std::uint16_t m_crc16 = 0;
    std::uint32_t m_crc32 = 0xFFFFFFFFu;
    std::uint64_t m_bytesRead = 0;
    bool m_ended = false;
    bool m_cancelled = false;
};

// Bits most significant first. Pending bits live in the low m_bitCount bits of a 64-bit
// accumulator; whole 32-bit words move to a byte buffer that goes to the sink (enciphered
// first when a cipher is given) whenever it holds kFlushBytes.
class MsbBitOutput {
public:
    static constexpr std::size_t kFlushBytes = 16384;

    MsbBitOutput(ByteSink& sink, const ZipCipherKeys* cipher) : m_sink(sink), m_buffer(kFlushBytes + 8) {
        if (cipher != nullptr) m_cipher = *cipher;
    }

    // Sends the low n bits of value (n <= 32; the bits above n must be 0).
    void put(std::uint32_t value, unsigned n) {
        m_bits = (m_bits << n) | value;
        m_bitCount += n;
        if (m_bitCount >= 32) {
            m_bitCount -= 32;
            const auto word = static_cast<std::uint32_t>(m_bits >> m_bitCount);
            m_buffer[m_fill] = static_cast<std::uint8_t>(word >> 24);
            m_buffer[m_fill + 1] = static_cast<std::uint8_t>(word >> 16);
            m_buffer[m_fill + 2] = static_cast<std::uint8_t>(word >> 8);
            m_buffer[m_fill + 3] = static_cast<std::uint8_t>(word);
            m_fill += 4;
            if (m_fill >= kFlushBytes) flush();
        }
    }

    // Pads the last byte with 0 bits and hands everything on. False when the sink failed
    // (now or earlier).
    bool finish() {
        if (m_bitCount % 8 != 0) put(0, 8 - m_bitCount % 8);
        while (m_bitCount >= 8) {
            m_bitCount -= 8;
            m_buffer[m_fill++] = static_cast<std::uint8_t>(m_bits >> m_bitCount);
        }
        flush();
        return !m_failed;
    }

    // Bytes produced so far, the partly filled last byte included.
    std::uint64_t bytesSoFar() const { return m_written + m_fill + (m_bitCount + 7) / 8; }
    std::uint64_t bytesWritten() const { return m_written; }
    bool failed() const { return m_failed; }

private:
    void flush() {
        const std::span<std::uint8_t> bytes(m_buffer.data(), m_fill);
        m_fill = 0;
        if (bytes.empty() || m_failed) return;
        if (m_cipher) m_cipher->encrypt(bytes);
        if (!m_sink.write(bytes)) {
            m_failed = true;
            return;
        }
        m_written += bytes.size();
    }

    ByteSink& m_sink;
    std::optional<ZipCipherKeys> m_cipher;
    std::vector<std::uint8_t> m_buffer; // kFlushBytes plus room for one word
    std::size_t m_fill = 0;
    std::uint64_t m_bits = 0;           // pending bits in the low m_bitCount bits
    unsigned m_bitCount = 0;            // 0..31 between calls
    std::uint64_t m_written = 0;        // bytes the sink accepted
    bool m_failed = false;
};

} // namespace lzhenc
} // namespace varno
