#pragma once
// The two CRC-32 engines behind crc32Update, reachable one by one so tests can check each
// against the bytewise definition whichever one the running CPU makes crc32Update choose.
// Everything else calls crc32Update.

#include <cstdint>
#include <span>

namespace varno::detail {

// Table-driven update (slicing-by-16); runs on any CPU.
std::uint32_t crc32UpdatePortable(std::uint32_t reg, std::span<const std::uint8_t> data);

// True when this build carries the carry-less multiplication engine and the CPU it runs on
// has the instructions it needs (PCLMULQDQ and SSE4.1).
bool crc32ClmulAvailable();

// Update by carry-less multiplication folding. Call only when crc32ClmulAvailable() is true.
std::uint32_t crc32UpdateClmul(std::uint32_t reg, std::span<const std::uint8_t> data);

} // namespace varno::detail
