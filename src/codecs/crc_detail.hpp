#pragma once
// The two engines behind crc32Update and crc16Update, reachable one by one so tests can check
// each against the bitwise definition whichever one the running CPU makes the public updates
// choose. Everything else calls crc32Update or crc16Update.

#include <cstdint>
#include <span>

namespace varno::detail {

// Table-driven updates (slicing-by-16); run on any CPU.
std::uint32_t crc32UpdatePortable(std::uint32_t reg, std::span<const std::uint8_t> data);
std::uint16_t crc16UpdatePortable(std::uint16_t reg, std::span<const std::uint8_t> data);

// True when this build carries the carry-less multiplication engine and the CPU it runs on
// has the instructions it needs (PCLMULQDQ and SSE4.1).
bool crcClmulAvailable();

// Updates by carry-less multiplication folding. Call only when crcClmulAvailable() is true.
std::uint32_t crc32UpdateClmul(std::uint32_t reg, std::span<const std::uint8_t> data);
std::uint16_t crc16UpdateClmul(std::uint16_t reg, std::span<const std::uint8_t> data);

} // namespace varno::detail
