// Dynamic LZW (ARC methods 8 and 9, compress, ZOO): codes first bit lowest, 9 bits wide at
// the start and after a clear, one bit wider each time the next free code passes the largest
// code of the current width, up to maxBits.
//
// Code groups (compress, ARC): the original encoders wrote codes in groups of eight (a group
// of n-bit codes is n bytes) and started a fresh group whenever the width changed or the
// table was cleared, leaving the rest of the unfinished group unused. The decoder must skip
// those bits: codes are counted per group, and a width change or a clear first drops what is
// left of the current group at the old width.
//
// Nine bits at most: compress starts every table at 511 as its largest 9-bit code, whatever
// the maximum, so a 9-bit table that fills moves on to 10-bit codes (naming no new entries);
// uncompress and gzip -d read -b9 files that way.
//
// Table: codes 0..255 are the bytes; then the clear code (256) and the end code (257) when
// the format has them; strings take the codes after those. A new entry (previous code, first
// byte of the current string) is made after every code but the first one after the start or
// a clear, while free codes remain (2^maxBits codes in all). The code after a clear is treated
// like the first code of the stream: it must be a byte. (The original compress decoder made a
// throw-away entry 256 from the code before the clear; it could never be reached, and leaving
// it out keeps every prefix pointing at an entry made since the clear.)
//
// Nothing in the input is trusted: a code above the next free code is a data error, and the
// one code equal to it (a string used in the step that defines it) is the previous string
// plus its own first byte. Every entry names an older one as prefix, so no chain can loop
// and no string is longer than the table; lengths are kept per entry for the output writer.

#include "codecs/lzw_dynamic.hpp"

#include "codecs/lzw_string_writer.hpp"

namespace varno {
namespace {

constexpr unsigned kInitialWidth = 9;
constexpr unsigned kClear = 256;
constexpr unsigned kEnd = 257;
constexpr unsigned kGroupCodes = 8;

class DynamicLzw {
public:
    DynamicLzw(LzwState& s, const LzwFormat& f)
        : m_in(s.input), m_out(s.window), m_prefix(s.prefix.data()), m_suffix(s.suffix.data()),
          m_length(s.length.data()), m_stack(s.stack), m_clears(s.clearCodes), m_maxBits(f.maxBits),
          m_clearCode(f.clearCode || f.endCode), m_endCode(f.endCode), m_codeGroups(f.codeGroups),
          m_firstFree(f.endCode ? kEnd + 1 : f.clearCode ? kClear + 1 : kClear), m_tableEnd(1u << f.maxBits) {}

    CodecResult run();

private:
    // The largest code before the width grows: 2^width - 1 below the maximum width, and at
    // the maximum the table's end, which the next free code never passes. Except that 9 bits
    // always start with 511, even as the maximum: a table of 9-bit codes that fills moves on
    // to 10-bit codes (which can name no more entries), as the original decoder did.
    unsigned maxCode() const {
        return m_width < m_maxBits || m_width == kInitialWidth ? (1u << m_width) - 1 : m_tableEnd;
    }
    // Drops the unread codes of the current group at the current width.
    void endGroup() {
        if (!m_codeGroups || m_groupCodes == 0) return;
        unsigned bits = (kGroupCodes - m_groupCodes) * m_width;
        while (bits != 0) {
            const unsigned n = bits < 32 ? bits : 32;
            m_in.need(n);
            m_in.drop(n);
            bits -= n;
        }
        m_groupCodes = 0;
    }

    BitInput& m_in;
    LzWindow& m_out;
    std::uint16_t* m_prefix;
    std::uint8_t* m_suffix;
    std::uint16_t* m_length;
    std::vector<std::uint8_t>& m_stack;
    std::uint64_t& m_clears;
    const unsigned m_maxBits;
    const bool m_clearCode;
    const bool m_endCode;
    const bool m_codeGroups;
    const unsigned m_firstFree;
    const unsigned m_tableEnd;
    unsigned m_width = kInitialWidth;
    unsigned m_groupCodes = 0; // codes read in the current group, 0..7
};

CodecResult DynamicLzw::run() {
    for (unsigned c = 0; c < 256; ++c) {
        m_suffix[c] = static_cast<std::uint8_t>(c);
        m_length[c] = 1;
    }
    unsigned nextFree = m_firstFree;
    int previous = -1;               // no previous code: start of stream or after a clear
    std::uint8_t previousFirst = 0;  // first byte of the previous code's string

    for (;;) {
        if (nextFree > maxCode()) {
            endGroup();
            ++m_width;
        }
        m_in.need(m_width);
        if (m_in.realBits() < m_width) return m_endCode ? CodecResult::truncated : CodecResult::ok;
        const unsigned code = m_in.peek(m_width);
        m_in.drop(m_width);
        m_groupCodes = (m_groupCodes + 1) & (kGroupCodes - 1);

        if (code == kEnd && m_endCode) return CodecResult::ok;

        if (code == kClear && m_clearCode) {
            ++m_clears;
            endGroup();
            m_width = kInitialWidth;
            nextFree = m_firstFree;
            previous = -1;
            continue;
        }
        if (previous < 0) {
            if (code > 255) return CodecResult::dataError;
            if (!m_out.put(static_cast<std::uint8_t>(code))) return m_out.status();
            previous = static_cast<int>(code);
            previousFirst = static_cast<std::uint8_t>(code);
            continue;
        }
        // Past the next free code nothing is defined; at a full table not even that one (only
        // 9-bit tables, read on at 10 bits, have codes that reach there).
        if (code > nextFree || code >= m_tableEnd) return CodecResult::dataError;

        std::uint8_t first = 0;
        const bool selfReference = code == nextFree;
        const unsigned stringCode = selfReference ? static_cast<unsigned>(previous) : code;
        if (!lzw::writeString(m_out, m_stack, m_prefix, m_suffix, stringCode, m_length[stringCode],
                              selfReference ? previousFirst : -1, first)) {
            return m_out.status() == CodecResult::ok ? CodecResult::stackOverflow : m_out.status();
        }
        if (nextFree < m_tableEnd) {
            m_prefix[nextFree] = static_cast<std::uint16_t>(previous);
            m_suffix[nextFree] = first;
            m_length[nextFree] = static_cast<std::uint16_t>(m_length[previous] + 1);
            ++nextFree;
        }
        previous = static_cast<int>(code);
        previousFirst = first;
    }
}

} // namespace

CodecResult runLzw(LzwState& state, const LzwFormat& format) {
    state.clearCodes = 0;
    if (format.maxBits < kInitialWidth || format.maxBits > LzwState::kMaxBits) return CodecResult::unsupportedMethod;
    DynamicLzw decoder(state, format);
    return decoder.run();
}

void resetLzwWindow(LzwState& state, ByteSink& sink, const DecodeOptions& options, std::uint64_t cap) {
    LzWindow::Setup setup;
    setup.historyBytes = 0; // strings come from the table, never from the output
    setup.unpackedSize = cap;
    state.window.reset(setup, sink, options, [&input = state.input] { return input.consumedBytes(); });
}

DecodeOutcome decodeLzw(LzwState& state, ByteSource& source, ByteSink& sink, const DecodeOptions& options,
                        const LzwFormat& format) {
    state.input.reset(source);
    resetLzwWindow(state, sink, options, options.unpackedLimit);
    return state.window.finish(runLzw(state, format));
}

} // namespace varno
