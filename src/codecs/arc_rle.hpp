#pragma once
// ARC run-length expansion ("packed" data, method 3; also the second stage of methods 4, 6,
// 7 and 8) as a sink adapter: a decoder writes its output into ArcRunLengthSink, which
// expands it into the caller's sink. The adapter keeps its state between writes, so the
// decoder may hand it blocks of any size, split anywhere (even between a marker and its
// count).
//
// Coding: 0x90 is the marker. A byte other than the marker is itself and becomes the
// remembered byte; marker + 0 is one 0x90 (not remembered); marker + n (n > 0) repeats the
// remembered byte n - 1 more times. The remembered byte starts as 0.
//
//   ArcRunLengthSink expand(fileSink, unpackedSize);
//   ... decoder writes into expand ...
//   expand.flush();                       // also after a failure: keeps what was decoded
//   if (expand.status() != CodecResult::ok) ...

#include "codecs/byte_stream.hpp"
#include "codecs/codec_result.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace varno {

class ArcRunLengthSink final : public ByteSink {
public:
    static constexpr std::uint8_t kMarker = 0x90;
    static constexpr std::size_t kBufferBytes = 32768;

    // Expanded bytes beyond `limit` are refused: write() then stores what fits, returns false
    // and status() becomes outputFull.
    explicit ArcRunLengthSink(ByteSink& inner, std::uint64_t limit = kUnknownSize);

    // Expands data; false when the limit is reached or the inner sink refused bytes.
    bool write(std::span<const std::uint8_t> data) override;
    // Hands the buffered expanded bytes to the inner sink.
    bool flush();

    // ok, outputFull (the limit) or writeError (the inner sink).
    CodecResult status() const { return m_status; }
    // Expanded bytes produced so far (flushed or buffered).
    std::uint64_t produced() const { return m_flushed + m_used; }
    // Expanded bytes the inner sink has taken.
    std::uint64_t flushedBytes() const { return m_flushed; }
    // The last byte written was a marker whose count byte has not come yet: the packed
    // stream ended inside a run.
    bool insideRun() const { return m_afterMarker; }

private:
    bool emit(const std::uint8_t* bytes, std::size_t count);
    bool emitRun(std::uint8_t byte, std::size_t count);
    bool room(std::size_t& count);
    bool spill();

    ByteSink& m_inner;
    std::vector<std::uint8_t> m_buffer;   // expanded bytes not yet handed on
    std::size_t m_used = 0;               // bytes pending in m_buffer
    std::uint64_t m_flushed = 0;          // bytes already handed to m_inner
    std::uint64_t m_limit;                // most expanded bytes allowed
    std::uint8_t m_remembered = 0;        // the byte a run repeats
    bool m_afterMarker = false;           // the next byte is a run count
    CodecResult m_status = CodecResult::ok;
};

} // namespace varno
