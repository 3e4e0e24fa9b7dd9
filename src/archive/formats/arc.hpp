#pragma once
// The ARC and PAK formats: member headers, ARC 6 folders, and where a self-extractor
// keeps its archive.
//
// Every member is a 29-byte header (marker 0x1A, method, 13-byte name, packed size, date,
// time, CRC-16, original size) followed by its data; a method of 0 ends the archive.
// Method 1, the stored form of the first ARC versions, has a 25-byte header without the
// original size. ARC 6 adds folders: a method-30 entry opens one (its members follow it
// directly; its packed size spans all of them) and a 2-byte method-31 marker closes it.
// PAK has no folders: there, 30 and 31 are methods like any other. The first header is at
// the archive start detection gives (a fixed offset in the self-extractors below).

#include <cstdint>
#include <string>
#include <vector>

#include "archive/formats/archive_bytes.hpp"

namespace varno::arc {

inline constexpr std::uint8_t kMarker = 0x1A;
inline constexpr int kHeaderSize = 29;
inline constexpr int kOldStoredHeaderSize = 25;
inline constexpr int kFolderEndSize = 2;
inline constexpr int kNameSize = 13;

// Methods.
inline constexpr std::uint8_t kEndOfArchive = 0;
inline constexpr std::uint8_t kOldStored = 1;    // 25-byte header
inline constexpr std::uint8_t kStored = 2;
inline constexpr std::uint8_t kPacked = 3;       // run-length
inline constexpr std::uint8_t kSqueezed = 4;     // Huffman, then run-length
inline constexpr std::uint8_t kCrunchedOld = 5;  // fixed 12-bit LZW, old hash
inline constexpr std::uint8_t kCrunchedOldPacked = 6;
inline constexpr std::uint8_t kCrunchedNewHash = 7;
inline constexpr std::uint8_t kCrunched = 8;     // dynamic LZW up to 12 bits, then run-length
inline constexpr std::uint8_t kSquashed = 9;     // dynamic LZW up to 13 bits
inline constexpr std::uint8_t kPakCrushed = 10;
inline constexpr std::uint8_t kPakDistilled = 11;
inline constexpr std::uint8_t kFolder = 30;      // ARC 6: a folder opens
inline constexpr std::uint8_t kFolderEnd = 31;   // ARC 6: the folder closes

// ARC self-extractors whose code begins with B7 92 or B7 DF carry their archive at this
// fixed 1-based offset.
inline constexpr std::int64_t kSfxArchiveStart = 7717;
constexpr bool isSfxStubStart(std::uint16_t firstTwoBytes) {
    return firstTwoBytes == 0x92B7 || firstTwoBytes == 0xDFB7;
}

enum class Rules { Arc, Pak };

struct Header {
    std::int64_t offset = 0;        // 0-based offset of the marker
    std::uint8_t method = 0;
    std::string rawName;            // the stored name bytes up to the zero
    std::uint32_t packedSize = 0;   // a folder entry: all of the folder's members
    std::uint32_t originalSize = 0; // method 1: the packed size
    std::uint32_t stamp = 0;        // DOS stamp (time in the low half)
    std::uint16_t crc16 = 0;        // CRC-16 of the member's data
    int headerSize = 0;             // 29, 25 (method 1) or 2 (end of a folder)
    bool opensFolder = false;
    bool closesFolder = false;
    std::int64_t dataOffset = 0;
    // The next header: after the data, inside a folder for a folder entry.
    std::int64_t nextHeaderOffset = 0;

    // The entry's own name as UTF-8 (CP437 unless the bytes are UTF-8 already), blanks
    // trimmed; the folders it lies in are FolderPath's.
    std::string name() const;
};

enum class ReadStatus {
    Ok,
    EndOfArchive,  // the marker with method 0
    NotAHeader,    // no marker at the offset
    Damaged,       // the header is cut short by the end of the volume
};

struct ReadResult {
    ReadStatus status = ReadStatus::NotAHeader;
    Header header;  // filled when status is Ok
    bool ok() const { return status == ReadStatus::Ok; }
};

ReadResult readHeader(ArchiveBytes& in, std::int64_t offset, Rules rules);

// The folder a walk through an ARC 6 archive is in, built from folder entries and their
// end markers; every member's path starts with it.
class FolderPath {
public:
    // Applies a header: a folder entry enters its folder, an end marker leaves the last
    // one (one without an open folder changes nothing).
    void follow(const Header& header);
    void clear() { m_folders.clear(); }
    // The component-form path of header ("\" between folders, a trailing "\" for a folder
    // entry), for a header read while this path was current.
    std::string pathOf(const Header& header) const;

private:
    std::vector<std::string> m_folders;
};

} // namespace varno::arc
