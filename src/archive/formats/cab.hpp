#pragma once
// Cabinet files (MSCF). All integers little-endian; offsets count from the cabinet's start.
//
//   header  36 bytes: "MSCF", reserved (4), cabinet size (4), reserved (4), offset of the
//           first file entry (4), reserved (4), version minor (1) and major (1), folder
//           count (2), file count (2), flags (2: 1 a previous cabinet is named, 2 a next one,
//           4 reserve sizes present), set id (2), index in the set (2);
//           [flag 4: header reserve size (2), folder reserve size (1), data reserve size (1),
//           the header reserve]; [flag 1: previous cabinet name, previous disk name];
//           [flag 2: next cabinet name, next disk name] (zero-terminated texts)
//   folder  8 bytes + folder reserve: offset of its first data block (4), data block count
//           (2), compression type (2: low 4 bits 0 none, 1 MSZIP, 2 Quantum, 3 LZX, with
//           the LZX window bits in bits 8-12)
//   file    16 bytes + zero-terminated name: uncompressed size (4), offset in its folder's
//           uncompressed stream (4), folder index (2; 0xFFFD continued from the previous
//           cabinet, 0xFFFE continued into the next, 0xFFFF both), DOS date (2), DOS time
//           (2), attributes (2; 0x80: the name is UTF-8)
//   data    8 bytes + data reserve + data: checksum (4, 0 = none), packed size (2),
//           unpacked size (2); a block of a folder that goes on in the next cabinet has an
//           unpacked size of 0 in this one and is joined with the first block there.
//
// The checksum of a data block XORs the block's data as 32-bit little-endian words (a short
// tail folds in with its first byte highest), then the block's two sizes (the 4 header bytes
// after the checksum field) as one more word. The data reserve is not covered: cabinets with
// reserve areas carry checksums that leave it out, as the cabinet tools compute them.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "archive/formats/format_reader.hpp"

namespace varno::cab {

inline constexpr std::uint32_t kSignature = 0x4643534D;  // "MSCF"
inline constexpr std::size_t kHeaderFixedSize = 36;
inline constexpr std::size_t kFolderFixedSize = 8;
inline constexpr std::size_t kFileFixedSize = 16;
inline constexpr std::size_t kDataFixedSize = 8;
inline constexpr std::size_t kMaxNameBytes = 256;  // a set name or file name, terminator included

namespace flag {
inline constexpr std::uint16_t kPreviousCabinet = 0x0001;
inline constexpr std::uint16_t kNextCabinet = 0x0002;
inline constexpr std::uint16_t kReserve = 0x0004;
} // namespace flag

namespace folderindex {
inline constexpr std::uint16_t kContinuedFromPrevious = 0xFFFD;
inline constexpr std::uint16_t kContinuedToNext = 0xFFFE;
inline constexpr std::uint16_t kContinuedBoth = 0xFFFF;
} // namespace folderindex

namespace compression {
inline constexpr int kNone = 0;
inline constexpr int kMsZip = 1;
inline constexpr int kQuantum = 2;
inline constexpr int kLzx = 3;
inline constexpr int kind(std::uint16_t type) { return type & 0x000F; }
inline constexpr int lzxWindowBits(std::uint16_t type) { return (type >> 8) & 0x1F; }
} // namespace compression

inline constexpr std::uint16_t kAttributeNameIsUtf8 = 0x80;

struct CabinetHeader {
    std::uint32_t cabinetSize = 0;
    std::uint32_t firstFileOffset = 0;
    std::uint8_t versionMinor = 0, versionMajor = 0;
    std::uint16_t folderCount = 0, fileCount = 0, flags = 0, setId = 0, cabinetIndex = 0;
    std::uint16_t headerReserve = 0;
    std::uint8_t folderReserve = 0, dataReserve = 0;
    std::string previousCabinet, previousDisk, nextCabinet, nextDisk;  // raw bytes
    std::uint32_t firstFolderOffset = 0;  // right after the header area

    bool hasNext() const { return (flags & flag::kNextCabinet) != 0; }
    bool hasPrevious() const { return (flags & flag::kPreviousCabinet) != 0; }
    std::uint32_t folderEntrySize() const { return static_cast<std::uint32_t>(kFolderFixedSize) + folderReserve; }
};

struct Folder {
    std::uint32_t firstDataOffset = 0;
    std::uint16_t dataBlockCount = 0;
    std::uint16_t compressionType = 0;
};

struct File {
    std::uint32_t uncompressedSize = 0;
    std::uint32_t folderOffset = 0;  // where the file starts in its folder's uncompressed data
    std::uint16_t folderIndex = 0;
    std::uint16_t date = 0, time = 0;
    std::uint16_t attributes = 0;
    std::string name;  // raw bytes
    std::uint32_t entryOffset = 0, nextEntryOffset = 0;

    std::uint32_t dosStamp() const { return static_cast<std::uint32_t>(date) << 16 | time; }
    bool continuedFromPrevious() const {
        return folderIndex == folderindex::kContinuedFromPrevious || folderIndex == folderindex::kContinuedBoth;
    }
    bool continuedToNext() const {
        return folderIndex == folderindex::kContinuedToNext || folderIndex == folderindex::kContinuedBoth;
    }
};

struct DataBlock {
    std::uint32_t checksum = 0;
    std::uint16_t packedSize = 0, unpackedSize = 0;
    std::uint32_t offset = 0;      // the block header
    std::uint32_t dataOffset = 0;  // its data, after the reserve
    std::uint32_t nextOffset = 0;  // the next block
};

enum class Status { Ok, BadSignature, Truncated };

struct HeaderResult {
    Status status = Status::Truncated;
    CabinetHeader header;
};

// Each reader takes the offset of the cabinet's start in the file (`base`) and offsets
// relative to it, and fails when the record does not lie whole inside the file.
HeaderResult readCabinetHeader(const formats::ReadAt& readAt, std::int64_t base);
// The folder entries in order; fewer than the header's count when the file ends first.
std::vector<Folder> readFolders(const formats::ReadAt& readAt, std::int64_t base, const CabinetHeader& header);
std::optional<File> readFile(const formats::ReadAt& readAt, std::int64_t base, std::uint32_t offset);
std::optional<DataBlock> readDataBlock(const formats::ReadAt& readAt, std::int64_t base,
                                       const CabinetHeader& header, std::uint32_t offset);

// The index into this cabinet's folders that a file's folder index names: a continued file
// belongs to the first folder (continued from the previous cabinet) or the last one
// (continued into the next). nullopt when there is no such folder.
std::optional<std::size_t> resolveFolderIndex(std::uint16_t folderIndex, std::size_t folderCount);

// The cabinet checksum of bytes, continuing from seed.
std::uint32_t checksum(std::span<const std::uint8_t> bytes, std::uint32_t seed);
// The checksum a data block should carry: blockHeader is the block's header (at least its
// kDataFixedSize bytes; a reserve after them is ignored), data its packed bytes.
std::uint32_t dataBlockChecksum(std::span<const std::uint8_t> blockHeader, std::span<const std::uint8_t> data);

// A stored name as UTF-8 (attribute 0x80 says it is already; otherwise UTF-8 when valid,
// else the DOS code page).
std::string nameToUtf8(const File& file);

} // namespace varno::cab
