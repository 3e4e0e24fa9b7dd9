#pragma once
// Private to the deflate encoder (deflate.cpp: window and match finding; deflate_trees.cpp:
// tally, trees, blocks and bits). Not for other codecs.

#include "codecs/deflate.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>

namespace varno::deflate_detail {

// ---- format and window constants ---------------------------------------------------------
inline constexpr unsigned kWindowHalf = 32768;      // one half; also the largest distance
inline constexpr unsigned kWindowSize = 2 * kWindowHalf;
inline constexpr unsigned kWindowMask = kWindowHalf - 1;
// Zero bytes after the window: the match compare reads 8 bytes at a time up to 8 bytes
// past the 258th byte of a match, and hashing the last position reads 2 bytes past it.
inline constexpr unsigned kWindowSlack = 64;
inline constexpr unsigned kHashBits = 15;
inline constexpr unsigned kHashSize = 1u << kHashBits;
inline constexpr unsigned kHashMask = kHashSize - 1;
inline constexpr unsigned kHashShift = 5;           // three shifts push a byte out of 15 bits
inline constexpr unsigned kMinMatch = 3;
inline constexpr unsigned kMaxMatch = 258;
inline constexpr unsigned kMinLookahead = kMaxMatch + kMinMatch + 1;  // 262
inline constexpr unsigned kMaxDist = kWindowHalf - kMinLookahead;     // 32,506
inline constexpr unsigned kTooFar = 4096;     // a 3-byte match farther back is not worth it
inline constexpr unsigned kLitBufSize = 32768;
// The window slides once the position reaches this: the upper half then holds everything a
// match may still reach.
inline constexpr unsigned kSlideAt = kWindowHalf + kMaxDist;          // 65,274
// Output buffer: the largest block is 32,767 entries of at most 15 + 5 + 15 + 13 bits plus
// the end code and a dynamic header of under 300 bytes.
inline constexpr std::size_t kOutCapacity = (kLitBufSize * 48 + 15) / 8 + 1024;

inline constexpr unsigned kLiterals = 256;
inline constexpr unsigned kEndBlock = 256;
inline constexpr unsigned kLengthCodes = 29;
inline constexpr unsigned kLCodes = kLiterals + 1 + kLengthCodes;   // 286
inline constexpr unsigned kDCodes = 30;
inline constexpr unsigned kBLCodes = 19;
inline constexpr unsigned kHeapSize = 2 * kLCodes + 1;              // 573
inline constexpr unsigned kMaxBits = 15;
inline constexpr unsigned kMaxBLBits = 7;
inline constexpr unsigned kRep3To6 = 16;
inline constexpr unsigned kRepZero3To10 = 17;
inline constexpr unsigned kRepZero11To138 = 18;

// The lazy levels' extra chains (see longestMatchLazy): at most this many, each keyed by a
// hash of the first 4..16 bytes of a position.
inline constexpr std::size_t kSubChains = 3;
// 16-bit table entries: per hash value (head with counts: two; sub-chain heads), per window
// position (chain links) and per position & 0x7FFF (ranks).
inline constexpr std::size_t kTableEntries =
    (2 + kSubChains) * kHashSize + (1 + kSubChains) * kWindowSize + kWindowHalf;

// Level parameters: chains are cut short once a match of goodLength exists, lazy search stops
// at maxLazy (in fast mode: the longest match whose positions are all hashed), a match of
// niceLength ends a search, maxChain bounds the candidates per search.
struct LevelParams {
    std::uint16_t goodLength;
    std::uint16_t maxLazy;
    std::uint16_t niceLength;
    std::uint16_t maxChain;
    bool lazy;
};

inline constexpr std::array<LevelParams, 10> kLevels{{
    {0, 0, 0, 0, false},          // 0: fast, no limits (see DeflateOptions::level)
    {4, 4, 8, 4, false},
    {4, 5, 16, 8, false},
    {4, 6, 32, 32, false},
    {4, 4, 16, 16, true},
    {8, 16, 32, 32, true},
    {8, 16, 128, 128, true},
    {8, 32, 128, 256, true},
    {32, 128, 258, 1024, true},
    {32, 258, 258, 4096, true},
}};

// ---- code tables of RFC 1951 -------------------------------------------------------------
inline constexpr std::array<std::uint8_t, kLengthCodes> kExtraLengthBits{
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
inline constexpr std::array<std::uint8_t, kDCodes> kExtraDistBits{
    0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
inline constexpr std::array<std::uint8_t, kBLCodes> kExtraBLBits{
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 7};
inline constexpr std::array<std::uint8_t, kBLCodes> kBLOrder{
    16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

struct CodeTables {
    std::array<std::uint8_t, 256> lengthCode{};   // match length - 3 -> length code 0..28
    std::array<std::uint8_t, 512> distCode{};     // see distCodeOf
    std::array<std::uint16_t, kLengthCodes> baseLength{};  // first length - 3 of each code
    std::array<std::uint16_t, kDCodes> baseDist{};         // first distance - 1 of each code
    std::array<std::uint16_t, kLCodes + 2> fixedLitCode{}; // bit-reversed, as sent
    std::array<std::uint8_t, kLCodes + 2> fixedLitLen{};
    std::array<std::uint16_t, kDCodes> fixedDistCode{};
};

constexpr std::uint16_t reverseBits(unsigned code, unsigned length) {
    unsigned r = 0;
    for (unsigned i = 0; i < length; ++i, code >>= 1) r = (r << 1) | (code & 1);
    return static_cast<std::uint16_t>(r);
}

constexpr CodeTables makeCodeTables() {
    CodeTables t;
    unsigned length = 0;
    for (unsigned code = 0; code < kLengthCodes - 1; ++code) {
        t.baseLength[code] = static_cast<std::uint16_t>(length);
        for (unsigned n = 0; n < (1u << kExtraLengthBits[code]); ++n) t.lengthCode[length++] = static_cast<std::uint8_t>(code);
    }
    // Length 258 has two encodings (284 with 31 extra, or 285); 285 is shorter.
    t.lengthCode[255] = kLengthCodes - 1;
    t.baseLength[kLengthCodes - 1] = 255;
    unsigned dist = 0;
    for (unsigned code = 0; code < 16; ++code) {
        t.baseDist[code] = static_cast<std::uint16_t>(dist);
        for (unsigned n = 0; n < (1u << kExtraDistBits[code]); ++n) t.distCode[dist++] = static_cast<std::uint8_t>(code);
    }
    dist >>= 7; // from here on distances are counted in steps of 128
    for (unsigned code = 16; code < kDCodes; ++code) {
        t.baseDist[code] = static_cast<std::uint16_t>(dist << 7);
        for (unsigned n = 0; n < (1u << (kExtraDistBits[code] - 7)); ++n)
            t.distCode[256 + dist++] = static_cast<std::uint8_t>(code);
    }
    // Fixed codes: 0..143 8 bits, 144..255 9, 256..279 7, 280..287 8; canonical order.
    std::array<unsigned, kMaxBits + 2> count{};
    for (unsigned n = 0; n < kLCodes + 2; ++n) {
        t.fixedLitLen[n] = static_cast<std::uint8_t>(n < 144 ? 8 : n < 256 ? 9 : n < 280 ? 7 : 8);
        ++count[t.fixedLitLen[n]];
    }
    std::array<unsigned, kMaxBits + 2> next{};
    for (unsigned bits = 1, code = 0; bits <= kMaxBits; ++bits) {
        code = (code + count[bits - 1]) << 1;
        next[bits] = code;
    }
    for (unsigned n = 0; n < kLCodes + 2; ++n)
        t.fixedLitCode[n] = reverseBits(next[t.fixedLitLen[n]]++, t.fixedLitLen[n]);
    for (unsigned n = 0; n < kDCodes; ++n) t.fixedDistCode[n] = reverseBits(n, 5);
    return t;
}

inline constexpr CodeTables kTables = makeCodeTables();

// Distance code of a distance - 1: small ones directly, the rest by their top bits.
inline unsigned distCodeOf(unsigned dist) {
    const unsigned index = dist < 256 ? dist : 256 + (dist >> 7); // a conditional move, not a branch
    return kTables.distCode[index];
}

// A tally entry: a literal byte, or a match: bit 31 set, distance - 1 in bits 13..27, its
// distance code in bits 8..12 and length - 3 in bits 0..7.
using TallyEntry = std::uint32_t;
inline constexpr TallyEntry kMatchFlag = 0x80000000u;

// Records a match of distance 1..32,506 and length 3..258 in the block's entries and
// statistics.
inline void tallyMatch(TallyEntry* entries, unsigned& count, std::uint32_t* litFreq, std::uint32_t* distFreq,
                       unsigned dist, unsigned length) {
    const unsigned lc = length - kMinMatch;
    const unsigned dcode = distCodeOf(dist - 1);
    entries[count++] = kMatchFlag | ((dist - 1) << 13) | (dcode << 8) | lc;
    ++litFreq[kTables.lengthCode[lc] + kLiterals + 1];
    ++distFreq[dcode];
}

// Thrown inside the encoder to unwind to DeflateMember, which turns it into a result.
struct StopMember {
    CodecResult result;
};

} // namespace varno::deflate_detail

namespace varno {

struct DeflateState::Impl {
    Impl();

    // ---- buffers kept for the run -------------------------------------------------------
    std::unique_ptr<std::uint8_t[]> window;    // kWindowSize + kWindowSlack bytes
    // The tables below, kTableEntries 16-bit entries. Positions are window positions,
    // 0 = none. Chain links are indexed by the window position itself (65,536 entries, of
    // which the 32,768 below the position are in use): a walk then goes from link to link
    // without masking, one load per step.
    std::unique_ptr<std::uint16_t[]> tables;
    // Newest position per 3-byte hash value. At the levels with sub-chains, two entries per
    // hash value: the newest position and the count of positions inserted so far with that
    // hash (wraps), side by side so that an insert touches one cache line.
    std::uint16_t* head;
    std::uint16_t* prev;     // older position with the same 3-byte hash, per window position
    // Lazy levels only: more selective chains over the same positions, keyed by hashes of
    // their first bytes (how many depends on the level), and the rank of each position in its 3-byte-hash chain,
    // which tells how far down that chain a candidate met in another chain lies.
    std::uint16_t* rank3;    // per position & 0x7FFF: the count of its 3-byte hash at insertion
    std::array<std::uint16_t*, deflate_detail::kSubChains> subHead;
    std::array<std::uint16_t*, deflate_detail::kSubChains> subPrev;
    unsigned subInserted = 0; // positions below this one are in the sub-chains
    std::size_t activeSubChains = 0; // sub-chains the current level uses
    std::unique_ptr<deflate_detail::TallyEntry[]> tally;  // the current block's literals and matches
    std::unique_ptr<std::uint8_t[]> out;       // compressed bytes of the current block (+8 slack)

    // ---- one member ---------------------------------------------------------------------
    ByteSource* source = nullptr;
    ByteSink* sink = nullptr;
    const DeflateOptions* options = nullptr;
    deflate_detail::LevelParams params{};
    int level = 6;
    std::uint32_t crc = 0;            // running CRC-32 register of the bytes read
    std::uint64_t bytesRead = 0;
    std::uint64_t bytesWritten = 0;
    bool sourceDrained = false;       // the source returned 0: nothing more will come
    bool endOfInput = false;          // a refill brought nothing: no more refills

    unsigned position = 0;            // current window position (strstart)
    unsigned lookahead = 0;           // valid bytes from position on
    unsigned matchStart = 0;          // start of the last match found (wraps after a slide)
    long blockStart = 0;              // window position where the current block began; < 0 once slid out

    // ---- the current block --------------------------------------------------------------
    unsigned tallyCount = 0;          // entries in tally
    unsigned matchCount = 0;          // of which matches
    std::array<std::uint32_t, deflate_detail::kLCodes + 2> litFreq{};
    std::array<std::uint32_t, deflate_detail::kDCodes> distFreq{};

    // ---- the member's output ------------------------------------------------------------
    bool emitted = false;             // a block has been sent
    bool classified = false;
    bool text = true;
    bool storedRaw = false;
    std::uint64_t bitBuf = 0;         // pending bits, least significant first
    unsigned bitCount = 0;            // 0..7 between blocks
    std::size_t outFill = 0;          // bytes in out

    // deflate.cpp
    void startMember(ByteSource& src, ByteSink& dst, const DeflateOptions& opts);
    std::size_t readInto(std::uint8_t* to, std::size_t want);
    void fillWindow();
    void deflateFast();
    // Keys: std::array of sub-chain key lengths, shortest first (empty: the classic walk).
    template <auto Keys>
    void deflateLazy();

    // deflate_trees.cpp
    void resetBlock();
    // Asks for a block flush every 4,096 entries when the block has stopped paying off
    // (levels above 2); position is the window position at the time of the tally.
    bool tallyCheck(unsigned atPosition, unsigned entries, unsigned matchEntries) const;
    void flushBlock(bool last);
    void writeOut(const std::uint8_t* data, std::size_t n);
    void flushOut();
};

} // namespace varno
