// GZIP member headers and trailers (see gzip.hpp for the layout).
#include "archive/formats/gzip.hpp"

#include <array>
#include <vector>

#include "archive/formats/fields.hpp"
#include "archive/formats/names.hpp"
#include "codecs/crc.hpp"

namespace varno::gzip {
namespace {

using formats::u16At;
using formats::u32At;

// Reads a zero-terminated text at offset; appends its bytes and the zero to `header`.
// nullopt when the file ends first or the text runs past kMaxNameBytes.
std::optional<std::string> readZeroTerminated(const formats::ReadAt& readAt, std::int64_t offset,
                                              std::vector<std::uint8_t>& header) {
    std::string text;
    std::array<std::uint8_t, 256> chunk{};
    // The limit is tested once per 256-byte chunk, so a text whose zero lies inside the chunk that
    // crosses kMaxNameBytes is still returned.
    while (text.size() <= kMaxNameBytes) {
        // readAt returns how many bytes it filled; 0 means the file ends at offset. Every byte up
        // to and including the zero goes into `header`, because readMemberHeader takes later
        // offsets and the header CRC from it.
        const std::size_t got = readAt(offset, chunk);
        if (got == 0) return std::nullopt;
        for (std::size_t i = 0; i < got; ++i) {
            header.push_back(chunk[i]);
            if (chunk[i] == 0) return text;
            text.push_back(static_cast<char>(chunk[i]));
        }
        offset += static_cast<std::int64_t>(got);
    }
    return std::nullopt;
}

} // namespace

// The two lead bytes are read little-endian, so the file bytes 1F 8B give 0x8B1F, which is
// kGzipMagic.
Kind classify(std::uint16_t magic) {
    switch (magic) {
    case kGzipMagic: return Kind::Gzip;
    case kOldGzipMagic: return Kind::OldGzip;
    case kPackMagic: return Kind::Pack;
    case kCompressMagic: return Kind::Compress;
    case kScoLzhMagic: return Kind::ScoLzh;
    default: return Kind::Other;
    }
}

HeaderResult readMemberHeader(const formats::ReadAt& readAt, std::int64_t offset) {
    // The status starts as Truncated, so every early return below that does not set it reports a
    // cut-off header.
    HeaderResult r;
    MemberHeader& h = r.header;
    std::vector<std::uint8_t> header = formats::readBytes(readAt, offset, kFixedHeaderSize);
    if (header.size() < 2) return r;
    h.magic = u16At(header, 0);
    // The magic is checked before the length, so a file of 2 to 9 bytes with another magic reports
    // NotGzip rather than Truncated.
    if (h.magic != kGzipMagic && h.magic != kOldGzipMagic) {
        r.status = HeaderStatus::NotGzip;
        return r;
    }
    if (header.size() < kFixedHeaderSize) return r;
    h.method = header[2];
    h.flags = header[3];
    h.mtime = u32At(header, 4);
    h.extraFlags = header[8];
    h.os = header[9];
    if ((h.flags & flag::kExtra) != 0) {
        // The extra field is the first optional part, so its length always sits right after the 10
        // fixed bytes.
        const std::vector<std::uint8_t> length = formats::readBytes(readAt, offset + 10, 2);
        if (length.size() < 2) return r;
        h.extraLength = u16At(length, 0);
        const std::vector<std::uint8_t> extra = formats::readBytes(readAt, offset + 12, h.extraLength);
        if (extra.size() < h.extraLength) return r;
        // Appending the length and data makes header.size() the offset of the next optional part
        // and keeps them in the CRC input.
        header.insert(header.end(), length.begin(), length.end());
        header.insert(header.end(), extra.begin(), extra.end());
    }
    if ((h.flags & flag::kName) != 0) {
        // For example, with an extra field of length 5 the name starts at offset + 10 + 2 + 5 =
        // offset + 17.
        h.name = readZeroTerminated(readAt, offset + static_cast<std::int64_t>(header.size()), header);
        if (!h.name) return r;
    }
    if ((h.flags & flag::kComment) != 0) {
        h.comment = readZeroTerminated(readAt, offset + static_cast<std::int64_t>(header.size()), header);
        if (!h.comment) return r;
    }
    // headerSize is taken before the CRC field, so the CRC covers only the bytes before it; the 2
    // CRC bytes are then added so headerSize points at the compressed data.
    h.headerSize = static_cast<std::int64_t>(header.size());
    if ((h.flags & flag::kHeaderCrc) != 0) {
        const std::vector<std::uint8_t> stored = formats::readBytes(readAt, offset + h.headerSize, 2);
        if (stored.size() < 2) return r;
        h.headerCrc = u16At(stored, 0);
        h.headerSize += 2;
        // Only the low 16 bits of the CRC-32 are stored. On a mismatch the fields are already
        // filled, but the status is BadHeaderCrc.
        if (*h.headerCrc != static_cast<std::uint16_t>(crc32(header))) {
            r.status = HeaderStatus::BadHeaderCrc;
            return r;
        }
    }
    r.status = HeaderStatus::Ok;
    return r;
}

std::optional<Trailer> decodeTrailer(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kTrailerSize) return std::nullopt;
    // The CRC comes first and the size second, both little-endian; bytes after the first 8 are
    // ignored.
    return Trailer{u32At(bytes, 0), u32At(bytes, 4)};
}

std::optional<Trailer> readLastTrailer(const formats::ReadAt& readAt, std::int64_t fileSize) {
    if (fileSize < static_cast<std::int64_t>(kTrailerSize)) return std::nullopt;
    // For a 100-byte file this reads bytes 92 to 99. Earlier members' trailers are not looked at.
    return decodeTrailer(formats::readBytes(readAt, fileSize - static_cast<std::int64_t>(kTrailerSize), kTrailerSize));
}

std::optional<std::uint32_t> readPackOriginalSize(const formats::ReadAt& readAt, std::int64_t offset) {
    // The size follows the 2-byte magic and is big-endian, so bytes 00 00 01 00 give 256.
    const std::vector<std::uint8_t> b = formats::readBytes(readAt, offset + 2, 4);
    if (b.size() < 4) return std::nullopt;
    return static_cast<std::uint32_t>(b[0]) << 24 | static_cast<std::uint32_t>(b[1]) << 16 |
           static_cast<std::uint32_t>(b[2]) << 8 | b[3];
}

std::string memberNameFromFileName(std::string_view path) {
    const std::size_t sep = path.find_last_of("\\/");
    std::string name(sep == std::string_view::npos ? path : path.substr(sep + 1));
    const std::size_t dot = name.rfind('.');
    // A name without a dot, or one whose only dot leads (".profile"), is kept whole.
    if (dot == std::string::npos || dot == 0) return name;
    const std::string ext = name.substr(dot + 1);
    std::string lower = ext;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    name.resize(dot);
    // Only an all-lowercase extension gives ".tar"; "Data.TGZ" and "Data.Tgz" both give
    // "Data.TAR". Other extensions are just dropped, as in "data.tar.gz" giving "data.tar".
    if (lower == "tgz" || lower == "taz") name += ext == lower ? ".tar" : ".TAR";
    return name;
}

std::string textToUtf8(std::string_view raw) {
    // The choice is made for the whole string: one invalid sequence makes every byte be read as
    // ISO 8859-1.
    if (formats::isValidUtf8(raw)) return std::string(raw);
    std::string out;
    for (const char c : raw) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            out.push_back(c);
        } else {
            // A Latin-1 byte of 0x80 or more becomes two UTF-8 bytes, so 0xE9 gives C3 A9.
            out.push_back(static_cast<char>(0xC0 | b >> 6));
            out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
        }
    }
    return out;
}

} // namespace varno::gzip
