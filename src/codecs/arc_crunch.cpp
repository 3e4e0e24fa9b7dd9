// Uncrunch (ARC methods 5 to 7): LZW with 12-bit codes whose table is a hash table. A code is
// not a counter but the slot where the encoder's hash put the string, so the decoder must
// insert every string exactly as the encoder did: the 256 bytes first (byte 0 to 255, with no
// predecessor), then one string per code after the first, (previous code, first byte of the
// current string), while free slots remain (3,840 of them).
//
// Insertion: slot = hash(predecessor, follower). A free slot takes the string. A used one:
// follow its chain of `next` links to the end, probe from (end + 101) mod 4096 upwards,
// wrapping, to the first free slot, and link it to that end. The hashes reproduce 16-bit
// arithmetic, with "no predecessor" being 0xFFFF:
//   mid-square (methods 5, 6): k = ((pred + foll) mod 65536) | 0x800; slot = bits 6..17 of k*k
//   multiplicative (method 7): slot = ((pred + foll) * 15073) mod 4096
//
// Codes: 12 bits, first bit highest, two codes in three bytes.
//
// Nothing in the input is trusted. Codes are 12 bits, so every code is a slot. A code whose
// slot is unused can only be the string being defined by this very step (the previous string
// plus its own first byte); it is accepted only when it is the slot that string will take, any
// other unused slot is a data error. Entries only name older entries as predecessors, so no
// chain loops and no string is longer than the table; lengths are kept per entry for the
// output writer.

#include "codecs/arc_crunch.hpp"

#include "codecs/lzw_string_writer.hpp"

namespace varno {
namespace {

constexpr int kNone = -1;
constexpr unsigned kNoPredecessor16 = 0xFFFF; // "no predecessor" in the encoder's 16-bit sums
constexpr unsigned kSlotMask = CrunchState::kCodes - 1;
constexpr unsigned kProbeStep = 101;
constexpr unsigned kFreeSlots = CrunchState::kCodes - 256;

class Uncruncher {
public:
    Uncruncher(CrunchState& s, CrunchHash hash) : m_s(s), m_in(s.input), m_out(s.window), m_hash(hash) {}
    CodecResult run();

private:
    unsigned hash(int predecessor, unsigned follower) const {
        const unsigned pred16 = predecessor < 0 ? kNoPredecessor16 : static_cast<unsigned>(predecessor);
        const unsigned sum = (pred16 + follower) & 0xFFFF;
        if (m_hash == CrunchHash::multiplicative) return (sum * 15073u) & kSlotMask;
        const std::uint32_t k = sum | 0x800;
        return (k * k >> 6) & kSlotMask;
    }
    // The slot a new string takes, and the chain end that will link to it (kNone when the
    // hashed slot itself is free).
    unsigned findSlot(int predecessor, unsigned follower, int& chainEnd) const {
        unsigned slot = hash(predecessor, follower);
        chainEnd = kNone;
        if (m_s.length[slot] == 0) return slot;
        while (m_s.next[slot] != kNone) slot = static_cast<unsigned>(m_s.next[slot]);
        chainEnd = static_cast<int>(slot);
        unsigned probe = (slot + kProbeStep) & kSlotMask;
        while (m_s.length[probe] != 0) probe = (probe + 1) & kSlotMask; // a free slot exists
        return probe;
    }
    unsigned insert(int predecessor, std::uint8_t follower) {
        int chainEnd = kNone;
        const unsigned slot = findSlot(predecessor, follower, chainEnd);
        if (chainEnd != kNone) m_s.next[static_cast<std::size_t>(chainEnd)] = static_cast<std::int16_t>(slot);
        m_s.predecessor[slot] = static_cast<std::int16_t>(predecessor);
        m_s.follower[slot] = follower;
        m_s.next[slot] = kNone;
        m_s.length[slot] = static_cast<std::uint16_t>(
            predecessor < 0 ? 1 : m_s.length[static_cast<std::size_t>(predecessor)] + 1);
        return slot;
    }
    // The next code, or -1 when the input holds no further whole code (an odd count of codes
    // leaves half a byte over at the end).
    int readCode() {
        m_in.need(12);
        if (m_in.realBits() < 12) return -1;
        return static_cast<int>(m_in.take(12));
    }
    bool write(unsigned code, int extra, std::uint8_t& first) {
        return lzw::writeString(m_out, m_s.stack, m_s.predecessor.data(), m_s.follower.data(), code,
                                m_s.length[code], extra, first);
    }
    CodecResult failure() const {
        return m_out.status() == CodecResult::ok ? CodecResult::stackOverflow : m_out.status();
    }

    CrunchState& m_s;
    MsbBitInput& m_in;
    LzWindow& m_out;
    const CrunchHash m_hash;
};

CodecResult Uncruncher::run() {
    m_s.length.fill(0);
    m_s.next.fill(kNone);
    for (unsigned c = 0; c < 256; ++c) insert(kNone, static_cast<std::uint8_t>(c));
    unsigned freeSlots = kFreeSlots;

    int code = readCode();
    if (code < 0) return CodecResult::ok;
    if (m_s.length[static_cast<unsigned>(code)] == 0) return CodecResult::dataError;
    std::uint8_t previousFirst = 0;
    if (!write(static_cast<unsigned>(code), -1, previousFirst)) return failure();
    int previous = code;

    while ((code = readCode()) >= 0) {
        const auto slot = static_cast<unsigned>(code);
        std::uint8_t first = 0;
        if (m_s.length[slot] == 0) {
            int chainEnd = kNone;
            if (freeSlots == 0 || findSlot(previous, previousFirst, chainEnd) != slot) return CodecResult::dataError;
            if (!write(static_cast<unsigned>(previous), previousFirst, first)) return failure();
        } else if (!write(slot, -1, first)) {
            return failure();
        }
        if (freeSlots != 0) {
            insert(previous, first);
            --freeSlots;
        }
        previous = code;
        previousFirst = first;
    }
    return CodecResult::ok;
}

} // namespace

DecodeOutcome uncrunch(CrunchState& state, ByteSource& source, ByteSink& sink, const DecodeOptions& options,
                       CrunchHash hash) {
    state.input.reset(source);
    LzWindow::Setup setup;
    setup.historyBytes = 0; // strings come from the table, never from the output
    setup.unpackedSize = options.unpackedLimit;
    state.window.reset(setup, sink, options, [&input = state.input] { return input.consumedBytes(); });
    Uncruncher decoder(state, hash);
    return state.window.finish(decoder.run());
}

} // namespace varno
