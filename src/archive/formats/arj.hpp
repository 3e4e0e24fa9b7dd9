#pragma once
// The ARJ format: main and local headers, how the archive is found, and volume names.
//
// Every header is: id 0xEA60 (2), basic header size (2; 0 marks the end of the archive),
// the basic header, its CRC-32 (4), and extended headers (2-byte size, data, 4-byte CRC)
// until one of size 0. The basic header opens with the "first header" of the fixed fields,
// whose own size comes first: archivers wrote 30, 34 and 46 bytes (the longer ones carry a
// volume resume position and more dates), so the name is found through each header's own
// size, never an assumed one. Then the zero-terminated name and comment.
//
// The main header (file type 2) has the same layout; its name is the archive's and its
// comment the archive comment. A member that continues in the next volume has flag bit 2;
// volumes are named X.ARJ, X.A01 ... X.A99, X.100 ... X.999.
//
// Parsing trusts nothing: every length is checked against what the volume holds, and a
// header that does not fit is reported as damaged, never read past.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "archive/formats/archive_bytes.hpp"

namespace varno::arj {

inline constexpr std::uint16_t kHeaderId = 0xEA60;
// The largest basic header ARJ writes; anything larger is damage, not an archive.
inline constexpr std::uint16_t kMaxBasicHeaderSize = 2600;
inline constexpr std::uint8_t kMinFirstHeaderSize = 30;
// First headers this long carry the volume resume position (4 bytes at 30).
inline constexpr std::uint8_t kResumePositionFirstHeaderSize = 34;

// Flag bits.
inline constexpr std::uint8_t kFlagGarbled = 0x01;       // encrypted with a password
inline constexpr std::uint8_t kFlagVolume = 0x04;        // continues in the next volume
inline constexpr std::uint8_t kFlagExtFilePosition = 0x08;  // a part that resumes a member

// File types.
inline constexpr std::uint8_t kBinaryFile = 0;
inline constexpr std::uint8_t kTextFile = 1;
inline constexpr std::uint8_t kMainHeader = 2;
inline constexpr std::uint8_t kDirectory = 3;
inline constexpr std::uint8_t kVolumeLabel = 4;

// How far the extractor looks for the main header from where the archive should start.
inline constexpr std::int64_t kMainHeaderScanLimit = 25000;

struct Header {
    std::int64_t offset = 0;        // 0-based offset of the header id
    std::uint16_t basicSize = 0;    // bytes of the basic header
    std::uint8_t firstHeaderSize = 0;
    std::uint8_t archiverVersion = 0;
    std::uint8_t minVersion = 0;    // minimum version to extract
    std::uint8_t hostOs = 0;
    std::uint8_t flags = 0;
    std::uint8_t method = 0;        // 0 stored, 1-3 LZH, 4 fastest
    std::uint8_t fileType = 0;
    std::uint32_t stamp = 0;        // DOS stamp, or seconds since 1970 (stampIsUnixTime)
    std::uint32_t packedSize = 0;   // of this volume's part
    std::uint32_t originalSize = 0;
    std::uint32_t fileCrc = 0;      // CRC-32 of the member's data
    std::uint16_t fileSpecPosition = 0;
    std::uint16_t accessMode = 0;   // DOS attributes (Unix mode bits from Unix hosts)
    std::uint16_t hostData = 0;
    std::optional<std::uint32_t> resumePosition;  // where a continued part resumes
    std::string rawName;            // the stored bytes, up to the zero
    std::string rawComment;
    std::uint32_t storedHeaderCrc = 0;
    bool headerCrcMatches = false;  // CRC-32 of the basic header equals the stored one
    int extendedHeaderCount = 0;
    std::int64_t dataOffset = 0;    // first byte after the CRC and the extended headers

    bool garbled() const { return (flags & kFlagGarbled) != 0; }
    bool continuesInNextVolume() const { return (flags & kFlagVolume) != 0; }
    bool isFolder() const { return fileType == kDirectory; }
    // ARJ for UNIX and NeXT hosts stores seconds since 1970 where every other host stores
    // a DOS stamp.
    bool stampIsUnixTime() const { return hostOs == 2 || hostOs == 8; }
    std::int64_t nextHeaderOffset() const { return dataOffset + packedSize; }

    // The stored name in component form: UTF-8 (CP437 unless the bytes are UTF-8 already),
    // blanks trimmed, "\" between folders.
    std::string name() const;
    // The comment as UTF-8; none when it is empty.
    std::optional<std::string> comment() const;
};

enum class ReadStatus {
    Ok,
    EndOfArchive,  // the id with a basic header size of 0
    NotAHeader,    // no header id at the offset
    Damaged,       // sizes out of range, or the header runs past the end of the volume
};

struct ReadResult {
    ReadStatus status = ReadStatus::NotAHeader;
    Header header;  // filled when status is Ok
    bool ok() const { return status == ReadStatus::Ok; }
};

// Reads the header whose id is at offset.
ReadResult readHeader(ArchiveBytes& in, std::int64_t offset);

// Where the extractor's search for the main header stops (exclusive), for an archive that
// should start at archiveStart (1-based) in a volume of volumeSize bytes: within 25,000
// bytes of the file start, or of the archive start in a self-extractor.
std::int64_t mainHeaderScanEnd(std::int64_t volumeSize, std::int64_t archiveStart, bool selfExtracting);

// The first offset in [from, scanEnd) that holds a header id, a basic header size of at
// most 2,600 and a basic header whose CRC-32 matches: the main header of an archive behind
// unknown bytes. Nothing when there is none.
std::optional<std::int64_t> findMainHeader(ArchiveBytes& in, std::int64_t from, std::int64_t scanEnd);

// ARJ self-extractors may leave two bytes between the end of their image and the main
// header: given the 4 bytes at the image end, the number of bytes to skip (0 or 2).
int bytesBeforeMainHeader(std::span<const std::uint8_t, 4> atImageEnd);

// The extension of volume number n (the first volume is 0, named .ARJ): "A01" ... "A99",
// "100" ... "999"; empty past 999.
std::string volumeExtension(std::int64_t number);

// Archivers on case-sensitive file systems write volume extensions in the case of the
// first volume's (x.arj, x.a01): lowers volumeName's extension when firstVolume's has a
// lower-case letter.
void matchExtensionCase(std::string& volumeName, const std::string& firstVolume);

} // namespace varno::arj
