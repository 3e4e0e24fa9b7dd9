#pragma once
// The ZIP archive records (PKWARE APPNOTE layout, all integers little-endian):
//
//   local file header        30 bytes + name + extra            before each member's data
//   data descriptor          16 bytes (with signature)          after the data, flag bit 3
//   central directory entry  46 bytes + name + extra + comment  one per member
//   end of central directory 22 bytes + archive comment         last in the file
//
// decode*() read the fixed part of a record from a byte span; they fail (nullopt) only when
// the span is shorter than the fixed part, and leave the signature for the caller to judge
// (the extractor accepts an old signature variant the others refuse). parse*Record() read a
// whole record with its variable parts, check the signature, and fail when any part runs
// past the span. encode*() write the fixed part into a span; append*Record() append a whole
// record to a vector, taking the length fields from the parts given.
//
// Dates are kept as the one 32-bit DOS stamp the two 16-bit words form: time in the low
// word, date in the high word.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/codepage.hpp"

namespace varno {

inline constexpr std::uint32_t kZipLocalHeaderSignature = 0x04034B50;     // "PK\3\4"
inline constexpr std::uint32_t kZipCentralHeaderSignature = 0x02014B50;   // "PK\1\2"
inline constexpr std::uint32_t kZipEndRecordSignature = 0x06054B50;       // "PK\5\6"
inline constexpr std::uint32_t kZipDataDescriptorSignature = 0x08074B50;  // "PK\7\x08"

inline constexpr std::size_t kZipLocalHeaderSize = 30;
inline constexpr std::size_t kZipCentralHeaderSize = 46;
inline constexpr std::size_t kZipEndRecordSize = 22;
inline constexpr std::size_t kZipDataDescriptorSize = 16;

// How far from the end of the file a reader looks for the end record: the record plus the
// longest comment that fits in the span a 16-bit reader could hold.
inline constexpr std::size_t kZipEndRecordSearchSpan = 65528;

// General purpose bit flag.
namespace zipflag {
inline constexpr std::uint16_t kEncrypted = 0x0001;       // traditional PKWARE encryption
inline constexpr std::uint16_t kOption1 = 0x0002;         // implode: 8 KB window; deflate: maximum
inline constexpr std::uint16_t kOption2 = 0x0004;         // implode: 3 trees; deflate: fast
inline constexpr std::uint16_t kDataDescriptor = 0x0008;  // crc and sizes follow the data
inline constexpr std::uint16_t kUtf8Names = 0x0800;       // name and comment are UTF-8
} // namespace zipflag

// Compression method codes.
namespace zipmethod {
inline constexpr std::uint16_t kStored = 0;
inline constexpr std::uint16_t kShrunk = 1;
inline constexpr std::uint16_t kReduced1 = 2;
inline constexpr std::uint16_t kReduced2 = 3;
inline constexpr std::uint16_t kReduced3 = 4;
inline constexpr std::uint16_t kReduced4 = 5;
inline constexpr std::uint16_t kImploded = 6;
inline constexpr std::uint16_t kTokenized = 7;
inline constexpr std::uint16_t kDeflated = 8;
} // namespace zipmethod

// "STOR", "SHR", "RED1".."RED4", "IMP", "TOK", "DEF"; empty for any other code.
std::string_view zipMethodShortName(std::uint16_t method);

struct ZipLocalHeader {
    std::uint32_t signature = kZipLocalHeaderSignature;
    std::uint16_t versionNeeded = 20;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t dosStamp = 0;  // time low word, date high word
    std::uint32_t crc32 = 0;
    std::uint32_t compressedSize = 0;  // includes the 12-byte encryption header
    std::uint32_t uncompressedSize = 0;
    std::uint16_t nameLength = 0;
    std::uint16_t extraLength = 0;

    // Bytes of the whole header: the member data starts this far after its first byte.
    std::uint64_t recordSize() const { return kZipLocalHeaderSize + nameLength + extraLength; }
};

struct ZipDataDescriptor {
    std::uint32_t signature = kZipDataDescriptorSignature;
    std::uint32_t crc32 = 0;
    std::uint32_t compressedSize = 0;
    std::uint32_t uncompressedSize = 0;
};

struct ZipCentralHeader {
    std::uint32_t signature = kZipCentralHeaderSignature;
    std::uint16_t versionMadeBy = 20;  // high byte host (0 = MS-DOS), low byte version
    std::uint16_t versionNeeded = 20;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t dosStamp = 0;
    std::uint32_t crc32 = 0;
    std::uint32_t compressedSize = 0;
    std::uint32_t uncompressedSize = 0;
    std::uint16_t nameLength = 0;
    std::uint16_t extraLength = 0;
    std::uint16_t commentLength = 0;
    std::uint16_t diskNumberStart = 0;
    std::uint16_t internalAttributes = 0;  // bit 0: text
    std::uint32_t externalAttributes = 0;  // low byte: DOS attribute bits for MS-DOS hosts
    std::uint32_t localHeaderOffset = 0;

    std::uint64_t recordSize() const {
        return kZipCentralHeaderSize + nameLength + extraLength + commentLength;
    }
};

struct ZipEndRecord {
    std::uint32_t signature = kZipEndRecordSignature;
    std::uint16_t diskNumber = 0;
    std::uint16_t centralDirectoryDisk = 0;
    std::uint16_t entriesOnDisk = 0;
    std::uint16_t totalEntries = 0;
    std::uint32_t centralDirectorySize = 0;
    std::uint32_t centralDirectoryOffset = 0;
    std::uint16_t commentLength = 0;

    std::uint64_t recordSize() const { return kZipEndRecordSize + commentLength; }
};

// Fixed parts: nullopt when in is shorter than the record's fixed size.
std::optional<ZipLocalHeader> decodeLocalHeader(std::span<const std::uint8_t> in);
std::optional<ZipDataDescriptor> decodeDataDescriptor(std::span<const std::uint8_t> in);
std::optional<ZipCentralHeader> decodeCentralHeader(std::span<const std::uint8_t> in);
std::optional<ZipEndRecord> decodeEndRecord(std::span<const std::uint8_t> in);

// Fixed parts: false (nothing written) when out is shorter than the fixed size.
bool encodeLocalHeader(const ZipLocalHeader& h, std::span<std::uint8_t> out);
bool encodeDataDescriptor(const ZipDataDescriptor& d, std::span<std::uint8_t> out);
bool encodeCentralHeader(const ZipCentralHeader& h, std::span<std::uint8_t> out);
bool encodeEndRecord(const ZipEndRecord& e, std::span<std::uint8_t> out);

// Whole records found at the start of a span. The parts point into that span.
struct ZipLocalRecord {
    ZipLocalHeader header;
    std::span<const std::uint8_t> name;
    std::span<const std::uint8_t> extra;
};
struct ZipCentralRecord {
    ZipCentralHeader header;
    std::span<const std::uint8_t> name;
    std::span<const std::uint8_t> extra;
    std::span<const std::uint8_t> comment;
};
struct ZipEndRecordWithComment {
    ZipEndRecord record;
    std::span<const std::uint8_t> comment;
};

// nullopt on a wrong signature or when the record's variable parts run past in.
std::optional<ZipLocalRecord> parseLocalRecord(std::span<const std::uint8_t> in);
std::optional<ZipCentralRecord> parseCentralRecord(std::span<const std::uint8_t> in);
std::optional<ZipEndRecordWithComment> parseEndRecord(std::span<const std::uint8_t> in);

// Append a whole record; the length fields of the header given are replaced by the sizes
// of the parts. false (out unchanged) when a part is longer than its 16-bit length allows.
bool appendLocalRecord(std::vector<std::uint8_t>& out, ZipLocalHeader header,
                       std::span<const std::uint8_t> name, std::span<const std::uint8_t> extra = {});
bool appendCentralRecord(std::vector<std::uint8_t>& out, ZipCentralHeader header,
                         std::span<const std::uint8_t> name, std::span<const std::uint8_t> extra = {},
                         std::span<const std::uint8_t> comment = {});
bool appendEndRecord(std::vector<std::uint8_t>& out, ZipEndRecord record,
                     std::span<const std::uint8_t> comment = {});
void appendDataDescriptor(std::vector<std::uint8_t>& out, const ZipDataDescriptor& d);

// Looks backwards through block (the tail of a file) for the end record signature, starting
// where a whole 22-byte record still fits and stopping at lowestOffset (the archive manager
// scans down to its block's second byte, the ZIP engine down to the first). Returns the
// offset in block of the first hit, the one nearest the end of the file; no other
// plausibility check is made.
std::optional<std::size_t> findEndRecordSignature(std::span<const std::uint8_t> block,
                                                  std::size_t lowestOffset = 0);

// Bytes in front of the archive that its own offsets do not count (a self-extractor stub
// prepended without adjusting them): where the end record really is minus where its
// directory fields say it should be. Negative for a damaged or cut archive.
std::int64_t zipLeadingBytes(std::uint64_t endRecordOffset, const ZipEndRecord& e);

// Stored names and comments: bit 11 of the flags says the bytes are UTF-8 already; without
// it they are in the OEM code page (CP437 here) and are converted.
constexpr bool zipNameIsUtf8(std::uint16_t flags) { return (flags & zipflag::kUtf8Names) != 0; }

inline std::string zipNameToUtf8(std::span<const std::uint8_t> stored, std::uint16_t flags) {
    const std::string_view raw(reinterpret_cast<const char*>(stored.data()), stored.size());
    return zipNameIsUtf8(flags) ? std::string(raw) : platform::cp437ToUtf8(raw);
}

// The stored form of a name for writing. CP437 when the name survives the round trip
// through it; otherwise the UTF-8 bytes themselves, and utf8Flag is set so the caller
// stores bit 11 (CP437 lacks most characters, and "_" in their place would lose them).
inline std::string zipNameFromUtf8(std::string_view utf8, bool& utf8Flag) {
    std::string oem = platform::utf8ToCp437(utf8);
    utf8Flag = platform::cp437ToUtf8(oem) != utf8;
    return utf8Flag ? std::string(utf8) : oem;
}

// The DOS time (low word) and date (high word) of a stamp, as the header stores them.
constexpr std::uint16_t dosTimeOf(std::uint32_t stamp) { return static_cast<std::uint16_t>(stamp); }
constexpr std::uint16_t dosDateOf(std::uint32_t stamp) { return static_cast<std::uint16_t>(stamp >> 16); }

} // namespace varno
