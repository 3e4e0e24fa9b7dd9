#pragma once
// GZIP files (RFC 1952) and the older single-file compressors that share their 0x1F lead
// byte.
//
// A GZIP file is one or more members, each: magic 1F 8B, method (8 = deflate), flags,
// modification time (4, seconds since 1970), extra flags, OS; then in this order, each only
// when its flag is set: the extra field (2-byte length, data), the name (zero-terminated,
// ISO 8859-1), the comment (zero-terminated), the header CRC (the low 16 bits of the CRC-32
// of the header bytes before it); then the compressed data and the trailer: CRC-32 and size
// modulo 2^32 of the member's uncompressed bytes. Concatenated members decompress to the
// concatenation of their contents.
//
// Flag bit 5 marked an encrypted member in early gzip versions; bits 6 and 7 are reserved.
// The magic 1F 9E is early gzip's (the same layout) and also freeze 1's; 1F 1E is pack
// (a 4-byte big-endian original size follows the magic), 1F 9D compress, 1F A0 SCO's LZH.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "archive/formats/format_reader.hpp"

namespace varno::gzip {

inline constexpr std::uint16_t kGzipMagic = 0x8B1F;  // as a little-endian 16-bit value
inline constexpr std::uint16_t kOldGzipMagic = 0x9E1F;
inline constexpr std::uint16_t kPackMagic = 0x1E1F;
inline constexpr std::uint16_t kCompressMagic = 0x9D1F;
inline constexpr std::uint16_t kScoLzhMagic = 0xA01F;

inline constexpr std::uint8_t kMethodDeflate = 8;
inline constexpr std::size_t kFixedHeaderSize = 10;
inline constexpr std::size_t kTrailerSize = 8;
inline constexpr std::size_t kMaxNameBytes = 64 * 1024;  // name or comment read at most

namespace flag {
inline constexpr std::uint8_t kText = 0x01;
inline constexpr std::uint8_t kHeaderCrc = 0x02;
inline constexpr std::uint8_t kExtra = 0x04;
inline constexpr std::uint8_t kName = 0x08;
inline constexpr std::uint8_t kComment = 0x10;
inline constexpr std::uint8_t kEncrypted = 0x20;  // early gzip only
} // namespace flag

// What a file starting with these two bytes (little-endian) is.
enum class Kind { Gzip, OldGzip, Pack, Compress, ScoLzh, Other };
Kind classify(std::uint16_t magic);

struct MemberHeader {
    std::uint16_t magic = 0;
    std::uint8_t method = 0;
    std::uint8_t flags = 0;
    std::uint32_t mtime = 0;  // seconds since 1970; 0 when not stored
    std::uint8_t extraFlags = 0;
    std::uint8_t os = 0;
    std::uint16_t extraLength = 0;
    std::optional<std::string> name;     // raw bytes, without the terminating zero
    std::optional<std::string> comment;  // raw bytes
    std::optional<std::uint16_t> headerCrc;
    std::int64_t headerSize = 0;  // the compressed data starts at the header offset + this

    bool encrypted() const { return (flags & flag::kEncrypted) != 0; }
};

enum class HeaderStatus {
    Ok,
    NotGzip,      // another magic
    Truncated,    // the file ends inside the header (or a name/comment past kMaxNameBytes)
    BadHeaderCrc, // the stored header CRC does not match
};

struct HeaderResult {
    HeaderStatus status = HeaderStatus::Truncated;
    MemberHeader header;
};

// Reads the member header at offset (magic 1F 8B or 1F 9E).
HeaderResult readMemberHeader(const formats::ReadAt& readAt, std::int64_t offset);

struct Trailer {
    std::uint32_t crc32 = 0;
    std::uint32_t sizeModulo = 0;  // uncompressed size modulo 2^32
};
// The trailer in the 8 bytes given (nullopt when fewer).
std::optional<Trailer> decodeTrailer(std::span<const std::uint8_t> bytes);
// The trailer of the file's last member: its last 8 bytes.
std::optional<Trailer> readLastTrailer(const formats::ReadAt& readAt, std::int64_t fileSize);

// pack: the original size stored after the magic (big-endian); nullopt when cut off.
std::optional<std::uint32_t> readPackOriginalSize(const formats::ReadAt& readAt, std::int64_t offset);

// The name a member without a stored name takes from the compressed file's name (the file
// name part, "\" or "/" separated): the last extension dropped ("data.tar.gz" gives
// "data.tar", "notes.z" gives "notes"), ".tgz" and ".taz" becoming ".tar".
std::string memberNameFromFileName(std::string_view path);

// A stored name or comment as UTF-8: bytes that already are UTF-8 stay (what gzip on Unix
// writes), anything else is ISO 8859-1 as RFC 1952 says.
std::string textToUtf8(std::string_view raw);

} // namespace varno::gzip
