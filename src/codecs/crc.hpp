#pragma once
// CRC-32 (reflected polynomial 0xEDB88320: ZIP, GZIP, ARJ, CAB) and CRC-16 (reflected
// polynomial 0xA001: ARC, LHA, ZOO).
//
// The update functions work on the raw register: CRC-32 callers start with 0xFFFFFFFF and
// compare the complement with the stored value; CRC-16 callers start with 0 and compare
// directly. crc32() is the one-shot form that does both ends.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace varno {

// The classic one-table forms, for code that wants the table itself.
const std::array<std::uint32_t, 256>& crc32Table();
const std::array<std::uint16_t, 256>& crc16Table();

// Advances a CRC-32 register over data: carry-less multiplication folding on CPUs that have
// PCLMULQDQ, slicing-by-16 tables elsewhere; both give the same result.
std::uint32_t crc32Update(std::uint32_t reg, std::span<const std::uint8_t> data);
// Advances a CRC-16 register over data, by the same two engines as crc32Update.
std::uint16_t crc16Update(std::uint16_t reg, std::span<const std::uint8_t> data);

// CRC-32 of a whole buffer, preset and final complement included.
inline std::uint32_t crc32(std::span<const std::uint8_t> data) {
    return ~crc32Update(0xFFFFFFFFu, data);
}

} // namespace varno
