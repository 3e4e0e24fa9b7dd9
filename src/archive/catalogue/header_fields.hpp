#pragma once
// Little-endian fields of archive headers, and the text rules the walkers share.
//
// Field readers take the bytes actually read; a field that lies past them reads as 0, so a
// truncated header can never make a walker read outside its buffer.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/codepage.hpp"

namespace varno::catalogue {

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

// The bytes up to the first zero (all of them when there is none).
std::string_view upToZero(std::string_view raw);

// Removes leading and trailing blanks and control characters (bytes 0 to 32).
std::string_view trimBlanks(std::string_view raw);

using platform::isValidUtf8;

// Text of a name or comment from a kind with no code-page marker: bytes that already form
// valid UTF-8 (archives made on Unix, plain ASCII) are kept, anything else is taken as
// CP437, the code page of DOS archivers.
std::string archiveTextToUtf8(std::string_view raw);

// A stored name in component form: "/" becomes "\".
std::string toComponentName(std::string name);

} // namespace varno::catalogue
