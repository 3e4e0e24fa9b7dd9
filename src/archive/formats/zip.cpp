// The ZIP format unit: records field by field in file order, then the rules.
#include "archive/formats/zip.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <limits>

#include "codecs/crc.hpp"

namespace varno {
namespace {

// Fields of variable parts, where the caller has checked the span holds them.
std::uint16_t le16(std::span<const std::uint8_t> b, std::size_t at) {
    // Assembles a little-endian 16-bit value with the byte at `at` as the low half. For example,
    // the bytes 0x50 0x4B give 0x4B50.
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
    // Built from two 16-bit halves, low half first. For example, the bytes 01 02 03 04 give
    // 0x04030201.
    return le16(b, at) | static_cast<std::uint32_t>(le16(b, at + 2)) << 16;
}
std::uint64_t le64(std::span<const std::uint8_t> b, std::size_t at) {
    // Built the same way from two 32-bit halves, so a 64-bit field also reads low bytes first.
    return le32(b, at) | static_cast<std::uint64_t>(le32(b, at + 4)) << 32;
}

// The two directions a record's field list is walked in. field() takes each field in file
// order; the caller has already checked the span holds the whole fixed part.
class FieldReader {
public:
    // Reads fields one after another from position 0. It does no bounds checks itself: decodeFixed
    // rejects spans shorter than the record's fixed size before any field is read.
    explicit FieldReader(std::span<const std::uint8_t> in) : m_in(in) {}
    // The overload is picked by the record member's declared type, so the member's width decides
    // how many bytes each field consumes.
    void field(std::uint16_t& v) { v = le16(m_in, advance(2)); }
    void field(std::uint32_t& v) { v = le32(m_in, advance(4)); }
    void field(std::uint64_t& v) { v = le64(m_in, advance(8)); }
    // decodeFixed asserts this equals the layout's kSize, which catches a field list that does not
    // add up to the declared record size.
    std::size_t position() const { return m_pos; }

private:
    // Returns where the field starts and moves past it, so each field() reads at the old position.
    std::size_t advance(std::size_t bytes) {
        const std::size_t at = m_pos;
        m_pos += bytes;
        return at;
    }
    std::span<const std::uint8_t> m_in;
    std::size_t m_pos = 0;
};

// The mirror of FieldReader. Its field() overloads take values instead of references, so one
// Layout::fields template serves both decoding and encoding.
class FieldWriter {
public:
    explicit FieldWriter(std::span<std::uint8_t> out) : m_out(out) {}
    void field(std::uint16_t v) { put(v, 2); }
    void field(std::uint32_t v) { put(v, 4); }
    void field(std::uint64_t v) { put(v, 8); }
    std::size_t position() const { return m_pos; }

private:
    // Writes v low byte first and keeps only the lowest `bytes` bytes. For example, 0x1234 with 2
    // bytes becomes 34 12.
    void put(std::uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) m_out[m_pos++] = static_cast<std::uint8_t>(v >> (8 * i));
    }
    std::span<std::uint8_t> m_out;
    std::size_t m_pos = 0;
};

// ---- record layouts -------------------------------------------------------------------------
// Each record's fixed part is listed once, field by field in file order; decoding and
// encoding both walk that list (R is the record, const when it is encoded).

// The fields a local header and its central directory entry have in common, in the same
// order in both: from "version needed" to the extra field's length.
template <class R, class Io>
void memberFields(R& h, Io& io) {
    // With a FieldReader, R is a mutable record and each call fills a member. With a FieldWriter,
    // R is const and each call emits the member's value. The call order is the on-disk order in
    // both cases.
    io.field(h.versionNeeded);
    io.field(h.flags);
    io.field(h.method);
    io.field(h.dosStamp);
    io.field(h.crc32);
    io.field(h.compressedSize);
    io.field(h.uncompressedSize);
    io.field(h.nameLength);
    io.field(h.extraLength);
}

// Declared but never defined for other types, so decoding or encoding a record without a
// specialization below fails to compile.
template <class Record>
struct Layout;

template <>
struct Layout<ZipLocalHeader> {
    // kSize is the byte count of the fixed part only. Names, extra fields and comments follow it
    // and are handled by the parse and append functions.
    static constexpr std::size_t kSize = kZipLocalHeaderSize;
    template <class R, class Io>
    static void fields(R& h, Io& io) {
        // The signature is decoded like any other field. Whether it holds the expected value is
        // checked by the callers, not by decodeFixed.
        io.field(h.signature);
        memberFields(h, io);
    }
};

template <>
struct Layout<ZipCentralHeader> {
    static constexpr std::size_t kSize = kZipCentralHeaderSize;
    template <class R, class Io>
    static void fields(R& h, Io& io) {
        io.field(h.signature);
        // The central header differs from the local one by versionMadeBy in front of the shared
        // fields and five more fields after them.
        io.field(h.versionMadeBy);
        memberFields(h, io);
        io.field(h.commentLength);
        io.field(h.diskNumberStart);
        io.field(h.internalAttributes);
        io.field(h.externalAttributes);
        io.field(h.localHeaderOffset);
    }
};

template <>
struct Layout<ZipDataDescriptor> {
    static constexpr std::size_t kSize = kZipDataDescriptorSize;
    template <class R, class Io>
    static void fields(R& d, Io& io) {
        io.field(d.signature);
        io.field(d.crc32);
        io.field(d.compressedSize);
        io.field(d.uncompressedSize);
    }
};

template <>
struct Layout<ZipEndRecord> {
    // In this layout the comment length is the last fixed field, and the comment itself follows
    // the record.
    static constexpr std::size_t kSize = kZipEndRecordSize;
    template <class R, class Io>
    static void fields(R& e, Io& io) {
        io.field(e.signature);
        io.field(e.diskNumber);
        io.field(e.centralDirectoryDisk);
        io.field(e.entriesOnDisk);
        io.field(e.totalEntries);
        io.field(e.centralDirectorySize);
        io.field(e.centralDirectoryOffset);
        io.field(e.commentLength);
    }
};

template <>
struct Layout<Zip64EndRecord> {
    static constexpr std::size_t kSize = kZip64EndRecordSize;
    template <class R, class Io>
    static void fields(R& e, Io& io) {
        io.field(e.signature);
        // Decoded as stored; nothing here compares recordSize with kSize.
        io.field(e.recordSize);
        io.field(e.versionMadeBy);
        io.field(e.versionNeeded);
        io.field(e.diskNumber);
        io.field(e.centralDirectoryDisk);
        io.field(e.entriesOnDisk);
        io.field(e.totalEntries);
        io.field(e.centralDirectorySize);
        io.field(e.centralDirectoryOffset);
    }
};

template <>
struct Layout<Zip64Locator> {
    static constexpr std::size_t kSize = kZip64LocatorSize;
    template <class R, class Io>
    static void fields(R& l, Io& io) {
        // The locator is expected to sit just before the classic end record; followZip64 relies on
        // that placement.
        io.field(l.signature);
        io.field(l.endRecordDisk);
        io.field(l.endRecordOffset);
        io.field(l.totalDisks);
    }
};

// Returns nullopt only when the span is shorter than the fixed part. Bytes beyond kSize are
// ignored, and the signature is not judged.
template <class Record>
std::optional<Record> decodeFixed(std::span<const std::uint8_t> in) {
    if (in.size() < Layout<Record>::kSize) return std::nullopt;
    Record r;
    FieldReader reader(in);
    Layout<Record>::fields(r, reader);
    assert(reader.position() == Layout<Record>::kSize);
    return r;
}

template <class Record>
bool encodeFixed(const Record& r, std::span<std::uint8_t> out) {
    if (out.size() < Layout<Record>::kSize) return false;
    FieldWriter writer(out);
    Layout<Record>::fields(r, writer);
    assert(writer.position() == Layout<Record>::kSize);
    return true;
}

// Grows out by exactly the fixed size and encodes into the new tail, so the encodeFixed call
// cannot hit its size check.
template <class Record>
void appendFixed(std::vector<std::uint8_t>& out, const Record& r) {
    const std::size_t at = out.size();
    out.resize(at + Layout<Record>::kSize);
    encodeFixed(r, std::span<std::uint8_t>(out).subspan(at));
}

// The largest value a 16-bit length field can hold; longer names, extra fields or comments cannot
// be described by the record.
constexpr std::size_t kMax16 = 0xFFFF;

void appendPart(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> part) {
    out.insert(out.end(), part.begin(), part.end());
}

} // namespace

// Returns an empty view for any method not listed here.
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
    default: return {};
    }
}

// This and the wrappers below expose the fixed-part codec per record type. None of them checks the
// signature.
std::optional<ZipLocalHeader> decodeLocalHeader(std::span<const std::uint8_t> in) {
    return decodeFixed<ZipLocalHeader>(in);
}
std::optional<ZipDataDescriptor> decodeDataDescriptor(std::span<const std::uint8_t> in) {
    return decodeFixed<ZipDataDescriptor>(in);
}
std::optional<ZipCentralHeader> decodeCentralHeader(std::span<const std::uint8_t> in) {
    return decodeFixed<ZipCentralHeader>(in);
}
std::optional<ZipEndRecord> decodeEndRecord(std::span<const std::uint8_t> in) { return decodeFixed<ZipEndRecord>(in); }

bool encodeLocalHeader(const ZipLocalHeader& h, std::span<std::uint8_t> out) { return encodeFixed(h, out); }
bool encodeDataDescriptor(const ZipDataDescriptor& d, std::span<std::uint8_t> out) { return encodeFixed(d, out); }
bool encodeCentralHeader(const ZipCentralHeader& h, std::span<std::uint8_t> out) { return encodeFixed(h, out); }
bool encodeEndRecord(const ZipEndRecord& e, std::span<std::uint8_t> out) { return encodeFixed(e, out); }

// Accepts the record only when the signature is right and the whole record, fixed part plus name
// and extra, lies inside in. The name and extra returned are views into in's bytes.
std::optional<ZipLocalRecord> parseLocalRecord(std::span<const std::uint8_t> in) {
    const std::optional<ZipLocalHeader> h = decodeLocalHeader(in);
    if (!h || h->signature != kZipLocalHeaderSignature || h->recordSize() > in.size()) return std::nullopt;
    ZipLocalRecord r{*h, in.subspan(kZipLocalHeaderSize, h->nameLength), {}};
    r.extra = in.subspan(kZipLocalHeaderSize + h->nameLength, h->extraLength);
    return r;
}

// The variable parts follow the fixed part in the order name, extra, comment, so `at` advances by
// each length in turn.
std::optional<ZipCentralRecord> parseCentralRecord(std::span<const std::uint8_t> in) {
    const std::optional<ZipCentralHeader> h = decodeCentralHeader(in);
    if (!h || h->signature != kZipCentralHeaderSignature || h->recordSize() > in.size())
        return std::nullopt;
    std::size_t at = kZipCentralHeaderSize;
    ZipCentralRecord r{*h, in.subspan(at, h->nameLength), {}, {}};
    at += h->nameLength;
    r.extra = in.subspan(at, h->extraLength);
    at += h->extraLength;
    r.comment = in.subspan(at, h->commentLength);
    return r;
}

// The comment is a view of the bytes right after the fixed part. The recordSize check makes sure
// the stored comment length fits in in.
std::optional<ZipEndRecordWithComment> parseEndRecord(std::span<const std::uint8_t> in) {
    const std::optional<ZipEndRecord> e = decodeEndRecord(in);
    if (!e || e->signature != kZipEndRecordSignature || e->recordSize() > in.size()) return std::nullopt;
    return ZipEndRecordWithComment{*e, in.subspan(kZipEndRecordSize, e->commentLength)};
}

// The header is taken by value, and its lengths are overwritten from the spans, so lengths set by
// the caller are ignored. On false, out is left untouched because the check comes before any
// append.
bool appendLocalRecord(std::vector<std::uint8_t>& out, ZipLocalHeader header,
                       std::span<const std::uint8_t> name, std::span<const std::uint8_t> extra) {
    if (name.size() > kMax16 || extra.size() > kMax16) return false;
    header.nameLength = static_cast<std::uint16_t>(name.size());
    header.extraLength = static_cast<std::uint16_t>(extra.size());
    appendFixed(out, header);
    appendPart(out, name);
    appendPart(out, extra);
    return true;
}

bool appendCentralRecord(std::vector<std::uint8_t>& out, ZipCentralHeader header,
                         std::span<const std::uint8_t> name, std::span<const std::uint8_t> extra,
                         std::span<const std::uint8_t> comment) {
    // All three parts are checked before anything is appended, so a too-long comment does not
    // leave a partial record in out.
    if (name.size() > kMax16 || extra.size() > kMax16 || comment.size() > kMax16) return false;
    header.nameLength = static_cast<std::uint16_t>(name.size());
    header.extraLength = static_cast<std::uint16_t>(extra.size());
    header.commentLength = static_cast<std::uint16_t>(comment.size());
    appendFixed(out, header);
    appendPart(out, name);
    appendPart(out, extra);
    appendPart(out, comment);
    return true;
}

// The stored comment length is taken from the span, never from the record passed in.
bool appendEndRecord(std::vector<std::uint8_t>& out, ZipEndRecord record,
                     std::span<const std::uint8_t> comment) {
    if (comment.size() > kMax16) return false;
    record.commentLength = static_cast<std::uint16_t>(comment.size());
    appendFixed(out, record);
    appendPart(out, comment);
    return true;
}

// Writes the descriptor's fixed layout as given, signature field included.
void appendDataDescriptor(std::vector<std::uint8_t>& out, const ZipDataDescriptor& d) {
    appendFixed(out, d);
}

// ---- ZIP64 records -------------------------------------------------------------------------

std::optional<Zip64EndRecord> decodeZip64EndRecord(std::span<const std::uint8_t> in) {
    // Fixed-part decoding only; the caller checks the signature.
    return decodeFixed<Zip64EndRecord>(in);
}
std::optional<Zip64Locator> decodeZip64Locator(std::span<const std::uint8_t> in) {
    return decodeFixed<Zip64Locator>(in);
}
void appendZip64EndRecord(std::vector<std::uint8_t>& out, const Zip64EndRecord& e) { appendFixed(out, e); }
void appendZip64Locator(std::vector<std::uint8_t>& out, const Zip64Locator& l) { appendFixed(out, l); }

// ---- extra fields -------------------------------------------------------------------------

namespace {

// Walks the (id, size, data) fields of an extra field block in order: visit(id, start,
// length) gets each field's whole bytes, its 4-byte head included; true from visit stops
// the walk. A size that runs past the block is cut to what is there. Returns where the walk
// ended: the block's size, or the start of bytes too few to form a field, or of the field
// that stopped it.
template <class Visit>
std::size_t walkExtraFields(std::span<const std::uint8_t> extra, Visit visit) {
    // Loops while at least a 4-byte head (id and size) remains. Since each length is capped at
    // what remains, at never passes the block's end.
    std::size_t at = 0;
    while (extra.size() - at >= 4) {
        // A declared size is capped to the bytes left. For example, in a 10-byte block a field at
        // 0 declaring 20 bytes gets length 4 + min(20, 6) = 10, covering the rest of the block.
        const std::size_t length = 4 + std::min<std::size_t>(le16(extra, at + 2), extra.size() - at - 4);
        // Stopping returns the start of the visited field, not its end.
        if (visit(le16(extra, at), at, length)) return at;
        at += length;
    }
    return at;
}

} // namespace

// Returns the data, without its 4-byte head, of the first field with this id, or nullopt when
// there is none. A field declaring size 0 yields an empty span that still counts as found.
std::optional<std::span<const std::uint8_t>> findZipExtraField(std::span<const std::uint8_t> extra,
                                                               std::uint16_t id) {
    std::optional<std::span<const std::uint8_t>> found;
    walkExtraFields(extra, [&](std::uint16_t fieldId, std::size_t at, std::size_t length) {
        if (fieldId == id) found = extra.subspan(at + 4, length - 4);
        return found.has_value();
    });
    return found;
}

// Starts from the 32-bit values and replaces only those stored as 0xFFFFFFFF. The ZIP64 field
// lists just the replaced ones, in the order unpacked size, packed size, local header offset.
ZipEntrySizes zipEntrySizes(const ZipCentralHeader& h, std::span<const std::uint8_t> extra) {
    ZipEntrySizes s{h.uncompressedSize, h.compressedSize, h.localHeaderOffset};
    const auto field = findZipExtraField(extra, kZip64ExtraId);
    if (!field) return s;
    std::size_t k = 0;
    for (std::uint64_t* value : {&s.unpackedSize, &s.packedSize, &s.localHeaderOffset}) {
        // For example, with only the packed size at 0xFFFFFFFF, the field's first 8 bytes (k = 0)
        // become the packed size.
        if (*value != 0xFFFFFFFFu) continue;
        // A field too short for the next value stops the walk, so this value and any later
        // overflowed ones stay 0xFFFFFFFF.
        if (field->size() - k < 8) break;
        *value = le64(*field, k);
        k += 8;
    }
    return s;
}

// ---- names --------------------------------------------------------------------------------

namespace {

// A view over the same bytes, with no copy and no conversion.
std::string_view charsOf(std::span<const std::uint8_t> b) {
    return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// Info-ZIP's Unicode path field: version 1, the CRC-32 of the stored name it stands for,
// then the name in UTF-8.
std::optional<std::string_view> unicodePath(std::span<const std::uint8_t> extra, std::span<const std::uint8_t> stored) {
    // The field is used only with version byte 1, a CRC-32 equal to that of the stored name, and
    // valid UTF-8 text. A field whose CRC does not match the stored name is ignored.
    const auto field = findZipExtraField(extra, kZipUnicodePathExtraId);
    if (!field || field->size() < 5 || (*field)[0] != 1 || le32(*field, 1) != crc32(stored)) return std::nullopt;
    const std::string_view name = charsOf(field->subspan(5));
    if (!platform::isValidUtf8(name)) return std::nullopt;
    return name;
}

} // namespace

// Bytes are kept as they are when the UTF-8 flag is set, or when a Unix host wrote them and they
// form valid UTF-8. Otherwise they are read as code page 437.
std::string zipTextToUtf8(std::span<const std::uint8_t> stored, std::uint16_t flags, std::uint16_t versionMadeBy) {
    const std::string_view raw = charsOf(stored);
    if (zipNameIsUtf8(flags) || (zipHostIsUnix(versionMadeBy) && platform::isValidUtf8(raw))) return std::string(raw);
    return platform::cp437ToUtf8(raw);
}

// A matching Unicode path field takes priority over the stored name and its flags.
std::string zipNameToUtf8(std::span<const std::uint8_t> stored, std::uint16_t flags, std::uint16_t versionMadeBy,
                          std::span<const std::uint8_t> extra) {
    if (const auto name = unicodePath(extra, stored)) return std::string(*name);
    return zipTextToUtf8(stored, flags, versionMadeBy);
}

// ---- locating an archive --------------------------------------------------------------------

std::optional<std::size_t> chooseZipEndRecord(std::span<const std::uint8_t> tail) {
    // Scans backward from the last position where a whole fixed end record fits, looking for the
    // bytes 'P' 'K' 5 6.
    if (tail.size() < kZipEndRecordSize) return std::nullopt;
    std::optional<std::size_t> nearest, reachingTheEnd;
    for (std::size_t i = tail.size() - kZipEndRecordSize + 1; i-- > 0;) {
        if (tail[i] != 'P' || tail[i + 1] != 'K' || tail[i + 2] != 5 || tail[i + 3] != 6) continue;
        // Since the scan runs backward, the first hit is the record nearest the end of the file.
        if (!nearest) nearest = i;
        // The comment length is read at offset 20 in the record. It is overwritten at each match,
        // so when several records reach the file's end exactly, the lowest offset wins. For
        // example, a record at 10 with K fixed bytes and comment length c reaches the end when 10
        // + K + c equals the tail size.
        if (i + kZipEndRecordSize + le16(tail, i + 20) == tail.size()) reachingTheEnd = i;
    }
    // A record whose comment ends exactly at the file's end is preferred; otherwise the nearest
    // signature is used.
    return reachingTheEnd ? reachingTheEnd : nearest;
}

namespace {

// A short read counts as no signature.
bool signatureAt(const ZipReadAt& readAt, std::uint64_t offset, std::uint32_t signature) {
    std::array<std::uint8_t, 4> sig{};
    return readAt(offset, sig) == sig.size() && le32(sig, 0) == signature;
}

// Follows the ZIP64 locator right before the end record to the ZIP64 end record. The
// locator's offset counts like the directory's, so the record is looked for where the
// detected start puts it, right before the locator, and where the offset says.
void followZip64(const ZipReadAt& readAt, std::optional<std::uint64_t> hint, ZipLocation& loc) {
    // The locator must sit right before the end record; when it cannot be read or has the wrong
    // signature, loc keeps its 32-bit values.
    if (loc.endRecordOffset < kZip64LocatorSize) return;
    const std::uint64_t locatorAt = loc.endRecordOffset - kZip64LocatorSize;
    std::array<std::uint8_t, kZip64LocatorSize> raw{};
    if (readAt(locatorAt, raw) != raw.size()) return;
    // The dereference cannot fail: raw holds exactly the locator's fixed size.
    const Zip64Locator locator = *decodeZip64Locator(raw);
    if (locator.signature != kZip64LocatorSignature) return;

    std::vector<std::uint64_t> places;
    // The places are tried in the order prefix-shifted offset, right before the locator, then the
    // raw stored offset. This guard keeps the hint plus offset from wrapping.
    if (hint && *hint <= std::numeric_limits<std::uint64_t>::max() - locator.endRecordOffset)
        places.push_back(*hint + locator.endRecordOffset);
    if (locatorAt >= kZip64EndRecordSize) places.push_back(locatorAt - kZip64EndRecordSize);
    places.push_back(locator.endRecordOffset);
    for (const std::uint64_t at : places) {
        // A candidate counts only when the whole ZIP64 end record lies before the locator.
        if (at > locatorAt || locatorAt - at < kZip64EndRecordSize) continue;
        std::array<std::uint8_t, kZip64EndRecordSize> record{};
        if (readAt(at, record) != record.size()) continue;
        const Zip64EndRecord e = *decodeZip64EndRecord(record);
        if (e.signature != kZip64EndRecordSignature) continue;
        loc.zip64 = true;
        loc.totalEntries = e.totalEntries;
        loc.directorySize = e.centralDirectorySize;
        loc.directoryOffset = e.centralDirectoryOffset;
        // From here on, the central directory is expected to end where the ZIP64 end record
        // starts, not at the classic end record.
        loc.directoryEnd = at;
        return;
    }
}

} // namespace

std::optional<ZipLocation> locateZipArchive(const ZipReadAt& readAt, std::uint64_t fileSize,
                                            std::optional<std::uint64_t> hint) {
    // Reads at most kZipEndRecordSearchSpan bytes from the end of the file and looks for the end
    // record only there.
    if (fileSize < kZipEndRecordSize) return std::nullopt;
    const std::uint64_t tailSize = std::min<std::uint64_t>(fileSize, kZipEndRecordSearchSpan);
    std::vector<std::uint8_t> tail(static_cast<std::size_t>(tailSize));
    const std::uint64_t tailAt = fileSize - tailSize;
    if (readAt(tailAt, tail) != tail.size()) return std::nullopt;
    const std::optional<std::size_t> hit = chooseZipEndRecord(tail);
    if (!hit) return std::nullopt;

    ZipLocation loc;
    loc.endRecordOffset = tailAt + *hit;
    // Safe to dereference: chooseZipEndRecord only returns positions with a whole fixed record
    // after them.
    loc.end = *decodeEndRecord(std::span<const std::uint8_t>(tail).subspan(*hit));
    const std::size_t commentAt = *hit + kZipEndRecordSize;
    // A stored comment length running past the file's end is cut to the bytes actually present.
    const std::size_t commentSize = std::min<std::size_t>(loc.end.commentLength, tail.size() - commentAt);
    loc.comment.assign(tail.begin() + static_cast<std::ptrdiff_t>(commentAt),
                       tail.begin() + static_cast<std::ptrdiff_t>(commentAt + commentSize));
    loc.totalEntries = loc.end.totalEntries;
    loc.directorySize = loc.end.centralDirectorySize;
    loc.directoryOffset = loc.end.centralDirectoryOffset;
    // These classic values stand unless followZip64 finds a ZIP64 end record and replaces them.
    loc.directoryEnd = loc.endRecordOffset;
    followZip64(readAt, hint, loc);

    // The directory ends where the records after it start: that position, less where the
    // stored offsets put the end, is the length of whatever stands in front of the archive.
    std::vector<std::uint64_t> candidates;
    // Keeps the candidates unique and in the order hint, derived prefix, 0.
    const auto consider = [&candidates](std::uint64_t prefix) {
        if (std::find(candidates.begin(), candidates.end(), prefix) == candidates.end()) candidates.push_back(prefix);
    };
    if (hint) consider(*hint);
    // For example, with the directory ending at 1000, stored offset 700 and size 200, the prefix
    // is 100 bytes. The guard skips the derivation when the stored values would make it negative.
    if (loc.directoryOffset <= loc.directoryEnd && loc.directorySize <= loc.directoryEnd - loc.directoryOffset)
        consider(loc.directoryEnd - loc.directoryOffset - loc.directorySize);
    consider(0);

    for (const std::uint64_t prefix : candidates) {
        // Skips prefixes that would put the directory past the file's end or overflow the sum.
        if (loc.directoryOffset > fileSize || prefix > fileSize - loc.directoryOffset) continue;
        const std::uint64_t start = prefix + loc.directoryOffset;
        // With loc.empty() there is no central header to find, so the prefix is confirmed only
        // when it puts the directory start exactly at its end.
        const bool found = loc.empty() ? start == loc.directoryEnd
                                       : signatureAt(readAt, start, kZipCentralHeaderSignature);
        if (found) {
            loc.prefix = prefix;
            loc.directoryFound = true;
            return loc;
        }
    }
    // When no candidate is confirmed, the first one is kept and directoryFound stays false.
    loc.prefix = candidates.front();
    return loc;
}

// ---- the central directory ------------------------------------------------------------------

std::optional<std::uint32_t> ZipEntry::unixPermissions() const {
    // Unix writers keep the file mode in the high 16 bits of the external attributes. A zero mode
    // is treated as absent.
    if (!zipHostIsUnix(header.versionMadeBy)) return std::nullopt;
    const std::uint32_t mode = header.externalAttributes >> 16;
    if (mode == 0) return std::nullopt;
    // The mask keeps the permission, setuid, setgid and sticky bits and drops the file type. For
    // example, 0x81A40000 gives 0100644, then 0644.
    return mode & 07777;
}

ZipDirectoryStep readZipDirectoryEntry(const ZipReadAt& readAt, const ZipLocation& at, std::uint64_t position,
                                       std::uint64_t entriesRead, ZipEntry& entry,
                                       std::vector<std::uint8_t>& scratch) {
    std::array<std::uint8_t, kZipCentralHeaderSize> fixed{};
    // At or past the directory's end only a signature can be expected, so only 4 bytes are read
    // there.
    const std::size_t got = position < at.directoryEnd ? readAt(position, fixed) : readAt(position, std::span(fixed).first(4));
    if (got < 4) return ZipDirectoryStep::Damaged;
    const std::uint32_t signature = le32(fixed, 0);

    if (signature == kZipCentralHeaderSignature) {
        if (got < kZipCentralHeaderSize) return ZipDirectoryStep::Damaged;
        const ZipCentralHeader h = *decodeCentralHeader(fixed);
        // The whole record, variable parts included, must end by the directory's end.
        if (position > at.directoryEnd || h.recordSize() > at.directoryEnd - position) return ZipDirectoryStep::Damaged;
        // scratch is reused across calls and holds the bytes after the fixed part up to the
        // record's size.
        scratch.resize(static_cast<std::size_t>(h.recordSize() - kZipCentralHeaderSize));
        if (readAt(position + kZipCentralHeaderSize, scratch) != scratch.size()) return ZipDirectoryStep::Damaged;
        const std::span<const std::uint8_t> variable(scratch);
        const std::span<const std::uint8_t> rawName = variable.first(h.nameLength);
        const std::span<const std::uint8_t> extra = variable.subspan(h.nameLength, h.extraLength);
        const std::span<const std::uint8_t> comment = variable.subspan(h.nameLength + h.extraLength, h.commentLength);
        entry.header = h;
        entry.sizes = zipEntrySizes(h, extra);
        entry.rawName.assign(rawName.begin(), rawName.end());
        entry.name = zipNameToUtf8(rawName, h.flags, h.versionMadeBy, extra);
        // Cleared first, so an entry object reused from a previous call does not keep that entry's
        // comment.
        entry.comment.reset();
        if (h.commentLength != 0) {
            // A comment ends at its first zero byte.
            const auto zero = std::find(comment.begin(), comment.end(), std::uint8_t{0});
            entry.comment = zipTextToUtf8(comment.first(static_cast<std::size_t>(zero - comment.begin())), h.flags,
                                          h.versionMadeBy);
        }
        entry.position = position;
        // The caller passes this as position for the next call and counts entries for the End
        // check.
        entry.next = position + h.recordSize();
        return ZipDirectoryStep::Entry;
    }

    // What may follow the last entry: the end records, or a digital signature (part of the
    // directory in old archives, so it may stand before the directory's end).
    const bool endRecord = signature == kZipEndRecordSignature || signature == kZip64EndRecordSignature;
    // End records are accepted only exactly at the directory's end; a digital signature is
    // accepted at any position.
    const bool placed = (endRecord && position == at.directoryEnd) || signature == kZipDigitalSignatureSignature;
    // A 16-bit count wraps in archives of 65,536 entries or more that have no ZIP64 records.
    const bool counted = at.zip64 ? entriesRead == at.totalEntries : (entriesRead & 0xFFFF) == (at.totalEntries & 0xFFFF);
    return placed && counted ? ZipDirectoryStep::End : ZipDirectoryStep::Damaged;
}

// ---- member data ----------------------------------------------------------------------------

ZipMemberData readZipMemberData(const ZipReadAt& readAt, std::uint64_t fileSize, const ZipLocation& at,
                                const ZipEntry& entry) {
    // data.usable stays false on every early return. The first check keeps prefix plus offset from
    // passing the file size or wrapping.
    ZipMemberData data;
    if (entry.sizes.localHeaderOffset > fileSize || at.prefix > fileSize - entry.sizes.localHeaderOffset) return data;
    const std::uint64_t headerAt = entry.localHeaderAt(at);
    // Reads room for the name too, so it can be compared when the signature is wrong.
    std::vector<std::uint8_t> raw(kZipLocalHeaderSize + entry.rawName.size());
    const std::size_t got = readAt(headerAt, raw);
    if (got < kZipLocalHeaderSize) return data;
    data.local = *decodeLocalHeader(raw);
    const bool signatureRight =
        data.local.signature == kZipLocalHeaderSignature || data.local.signature == kZip250LocalSignature;
    if (!signatureRight) {
        // Only the signature is broken when the rest names the same member.
        const bool sameName = got == raw.size() && data.local.nameLength == entry.rawName.size() &&
                              std::equal(entry.rawName.begin(), entry.rawName.end(), raw.begin() + kZipLocalHeaderSize);
        if (!sameName) return data;
    }
    // The header with its name and extra must fit in the file, or the data offset would point past
    // it.
    if (data.local.recordSize() > fileSize - headerAt) return data;
    data.dataOffset = headerAt + data.local.recordSize();
    data.usable = true;
    return data;
}

// ---- writing ZIP64 values -------------------------------------------------------------------

void appendZip64ExtraField(std::vector<std::uint8_t>& out, const Zip64Values& values) {
    // Writes nothing when no value is set. Otherwise it writes the id, the data size, then the set
    // values in the order unpacked, packed, offset, disk. For example, with packed size and offset
    // set, the size is 16 and the field is 20 bytes.
    if (values.empty()) return;
    const auto put = [&out](std::uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    const std::size_t size = (values.unpackedSize ? 8 : 0) + (values.packedSize ? 8 : 0) +
                             (values.localHeaderOffset ? 8 : 0) + (values.diskNumberStart ? 4 : 0);
    put(kZip64ExtraId, 2);
    put(size, 2);
    if (values.unpackedSize) put(*values.unpackedSize, 8);
    if (values.packedSize) put(*values.packedSize, 8);
    if (values.localHeaderOffset) put(*values.localHeaderOffset, 8);
    if (values.diskNumberStart) put(*values.diskNumberStart, 4);
}

// The first ZIP64 field is replaced in place, later ZIP64 fields are dropped, and the other fields
// keep their order. The visitor never stops the walk.
std::vector<std::uint8_t> withZip64ExtraField(std::span<const std::uint8_t> extra, const Zip64Values& values) {
    std::vector<std::uint8_t> out;
    bool placed = false;
    const std::size_t at = walkExtraFields(extra, [&](std::uint16_t id, std::size_t start, std::size_t length) {
        if (id == kZip64ExtraId) {
            if (!placed) appendZip64ExtraField(out, values);
            placed = true;
        } else {
            const auto field = extra.subspan(start, length);
            out.insert(out.end(), field.begin(), field.end());
        }
        return false;
    });
    // Bytes too few to form a field stay at the end, as they were.
    out.insert(out.end(), extra.begin() + static_cast<std::ptrdiff_t>(at), extra.end());
    // With no ZIP64 field in the input, the new one is put in front of the others.
    if (!placed) {
        std::vector<std::uint8_t> first;
        appendZip64ExtraField(first, values);
        out.insert(out.begin(), first.begin(), first.end());
    }
    return out;
}

// ---- a member as it lies in the archive -------------------------------------------------------

std::optional<ZipMemberExtent> measureZipMember(const ZipReadAt& readAt, std::uint64_t fileSize,
                                                std::uint64_t localHeaderAt, const ZipEntry& entry) {
    // Measures the span a member takes up: header with name and extra, packed data, and data
    // descriptor.
    std::array<std::uint8_t, kZipLocalHeaderSize> fixed{};
    if (localHeaderAt > fileSize || readAt(localHeaderAt, fixed) != fixed.size()) return std::nullopt;
    ZipMemberExtent m;
    m.local = *decodeLocalHeader(fixed);
    if (m.local.signature != kZipLocalHeaderSignature) return std::nullopt;
    m.headerBytes = m.local.recordSize();
    if (m.headerBytes > fileSize - localHeaderAt) return std::nullopt;
    // Only the extra field is read, to find the ZIP64 field; the name is skipped.
    std::vector<std::uint8_t> extra(m.local.extraLength);
    if (readAt(localHeaderAt + kZipLocalHeaderSize + m.local.nameLength, extra) != extra.size()) return std::nullopt;
    const auto zip64 = findZipExtraField(extra, kZip64ExtraId);

    const std::uint64_t dataAt = localHeaderAt + m.headerBytes;
    if ((m.local.flags & zipflag::kDataDescriptor) == 0) {
        m.dataBytes = m.local.compressedSize;
        // The 32-bit packed size is replaced only when it holds the overflow mark and a ZIP64
        // field exists.
        if (m.local.compressedSize == kZip32Overflow && zip64) {
            // The packed size follows the unpacked one when both overflowed.
            const std::size_t k = m.local.uncompressedSize == kZip32Overflow ? 8 : 0;
            if (zip64->size() < k + 8) return std::nullopt;
            m.dataBytes = le64(*zip64, k);
        }
        if (m.dataBytes > fileSize - dataAt) return std::nullopt;
        return m;
    }

    // The local header does not know the data's length: the central entry does, and the
    // descriptor right after the data must agree with it.
    m.dataBytes = entry.sizes.packedSize;
    if (m.dataBytes > fileSize - dataAt) return std::nullopt;
    const std::uint64_t descriptorAt = dataAt + m.dataBytes;
    // 24 bytes cover the largest form: signature, CRC and two 8-byte sizes. A short read near the
    // file's end leaves fewer, and fits() checks got.
    std::array<std::uint8_t, 24> raw{};
    const std::size_t got = readAt(descriptorAt, raw);
    const std::span<const std::uint8_t> d(raw.data(), got);
    // Returns the descriptor's length when, read from start at the given width, the CRC and both
    // sizes match the central entry: 12 bytes narrow or 20 wide, plus the 4-byte signature when
    // start is 4.
    const auto fits = [&](std::size_t start, bool wide) -> std::optional<std::uint64_t> {
        const std::size_t length = start + (wide ? 20 : 12);
        if (got < length || le32(d, start) != entry.header.crc32) return std::nullopt;
        const std::uint64_t packed = wide ? le64(d, start + 4) : le32(d, start + 4);
        // In the narrow form the packed size is 4 bytes, so the unpacked size follows at start +
        // 8.
        const std::uint64_t unpacked = wide ? le64(d, start + 4 + 8) : le32(d, start + 8);
        if (packed != entry.sizes.packedSize || unpacked != entry.sizes.unpackedSize) return std::nullopt;
        return length;
    };
    const bool signed_ = got >= 4 && le32(d, 0) == kZipDataDescriptorSignature;
    // Sizes are 8 bytes wide in a descriptor of a member with ZIP64 local values.
    const bool wide = zip64.has_value();
    std::optional<std::uint64_t> length;
    // Forms are tried in order: signed at the expected width, unsigned at the expected width, then
    // the same two at the other width. The signed forms are tried only when the signature is
    // present.
    if (signed_) length = fits(4, wide);
    if (!length) length = fits(0, wide);
    if (!length && signed_) length = fits(4, !wide);
    if (!length) length = fits(0, !wide);
    if (!length) return std::nullopt;
    m.descriptorBytes = *length;
    return m;
}

// ---- overlapping entries --------------------------------------------------------------------

void ZipOverlapCheck::add(const ZipLocation& at, const ZipEntry& entry) {
    // Records the half-open range from the local header's start through the fixed header plus the
    // packed data. Sums that would overflow are clamped to the maximum.
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t begin =
        entry.sizes.localHeaderOffset > kMax - at.prefix ? kMax : at.prefix + entry.sizes.localHeaderOffset;
    const std::uint64_t length = entry.sizes.packedSize > kMax - kZipLocalHeaderSize
                                     ? kMax
                                     : kZipLocalHeaderSize + entry.sizes.packedSize;
    m_ranges.push_back({begin, length > kMax - begin ? kMax : begin + length});
}

bool ZipOverlapCheck::overlaps(const ZipLocation& at) {
    // Adds the directory's range when it is not empty, then sorts all ranges by start. Calling
    // this again adds the directory range again.
    if (at.directoryEnd > at.directoryStart()) m_ranges.push_back({at.directoryStart(), at.directoryEnd});
    std::sort(m_ranges.begin(), m_ranges.end(), [](const Range& a, const Range& b) { return a.begin < b.begin; });
    std::uint64_t reached = 0;
    for (std::size_t i = 0; i < m_ranges.size(); ++i) {
        // A range overlaps when it starts before the furthest end seen so far. For example,
        // [0,100) and [90,200) overlap, while [0,100) and [100,200) only touch.
        if (i != 0 && m_ranges[i].begin < reached) return true;
        reached = std::max(reached, m_ranges[i].end);
    }
    return false;
}

} // namespace varno
