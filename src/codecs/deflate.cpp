// Deflate encoder: window, hash chains, match search and the fast and lazy main loops.
//
// Window: 64 KiB in two halves. Input is read into the free space after the look-ahead;
// once the position reaches 65,274 the upper half moves down and every hash head and chain
// link drops by 32,768 (older ones become "none"), so a match never reaches more than
// 32,506 bytes back and always lies in the window. Hash: the classic shift-xor over three
// bytes, ((b0 << 10) ^ (b1 << 5) ^ b2) & 0x7FFF; chains link every position to the previous
// one with the same hash. The level table bounds each search. The input is trusted for
// nothing: any bytes compress.
//
// The match results are those of the classic algorithm the level table was tuned for: the
// same candidates count against the same budgets and the first longest match wins, so the
// output equals that of the classic compressors at the same level, byte for byte (the tests
// hold it to gzip's). What makes it fast is below that line:
// - the candidate filter compares four bytes at the current best length with one 32-bit
//   load (a candidate failing it cannot beat the best), then four at the start; the full
//   compare goes 8 bytes at a time and finds the first difference with a count of trailing
//   zeros;
// - levels 7..9 walk more selective chains (keyed by 4, 8, or 4, 6, 12 bytes) once the best
//   match makes the shorter candidates useless, with ranks standing in for the classic
//   chain budget (longestMatchLazy); at level 9 that skips three quarters of the candidates
//   on text and more on binaries. A step there is one load of a link and one of the bytes
//   at the best length; ranks are looked at for longer matches and every sixteenth step.
//   Each position's sub-chain keys are hashed once, a position ahead, so that their heads
//   and the first candidate's lines load during the previous position's work. A search with
//   nothing matched yet starts in the 4-byte chain (fewer hash collisions than the 3-byte
//   one, and no 3-byte match to pass on the way to a longer one); the 3-byte chain is
//   looked at only when no 4-byte match lies within the budget, and only as far back as a
//   3-byte match counts (4,096 bytes): 14% faster at level 7 on binaries;
// - the main loops keep their state in locals and call nothing per byte; the 3-byte hash is
//   computed from the bytes instead of rolled from the previous position's;
// - blocks are coded branch-free from precomputed code tables into a 64-bit bit buffer
//   (deflate_trees.cpp); the tables slide with saturating subtraction, 16 entries at a time
//   where AVX2 is there.
//
// Tried and lost:
// - Sub-chains in the fast mode (levels 1..3): its chains are short (4 to 32) and many
//   positions inside matches are hashed; the extra inserts cost more than the skipped
//   candidates saved (level 2 went from 1.4x zlib's speed to 1.0x).
// - Sub-chains at levels 4..6: same reason; the classic walk is faster there.
// - At level 7: one 6-byte chain, 6+12, 4+12, 8, 12, 6+16, 8+16 and 4+8+16 keys all lost to
//   4+8 or were within noise; 4+6+12 saves more candidates but its inserts cost more. With
//   the cheaper walk, one 6-byte chain is a little faster on text but a third slower on
//   binaries; 5+8, 4+10, 4+8+12 and 4+8+16 are no faster.
// - A rank check at every sub-chain step: one more cache miss per candidate; checking every
//   sixteenth step (and before any improvement) gives the same result.
// - Links two steps down the longest key's chain, to walk two interleaved chains whose
//   loads overlap: no faster (the walk waits on the window bytes more than on the links),
//   and the extra table costs inserts. Prefetching the sub-chain heads of a batch of
//   positions before inserting them: slower; so is hashing the keys of a match's positions
//   four steps ahead and prefetching their heads.
// - A tag of each position's bytes 8..9 beside its link in the 8-byte chain: on text only a
//   quarter of that chain's candidates differ there (the best length is mostly well past
//   them), while the bytes at the best length reject nearly all; not worth the wider links.
// - Rank checks scheduled from the distance to the budget (every 1 to 16 or 32 steps) instead
//   of every sixteenth: 4% fewer steps at level 7 on text, no faster (the steps past the
//   budget are cheap; the extra checks cost as much). Every 8th or 32nd step: the same.
// - At level 7 on text, 44% of the steps are in walks that end at the budget, through dense
//   chains ("#define ", indentation) whose candidates differ a few bytes past the 8-byte key.
//   A third chain keyed by 14 or 16 bytes halves the steps, but inserting every position
//   into it costs more (12 ms on 4 MiB, 7 ms saved); taking only the positions of buckets
//   where a walk hit the budget (a "hot" chain, exact with a per-bucket boundary) saved a
//   sixth of the steps and was still slower (wider heads, a branch per insert).
// - The rank beside each link (pairs, one load for both): 20% slower, the wider links cost
//   more than the rank loads they save. Link tables of 32 Ki entries (masked positions, or
//   64 Ki mapped twice): no faster. Huge pages for the tables: no faster. -O3: slower.
// - Sixteen steps unrolled between the rank checks: no faster. Two cursors over the even and
//   odd positions of the 8-byte chain (two independent link loads in flight, heads side by
//   side): no faster either. The walk waits on memory, but not on one chain of loads.
//   Cutting 8% of the instructions at level 7 on text (14% at level 9 on binaries) gave about
//   2.5%, seen only with the paired Speedup benchmark (separate runs drift more than that).
// - Measured with bench/deflate_ab.sh (both encoders in one program; the same code built
//   twice differs by 1-2% with its place alone): skip links learnt by the walks (from a
//   candidate sharing 16 bytes with the string to the next older one in the 8-byte chain
//   that does, jumping over the rest) cut the steps by 14% only and were slower: a later walk
//   seldom starts from the same candidate, so little learnt is used again, and the walk from
//   the chain's head to the first sharer cannot jump. A walk loop with one taken branch per
//   step, the first match's budget counted from its steps instead of read from the ranks,
//   the sub-chain tables held in fewer registers, -march=x86-64-v3 and profile-guided
//   builds: all within 1%. Slower: sub-chain heads of 14 bits (2-3%), the 8-byte chain
//   alone with the 3-byte chain below 7 bytes (4-6%), fetching the first bytes of the next
//   position's first candidate a position early (1.4%).
// - Rings of the newest 64 positions for the 8-byte chain's hot buckets (those where a walk
//   hit the budget; exact: a ring holds the newest entries of its chain, in order), so that
//   the candidates of a dense walk come from an array and their bytes load side by side:
//   42% of the steps moved into rings and were no cheaper there; 5-7% slower overall, most
//   of it the bucket lookup per insert. With one more independent load per step costing
//   under one cycle, the walk is bound neither by its chain of link loads nor by loads in
//   general; what is left per step is most likely the branches.
// - Skipping the candidates the previous position's search already ruled out: when the
//   search at p follows one at p - 1 that found L, a candidate c preceded by the byte before
//   p, whose c - 1 lay within that search's budget, matches at most L - 1 bytes at p (else
//   c - 1 would have matched more than L at p - 1). On text these are a quarter of all steps
//   (half of those in the searches after a match), mostly in runs along the 8-byte chain.
//   Exact with a per-position link to the oldest entry of its run of entries preceded by the
//   same byte, checked where the rank checks are; but filling that link costs two scattered
//   loads per insert (the byte before the older entry and its link): 14% slower with the
//   inserts alone, and the skips (6% fewer steps) gave almost nothing back.
// - Rings for the 8-byte chain's busiest buckets that keep, beside each position, the 16
//   bytes after its key, filled from the chain when a walk enters the bucket (nothing added
//   to the inserts): a walk tests a ring's candidates with one 16-byte compare each, out of
//   an array. A quarter of all walk steps went into rings, where they cost little; the walk
//   loop's time fell by a sixth only, and the whole was 9% slower. The steps of the dense
//   walks were the cheap ones (near each other, predictable); what the walks cost is mostly
//   in the short ones and in each walk's start and end.
// - Rank checks skipped for candidates nearer than the budget (a chain gains at most one
//   entry per position): 2% slower, one more unpredictable branch than the load it saves.
//   The 3-byte chain's links kept for the newest 8,192 positions only (the chain is followed
//   only to a 3-byte match here, which counts up to 4,096 bytes back): 56 KiB less to keep
//   in cache, no faster, also with a cache-thrashing neighbour on the other core.

#include "codecs/deflate.hpp"
#include "codecs/deflate_internal.hpp"

#include "codecs/crc.hpp"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace varno {

using namespace deflate_detail;

namespace {

inline std::uint32_t load32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

inline std::uint64_t load64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

inline unsigned hashStep(unsigned h, std::uint8_t next) {
    return ((h << kHashShift) ^ next) & kHashMask;
}

// The classic rolling hash of the three bytes at p, ((b0 << 10) ^ (b1 << 5) ^ b2) & 0x7FFF,
// in one go: three steps of hashStep shift every older byte out. Computing it from the bytes
// breaks the dependency from one position's hash to the next.
inline unsigned hash3(const std::uint8_t* p) {
    const std::uint32_t v = load32(p);
    return ((v << 10) ^ ((v >> 3) & 0x1FE0) ^ ((v >> 16) & 0xFF)) & kHashMask;
}

// Length of the common prefix of a and b, at most kMaxMatch. Reads up to 8 bytes past the
// 258th byte (the window's slack).
inline unsigned matchLength(const std::uint8_t* a, const std::uint8_t* b) {
    unsigned len = 0;
    for (;;) {
        const std::uint64_t x = load64(a + len) ^ load64(b + len);
        if (x != 0) {
            len += static_cast<unsigned>(std::countr_zero(x)) >> 3;
            break;
        }
        len += 8;
        if (len >= kMaxMatch) break;
    }
    return std::min(len, kMaxMatch);
}

// Longest match for the string at `position` among the chain that starts at `candidate`,
// longer than `best` (the previous match length, at least 2). Returns the new best length and
// sets matchStart when it improved. Visits the candidates the classic search visits: the
// chain while it stays within 32,506 bytes, at most maxChain of them (a quarter once a good
// match exists; a budget of 0 means no limit), stopping at a match of niceLength.
inline unsigned longestMatch(const std::uint8_t* window, const std::uint16_t* prev, unsigned position,
                             unsigned candidate, unsigned best, unsigned& matchStart, const LevelParams& p) {
    assert(best >= 2);
    assert(position <= kWindowSize - kMinLookahead);
    unsigned chain = p.maxChain;
    if (best >= p.goodLength) chain >>= 2;
    if (chain == 0) chain = 1u << 16; // a 16-bit budget counted down from 0 never runs out first
    const unsigned nice = p.niceLength;
    const unsigned limit = position > kMaxDist ? position - kMaxDist : 0;
    const std::uint8_t* scan = window + position;
    // A candidate can only beat `best` if it agrees on the bytes best - 3 .. best and on
    // the first bytes; while best is 2 the first three bytes are the whole test.
    std::uint32_t mask = best >= 3 ? 0xFFFFFFFFu : 0x00FFFFFFu;
    unsigned endOffset = best >= 3 ? best - 3 : 0;
    std::uint32_t scanStart = load32(scan) & mask;
    std::uint32_t scanEnd = load32(scan + endOffset) & mask;
    do {
        assert(candidate < position);
        const std::uint8_t* match = window + candidate;
        if ((load32(match + endOffset) & mask) != scanEnd || (load32(match) & mask) != scanStart) continue;
        const unsigned len = matchLength(scan, match);
        if (len > best) {
            matchStart = candidate;
            best = len;
            if (len >= nice) break;
            mask = 0xFFFFFFFFu;
            endOffset = best - 3;
            scanStart = load32(scan);
            scanEnd = load32(scan + endOffset);
        }
    } while ((candidate = prev[candidate]) > limit && --chain != 0);
    return best;
}

// Hash of the first K bytes at p (reads 8 bytes, or K rounded up to 8 for longer keys).
template <unsigned K>
inline std::uint32_t keyHash(const std::uint8_t* p) {
    static_assert(K >= 4 && K <= 16);
    if constexpr (K == 4) {
        return (load32(p) * 0x9E3779B1u) >> (32 - kHashBits);
    } else if constexpr (K <= 8) {
        return static_cast<std::uint32_t>(((load64(p) << (64 - 8 * K)) * 0x9E3779B97F4A7C15ull) >> (64 - kHashBits));
    } else {
        const std::uint64_t mixed = load64(p) * 0x9E3779B97F4A7C15ull + load64(p + K - 8) * 0xC2B2AE3D27D4EB4Full;
        return static_cast<std::uint32_t>(mixed >> (64 - kHashBits));
    }
}

template <auto Keys>
inline std::array<std::uint32_t, Keys.size()> subKeyHashes(const std::uint8_t* p) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        return std::array<std::uint32_t, Keys.size()>{keyHash<Keys[I]>(p)...};
    }(std::make_index_sequence<Keys.size()>{});
}

// The sub-chain to walk once `best` bytes are matched: the one with the longest key that a
// longer match must share, or -1 for the 3-byte chain.
template <auto Keys>
inline int stageFor(unsigned best) {
    int stage = -1;
    for (std::size_t i = 0; i < Keys.size(); ++i)
        if (Keys[i] <= best + 1) stage = static_cast<int>(i);
    return stage;
}

// The tables the lazy search walks.
struct LazyChains {
    const std::uint16_t* prev;
    const std::uint16_t* rank3;
    std::array<const std::uint16_t*, kSubChains> subHead;
    std::array<const std::uint16_t*, kSubChains> subPrev;
};

// The candidate after `current` (a match of `length` bytes just found) in sub-chain i, whose
// key the string has.
template <auto Keys>
inline unsigned nextInSubChain(const LazyChains& ch, std::size_t i, std::uint32_t key, unsigned current,
                               unsigned length, unsigned floor) {
    const std::uint16_t* links = ch.subPrev[i];
    // current shares the chain's key: it is in the chain, go on from it.
    if (length >= Keys[i]) return links[current];
    // Otherwise the chain's first entry older than current; the newer ones are hash collisions.
    unsigned c = ch.subHead[i][key];
    while (c >= current && c > floor) c = links[c];
    return c;
}

// The same search as longestMatch, with the same result, for the lazy levels. The classic
// walk visits the 3-byte-hash chain and spends its budget on every candidate, most of which
// cannot beat the best length found so far. A candidate that beats a best of b shares at
// least the first b + 1 bytes with the string: so the walk goes on in the chain of positions
// with the same hash of the first K bytes, for the longest K of Keys that is at most
// b + 1, which holds all such candidates in the same order. Whether a candidate lies within
// the classic budget follows from ranks: consecutive positions of a 3-byte-hash chain have
// consecutive ranks, so the candidate the classic walk meets at step k has rank
// rank(position) - k. Candidates of the longer chains whose first three bytes differ (hash
// collisions) are skipped without a rank check: they are not in the 3-byte chain and cannot
// match.
//
// The sub-chains hold the positions below `position` (deflateLazy inserts each position after
// its own search, or before the next search when the keys were not read yet); keys are the
// string's sub-chain keys.
template <auto Keys>
inline unsigned longestMatchLazy(const std::uint8_t* window, const LazyChains& ch, unsigned position,
                                 unsigned hashHead, const std::array<std::uint32_t, Keys.size()>& keys,
                                 unsigned best, unsigned& matchStart, const LevelParams& p) {
    static_assert(Keys.size() > 0 && Keys[0] == 4, "a first search starts in the 4-byte chain");
    assert(best >= 2);
    assert(position <= kWindowSize - kMinLookahead);
    unsigned budget = p.maxChain;
    if (best >= p.goodLength) budget >>= 2;
    if (budget == 0) budget = 1u << 16;
    const unsigned nice = p.niceLength;
    const unsigned limit = position > kMaxDist ? position - kMaxDist : 0;
    // The first candidate may lie exactly at the distance limit, later ones only nearer.
    const unsigned floor = hashHead == limit ? limit - 1 : limit;
    const std::uint16_t rankHere = ch.rank3[position & kWindowMask];
    const std::uint8_t* scan = window + position;
    const std::uint32_t scanStart = load32(scan);
    assert(keys == subKeyHashes<Keys>(scan));

    auto beyondBudget = [&](unsigned c) {
        return static_cast<std::uint16_t>(rankHere - ch.rank3[c & kWindowMask]) > budget;
    };

    int stage = stageFor<Keys>(best);
    const std::uint16_t* links;
    unsigned candidate;
    if (stage < 0) {
        // Nothing matched yet (best is 2). A match of 4 bytes or more beats every match of 3:
        // the first candidate of the 4-byte chain that has the string's first 4 bytes (the
        // entries before it are hash collisions) is the newest such one, and the walk goes on
        // from it. Without one within the budget, the answer is the newest 3-byte match: the
        // first candidate of the 3-byte chain with the string's first three bytes, which
        // cannot share a fourth.
        candidate = ch.subHead[0][keys[0]];
        while (candidate > floor && load32(window + candidate) != scanStart) candidate = ch.subPrev[0][candidate];
        if (candidate <= floor || beyondBudget(candidate)) {
            // The caller drops a 3-byte match from farther back than kTooFar: the walk for
            // one ends there.
            const unsigned nearFloor = position - floor > kTooFar + 1 ? position - kTooFar - 1 : floor;
            candidate = hashHead;
            for (;;) {
                if (candidate <= nearFloor) return best;
                if (((load32(window + candidate) ^ scanStart) & 0x00FFFFFFu) == 0) break;
                candidate = ch.prev[candidate];
            }
            if (beyondBudget(candidate)) return best;
            matchStart = candidate;
            return kMinMatch;
        }
        best = matchLength(scan, window + candidate);
        matchStart = candidate;
        if (best >= nice) return best;
        stage = stageFor<Keys>(best);
        const auto i = static_cast<std::size_t>(stage);
        links = ch.subPrev[i];
        candidate = nextInSubChain<Keys>(ch, i, keys[i], candidate, best, floor);
    } else {
        links = ch.subPrev[static_cast<std::size_t>(stage)];
        candidate = ch.subHead[static_cast<std::size_t>(stage)][keys[static_cast<std::size_t>(stage)]];
    }
    // From here on best >= 3: a candidate can only beat it if it agrees on the 4 bytes ending
    // at the best length and on the first 4.
    const std::uint8_t* endBytes = window + best - 3; // + candidate: its bytes at best - 3 .. best
    std::uint32_t scanEnd = load32(scan + best - 3);
    unsigned untilRankCheck = 16;

    while (candidate > floor) {
        assert(candidate < position);
        // Most candidates differ in the bytes ending at the best length: one load rejects
        // them. The first bytes are looked at only for a candidate that may pass and every
        // sixteenth step, for the rank check.
        const bool endMatches = load32(endBytes + candidate) == scanEnd;
        if (!endMatches && --untilRankCheck != 0) {
            candidate = links[candidate];
            continue;
        }
        const std::uint8_t* match = window + candidate;
        const std::uint32_t startDiff = load32(match) ^ scanStart;
        if (untilRankCheck == 0) {
            // Every sixteenth step the walk stops at a candidate beyond the budget (ranks only
            // fall along a chain, so a few extra steps are all a late look costs; most walks
            // end at the distance limit or the chain's end long before the budget). Only
            // candidates of the string's 3-byte chain have ranks of that chain: the sub-chains
            // also hold hash collisions.
            untilRankCheck = 16;
            if ((startDiff & 0x00FFFFFFu) == 0 && beyondBudget(candidate)) break;
            if (!endMatches) {
                candidate = links[candidate];
                continue;
            }
        }
        if (startDiff == 0) {
            const unsigned len = matchLength(scan, match);
            // A longer match counts only within the budget (the candidate shares the first
            // bytes, so it is in the 3-byte chain); older candidates are beyond it too.
            if (len > best) {
                if (beyondBudget(candidate)) break;
                matchStart = candidate;
                best = len;
                if (len >= nice) break;
                endBytes = window + best - 3;
                scanEnd = load32(scan + best - 3);
                const int wanted = stageFor<Keys>(best);
                if (wanted != stage) {
                    stage = wanted;
                    const auto i = static_cast<std::size_t>(stage);
                    links = ch.subPrev[i];
                    candidate = nextInSubChain<Keys>(ch, i, keys[i], candidate, best, floor);
                    continue;
                }
            }
        }
        candidate = links[candidate];
    }
    return best;
}

// Writes from[i] - kWindowHalf to to[i] for count entries (a multiple of 16), 0 for entries
// below kWindowHalf: older positions become "none". With EveryOther, only the even entries
// are positions; the odd ones are counters and are copied as they are.
template <bool EveryOther>
void slideEntriesPortable(const std::uint16_t* from, std::uint16_t* to, std::size_t count) {
    static_assert(kWindowHalf == 0x8000);
#if defined(__SSE2__)
    // Unsigned saturating subtraction does exactly this, eight entries at a time.
    const __m128i half = EveryOther ? _mm_set1_epi32(0x8000) : _mm_set1_epi16(static_cast<short>(0x8000));
    for (std::size_t i = 0; i < count; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), _mm_subs_epu16(v, half));
    }
#else
    constexpr std::uint64_t positions = EveryOther ? 0x0000FFFF0000FFFFull : ~0ull;
    for (std::size_t i = 0; i < count; i += 4) {
        std::uint64_t v;
        std::memcpy(&v, from + i, 8);
        const std::uint64_t high = (v >> 15) & 0x0001000100010001ull & positions; // 1 where entry >= 0x8000
        const std::uint64_t slid = (v & 0x7FFF7FFF7FFF7FFFull) & (high * 0xFFFF);
        v = (v & ~positions) | (slid & positions);
        std::memcpy(to + i, &v, 8);
    }
#endif
}

#if defined(__x86_64__) && defined(__GNUC__)
// The same, sixteen entries at a time, for processors with AVX2 (chosen at run time: the
// build targets the x86-64 baseline). A slide passes over 200 to 400 KiB of tables.
template <bool EveryOther>
__attribute__((target("avx2"))) void slideEntriesAvx2(const std::uint16_t* from, std::uint16_t* to,
                                                      std::size_t count) {
    const __m256i half = EveryOther ? _mm256_set1_epi32(0x8000) : _mm256_set1_epi16(static_cast<short>(0x8000));
    for (std::size_t i = 0; i < count; i += 16) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + i));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + i), _mm256_subs_epu16(v, half));
    }
}
#endif

template <bool EveryOther = false>
void slideEntries(const std::uint16_t* from, std::uint16_t* to, std::size_t count) {
#if defined(__x86_64__) && defined(__GNUC__)
    if (__builtin_cpu_supports("avx2")) {
        slideEntriesAvx2<EveryOther>(from, to, count);
        return;
    }
#endif
    slideEntriesPortable<EveryOther>(from, to, count);
}

// Slides a table of positions (per hash value) in place.
template <bool EveryOther = false>
void slideTable(std::uint16_t* table, std::size_t count) {
    slideEntries<EveryOther>(table, table, count);
}

// Moves the links of the window's upper half down with it, slid as slideTable does. The
// upper half's entries are left as they are: each is written when its position is hashed.
void slideLinks(std::uint16_t* links) {
    slideEntries(links + kWindowHalf, links, kWindowHalf);
}

} // namespace

DeflateState::Impl::Impl()
    : window(new std::uint8_t[kWindowSize + kWindowSlack]()),
      tables(new std::uint16_t[kTableEntries]()),
      tally(new TallyEntry[kLitBufSize]()),
      // The largest block: 32,767 entries of at most 48 bits, plus its header and the 8
      // bytes the bit writer stores past its end.
      out(new std::uint8_t[kOutCapacity + 8]()) {
    static_assert(kHashSize == kWindowHalf, "per-position and per-hash tables share one size");
    std::uint16_t* t = tables.get();
    head = t; // two tables' room: see head
    t += 2 * kHashSize;
    prev = t;
    t += kWindowSize;
    rank3 = t;
    t += kWindowHalf;
    for (std::size_t i = 0; i < kSubChains; ++i) {
        subHead[i] = t;
        subPrev[i] = t + kHashSize;
        t += kHashSize + kWindowSize;
    }
    assert(t == tables.get() + kTableEntries);
}

DeflateState::DeflateState() : m_impl(std::make_unique<Impl>()) {}
DeflateState::~DeflateState() = default;

// Reads until `want` bytes arrived or the source ran dry; every read feeds the CRC, the
// progress callback and the cancel check.
std::size_t DeflateState::Impl::readInto(std::uint8_t* to, std::size_t want) {
    std::size_t got = 0;
    while (got < want && !sourceDrained) {
        const std::size_t n = source->read(std::span<std::uint8_t>(to + got, want - got));
        if (n == 0) {
            sourceDrained = true;
            break;
        }
        crc = crc32Update(crc, std::span<const std::uint8_t>(to + got, n));
        got += n;
        bytesRead += n;
        if (options->onProgress) options->onProgress(bytesRead, options->progressTotal);
        if (options->cancelRequested && options->cancelRequested()) throw StopMember{CodecResult::cancelled};
    }
    return got;
}

// Called while fewer than kMinLookahead bytes are ahead and input may remain: slides the
// window when the position has reached kSlideAt, then reads into all the free space. A
// refill that brings nothing ends the input.
void DeflateState::Impl::fillWindow() {
    unsigned more = kWindowSize - lookahead - position;
    if (position >= kSlideAt) {
        std::memcpy(window.get(), window.get() + kWindowHalf, kWindowHalf);
        matchStart -= kWindowHalf; // may wrap: only differences with it are used
        position -= kWindowHalf;
        blockStart -= static_cast<long>(kWindowHalf);
        if (activeSubChains == 0) slideTable(head, kHashSize);
        else slideTable<true>(head, 2 * kHashSize);
        slideLinks(prev);
        {
            for (std::size_t i = 0; i < activeSubChains; ++i) {
                slideTable(subHead[i], kHashSize);
                slideLinks(subPrev[i]);
            }
            subInserted = subInserted >= kWindowHalf ? subInserted - kWindowHalf : 0;
        }
        more += kWindowHalf;
    }
    assert(more >= 2);
    assert(position + lookahead + more <= kWindowSize);
    std::uint8_t* const end = window.get() + position + lookahead;
    const std::size_t n = readInto(end, more);
    if (n == 0) {
        endOfInput = true;
        // The two bytes after the input are hashed with the last positions: zeros there
        // keep the hash chains of this member's data free of older bytes.
        end[0] = end[1] = 0;
    } else {
        lookahead += static_cast<unsigned>(n);
    }
}

void DeflateState::Impl::startMember(ByteSource& src, ByteSink& dst, const DeflateOptions& opts) {
    source = &src;
    sink = &dst;
    options = &opts;
    level = std::clamp(opts.level, 0, 9);
    params = kLevels[static_cast<std::size_t>(level)];
    crc = 0xFFFFFFFFu;
    bytesRead = bytesWritten = 0;
    sourceDrained = endOfInput = false;
    position = lookahead = matchStart = 0;
    subInserted = 0;
    blockStart = 0;
    emitted = classified = storedRaw = false;
    text = true;
    bitBuf = 0;
    bitCount = 0;
    outFill = 0;
    resetBlock();
    // Bytes past the input's end take part in match compares (the result is then cut to
    // the look-ahead) and in the hashes of the last positions: they start as zeros for
    // every member, so the output depends on the input alone.
    std::memset(window.get(), 0, kWindowSize + kWindowSlack);
    // Sub-chains pay where chains are long: keys of 4 and 8 bytes at level 7, of 4, 6 and 12
    // at levels 8 and 9 (see DeflateMember).
    activeSubChains = !params.lazy || level <= 6 ? 0 : level == 7 ? 2 : 3;
    std::memset(head, 0, (activeSubChains == 0 ? 1 : 2) * kHashSize * sizeof(std::uint16_t));
    {
        for (std::size_t i = 0; i < activeSubChains; ++i) std::memset(subHead[i], 0, kHashSize * sizeof(std::uint16_t));
    }
    // Chain links need no reset: a chain only reaches positions inserted in this member.
    // Ranks and their counters neither: only differences within one chain are used.

    const std::size_t n = readInto(window.get(), kWindowHalf);
    if (n == 0) {
        endOfInput = true;
        return;
    }
    lookahead = static_cast<unsigned>(n);
    while (lookahead < kMinLookahead && !endOfInput) fillWindow();
}

// Levels 0..3: a match found at a position is taken at once. Positions inside a match are
// hashed when the match is at most maxLazy long; a longer one is skipped over and the hash
// restarts after it.
void DeflateState::Impl::deflateFast() {
    std::uint8_t* const win = window.get();
    std::uint16_t* const heads = head;
    std::uint16_t* const links = prev;
    TallyEntry* const entries = tally.get();
    std::uint32_t* const litFreqs = litFreq.data();
    std::uint32_t* const distFreqs = distFreq.data();
    const LevelParams p = params;
    const bool checkBlocks = level > 2;

    unsigned hash = hashStep(win[0], win[1]);
    unsigned pos = position;
    unsigned ahead = lookahead;
    unsigned start = matchStart;
    unsigned count = tallyCount;
    unsigned matches = matchCount;

    auto store = [&] {
        position = pos;
        lookahead = ahead;
        matchStart = start;
        tallyCount = count;
        matchCount = matches;
    };
    auto load = [&] {
        pos = position;
        ahead = lookahead;
        start = matchStart;
        count = tallyCount;
        matches = matchCount;
    };

    while (ahead != 0) {
        hash = hashStep(hash, win[pos + 2]);
        const unsigned candidate = heads[hash];
        links[pos] = static_cast<std::uint16_t>(candidate);
        heads[hash] = static_cast<std::uint16_t>(pos);

        unsigned len = 0;
        if (candidate != 0 && pos - candidate <= kMaxDist && pos <= kWindowSize - kMinLookahead) {
            len = longestMatch(win, links, pos, candidate, kMinMatch - 1, start, p);
            if (len > ahead) len = ahead;
        }
        bool flush;
        if (len >= kMinMatch) {
            const unsigned dist = pos - start;
            assert(dist >= 1 && dist <= kMaxDist);
            assert(std::memcmp(win + pos, win + start, len) == 0);
            tallyMatch(entries, count, litFreqs, distFreqs, dist, len);
            ++matches;
            flush = (checkBlocks && (count & 0xFFF) == 0 && tallyCheck(pos, count, matches)) ||
                    count == kLitBufSize - 1 || matches == kLitBufSize;
            ahead -= len;
            if (len <= p.maxLazy) {
                // The first position is hashed already.
                for (unsigned i = 1; i < len; ++i) {
                    ++pos;
                    hash = hashStep(hash, win[pos + 2]);
                    links[pos] = heads[hash];
                    heads[hash] = static_cast<std::uint16_t>(pos);
                }
                ++pos;
            } else {
                pos += len;
                hash = hashStep(win[pos], win[pos + 1]);
            }
        } else {
            const std::uint8_t literal = win[pos];
            entries[count++] = literal;
            ++litFreqs[literal];
            flush = (checkBlocks && (count & 0xFFF) == 0 && tallyCheck(pos, count, matches)) ||
                    count == kLitBufSize - 1;
            --ahead;
            ++pos;
        }
        if (flush) {
            store();
            flushBlock(false);
            blockStart = position;
            load();
        }
        if (ahead < kMinLookahead && !endOfInput) {
            store();
            while (lookahead < kMinLookahead && !endOfInput) fillWindow();
            load();
        }
    }
    store();
    flushBlock(true);
}

// Levels 4..9: a match is kept back for one position; if the next position has a longer
// one, the first becomes a literal. Every position is hashed.
template <auto Keys>
void DeflateState::Impl::deflateLazy() {
    constexpr bool classic = Keys.size() == 0;
    assert(Keys.size() == activeSubChains);
    std::uint8_t* const win = window.get();
    std::uint16_t* const heads = head;
    std::uint16_t* const links = prev;
    std::uint16_t* const ranks = rank3;
    const std::array<std::uint16_t*, kSubChains> subHeads = subHead;
    const std::array<std::uint16_t*, kSubChains> subLinks = subPrev;
    LazyChains chains{prev, rank3, {}, {}};
    for (std::size_t i = 0; i < kSubChains; ++i) {
        chains.subHead[i] = subHead[i];
        chains.subPrev[i] = subPrev[i];
    }
    TallyEntry* const entries = tally.get();
    std::uint32_t* const litFreqs = litFreq.data();
    std::uint32_t* const distFreqs = distFreq.data();
    const LevelParams p = params;

    // Puts position s into its 3-byte chain and ranks it; returns the chain's previous head.
    auto insertHashed = [&](unsigned s, unsigned hash) {
        const unsigned slot = s & kWindowMask;
        unsigned candidate;
        if constexpr (classic) {
            candidate = heads[hash];
            heads[hash] = static_cast<std::uint16_t>(s);
        } else {
            // Head and count in one 32-bit load and store.
            std::uint32_t entry;
            std::memcpy(&entry, heads + 2 * hash, 4);
            candidate = entry & 0xFFFF;
            entry = ((entry + 0x10000) & 0xFFFF0000u) | s;
            std::memcpy(heads + 2 * hash, &entry, 4);
            ranks[slot] = static_cast<std::uint16_t>(entry >> 16);
        }
        links[s] = static_cast<std::uint16_t>(candidate);
        return candidate;
    };
    auto insert = [&](unsigned s) { return insertHashed(s, hash3(win + s)); };
    unsigned pos = position;
    unsigned ahead = lookahead;
    unsigned start = matchStart;
    unsigned count = tallyCount;
    unsigned matches = matchCount;
    unsigned matchLen = kMinMatch - 1;   // of the match found at pos
    bool matchAvailable = false;         // the byte before pos is not yet tallied
    // The sub-chains take a position once its keys (up to 16 bytes) were read and are final:
    // each searched position right after its search (the look-ahead covers its keys, or the
    // input has ended), a match's positions with the match when the look-ahead after it
    // covers theirs, and otherwise the next search's catch-up. Positions already beyond the
    // distance limit are left out. A search never sees its own position in a sub-chain.
    unsigned inserted = subInserted;
    auto subInsertKeys = [&](unsigned s, const std::array<std::uint32_t, Keys.size()>& h) {
        for (std::size_t i = 0; i < Keys.size(); ++i) {
            subLinks[i][s] = subHeads[i][h[i]];
            subHeads[i][h[i]] = static_cast<std::uint16_t>(s);
        }
    };
    auto subInsert = [&](unsigned s) { subInsertKeys(s, subKeyHashes<Keys>(win + s)); };
    auto catchUpTo = [&](unsigned upTo) {
        unsigned s = upTo - inserted > kMaxDist ? upTo - kMaxDist : inserted;
        for (; s < upTo; ++s) subInsert(s);
        inserted = upTo;
    };
    auto catchUp = [&] { catchUpTo(pos); };

    auto store = [&] {
        position = pos;
        lookahead = ahead;
        matchStart = start;
        tallyCount = count;
        matchCount = matches;
        subInserted = inserted;
    };
    auto load = [&] {
        pos = position;
        ahead = lookahead;
        start = matchStart;
        count = tallyCount;
        matches = matchCount;
        inserted = subInserted;
    };

    // Sub-chain keys of the position at subKeysAt: computed one position ahead, so that the
    // heads they index load during the previous position's search.
    using SubKeys = std::array<std::uint32_t, Keys.size()>;
    SubKeys subKeys{};
    unsigned subKeysAt = ~0u;
    while (ahead != 0) {
        // The next position's chain head and counter: their cache lines load during this
        // position's search.
        const unsigned nextHash = hash3(win + pos + 1);
        SubKeys nextSubKeys{};
        if constexpr (classic) {
            __builtin_prefetch(heads + nextHash);
        } else {
            __builtin_prefetch(heads + 2 * nextHash);
            if (subKeysAt != pos) subKeys = subKeyHashes<Keys>(win + pos);
            nextSubKeys = subKeyHashes<Keys>(win + pos + 1);
            for (std::size_t i = 0; i < Keys.size(); ++i) __builtin_prefetch(subHeads[i] + nextSubKeys[i]);
            // The first candidate of the sub-chain a search here starts in: its link and the
            // bytes its first test reads load while this position is inserted.
            if (matchLen >= kMinMatch && matchLen < p.maxLazy) {
                const auto stage = static_cast<std::size_t>(stageFor<Keys>(matchLen));
                const unsigned first = subHeads[stage][subKeys[stage]];
                __builtin_prefetch(subLinks[stage] + first);
                __builtin_prefetch(win + first + matchLen - 3);
            }
        }
        const unsigned candidate = insert(pos);

        const unsigned prevLen = matchLen;
        const unsigned prevStart = start;
        matchLen = kMinMatch - 1;
        if (candidate != 0 && prevLen < p.maxLazy && pos - candidate <= kMaxDist &&
            pos <= kWindowSize - kMinLookahead) {
            if constexpr (classic) {
                matchLen = longestMatch(win, links, pos, candidate, prevLen, start, p);
            } else {
                catchUp();
                matchLen = longestMatchLazy<Keys>(win, chains, pos, candidate, subKeys, prevLen, start, p);
            }
            if (matchLen > ahead) matchLen = ahead;
            if (matchLen == kMinMatch && pos - start > kTooFar) --matchLen;
        }
        if constexpr (!classic) {
            // The look-ahead covers this position's keys (or the input has ended): in it goes,
            // unless older positions still wait for the catch-up.
            if (inserted == pos) {
                subInsertKeys(pos, subKeys);
                inserted = pos + 1;
            }
            subKeys = nextSubKeys;
            subKeysAt = pos + 1;
        }

        if (prevLen >= kMinMatch && matchLen <= prevLen) {
            // The previous match, at pos - 1, stands.
            const unsigned dist = pos - 1 - prevStart;
            assert(dist >= 1 && dist <= kMaxDist);
            tallyMatch(entries, count, litFreqs, distFreqs, dist, prevLen);
            ++matches;
            const bool flush = ((count & 0xFFF) == 0 && tallyCheck(pos, count, matches)) ||
                               count == kLitBufSize - 1 || matches == kLitBufSize;
            ahead -= prevLen - 1;
            // pos - 1 and pos are hashed; hash the rest of the match, rolling the hash on
            // (fewer operations than hashing each position's bytes afresh). The sub-chains
            // take the match's positions in the same pass when the keys of all of them were
            // read (the look-ahead after the match reaches past the longest key's bytes);
            // otherwise the next search's catch-up inserts them.
            unsigned hash = hash3(win + pos + 1);
            bool subsToo = false;
            if constexpr (!classic) subsToo = endOfInput || ahead + 1 >= Keys.back();
            if (subsToo) {
                catchUpTo(pos + 1);
                for (unsigned i = 2; i < prevLen; ++i) {
                    insertHashed(++pos, hash);
                    subInsert(pos);
                    hash = hashStep(hash, win[pos + 3]);
                }
                inserted = pos + 1;
            } else {
                for (unsigned i = 2; i < prevLen; ++i) {
                    insertHashed(++pos, hash);
                    hash = hashStep(hash, win[pos + 3]);
                }
            }
            matchAvailable = false;
            matchLen = kMinMatch - 1;
            ++pos;
            if (flush) {
                store();
                flushBlock(false);
                blockStart = position;
                load();
            }
        } else if (matchAvailable) {
            const std::uint8_t literal = win[pos - 1];
            entries[count++] = literal;
            ++litFreqs[literal];
            const bool flush =
                ((count & 0xFFF) == 0 && tallyCheck(pos, count, matches)) || count == kLitBufSize - 1;
            if (flush) {
                store();
                flushBlock(false);
                blockStart = position;
                load();
            }
            ++pos;
            --ahead;
        } else {
            matchAvailable = true;
            ++pos;
            --ahead;
        }
        if (ahead < kMinLookahead && !endOfInput) {
            store();
            while (lookahead < kMinLookahead && !endOfInput) fillWindow();
            load();
        }
    }
    if (matchAvailable) {
        const std::uint8_t literal = win[pos - 1];
        entries[count++] = literal;
        ++litFreqs[literal];
    }
    store();
    flushBlock(true);
}

DeflateOutcome DeflateMember(DeflateState& state, ByteSource& source, ByteSink& sink, const DeflateOptions& options) {
    DeflateState::Impl& s = state.impl();
    std::optional<EncryptingSink> encrypting;
    if (options.cipher) encrypting.emplace(sink, *options.cipher);
    ByteSink& out = encrypting ? static_cast<ByteSink&>(*encrypting) : sink;

    DeflateOutcome outcome;
    outcome.flagBits = deflateFlagBits(std::clamp(options.level, 0, 9));
    try {
        s.startMember(source, out, options);
        if (!s.params.lazy) s.deflateFast();
        else if (s.activeSubChains == 0) s.deflateLazy<std::array<unsigned, 0>{}>();
        else if (s.activeSubChains == 2) s.deflateLazy<std::array<unsigned, 2>{4, 8}>();
        else s.deflateLazy<std::array<unsigned, 3>{4, 6, 12}>();
    } catch (const StopMember& stop) {
        outcome.result = stop.result;
    }
    outcome.crc32 = ~s.crc;
    outcome.unpackedBytes = s.bytesRead;
    outcome.packedBytes = s.bytesWritten;
    outcome.storedRaw = s.storedRaw;
    outcome.text = s.text;
    s.source = nullptr;
    s.sink = nullptr;
    s.options = nullptr;
    return outcome;
}

} // namespace varno
