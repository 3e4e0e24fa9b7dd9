// Unshrink (ZIP method 1): LZW with codes of 9 to 13 bits, first bit lowest.
//
// Codes 0..255 are the bytes, 256 is the control code (followed by 1: codes grow by one bit;
// 2: partial clear), 257..8191 are strings, each a prefix code plus one byte. New strings take
// the lowest unused code. A partial clear frees every string code that no string uses as its
// prefix. Sizes: 8,192 codes because codes never exceed 13 bits; the decode stack holds at
// most 8,191 bytes, the longest chain a table of 8,192 codes can form without a cycle.
//
// Nothing in the input is trusted: a code width past 13 bits is refused (codes would leave
// the table), a chain through an unused code (the prefix of a string was cleared since)
// continues with the previous string as the published method does, and a chain longer than
// the stack (only a damaged stream can loop) fails with stackOverflow.

#include "codecs/unshrink.hpp"

#include <algorithm>

namespace varno {
namespace {

constexpr int kCodes = 8192;
constexpr int kControl = 256;
constexpr int kFirstString = 257;
constexpr unsigned kInitialWidth = 9;
constexpr unsigned kMaxWidth = 13;
constexpr std::int16_t kUnused = -1;
constexpr std::size_t kStackSize = kCodes - 1;

class Unshrinker {
public:
    Unshrinker(UnshrinkState& s, const UnshrinkRules& rules)
        : m_in(s.input), m_out(s.window), m_parent(s.parent), m_char(s.character), m_stack(s.stack),
          m_hasChild(s.hasChild), m_rules(rules) {}

    CodecResult run();

private:
    // The next code of the current width, or -1 when fewer bits than that are left.
    int readCode() {
        m_in.need(m_width);
        if (m_in.realBits() < m_width) return -1;
        return static_cast<int>(m_in.take(m_width));
    }
    void partialClear();
    void advanceFree() {
        while (m_nextFree < kCodes && m_parent[static_cast<std::size_t>(m_nextFree)] != kUnused) ++m_nextFree;
    }

    BitInput& m_in;
    OutputWindow& m_out;
    std::vector<std::int16_t>& m_parent;
    std::vector<std::uint8_t>& m_char;
    std::vector<std::uint8_t>& m_stack;
    std::vector<std::uint8_t>& m_hasChild;
    const UnshrinkRules& m_rules;
    unsigned m_width = kInitialWidth;
    int m_nextFree = kFirstString;
};

void Unshrinker::partialClear() {
    std::fill(m_hasChild.begin(), m_hasChild.end(), std::uint8_t{0});
    for (int c = kFirstString; c < kCodes; ++c) {
        const int p = m_parent[static_cast<std::size_t>(c)];
        if (p >= kFirstString) m_hasChild[static_cast<std::size_t>(p)] = 1;
    }
    for (int c = kFirstString; c < kCodes; ++c) {
        if (!m_hasChild[static_cast<std::size_t>(c)]) {
            m_parent[static_cast<std::size_t>(c)] = kUnused;
            m_char[static_cast<std::size_t>(c)] = 0;
        }
    }
    m_nextFree = kFirstString;
    advanceFree();
}

CodecResult Unshrinker::run() {
    for (int c = 0; c < kCodes; ++c) {
        m_parent[static_cast<std::size_t>(c)] = c < kControl ? std::int16_t{0} : kUnused;
        m_char[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c < kControl ? c : 0);
    }
    // Code 256 is never a string; keeping it "used" keeps it out of the free codes.
    m_parent[kControl] = 0;

    int previous = readCode();
    if (previous < 0) return CodecResult::ok; // no data at all: an empty member
    if (previous >= kControl) return CodecResult::badBlock;
    std::uint8_t previousFirst = static_cast<std::uint8_t>(previous);
    if (!m_out.put(previousFirst)) return m_out.status();

    for (;;) {
        const int code = readCode();
        if (code < 0) return CodecResult::ok;
        if (code == kControl) {
            const int control = readCode();
            if (control < 0) return CodecResult::ok;
            if (control == 1) {
                if (m_width == kMaxWidth) return CodecResult::invalidCode;
                ++m_width;
            } else if (control == 2) {
                partialClear();
            } else if (m_rules.unknownControlIsError) {
                return CodecResult::badBlock;
            }
            continue;
        }

        // Collect the string's bytes from its end; an unused code is the string being
        // defined by this very step: the previous string plus its own first byte.
        std::size_t depth = 0;
        int walk = code;
        while (walk >= kFirstString) {
            if (depth == kStackSize) return CodecResult::stackOverflow;
            if (m_parent[static_cast<std::size_t>(walk)] == kUnused) {
                m_stack[depth++] = previousFirst;
                walk = previous;
            } else {
                m_stack[depth++] = m_char[static_cast<std::size_t>(walk)];
                walk = m_parent[static_cast<std::size_t>(walk)];
            }
        }
        const auto first = static_cast<std::uint8_t>(walk);
        if (!m_out.put(first)) return m_out.status();
        while (depth != 0)
            if (!m_out.put(m_stack[--depth])) return m_out.status();

        if (m_nextFree < kCodes) {
            m_parent[static_cast<std::size_t>(m_nextFree)] = static_cast<std::int16_t>(previous);
            m_char[static_cast<std::size_t>(m_nextFree)] = first;
            ++m_nextFree;
            advanceFree();
        }
        previous = code;
        previousFirst = first;
    }
}

} // namespace

DecodeOutcome unshrink(UnshrinkState& state, ByteSource& source, ByteSink& sink,
                       const DecodeOptions& options, const UnshrinkRules& rules) {
    state.parent.resize(kCodes);
    state.character.resize(kCodes);
    state.stack.resize(kStackSize);
    state.hasChild.resize(kCodes);
    state.input.reset(source);
    state.window.reset(sink, options, state.input);
    Unshrinker decoder(state, rules);
    return state.window.finish(decoder.run());
}

} // namespace varno
