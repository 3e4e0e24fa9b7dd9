// The GZIP extractor: one member per file, whose data is every GZIP member in turn (or a
// compress or pack stream), written through the extraction template.
#include "archive/extract/ungzip.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "archive/formats/names.hpp"
#include "archive/framework/helpers.hpp"
#include "archive/framework/messages.hpp"
#include "platform/datetime.hpp"

namespace varno {
namespace {

// A file counts as GZIP layout when its magic is the current GZIP one, or when it is the old GZIP
// magic and the third byte (the method) is deflate; an old-GZIP magic with any other method is
// handled as something else.
bool isGzipLayout(gzip::Kind kind, std::uint8_t method) {
    return kind == gzip::Kind::Gzip || (kind == gzip::Kind::OldGzip && method == gzip::kMethodDeflate);
}

} // namespace

TUnGZIP::TUnGZIP() {
    // A file that cannot be opened is reported with OpenError.
    m_rules.openFailure = OpenFailure::Report;
    m_rules.openFailureCode = msg::OpenError;
    // Damaged data fails its member (the file's only one) with OnEnd, not the run.
    m_rules.decodeFailure = DecodeFailure::EndMember;
    m_rules.deactivateAfterFailedChecks = false;
}

bool TUnGZIP::servesKind(TArcType kind) const { return kind == atGZip; }

// Called before readNextHeader; it fixes m_start, m_fileSize and m_kind, which every later step
// reads.
void TUnGZIP::locateFirstHeader() {
    BufferedFile& archive = m_io.archive();
    // An unknown archive size becomes 0, and a size past the int64 range is capped at its maximum.
    m_fileSize = static_cast<std::int64_t>(
        std::min<std::uint64_t>(archive.size().value_or(0), std::numeric_limits<std::int64_t>::max()));
    // ArchiveStart is 1-based and m_start is 0-based, so ArchiveStart 1 gives 0; results below 0
    // or past the end are clamped into [0, m_fileSize].
    m_start = std::clamp<std::int64_t>(ArchiveStart - 1, 0, m_fileSize);
    std::array<std::uint8_t, 2> magic{};
    if (!archive.seek(static_cast<std::uint64_t>(m_start)) || archive.readFully(magic) != magic.size())
        RaiseError(*this, m_archiveFile, msg::UnknownFileType);
    // The two magic bytes are read as a little-endian 16-bit value, with the first byte low.
    m_kind = gzip::classify(static_cast<std::uint16_t>(magic[0] | magic[1] << 8));
    if (m_kind == gzip::Kind::Other) RaiseError(*this, m_archiveFile, msg::UnknownFileType);
    // Reset here so that each run hands out the file's one member again.
    m_walked = false;
}

bool TUnGZIP::readNextHeader(MemberHeader& header) {
    // Only one member is reported per locateFirstHeader, so a second call ends the walk.
    if (m_walked) return false;
    m_walked = true;
    BufferedFile& archive = m_io.archive();
    const formats::ReadAt readAt = [&archive](std::int64_t offset, std::span<std::uint8_t> out) -> std::size_t {
        // A negative offset or a failed seek reads nothing and returns 0, so callers can treat a
        // short count as the end of the file.
        return offset >= 0 && archive.seek(static_cast<std::uint64_t>(offset)) ? archive.readFully(out) : 0;
    };

    // Without a stored name or time the member takes the file's name and date.
    header.storedName = formats::toComponentName(gzip::memberNameFromFileName(m_archiveFile));
    header.stamp = ArchiveDate;
    // These are the defaults for formats without sizes: everything from the start is packed data,
    // and the unpacked size is guessed to be the same.
    header.packedSize = m_fileSize - m_start;
    header.unpackedSize = header.packedSize;
    // A stored name is a file name only: folders in it never place the output.
    header.flattenName = true;

    std::array<std::uint8_t, 3> lead{};
    // If this read is short, the zero-filled bytes stand in for the missing ones.
    readAt(m_start, lead);
    if (isGzipLayout(m_kind, lead[2])) {
        const gzip::HeaderResult r = gzip::readMemberHeader(readAt, m_start);
        // A bad header CRC gets its own message; every other failed header status is
        // BadFileHeader.
        if (r.status == gzip::HeaderStatus::BadHeaderCrc) RaiseError(*this, m_archiveFile, msg::HeaderCrcError);
        if (r.status != gzip::HeaderStatus::Ok) RaiseError(*this, m_archiveFile, msg::BadFileHeader);
        const gzip::MemberHeader& m = r.header;
        if (m.name) {
            const std::string name = gzip::textToUtf8(formats::trimBlanks(*m.name));
            // A name that is empty after trimming blanks keeps the name taken from the file.
            if (!name.empty()) header.storedName = formats::toComponentName(name);
        }
        // An mtime of 0 means no time was stored, so ArchiveDate stays.
        if (m.mtime != 0) header.stamp = platform::dateTimeToDosStamp(UnixTimeToDateTime(m.mtime));
        header.method = m.method;
        header.encrypted = m.encrypted();
        // The first member's header and one trailer are excluded, never going below 0; for
        // example, a 1000-byte file starting at 0 with a 10-byte header and an 8-byte trailer
        // gives 982.
        header.packedSize = std::max<std::int64_t>(
            0, m_fileSize - m_start - m.headerSize - static_cast<std::int64_t>(gzip::kTrailerSize));
        // The unpacked size comes from the file's last trailer, so it is the size modulo 2^32.
        if (const std::optional<gzip::Trailer> t = gzip::readLastTrailer(readAt, m_fileSize))
            header.unpackedSize = t->sizeModulo;
    } else if (m_kind == gzip::Kind::Pack) {
        if (const auto original = gzip::readPackOriginalSize(readAt, m_start)) header.unpackedSize = *original;
    }
    // The template's public fields mirror the header that was just built.
    PackedSize = header.packedSize;
    UnpackedSize = header.unpackedSize;
    FileDate = StampToDateTime(header.stamp);
    return true;
}

bool TUnGZIP::canDecode(const MemberHeader& header) {
    bool supported = false;
    switch (m_kind) {
    case gzip::Kind::Gzip:
    case gzip::Kind::OldGzip:
        // An early gzip's encrypted member has no decoder; old-gzip layout without deflate
        // is freeze, which no peer decodes either.
        supported = header.method == gzip::kMethodDeflate && !header.encrypted;
        break;
    case gzip::Kind::Compress:
    case gzip::Kind::Pack:
    case gzip::Kind::ScoLzh: supported = true; break;
    default: break;
    }
    // Refusing here, before decodeMember runs, means no output file is created for an unsupported
    // member.
    if (!supported) notify(std::string(messageText(msg::UnsupportedMethod)));
    return supported;
}

DecodeOptions TUnGZIP::decodeOptions() const {
    DecodeOptions options = memberDecodeOptions();
    options.pendingOnError = PendingOnError::write;  // what was decoded stays in the file
    return options;
}

void TUnGZIP::decodeMember(const MemberHeader& /*header*/) {
    BufferedFile& archive = m_io.archive();
    // Each non-GZIP decoder is limited to the bytes from m_start to the end of the file.
    const std::int64_t available = m_fileSize - m_start;
    switch (m_kind) {
    case gzip::Kind::Gzip:
    case gzip::Kind::OldGzip: decodeGzipMembers(); return;
    case gzip::Kind::Compress: {
        // Decoder states are created on first use and then reused by later runs of this extractor.
        if (!m_lzw) m_lzw = std::make_unique<LzwState>();
        archive.seek(static_cast<std::uint64_t>(m_start));
        const DecodeOutcome r = uncompressZ(*m_lzw, m_io.memberInput(available, false),
                                            m_io.memberOutput(CrcKind::None), decodeOptions());
        if (!r.ok()) raiseDecodeFailure(r.result, msg::BadBlock);
        return;
    }
    case gzip::Kind::Pack: {
        if (!m_unpack) m_unpack = std::make_unique<UnpackState>();
        archive.seek(static_cast<std::uint64_t>(m_start));
        const DecodeOutcome r = unpack(*m_unpack, m_io.memberInput(available, false),
                                       m_io.memberOutput(CrcKind::None), decodeOptions());
        if (!r.ok()) raiseDecodeFailure(r.result, msg::BadBlock);
        return;
    }
    case gzip::Kind::ScoLzh: {
        // The blocks start right after the magic; the file stores no size.
        if (!m_lzh) m_lzh = std::make_unique<LzhState>();
        // The SCO LZH input skips the 2 magic bytes, and its length is floored at 0 for a file
        // holding only the magic.
        archive.seek(static_cast<std::uint64_t>(m_start + 2));
        const DecodeOutcome r = decodeLzh(*m_lzh, m_io.memberInput(std::max<std::int64_t>(available - 2, 0), false),
                                          m_io.memberOutput(CrcKind::None), kUnknownSize, decodeOptions(),
                                          LzhParams::scoLzh());
        if (!r.ok()) raiseDecodeFailure(r.result, msg::BadBlock);
        return;
    }
    // Kind::Other never reaches this point, because locateFirstHeader raises on it.
    default: throw E_RAISE(msg::UnsupportedMethod);
    }
}

void TUnGZIP::decodeGzipMembers() {
    BufferedFile& archive = m_io.archive();
    const formats::ReadAt readAt = [&archive](std::int64_t offset, std::span<std::uint8_t> out) -> std::size_t {
        return offset >= 0 && archive.seek(static_cast<std::uint64_t>(offset)) ? archive.readFully(out) : 0;
    };
    if (!m_inflate) m_inflate = std::make_unique<InflateState>();
    std::int64_t at = m_start;
    // The first member was already checked by readNextHeader; each member after it must begin with
    // GZIP-layout magic.
    for (bool first = true;; first = false) {
        if (!first) {
            // Another member follows only where its magic does; anything else after a
            // complete member (zero padding, stray bytes) ends the data, as gzip -d reads it.
            std::array<std::uint8_t, 3> lead{};
            // Fewer than 3 bytes after a member ends the data normally.
            if (readAt(at, lead) != lead.size()) return;
            const gzip::Kind next = gzip::classify(static_cast<std::uint16_t>(lead[0] | lead[1] << 8));
            if (!isGzipLayout(next, lead[2])) return;
        }
        const gzip::HeaderResult r = gzip::readMemberHeader(readAt, at);
        // Once a later member's magic is present, a bad header, a method other than deflate, or
        // encryption fails the member instead of being treated as trailing bytes.
        if (r.status != gzip::HeaderStatus::Ok || r.header.method != gzip::kMethodDeflate || r.header.encrypted())
            throw E_RAISE(msg::BadFileHeader);
        const std::int64_t dataStart = at + r.header.headerSize;
        // A header that claims to run past the end of the file is rejected before any seek or
        // inflate.
        if (dataStart > m_fileSize) throw E_RAISE(msg::BadFileHeader);
        archive.seek(static_cast<std::uint64_t>(dataStart));
        // Inflate stops at the end of the deflate stream, so packedBytes locates the trailer even
        // though the input is allowed to run to the end of the file.
        const DecodeOutcome out = inflate(*m_inflate, m_io.memberInput(m_fileSize - dataStart, false),
                                          m_io.memberOutput(CrcKind::None), decodeOptions(),
                                          InflateRules::archiveManager());
        if (!out.ok()) raiseDecodeFailure(out.result, msg::BadBlock);
        const std::int64_t trailerAt = dataStart + static_cast<std::int64_t>(out.packedBytes);
        std::array<std::uint8_t, gzip::kTrailerSize> trailerBytes{};
        const std::optional<gzip::Trailer> trailer =
            readAt(trailerAt, trailerBytes) == trailerBytes.size() ? gzip::decodeTrailer(trailerBytes) : std::nullopt;
        // Both trailer fields must match; for example, 5 GiB of output (5368709120 bytes) must be
        // stored as 1073741824, its value modulo 2^32. A missing or short trailer fails the same
        // way.
        if (!trailer || trailer->crc32 != out.crc32 ||
            trailer->sizeModulo != static_cast<std::uint32_t>(out.unpackedBytes))
            throw E_RAISE(msg::CrcFailed);
        // The next member, if there is one, starts right after this trailer.
        at = trailerAt + static_cast<std::int64_t>(gzip::kTrailerSize);
    }
}

} // namespace varno
