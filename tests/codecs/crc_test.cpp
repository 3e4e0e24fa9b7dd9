#include "codecs/crc.hpp"

#include "codecs/crc_detail.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace varno {
namespace {

std::span<const std::uint8_t> bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(Crc32, KnownCheckValues) {
    EXPECT_EQ(crc32(bytes("")), 0x00000000u);
    EXPECT_EQ(crc32(bytes("123456789")), 0xCBF43926u);
    EXPECT_EQ(crc32(bytes("The quick brown fox jumps over the lazy dog")), 0x414FA339u);
}

// The sliced path and the byte path must agree for every length and alignment,
// and updating in pieces must equal one pass.
TEST(Crc32, SlicedEqualsBytewiseAtEveryLengthAndSplit) {
    std::vector<std::uint8_t> data(300);
    std::iota(data.begin(), data.end(), std::uint8_t{7});
    for (std::size_t len = 0; len <= data.size(); ++len) {
        std::uint32_t slow = 0xFFFFFFFFu;
        for (std::size_t i = 0; i < len; ++i)
            slow = crc32Table()[(slow ^ data[i]) & 0xFF] ^ (slow >> 8);
        const std::span<const std::uint8_t> all(data.data(), len);
        ASSERT_EQ(crc32Update(0xFFFFFFFFu, all), slow) << "length " << len;
        const std::size_t cut = len / 3;
        ASSERT_EQ(crc32Update(crc32Update(0xFFFFFFFFu, all.first(cut)), all.subspan(cut)), slow);
    }
}

// ---- each engine of each CRC against the definition -----------------------------------------
//
// CRC-32 and CRC-16 share their engines (a CRC-16 is the 32-bit computation with the
// polynomial 0x0000A001), so every case below runs for both; the CRC-16 rows catch a wrong
// 16-bit table, folding constant or narrowing that the CRC-32 rows cannot.

// Every engine behind a uniform signature; the CRC-16 ones see the low 16 register bits.
using CrcEngine = std::uint32_t (*)(std::uint32_t, std::span<const std::uint8_t>);

struct CrcEngineCase {
    const char* name;
    CrcEngine update;
    bool needsClmul;
    std::uint32_t reflectedPoly;
    std::uint32_t registerMask;  // the bits the register has
    std::uint32_t preset;        // what callers start with
    std::uint32_t finalXor;      // what callers apply before comparing
    std::uint32_t checkOf1000a;  // CRC of 1000 'a' bytes as the formats store it
};

// Failure messages name the engine rather than dump the struct's bytes.
void PrintTo(const CrcEngineCase& engine, std::ostream* os) { *os << engine.name; }

std::uint32_t crc16Dispatched(std::uint32_t reg, std::span<const std::uint8_t> data) {
    return crc16Update(static_cast<std::uint16_t>(reg), data);
}
std::uint32_t crc16Portable(std::uint32_t reg, std::span<const std::uint8_t> data) {
    return detail::crc16UpdatePortable(static_cast<std::uint16_t>(reg), data);
}
std::uint32_t crc16Clmul(std::uint32_t reg, std::span<const std::uint8_t> data) {
    return detail::crc16UpdateClmul(static_cast<std::uint16_t>(reg), data);
}

// The definition, one bit at a time, sharing nothing with the engines (not even the table).
std::uint32_t bitwiseReference(std::uint32_t poly, std::uint32_t reg, std::span<const std::uint8_t> data) {
    for (const std::uint8_t b : data) {
        reg ^= b;
        for (int k = 0; k < 8; ++k) reg = (reg >> 1) ^ (poly & (0u - (reg & 1u)));
    }
    return reg;
}

std::vector<std::uint8_t> randomBytes(std::size_t count, std::uint64_t seed) {
    std::vector<std::uint8_t> out(count);
    std::uint64_t s = seed;
    for (auto& b : out) {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        b = static_cast<std::uint8_t>(s >> 56);
    }
    return out;
}

class CrcEngines : public ::testing::TestWithParam<CrcEngineCase> {
protected:
    void SetUp() override {
        if (GetParam().needsClmul && !detail::crcClmulAvailable())
            GTEST_SKIP() << "this CPU or build has no carry-less multiplication engine";
    }
    std::uint32_t update(std::uint32_t reg, std::span<const std::uint8_t> data) const {
        const std::uint32_t out = GetParam().update(reg & GetParam().registerMask, data);
        EXPECT_EQ(out & ~GetParam().registerMask, 0u) << "bits outside the register";
        return out;
    }
    std::uint32_t reference(std::uint32_t reg, std::span<const std::uint8_t> data) const {
        return bitwiseReference(GetParam().reflectedPoly, reg & GetParam().registerMask, data);
    }
    std::uint32_t preset() const { return GetParam().preset; }
};

// Every length up to several folding blocks, at every offset into a 16-byte block, with a
// register that is not the usual preset: covers the short-input cut-over, the four-lane
// loop, the lane merge, the single-block loop, the reduction and the table tail.
TEST_P(CrcEngines, MatchesDefinitionAtEveryLengthAndAlignment) {
    const std::vector<std::uint8_t> data = randomBytes(600 + 16, 1);
    for (std::size_t offset = 0; offset < 16; ++offset) {
        for (std::size_t len = 0; len <= 600; ++len) {
            const std::span<const std::uint8_t> piece(data.data() + offset, len);
            const std::uint32_t reg = 0xFFFFFFFFu ^ static_cast<std::uint32_t>(len * 0x9E3779B1u);
            ASSERT_EQ(update(reg, piece), reference(reg, piece)) << "offset " << offset << ", length " << len;
        }
    }
}

// A CRC is linear, so a wrong folding or reduction constant shows as a wrong result for
// some single set bit; trying each bit of a 256-byte message and of the register finds it
// and says where.
TEST_P(CrcEngines, MatchesDefinitionForEverySingleBit) {
    std::vector<std::uint8_t> data(256, 0);
    for (std::size_t bit = 0; bit < data.size() * 8; ++bit) {
        data[bit / 8] = static_cast<std::uint8_t>(1u << (bit % 8));
        ASSERT_EQ(update(0, data), reference(0, data)) << "message bit " << bit;
        data[bit / 8] = 0;
    }
    for (unsigned bit = 0; bit < 32; ++bit) {
        const std::uint32_t reg = (1u << bit) & GetParam().registerMask;
        if (reg == 0) continue;
        ASSERT_EQ(update(reg, data), reference(reg, data)) << "register bit " << bit;
    }
}

TEST_P(CrcEngines, MatchesDefinitionOnLargeBuffer) {
    const std::vector<std::uint8_t> data = randomBytes((3u << 20) + 13, 2);
    EXPECT_EQ(update(preset(), data), reference(preset(), data));
}

// Callers feed the CRC in whatever pieces their buffers give: pieces of every size class,
// ragged against the 16- and 64-byte blocks, must chain to the one-pass result.
TEST_P(CrcEngines, SplitUpdatesChainToOnePass) {
    const std::vector<std::uint8_t> data = randomBytes(20000, 3);
    const std::uint32_t whole = reference(preset(), data);
    for (const std::size_t step : {1u, 7u, 15u, 17u, 63u, 64u, 65u, 100u, 4099u}) {
        std::uint32_t reg = preset();
        std::span<const std::uint8_t> rest(data);
        for (std::size_t k = 1; !rest.empty(); ++k) {
            const std::size_t take = std::min(rest.size(), step * (k % 3 + 1));
            reg = update(reg, rest.first(take));
            rest = rest.subspan(take);
        }
        EXPECT_EQ(reg, whole) << "pieces of about " << step << " bytes";
    }
}

TEST_P(CrcEngines, KnownCheckValueOfLongMessage) {
    // 1000 bytes of 'a', long enough for every stage of the folding engine.
    const std::vector<std::uint8_t> data(1000, 'a');
    EXPECT_EQ(update(preset(), data) ^ GetParam().finalXor, GetParam().checkOf1000a);
}

// The CRC-32 check value is what Python's binascii.crc32 gives, the CRC-16 one what the
// arc program lists for a member holding those bytes.
constexpr std::uint32_t kCrc32CheckOf1000a = 0x9A38DA03u;
constexpr std::uint32_t kCrc16CheckOf1000a = 0x758Fu;

INSTANTIATE_TEST_SUITE_P(
    All, CrcEngines,
    ::testing::Values(
        CrcEngineCase{"Crc32Dispatched", &crc32Update, false, 0xEDB88320u, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu,
                      kCrc32CheckOf1000a},
        CrcEngineCase{"Crc32Portable", &detail::crc32UpdatePortable, false, 0xEDB88320u, 0xFFFFFFFFu, 0xFFFFFFFFu,
                      0xFFFFFFFFu, kCrc32CheckOf1000a},
        CrcEngineCase{"Crc32Clmul", &detail::crc32UpdateClmul, true, 0xEDB88320u, 0xFFFFFFFFu, 0xFFFFFFFFu,
                      0xFFFFFFFFu, kCrc32CheckOf1000a},
        CrcEngineCase{"Crc16Dispatched", &crc16Dispatched, false, 0xA001u, 0xFFFFu, 0, 0, kCrc16CheckOf1000a},
        CrcEngineCase{"Crc16Portable", &crc16Portable, false, 0xA001u, 0xFFFFu, 0, 0, kCrc16CheckOf1000a},
        CrcEngineCase{"Crc16Clmul", &crc16Clmul, true, 0xA001u, 0xFFFFu, 0, 0, kCrc16CheckOf1000a}),
    [](const ::testing::TestParamInfo<CrcEngineCase>& engine) { return std::string(engine.param.name); });

TEST(Crc16, KnownCheckValue) {
    // CRC-16/ARC of "123456789".
    EXPECT_EQ(crc16Update(0, bytes("123456789")), 0xBB3Du);
    EXPECT_EQ(crc16Update(0, bytes("")), 0u);
}

// The one-table form stays what the archive helpers hand out: entry i is the CRC-16 of the
// single byte i, and the classic loop over it gives the check value.
TEST(Crc16, TableIsTheClassicOneTableForm) {
    const auto& table = crc16Table();
    for (std::uint32_t i = 0; i < 256; ++i) {
        const std::uint8_t byte = static_cast<std::uint8_t>(i);
        ASSERT_EQ(table[i], bitwiseReference(0xA001u, 0, {&byte, 1})) << "entry " << i;
    }
    std::uint16_t reg = 0;
    for (const std::uint8_t b : bytes("123456789")) reg = static_cast<std::uint16_t>(table[(reg ^ b) & 0xFF] ^ (reg >> 8));
    EXPECT_EQ(reg, 0xBB3Du);
}

} // namespace
} // namespace varno
