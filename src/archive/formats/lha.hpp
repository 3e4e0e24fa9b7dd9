#pragma once
// The LHA/LZH format: member headers of levels 0, 1 and 2, their extended headers, and
// the names they give.
//
// Level 0 and 1 headers start with their size (1 byte, counting from the method field)
// and a checksum of those bytes; the name follows the fixed fields, then the CRC-16 of
// the data. Level 1 adds the OS id and extended headers after the base header, whose
// bytes are counted in the packed-size field. Level 2 starts with the total header size
// (2 bytes), keeps the name in an extended header and a Unix time stamp in place of the
// DOS one. Extended headers are: type (1), data, size of the next one (2). Type 1 holds
// the file name, type 2 the folder with 0xFF between (and after) its parts, 0x40 the DOS
// attributes, 0x50 the Unix permissions, 0x51 the Unix group and user ids, 0x54 a Unix
// time stamp. Level 3 (32-bit header sizes) is recognised and refused.
//
// The first header is at the archive start detection gives (after a self-extractor's
// image); the members follow one another: header, data, next header. A header size byte
// of 0 (or the end of the volume) ends the archive.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive/formats/archive_bytes.hpp"

namespace varno::lha {

// Bytes every header level has in the same places (through the name length of levels 0
// and 1); a member header is looked for only where this many bytes remain.
inline constexpr int kFixedSize = 22;
inline constexpr int kLevel2BaseSize = 26;
// Every header's method id starts with "-l" at bytes 2 and 3 ("-lh5-", "-lzs-"); detection
// knows an LHA file, or the archive inside a self-extractor, by it.
inline constexpr std::uint16_t kMethodIdStart = 0x6C2D;  // "-l", little-endian
// Bytes of a header's start that hold a whole method id (size, checksum, 5 characters).
inline constexpr std::size_t kMethodIdEnd = 7;

// Whether bytes 2..6 of a header's start spell a method id: "-l", a lowercase letter, a
// lowercase letter or digit, "-" ("-lh5-", "-lzs-", "-lhd-"). The first two bytes (size and
// checksum) can be anything, also another format's signature.
inline bool spellsMethodId(std::span<const std::uint8_t> headerStart) {
    if (headerStart.size() < kMethodIdEnd) return false;
    const auto lower = [](std::uint8_t c) { return c >= 'a' && c <= 'z'; };
    const auto digit = [](std::uint8_t c) { return c >= '0' && c <= '9'; };
    return headerStart[2] == '-' && headerStart[3] == 'l' && lower(headerStart[4]) &&
           (lower(headerStart[5]) || digit(headerStart[5])) && headerStart[6] == '-';
}

// Extended header types this unit reads.
inline constexpr std::uint8_t kExtHeaderCrc = 0x00;
inline constexpr std::uint8_t kExtFileName = 0x01;
inline constexpr std::uint8_t kExtFolderName = 0x02;
inline constexpr std::uint8_t kExtDosAttributes = 0x40;
inline constexpr std::uint8_t kExtUnixPermissions = 0x50;
inline constexpr std::uint8_t kExtUnixOwner = 0x51;
inline constexpr std::uint8_t kExtUnixTime = 0x54;

struct Header {
    std::int64_t offset = 0;          // 0-based offset of the header
    int level = 0;                    // 0, 1 or 2
    std::string methodId;             // the 5 stored characters, "-lh5-"
    std::uint32_t storedPackedSize = 0;  // as stored (level 1: extended headers included)
    std::int64_t packedSize = 0;      // of the member's data alone
    std::uint32_t originalSize = 0;
    std::uint32_t stamp = 0;          // DOS stamp (levels 0, 1) or seconds since 1970 (level 2)
    std::uint8_t attribute = 0;       // byte 19: DOS attributes in levels 0 and 1
    std::uint16_t fileCrc = 0;        // CRC-16 of the member's data
    std::optional<std::uint8_t> osId; // levels 1 and 2: 'M' MS-DOS, 'U' Unix, ...
    std::optional<bool> checksumMatches;  // levels 0 and 1: the header's checksum byte
    std::string rawName;              // stored name bytes (base header or type 1), up to a zero
    int nameLength = 0;               // levels 0 and 1: the name-length byte
    std::string rawFolder;            // type 2 bytes, 0xFF already made "\"
    std::optional<std::uint16_t> dosAttributes;   // type 0x40
    std::optional<std::uint16_t> unixPermissions; // type 0x50 (mode bits, file type included)
    std::optional<std::uint16_t> unixGroupId;     // type 0x51
    std::optional<std::uint16_t> unixUserId;
    std::optional<std::uint32_t> unixTime;        // type 0x54
    std::optional<std::uint16_t> headerCrc;       // type 0x00 (not checked)
    int extendedHeaderCount = 0;
    std::int64_t headerBytes = 0;     // base and extended headers: the data follows them
    std::int64_t dataOffset = 0;
    std::int64_t nextHeaderOffset = 0;

    // The fourth character of the method id: '0' stored, '1', '4', '5' ... the LZH variants,
    // 'd' a folder entry.
    std::uint8_t methodDigit() const { return methodId.size() == 5 ? static_cast<std::uint8_t>(methodId[3]) : 0; }
    // A folder entry (-lhd-); a Unix symbolic link is one named "link|target".
    bool isFolderEntry() const { return methodId.size() == 5 && methodId[2] == 'h' && methodId[3] == 'd'; }
    // A Unix symbolic link: a folder entry whose name holds "|" before the link's target, or
    // whose stored permissions say link.
    bool isSymbolicLink() const;
    bool stampIsUnixTime() const { return level == 2; }
    // The member's time as seconds since 1970 when the header gives one (level 2, or a
    // Unix time extended header); nothing when only a DOS stamp is stored.
    std::optional<std::uint32_t> unixSeconds() const {
        if (unixTime) return unixTime;
        if (stampIsUnixTime()) return stamp;
        return std::nullopt;
    }
    // A level-0 header of exactly 22 + n + 2 bytes: nothing follows the CRC (some writers
    // put an extended area there, which a writer copying headers could not keep right).
    bool isPlainLevelZero() const { return level == 0 && headerBytes == kFixedSize + nameLength + 2; }
    // The header's own bytes of 19 and 20 (attribute and level), which listings show.
    std::uint16_t attributeAndLevel() const { return static_cast<std::uint16_t>(attribute | level << 8); }

    // Folder and name in component form: UTF-8 (CP437 unless the bytes are UTF-8 already),
    // "/" and 0xFF made "\", blanks trimmed. A symbolic link is named by the link alone.
    std::string name() const;
};

enum class ReadStatus {
    Ok,
    EndOfArchive,      // a header size of 0, or fewer than 22 bytes left
    UnsupportedLevel,  // level 3 or an unknown level byte
    Damaged,           // sizes that do not fit the header or the volume
};

struct ReadResult {
    ReadStatus status = ReadStatus::EndOfArchive;
    Header header;  // filled when status is Ok
    bool ok() const { return status == ReadStatus::Ok; }
};

// Reads the member header at offset with its extended headers.
ReadResult readHeader(ArchiveBytes& in, std::int64_t offset);

// ---- writing -------------------------------------------------------------------------------

// The header-size byte counts 22 + n bytes, so a level-0 name holds at most 233 bytes.
inline constexpr std::size_t kMaxLevelZeroName = 255 - kFixedSize;
inline constexpr std::size_t kLevelZeroOverhead = kFixedSize + 2;  // header bytes besides the name

// What a level-0 header holds besides its name.
struct LevelZeroFields {
    std::string_view methodId;  // exactly 5 characters, "-lh1-"
    std::uint32_t packedSize = 0;
    std::uint32_t originalSize = 0;
    std::uint32_t dosStamp = 0;
    std::uint8_t attribute = 0;  // DOS attribute bits
    std::uint16_t fileCrc = 0;   // CRC-16 of the unpacked data
};

// Appends a level-0 header (24 + name bytes) with its size byte and checksum. Appends
// nothing and returns false when the name is empty or longer than kMaxLevelZeroName, or the
// method id is not 5 characters.
bool appendLevelZeroHeader(std::vector<std::uint8_t>& out, const LevelZeroFields& fields,
                           std::span<const std::uint8_t> name);

} // namespace varno::lha
