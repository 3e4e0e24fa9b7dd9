// ZIP records, field by field in file order.
#include "codecs/zip_records.hpp"

#include <algorithm>

namespace varno {
namespace {

// A cursor over a span whose caller has already checked the span is long enough.
class FieldReader {
public:
    // The cursor starts at offset 0 and only moves forward. There is no bounds check, so each
    // decode function tests the span length first.
    explicit FieldReader(std::span<const std::uint8_t> in) : m_in(in) {}
    std::uint16_t u16() {
        // Little-endian: bytes 0x34, 0x12 give 0x1234.
        const std::uint16_t v = static_cast<std::uint16_t>(m_in[m_pos] | m_in[m_pos + 1] << 8);
        m_pos += 2;
        return v;
    }
    std::uint32_t u32() {
        // The low half is read in its own statement because the two operands of | are unsequenced,
        // and u16() advances the cursor. Reading both in one expression could swap the halves.
        const std::uint32_t low = u16();
        return low | static_cast<std::uint32_t>(u16()) << 16;
    }

private:
    std::span<const std::uint8_t> m_in;
    // Advances by 2 per u16 and by 4 per u32, so each record's fields must be read in file order.
    std::size_t m_pos = 0;
};

// The writing twin of FieldReader: low byte first, no bounds check, and the cursor advances in
// write order.
class FieldWriter {
public:
    explicit FieldWriter(std::span<std::uint8_t> out) : m_out(out) {}
    void u16(std::uint16_t v) {
        m_out[m_pos++] = static_cast<std::uint8_t>(v);
        m_out[m_pos++] = static_cast<std::uint8_t>(v >> 8);
    }
    void u32(std::uint32_t v) {
        // Writes the low half first, so 0x04034B50 becomes the bytes 50 4B 03 04.
        u16(static_cast<std::uint16_t>(v));
        u16(static_cast<std::uint16_t>(v >> 16));
    }

private:
    std::span<std::uint8_t> m_out;
    std::size_t m_pos = 0;
};

// The largest value a 16-bit length field can hold; any name, extra or comment longer than this
// cannot be described by its header.
constexpr std::size_t kMax16 = 0xFFFF;

// N must equal the record's fixed size. The vector grows by exactly N bytes, and encode fills that
// new tail in place.
template <std::size_t N, class Header, class Encode>
void appendFixed(std::vector<std::uint8_t>& out, const Header& h, Encode encode) {
    const std::size_t at = out.size();
    out.resize(at + N);
    // The subspan is exactly N bytes, so the encode function's size check always passes and its
    // bool result can be ignored.
    encode(h, std::span<std::uint8_t>(out).subspan(at, N));
}

void appendPart(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> part) {
    out.insert(out.end(), part.begin(), part.end());
}

} // namespace

std::string_view zipMethodShortName(std::uint16_t method) {
    switch (method) {
    case zipmethod::kStored: return "STOR";
    case zipmethod::kShrunk: return "SHR";
    case zipmethod::kReduced1: return "RED1";
    case zipmethod::kReduced2: return "RED2";
    case zipmethod::kReduced3: return "RED3";
    case zipmethod::kReduced4: return "RED4";
    case zipmethod::kImploded: return "IMP";
    case zipmethod::kTokenized: return "TOK";
    case zipmethod::kDeflated: return "DEF";
    // Any code outside 0..8 gets an empty view, so callers can test empty() instead of keeping
    // their own table.
    default: return {};
    }
}

std::optional<ZipLocalHeader> decodeLocalHeader(std::span<const std::uint8_t> in) {
    if (in.size() < kZipLocalHeaderSize) return std::nullopt;
    FieldReader r(in);
    ZipLocalHeader h;
    // The fields are 4+2+2+2+4+4+4+4+2+2 = 30 bytes, matching kZipLocalHeaderSize, so the length
    // check above covers every read.
    h.signature = r.u32();
    h.versionNeeded = r.u16();
    h.flags = r.u16();
    h.method = r.u16();
    h.dosStamp = r.u32();
    h.crc32 = r.u32();
    h.compressedSize = r.u32();
    h.uncompressedSize = r.u32();
    h.nameLength = r.u16();
    h.extraLength = r.u16();
    return h;
}

std::optional<ZipDataDescriptor> decodeDataDescriptor(std::span<const std::uint8_t> in) {
    if (in.size() < kZipDataDescriptorSize) return std::nullopt;
    FieldReader r(in);
    ZipDataDescriptor d;
    // Reads the optional signature form: 4 signature bytes plus three 32-bit values make the 16
    // bytes checked above.
    d.signature = r.u32();
    d.crc32 = r.u32();
    d.compressedSize = r.u32();
    d.uncompressedSize = r.u32();
    return d;
}

std::optional<ZipCentralHeader> decodeCentralHeader(std::span<const std::uint8_t> in) {
    if (in.size() < kZipCentralHeaderSize) return std::nullopt;
    FieldReader r(in);
    ZipCentralHeader h;
    // Sixteen fields totalling 46 bytes, the size checked above; the signature is returned as read
    // for the caller to judge.
    h.signature = r.u32();
    h.versionMadeBy = r.u16();
    h.versionNeeded = r.u16();
    h.flags = r.u16();
    h.method = r.u16();
    h.dosStamp = r.u32();
    h.crc32 = r.u32();
    h.compressedSize = r.u32();
    h.uncompressedSize = r.u32();
    h.nameLength = r.u16();
    h.extraLength = r.u16();
    h.commentLength = r.u16();
    h.diskNumberStart = r.u16();
    h.internalAttributes = r.u16();
    h.externalAttributes = r.u32();
    h.localHeaderOffset = r.u32();
    return h;
}

std::optional<ZipEndRecord> decodeEndRecord(std::span<const std::uint8_t> in) {
    if (in.size() < kZipEndRecordSize) return std::nullopt;
    FieldReader r(in);
    ZipEndRecord e;
    // Eight fields totalling 22 bytes; the comment that follows is left to parseEndRecord.
    e.signature = r.u32();
    e.diskNumber = r.u16();
    e.centralDirectoryDisk = r.u16();
    e.entriesOnDisk = r.u16();
    e.totalEntries = r.u16();
    e.centralDirectorySize = r.u32();
    e.centralDirectoryOffset = r.u32();
    e.commentLength = r.u16();
    return e;
}

bool encodeLocalHeader(const ZipLocalHeader& h, std::span<std::uint8_t> out) {
    // The size check comes before any write, so a short span leaves out untouched.
    if (out.size() < kZipLocalHeaderSize) return false;
    FieldWriter w(out);
    w.u32(h.signature);
    w.u16(h.versionNeeded);
    w.u16(h.flags);
    w.u16(h.method);
    w.u32(h.dosStamp);
    w.u32(h.crc32);
    w.u32(h.compressedSize);
    w.u32(h.uncompressedSize);
    w.u16(h.nameLength);
    w.u16(h.extraLength);
    return true;
}

bool encodeDataDescriptor(const ZipDataDescriptor& d, std::span<std::uint8_t> out) {
    if (out.size() < kZipDataDescriptorSize) return false;
    FieldWriter w(out);
    w.u32(d.signature);
    w.u32(d.crc32);
    w.u32(d.compressedSize);
    w.u32(d.uncompressedSize);
    return true;
}

bool encodeCentralHeader(const ZipCentralHeader& h, std::span<std::uint8_t> out) {
    if (out.size() < kZipCentralHeaderSize) return false;
    FieldWriter w(out);
    w.u32(h.signature);
    w.u16(h.versionMadeBy);
    w.u16(h.versionNeeded);
    w.u16(h.flags);
    w.u16(h.method);
    w.u32(h.dosStamp);
    w.u32(h.crc32);
    w.u32(h.compressedSize);
    w.u32(h.uncompressedSize);
    w.u16(h.nameLength);
    w.u16(h.extraLength);
    w.u16(h.commentLength);
    w.u16(h.diskNumberStart);
    w.u16(h.internalAttributes);
    w.u32(h.externalAttributes);
    w.u32(h.localHeaderOffset);
    return true;
}

bool encodeEndRecord(const ZipEndRecord& e, std::span<std::uint8_t> out) {
    if (out.size() < kZipEndRecordSize) return false;
    FieldWriter w(out);
    w.u32(e.signature);
    w.u16(e.diskNumber);
    w.u16(e.centralDirectoryDisk);
    w.u16(e.entriesOnDisk);
    w.u16(e.totalEntries);
    w.u32(e.centralDirectorySize);
    w.u32(e.centralDirectoryOffset);
    w.u16(e.commentLength);
    return true;
}

std::optional<ZipLocalRecord> parseLocalRecord(std::span<const std::uint8_t> in) {
    const std::optional<ZipLocalHeader> h = decodeLocalHeader(in);
    // recordSize is 64-bit, so adding the two 16-bit lengths cannot wrap. Once it fits in the
    // span, every subspan below is in range. Example: name 10 and extra 4 need at least 44 bytes.
    if (!h || h->signature != kZipLocalHeaderSignature || h->recordSize() > in.size()) return std::nullopt;
    // The name starts right after the 30 fixed bytes and the extra right after the name; both
    // point into in and are only valid while it lives.
    ZipLocalRecord r{*h, in.subspan(kZipLocalHeaderSize, h->nameLength), {}};
    r.extra = in.subspan(kZipLocalHeaderSize + h->nameLength, h->extraLength);
    return r;
}

std::optional<ZipCentralRecord> parseCentralRecord(std::span<const std::uint8_t> in) {
    const std::optional<ZipCentralHeader> h = decodeCentralHeader(in);
    if (!h || h->signature != kZipCentralHeaderSignature || h->recordSize() > in.size())
        return std::nullopt;
    // at walks the variable parts in file order: name, then extra, then comment.
    std::size_t at = kZipCentralHeaderSize;
    ZipCentralRecord r{*h, in.subspan(at, h->nameLength), {}, {}};
    at += h->nameLength;
    r.extra = in.subspan(at, h->extraLength);
    at += h->extraLength;
    r.comment = in.subspan(at, h->commentLength);
    return r;
}

std::optional<ZipEndRecordWithComment> parseEndRecord(std::span<const std::uint8_t> in) {
    const std::optional<ZipEndRecord> e = decodeEndRecord(in);
    if (!e || e->signature != kZipEndRecordSignature || e->recordSize() > in.size()) return std::nullopt;
    // The comment is the record's last part and starts at offset 22.
    return ZipEndRecordWithComment{*e, in.subspan(kZipEndRecordSize, e->commentLength)};
}

bool appendLocalRecord(std::vector<std::uint8_t>& out, ZipLocalHeader header,
                       std::span<const std::uint8_t> name, std::span<const std::uint8_t> extra) {
    // Every length is checked before anything is appended, so a refusal leaves out unchanged. The
    // header is taken by value, so the caller's copy keeps its old length fields.
    if (name.size() > kMax16 || extra.size() > kMax16) return false;
    header.nameLength = static_cast<std::uint16_t>(name.size());
    header.extraLength = static_cast<std::uint16_t>(extra.size());
    // The length fields written here are the ones just set from the parts, so the header always
    // matches the bytes that follow it.
    appendFixed<kZipLocalHeaderSize>(out, header, encodeLocalHeader);
    appendPart(out, name);
    appendPart(out, extra);
    return true;
}

bool appendCentralRecord(std::vector<std::uint8_t>& out, ZipCentralHeader header,
                         std::span<const std::uint8_t> name, std::span<const std::uint8_t> extra,
                         std::span<const std::uint8_t> comment) {
    // All three parts are checked first, so the vector is only grown when the whole record can be
    // written.
    if (name.size() > kMax16 || extra.size() > kMax16 || comment.size() > kMax16) return false;
    header.nameLength = static_cast<std::uint16_t>(name.size());
    header.extraLength = static_cast<std::uint16_t>(extra.size());
    header.commentLength = static_cast<std::uint16_t>(comment.size());
    appendFixed<kZipCentralHeaderSize>(out, header, encodeCentralHeader);
    appendPart(out, name);
    appendPart(out, extra);
    appendPart(out, comment);
    return true;
}

bool appendEndRecord(std::vector<std::uint8_t>& out, ZipEndRecord record,
                     std::span<const std::uint8_t> comment) {
    if (comment.size() > kMax16) return false;
    record.commentLength = static_cast<std::uint16_t>(comment.size());
    appendFixed<kZipEndRecordSize>(out, record, encodeEndRecord);
    appendPart(out, comment);
    return true;
}

void appendDataDescriptor(std::vector<std::uint8_t>& out, const ZipDataDescriptor& d) {
    // Writes the 16-byte form with whatever signature d holds; there is nothing variable to check,
    // so the function cannot fail.
    appendFixed<kZipDataDescriptorSize>(out, d, encodeDataDescriptor);
}

std::optional<std::size_t> findEndRecordSignature(std::span<const std::uint8_t> block,
                                                  std::size_t lowestOffset) {
    // A block shorter than one record cannot hold a whole end record, so no search is made.
    if (block.size() < kZipEndRecordSize) return std::nullopt;
    // i starts one past the last offset where 22 bytes still fit and is decremented before use.
    // The first offset tried is size - 22 and the last is lowestOffset. Example: a 100-byte block
    // with lowestOffset 1 tries 78 down to 1. If lowestOffset is above size - 22, nothing is
    // tried.
    for (std::size_t i = block.size() - kZipEndRecordSize + 1; i-- > lowestOffset;) {
        // Since i is at most size - 22, i + 3 is always inside the block. The bytes are compared
        // one by one, so no alignment or byte order is assumed.
        if (block[i] == 'P' && block[i + 1] == 'K' && block[i + 2] == 5 && block[i + 3] == 6) return i;
    }
    return std::nullopt;
}

std::int64_t zipLeadingBytes(std::uint64_t endRecordOffset, const ZipEndRecord& e) {
    // The sum is taken in 64 bits, so a 32-bit offset plus a 32-bit size cannot wrap. Example: an
    // end record at 1500 with a directory at 1000 of size 300 gives 200 leading bytes.
    return static_cast<std::int64_t>(endRecordOffset) -
           (static_cast<std::int64_t>(e.centralDirectoryOffset) + e.centralDirectorySize);
}

} // namespace varno
