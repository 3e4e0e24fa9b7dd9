#pragma once
// The BH archive format: member headers with their names and data, closed by a 4-byte
// length trailer, optionally behind a self-extractor's program.
//
// Member header (37 bytes, little-endian):
//   0  4  signature "BH" 05 07
//   4  2  header size = 37 + name length (0 in some damaged or padded archives)
//   6  1  37, the fixed part's size
//   7  1  version made by         8  1  version needed
//   9  1  flags: bit 0 encrypted  10 1  method: 0 stored, 1 fused (LZH, 8 KiB dictionary)
//   11 4  DOS date and time       15 4  packed size (the 12-byte encryption header included)
//   19 4  unpacked size           23 4  CRC-32 register after the data, not complemented
//   27 2  attributes              29 4  reserved
//   33 2  name length n           35 2  0
//   37 n  stored name ("\" between folders)
// Then the 12-byte encryption header of the traditional ZIP cipher (encrypted members
// only; it checks the password, its last byte is the CRC field's high byte), then the data.
// Fused data of an encrypted member are enciphered with keys made from the password alone;
// stored data are never enciphered. The trailer holds the length from the first member
// header to the end of the trailer.
//
// Every reader and the writer walk the members through readHeader, so they agree on names
// and positions. Names are read whole, whatever their length: the 16-bit length field can
// say more than the 255 bytes older readers kept, and a name is never cut or overrun.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "archive/formats/archive_bytes.hpp"

namespace varno::bh {

inline constexpr std::uint32_t kSignature = 0x07054842;  // "BH" 05 07
inline constexpr int kHeaderSize = 37;
inline constexpr int kTrailerSize = 4;
inline constexpr int kEncryptionHeaderSize = 12;
inline constexpr std::uint8_t kFlagEncrypted = 0x01;
inline constexpr std::uint8_t kMethodStored = 0;
inline constexpr std::uint8_t kMethodFused = 1;
// Named in listings, but no BH archiver writes it and nothing here reads it.
inline constexpr std::uint8_t kMethodDeflateX = 2;
// The longest name a header can describe: its size field (16 bits) counts the fixed part too.
inline constexpr std::size_t kMaxNameBytes = 0xFFFF - kHeaderSize;
// Fused data: the static-Huffman LZH stream with these dictionary and position-count bits.
inline constexpr unsigned kFusedDictionaryBits = 13;
inline constexpr unsigned kFusedPositionBits = 4;

struct MemberHeader {
    std::int64_t offset = 0;       // 0-based offset of the header
    std::uint16_t headerSize = 0;
    std::uint8_t versionMadeBy = 0;
    std::uint8_t versionNeeded = 0;
    std::uint8_t flags = 0;
    std::uint8_t method = 0;
    std::uint32_t stamp = 0;       // DOS time (low word) and date (high word)
    std::uint32_t packedSize = 0;  // encryption header included
    std::uint32_t unpackedSize = 0;
    std::uint32_t crcField = 0;    // the CRC-32 register, not complemented
    std::uint16_t attributes = 0;
    std::string rawName;           // the stored bytes, all of them

    bool encrypted() const { return (flags & kFlagEncrypted) != 0; }
    // The standard (complemented) CRC-32 of the data.
    std::uint32_t crc32() const { return ~crcField; }
    // Where the encryption header (encrypted members) or the data start.
    std::int64_t bodyOffset() const { return offset + kHeaderSize + static_cast<std::int64_t>(rawName.size()); }
    // Where the data start and how long they are (the encryption header left out).
    std::int64_t dataOffset() const { return bodyOffset() + (encrypted() ? kEncryptionHeaderSize : 0); }
    std::int64_t dataSize() const { return packedSize - (encrypted() ? kEncryptionHeaderSize : 0); }
    std::int64_t nextHeaderOffset() const { return bodyOffset() + packedSize; }
    // Header, name, encryption header and data: what a writer copies to keep the member.
    std::int64_t totalSize() const { return nextHeaderOffset() - offset; }
    // The check byte of the encryption header.
    std::uint8_t checkByte() const { return static_cast<std::uint8_t>(crcField >> 24); }
    // The name in component form: UTF-8 (CP437 unless the bytes are UTF-8 already), "/"
    // made "\", blanks trimmed.
    std::string name() const;
};

enum class ReadStatus {
    Ok,
    EndOfArchive,    // no signature (the trailer, or the end of the file)
    ZeroHeaderSize,  // a signature with a header size of 0
    Damaged,         // a header cut short, name or data past the end of the volume, or an encrypted
                     // member too short for its encryption header
};

struct ReadResult {
    ReadStatus status = ReadStatus::EndOfArchive;
    MemberHeader header;  // filled when status is Ok (offset and sizes also for ZeroHeaderSize)
    bool ok() const { return status == ReadStatus::Ok; }
};

// Reads the member header at offset with its name.
ReadResult readHeader(ArchiveBytes& in, std::int64_t offset);

// The 37 header bytes of h (its name length from h.rawName).
std::array<std::uint8_t, kHeaderSize> encodeHeader(const MemberHeader& h);
// The trailer for an archive whose first member header is at firstHeader (0-based) and
// whose members end at end: the length from that header to the end of the trailer.
std::array<std::uint8_t, kTrailerSize> encodeTrailer(std::int64_t firstHeader, std::int64_t end);

// The name listings give a method code: "Stored", "Fused", "DeflateX", else "Unknown".
std::string_view methodName(int method);

// A component name ("\" between folders, UTF-8) as stored bytes.
std::string storedName(const std::string& componentName);

} // namespace varno::bh
