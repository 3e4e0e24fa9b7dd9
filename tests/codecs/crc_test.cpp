#include "codecs/crc.hpp"

#include "codecs/crc_detail.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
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

// ---- each CRC-32 engine against the definition ----------------------------------------------

using Crc32Engine = std::uint32_t (*)(std::uint32_t, std::span<const std::uint8_t>);

struct Crc32EngineCase {
    const char* name;
    Crc32Engine update;
    bool needsClmul;
};

// The definition, one bit at a time, sharing nothing with the engines (not even the table).
std::uint32_t crc32BitwiseReference(std::uint32_t reg, std::span<const std::uint8_t> data) {
    for (const std::uint8_t b : data) {
        reg ^= b;
        for (int k = 0; k < 8; ++k) reg = (reg >> 1) ^ (0xEDB88320u & (0u - (reg & 1u)));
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

class Crc32Engines : public ::testing::TestWithParam<Crc32EngineCase> {
protected:
    void SetUp() override {
        if (GetParam().needsClmul && !detail::crc32ClmulAvailable())
            GTEST_SKIP() << "this CPU or build has no carry-less multiplication engine";
    }
    std::uint32_t update(std::uint32_t reg, std::span<const std::uint8_t> data) const {
        return GetParam().update(reg, data);
    }
};

// Every length up to several folding blocks, at every offset into a 16-byte block, with a
// register that is not the usual preset: covers the short-input cut-over, the four-lane
// loop, the lane merge, the single-block loop, the reduction and the table tail.
TEST_P(Crc32Engines, MatchesDefinitionAtEveryLengthAndAlignment) {
    const std::vector<std::uint8_t> data = randomBytes(600 + 16, 1);
    for (std::size_t offset = 0; offset < 16; ++offset) {
        for (std::size_t len = 0; len <= 600; ++len) {
            const std::span<const std::uint8_t> piece(data.data() + offset, len);
            const std::uint32_t reg = 0xFFFFFFFFu ^ static_cast<std::uint32_t>(len * 0x9E3779B1u);
            ASSERT_EQ(update(reg, piece), crc32BitwiseReference(reg, piece))
                << "offset " << offset << ", length " << len;
        }
    }
}

// CRC-32 is linear, so a wrong folding or reduction constant shows as a wrong result for
// some single set bit; trying each bit of a 256-byte message and of the register finds it
// and says where.
TEST_P(Crc32Engines, MatchesDefinitionForEverySingleBit) {
    std::vector<std::uint8_t> data(256, 0);
    for (std::size_t bit = 0; bit < data.size() * 8; ++bit) {
        data[bit / 8] = static_cast<std::uint8_t>(1u << (bit % 8));
        ASSERT_EQ(update(0, data), crc32BitwiseReference(0, data)) << "message bit " << bit;
        data[bit / 8] = 0;
    }
    for (unsigned bit = 0; bit < 32; ++bit) {
        const std::uint32_t reg = 1u << bit;
        ASSERT_EQ(update(reg, data), crc32BitwiseReference(reg, data)) << "register bit " << bit;
    }
}

TEST_P(Crc32Engines, MatchesDefinitionOnLargeBuffer) {
    const std::vector<std::uint8_t> data = randomBytes((3u << 20) + 13, 2);
    EXPECT_EQ(update(0xFFFFFFFFu, data), crc32BitwiseReference(0xFFFFFFFFu, data));
}

// Callers feed the CRC in whatever pieces their buffers give: pieces of every size class,
// ragged against the 16- and 64-byte blocks, must chain to the one-pass result.
TEST_P(Crc32Engines, SplitUpdatesChainToOnePass) {
    const std::vector<std::uint8_t> data = randomBytes(20000, 3);
    const std::uint32_t whole = crc32BitwiseReference(0xFFFFFFFFu, data);
    for (const std::size_t step : {1u, 7u, 15u, 17u, 63u, 64u, 65u, 100u, 4099u}) {
        std::uint32_t reg = 0xFFFFFFFFu;
        std::span<const std::uint8_t> rest(data);
        for (std::size_t k = 1; !rest.empty(); ++k) {
            const std::size_t take = std::min(rest.size(), step * (k % 3 + 1));
            reg = update(reg, rest.first(take));
            rest = rest.subspan(take);
        }
        EXPECT_EQ(reg, whole) << "pieces of about " << step << " bytes";
    }
}

TEST_P(Crc32Engines, KnownCheckValueOfLongMessage) {
    // 1000 bytes of 'a', long enough for every stage of the folding engine; the value is
    // what Python's binascii.crc32 gives.
    const std::vector<std::uint8_t> data(1000, 'a');
    EXPECT_EQ(~update(0xFFFFFFFFu, data), 0x9A38DA03u);
}

INSTANTIATE_TEST_SUITE_P(
    All, Crc32Engines,
    ::testing::Values(Crc32EngineCase{"Dispatched", &crc32Update, false},
                      Crc32EngineCase{"Portable", &detail::crc32UpdatePortable, false},
                      Crc32EngineCase{"Clmul", &detail::crc32UpdateClmul, true}),
    [](const ::testing::TestParamInfo<Crc32EngineCase>& engine) { return std::string(engine.param.name); });

TEST(Crc16, KnownCheckValue) {
    // CRC-16/ARC of "123456789".
    EXPECT_EQ(crc16Update(0, bytes("123456789")), 0xBB3Du);
    EXPECT_EQ(crc16Update(0, bytes("")), 0u);
}

} // namespace
} // namespace varno
