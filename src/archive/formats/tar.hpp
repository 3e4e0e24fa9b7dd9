#pragma once
// The TAR format: 512-byte header blocks, each followed by the member's data padded to a
// whole block; two zero blocks end the archive.
//
// Header block (offsets in bytes; numbers are octal text ending in a blank or NUL, or GNU
// base-256 binary when the field's first byte has its high bit set):
//   0 name (100)   100 mode (8)   108 uid (8)   116 gid (8)   124 size (12)   136 mtime (12)
//   148 checksum (8)   156 type flag (1)   157 link name (100)
//   257 magic (6)  263 version (2)  265 user name (32)  297 group name (32)
//   329 device major (8)  337 device minor (8)  345 prefix (155, POSIX ustar only)
// POSIX ustar has magic "ustar\0" and version "00"; GNU tar writes "ustar  \0" and keeps
// other fields where ustar has the prefix. The checksum is the sum of the block's bytes with
// the checksum field counted as eight blanks (some old writers summed signed bytes).
//
// Names longer than the fields come in headers of their own in front of the member: GNU
// long names (type L, the name as data) and long link names (type K), and POSIX pax
// extended headers (type x, records "LEN key=value\n") whose path, linkpath, size and mtime
// override the member's header. readEntry() resolves all of these into one Entry.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "archive/formats/format_reader.hpp"

namespace varno::tar {

inline constexpr std::int64_t kBlockSize = 512;

// Type flags.
namespace type {
inline constexpr char kRegularOld = '\0';
inline constexpr char kRegular = '0';
inline constexpr char kHardLink = '1';
inline constexpr char kSymLink = '2';
inline constexpr char kCharDevice = '3';
inline constexpr char kBlockDevice = '4';
inline constexpr char kDirectory = '5';
inline constexpr char kFifo = '6';
inline constexpr char kContiguous = '7';
inline constexpr char kPaxHeader = 'x';
inline constexpr char kPaxGlobal = 'g';
inline constexpr char kGnuLongName = 'L';
inline constexpr char kGnuLongLink = 'K';
inline constexpr char kGnuVolumeLabel = 'V';
inline constexpr char kGnuDumpDir = 'D';
} // namespace type

// Field positions.
inline constexpr std::size_t kNameAt = 0, kNameSize = 100;
inline constexpr std::size_t kModeAt = 100;
inline constexpr std::size_t kSizeAt = 124, kSizeSize = 12;
inline constexpr std::size_t kMtimeAt = 136, kMtimeSize = 12;
inline constexpr std::size_t kChecksumAt = 148, kChecksumSize = 8;
inline constexpr std::size_t kTypeAt = 156;
inline constexpr std::size_t kLinkAt = 157, kLinkSize = 100;
inline constexpr std::size_t kMagicAt = 257;
inline constexpr std::size_t kUserNameAt = 265, kGroupNameAt = 297, kOwnerNameSize = 32;
inline constexpr std::size_t kPrefixAt = 345, kPrefixSize = 155;

// A numeric field: octal text (leading blanks skipped, ending at a blank or NUL) or GNU
// base-256. nullopt when the field holds neither, or a value of 2^62 or more.
std::optional<std::int64_t> numericField(std::span<const std::uint8_t> field);

// The checksum of a whole block as writers compute it (unsigned bytes).
std::int64_t blockChecksum(std::span<const std::uint8_t> block);
// Whether the stored checksum matches the unsigned or the signed sum of the block.
bool checksumMatches(std::span<const std::uint8_t> block);
bool isZeroBlock(std::span<const std::uint8_t> block);

// One header block as stored.
struct Header {
    std::string name;      // name field up to its NUL, with the ustar prefix and "/" in front
    std::string linkName;  // link name field up to its NUL
    std::uint32_t mode = 0;
    std::int64_t size = 0;   // -1 when the field is not a number
    std::int64_t mtime = 0;  // -1 when the field is not a number
    std::uint32_t storedChecksum = 0;
    char type = type::kRegularOld;
    bool posix = false;  // magic "ustar\0"
    bool gnu = false;    // magic "ustar  \0"
    std::string userName, groupName;
};

// Decodes a block of at least kBlockSize bytes (nullopt when shorter). The checksum is not
// judged here: see checksumMatches().
std::optional<Header> decodeHeader(std::span<const std::uint8_t> block);

// The records of a pax extended header that change how a member is read.
struct PaxRecords {
    std::optional<std::string> path, linkPath;
    std::optional<std::int64_t> size, mtime;
};
// Parses "LEN key=value\n" records; a malformed record ends the parse (what came before it
// stays). Fractional mtimes are cut to whole seconds.
PaxRecords parsePaxRecords(std::string_view data);

// A member with its names resolved.
struct Entry {
    Header header;              // the member's own header
    std::string name;           // pax path, else GNU long name, else prefix/name
    std::string linkName;       // pax linkpath, else GNU long link name, else the field
    std::int64_t size = 0;      // bytes of data (pax size when given)
    std::int64_t mtime = 0;     // seconds since 1970 (pax mtime when given); -1 when unreadable
    std::int64_t headerOffset = 0;  // the entry's first block (a long-name or pax header when present)
    std::int64_t memberHeaderOffset = 0;  // the member's own header block
    std::int64_t dataOffset = 0;
    std::int64_t nextOffset = 0;  // the next entry: the data padded to whole blocks

    bool isFolder() const;      // type 5, GNU dump dir, or a name ending in "/"
    bool isRegularFile() const; // types 0, NUL and 7 that are no folder
};

enum class EntryStatus {
    Ok,
    EndOfArchive,  // a zero block or a header with an empty name
    BadHeader,     // checksum mismatch or unreadable size
    Truncated,     // a header, or the data of a long-name/pax header, cut off by the file end
};

struct EntryResult {
    EntryStatus status = EntryStatus::Truncated;
    Entry entry;
};

// Reads the entry whose first block is at offset, following long-name and pax headers to
// the member they describe. Global pax headers (type g) are skipped.
EntryResult readEntry(const formats::ReadAt& readAt, std::int64_t offset);

} // namespace varno::tar
