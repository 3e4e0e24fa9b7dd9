/*
 * Reads and writes the fixed 37-byte BH member header and builds the 4-byte trailer. readHeader
 * fills a MemberHeader from the volume and reads the name whole. It checks every announced length
 * against the volume size before it reports Ok. encodeHeader writes the fields back at the offsets
 * readHeader takes them from, but rebuilds the header size and the fixed-part byte instead of
 * copying them. The put16 and put32 helpers write the little-endian fields that u16At and u32At
 * decode.
 */
#include "archive/formats/bh.hpp"

#include <vector>

#include "archive/formats/fields.hpp"
#include "archive/formats/names.hpp"

namespace varno::bh {
namespace {

using formats::u16At;
using formats::u32At;
using formats::u8At;

// Low byte first: put16(b, 0, 0x4842) writes 42 48.
void put16(std::span<std::uint8_t> b, std::size_t at, std::uint32_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
// The low half goes first, so kSignature 0x07054842 lands as 42 48 05 07, the bytes the reader
// compares against.
void put32(std::span<std::uint8_t> b, std::size_t at, std::uint32_t v) {
    put16(b, at, v & 0xFFFF);
    put16(b, at + 2, v >> 16);
}

} // namespace

std::string MemberHeader::name() const {
    // The name is cut at its first zero byte and its blanks are trimmed before conversion, so
    // padding never reaches the UTF-8 text.
    return formats::toComponentName(formats::archiveTextToUtf8(formats::trimBlanks(formats::upToZero(rawName))));
}

ReadResult readHeader(ArchiveBytes& in, std::int64_t offset) {
    ReadResult r;
    std::array<std::uint8_t, kHeaderSize> b{};
    if (offset < 0) return r;
    const std::size_t got = in.readAt(offset, b);
    // Fewer than 4 bytes, or different ones, leave the default EndOfArchive status, which stops
    // the member walk.
    if (got < 4 || u32At(b, 0) != kSignature) return r;
    // A signature followed by less than a whole header is a cut header, not the trailer.
    if (got < b.size()) {
        r.status = ReadStatus::Damaged;
        return r;
    }
    MemberHeader& h = r.header;
    h.offset = offset;
    h.headerSize = u16At(b, 4);
    h.versionMadeBy = u8At(b, 7);
    h.versionNeeded = u8At(b, 8);
    h.flags = u8At(b, 9);
    h.method = u8At(b, 10);
    h.stamp = u32At(b, 11);
    h.packedSize = u32At(b, 15);
    h.unpackedSize = u32At(b, 19);
    h.crcField = u32At(b, 23);
    h.attributes = u16At(b, 27);
    // Checked only after the fields are filled, so a caller handling ZeroHeaderSize still sees the
    // offset and sizes.
    if (h.headerSize == 0) {
        r.status = ReadStatus::ZeroHeaderSize;
        return r;
    }
    // From here every early return reports Damaged.
    r.status = ReadStatus::Damaged;
    const std::uint16_t nameLength = u16At(b, 33);
    // Everything the header announces must lie inside the volume before it is read.
    if (offset + kHeaderSize + nameLength > in.volumeSize()) return r;
    std::vector<std::uint8_t> name(nameLength);
    if (!in.readExactly(offset + kHeaderSize, name)) return r;
    h.rawName.assign(name.begin(), name.end());
    // nextHeaderOffset counts the name just stored, so this check must follow the assignment; it
    // keeps the packed data inside the volume.
    if (h.nextHeaderOffset() > in.volumeSize()) return r;
    // An encrypted member needs room for its 12-byte encryption header, or dataSize() would come
    // out negative.
    if (h.encrypted() && h.packedSize < static_cast<std::uint32_t>(kEncryptionHeaderSize)) return r;
    r.status = ReadStatus::Ok;
    return r;
}

std::array<std::uint8_t, kHeaderSize> encodeHeader(const MemberHeader& h) {
    std::array<std::uint8_t, kHeaderSize> b{};
    const auto nameLength = static_cast<std::uint32_t>(h.rawName.size());
    put32(b, 0, kSignature);
    // The size is rebuilt from the name: a 5-byte name gives 42.
    put16(b, 4, kHeaderSize + nameLength);
    b[6] = kHeaderSize;
    b[7] = h.versionMadeBy;
    b[8] = h.versionNeeded;
    b[9] = h.flags;
    b[10] = h.method;
    put32(b, 11, h.stamp);
    put32(b, 15, h.packedSize);
    put32(b, 19, h.unpackedSize);
    put32(b, 23, h.crcField);
    put16(b, 27, h.attributes);
    put16(b, 33, nameLength);
    return b;
}

std::array<std::uint8_t, kTrailerSize> encodeTrailer(std::int64_t firstHeader, std::int64_t end) {
    std::array<std::uint8_t, kTrailerSize> b{};
    // firstHeader 100 and end 500 give 404, the members plus the trailer itself.
    put32(b, 0, static_cast<std::uint32_t>(end - firstHeader + kTrailerSize));
    return b;
}

std::string_view methodName(int method) {
    switch (method) {
    case kMethodStored: return "Stored";
    case kMethodFused: return "Fused";
    case kMethodDeflateX: return "DeflateX";
    default: return "Unknown";
    }
}

std::string storedName(const std::string& componentName) {
    std::string raw = componentName;
    // Only '/' changes; every other byte passes through as it is.
    for (char& c : raw)
        if (c == '/') c = '\\';
    return raw;
}

} // namespace varno::bh
