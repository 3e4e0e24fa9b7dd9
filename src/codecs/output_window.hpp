#pragma once
// The 32 KiB output window shared by inflate, unshrink, unreduce and explode.
//
// The buffer holds two halves: the 32 KiB of history before the pending output, then up to
// 32 KiB of pending output. When the pending half fills it goes to the sink in one write of
// exactly 32,768 bytes, is added to the running CRC-32, and becomes the new history (one
// 32 KiB move per 32 KiB of output). Because the history is always linear right behind the
// write position, a match of distance d <= 32,768 reads m_buffer[pos - d] with no wrap test,
// and the fast loops may copy in 8-byte words: the buffer has slack after its end for the
// overshoot of the last word.
//
// The history starts zero-filled: the older ZIP methods define references before the start
// of the output as zeros (inflate refuses them instead).
//
// Window flushes are also where progress is reported and the cancel hook is asked.

#include "codecs/bit_input.hpp"
#include "codecs/byte_stream.hpp"
#include "codecs/codec_result.hpp"

#include <cstdint>
#include <vector>

namespace varno {

class OutputWindow {
public:
    static constexpr std::size_t kHistory = 32768;
    static constexpr std::size_t kEnd = 2 * kHistory;   // write position of a full window
    static constexpr std::size_t kSlack = 64;           // room for word-copy overshoot

    OutputWindow() : m_buffer(kEnd + kSlack) {}

    // Starts a member: zero history, nothing pending, CRC preset. input is asked for the
    // consumed byte count when progress is measured on packed input.
    void reset(ByteSink& sink, const DecodeOptions& options, const BitInput& input);

    // Starts the next stream of a chain that shares one window (the blocks of a cabinet's
    // MSZIP folder): the last 32 KiB of what the streams before produced since reset() stay
    // in front of the output as its history, reachable by back-references. The history is
    // already in place after a stream that ended at a full window; a shorter one is moved.
    void resume(ByteSink& sink, const DecodeOptions& options, const BitInput& input);

    // Bytes ever produced (flushed and pending).
    std::uint64_t total() const { return m_flushed + (m_pos - kHistory); }
    // Produced bytes still allowed before unpackedLimit.
    std::uint64_t roomLeft() const {
        return m_limit == kUnknownSize ? kUnknownSize : m_limit - total();
    }
    // How far back a match may reach: the bytes produced so far, at most the history size.
    std::uint64_t reach() const {
        const std::uint64_t known = total() + m_preset;
        return known < kHistory ? known : kHistory;
    }

    // Appends one byte. False when the member must stop (status() tells why).
    bool put(std::uint8_t byte) {
        if (m_pos == m_limitPos) return refuseOverLimit();
        m_buffer[m_pos++] = byte;
        return m_pos != kEnd || flushFull();
    }
    // Appends bytes as they are.
    bool putBytes(std::span<const std::uint8_t> bytes);
    // Appends length bytes copied from distance bytes back (1 <= distance <= 32,768), byte
    // by byte in effect, so an overlapping copy repeats the pattern. References before the
    // start of the output read the zero-filled history.
    bool copy(std::size_t distance, std::size_t length);

    // Writes the full pending half, updates the CRC, makes it history, reports progress and
    // asks the cancel hook.
    bool flushFull();
    // Reports progress and asks the cancel hook (block boundaries).
    bool checkpoint();
    // Ends the member: on success (or with PendingOnError::write) writes the pending bytes;
    // reports the final progress. Returns the outcome with the result decided by the codec
    // or by the window itself (write error, cancel, output full), whichever came first.
    DecodeOutcome finish(CodecResult codecResult);

    CodecResult status() const { return m_status; }
    // Forgets the pending bytes (a stored block that fails its length check).
    void discardPending();
    void fail(CodecResult result) {
        if (m_status == CodecResult::ok) m_status = result;
    }

    // Direct access for the fast loops: bytes [0, pos) are history and pending output.
    std::uint8_t* data() { return m_buffer.data(); }
    std::size_t pos() const { return m_pos; }
    void setPos(std::size_t pos) { m_pos = pos; }
    // The write position at which unpackedLimit is reached in the current window (kEnd + 1
    // when the limit lies beyond this window).
    std::size_t limitPos() const { return m_limitPos; }

private:
    bool refuseOverLimit() {
        fail(CodecResult::outputFull);
        return false;
    }
    // What reset and resume both set for a new stream: its cap, CRC, status, sink, input,
    // options and progress.
    void startStream(ByteSink& sink, const DecodeOptions& options, const BitInput& input);
    void updateLimitPos();
    void reportProgress();
    bool writePending();

    std::vector<std::uint8_t> m_buffer;
    std::size_t m_pos = kHistory;      // next write position, kHistory..kEnd
    std::uint64_t m_flushed = 0;       // bytes already handed to the sink
    std::size_t m_preset = 0;          // history bytes left by the streams before (resume)
    std::size_t m_finishedPos = kHistory; // m_pos when the last stream finished
    std::uint64_t m_limit = kUnknownSize;
    std::size_t m_limitPos = kEnd + 1; // m_pos at which total() == m_limit
    std::uint32_t m_crc = 0xFFFFFFFFu; // running CRC-32 register over flushed bytes
    CodecResult m_status = CodecResult::ok;
    ByteSink* m_sink = nullptr;
    const BitInput* m_input = nullptr;
    const DecodeOptions* m_options = nullptr;
    int m_percent = -1;                // last percentage reported
};

} // namespace varno
