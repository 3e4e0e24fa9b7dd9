// Cabinet records and the data block checksum (see cab.hpp for the layout).
#include "archive/formats/cab.hpp"

#include <array>
#include <bit>
#include <cstring>

#include "archive/formats/fields.hpp"
#include "archive/formats/names.hpp"

namespace varno::cab {
namespace {

using formats::u16At;
using formats::u32At;
using formats::u8At;

// A zero-terminated text of at most kMaxNameBytes bytes at `at`; advances `at` past it.
std::optional<std::string> readText(const formats::ReadAt& readAt, std::int64_t& at) {
    // A text may fill all kMaxNameBytes, terminator included. When no zero byte arrives in what
    // was read, the result is nullopt and `at` stays where it was. Otherwise `at` moves past the
    // terminator too: "A.CAB" and its zero advance it by 6.
    std::array<std::uint8_t, kMaxNameBytes> buf{};
    const std::size_t got = readAt(at, buf);
    for (std::size_t i = 0; i < got; ++i) {
        if (buf[i] == 0) {
            at += static_cast<std::int64_t>(i) + 1;
            return std::string(reinterpret_cast<const char*>(buf.data()), i);
        }
    }
    return std::nullopt;
}

} // namespace

HeaderResult readCabinetHeader(const formats::ReadAt& readAt, std::int64_t base) {
    HeaderResult r;
    CabinetHeader& h = r.header;
    // These are the 36 fixed bytes plus the 4 reserve-size bytes, which only flag 4 makes
    // meaningful.
    std::array<std::uint8_t, kHeaderFixedSize + 4> b{};
    const std::size_t got = readAt(base, b);
    // A read of fewer than 4 bytes cannot be told from a cut file, so it stays Truncated rather
    // than BadSignature.
    if (got >= 4 && u32At(b, 0) != kSignature) {
        r.status = Status::BadSignature;
        return r;
    }
    if (got < kHeaderFixedSize) return r;
    h.cabinetSize = u32At(b, 8);
    h.firstFileOffset = u32At(b, 16);
    h.versionMinor = b[24];
    h.versionMajor = b[25];
    h.folderCount = u16At(b, 26);
    h.fileCount = u16At(b, 28);
    h.flags = u16At(b, 30);
    h.setId = u16At(b, 32);
    h.cabinetIndex = u16At(b, 34);
    std::int64_t at = base + static_cast<std::int64_t>(kHeaderFixedSize);
    if ((h.flags & flag::kReserve) != 0) {
        if (got < kHeaderFixedSize + 4) return r;
        h.headerReserve = u16At(b, 36);
        h.folderReserve = u8At(b, 38);
        h.dataReserve = u8At(b, 39);
        // Skips the 4 size bytes and the header reserve, whose contents are not kept.
        at += 4 + h.headerReserve;
    }
    if (h.hasPrevious()) {
        const auto cabinet = readText(readAt, at);
        // A missing cabinet name skips the disk read, and either failure leaves the status
        // Truncated.
        const auto disk = cabinet ? readText(readAt, at) : std::nullopt;
        if (!disk) return r;
        h.previousCabinet = *cabinet;
        h.previousDisk = *disk;
    }
    if (h.hasNext()) {
        const auto cabinet = readText(readAt, at);
        const auto disk = cabinet ? readText(readAt, at) : std::nullopt;
        if (!disk) return r;
        h.nextCabinet = *cabinet;
        h.nextDisk = *disk;
    }
    // Folder entries follow the header area directly. With no flags this gives 36. With only flag
    // 4 and a 6-byte header reserve it gives 36 + 4 + 6 = 46.
    h.firstFolderOffset = static_cast<std::uint32_t>(at - base);
    r.status = Status::Ok;
    return r;
}

std::vector<Folder> readFolders(const formats::ReadAt& readAt, std::int64_t base, const CabinetHeader& header) {
    std::vector<Folder> folders;
    const std::int64_t entry = header.folderEntrySize();
    const std::vector<std::uint8_t> all =
        formats::readBytes(readAt, base + header.firstFolderOffset, static_cast<std::size_t>(entry) * header.folderCount);
    for (std::size_t at = 0; at + kFolderFixedSize <= all.size() && folders.size() < header.folderCount;
         at += static_cast<std::size_t>(entry)) {
        const std::span<const std::uint8_t> f(all.data() + at, kFolderFixedSize);
        folders.push_back({u32At(f, 0), u16At(f, 4), u16At(f, 6)});
    }
    return folders;
}

std::optional<File> readFile(const formats::ReadAt& readAt, std::int64_t base, std::uint32_t offset) {
    std::array<std::uint8_t, kFileFixedSize> b{};
    if (readAt(base + offset, b) < b.size()) return std::nullopt;
    File f;
    f.uncompressedSize = u32At(b, 0);
    f.folderOffset = u32At(b, 4);
    f.folderIndex = u16At(b, 8);
    f.date = u16At(b, 10);
    f.time = u16At(b, 12);
    f.attributes = u16At(b, 14);
    std::int64_t at = base + offset + static_cast<std::int64_t>(kFileFixedSize);
    const auto name = readText(readAt, at);
    if (!name) return std::nullopt;
    f.name = *name;
    f.entryOffset = offset;
    // The offset is relative to the cabinet start and lies past the name's terminator: an entry at
    // 44 named "a.txt" gives 44 + 16 + 6 = 66.
    f.nextEntryOffset = static_cast<std::uint32_t>(at - base);
    return f;
}

std::optional<DataBlock> readDataBlock(const formats::ReadAt& readAt, std::int64_t base, const CabinetHeader& header,
                                       std::uint32_t offset) {
    std::array<std::uint8_t, kDataFixedSize> b{};
    if (readAt(base + offset, b) < b.size()) return std::nullopt;
    DataBlock d;
    d.checksum = u32At(b, 0);
    d.packedSize = u16At(b, 4);
    d.unpackedSize = u16At(b, 6);
    d.offset = offset;
    // The sum is computed in 64 bits, so a block near the 32-bit limit is refused instead of
    // wrapping. The data reserve sits between the 8 header bytes and the data.
    const std::uint64_t dataOffset = std::uint64_t{offset} + kDataFixedSize + header.dataReserve;
    const std::uint64_t next = dataOffset + d.packedSize;
    if (next > 0xFFFFFFFFu) return std::nullopt;
    d.dataOffset = static_cast<std::uint32_t>(dataOffset);
    d.nextOffset = static_cast<std::uint32_t>(next);
    return d;
}

std::optional<std::size_t> resolveFolderIndex(std::uint16_t folderIndex, std::size_t folderCount) {
    if (folderCount == 0) return std::nullopt;
    // With 3 folders, 0xFFFD gives 0, while 0xFFFE and 0xFFFF both give 2. An index of 1 gives 1,
    // and 5 gives nothing.
    if (folderIndex == folderindex::kContinuedFromPrevious) return 0;
    if (folderIndex == folderindex::kContinuedToNext || folderIndex == folderindex::kContinuedBoth)
        return folderCount - 1;
    if (folderIndex < folderCount) return folderIndex;
    return std::nullopt;
}

std::uint32_t checksum(std::span<const std::uint8_t> bytes, std::uint32_t seed) {
    // XOR does not care how the words are grouped: two little-endian words at once are one
    // little-endian 64-bit word, whose halves are folded at the end. Every data block of a
    // cabinet goes through here, so the loop works 8 bytes at a time (the compiler widens it).
    std::uint64_t wide = 0;
    std::size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes.data() + i, 8);
        // Words are taken as little-endian, so big-endian hosts swap before the XOR.
        if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
        wide ^= word;
    }
    std::uint32_t sum = seed ^ static_cast<std::uint32_t>(wide) ^ static_cast<std::uint32_t>(wide >> 32);
    for (; i + 4 <= bytes.size(); i += 4) sum ^= u32At(bytes, i);
    std::uint32_t tail = 0;
    // The 1 to 3 leftover bytes fold in with the first one highest: 01 02 03 becomes 0x010203.
    for (; i < bytes.size(); ++i) tail = tail << 8 | bytes[i];
    return sum ^ tail;
}

std::uint32_t dataBlockChecksum(std::span<const std::uint8_t> blockHeader, std::span<const std::uint8_t> data) {
    const std::span<const std::uint8_t> sizes =
        blockHeader.size() >= kDataFixedSize ? blockHeader.subspan(4, 4) : blockHeader.subspan(0, 0);
    // The data are summed on their own first, so their short tail is folded where it ends and
    // never merged with the size bytes. A header shorter than 8 bytes adds nothing after the data.
    return checksum(sizes, checksum(data, 0));
}

std::string nameToUtf8(const File& file) {
    // With attribute 0x80 the stored bytes are returned as they are, without being checked.
    if ((file.attributes & kAttributeNameIsUtf8) != 0) return file.name;
    return formats::archiveTextToUtf8(file.name);
}

} // namespace varno::cab
