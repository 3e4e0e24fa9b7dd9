/*
 * Parses LHA member headers into a Header and writes level-0 headers. readHeader reads the 22
 * fixed bytes and dispatches on the level byte at 20. The level reader reads the base header with
 * readExactly, fills the shared fields through readCommonFields, and follows the extended-header
 * chain with readExtendedHeaders, which stops at the header's own extent or the volume end. Each
 * reader sets dataOffset and nextHeaderOffset, so a caller can walk members by calling readHeader
 * again at nextHeaderOffset. Header::name and isSymbolicLink read the raw name and folder bytes
 * after parsing.
 */
#include "archive/formats/lha.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <vector>

#include "archive/formats/fields.hpp"
#include "archive/formats/names.hpp"

namespace varno::lha {
namespace {

using formats::asChars;
using formats::u16At;
using formats::u32At;
using formats::u8At;

// Reads the chain of extended headers that starts at `at` with `size`, never past `limit`,
// into h. Returns the bytes they take, or nothing when the chain is damaged.
std::optional<std::int64_t> readExtendedHeaders(ArchiveBytes& in, std::int64_t at, std::uint16_t size,
                                                std::int64_t limit, Header& h) {
    std::int64_t bytes = 0;
    std::vector<std::uint8_t> buf;
    while (size != 0) {
        // Every header holds at least its type and the next size, so the chain advances.
        if (size < 3 || at + size > limit) return std::nullopt;
        buf.resize(size);
        if (!in.readExactly(at, buf)) return std::nullopt;
        const std::span<const std::uint8_t> data = std::span<const std::uint8_t>(buf).subspan(1, size - 3);
        switch (buf[0]) {
        case kExtHeaderCrc:
            h.headerCrc = u16At(data, 0);
            break;
        case kExtFileName:
            // An empty name header leaves the base header's name in place.
            if (!formats::upToZero(asChars(data)).empty()) h.rawName = std::string(formats::upToZero(asChars(data)));
            break;
        case kExtFolderName:
            // The folder takes only the bytes before the first zero, and each later type 2 header
            // replaces it.
            h.rawFolder = formats::folderSeparatorsToBackslash(formats::upToZero(asChars(data)));
            break;
        case kExtDosAttributes:
            // Headers shorter than their field are counted and skipped but leave the field unset;
            // the same holds for the owner and time types.
            if (data.size() >= 2) h.dosAttributes = u16At(data, 0);
            break;
        case kExtUnixPermissions:
            if (data.size() >= 2) h.unixPermissions = u16At(data, 0);
            break;
        case kExtUnixOwner:
            if (data.size() >= 4) {
                h.unixGroupId = u16At(data, 0);
                h.unixUserId = u16At(data, 2);
            }
            break;
        case kExtUnixTime:
            if (data.size() >= 4) h.unixTime = u32At(data, 0);
            break;
        default:
            break;
        }
        // Unknown types count too, and their bytes are included in the returned total.
        ++h.extendedHeaderCount;
        bytes += size;
        at += size;
        size = u16At(buf, size - 2);
    }
    return bytes;
}

// The fields levels 0, 1 and 2 keep in the same places.
void readCommonFields(std::span<const std::uint8_t> base, Header& h) {
    // Requires at least 21 bytes: method id at 2 to 6, packed size at 7, original size at 11,
    // stamp at 15, attribute at 19 and level at 20.
    h.methodId = std::string(asChars(base.subspan(2, 5)));
    h.storedPackedSize = u32At(base, 7);
    h.originalSize = u32At(base, 11);
    h.stamp = u32At(base, 15);
    h.attribute = u8At(base, 19);
    h.level = u8At(base, 20);
}

ReadResult readLevelZeroOrOne(ArchiveBytes& in, std::int64_t offset, std::span<const std::uint8_t> fixed) {
    ReadResult r;
    r.status = ReadStatus::Damaged;
    Header& h = r.header;
    // The size byte counts from byte 2, so the whole base header is headerSize + 2 bytes.
    const int headerSize = u8At(fixed, 0);
    const int level = u8At(fixed, 20);
    const int nameLength = u8At(fixed, 21);
    // The name and the CRC lie inside the header; level 1 adds OS id and next size.
    const int needed = kFixedSize + nameLength + 2 + (level == 1 ? 3 : 0);
    if (headerSize + 2 < needed) return r;
    std::vector<std::uint8_t> full(static_cast<std::size_t>(headerSize) + 2);
    if (!in.readExactly(offset, full)) return r;

    h.offset = offset;
    readCommonFields(full, h);
    unsigned sum = 0;
    // The checksum is the low 8 bits of the sum of bytes 2 to the end. A mismatch is recorded, not
    // refused.
    for (std::size_t i = 2; i < full.size(); ++i) sum += full[i];
    h.checksumMatches = (sum & 0xFF) == full[1];
    h.rawName = formats::folderSeparatorsToBackslash(
        formats::upToZero(asChars(std::span<const std::uint8_t>(full).subspan(kFixedSize, nameLength))));
    h.nameLength = nameLength;
    h.fileCrc = u16At(full, kFixedSize + nameLength);
    h.headerBytes = headerSize + 2;
    h.packedSize = h.storedPackedSize;
    if (level == 1) {
        h.osId = u8At(full, kFixedSize + nameLength + 2);
        const std::int64_t extStart = offset + headerSize + 2;
        const std::optional<std::int64_t> extBytes =
            readExtendedHeaders(in, extStart, u16At(full, kFixedSize + nameLength + 3),
                                std::min<std::int64_t>(extStart + h.storedPackedSize, in.volumeSize()), h);
        if (!extBytes) return r;
        h.headerBytes += *extBytes;
        h.packedSize = h.storedPackedSize - *extBytes;
    }
    h.dataOffset = offset + h.headerBytes;
    // The next header depends only on the stored size. With headerSize 33, stored size 100 and 20
    // extended bytes, data is at offset + 55, packedSize is 80, and the next header is at offset +
    // 135.
    h.nextHeaderOffset = offset + headerSize + 2 + h.storedPackedSize;
    r.status = ReadStatus::Ok;
    return r;
}

ReadResult readLevelTwo(ArchiveBytes& in, std::int64_t offset, std::span<const std::uint8_t> fixed) {
    ReadResult r;
    r.status = ReadStatus::Damaged;
    Header& h = r.header;
    // The total counts the base header and every extended header.
    const std::uint16_t total = u16At(fixed, 0);
    if (total < kLevel2BaseSize) return r;
    std::array<std::uint8_t, kLevel2BaseSize> base{};
    if (!in.readExactly(offset, base)) return r;

    h.offset = offset;
    readCommonFields(base, h);
    // Level 2 keeps the CRC at 21, the OS id at 23 and the first extended-header size at 24.
    h.fileCrc = u16At(base, 21);
    h.osId = u8At(base, 23);
    if (!readExtendedHeaders(in, offset + kLevel2BaseSize, u16At(base, 24),
                             std::min<std::int64_t>(offset + total, in.volumeSize()), h))
        return r;
    h.packedSize = h.storedPackedSize;
    // The total, not the bytes the chain returned, places the data.
    h.headerBytes = total;
    h.dataOffset = offset + total;
    h.nextHeaderOffset = offset + total + h.storedPackedSize;
    r.status = ReadStatus::Ok;
    return r;
}

} // namespace

std::string Header::name() const {
    // The folder and the trimmed name are converted to UTF-8 separately and then joined with "\".
    std::string path = formats::joinFolderAndName(formats::archiveTextToUtf8(rawFolder),
                                                  formats::archiveTextToUtf8(formats::trimBlanks(rawName)));
    if (isFolderEntry()) {
        const std::size_t bar = path.find('|');
        // A folder entry named "lnk|target" keeps "lnk", so a link is named without its target.
        if (bar != std::string::npos) path.resize(bar);
    }
    return formats::toComponentName(std::move(path));
}

bool Header::isSymbolicLink() const {
    constexpr std::uint16_t kFileTypeMask = 0xF000, kLinkType = 0xA000;
    if (!isFolderEntry()) return false;
    // The file-type bits 0xF000 equal to 0xA000 mean a link; for example, mode 0xA1FF is one.
    if (unixPermissions && (*unixPermissions & kFileTypeMask) == kLinkType) return true;
    return rawName.find('|') != std::string::npos || rawFolder.find('|') != std::string::npos;
}

ReadResult readHeader(ArchiveBytes& in, std::int64_t offset) {
    std::array<std::uint8_t, kFixedSize> fixed{};
    // Fewer than 22 bytes, or a size byte of 0, give the default result: EndOfArchive.
    if (!in.readExactly(offset, fixed) || fixed[0] == 0) return {};
    switch (fixed[20]) {
    case 0:
    case 1:
        return readLevelZeroOrOne(in, offset, fixed);
    case 2:
        return readLevelTwo(in, offset, fixed);
    default: {
        ReadResult r;
        r.status = ReadStatus::UnsupportedLevel;
        return r;
    }
    }
}

bool appendLevelZeroHeader(std::vector<std::uint8_t>& out, const LevelZeroFields& fields,
                           std::span<const std::uint8_t> name) {
    // Every check comes before the first append, so `out` is unchanged when false is returned.
    if (name.empty() || name.size() > kMaxLevelZeroName || fields.methodId.size() != 5) return false;
    const std::size_t start = out.size();
    const auto put16 = [&out](std::uint32_t v) {
        out.push_back(static_cast<std::uint8_t>(v));
        out.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    const auto put32 = [&put16](std::uint32_t v) {
        put16(v & 0xFFFF);
        put16(v >> 16);
    };
    // The size byte is 22 + n, counting the method id through the CRC. An 8-byte name gives 30,
    // and 32 bytes are appended in all.
    out.push_back(static_cast<std::uint8_t>(kFixedSize + name.size()));
    out.push_back(0);  // checksum, below
    out.insert(out.end(), fields.methodId.begin(), fields.methodId.end());
    put32(fields.packedSize);
    put32(fields.originalSize);
    put32(fields.dosStamp);
    out.push_back(fields.attribute);
    out.push_back(0);  // level
    out.push_back(static_cast<std::uint8_t>(name.size()));
    out.insert(out.end(), name.begin(), name.end());
    put16(fields.fileCrc);
    // The checksum covers everything the size byte counts: method id to CRC.
    unsigned sum = 0;
    for (std::size_t i = start + 2; i < out.size(); ++i) sum += out[i];
    // Only the low 8 bits of the sum are stored.
    out[start + 1] = static_cast<std::uint8_t>(sum);
    return true;
}

} // namespace varno::lha
