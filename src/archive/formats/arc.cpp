/*
 * Reads ARC and PAK member headers and keeps track of the ARC 6 folder a walk is in. readHeader
 * reads up to 29 bytes at an offset and gives a status: NotAHeader, EndOfArchive, Damaged or Ok.
 * With Ok it also fills a Header whose nextHeaderOffset tells the caller where to read next.
 * FolderPath must see every header through follow, in walk order, for pathOf to give each member
 * its full path.
 */
#include "archive/formats/arc.hpp"

#include <algorithm>
#include <array>
#include <span>

#include "archive/formats/fields.hpp"
#include "archive/formats/names.hpp"

namespace varno::arc {

using formats::u16At;
using formats::u32At;
using formats::u8At;

std::string Header::name() const { return formats::archiveTextToUtf8(formats::trimBlanks(rawName)); }

ReadResult readHeader(ArchiveBytes& in, std::int64_t offset, Rules rules) {
    ReadResult r;
    std::array<std::uint8_t, kHeaderSize> raw{};
    const std::span<const std::uint8_t> b(raw.data(), in.readAt(offset, raw));
    // Fewer than 2 bytes, or no marker, returns r unchanged, so its status stays NotAHeader.
    if (b.size() < 2 || b[0] != kMarker) return r;
    Header& h = r.header;
    h.offset = offset;
    h.method = b[1];
    if (h.method == kEndOfArchive) {
        r.status = ReadStatus::EndOfArchive;
        return r;
    }
    // Under Pak rules this test is skipped, so method 31 is read as a full 29-byte member header.
    if (rules == Rules::Arc && h.method == kFolderEnd) {
        h.closesFolder = true;
        h.headerSize = kFolderEndSize;
        h.dataOffset = h.nextHeaderOffset = offset + kFolderEndSize;
        r.status = ReadStatus::Ok;
        return r;
    }
    h.headerSize = h.method == kOldStored ? kOldStoredHeaderSize : kHeaderSize;
    // The status is Damaged only when the read came short of this method's own header size, which
    // is 25 for method 1.
    if (b.size() < static_cast<std::size_t>(h.headerSize)) {
        r.status = ReadStatus::Damaged;
        return r;
    }
    h.rawName = std::string(formats::upToZero(formats::asChars(b.subspan(2, kNameSize))));
    h.packedSize = u32At(b, 15);
    // Date first, then time: the DOS order has them the other way round.
    const std::uint32_t dateThenTime = u32At(b, 19);
    // Swaps the halves to put the time low, as the DOS stamp expects; for example, a date of
    // 0x5A21 and a time of 0x6000 read as 0x60005A21 and become 0x5A216000.
    h.stamp = dateThenTime >> 16 | dateThenTime << 16;
    h.crc16 = u16At(b, 23);
    // Method 1 has no original-size field, so the packed size stands in for it.
    h.originalSize = h.method == kOldStored ? h.packedSize : u32At(b, 25);
    h.opensFolder = rules == Rules::Arc && h.method == kFolder;
    h.dataOffset = offset + h.headerSize;
    // A folder's members follow its header, so the walk steps into it.
    h.nextHeaderOffset = h.dataOffset + (h.opensFolder ? 0 : h.packedSize);
    r.status = ReadStatus::Ok;
    return r;
}

void FolderPath::follow(const Header& header) {
    if (header.opensFolder) m_folders.push_back(header.name());
    else if (header.closesFolder && !m_folders.empty()) m_folders.pop_back();
}

std::string FolderPath::pathOf(const Header& header) const {
    std::string path;
    // Each open folder adds its name and a backslash, outermost first.
    for (const std::string& f : m_folders) path += f + '\\';
    path += header.name();
    if (header.opensFolder) path += '\\';
    return formats::toComponentName(std::move(path));
}

} // namespace varno::arc
