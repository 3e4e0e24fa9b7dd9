// CRC-32 and CRC-16 by carry-less multiplication folding where the CPU has it, by
// slicing-by-16 tables elsewhere. Both CRCs run through the same two engines, templates on
// the polynomial.
//
// Every CRC here is a remainder modulo a polynomial over GF(2) in the reflected convention:
// the first byte's lowest bit is the message's highest coefficient, and bit i of the 32-bit
// register is the coefficient of x^(31-i). With register R and message M of L bits the
// update computes (R·x^L + M·x^32) mod P, P of degree 32.
//
// CRC-16 fits that frame unchanged. Its 16-bit register r (bit i = coefficient of x^(15-i)),
// held in the low 16 bits of the 32-bit register, stands for R = r·x^16, and with Q = x^16·P16
//     (r·x^16·x^L + M·x^32) mod Q = x^16·((r·x^L + M·x^16) mod P16),
// which is the CRC-16 update, again in the low 16 register bits. Q is monic of degree 32 and
// its reflected form without the x^32 term is the CRC-16's own constant (0xA001), so the
// CRC-32 engines given 0x0000A001 compute CRC-16: the register's top half stays zero, table
// entries fit 16 bits, and folding and Barrett reduction need only a monic modulus, not an
// irreducible one.
//
// All tables and folding constants are computed at compile time from the polynomial, so
// there is no mutable state and no first-use race; the only run-time decision (whether the
// CPU has PCLMULQDQ) is made once and kept in a function-local constant.
#include "codecs/crc.hpp"

#include "codecs/crc_detail.hpp"

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define VARNO_CRC_HAVE_CLMUL 1
#include <immintrin.h>
#endif

namespace varno {
namespace {

constexpr std::uint32_t kCrc32Reflected = 0xEDB88320u;
constexpr std::uint16_t kCrc16Reflected = 0xA001u;

// ---- tables -------------------------------------------------------------------------------

// Slicing-by-16: table k gives the CRC contribution of a byte followed by k zero bytes, so
// sixteen input bytes fold into the register with sixteen independent look-ups per step.
// 16 KiB of tables per polynomial still sit in L1.
//
// Tried and lost: slicing-by-8 (CRC-32 about 1.7 GB/s, CRC-16 about 1.6 GB/s here, against
// about 2.5 to 2.7 GB/s for by-16); 16-bit entries for CRC-16, which halve its tables but
// make the compiler chain sixteen 16-bit XORs with partial-register merges: a few per cent
// slower than 32-bit entries, so both CRCs use one table type and one engine.
constexpr std::size_t kSlices = 16;
using SliceTables = std::array<std::array<std::uint32_t, 256>, kSlices>;

template <std::uint32_t kReflected>
constexpr SliceTables makeSliceTables() {
    SliceTables t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ kReflected : c >> 1;
        t[0][i] = c;
    }
    for (std::size_t k = 1; k < kSlices; ++k)
        for (std::size_t i = 0; i < 256; ++i)
            t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    return t;
}

template <std::uint32_t kReflected>
constexpr SliceTables kSliceTables = makeSliceTables<kReflected>();

constexpr bool allEntriesFit16Bits(const SliceTables& tables) {
    for (const auto& table : tables)
        for (const std::uint32_t entry : table)
            if (entry > 0xFFFFu) return false;
    return true;
}
static_assert(allEntriesFit16Bits(kSliceTables<kCrc16Reflected>), "a CRC-16 register never leaves 16 bits");

// The classic CRC-16 table in its own 16-bit type, for the code that wants the table itself.
constexpr std::array<std::uint16_t, 256> makeCrc16OneTable() {
    std::array<std::uint16_t, 256> t{};
    for (std::size_t i = 0; i < 256; ++i) t[i] = static_cast<std::uint16_t>(kSliceTables<kCrc16Reflected>[0][i]);
    return t;
}
constexpr std::array<std::uint16_t, 256> kCrc16OneTable = makeCrc16OneTable();

inline std::uint32_t loadLe32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Bytes of a 32-bit word, lowest first: the order they stand in the message.
inline std::size_t byte0(std::uint32_t w) { return w & 0xFF; }
inline std::size_t byte1(std::uint32_t w) { return (w >> 8) & 0xFF; }
inline std::size_t byte2(std::uint32_t w) { return (w >> 16) & 0xFF; }
inline std::size_t byte3(std::uint32_t w) { return w >> 24; }

// ---- table engine -------------------------------------------------------------------------

// For a CRC-16 the register's top half comes in zero and stays zero (see the top of the file).
template <std::uint32_t kReflected>
std::uint32_t updateSliced(std::uint32_t reg, std::span<const std::uint8_t> data) {
    const SliceTables& t = kSliceTables<kReflected>;
    const std::uint8_t* p = data.data();
    std::size_t n = data.size();
    // The byte at offset i of a 16-byte step is followed by 15 - i bytes of the same step.
    while (n >= 16) {
        const std::uint32_t w0 = loadLe32(p) ^ reg;
        const std::uint32_t w1 = loadLe32(p + 4);
        const std::uint32_t w2 = loadLe32(p + 8);
        const std::uint32_t w3 = loadLe32(p + 12);
        reg = t[15][byte0(w0)] ^ t[14][byte1(w0)] ^ t[13][byte2(w0)] ^ t[12][byte3(w0)] ^
              t[11][byte0(w1)] ^ t[10][byte1(w1)] ^ t[9][byte2(w1)] ^ t[8][byte3(w1)] ^
              t[7][byte0(w2)] ^ t[6][byte1(w2)] ^ t[5][byte2(w2)] ^ t[4][byte3(w2)] ^
              t[3][byte0(w3)] ^ t[2][byte1(w3)] ^ t[1][byte2(w3)] ^ t[0][byte3(w3)];
        p += 16;
        n -= 16;
    }
    if (n >= 8) {
        const std::uint32_t w0 = loadLe32(p) ^ reg;
        const std::uint32_t w1 = loadLe32(p + 4);
        reg = t[7][byte0(w0)] ^ t[6][byte1(w0)] ^ t[5][byte2(w0)] ^ t[4][byte3(w0)] ^
              t[3][byte0(w1)] ^ t[2][byte1(w1)] ^ t[1][byte2(w1)] ^ t[0][byte3(w1)];
        p += 8;
        n -= 8;
    }
    if (n >= 4) {
        const std::uint32_t w0 = loadLe32(p) ^ reg;
        reg = t[3][byte0(w0)] ^ t[2][byte1(w0)] ^ t[1][byte2(w0)] ^ t[0][byte3(w0)];
        p += 4;
        n -= 4;
    }
    while (n-- != 0) reg = t[0][(reg ^ *p++) & 0xFF] ^ (reg >> 8);
    return reg;
}

#ifdef VARNO_CRC_HAVE_CLMUL

// ---- polynomial arithmetic for the folding constants ----------------------------------------
//
// Here polynomials are in the normal order (bit k = coefficient of x^k), which is the natural
// order for computing powers; reflectBits() turns a result into the order the data stands in.
// `poly` is always P(x) including its x^32 term.

// The lowest `width` bits of v in reverse order.
constexpr std::uint64_t reflectBits(std::uint64_t v, unsigned width) {
    std::uint64_t r = 0;
    for (unsigned i = 0; i < width; ++i) r |= ((v >> i) & 1u) << (width - 1 - i);
    return r;
}

constexpr std::uint64_t normalPoly(std::uint32_t reflected) {
    return (std::uint64_t{1} << 32) | reflectBits(reflected, 32);
}

// x^n mod P.
constexpr std::uint32_t xPowModP(std::uint64_t poly, unsigned n) {
    std::uint64_t r = 1;
    for (unsigned i = 0; i < n; ++i) {
        r <<= 1;
        if (r >> 32) r ^= poly;
    }
    return static_cast<std::uint32_t>(r);
}

// floor(x^64 / P), a polynomial of degree 32, by long division. The first quotient term
// (x^32) is taken before the loop because x^64 itself needs 65 bits.
constexpr std::uint64_t barrettQuotient(std::uint64_t poly) {
    std::uint64_t q = std::uint64_t{1} << 32;
    std::uint64_t rem = (poly & 0xFFFFFFFFu) << 32;  // x^64 - x^32·P
    for (unsigned d = 63; d >= 32; --d) {
        if ((rem >> d) & 1u) {
            q |= std::uint64_t{1} << (d - 32);
            rem ^= poly << (d - 32);
        }
    }
    return q;
}
static_assert(xPowModP(normalPoly(kCrc32Reflected), 32) == (normalPoly(kCrc32Reflected) & 0xFFFFFFFFu));
static_assert(normalPoly(kCrc16Reflected) == ((std::uint64_t{0x18005} << 16)), "Q = x^16·P16");

// ---- folding ------------------------------------------------------------------------------
//
// Layout. Sixteen message bytes loaded into an XMM register give a 128-bit value whose bit j
// is the coefficient of x^(127-j) ("reflected 128"). Its low 64-bit half holds the upper
// polynomial half H and its high 64-bit half the lower half L: X = H·x^64 + L. A polynomial K
// of degree < 64 stands in one 64-bit lane as bit (63-k) = coefficient of x^k; for K of
// degree < 32 that is reflect32(K) << 32.
//
// PCLMULQDQ on two lanes in that layout gives the reflected-128 form of A·B·x: the product
// of the reversed operands lands one place short of the top, which is the extra factor x.
// Every constant below absorbs it by using one power of x less.
//
// Folding. Moving X forward by D bits means X·x^D = H·x^(D+64) + L·x^D; modulo P that is
// H·(x^(D+63) mod P)·x + L·(x^(D-1) mod P)·x: two carry-less products of a 64-bit half by a
// 32-bit constant, each under 96 bits, so the sum fits in 128 bits again and can be XORed
// with the sixteen message bytes that sit D bits further on.
//
// The main loop keeps four such registers 64 bytes apart (D = 512) so four independent
// multiplication chains hide the instruction's latency; at the end they are folded into one
// (D = 384, 256, 128), whole 16-byte blocks are folded in one at a time (D = 128), and the
// 128-bit result X is reduced to X·x^32 mod P (below). Fewer than 16 bytes left over go
// through the tables. On this project's reference machine the loop runs as fast on data
// in L1 as on 16 MiB, so it is bound by the multiplier, not by memory.
//
// Tried and lost: folding 16..63-byte inputs in a single lane. The reduction is a chain of
// four dependent multiplications, and that made it slower than the tables (about 2.2
// against 2.8 GB/s for 48-byte pieces), so inputs under 64 bytes go to the tables.

constexpr std::uint64_t laneConstant(std::uint64_t poly, unsigned n) {
    return static_cast<std::uint64_t>(reflectBits(xPowModP(poly, n), 32)) << 32;
}

struct FoldPair {
    std::uint64_t forHigh;  // multiplies the low lane (H): x^(D+63) mod P
    std::uint64_t forLow;   // multiplies the high lane (L): x^(D-1) mod P
};
constexpr FoldPair foldBy(std::uint64_t poly, unsigned bits) {
    return {laneConstant(poly, bits + 63), laneConstant(poly, bits - 1)};
}

// Reduction of X to X·x^32 mod P, in three steps.
//  1. X·x^32 = H·x^96 + L·x^32 ≡ H·(x^95 mod P)·x + L·x^32 =: Y, degree < 96. L·x^32 is the
//     high lane moved 32 bit places towards the top of the reflected order.
//  2. Y = Yh·x^64 + Yl with Yh of degree < 32; Yh·x^64 ≡ Yh·(x^63 mod P)·x, degree < 64, so
//     Z := that + Yl has degree < 64 and lies in the high lane.
//  3. Barrett: with mu = floor(x^64 / P) and Z = Zh·x^32 + Zl, the quotient Z / P is
//     q = floor(Zh·mu / x^32), and Z mod P = Zl + (q·P mod x^32). These products use plain
//     reflect32(Zh) and reflect32(q) operands (a lane holding reflect32(A) is A·x^32 in the
//     layout above) against reflect33(mu) and reflect33(P) (B·x^31), so each product is the
//     reflected-128 form of A·B·x^64: q lands in the low 32 bits of the first product, and
//     q·P mod x^32 in bits 32..63 of the second.
struct FoldingConstants {
    FoldPair fold512, fold384, fold256, fold128;
    std::uint64_t reduce96;     // x^95 mod P
    std::uint64_t reduce64;     // x^63 mod P
    std::uint64_t barrettMu;    // reflect33(floor(x^64 / P))
    std::uint64_t barrettPoly;  // reflect33(P)
};

constexpr FoldingConstants makeFoldingConstants(std::uint32_t reflected) {
    const std::uint64_t poly = normalPoly(reflected);
    return {foldBy(poly, 512),
            foldBy(poly, 384),
            foldBy(poly, 256),
            foldBy(poly, 128),
            laneConstant(poly, 95),
            laneConstant(poly, 63),
            reflectBits(barrettQuotient(poly), 33),
            reflectBits(poly, 33)};
}

template <std::uint32_t kReflected>
constexpr FoldingConstants kFolding = makeFoldingConstants(kReflected);

#define VARNO_CLMUL_TARGET __attribute__((target("pclmul,sse4.1")))

VARNO_CLMUL_TARGET inline __m128i constantPair(std::uint64_t low, std::uint64_t high) {
    return _mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(low));
}

VARNO_CLMUL_TARGET inline __m128i constantPair(FoldPair pair) { return constantPair(pair.forHigh, pair.forLow); }

VARNO_CLMUL_TARGET inline __m128i load128(const std::uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// X·x^D mod P (not fully reduced: under 96 bits), constants as built by foldBy().
VARNO_CLMUL_TARGET inline __m128i fold(__m128i x, __m128i constants) {
    return _mm_xor_si128(_mm_clmulepi64_si128(x, constants, 0x00),
                         _mm_clmulepi64_si128(x, constants, 0x11));
}

VARNO_CLMUL_TARGET inline std::uint32_t reduceToCrc(__m128i x, const FoldingConstants& k) {
    const __m128i reduce = constantPair(k.reduce96, k.reduce64);
    const __m128i barrett = constantPair(k.barrettMu, k.barrettPoly);
    const __m128i low32 = _mm_set_epi32(0, 0, 0, -1);

    // Step 1: H·(x^95 mod P)·x plus the high lane moved up by 32 bits.
    const __m128i y = _mm_xor_si128(_mm_clmulepi64_si128(x, reduce, 0x00),
                                    _mm_slli_si128(_mm_srli_si128(x, 8), 4));
    // Step 2: Yh in the low lane times (x^63 mod P); only the high lane of z is meaningful.
    const __m128i z = _mm_xor_si128(_mm_clmulepi64_si128(y, reduce, 0x10), y);
    // Step 3: Zh is the low half of the high lane, Zl its high half.
    const __m128i zh = _mm_and_si128(_mm_srli_si128(z, 8), low32);
    const __m128i q = _mm_and_si128(_mm_clmulepi64_si128(zh, barrett, 0x00), low32);
    const __m128i qp = _mm_clmulepi64_si128(q, barrett, 0x10);
    return static_cast<std::uint32_t>(_mm_extract_epi32(qp, 1)) ^
           static_cast<std::uint32_t>(_mm_extract_epi32(z, 3));
}

// The four lanes need 64 bytes; shorter inputs go to the tables (see above).
constexpr std::size_t kClmulMinBytes = 64;

template <std::uint32_t kReflected>
VARNO_CLMUL_TARGET std::uint32_t updateFolded(std::uint32_t reg, std::span<const std::uint8_t> data) {
    if (data.size() < kClmulMinBytes) return updateSliced<kReflected>(reg, data);
    constexpr const FoldingConstants& k = kFolding<kReflected>;
    const std::uint8_t* p = data.data();
    std::size_t n = data.size();

    // The register stands for the top 32 coefficients still to be reduced, so it is XORed
    // into the first four message bytes.
    __m128i x0 = _mm_xor_si128(load128(p), _mm_cvtsi32_si128(static_cast<int>(reg)));
    __m128i x1 = load128(p + 16);
    __m128i x2 = load128(p + 32);
    __m128i x3 = load128(p + 48);
    p += 64;
    n -= 64;

    const __m128i k512 = constantPair(k.fold512);
    while (n >= 64) {
        x0 = _mm_xor_si128(fold(x0, k512), load128(p));
        x1 = _mm_xor_si128(fold(x1, k512), load128(p + 16));
        x2 = _mm_xor_si128(fold(x2, k512), load128(p + 32));
        x3 = _mm_xor_si128(fold(x3, k512), load128(p + 48));
        p += 64;
        n -= 64;
    }

    const __m128i k128 = constantPair(k.fold128);
    __m128i x = _mm_xor_si128(_mm_xor_si128(fold(x0, constantPair(k.fold384)), fold(x1, constantPair(k.fold256))),
                              _mm_xor_si128(fold(x2, k128), x3));
    while (n >= 16) {
        x = _mm_xor_si128(fold(x, k128), load128(p));
        p += 16;
        n -= 16;
    }
    return updateSliced<kReflected>(reduceToCrc(x, k), {p, n});
}

#endif  // VARNO_CRC_HAVE_CLMUL

} // namespace

const std::array<std::uint32_t, 256>& crc32Table() { return kSliceTables<kCrc32Reflected>[0]; }
const std::array<std::uint16_t, 256>& crc16Table() { return kCrc16OneTable; }

namespace detail {

std::uint32_t crc32UpdatePortable(std::uint32_t reg, std::span<const std::uint8_t> data) {
    return updateSliced<kCrc32Reflected>(reg, data);
}

std::uint16_t crc16UpdatePortable(std::uint16_t reg, std::span<const std::uint8_t> data) {
    return static_cast<std::uint16_t>(updateSliced<kCrc16Reflected>(reg, data));
}

#ifdef VARNO_CRC_HAVE_CLMUL

bool crcClmulAvailable() {
    static const bool available = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    }();
    return available;
}

std::uint32_t crc32UpdateClmul(std::uint32_t reg, std::span<const std::uint8_t> data) {
    return updateFolded<kCrc32Reflected>(reg, data);
}

std::uint16_t crc16UpdateClmul(std::uint16_t reg, std::span<const std::uint8_t> data) {
    return static_cast<std::uint16_t>(updateFolded<kCrc16Reflected>(reg, data));
}

#else

bool crcClmulAvailable() { return false; }

std::uint32_t crc32UpdateClmul(std::uint32_t reg, std::span<const std::uint8_t> data) {
    return crc32UpdatePortable(reg, data);
}

std::uint16_t crc16UpdateClmul(std::uint16_t reg, std::span<const std::uint8_t> data) {
    return crc16UpdatePortable(reg, data);
}

#endif  // VARNO_CRC_HAVE_CLMUL

} // namespace detail

std::uint32_t crc32Update(std::uint32_t reg, std::span<const std::uint8_t> data) {
#ifdef VARNO_CRC_HAVE_CLMUL
    if (data.size() >= kClmulMinBytes && detail::crcClmulAvailable())
        return detail::crc32UpdateClmul(reg, data);
#endif
    return detail::crc32UpdatePortable(reg, data);
}

std::uint16_t crc16Update(std::uint16_t reg, std::span<const std::uint8_t> data) {
#ifdef VARNO_CRC_HAVE_CLMUL
    if (data.size() >= kClmulMinBytes && detail::crcClmulAvailable())
        return detail::crc16UpdateClmul(reg, data);
#endif
    return detail::crc16UpdatePortable(reg, data);
}

} // namespace varno
