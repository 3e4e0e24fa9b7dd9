// RAR block headers of both formats (see rar.hpp for the layouts).
#include "archive/formats/rar.hpp"

#include <array>
#include <cstring>

#include "archive/formats/fields.hpp"
#include "archive/formats/names.hpp"
#include "codecs/crc.hpp"

namespace varno::rar {
namespace {

using formats::u16At;
using formats::u32At;
using formats::u8At;

// The RAR 1.5 to 4 marker differs from the RAR 5 marker from byte 6 on (0x00 against 0x01), so at
// most one of the two matches at a given start.
constexpr std::array<std::uint8_t, 7> kMarker15{'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};
constexpr std::array<std::uint8_t, 8> kMarker5{'R', 'a', 'r', '!', 0x1A, 0x07, 0x01, 0x00};
// A RAR 5 header may be up to 2 MB; larger sizes are damage.
constexpr std::uint64_t kMaxHeader5 = 2 * 1024 * 1024;
// Sizes past this are damage; it leaves room for offset arithmetic in int64.
constexpr std::uint64_t kMaxSize = std::uint64_t{1} << 62;

// Writes one code point as 1 to 4 UTF-8 bytes, choosing the length from its range: 0xE9 becomes C3
// A9 (0xC0 | 0xE9 >> 6, then 0x80 | 0x29). Its only caller passes values up to 0x10FFFF, which the
// 4-byte branch covers.
void appendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | cp >> 6));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | cp >> 12));
        out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | cp >> 18));
        out.push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// A high surrogate followed by a low one makes one code point: D83D DE00 gives 0x10000 + (0x3D <<
// 10) + 0x200 = 0x1F600. A surrogate with no partner, such as a trailing high one or a lone low
// one, becomes U+FFFD instead.
std::string utf16ToUtf8(const std::vector<std::uint16_t>& units) {
    std::string out;
    for (std::size_t i = 0; i < units.size(); ++i) {
        std::uint32_t cp = units[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        appendUtf8(out, cp);
    }
    return out;
}

// Views the same bytes as characters without copying, so find and the text helpers can run over
// header bytes.
std::string_view chars(std::span<const std::uint8_t> b) {
    return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// The name field of a RAR 1.5-4 file header as UTF-8.
std::string decodeName15(std::span<const std::uint8_t> raw, bool unicode) {
    // A flag-0x200 field is the OEM name, a zero, then the compressed Unicode form. With no zero,
    // the whole field goes to archiveTextToUtf8, which keeps it when it is valid UTF-8.
    if (unicode) {
        const std::size_t zero = chars(raw).find('\0');
        if (zero == std::string_view::npos) return formats::archiveTextToUtf8(chars(raw));
        const std::string decoded = decodeUnicodeName(raw.first(zero), raw.subspan(zero + 1));
        // An empty decode (nothing after the zero, or no characters produced) falls back to the
        // OEM name before the zero.
        if (!decoded.empty()) return decoded;
        raw = raw.first(zero);
    }
    return formats::archiveTextToUtf8(formats::upToZero(chars(raw)));
}

} // namespace

// Input shorter than 7 bytes matches neither marker. The byte-6 difference means the order of the
// two checks cannot change the answer.
std::optional<Version> identify(std::span<const std::uint8_t> bytes) {
    if (bytes.size() >= kMarker5.size() && std::memcmp(bytes.data(), kMarker5.data(), kMarker5.size()) == 0)
        return Version::Rar5;
    if (bytes.size() >= kMarker15.size() && std::memcmp(bytes.data(), kMarker15.data(), kMarker15.size()) == 0)
        return Version::Rar15;
    return std::nullopt;
}

// Scans chunk by chunk. Each read asks for the chunk plus 8 marker bytes, so a marker starting
// near a chunk's end is still seen whole. Only starts below kChunk are tested, so no start is
// checked twice. Example: a marker at 65535 is found in the first pass, its last bytes coming from
// the overlap.
std::optional<std::int64_t> findMarker(const formats::ReadAt& readAt, std::int64_t limit) {
    constexpr std::size_t kChunk = 64 * 1024;
    std::vector<std::uint8_t> buf(kChunk + kMarker5.size());
    for (std::int64_t at = 0; at < limit; at += static_cast<std::int64_t>(kChunk)) {
        const std::size_t got = readAt(at, buf);
        // Markers that start in this chunk; the overlap lets one cross into the next.
        for (std::size_t i = 0; i + kMarker15.size() <= got && i < kChunk; ++i)
            if (buf[i] == 'R' && identify(std::span<const std::uint8_t>(buf).subspan(i, got - i)))
                return at + static_cast<std::int64_t>(i);
        // A short read means the source has ended, so any later chunk would be empty.
        if (got < buf.size()) break;
    }
    return std::nullopt;
}

// Runs a stream of 2-bit opcodes, four per flags byte, top bits first. 0 is one byte as a
// character; 1 is a byte combined with the high byte taken from the first encoded byte; 2 is a
// little-endian 16-bit unit; 3 is a run copied from the OEM name at the same position. Output
// stops at the limit or at a cut-off opcode, returning what was built so far.
std::string decodeUnicodeName(std::span<const std::uint8_t> oemName, std::span<const std::uint8_t> encoded) {
    std::vector<std::uint16_t> out;
    // A name never decodes to more characters than its field has bytes.
    const std::size_t limit = oemName.size() + encoded.size();
    std::size_t pos = 0;
    // With no encoded bytes there is not even the high byte, so the result is empty and
    // decodeName15 falls back to the OEM name.
    if (encoded.empty()) return {};
    const std::uint16_t high = static_cast<std::uint16_t>(encoded[pos++] << 8);
    unsigned flags = 0;
    int flagBits = 0;
    while (pos < encoded.size() && out.size() < limit) {
        if (flagBits == 0) {
            flags = encoded[pos++];
            flagBits = 8;
            // A flags byte with nothing after it ends the name.
            if (pos >= encoded.size()) break;
        }
        switch (flags >> 6) {
        case 0:
            out.push_back(encoded[pos++]);
            break;
        case 1:
            out.push_back(static_cast<std::uint16_t>(encoded[pos++] | high));
            break;
        case 2:
            // A 16-bit unit needs two more bytes; when they are missing, the name ends with what
            // was decoded.
            if (pos + 1 >= encoded.size()) return utf16ToUtf8(out);
            out.push_back(static_cast<std::uint16_t>(encoded[pos] | encoded[pos + 1] << 8));
            pos += 2;
            break;
        default: {
            std::size_t length = encoded[pos++];
            // The run length is the low seven bits plus 2, so 0x03 copies 5 characters. With bit 7
            // set, the next byte is added to each OEM byte (mod 256) and the high byte is
            // attached: 0x81 then 0x20 gives 3 characters, each OEM byte plus 0x20. Runs stop at
            // the OEM name's end.
            if ((length & 0x80) != 0) {
                if (pos >= encoded.size()) return utf16ToUtf8(out);
                const std::uint8_t correction = encoded[pos++];
                for (length = (length & 0x7F) + 2; length > 0 && out.size() < oemName.size(); --length)
                    out.push_back(static_cast<std::uint16_t>(((oemName[out.size()] + correction) & 0xFF) | high));
            } else {
                for (length += 2; length > 0 && out.size() < oemName.size(); --length)
                    out.push_back(oemName[out.size()]);
            }
            break;
        }
        }
        // Moves the next opcode into the top two bits; after four opcodes flagBits reaches 0 and a
        // new flags byte is read.
        flags = (flags << 2) & 0xFF;
        flagBits -= 2;
    }
    return utf16ToUtf8(out);
}

// Reads 11 bytes but needs only 7, or all 11 when a data size is present. A short read, of the
// base or of a file header's full header, leaves Truncated. Sizes that contradict the layout give
// Bad.
Block15Result readBlock15(const formats::ReadAt& readAt, std::int64_t offset) {
    Block15Result r;
    Block15& b = r.block;
    b.offset = offset;
    std::array<std::uint8_t, 11> base{};
    const std::size_t got = readAt(offset, base);
    if (got < block15::kBaseSize) return r;
    b.headerCrc = u16At(base, 0);
    b.type = base[2];
    b.flags = u16At(base, 3);
    b.headerSize = u16At(base, 5);
    if (b.headerSize < block15::kBaseSize) {
        r.status = Status::Bad;
        return r;
    }
    const bool fileLike = b.type == block15::kFile || b.type == block15::kService;
    // File and service headers hold the 4-byte size at 7 (their packed size) even without flag
    // 0x8000, so both need at least 11 header bytes.
    if ((b.flags & flag15::kAddSize) != 0 || fileLike) {
        if (b.headerSize < 11) {
            r.status = Status::Bad;
            return r;
        }
        if (got < 11) return r;
        b.dataSize = u32At(base, 7);
    }
    b.dataOffset = offset + b.headerSize;
    if (fileLike) {
        // The whole header is read so the name and comment, which follow the fixed part, can be
        // sliced from it.
        const std::vector<std::uint8_t> h = formats::readBytes(readAt, offset, b.headerSize);
        if (h.size() < b.headerSize) return r;
        const bool large = (b.flags & flag15::kLarge) != 0;
        // With flag 0x100 the high size halves sit at bytes 32 to 39, which moves the name from 32
        // to 40.
        const std::size_t nameAt = block15::kFileFixedSize + (large ? 8 : 0);
        const std::size_t nameSize = u16At(h, 26);
        if (h.size() < nameAt + nameSize) {
            r.status = Status::Bad;
            return r;
        }
        FileHeader15 f;
        f.flags = b.flags;
        f.packedSize = u32At(h, 7);
        f.unpackedSize = u32At(h, 11);
        if (large) {
            f.packedSize |= static_cast<std::uint64_t>(u32At(h, 32)) << 32;
            f.unpackedSize |= static_cast<std::uint64_t>(u32At(h, 36)) << 32;
        }
        f.hostOs = u8At(h, 15);
        f.fileCrc = u32At(h, 16);
        f.dosStamp = u32At(h, 20);
        f.unpackVersion = u8At(h, 24);
        f.method = u8At(h, 25);
        f.attributes = u32At(h, 28);
        f.name = decodeName15(std::span<const std::uint8_t>(h).subspan(nameAt, nameSize),
                              (b.flags & flag15::kUnicodeName) != 0);
        // RAR 2 keeps a file comment as a sub-block right after the name; a stored one is text.
        const std::size_t commentAt = nameAt + nameSize;
        // The sub-block has its own 7-byte base, so its size is at byte 5 and its full header is
        // 13 bytes. Byte 10 is its method, and only 0x30 (stored) is taken; the text is the bytes
        // from 13 up to its size.
        if ((b.flags & flag15::kFileComment) != 0 && b.type == block15::kFile && h.size() >= commentAt + 13) {
            const std::span<const std::uint8_t> sub = std::span<const std::uint8_t>(h).subspan(commentAt);
            const std::size_t subSize = u16At(sub, 5);
            if (u8At(sub, 10) == 0x30 && subSize >= 13 && subSize <= sub.size())
                f.comment = formats::archiveTextToUtf8(chars(sub.subspan(13, subSize - 13)));
        }
        // For file headers the data size is the packed size, high half included, replacing the
        // 32-bit value read at byte 7.
        b.dataSize = f.packedSize;
        b.file = std::move(f);
    }
    // A size of 2^62 or more could overflow int64 when added to dataOffset, so it is Bad.
    if (b.dataSize >= kMaxSize) {
        r.status = Status::Bad;
        return r;
    }
    b.nextOffset = b.dataOffset + static_cast<std::int64_t>(b.dataSize);
    r.status = Status::Ok;
    return r;
}

// Takes 7 bits per byte, low group first, until a byte without the high bit. The tenth byte (shift
// 63) may carry only bit 0 plus the continue bit, so the value fits 64 bits. A tenth byte that
// still continues ends the loop with nullopt. Example: 0x96 0x01 gives 0x16 | 1 << 7 = 150, and
// pos advances by 2.
std::optional<std::uint64_t> readVint(std::span<const std::uint8_t> bytes, std::size_t& pos) {
    std::uint64_t value = 0;
    for (int shift = 0; shift < 70; shift += 7) {
        if (pos >= bytes.size()) return std::nullopt;
        const std::uint8_t b = bytes[pos++];
        if (shift == 63 && (b & 0x7E) != 0) return std::nullopt;
        value |= static_cast<std::uint64_t>(b & 0x7F) << shift;
        if ((b & 0x80) == 0) return value;
    }
    return std::nullopt;
}

// FILETIME counts 100 ns units, so dividing by 10^7 gives seconds since 1601, and
// 116444736000000000 maps to 0. Earlier times come out negative.
std::int64_t fileTimeToUnix(std::uint64_t fileTime) {
    constexpr std::int64_t kSecondsFrom1601To1970 = 11644473600;
    return static_cast<std::int64_t>(fileTime / 10000000) - kSecondsFrom1601To1970;
}

namespace {

// The extra area of a file or service header: encryption and time records.
void readFileExtra(std::span<const std::uint8_t> extra, FileHeader5& f) {
    // Each record is a size (counting the bytes after the size field), a type and data. A missing,
    // zero or overlong size stops the walk, keeping whatever was already set.
    std::size_t pos = 0;
    while (pos < extra.size()) {
        const std::optional<std::uint64_t> size = readVint(extra, pos);
        if (!size || *size == 0 || *size > extra.size() - pos) return;
        const std::span<const std::uint8_t> record = extra.subspan(pos, static_cast<std::size_t>(*size));
        pos += static_cast<std::size_t>(*size);
        std::size_t at = 0;
        const std::optional<std::uint64_t> type = readVint(record, at);
        if (!type) return;
        if (*type == 1) {
            f.encrypted = true;
        } else if (*type == 3) {
            const std::optional<std::uint64_t> timeFlags = readVint(record, at);
            // In a time record, value 2 means an mtime is present, and value 1 chooses a 32-bit
            // Unix time over a 64-bit FILETIME. Other times are not read. A record's mtime
            // replaces one taken from the fixed fields.
            if (!timeFlags || (*timeFlags & 2) == 0) continue;
            if ((*timeFlags & 1) != 0) {
                if (at + 4 <= record.size()) f.mtime = u32At(record, at);
            } else if (at + 8 <= record.size()) {
                f.mtime = fileTimeToUnix(formats::u64At(record, at));
            }
        }
    }
}

} // namespace

// One 14-byte read gets the CRC and the size integer (4 + at most 10). A second read gets the size
// field and the header together, since the CRC covers both. crcMatches is only recorded here. A
// failed size read or a short header read leaves Truncated.
Block5Result readBlock5(const formats::ReadAt& readAt, std::int64_t offset) {
    Block5Result r;
    Block5& b = r.block;
    b.offset = offset;
    std::array<std::uint8_t, 4 + 10> head{};
    const std::size_t got = readAt(offset, head);
    std::size_t pos = 4;
    const std::optional<std::uint64_t> headerSize = readVint(std::span<const std::uint8_t>(head).first(got), pos);
    if (!headerSize) return r;
    if (*headerSize == 0 || *headerSize > kMaxHeader5) {
        r.status = Status::Bad;
        return r;
    }
    b.headerCrc = u32At(head, 0);
    // This is the number of bytes used by the size integer: 1 for sizes below 128, 2 up to 16383.
    const std::size_t sizeBytes = pos - 4;
    // The CRC covers the size field and the header.
    const std::vector<std::uint8_t> all =
        formats::readBytes(readAt, offset + 4, sizeBytes + static_cast<std::size_t>(*headerSize));
    if (all.size() < sizeBytes + *headerSize) return r;
    b.crcMatches = crc32(all) == b.headerCrc;
    const std::span<const std::uint8_t> h = std::span<const std::uint8_t>(all).subspan(sizeBytes);
    std::size_t at = 0;
    const auto type = readVint(h, at);
    const auto flags = type ? readVint(h, at) : std::nullopt;
    if (!flags) {
        r.status = Status::Bad;
        return r;
    }
    b.type = *type;
    b.flags = *flags;
    std::uint64_t extraSize = 0;
    if ((b.flags & flag5::kExtraArea) != 0) {
        const auto v = readVint(h, at);
        if (!v || *v > h.size()) {
            r.status = Status::Bad;
            return r;
        }
        extraSize = *v;
    }
    if ((b.flags & flag5::kDataArea) != 0) {
        const auto v = readVint(h, at);
        if (!v || *v >= kMaxSize) {
            r.status = Status::Bad;
            return r;
        }
        b.dataSize = *v;
    }
    // The extra area is the header's tail. With a 40-byte header and a 12-byte extra area, the
    // type's fields end at byte 28 and the records fill 28 to 40. A start before the fields
    // already read is Bad.
    const std::size_t extraAt = h.size() - static_cast<std::size_t>(extraSize);
    if (extraAt < at) {
        r.status = Status::Bad;
        return r;
    }
    const std::span<const std::uint8_t> fields = h.subspan(0, extraAt);
    if (b.type == block5::kMain || b.type == block5::kEnd) {
        // A missing flags value reads as 0.
        b.typeFlags = readVint(fields, at).value_or(0);
    } else if (b.type == block5::kFile || b.type == block5::kService) {
        FileHeader5 f;
        const auto fileFlags = readVint(fields, at);
        const auto unpacked = fileFlags ? readVint(fields, at) : std::nullopt;
        const auto attributes = unpacked ? readVint(fields, at) : std::nullopt;
        if (!attributes) {
            r.status = Status::Bad;
            return r;
        }
        f.fileFlags = *fileFlags;
        f.unpackedSize = *unpacked;
        f.attributes = *attributes;
        if ((f.fileFlags & flag5::kUnixTime) != 0) {
            if (at + 4 > fields.size()) {
                r.status = Status::Bad;
                return r;
            }
            f.mtime = u32At(fields, at);
            at += 4;
        }
        if ((f.fileFlags & flag5::kCrcPresent) != 0) {
            if (at + 4 > fields.size()) {
                r.status = Status::Bad;
                return r;
            }
            f.crc = u32At(fields, at);
            at += 4;
        }
        const auto compression = readVint(fields, at);
        const auto hostOs = compression ? readVint(fields, at) : std::nullopt;
        const auto nameLength = hostOs ? readVint(fields, at) : std::nullopt;
        // The name must fit between the fields already read and the start of the extra area.
        if (!nameLength || *nameLength > fields.size() - at) {
            r.status = Status::Bad;
            return r;
        }
        f.compression = *compression;
        f.hostOs = *hostOs;
        f.name = std::string(chars(fields.subspan(at, static_cast<std::size_t>(*nameLength))));
        // A name that is not valid UTF-8 is read as CP437 text, as for the older format.
        if (!formats::isValidUtf8(f.name)) f.name = formats::archiveTextToUtf8(f.name);
        readFileExtra(h.subspan(extraAt), f);
        b.file = std::move(f);
    }
    // Data starts after the CRC (4 bytes), the size integer and the header, for every block type.
    b.dataOffset = offset + 4 + static_cast<std::int64_t>(sizeBytes + *headerSize);
    b.nextOffset = b.dataOffset + static_cast<std::int64_t>(b.dataSize);
    r.status = Status::Ok;
    return r;
}

// Returns empty when the leaf has no extension. In the new scheme, the last digit group before the
// extension is incremented with carry: x.part9.rar gives x.part10.rar, and x.part01.rar gives
// x.part02.rar.
std::string nextVolumeName(const std::string& name, bool newNaming) {
    const std::size_t slash = name.find_last_of("\\/");
    const std::size_t leaf = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot < leaf) return {};
    std::string next = name;
    if (newNaming) {
        // The last group of digits before the extension counts the volumes.
        std::size_t end = dot;
        while (end > leaf && !(next[end - 1] >= '0' && next[end - 1] <= '9')) --end;
        // The leaf has no digit before the extension, so there is no next name.
        if (end == leaf) return {};
        std::size_t i = end;
        while (i > leaf) {
            char& c = next[i - 1];
            if (c < '0' || c > '9') {
                // The carry reached a non-digit, so a new leading 1 widens the group.
                next.insert(i, 1, '1');
                return next;
            }
            if (c != '9') {
                ++c;
                return next;
            }
            c = '0';
            --i;
        }
        // Every digit up to the leaf's start was 9, as in 99.rar, so the leading 1 goes at the
        // leaf's start: 100.rar.
        next.insert(leaf, 1, '1');
        return next;
    }
    // x.rar, x.r00 ... x.r99, x.s00 ...: the extension's letter and two digits.
    if (next.size() - dot != 4) return {};
    char& letter = next[dot + 1];
    char& tens = next[dot + 2];
    char& ones = next[dot + 3];
    // An extension ending in "ar", such as .rar, marks the first volume; the next one is .r00.
    if ((tens == 'a' || tens == 'A') && (ones == 'r' || ones == 'R')) {
        tens = '0';
        ones = '0';
        return next;
    }
    if (tens < '0' || tens > '9' || ones < '0' || ones > '9') return {};
    if (ones != '9') {
        ++ones;
    } else if (tens != '9') {
        ones = '0';
        ++tens;
    } else {
        // After .r99 the letter advances to .s00, keeping its case; past z there is no next name.
        if (letter == 'z' || letter == 'Z') return {};
        letter = static_cast<char>(letter + 1);
        tens = ones = '0';
    }
    return next;
}

} // namespace varno::rar
