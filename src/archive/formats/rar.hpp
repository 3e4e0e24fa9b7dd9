#pragma once
// RAR archives, both block formats (all integers little-endian):
//
// RAR 1.5 to 4 ("Rar!" 1A 07 00): a chain of blocks, each: header CRC (2, the low half of
// the CRC-32 of the header after this field), type (1), flags (2), header size (2), and when
// flag 0x8000 is set a 4-byte size of the data that follows the header. File (0x74) and
// service (0x7A) headers go on: packed size (4, also the data size), unpacked size (4), host
// OS (1), file CRC-32 (4), DOS date-time (4), version needed (1), method (1, 0x30 stored to
// 0x35 best), name size (2), attributes (4), [flag 0x100: high halves of the packed and
// unpacked sizes (4 + 4)], the name, [salt, extended times]. A name with flag 0x200 holds
// the DOS-code-page name, a zero and the Unicode name in RAR's compressed form, or UTF-8
// when there is no zero. The main header (0x73) flag 0x80 encrypts every header after it.
// The end block (0x7B) flag 1 says a next volume follows.
//
// RAR 5 ("Rar!" 1A 07 01 00): blocks of CRC-32 (4), header size (variable-length integer:
// 7 bits per byte, low first, high bit = more), then the header: type, flags, [flag 1:
// extra area size], [flag 2: data size], the type's fields, the extra area. Types: 1 main,
// 2 file, 3 service, 4 archive encryption (every later header is encrypted), 5 end. Block
// flags 8 and 0x10 mark data continued from the previous / into the next volume. A file
// header: file flags (1 folder, 2 Unix mtime present, 4 CRC present), unpacked size,
// attributes, [mtime (4)], [data CRC (4)], compression info (bits 0-5 version, 7-9
// method), host OS, name length, name (UTF-8, "/" separated); extra records are: size,
// type (1 encryption, 3 times), data.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "archive/formats/format_reader.hpp"

namespace varno::rar {

enum class Version { Rar15, Rar5 };

inline constexpr std::size_t kMarker15Size = 7;
inline constexpr std::size_t kMarker5Size = 8;

// The block format of the archive whose marker starts `bytes` (at least 8 of them).
std::optional<Version> identify(std::span<const std::uint8_t> bytes);

// How far into a self-extracting executable the archive is looked for: RAR's own stubs are
// far smaller.
inline constexpr std::int64_t kSfxSearchLimit = 4 * 1024 * 1024;
// The offset of the first RAR marker (either format) in the first `limit` bytes, for an
// archive appended to a self-extracting stub at no offset the stub announces.
std::optional<std::int64_t> findMarker(const formats::ReadAt& readAt, std::int64_t limit);

// ---- RAR 1.5 to 4 ------------------------------------------------------------------------
namespace block15 {
inline constexpr std::uint8_t kMarker = 0x72;
inline constexpr std::uint8_t kMain = 0x73;
inline constexpr std::uint8_t kFile = 0x74;
inline constexpr std::uint8_t kService = 0x7A;
inline constexpr std::uint8_t kEnd = 0x7B;
inline constexpr std::size_t kBaseSize = 7;
inline constexpr std::size_t kFileFixedSize = 32;
} // namespace block15

namespace flag15 {
inline constexpr std::uint16_t kAddSize = 0x8000;
// main header
inline constexpr std::uint16_t kVolume = 0x0001;
inline constexpr std::uint16_t kMainComment = 0x0002;
inline constexpr std::uint16_t kSolid = 0x0008;
inline constexpr std::uint16_t kNewVolumeNaming = 0x0010;
inline constexpr std::uint16_t kEncryptedHeaders = 0x0080;
// file header
inline constexpr std::uint16_t kSplitBefore = 0x0001;
inline constexpr std::uint16_t kSplitAfter = 0x0002;
inline constexpr std::uint16_t kEncrypted = 0x0004;
inline constexpr std::uint16_t kFileComment = 0x0008;
inline constexpr std::uint16_t kDirectoryMask = 0x00E0;
inline constexpr std::uint16_t kLarge = 0x0100;
inline constexpr std::uint16_t kUnicodeName = 0x0200;
// end block
inline constexpr std::uint16_t kNextVolume = 0x0001;
} // namespace flag15

// A file or service header of the 1.5 to 4 format.
struct FileHeader15 {
    std::uint16_t flags = 0;
    std::uint64_t packedSize = 0, unpackedSize = 0;
    std::uint8_t hostOs = 0;
    std::uint32_t fileCrc = 0;
    std::uint32_t dosStamp = 0;
    std::uint8_t unpackVersion = 0;
    std::uint8_t method = 0;
    std::uint32_t attributes = 0;
    std::string name;  // UTF-8, separators as stored
    std::optional<std::string> comment;  // a stored (uncompressed) RAR 2 file comment

    bool isDirectory() const { return (flags & flag15::kDirectoryMask) == flag15::kDirectoryMask; }
    bool encrypted() const { return (flags & flag15::kEncrypted) != 0; }
    bool splitBefore() const { return (flags & flag15::kSplitBefore) != 0; }
    bool splitAfter() const { return (flags & flag15::kSplitAfter) != 0; }
};

struct Block15 {
    std::uint16_t headerCrc = 0;
    std::uint8_t type = 0;
    std::uint16_t flags = 0;
    std::uint16_t headerSize = 0;
    std::uint64_t dataSize = 0;  // the added data (for file headers the packed size)
    std::int64_t offset = 0;
    std::int64_t dataOffset = 0;  // offset + header size
    std::int64_t nextOffset = 0;  // after the data
    std::optional<FileHeader15> file;  // file and service headers
};

enum class Status { Ok, Truncated, Bad };

struct Block15Result {
    Status status = Status::Truncated;
    Block15 block;
};

// Reads the block at offset; Bad when its header size is below the 7 base bytes or below
// what its type needs.
Block15Result readBlock15(const formats::ReadAt& readAt, std::int64_t offset);

// The Unicode part of a flag-0x200 name (after the zero), given the name before the zero.
std::string decodeUnicodeName(std::span<const std::uint8_t> oemName, std::span<const std::uint8_t> encoded);

// ---- RAR 5 -------------------------------------------------------------------------------
namespace block5 {
inline constexpr std::uint64_t kMain = 1;
inline constexpr std::uint64_t kFile = 2;
inline constexpr std::uint64_t kService = 3;
inline constexpr std::uint64_t kEncryption = 4;
inline constexpr std::uint64_t kEnd = 5;
} // namespace block5

namespace flag5 {
inline constexpr std::uint64_t kExtraArea = 0x0001;
inline constexpr std::uint64_t kDataArea = 0x0002;
inline constexpr std::uint64_t kSplitBefore = 0x0008;
inline constexpr std::uint64_t kSplitAfter = 0x0010;
// file flags
inline constexpr std::uint64_t kDirectory = 0x0001;
inline constexpr std::uint64_t kUnixTime = 0x0002;
inline constexpr std::uint64_t kCrcPresent = 0x0004;
// main archive flags
inline constexpr std::uint64_t kVolume = 0x0001;
// end flags
inline constexpr std::uint64_t kNotLastVolume = 0x0001;
} // namespace flag5

// A variable-length integer at bytes[pos]; advances pos. nullopt when cut off or longer
// than 10 bytes.
std::optional<std::uint64_t> readVint(std::span<const std::uint8_t> bytes, std::size_t& pos);

struct FileHeader5 {
    std::uint64_t fileFlags = 0;
    std::uint64_t unpackedSize = 0;
    std::uint64_t attributes = 0;
    std::optional<std::uint32_t> crc;
    std::uint64_t compression = 0;
    std::uint64_t hostOs = 0;  // 0 Windows, 1 Unix
    std::string name;          // UTF-8, "/" separated
    std::optional<std::int64_t> mtime;  // seconds since 1970, from the header or a time record
    bool encrypted = false;             // an encryption record is present

    bool isDirectory() const { return (fileFlags & flag5::kDirectory) != 0; }
    int method() const { return static_cast<int>((compression >> 7) & 7); }
    int algorithmVersion() const { return static_cast<int>(compression & 0x3F); }
};

struct Block5 {
    std::uint32_t headerCrc = 0;
    bool crcMatches = false;
    std::uint64_t type = 0;
    std::uint64_t flags = 0;
    std::uint64_t dataSize = 0;
    std::uint64_t typeFlags = 0;  // main archive flags or end flags
    std::int64_t offset = 0;
    std::int64_t dataOffset = 0;
    std::int64_t nextOffset = 0;
    std::optional<FileHeader5> file;  // file and service headers

    bool splitBefore() const { return (flags & flag5::kSplitBefore) != 0; }
    bool splitAfter() const { return (flags & flag5::kSplitAfter) != 0; }
};

struct Block5Result {
    Status status = Status::Truncated;
    Block5 block;
};

Block5Result readBlock5(const formats::ReadAt& readAt, std::int64_t offset);

// Windows FILETIME (100 ns since 1601) as seconds since 1970.
std::int64_t fileTimeToUnix(std::uint64_t fileTime);

// The next volume's file name: "x.part1.rar" gives "x.part2.rar" (the digits' width kept);
// the old scheme "x.rar", "x.r00" ... "x.r99", "x.s00". Empty when there is none.
std::string nextVolumeName(const std::string& name, bool newNaming);

} // namespace varno::rar
