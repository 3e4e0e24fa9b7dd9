// ARC run-length expansion. Literal stretches between markers are found with memchr and
// copied as blocks; a run is a memset. Output gathers in a 32 KiB buffer, so the inner sink
// sees few large writes whatever sizes the decoder hands in.

#include "codecs/arc_rle.hpp"

#include <algorithm>
#include <cstring>

namespace varno {

ArcRunLengthSink::ArcRunLengthSink(ByteSink& inner, std::uint64_t limit)
    : m_inner(inner), m_buffer(kBufferBytes), m_limit(limit) {}

bool ArcRunLengthSink::spill() {
    if (m_used == 0) return true;
    if (!m_inner.write(std::span<const std::uint8_t>(m_buffer.data(), m_used))) {
        m_status = CodecResult::writeError;
        m_used = 0;
        return false;
    }
    m_flushed += m_used;
    m_used = 0;
    return true;
}

bool ArcRunLengthSink::flush() { return m_status != CodecResult::writeError && spill(); }

// Cuts count down to what the limit still allows; false (and outputFull) when it had to.
bool ArcRunLengthSink::room(std::size_t& count) {
    const std::uint64_t left = m_limit - produced();
    if (count <= left) return true;
    count = static_cast<std::size_t>(left);
    m_status = CodecResult::outputFull;
    return false;
}

bool ArcRunLengthSink::emit(const std::uint8_t* bytes, std::size_t count) {
    const bool whole = room(count);
    while (count != 0) {
        if (m_used == m_buffer.size() && !spill()) return false;
        const std::size_t n = std::min(count, m_buffer.size() - m_used);
        std::memcpy(m_buffer.data() + m_used, bytes, n);
        m_used += n;
        bytes += n;
        count -= n;
    }
    return whole;
}

bool ArcRunLengthSink::emitRun(std::uint8_t byte, std::size_t count) {
    const bool whole = room(count);
    while (count != 0) {
        if (m_used == m_buffer.size() && !spill()) return false;
        const std::size_t n = std::min(count, m_buffer.size() - m_used);
        std::memset(m_buffer.data() + m_used, byte, n);
        m_used += n;
        count -= n;
    }
    return whole;
}

bool ArcRunLengthSink::write(std::span<const std::uint8_t> data) {
    if (m_status != CodecResult::ok) return false;
    const std::uint8_t* p = data.data();
    const std::uint8_t* const end = p + data.size();
    while (p != end) {
        if (m_afterMarker) {
            const std::uint8_t count = *p++;
            m_afterMarker = false;
            const bool ok = count == 0 ? emit(&kMarker, 1) : emitRun(m_remembered, count - 1u);
            if (!ok) return false;
            continue;
        }
        const auto* marker = static_cast<const std::uint8_t*>(std::memchr(p, kMarker, static_cast<std::size_t>(end - p)));
        const std::uint8_t* stretchEnd = marker ? marker : end;
        if (stretchEnd != p) {
            m_remembered = stretchEnd[-1];
            if (!emit(p, static_cast<std::size_t>(stretchEnd - p))) return false;
            p = stretchEnd;
        }
        if (marker) {
            m_afterMarker = true;
            ++p;
        }
    }
    return true;
}

} // namespace varno
