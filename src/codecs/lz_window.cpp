/*
 * Runs one member through the window: reset lays out history and pending area, put, putBytes and
 * copy append up to fastEnd() and call flushFull whenever the pending area fills, and finish
 * writes what is left. flushFull writes to the sink, slides the tail back as history and calls
 * checkpoint. m_limitPos, recomputed after reset and after each flush, is where the cap stops
 * writing. m_status keeps the first failure; later fail calls leave it as it is.
 */
#include "codecs/lz_window.hpp"

#include <algorithm>
#include <cstring>

namespace varno {

void LzWindow::reset(const Setup& setup, ByteSink& sink, const DecodeOptions& options,
                     std::function<std::uint64_t()> consumedBytes) {
    m_history = std::min(setup.historyBytes, kMaxHistory);
    // The pending area is never smaller than kMinPending: a 4,096-byte history gives m_end = 4,096
    // + 32,768 = 36,864. The buffer only grows, so it is reused across members.
    const std::size_t pending = std::max(m_history, kMinPending);
    m_end = m_history + pending;
    if (m_buffer.size() < m_end + kSlack) m_buffer.resize(m_end + kSlack);
    // The history starts zeroed so that nothing of an earlier member can leak into this
    // one; the preset run sits right in front of the first output byte.
    m_preset = std::min(setup.presetBytes, m_history);
    // With H = 4,096 and 4,036 preset bytes, bytes 0..59 are zero and 60..4,095 hold presetValue.
    std::fill(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(m_history - m_preset), std::uint8_t{0});
    std::fill(m_buffer.begin() + static_cast<std::ptrdiff_t>(m_history - m_preset),
              m_buffer.begin() + static_cast<std::ptrdiff_t>(m_history), setup.presetValue);
    m_pos = m_history;
    m_flushed = 0;
    m_limit = setup.unpackedSize;
    m_status = CodecResult::ok;
    m_sink = &sink;
    m_options = &options;
    m_consumed = std::move(consumedBytes);
    m_percent = -1;
    updateLimitPos();
}

void LzWindow::updateLimitPos() {
    // m_pos never reaches m_end + 1, so the cap tests never fire while the cap lies beyond this
    // pending area.
    m_limitPos = m_end + 1;
    if (m_limit == kUnknownSize) return;
    const std::uint64_t left = m_limit - total();
    // Example: at reset, pos = H and total() = 0, so a cap of 100 gives m_limitPos = H + 100.
    if (left <= m_end - m_pos) m_limitPos = m_pos + static_cast<std::size_t>(left);
}

bool LzWindow::putBytes(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        // Being at the cap with bytes still to append means the cap is exceeded.
        if (m_pos == m_limitPos) return refuseOverLimit();
        const std::size_t n = std::min(fastEnd() - m_pos, bytes.size());
        std::memcpy(m_buffer.data() + m_pos, bytes.data(), n);
        m_pos += n;
        bytes = bytes.subspan(n);
        if (m_pos == m_end && !flushFull()) return false;
    }
    return true;
}

bool LzWindow::copy(std::size_t distance, std::size_t length) {
    if (distance == 0 || distance > reach()) {
        fail(CodecResult::dataError);
        return false;
    }
    // At the cap the rest of length is dropped and the call still succeeds.
    while (length != 0 && m_pos != m_limitPos) {
        const std::size_t n = std::min(fastEnd() - m_pos, length);
        std::uint8_t* dst = m_buffer.data() + m_pos;
        const std::uint8_t* src = dst - distance;
        // With distance >= n the ranges do not overlap; otherwise the forward loop rereads bytes
        // it just wrote, so distance 1 repeats one byte n times.
        if (distance >= n) {
            std::memcpy(dst, src, n);
        } else {
            for (std::size_t i = 0; i < n; ++i) dst[i] = src[i];
        }
        m_pos += n;
        length -= n;
        if (m_pos == m_end && !flushFull()) return false;
    }
    return true;
}

bool LzWindow::writePending() {
    const std::span<const std::uint8_t> pending(m_buffer.data() + m_history, m_pos - m_history);
    if (pending.empty()) return true;
    if (!m_sink->write(pending)) {
        fail(CodecResult::writeError);
        return false;
    }
    // m_flushed grows only after the sink accepted the bytes.
    m_flushed += pending.size();
    return true;
}

bool LzWindow::flushFull() {
    if (!writePending()) return false;
    // The last H bytes become the history; they may overlap it when P < 2H.
    std::memmove(m_buffer.data(), m_buffer.data() + m_pos - m_history, m_history);
    m_pos = m_history;
    // m_pos moved back, so the cap position is recomputed from total().
    updateLimitPos();
    return checkpoint();
}

void LzWindow::reportProgress() {
    const DecodeOptions& o = *m_options;
    if (o.progressTotal == 0 || !o.onProgress) return;
    const std::uint64_t done =
        o.progressBasis == ProgressBasis::packedInput ? (m_consumed ? m_consumed() : 0) : total();
    // m_percent starts at -1, so the first report always fires; later ones only on a change.
    const int percent = done >= o.progressTotal ? 100 : static_cast<int>(done * 100 / o.progressTotal);
    if (percent != m_percent) {
        m_percent = percent;
        o.onProgress(static_cast<unsigned>(percent));
    }
}

bool LzWindow::checkpoint() {
    if (m_status != CodecResult::ok) return false;
    reportProgress();
    if (m_options->cancelRequested && m_options->cancelRequested()) {
        fail(CodecResult::cancelled);
        return false;
    }
    return true;
}

DecodeOutcome LzWindow::finish(CodecResult codecResult) {
    // A failure the window saw first is why the codec stopped; it wins.
    CodecResult result = m_status != CodecResult::ok ? m_status : codecResult;
    // Pending bytes are written on success, or under PendingOnError::write unless the failure was
    // a write error.
    const bool keepPending = result == CodecResult::ok ||
                             (m_options->pendingOnError == PendingOnError::write &&
                              result != CodecResult::writeError);
    // A failed final write turns success into writeError but leaves an earlier failure unchanged.
    if (keepPending && !writePending() && result == CodecResult::ok) result = CodecResult::writeError;
    m_pos = m_history;
    if (result == CodecResult::ok) reportProgress();

    DecodeOutcome outcome;
    outcome.result = result;
    // unpackedBytes counts only bytes the sink accepted; discarded pending bytes are not included.
    outcome.unpackedBytes = m_flushed;
    outcome.packedBytes = m_consumed ? m_consumed() : 0;
    return outcome;
}

} // namespace varno
