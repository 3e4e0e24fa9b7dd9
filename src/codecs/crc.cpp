// CRC-32 by slicing-by-8 and CRC-16 by the classic one-table method.
//
// Slicing-by-8 keeps eight 256-entry tables: table k gives the CRC contribution of a byte
// followed by k zero bytes, so eight input bytes are folded into the register with eight
// independent look-ups per step. The tables are computed at compile time, so there is no
// mutable state and no first-use race.
#include "codecs/crc.hpp"

#include <cstring>

namespace varno {
namespace {

using Crc32Tables = std::array<std::array<std::uint32_t, 256>, 8>;

constexpr Crc32Tables makeCrc32Tables() {
    Crc32Tables t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        t[0][i] = c;
    }
    for (std::size_t k = 1; k < 8; ++k)
        for (std::size_t i = 0; i < 256; ++i)
            t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    return t;
}

constexpr std::array<std::uint16_t, 256> makeCrc16Table() {
    std::array<std::uint16_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xA001u : c >> 1;
        t[i] = static_cast<std::uint16_t>(c);
    }
    return t;
}

constexpr Crc32Tables kCrc32 = makeCrc32Tables();
constexpr std::array<std::uint16_t, 256> kCrc16 = makeCrc16Table();

inline std::uint32_t loadLe32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

} // namespace

const std::array<std::uint32_t, 256>& crc32Table() { return kCrc32[0]; }
const std::array<std::uint16_t, 256>& crc16Table() { return kCrc16; }

std::uint32_t crc32Update(std::uint32_t reg, std::span<const std::uint8_t> data) {
    const std::uint8_t* p = data.data();
    std::size_t n = data.size();
    while (n >= 8) {
        const std::uint32_t lo = loadLe32(p) ^ reg;
        const std::uint32_t hi = loadLe32(p + 4);
        reg = kCrc32[7][lo & 0xFF] ^ kCrc32[6][(lo >> 8) & 0xFF] ^
              kCrc32[5][(lo >> 16) & 0xFF] ^ kCrc32[4][lo >> 24] ^
              kCrc32[3][hi & 0xFF] ^ kCrc32[2][(hi >> 8) & 0xFF] ^
              kCrc32[1][(hi >> 16) & 0xFF] ^ kCrc32[0][hi >> 24];
        p += 8;
        n -= 8;
    }
    while (n-- != 0) reg = kCrc32[0][(reg ^ *p++) & 0xFF] ^ (reg >> 8);
    return reg;
}

std::uint16_t crc16Update(std::uint16_t reg, std::span<const std::uint8_t> data) {
    for (const std::uint8_t b : data)
        reg = static_cast<std::uint16_t>(kCrc16[(reg ^ b) & 0xFF] ^ (reg >> 8));
    return reg;
}

} // namespace varno
