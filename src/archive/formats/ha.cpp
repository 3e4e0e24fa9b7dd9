// HA member headers (see ha.hpp for the layout).
#include "archive/formats/ha.hpp"

#include <array>

#include "archive/formats/fields.hpp"

namespace varno::ha {
namespace {

using formats::u16At;
using formats::u32At;

std::optional<std::string> readText(const formats::ReadAt& readAt, std::int64_t& at) {
    std::array<std::uint8_t, kMaxTextBytes> buf{};
    // A short read near the file end is still scanned. The text and its zero must fit in
    // kMaxTextBytes, or nullopt is returned.
    const std::size_t got = readAt(at, buf);
    for (std::size_t i = 0; i < got; ++i) {
        if (buf[i] == 0) {
            // `at` moves past the zero only on success, so the caller reads the next part right
            // after it.
            at += static_cast<std::int64_t>(i) + 1;
            return std::string(reinterpret_cast<const char*>(buf.data()), i);
        }
    }
    return std::nullopt;
}

// 0xFF is the separator HA stores between folder parts.
bool isSeparator(char c) { return c == '/' || c == '\\' || static_cast<unsigned char>(c) == 0xFF; }

} // namespace

std::optional<ArchiveHeader> readArchiveHeader(const formats::ReadAt& readAt, std::int64_t offset) {
    std::array<std::uint8_t, kArchiveHeaderSize> b{};
    // The signature bytes 48 41 read little-endian give 0x4148; fewer than 4 bytes also give
    // nullopt.
    if (readAt(offset, b) < b.size() || u16At(b, 0) != kSignature) return std::nullopt;
    return ArchiveHeader{u16At(b, 2)};
}

std::string Entry::fullName() const {
    std::string out;
    // For a path of "a", 0xFF, "b" and the name "c", the result is "a/b/c". An empty path gives
    // the name alone.
    for (char c : path) out.push_back(isSeparator(c) ? '/' : c);
    if (!out.empty() && out.back() != '/') out.push_back('/');
    return out + name;
}

EntryResult readEntry(const formats::ReadAt& readAt, std::int64_t offset) {
    EntryResult r;
    Entry& e = r.entry;
    e.offset = offset;
    std::array<std::uint8_t, kEntryFixedSize> b{};
    if (readAt(offset, b) < b.size()) return r;
    e.type = b[0];
    e.packedSize = u32At(b, 1);
    e.originalSize = u32At(b, 5);
    e.crc32 = u32At(b, 9);
    e.mtime = u32At(b, 13);
    std::int64_t at = offset + static_cast<std::int64_t>(kEntryFixedSize);
    const auto path = readText(readAt, at);
    // The name is read only when the path was found, and it starts right after the path's zero.
    const auto name = path ? readText(readAt, at) : std::nullopt;
    if (!name) return r;
    e.path = *path;
    e.name = *name;
    std::array<std::uint8_t, 1> length{};
    if (readAt(at, length) < 1) return r;
    e.machine = formats::readBytes(readAt, at + 1, length[0]);
    if (e.machine.size() < length[0]) return r;
    // The packed data follows the length byte and the machine block; the next member starts after
    // packedSize data bytes.
    e.dataOffset = at + 1 + length[0];
    e.nextOffset = e.dataOffset + e.packedSize;
    r.status = Status::Ok;
    return r;
}

} // namespace varno::ha
