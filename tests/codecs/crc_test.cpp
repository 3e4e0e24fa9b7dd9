#include "codecs/crc.hpp"

#include <gtest/gtest.h>

#include <numeric>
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

TEST(Crc16, KnownCheckValue) {
    // CRC-16/ARC of "123456789".
    EXPECT_EQ(crc16Update(0, bytes("123456789")), 0xBB3Du);
    EXPECT_EQ(crc16Update(0, bytes("")), 0u);
}

} // namespace
} // namespace varno
