/*
 * Decodes ZOO archive structures read from ArchiveBytes at given offsets and leaves validation to
 * the caller. readEntry decodes one directory entry's fixed part, then readVariablePart adds the
 * type-2 long name, folder, system id and attributes. The caller walks the chain by calling
 * readEntry again at each entry's next-entry offset, and readComment reads comments by the offset
 * and length the records hold.
 */
#include "archive/formats/zoo.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <vector>

#include "archive/formats/fields.hpp"
#include "archive/formats/names.hpp"

namespace varno::zoo {

using formats::asChars;
using formats::u16At;
using formats::u32At;
using formats::u8At;

namespace {

// Date first, then time: the DOS order has them the other way round.
std::uint32_t dosStampOf(std::uint32_t dateThenTime) { return dateThenTime >> 16 | dateThenTime << 16; }

// Where the long-name and folder lengths sit, and the variable part's own fields after
// the two texts.
constexpr int kLongNameLengthAt = 56;
constexpr int kSystemIdSize = 2;
constexpr int kAttributesSize = 3;

// A failed check leaves the type-2 fields empty without failing the entry. The two length bytes
// open the variable part, so the texts start after the 58 fixed bytes and must fit, with those two
// bytes, in variableLength.
void readVariablePart(ArchiveBytes& in, Entry& e, std::span<const std::uint8_t> fixed) {
    if (e.type != 2 || e.variableLength < 2 || fixed.size() < static_cast<std::size_t>(kEntryFixedSize)) return;
    const int nameLength = fixed[kLongNameLengthAt];
    const int folderLength = fixed[kLongNameLengthAt + 1];
    const int texts = nameLength + folderLength;
    if (2 + texts > e.variableLength) return;
    // At most the five trailing bytes are read: variableLength 20 with lengths 10 and 4 gives
    // texts 14 and extras 4, so systemId is set and fileAttributes stays empty.
    const int extras = std::min(e.variableLength - 2 - texts, kSystemIdSize + kAttributesSize);
    std::vector<std::uint8_t> var(static_cast<std::size_t>(texts + extras));
    const std::size_t got = in.readAt(e.offset + kEntryFixedSize, var);
    // A read ending inside the texts sets nothing; one ending in the extras still sets the names.
    if (got < static_cast<std::size_t>(texts)) return;
    const std::string_view chars = asChars(var);
    e.rawLongName = std::string(formats::upToZero(chars.substr(0, nameLength)));
    e.rawFolder = std::string(formats::upToZero(chars.substr(nameLength, folderLength)));
    const std::span<const std::uint8_t> after = std::span<const std::uint8_t>(var).first(got).subspan(texts);
    if (after.size() >= kSystemIdSize) e.systemId = u16At(after, 0);
    if (after.size() >= kSystemIdSize + kAttributesSize)
        e.fileAttributes = u16At(after, 2) | static_cast<std::uint32_t>(after[4]) << 16;
}

} // namespace

// No check of tag or offsets happens here; fields are decoded only from the bytes actually read.
ArchiveHeader readArchiveHeader(ArchiveBytes& in, std::int64_t offset) {
    std::array<std::uint8_t, kArchiveHeaderSize> raw{};
    ArchiveHeader h;
    h.bytesRead = in.readAt(offset, raw);
    const std::span<const std::uint8_t> b(raw.data(), h.bytesRead);
    h.tag = u32At(b, 20);
    h.firstEntryOffset = u32At(b, 24);
    h.negatedFirstEntryOffset = u32At(b, 28);
    h.majorVersion = u8At(b, 32);
    h.minorVersion = u8At(b, 33);
    h.type = u8At(b, 34);
    h.commentOffset = u32At(b, 35);
    h.commentLength = u16At(b, 39);
    return h;
}

std::string Entry::name() const {
    // The long name wins when stored; only the name, not the folder, has its blanks trimmed.
    const std::string_view name = rawLongName.empty() ? std::string_view(rawShortName) : std::string_view(rawLongName);
    return formats::toComponentName(formats::joinFolderAndName(formats::archiveTextToUtf8(rawFolder),
                                                               formats::archiveTextToUtf8(formats::trimBlanks(name))));
}

EntryResult readEntry(ArchiveBytes& in, std::int64_t offset) {
    EntryResult r;
    std::array<std::uint8_t, kEntryFixedSize> raw{};
    const std::span<const std::uint8_t> b(raw.data(), in.readAt(offset, raw));
    // Fewer than 51 bytes keeps the default Truncated status.
    if (b.size() < static_cast<std::size_t>(kEntryMinimumSize)) return r;
    if (u32At(b, 0) != kTag) {
        r.status = ReadStatus::BadTag;
        return r;
    }
    Entry& e = r.entry;
    e.offset = offset;
    e.type = b[4];
    e.method = b[5];
    e.nextEntryOffset = u32At(b, 6);
    e.dataOffset = u32At(b, 10);
    // The stored halves are swapped into a DOS stamp, so 0x12345678 becomes 0x56781234.
    e.stamp = dosStampOf(u32At(b, 14));
    e.crc16 = u16At(b, 18);
    e.originalSize = u32At(b, 20);
    e.packedSize = u32At(b, 24);
    e.majorVersion = b[28];
    e.minorVersion = b[29];
    e.deleted = b[30] != 0;
    e.structure = b[31];
    e.commentOffset = u32At(b, 32);
    e.commentLength = u16At(b, 36);
    e.rawShortName = std::string(formats::upToZero(asChars(b.subspan(38, 13))));
    e.variableLength = u16At(b, 51);
    readVariablePart(in, e, b);
    r.status = ReadStatus::Ok;
    return r;
}

std::optional<std::string> readComment(ArchiveBytes& in, std::uint32_t offset, std::uint16_t length) {
    // A short read shrinks the buffer, and text cut to nothing at its first zero gives no comment
    // either.
    if (length == 0 || offset >= in.volumeSize()) return std::nullopt;
    std::vector<std::uint8_t> raw(length);
    raw.resize(in.readAt(offset, raw));
    const std::string_view text = formats::upToZero(asChars(raw));
    if (text.empty()) return std::nullopt;
    return formats::archiveTextToUtf8(text);
}

} // namespace varno::zoo
