#include "codecs/arc_method_decoder.hpp"

#include "codecs/arc_rle.hpp"

#include <algorithm>

namespace varno {
namespace {

constexpr unsigned kCrunchWidthByte = 12; // method 8 names its widest code in front of the codes

} // namespace

DecodeOutcome ArcMethodDecoder::decodeStage(unsigned method, ByteSource& source, ByteSink& sink,
                                            const DecodeOptions& options) {
    switch (method) {
    case 1:
    case 2:
    case 3:
        return m_stored.decode(0, 0, kUnknownSize, source, sink, options);
    case 4:
        if (!m_squeeze) m_squeeze = std::make_unique<SqueezeState>();
        return unsqueeze(*m_squeeze, source, sink, options);
    case 5:
    case 6:
    case 7:
        if (!m_crunch) m_crunch = std::make_unique<CrunchState>();
        return uncrunch(*m_crunch, source, sink, options,
                        method == 7 ? CrunchHash::multiplicative : CrunchHash::midSquare);
    default:
        break;
    }
    if (!m_lzw) m_lzw = std::make_unique<LzwState>();
    if (method == 9) return decodeLzw(*m_lzw, source, sink, options, LzwFormat{13, true});
    LzwState& s = *m_lzw;
    s.input.reset(source);
    resetLzwWindow(s, sink, options, options.unpackedLimit);
    const std::uint32_t width = s.input.take(8);
    const CodecResult r = s.input.overrun()             ? CodecResult::truncated
                          : width != kCrunchWidthByte ? CodecResult::dataError
                                                      : runLzw(s, LzwFormat{kCrunchWidthByte, true});
    return s.window.finish(r);
}

DecodeOutcome ArcMethodDecoder::decode(unsigned method, std::uint64_t unpackedSize, ByteSource& source,
                                       ByteSink& sink, const DecodeOptions& options) {
    DecodeOutcome outcome;
    if (!supports(method)) {
        outcome.result = CodecResult::unsupportedMethod;
        return outcome;
    }
    DecodeOptions capped = options;
    capped.unpackedLimit = std::min(options.unpackedLimit, unpackedSize);

    if (!usesRunLength(method)) {
        outcome = decodeStage(method, source, sink, capped);
    } else {
        // The cap belongs to the expanded output; the stage before it runs uncapped and is
        // stopped by the expander refusing bytes.
        ArcRunLengthSink expand(sink, capped.unpackedLimit);
        DecodeOptions stage = capped;
        stage.unpackedLimit = kUnknownSize;
        outcome = decodeStage(method, source, expand, stage);
        CodecResult result = expand.status() != CodecResult::ok ? expand.status() : outcome.result;
        const bool keep = result == CodecResult::ok ||
                          (options.pendingOnError == PendingOnError::write && result != CodecResult::writeError);
        if (keep && !expand.flush()) result = CodecResult::writeError;
        if (result == CodecResult::ok && expand.insideRun()) result = CodecResult::truncated;
        // arc 5.21 ends squeezed data with a broken end-of-file code: its bits, and the filler
        // after them, decode as a few more symbols (arc itself then fails its own CRC check).
        // Squeezed data therefore ends at the header's size.
        if (method == 4 && result == CodecResult::outputFull && unpackedSize == capped.unpackedLimit &&
            expand.flushedBytes() == unpackedSize)
            result = CodecResult::ok;
        outcome.result = result;
        outcome.unpackedBytes = expand.flushedBytes();
    }
    outcome.crc32 = 0;
    if (outcome.result == CodecResult::ok && unpackedSize != kUnknownSize && outcome.unpackedBytes < unpackedSize)
        outcome.result = CodecResult::truncated;
    return outcome;
}

} // namespace varno
