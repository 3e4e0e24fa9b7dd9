/*
 * Keeps a two-half output buffer for the decoders: put, putBytes and copy append to the pending
 * half, and reaching kEnd triggers flushFull, which writes the half to the sink, folds it into the
 * CRC, slides it into the history half, recomputes the limit position and runs checkpoint. The
 * first failure is kept in m_status, and later failures do not replace it. finish ends a stream
 * and records where its bytes stopped, so resume can rebuild the history for the next stream of a
 * chain.
 */
#include "codecs/output_window.hpp"

#include "codecs/crc.hpp"

#include <algorithm>
#include <cstring>

namespace varno {

void OutputWindow::reset(ByteSink& sink, const DecodeOptions& options, const BitInput& input) {
    std::fill(m_buffer.begin(), m_buffer.begin() + kHistory, std::uint8_t{0});
    m_pos = kHistory;
    m_flushed = 0;
    m_preset = 0;
    m_finishedPos = kHistory;
    startStream(sink, options, input);
}

void OutputWindow::resume(ByteSink& sink, const DecodeOptions& options, const BitInput& input) {
    // The last stream's final bytes sit at [kHistory, m_finishedPos), already written: the
    // history is the 32 KiB ending there.
    const std::size_t tail = m_finishedPos - kHistory;
    // The history is the 32 KiB ending at m_finishedPos, so it starts tail bytes in. For example,
    // a stream that finished at kHistory + 1000 moves buffer[1000, 33768) to the front. A stream
    // that ended right after a flush or a discard leaves tail at 0, and nothing moves.
    if (tail != 0) std::memmove(m_buffer.data(), m_buffer.data() + tail, kHistory);
    const std::uint64_t known = m_preset + m_flushed;
    // Adds the bytes this stream flushed to the bytes the earlier streams left, capped at 32 KiB.
    // reach() then permits matches into them. For example, 10,000 bytes so far gives a preset of
    // 10,000.
    m_preset = known < kHistory ? static_cast<std::size_t>(known) : kHistory;
    m_finishedPos = kHistory;
    m_pos = kHistory;
    m_flushed = 0;
    startStream(sink, options, input);
}

void OutputWindow::startStream(ByteSink& sink, const DecodeOptions& options, const BitInput& input) {
    m_limit = options.unpackedLimit;
    m_crc = 0xFFFFFFFFu;
    m_status = CodecResult::ok;
    m_sink = &sink;
    m_input = &input;
    m_options = &options;
    m_percent = -1;
    updateLimitPos();
}

void OutputWindow::updateLimitPos() {
    // m_pos never exceeds kEnd, so kEnd + 1 is never reached and the limit test never fires in
    // this window.
    m_limitPos = kEnd + 1;
    if (m_limit == kUnknownSize) return;
    const std::uint64_t left = m_limit - total();
    // For example, with a limit of 100, nothing produced yet and m_pos at kHistory, the limit
    // position is kHistory + 100.
    if (left <= kEnd - m_pos) m_limitPos = m_pos + static_cast<std::size_t>(left);
}

bool OutputWindow::putBytes(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        if (m_pos == m_limitPos) return refuseOverLimit();
        // Each chunk stops at whichever comes first, the window end or the output limit. The next
        // pass then flushes or refuses.
        const std::size_t room = std::min(kEnd, m_limitPos) - m_pos;
        const std::size_t n = std::min(room, bytes.size());
        std::memcpy(m_buffer.data() + m_pos, bytes.data(), n);
        m_pos += n;
        bytes = bytes.subspan(n);
        if (m_pos == kEnd && !flushFull()) return false;
    }
    return true;
}

bool OutputWindow::copy(std::size_t distance, std::size_t length) {
    while (length != 0) {
        if (m_pos == m_limitPos) return refuseOverLimit();
        const std::size_t room = std::min(kEnd, m_limitPos) - m_pos;
        const std::size_t n = std::min(room, length);
        std::uint8_t* dst = m_buffer.data() + m_pos;
        const std::uint8_t* src = dst - distance;
        // When the chunk does not overlap its source, memcpy is used. Otherwise bytes are copied
        // one at a time so the pattern repeats: distance 2 and length 5 after "ab" gives "ababa".
        if (distance >= n) {
            std::memcpy(dst, src, n);
        } else {
            for (std::size_t i = 0; i < n; ++i) dst[i] = src[i];
        }
        m_pos += n;
        length -= n;
        if (m_pos == kEnd && !flushFull()) return false;
    }
    return true;
}

bool OutputWindow::writePending() {
    const std::span<const std::uint8_t> pending(m_buffer.data() + kHistory, m_pos - kHistory);
    if (pending.empty()) return true;
    if (!m_sink->write(pending)) {
        fail(CodecResult::writeError);
        return false;
    }
    // m_crc is the raw register, and finish inverts it.
    if (m_options->computeCrc32) m_crc = crc32Update(m_crc, pending);
    m_flushed += pending.size();
    return true;
}

bool OutputWindow::flushFull() {
    if (!writePending()) return false;
    // The two halves are exactly kHistory each and do not overlap, so memcpy is enough.
    std::memcpy(m_buffer.data(), m_buffer.data() + kHistory, kHistory);
    m_pos = kHistory;
    updateLimitPos();
    return checkpoint();
}

void OutputWindow::reportProgress() {
    const DecodeOptions& o = *m_options;
    if (o.progressTotal == 0 || !o.onProgress) return;
    const std::uint64_t done =
        o.progressBasis == ProgressBasis::packedInput ? m_input->consumedBytes() : total();
    const int percent = done >= o.progressTotal
                            ? 100
                            : static_cast<int>(done * 100 / o.progressTotal);
    if (percent != m_percent) {
        m_percent = percent;
        o.onProgress(static_cast<unsigned>(percent));
    }
}

bool OutputWindow::checkpoint() {
    if (m_status != CodecResult::ok) return false;
    reportProgress();
    if (m_options->cancelRequested && m_options->cancelRequested()) {
        fail(CodecResult::cancelled);
        return false;
    }
    return true;
}

void OutputWindow::discardPending() {
    m_pos = kHistory;
    updateLimitPos();
}

DecodeOutcome OutputWindow::finish(CodecResult codecResult) {
    // A failure the window saw first is why the codec stopped; it wins.
    CodecResult result = m_status != CodecResult::ok ? m_status : codecResult;
    // Pending bytes are written on success, or when the options ask for them on error. After a
    // write error they are not written, since that write has already failed.
    const bool keepPending = result == CodecResult::ok ||
                             (m_options->pendingOnError == PendingOnError::write &&
                              result != CodecResult::writeError);
    // A failing final write only turns an ok into writeError; any earlier failure is kept.
    if (keepPending && !writePending() && result == CodecResult::ok) result = CodecResult::writeError;
    // Discarded pending bytes are not counted as history by a following resume.
    m_finishedPos = keepPending ? m_pos : kHistory;
    m_pos = kHistory;
    if (result == CodecResult::ok) reportProgress();

    DecodeOutcome outcome;
    outcome.result = result;
    outcome.crc32 = m_options->computeCrc32 ? ~m_crc : 0;
    outcome.unpackedBytes = m_flushed;
    outcome.packedBytes = m_input->consumedBytes();
    return outcome;
}

} // namespace varno
