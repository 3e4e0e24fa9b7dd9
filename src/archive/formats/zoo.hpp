#pragma once
// The ZOO format: the archive header, the chain of directory entries, long names and
// folders, deleted entries and comments.
//
// The archive header (at the archive start detection gives) holds the offset of the first directory entry
// and its negation as a check; every entry links to the next one. The chain ends at an
// entry whose link is 0 (or negative), an entry zoo writes only to close the chain: it is
// no member. An entry whose deleted flag is set stays in the chain until the archive is
// packed. Entries of type 2 carry a variable part after the fixed 56 bytes: long-name
// length, folder-name length, the long name, the folder name, then the system id and the
// file attributes when the part is long enough. Member data lie wherever an entry's data
// offset says.

#include <cstdint>
#include <optional>
#include <string>

#include "archive/formats/archive_bytes.hpp"

namespace varno::zoo {

inline constexpr std::uint32_t kTag = 0xFDC4A7DC;
// The archive header opens with a text, "ZOO 2.10 Archive."; detection knows a ZOO file by
// its first two letters.
inline constexpr std::uint16_t kTextStart = 0x4F5A;  // "ZO", little-endian
// The archive header's fields end here (the comment length is its last field).
inline constexpr int kArchiveHeaderSize = 41;
// What the extractor reads of the archive header: through the negated first offset and
// the version and type bytes.
inline constexpr int kArchiveHeaderCoreSize = 34;
// The fixed part of a directory entry every version writes (through the 8.3 name)...
inline constexpr int kEntryMinimumSize = 51;
// ... and with the lengths of the type-2 variable part.
inline constexpr int kEntryFixedSize = 58;

// Packing methods.
inline constexpr std::uint8_t kStored = 0;
inline constexpr std::uint8_t kLzw = 1;
inline constexpr std::uint8_t kLzh = 2;

struct ArchiveHeader {
    std::size_t bytesRead = 0;        // fields past these read as 0
    std::uint32_t tag = 0;
    std::uint32_t firstEntryOffset = 0;
    std::uint32_t negatedFirstEntryOffset = 0;
    std::uint8_t majorVersion = 0;
    std::uint8_t minorVersion = 0;
    std::uint8_t type = 0;
    std::uint32_t commentOffset = 0;
    std::uint16_t commentLength = 0;

    bool complete() const { return bytesRead >= static_cast<std::size_t>(kArchiveHeaderSize); }
    bool tagMatches() const { return tag == kTag; }
    // The first-entry offset and its stored negation sum to 0.
    bool offsetsAgree() const { return static_cast<std::uint32_t>(firstEntryOffset + negatedFirstEntryOffset) == 0; }
};

// Reads the archive header at offset (the archive start).
ArchiveHeader readArchiveHeader(ArchiveBytes& in, std::int64_t offset);

struct Entry {
    std::int64_t offset = 0;          // 0-based offset of the entry
    std::uint8_t type = 0;
    std::uint8_t method = 0;          // 0 stored, 1 LZW, 2 LZH
    std::uint32_t nextEntryOffset = 0;  // as stored; 0 or negative: no next entry
    std::uint32_t dataOffset = 0;
    std::uint32_t stamp = 0;          // DOS stamp (time in the low half)
    std::uint16_t crc16 = 0;          // CRC-16 of the member's data
    std::uint32_t originalSize = 0;
    std::uint32_t packedSize = 0;
    std::uint8_t majorVersion = 0;
    std::uint8_t minorVersion = 0;
    bool deleted = false;
    std::uint8_t structure = 0;
    std::uint32_t commentOffset = 0;
    std::uint16_t commentLength = 0;
    std::string rawShortName;         // the 8.3 name up to its zero
    std::uint16_t variableLength = 0; // type 2: bytes of the variable part
    std::string rawLongName;          // type 2, when stored
    std::string rawFolder;
    std::optional<std::uint16_t> systemId;        // type 2, when the variable part holds it
    std::optional<std::uint32_t> fileAttributes;  // 24 bits as stored

    // The closing entry of the chain, which is no member.
    bool endsChain() const { return static_cast<std::int32_t>(nextEntryOffset) <= 0; }
    // Folder and long (or 8.3) name in component form: UTF-8 (CP437 unless the bytes are
    // UTF-8 already), blanks trimmed, "/" made "\".
    std::string name() const;
};

enum class ReadStatus {
    Ok,
    Truncated,  // fewer than the 51 fixed bytes at the offset
    BadTag,     // the entry does not start with the tag
};

struct EntryResult {
    ReadStatus status = ReadStatus::Truncated;
    Entry entry;  // filled when status is Ok
    bool ok() const { return status == ReadStatus::Ok; }
};

// Reads the directory entry at offset with its variable part.
EntryResult readEntry(ArchiveBytes& in, std::int64_t offset);

// A comment of length bytes at offset, up to its first zero, as UTF-8; none when it is
// empty or lies outside the volume.
std::optional<std::string> readComment(ArchiveBytes& in, std::uint32_t offset, std::uint16_t length);

} // namespace varno::zoo
