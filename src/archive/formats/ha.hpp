#pragma once
// HA archives: "HA", the member count (2), then per member (integers little-endian):
//   type (1: high 4 bits the version, low 4 bits the method: 0 CPY stored, 1 ASC, 2 HSC,
//   14 a folder, 15 special), packed size (4), original size (4), CRC-32 (4), modification
//   time (4, seconds since 1970), the folder path (zero-terminated, 0xFF between its parts),
//   the name (zero-terminated), the machine-specific block (its length (1), then that many
//   bytes: the machine type (1 MS-DOS, 2 Unix) and its attributes), then the packed data.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "archive/formats/format_reader.hpp"

namespace varno::ha {

inline constexpr std::uint16_t kSignature = 0x4148;  // "HA"
inline constexpr std::size_t kArchiveHeaderSize = 4;
inline constexpr std::size_t kEntryFixedSize = 17;
inline constexpr std::size_t kMaxTextBytes = 1024;  // a path or name, terminator included

namespace method {
inline constexpr int kCpy = 0;
inline constexpr int kAsc = 1;
inline constexpr int kHsc = 2;
inline constexpr int kDir = 14;
inline constexpr int kSpecial = 15;
} // namespace method

struct ArchiveHeader {
    std::uint16_t memberCount = 0;
};
// The archive header at offset; nullopt without the signature or when cut off.
std::optional<ArchiveHeader> readArchiveHeader(const formats::ReadAt& readAt, std::int64_t offset);

struct Entry {
    std::uint8_t type = 0;
    std::uint32_t packedSize = 0, originalSize = 0, crc32 = 0, mtime = 0;
    std::string path, name;             // raw bytes
    std::vector<std::uint8_t> machine;  // the machine-specific block without its length
    std::int64_t offset = 0, dataOffset = 0, nextOffset = 0;

    int version() const { return type >> 4; }
    int method() const { return type & 0x0F; }
    bool isFolder() const { return method() == method::kDir; }
    // Path and name joined, "/" between folders; 0xFF, "\" and "/" all separate folders.
    std::string fullName() const;
};

enum class Status { Ok, Truncated };

struct EntryResult {
    Status status = Status::Truncated;
    Entry entry;
};

// Reads the member header at offset (each part must lie inside the file).
EntryResult readEntry(const formats::ReadAt& readAt, std::int64_t offset);

} // namespace varno::ha
