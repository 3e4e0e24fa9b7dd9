/*
 * Reads ARJ headers and locates the main header, and names the volumes of multi-volume sets.
 * readHeader checks the id and the basic size, then decodes the fixed fields, the name and
 * comment, the header CRC and the chain of extended headers, and sets dataOffset just past them.
 * findMainHeader scans a bounded range for the first id whose basic header passes its CRC;
 * mainHeaderScanEnd supplies that bound. volumeExtension and matchExtensionCase build the
 * extension of later volumes from the first volume's name.
 */
#include "archive/formats/arj.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "archive/formats/fields.hpp"
#include "archive/formats/names.hpp"
#include "codecs/crc.hpp"

namespace varno::arj {

using formats::u16At;
using formats::u32At;
using formats::u8At;

std::string Header::name() const {
    return formats::toComponentName(formats::archiveTextToUtf8(formats::trimBlanks(rawName)));
}

std::optional<std::string> Header::comment() const {
    if (rawComment.empty()) return std::nullopt;
    return formats::archiveTextToUtf8(rawComment);
}

ReadResult readHeader(ArchiveBytes& in, std::int64_t offset) {
    ReadResult r;
    std::array<std::uint8_t, 4> head{};
    // With no id, r comes back unchanged and keeps its default status.
    if (!in.readExactly(offset, head) || u16At(head, 0) != kHeaderId) return r;
    const std::uint16_t basicSize = u16At(head, 2);
    if (basicSize == 0) {
        r.status = ReadStatus::EndOfArchive;
        return r;
    }
    // From here, every early return reports Damaged.
    r.status = ReadStatus::Damaged;
    if (basicSize > kMaxBasicHeaderSize || basicSize < kMinFirstHeaderSize) return r;
    std::vector<std::uint8_t> basic(basicSize);
    if (!in.readExactly(offset + 4, basic)) return r;
    const std::uint8_t firstSize = basic[0];
    // The first-header size must be at least the minimum and must fit inside the basic header.
    if (firstSize < kMinFirstHeaderSize || firstSize > basicSize) return r;

    Header& h = r.header;
    h.offset = offset;
    h.basicSize = basicSize;
    h.firstHeaderSize = firstSize;
    h.archiverVersion = basic[1];
    h.minVersion = basic[2];
    h.hostOs = basic[3];
    h.flags = basic[4];
    h.method = basic[5];
    h.fileType = basic[6];
    h.stamp = u32At(basic, 8);
    h.packedSize = u32At(basic, 12);
    h.originalSize = u32At(basic, 16);
    h.fileCrc = u32At(basic, 20);
    h.fileSpecPosition = u16At(basic, 24);
    h.accessMode = u16At(basic, 26);
    h.hostData = u16At(basic, 28);
    // The resume position is read only when the first header is long enough to hold it.
    if (firstSize >= kResumePositionFirstHeaderSize) h.resumePosition = u32At(basic, 30);

    // The name runs to the first zero after the first header, and the comment runs from just past
    // that zero; with no zero there is no comment.
    const std::string_view rest = formats::asChars(std::span<const std::uint8_t>(basic).subspan(firstSize));
    h.rawName = std::string(formats::upToZero(rest));
    if (h.rawName.size() < rest.size()) h.rawComment = std::string(formats::upToZero(rest.substr(h.rawName.size() + 1)));

    // The basic header's CRC, then extended headers until one of size 0. Each costs at
    // least 6 bytes, so the loop ends at the end of the volume whatever the sizes say.
    std::int64_t at = offset + 4 + basicSize;
    std::array<std::uint8_t, 4> crc{};
    if (!in.readExactly(at, crc)) return r;
    h.storedHeaderCrc = u32At(crc, 0);
    // A CRC mismatch is only recorded here; the header is still returned as Ok.
    h.headerCrcMatches = varno::crc32(basic) == h.storedHeaderCrc;
    at += 4;
    for (;;) {
        std::array<std::uint8_t, 2> ext{};
        if (!in.readExactly(at, ext)) return r;
        at += 2;
        const std::uint16_t extSize = u16At(ext, 0);
        if (extSize == 0) break;
        // Each extended header takes its 2-byte size, its bytes and a 4-byte CRC; a size of 10
        // moves at forward by 16 in all.
        at += extSize + 4;
        if (at > in.volumeSize()) return r;
        ++h.extendedHeaderCount;
    }
    // Data begin right after the zero size that ends the extended headers.
    h.dataOffset = at;
    r.status = ReadStatus::Ok;
    return r;
}

std::int64_t mainHeaderScanEnd(std::int64_t volumeSize, std::int64_t archiveStart, bool selfExtracting) {
    // A small volume is scanned to its end, less the 2 bytes an id takes.
    if (volumeSize - 2 <= kMainHeaderScanLimit) return volumeSize - 2;
    // A self-extractor's limit counts from its 1-based archive start, turned into a 0-based
    // offset.
    return selfExtracting ? archiveStart - 1 + kMainHeaderScanLimit : kMainHeaderScanLimit;
}

std::optional<std::int64_t> findMainHeader(ArchiveBytes& in, std::int64_t from, std::int64_t scanEnd) {
    from = std::max<std::int64_t>(from, 0);
    scanEnd = std::min(scanEnd, in.volumeSize());
    // The scan goes in chunks of candidate positions, each read with room for the largest
    // header that can start at its last position.
    constexpr std::int64_t kChunk = 1 << 16;
    // The largest header is the id and size (4 bytes), the biggest basic header, and its 4-byte
    // CRC.
    constexpr std::size_t kLargestHeader = 4 + kMaxBasicHeaderSize + 4;
    std::vector<std::uint8_t> buf;
    for (std::int64_t base = from; base < scanEnd; base += kChunk) {
        const std::int64_t positions = std::min(kChunk, scanEnd - base);
        buf.resize(static_cast<std::size_t>(positions) + kLargestHeader);
        const std::span<const std::uint8_t> w(buf.data(), in.readAt(base, buf));
        // Positions stop where the read stopped, since the last chunk may come back short.
        for (std::size_t i = 0; i < w.size() && static_cast<std::int64_t>(i) < positions; ++i) {
            if (u16At(w, i) != kHeaderId) continue;
            const std::uint16_t size = u16At(w, i + 2);
            // A candidate is passed over when its size is out of range or its CRC lies beyond the
            // bytes read.
            if (size == 0 || size > kMaxBasicHeaderSize || i + 4 + size + 4 > w.size()) continue;
            // The first candidate whose CRC matches wins, and its absolute offset is returned.
            if (varno::crc32(w.subspan(i + 4, size)) == u32At(w, i + 4 + size)) return base + static_cast<std::int64_t>(i);
        }
    }
    return std::nullopt;
}

int bytesBeforeMainHeader(std::span<const std::uint8_t, 4> atImageEnd) {
    // Returns 2 when the id sits at bytes 2 and 3 of the four bytes given, and 0 otherwise.
    return u16At(atImageEnd, 2) == kHeaderId ? 2 : 0;
}

std::string volumeExtension(std::int64_t number) {
    const std::string digits = std::to_string(number);
    // For example, 1 gives "A01", 42 gives "A42" and 123 gives "123"; 0 or anything from 1000 up
    // gives an empty string.
    if (number >= 1 && number <= 9) return "A0" + digits;
    if (number >= 10 && number <= 99) return "A" + digits;
    if (number >= 100 && number <= 999) return digits;
    return {};
}

void matchExtensionCase(std::string& volumeName, const std::string& firstVolume) {
    const std::size_t dot = firstVolume.rfind('.');
    const std::size_t slash = firstVolume.rfind('\\');
    // A dot that comes before the last backslash belongs to a folder, so the name is left as it
    // is.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return;
    bool lowerCase = false;
    // A single lowercase letter in the first volume's extension is enough to lowercase the new
    // one.
    for (std::size_t i = dot + 1; i < firstVolume.size(); ++i)
        if (firstVolume[i] >= 'a' && firstVolume[i] <= 'z') lowerCase = true;
    if (!lowerCase) return;
    const std::size_t at = volumeName.rfind('.');
    if (at == std::string::npos) return;
    for (std::size_t i = at + 1; i < volumeName.size(); ++i)
        if (volumeName[i] >= 'A' && volumeName[i] <= 'Z') volumeName[i] = static_cast<char>(volumeName[i] - 'A' + 'a');
}

} // namespace varno::arj
