#pragma once
// Little-endian fields of archive headers.
//
// The readers take the bytes actually read; a field that lies past them reads as 0, so a
// truncated header can never make a parser read outside its buffer.

#include <cstdint>
#include <span>
#include <string_view>

namespace varno::formats {

inline std::uint8_t u8At(std::span<const std::uint8_t> b, std::size_t off) {
    return off < b.size() ? b[off] : 0;
}
inline std::uint16_t u16At(std::span<const std::uint8_t> b, std::size_t off) {
    return static_cast<std::uint16_t>(u8At(b, off) | u8At(b, off + 1) << 8);
}
inline std::uint32_t u32At(std::span<const std::uint8_t> b, std::size_t off) {
    return static_cast<std::uint32_t>(u16At(b, off)) | static_cast<std::uint32_t>(u16At(b, off + 2)) << 16;
}
inline std::uint64_t u64At(std::span<const std::uint8_t> b, std::size_t off) {
    return static_cast<std::uint64_t>(u32At(b, off)) | static_cast<std::uint64_t>(u32At(b, off + 4)) << 32;
}

inline std::string_view asChars(std::span<const std::uint8_t> b) {
    return {reinterpret_cast<const char*>(b.data()), b.size()};
}

} // namespace varno::formats
