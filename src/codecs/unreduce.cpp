// Unreduce (ZIP methods 2..5, compression factor f = method - 1).
//
// The stream opens with 256 follower sets (for preceding byte 255 down to 0: a 6-bit count,
// then that many bytes). Each byte is then either a follower index (a 0 bit, then just enough
// bits to index the set) or a literal (a 1 bit and 8 bits, or 8 bits when the set is empty).
// The bytes run through an expander in which 144 (DLE) starts a copy: DLE 0 is a plain 144;
// DLE V [extra length] D copies (V & mask) + 3 (+ extra) bytes from up to 4,096 bytes back.
// Copies read the OutputWindow, whose zero-filled history gives the zeros the method defines
// before the start of the output; 4,096 is far inside its 32 KiB. The member ends at the
// unpacked size; a copy crossing it is cut there.

#include "codecs/unreduce.hpp"

#include <algorithm>
#include <bit>

namespace varno {
namespace {

constexpr std::uint8_t kDle = 144;

class Unreducer {
public:
    Unreducer(UnreduceState& s, unsigned factor, std::uint64_t size, const UnreduceRules& rules)
        : m_s(s), m_in(s.input), m_out(s.window), m_factor(factor), m_size(size), m_rules(rules) {}

    CodecResult run();

private:
    CodecResult readFollowerSets();
    bool expand(std::uint8_t byte);

    UnreduceState& m_s;
    BitInput& m_in;
    OutputWindow& m_out;
    unsigned m_factor;
    std::uint64_t m_size;
    const UnreduceRules& m_rules;
    unsigned m_state = 0;  // expander: 0 plain, 1 after DLE, 2 extra length due, 3 distance due
    unsigned m_high = 0;   // the byte after DLE (length bits and high distance bits)
    unsigned m_length = 0;
};

CodecResult Unreducer::readFollowerSets() {
    for (int set = 255; set >= 0; --set) {
        const unsigned count = m_in.take(6);
        if (m_in.overrun()) return CodecResult::truncated;
        if (count > m_rules.maxFollowers) return CodecResult::dataError;
        auto& followers = m_s.followers[static_cast<std::size_t>(set)];
        followers.fill(0);
        for (unsigned i = 0; i < count; ++i) followers[i] = static_cast<std::uint8_t>(m_in.take(8));
        m_s.followerCount[static_cast<std::size_t>(set)] = static_cast<std::uint8_t>(count);
    }
    return m_in.overrun() ? CodecResult::truncated : CodecResult::ok;
}

bool Unreducer::expand(std::uint8_t byte) {
    switch (m_state) {
    case 0:
        if (byte == kDle) {
            m_state = 1;
            return true;
        }
        return m_out.put(byte);
    case 1:
        if (byte == 0) {
            m_state = 0;
            return m_out.put(kDle);
        }
        m_high = byte;
        m_length = byte & (0x7Fu >> (m_factor - 1));
        m_state = m_length == (0x7Fu >> (m_factor - 1)) ? 2 : 3;
        return true;
    case 2:
        m_length += byte;
        m_state = 3;
        return true;
    default: {
        m_state = 0;
        const std::size_t distance = ((m_high >> (8 - m_factor)) << 8) + byte + 1;
        const std::uint64_t left = m_size - m_out.total();
        return m_out.copy(distance, static_cast<std::size_t>(std::min<std::uint64_t>(m_length + 3, left)));
    }
    }
}

CodecResult Unreducer::run() {
    if (m_size == 0) return CodecResult::ok; // an empty member may carry no data at all
    if (const CodecResult r = readFollowerSets(); r != CodecResult::ok) return r;
    unsigned previous = 0;
    while (m_out.total() < m_size) {
        const unsigned count = m_s.followerCount[previous];
        unsigned byte;
        if (count != 0 && m_in.take(1) == 0) {
            // Bits to index a set of `count`: 1 for 1..2, 2 for 3..4, ... 6 for 33..63.
            const unsigned indexBits = std::max(1u, static_cast<unsigned>(std::bit_width(count - 1)));
            byte = m_s.followers[previous][m_in.take(indexBits)];
        } else {
            byte = m_in.take(8);
        }
        if (m_in.overrun()) return CodecResult::truncated;
        if (!expand(static_cast<std::uint8_t>(byte))) return m_out.status();
        previous = byte;
    }
    return CodecResult::ok;
}

} // namespace

DecodeOutcome unreduce(UnreduceState& state, ByteSource& source, ByteSink& sink, unsigned factor,
                       std::uint64_t unpackedSize, const DecodeOptions& options, const UnreduceRules& rules) {
    DecodeOptions bounded = options;
    bounded.unpackedLimit = std::min(options.unpackedLimit, unpackedSize);
    state.input.reset(source);
    state.window.reset(sink, bounded, state.input);
    if (factor < 1 || factor > 4) return state.window.finish(CodecResult::unsupportedMethod);
    Unreducer decoder(state, factor, bounded.unpackedLimit, rules);
    return state.window.finish(decoder.run());
}

} // namespace varno
