#pragma once
// The ZIP format unit: every reader and writer of ZIP archives in the archive manager
// (kind detection, the catalogue walker, TUnZIP, the writer) understands the format
// through this file only, so list, extract and update can never disagree about an archive.
//
// Records (PKWARE APPNOTE layout, all integers little-endian):
//
//   local file header        30 bytes + name + extra            before each member's data
//   data descriptor          16 bytes (with signature)          after the data, flag bit 3
//   central directory entry  46 bytes + name + extra + comment  one per member
//   ZIP64 end record         56 bytes (+ extensible data)       after the directory
//   ZIP64 end locator        20 bytes                           right before the end record
//   end of central directory 22 bytes + archive comment         last in the file
//
// decode*() read the fixed part of a record from a byte span; they fail (nullopt) only when
// the span is shorter than the fixed part, and leave the signature for the caller to judge.
// parse*Record() read a whole record with its variable parts, check the signature, and fail
// when any part runs past the span. encode*() write the fixed part into a span; append*()
// append a whole record to a vector, taking the length fields from the parts given.
//
// Above the records, the rules (see the sections below): which end record counts, the
// ZIP64 values, the bytes in front of an archive, one central entry with its name, where a
// member's data starts, and which entries overlap.
//
// Dates are kept as the one 32-bit DOS stamp the two 16-bit words form: time in the low
// word, date in the high word.
//
// The unit reads files through a ZipReadAt function only and depends on nothing above
// codecs/ and platform/, so any component can use it.

#include <algorithm>
#include <cstdint>
#include <functional>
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

inline constexpr std::uint32_t kZip64EndRecordSignature = 0x06064B50;       // "PK\6\6"
inline constexpr std::uint32_t kZip64LocatorSignature = 0x07064B50;         // "PK\6\7"
inline constexpr std::uint32_t kZipDigitalSignatureSignature = 0x05054B50;  // "PK\5\5"
// The first dword of a local header written by an old PKZIP 2.50 beta.
inline constexpr std::uint32_t kZip250LocalSignature = 0x50000000;
inline constexpr std::size_t kZip64EndRecordSize = 56;
inline constexpr std::size_t kZip64LocatorSize = 20;

// How far from the end of the file the end record is looked for: the record plus the
// longest comment its 16-bit length can give.
inline constexpr std::size_t kZipEndRecordSearchSpan = kZipEndRecordSize + 0xFFFF;

// Extra field ids.
inline constexpr std::uint16_t kZip64ExtraId = 0x0001;
inline constexpr std::uint16_t kZipUnicodePathExtraId = 0x7075;

// Hosts of the "version made by" field's high byte.
inline constexpr std::uint8_t kZipHostMsDos = 0;
inline constexpr std::uint8_t kZipHostUnix = 3;
inline constexpr std::uint8_t kZipHostDarwin = 19;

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

// ---- ZIP64 records -------------------------------------------------------------------------

struct Zip64EndRecord {
    std::uint32_t signature = kZip64EndRecordSignature;
    std::uint64_t recordSize = kZip64EndRecordSize - 12;  // bytes after this field
    std::uint16_t versionMadeBy = 45;
    std::uint16_t versionNeeded = 45;
    std::uint32_t diskNumber = 0;
    std::uint32_t centralDirectoryDisk = 0;
    std::uint64_t entriesOnDisk = 0;
    std::uint64_t totalEntries = 0;
    std::uint64_t centralDirectorySize = 0;
    std::uint64_t centralDirectoryOffset = 0;
};

struct Zip64Locator {
    std::uint32_t signature = kZip64LocatorSignature;
    std::uint32_t endRecordDisk = 0;
    std::uint64_t endRecordOffset = 0;  // of the ZIP64 end record, as the archive counts
    std::uint32_t totalDisks = 1;
};

std::optional<Zip64EndRecord> decodeZip64EndRecord(std::span<const std::uint8_t> in);
std::optional<Zip64Locator> decodeZip64Locator(std::span<const std::uint8_t> in);
void appendZip64EndRecord(std::vector<std::uint8_t>& out, const Zip64EndRecord& e);
void appendZip64Locator(std::vector<std::uint8_t>& out, const Zip64Locator& l);

// ---- extra fields -------------------------------------------------------------------------

// The data of the first extra field with id, cut to the bytes the extra block really holds;
// nullopt when there is none.
std::optional<std::span<const std::uint8_t>> findZipExtraField(std::span<const std::uint8_t> extra,
                                                               std::uint16_t id);

// The 64-bit values of an entry. A 32-bit field that holds 0xFFFFFFFF takes its value from
// the ZIP64 extra field, where the values appear in this order and only for the fields that
// overflowed; without a (long enough) field the 32-bit value stays.
struct ZipEntrySizes {
    std::uint64_t unpackedSize = 0;
    std::uint64_t packedSize = 0;
    std::uint64_t localHeaderOffset = 0;
};
ZipEntrySizes zipEntrySizes(const ZipCentralHeader& h, std::span<const std::uint8_t> extra);

// ---- names --------------------------------------------------------------------------------
//
// One rule for every name shown, matched or written: the stored bytes are UTF-8 when flag
// bit 11 says so; an Info-ZIP Unicode path field (0x7075) whose CRC-32 matches the stored
// name gives the name in UTF-8 (a field whose CRC does not match belongs to an older name
// and is ignored); a name made on a Unix host (Info-ZIP on Linux and macOS stores the
// locale's bytes, UTF-8 today, without bit 11) stays as it is when it is valid UTF-8;
// anything else is CP437, the code page of DOS and Windows archivers. The result keeps the
// stored separators ("/").

// The host byte of a "version made by" value.
constexpr std::uint8_t zipHostOf(std::uint16_t versionMadeBy) { return static_cast<std::uint8_t>(versionMadeBy >> 8); }
constexpr bool zipHostIsUnix(std::uint16_t versionMadeBy) {
    return zipHostOf(versionMadeBy) == kZipHostUnix || zipHostOf(versionMadeBy) == kZipHostDarwin;
}
constexpr bool zipNameIsUtf8(std::uint16_t flags) { return (flags & zipflag::kUtf8Names) != 0; }

// A name (extra: the entry's extra block, for the Unicode path field).
std::string zipNameToUtf8(std::span<const std::uint8_t> stored, std::uint16_t flags, std::uint16_t versionMadeBy,
                          std::span<const std::uint8_t> extra = {});
// A comment: the same rule without the extra field.
std::string zipTextToUtf8(std::span<const std::uint8_t> stored, std::uint16_t flags, std::uint16_t versionMadeBy);

// ---- locating an archive --------------------------------------------------------------------

// Reads up to out.size() bytes at a 0-based offset of the file; returns how many came.
using ZipReadAt = std::function<std::size_t(std::uint64_t offset, std::span<std::uint8_t> out)>;

// The end record rule. In the tail of a file (its last kZipEndRecordSearchSpan bytes, or the
// whole file when shorter), the records whose comment reaches exactly the end of the file are
// the candidates, and the one farthest from the end is taken: any later one lies inside its
// comment, where anybody may write anything (an end record hidden in a comment must not
// replace the archive's own). When no record reaches the end (bytes were appended after the
// archive), the one nearest the end is taken. Returns its offset in tail.
std::optional<std::size_t> chooseZipEndRecord(std::span<const std::uint8_t> tail);

// Where an archive is and how its directory is found.
struct ZipLocation {
    std::uint64_t endRecordOffset = 0;   // absolute
    ZipEndRecord end;
    std::vector<std::uint8_t> comment;   // the archive comment as stored
    bool zip64 = false;                  // the ZIP64 end record was followed
    std::uint64_t totalEntries = 0;      // from the ZIP64 end record when followed
    std::uint64_t directorySize = 0;
    std::uint64_t directoryOffset = 0;   // as stored: counts from the start of the archive
    std::uint64_t directoryEnd = 0;      // absolute: where the records after the directory start
    // Bytes in front of the archive that its stored offsets do not count (a self-extractor
    // stub prepended without adjusting them, any data in front); added to every stored offset.
    std::uint64_t prefix = 0;
    // A central entry (or, for an empty directory, the end of the directory) was found
    // where the directory offset and the prefix put it.
    bool directoryFound = false;

    std::uint64_t directoryStart() const { return prefix + directoryOffset; }
    // An archive with no entries at all.
    bool empty() const { return totalEntries == 0 && directorySize == 0; }
    // An empty directory behind bytes the archive's offsets count: members the directory
    // lost, which is damage rather than an empty archive.
    bool lostItsEntries() const { return empty() && directoryOffset != 0; }
};

// Finds the end record (chooseZipEndRecord), follows the ZIP64 locator when one sits right
// before it, and derives the prefix: of the offsets a detected archive start gives (hint),
// the one the end record's own position gives (the directory ends where the records after
// it start) and 0, the first at which the directory is found is taken. nullopt: no end record.
std::optional<ZipLocation> locateZipArchive(const ZipReadAt& readAt, std::uint64_t fileSize,
                                            std::optional<std::uint64_t> hint = std::nullopt);

// ---- the central directory ------------------------------------------------------------------

// One central entry, read with its variable parts and the rules above applied.
struct ZipEntry {
    ZipCentralHeader header;
    ZipEntrySizes sizes;                   // 64-bit values (ZIP64 extra applied)
    std::string name;                      // UTF-8, stored separators ("/")
    std::vector<std::uint8_t> rawName;     // as stored
    std::optional<std::string> comment;    // UTF-8; none when the entry has no comment
    std::uint64_t position = 0;            // absolute offset of the entry
    std::uint64_t next = 0;                // absolute offset of what follows it

    bool encrypted() const { return (header.flags & zipflag::kEncrypted) != 0; }
    // The DOS folder bit (Info-ZIP sets it for Unix folders too).
    bool isFolder() const { return (header.externalAttributes & 0x10) != 0; }
    bool isVolumeLabel() const { return (header.externalAttributes & 0x08) != 0; }
    // Permission bits stored by a Unix host (the high 16 bits of the external attributes),
    // file type bits removed; nullopt for other hosts or when none were stored.
    std::optional<std::uint32_t> unixPermissions() const;
    // Absolute offset of the local header.
    std::uint64_t localHeaderAt(const ZipLocation& at) const { return at.prefix + sizes.localHeaderOffset; }
};

enum class ZipDirectoryStep {
    Entry,    // an entry was read
    End,      // the directory ended where and as the end records say
    Damaged,  // a record that is no central entry, an entry running past the directory, or
              // a directory ending before (or after) the number of entries it announced
};

// Reads the entry at position (absolute), entriesRead being how many came before it.
// scratch is a buffer the caller keeps across calls. A damaged directory is never read past:
// every length is checked against the directory's end first.
ZipDirectoryStep readZipDirectoryEntry(const ZipReadAt& readAt, const ZipLocation& at, std::uint64_t position,
                                       std::uint64_t entriesRead, ZipEntry& entry,
                                       std::vector<std::uint8_t>& scratch);

// ---- member data ----------------------------------------------------------------------------

// What the local header at an entry's offset says about its data.
struct ZipMemberData {
    bool usable = false;           // false: no local header of this entry there
    ZipLocalHeader local;          // as read (sizes and CRC may be 0 with a data descriptor)
    std::uint64_t dataOffset = 0;  // absolute start of the (possibly encrypted) data
};

// Reads the local header of entry. It is usable when its signature is right (or the old
// PKZIP 2.50 beta variant 0x50000000), or when only the signature is broken and the stored
// name in it equals the central entry's (the data is found all the same; the CRC check still
// judges it). The data must start inside the file.
ZipMemberData readZipMemberData(const ZipReadAt& readAt, std::uint64_t fileSize, const ZipLocation& at,
                                const ZipEntry& entry);

// ---- overlapping entries --------------------------------------------------------------------

// Collects the byte ranges the entries claim and says whether any two overlap, or an entry
// overlaps the directory. A writer never produces that; entries sharing data are the trick
// of a decompression bomb (a few KB of data listed thousands of times). The ranges are lower
// bounds of what each entry really occupies (a local header without its variable parts, then
// the packed data), so a sound archive is never taken for an overlapping one.
class ZipOverlapCheck {
public:
    void add(const ZipLocation& at, const ZipEntry& entry);
    // True when two ranges added, or a range and the directory, overlap.
    bool overlaps(const ZipLocation& at);

private:
    struct Range {
        std::uint64_t begin, end;
    };
    std::vector<Range> m_ranges;
};


// The stored form of a name for writing. CP437 when the name survives the round trip
// through it; otherwise the UTF-8 bytes themselves, and utf8Flag is set so the caller
// stores bit 11 (CP437 lacks most characters, and "_" in their place would lose them).
inline std::string zipNameFromUtf8(std::string_view utf8, bool& utf8Flag) {
    std::string oem = platform::utf8ToCp437(utf8);
    utf8Flag = platform::cp437ToUtf8(oem) != utf8;
    return utf8Flag ? std::string(utf8) : oem;
}

// The stored form of a name for writing when non-ASCII names go out as UTF-8: ASCII names
// as they are, any other name as its UTF-8 bytes with utf8Flag set (bit 11), which every
// current reader honours; CP437 would need a guess of the reader's code page.
inline std::string zipNameForWriting(std::string_view utf8, bool& utf8Flag) {
    utf8Flag = std::any_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    return std::string(utf8);
}

// ---- writing ZIP64 values -------------------------------------------------------------------
//
// A 32-bit field that cannot hold its value stores 0xFFFFFFFF, and the value goes to the
// ZIP64 extra field (id 1), in the order unpacked size, packed size, local header offset,
// each present only when its field overflowed (a local header carries both sizes whenever
// it carries either, as Info-ZIP writes it).

inline constexpr std::uint32_t kZip32Overflow = 0xFFFFFFFF;
inline constexpr std::uint16_t kZip16Overflow = 0xFFFF;

// True when a value needs the ZIP64 field (0xFFFFFFFF itself included: it is the marker).
constexpr bool zipNeeds64(std::uint64_t value) { return value >= kZip32Overflow; }

// The ZIP64 values an entry's fields stand for; nullopt leaves a value out of the field.
struct Zip64Values {
    std::optional<std::uint64_t> unpackedSize;
    std::optional<std::uint64_t> packedSize;
    std::optional<std::uint64_t> localHeaderOffset;
    std::optional<std::uint32_t> diskNumberStart;
    bool empty() const { return !unpackedSize && !packedSize && !localHeaderOffset && !diskNumberStart; }
};

// Appends a ZIP64 extra field with the values given (nothing when there are none).
void appendZip64ExtraField(std::vector<std::uint8_t>& out, const Zip64Values& values);

// A copy of an extra block with its ZIP64 field replaced by one holding values: at the old
// field's place, or first when there was none; with no values the old field is dropped.
// Every other field keeps its bytes and its order.
std::vector<std::uint8_t> withZip64ExtraField(std::span<const std::uint8_t> extra, const Zip64Values& values);

// ---- a member as it lies in the archive -------------------------------------------------------

// The bytes a member occupies from its local header on, by the member's own records: the
// local header's name and extra lengths, the packed size of the local header (its ZIP64
// field when it holds the marker), or with flag bit 3 the packed size of the central entry
// followed by the data descriptor found there (12 or 16 bytes, 20 or 24 with ZIP64 sizes,
// recognised by its values). nullopt when the local header is not there, or the data or the
// descriptor would run past the file.
struct ZipMemberExtent {
    ZipLocalHeader local;
    std::uint64_t headerBytes = 0;      // 30 + name + extra
    std::uint64_t dataBytes = 0;        // packed data, encryption header included
    std::uint64_t descriptorBytes = 0;  // 0 without flag bit 3
    std::uint64_t total() const { return headerBytes + dataBytes + descriptorBytes; }
};
std::optional<ZipMemberExtent> measureZipMember(const ZipReadAt& readAt, std::uint64_t fileSize,
                                                std::uint64_t localHeaderAt, const ZipEntry& entry);

// The DOS time (low word) and date (high word) of a stamp, as the header stores them.
constexpr std::uint16_t dosTimeOf(std::uint32_t stamp) { return static_cast<std::uint16_t>(stamp); }
constexpr std::uint16_t dosDateOf(std::uint32_t stamp) { return static_cast<std::uint16_t>(stamp >> 16); }

} // namespace varno
