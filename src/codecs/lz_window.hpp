#pragma once
// The output window of the LZH-family decoders (static and adaptive LZH, ARJ's fastest
// method, ZOO's LZW): a history whose size the format decides at run time (none for LZW,
// 4 KiB for -lh1-, 8 KiB for -lh5-, 26,624 bytes for ARJ, 64 KiB for -lh7-), followed by a
// pending area that goes to the sink whenever it fills.
//
// Layout: [history: H bytes][pending: P bytes][slack]. When the pending area is full it is
// written to the sink in one piece and its last H bytes are moved to the front as the new
// history (one move of H bytes per P bytes of output; P >= H keeps that at most one extra
// copy per byte). Because the history always lies linearly right behind the write
// position, a match of distance d <= reach() reads data()[pos() - d] with no wrap test, and
// the fast loops may copy in 16-byte chunks: the slack after the pending area takes the
// overshoot of the last chunk.
//
// A member's output is capped at its unpacked size: copy() stops there silently (the LZH
// formats have no end marker: the decoder stops when the size is reached), put() refuses
// with outputFull. References before the first byte produced are data errors, except into
// a preset run of one byte value that a format defines in front of its output (-lh1-
// starts behind 4,036 spaces).
//
// No checksum is kept here: the caller's sink computes the CRC its format uses. Window
// flushes are where progress is reported and the cancel hook is asked.

#include "codecs/byte_stream.hpp"
#include "codecs/codec_result.hpp"

#include <cstdint>
#include <functional>
#include <vector>

namespace varno {

class LzWindow {
public:
    static constexpr std::size_t kMinPending = 32768; // fewer, larger sink writes for small windows
    static constexpr std::size_t kSlack = 64;         // room for chunk-copy overshoot
    static constexpr std::size_t kMaxHistory = 65536;

    struct Setup {
        std::size_t historyBytes = 0;      // farthest a match may reach back (<= kMaxHistory)
        std::uint64_t unpackedSize = 0;    // output cap (kUnknownSize: none)
        std::size_t presetBytes = 0;       // bytes of presetValue in front of the output
        std::uint8_t presetValue = 0;
    };

    // Starts a member. consumedBytes tells the packed bytes used so far (progress on packed
    // input); it is called only at flushes.
    void reset(const Setup& setup, ByteSink& sink, const DecodeOptions& options,
               std::function<std::uint64_t()> consumedBytes);

    // Bytes ever produced (flushed and pending).
    std::uint64_t total() const { return m_flushed + (m_pos - m_history); }
    // Whether the unpacked size has been produced.
    bool full() const { return total() == m_limit; }
    // How far back a match may reach: bytes produced plus the preset run, at most the
    // history size.
    std::size_t reach() const {
        const std::uint64_t r = total() + m_preset;
        return r < m_history ? static_cast<std::size_t>(r) : m_history;
    }

    // Appends one byte. False when the member must stop (status() tells why).
    bool put(std::uint8_t byte) {
        if (m_pos == m_limitPos) return refuseOverLimit();
        m_buffer[m_pos++] = byte;
        return m_pos != m_end || flushFull();
    }
    // Appends bytes as they are; bytes beyond the cap fail with outputFull.
    bool putBytes(std::span<const std::uint8_t> bytes);
    // Appends length bytes copied from distance bytes back, byte by byte in effect (an
    // overlapping copy repeats the pattern). Stops silently at the cap. A distance of 0 or
    // beyond reach() fails with dataError.
    bool copy(std::size_t distance, std::size_t length);

    // Writes the full pending area, keeps its tail as history, reports progress and asks
    // the cancel hook.
    bool flushFull();
    // Reports progress and asks the cancel hook (block boundaries).
    bool checkpoint();
    // Ends the member: on success (or with PendingOnError::write) writes the pending bytes;
    // reports the final progress. The result is the codec's or the window's own failure
    // (write error, cancel, output full, bad reference), whichever came first. The
    // outcome's crc32 is left 0: the sink keeps the checksum.
    DecodeOutcome finish(CodecResult codecResult);

    CodecResult status() const { return m_status; }
    void fail(CodecResult result) {
        if (m_status == CodecResult::ok) m_status = result;
    }

    // Direct access for the fast loops: bytes [pos() - reach(), pos()) are valid history and
    // output; writing may go up to fastEnd() (plus kSlack of overshoot).
    std::uint8_t* data() { return m_buffer.data(); }
    std::size_t pos() const { return m_pos; }
    void setPos(std::size_t pos) { m_pos = pos; }
    // The write position where the pending area is full or the cap is reached, whichever
    // comes first.
    std::size_t fastEnd() const { return m_limitPos < m_end ? m_limitPos : m_end; }
    // Whether pos() is where the pending area must be flushed (and not the cap).
    bool atFlushPoint() const { return m_pos == m_end; }
    std::size_t historySize() const { return m_history; }

private:
    bool refuseOverLimit() {
        fail(CodecResult::outputFull);
        return false;
    }
    void updateLimitPos();
    void reportProgress();
    bool writePending();

    std::vector<std::uint8_t> m_buffer;
    std::size_t m_history = 0;         // H: history bytes kept in front of the pending area
    std::size_t m_end = 0;             // H + P: write position of a full pending area
    std::size_t m_pos = 0;             // next write position, H..m_end
    std::size_t m_preset = 0;          // preset bytes in front of the output
    std::uint64_t m_flushed = 0;       // bytes already handed to the sink
    std::uint64_t m_limit = kUnknownSize;
    std::size_t m_limitPos = 0;        // m_pos at which total() == m_limit (m_end + 1 if beyond)
    CodecResult m_status = CodecResult::ok;
    ByteSink* m_sink = nullptr;
    const DecodeOptions* m_options = nullptr;
    std::function<std::uint64_t()> m_consumed;
    int m_percent = -1;                // last percentage reported
};

} // namespace varno
