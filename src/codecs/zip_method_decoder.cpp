/*
 * Routes one member's compressed data to the decoder for its method number, using either the
 * archive manager's rule set or the ZIP engine's, as chosen at construction. decode narrows the
 * caller's output limit to the header's unpacked size. It then refuses any method that accepts()
 * rejects and dispatches by number. Each decoder's state is created on first use and reused by
 * later calls on the same object. Stored data has no state of its own and borrows the inflate
 * state's bit input and output window.
 */
#include "codecs/zip_method_decoder.hpp"

#include <algorithm>

namespace varno {

ZipMethodDecoder::ZipMethodDecoder(DecoderRules rules, std::initializer_list<unsigned> accepted)
    : m_rules(rules), m_accepted(accepted) {}

bool ZipMethodDecoder::accepts(unsigned method) const {
    // Only 0..6 and 8 are known, so method 7 is refused even when m_accepted lists it. This also
    // means the switch's default case in decode is reached only by method 8.
    const bool known = method <= 6 || method == 8;
    // A method must be both known and listed in m_accepted; a constructor list of {0, 8} therefore
    // refuses shrunk, reduced and imploded data.
    return known && std::find(m_accepted.begin(), m_accepted.end(), method) != m_accepted.end();
}

// Stored data passes through the output window too, so it gets the same CRC, 32 KiB
// writes, progress, cancel checks and size cap as decoded data.
DecodeOutcome ZipMethodDecoder::copyStored(ByteSource& source, ByteSink& sink, std::uint64_t unpackedSize,
                                           const DecodeOptions& options) {
    // Stored members reuse the inflate state, so a run mixing stored and deflated members keeps
    // one set of buffers.
    if (!m_inflate) m_inflate = std::make_unique<InflateState>();
    BitInput& in = m_inflate->input;
    OutputWindow& out = m_inflate->window;
    in.reset(source);
    out.reset(sink, options, in);
    while (in.fillBuffer()) {
        const std::span<const std::uint8_t> block(in.m_next, static_cast<std::size_t>(in.m_end - in.m_next));
        // Every buffered byte is taken in one block, and m_next is moved to m_end so those bytes
        // count as consumed before the next fill.
        in.m_next = in.m_end;
        // A false from putBytes ends the copy early; finish still reports whatever total the
        // window reached.
        if (!out.putBytes(block)) break;
    }
    // Data that ends before the size the header gives is cut short, not a smaller file.
    const bool cutShort = unpackedSize != kUnknownSize && out.total() < unpackedSize;
    return out.finish(cutShort ? CodecResult::truncated : CodecResult::ok);
}

DecodeOutcome ZipMethodDecoder::decode(unsigned method, std::uint16_t generalPurposeFlags, std::uint64_t unpackedSize,
                                       ByteSource& source, ByteSink& sink, const DecodeOptions& options) {
    const bool manager = m_rules == DecoderRules::archiveManager;
    DecodeOptions capped = options;
    // The cap goes on a copy, so the caller's options stay unchanged. Example: a limit of
    // 1,000,000 with a header size of 4,096 stops output at 4,096.
    capped.unpackedLimit = std::min(options.unpackedLimit, unpackedSize);
    if (!accepts(method)) {
        DecodeOutcome refused;
        refused.result = CodecResult::unsupportedMethod;
        // The refusal happens before any decoder state is made, so nothing is read from source or
        // written to sink.
        refused.crc32 = 0;
        return refused;
    }
    switch (method) {
    case 0:
        return copyStored(source, sink, unpackedSize, capped);
    case 1:
        if (!m_unshrink) m_unshrink = std::make_unique<UnshrinkState>();
        return unshrink(*m_unshrink, source, sink, capped,
                        manager ? UnshrinkRules::archiveManager() : UnshrinkRules::zipEngine());
    case 2:
    case 3:
    case 4:
    case 5:
        if (!m_unreduce) m_unreduce = std::make_unique<UnreduceState>();
        // method - 1 turns methods 2..5 into 1..4; for example, method 4 (kReduced3) passes 3.
        return unreduce(*m_unreduce, source, sink, method - 1, unpackedSize, capped,
                        manager ? UnreduceRules::archiveManager() : UnreduceRules::zipEngine());
    case 6:
        if (!m_explode) m_explode = std::make_unique<ExplodeState>();
        // Only explode receives the general purpose flags, since bits 1 and 2 select its window
        // size and tree count.
        return explode(*m_explode, source, sink, generalPurposeFlags, unpackedSize, capped,
                       manager ? ExplodeRules::archiveManager() : ExplodeRules::zipEngine());
    default:
        if (!m_inflate) m_inflate = std::make_unique<InflateState>();
        return inflate(*m_inflate, source, sink, capped,
                       manager ? InflateRules::archiveManager() : InflateRules::zipEngine());
    }
}

} // namespace varno
