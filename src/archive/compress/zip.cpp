// The ZIP writer: the ZIP steps of the writer template.
//
// Order of one add run (the template's): the existing directory is read into the member
// list (central walk); a stub in front of the first member is copied; each file found is
// written to the work stream (writeMember); the kept members are copied in their old
// order (copyOldMember), the work stream follows (appendNewMembers), then the central
// directory and the end records (finishArchive); the template renames the finished file
// over the archive. A delete run copies the members no pattern matches and checks the
// password of each encrypted member it drops (confirmDelete).
#include "archive/compress/zip.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "archive/framework/helpers.hpp"
#include "archive/framework/messages.hpp"
#include "codecs/crc.hpp"
#include "codecs/zip_cipher.hpp"
#include "platform/files.hpp"

namespace varno {
namespace {

// A file this close to 4 GiB gets ZIP64 sizes in its local header from the start: deflate
// may grow incompressible data by a few bytes per 64 KiB block, and the encryption header
// adds 12, so its packed size could pass the 32-bit field after the header is written.
constexpr std::uint64_t kLocalZip64Margin = 16u << 20;
// The central directory is written in pieces of about this size.
constexpr std::size_t kCentralPiece = 64 * 1024;

constexpr std::uint16_t kVersionStored = 10;
constexpr std::uint16_t kVersionDeflated = 20;  // also for encrypted members
constexpr std::uint16_t kVersionZip64 = 45;
constexpr std::uint16_t kVersionMadeBy = 30;

std::string storedSeparators(std::string name) {
    std::replace(name.begin(), name.end(), '\\', '/');
    return name;
}

std::string componentSeparators(std::string name) {
    std::replace(name.begin(), name.end(), '/', '\\');
    return name;
}

std::span<const std::uint8_t> bytesOf(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::uint32_t field32(std::uint64_t value) {
    return zipNeeds64(value) ? kZip32Overflow : static_cast<std::uint32_t>(value);
}

} // namespace

TZip::TZip() : TCompBase("ZIP") { m_arcType = atZIP; }

TZip::~TZip() = default;

void TZip::Loaded() {
    TCompBase::Loaded();
    SetAllowedMethods({mtStore, mtDeflate});
    SetCompressMethod(mtDeflate);
    m_arcType = atZIP;
}

void TZip::SetArcType(TArcType /*kind*/) { m_arcType = atZIP; }

void TZip::resetRun() {
    m_oldEntries.clear();
    m_archiveComment.clear();
    m_central.clear();
    m_newCentral.clear();
    m_read = nullptr;
}

// ---- header walks --------------------------------------------------------------------------

bool TZip::startWalk(BufferedFile& stream) {
    m_read = [&stream](std::uint64_t offset, std::span<std::uint8_t> out) -> std::size_t {
        return stream.seek(offset) ? stream.readFully(out) : 0;
    };
    m_fileSize = stream.size().value_or(0);
    const std::optional<ZipLocation> found = locateZipArchive(m_read, m_fileSize);
    if (!found || !found->directoryFound || found->lostItsEntries()) return false;
    m_location = *found;
    m_walkNext = m_location.directoryStart();
    m_entriesRead = 0;
    return true;
}

// One central entry; in local mode its local header too. WalkEntry gets the member's
// values; the name comes in component form ("\" between folders).
bool TZip::walkStep(std::string& name, bool central) {
    const ZipDirectoryStep step =
        readZipDirectoryEntry(m_read, m_location, m_walkNext, m_entriesRead, m_walkEntry, m_scratch);
    if (step == ZipDirectoryStep::End) {
        WalkPosition = 0;
        return false;
    }
    // A directory that cannot be read to its end cannot be rewritten without losing the
    // members after the damage: the run ends and the archive stays as it is.
    if (step == ZipDirectoryStep::Damaged) throw E_RAISE(msg::StreamError);
    const ZipEntry& e = m_walkEntry;
    m_walkNext = e.next;
    ++m_entriesRead;
    WalkPosition = static_cast<std::int64_t>(m_walkNext);

    const std::uint64_t localAt = e.localHeaderAt(m_location);
    WalkEntry = TCompObject{};
    WalkEntry.stamp = e.header.dosStamp;
    WalkEntry.packedSize = field32(e.sizes.packedSize);
    WalkEntry.unpackedSize = field32(e.sizes.unpackedSize);
    // The DOS attributes, which ReplaceDecision compares with the file's (the permission
    // bits a Unix host adds above them are no DOS attributes).
    WalkEntry.externalAttr = e.header.externalAttributes & 0xFF;
    WalkEntry.extraLength = static_cast<std::int16_t>(e.header.extraLength);
    WalkEntry.commentLength = static_cast<std::int16_t>(e.header.commentLength);
    WalkEntry.method = static_cast<std::int16_t>(e.header.method);
    WalkEntry.localHeaderOffset = static_cast<std::int64_t>(localAt);
    WalkEntry.centralHeaderOffset = static_cast<std::int64_t>(e.position);
    WalkEntry.flags = e.header.flags;
    WalkEntry.crc = e.header.crc32;
    name = componentSeparators(e.name);

    if (central) {
        // Everything before the first member is copied as it is (a self-extracting stub).
        m_firstMemberOffset = std::min<std::int64_t>(m_firstMemberOffset, static_cast<std::int64_t>(localAt));
        OldEntry& old = m_oldEntries[WalkEntry.centralHeaderOffset];
        old.entry = e;
        const std::span<const std::uint8_t> variable(m_scratch);
        const auto extra = variable.subspan(e.header.nameLength, e.header.extraLength);
        const auto comment = variable.subspan(e.header.nameLength + e.header.extraLength, e.header.commentLength);
        old.extra.assign(extra.begin(), extra.end());
        old.comment.assign(comment.begin(), comment.end());
    } else {
        const ZipMemberData data = readZipMemberData(m_read, m_fileSize, m_location, e);
        m_walkHasLocal = data.usable;
        m_walkLocal = data.local;
    }
    return true;
}

bool TZip::ReadFirstHeader(std::string& name, BufferedFile& stream, bool central) {
    WalkPosition = 0;
    if (!startWalk(stream)) {
        // An empty file is no archive yet; anything else without a directory is not
        // something to write over.
        if (central && m_fileSize != 0) throw E_RAISE(msg::StreamError);
        return false;
    }
    if (central) {
        m_archiveComment = m_location.comment;
        m_firstMemberOffset = static_cast<std::int64_t>(m_location.directoryStart());
    }
    return walkStep(name, central);
}

bool TZip::ReadNextHeader(std::string& name, BufferedFile& /*stream*/, bool central) {
    if (WalkPosition == 0 || !m_read) return false;
    return walkStep(name, central);
}

void TZip::FillEntryFields(const std::string& name) {
    const ZipEntry& e = m_walkEntry;
    // The local header's values; sizes and CRC from the central entry, which holds them
    // also for members whose local header defers them to a data descriptor.
    const ZipLocalHeader local = m_walkHasLocal ? m_walkLocal : ZipLocalHeader{};
    constexpr std::uint64_t kMax = std::numeric_limits<std::int64_t>::max();
    FileName = componentSeparators(name);
    VersionMadeBy = static_cast<std::int16_t>(m_walkHasLocal ? local.versionNeeded : e.header.versionNeeded);
    VersionNeeded = VersionMadeBy;
    FileDate = StampToDateTime(m_walkHasLocal ? local.dosStamp : e.header.dosStamp);
    PackedSize = static_cast<std::int64_t>(std::min(e.sizes.packedSize, kMax));
    UnpackedSize = static_cast<std::int64_t>(std::min(e.sizes.unpackedSize, kMax));
    FileCRC = e.header.crc32;
    Encrypted = e.encrypted();
    MethodCode = static_cast<std::int16_t>(e.header.method);
    if (e.header.method == zipmethod::kDeflated) {
        static constexpr const char* kNames[] = {"DeflateF", "DeflateN", "DeflateX"};
        MethodName = kNames[m_deflateType];
    } else {
        MethodName = std::string(zipMethodShortName(e.header.method));
    }
    InternalAttr = 32;
    ExternalAttr = 32;
    Ratio = CompressionRatio(PackedSize, UnpackedSize);
}

// ---- new members ---------------------------------------------------------------------------

TZip::DataResult TZip::writeData(BufferedFile& source, std::uint64_t size, ByteSink& sink, const ZipCipherKeys* keys) {
    DataResult r;
    if (CompressMethod() == mtDeflate) {
        if (!m_deflate) m_deflate = std::make_unique<DeflateState>();
        DeflateOptions options;
        options.level = deflateLevel(m_deflateType);
        options.cipher = keys;
        options.progressTotal = size;
        options.onProgress = memberProgress();
        options.cancelRequested = cancelQuery();
        LimitedSource limited(source, size);
        const DeflateOutcome out = DeflateMember(*m_deflate, limited, sink, options);
        if (!out.ok()) return r;
        r.crc = out.crc32;
        r.unpacked = out.unpackedBytes;
        r.packed = out.packedBytes;
        r.deflated = !out.storedRaw;
        r.flagBits = out.storedRaw ? 0 : out.flagBits;
        r.text = out.text;
    } else {
        ZipCipherKeys cipher = keys ? *keys : ZipCipherKeys{};
        std::uint32_t crc = 0xFFFFFFFFu;
        const bool whole = storeData(source, size, &sink, [&](std::span<std::uint8_t> piece) {
            crc = crc32Update(crc, piece);
            if (keys) cipher.encrypt(piece);
        });
        if (!whole) return r;
        r.crc = ~crc;
        r.unpacked = r.packed = size;
    }
    r.ok = !source.failed();
    return r;
}

bool TZip::writeMember(const FoundFile& file, WriterRun& run) {
    TTempFileStream& work = *run.work;
    bool utf8 = false;
    const std::string stored = zipNameForWriting(storedSeparators(FileName), utf8);
    if (stored.empty() || stored.size() > kZip16Overflow) {
        ReportError(*this, FileName, "0", msg::InvalidFileName);
        return false;
    }
    BufferedFile source;
    if (!source.open(file.path, platform::File::Mode::Read)) {
        ReportError(*this, file.path, "0", msg::OpenError);
        return false;
    }
    const std::uint64_t size = source.size().value_or(0);
    const bool zip64 = size > kZip32Overflow - kLocalZip64Margin;
    const bool encrypt = !Password().empty() && size != 0;
    const std::uint16_t nameFlag = utf8 ? zipflag::kUtf8Names : 0;

    const std::uint64_t headerAt = run.workEnd;
    if (!work.seek(headerAt)) return leaveOut(msg::WriteError);

    ZipLocalHeader local;
    local.versionNeeded = zip64 ? kVersionZip64 : kVersionStored;
    local.flags = nameFlag;
    local.method = zipmethod::kStored;
    local.dosStamp = file.dosStamp;
    std::vector<std::uint8_t> extra;
    if (zip64) {
        local.uncompressedSize = local.compressedSize = kZip32Overflow;
        appendZip64ExtraField(extra, Zip64Values{size, 0, std::nullopt, std::nullopt});
    }
    std::vector<std::uint8_t> record;
    if (!appendLocalRecord(record, local, bytesOf(stored), extra) || !work.write(record))
        return leaveOut(msg::WriteError);

    DataResult data;
    data.ok = true;
    std::uint64_t packed = 0;
    if (size != 0) {
        ZipCipherKeys keys;
        std::optional<std::uint32_t> plainCrc;
        if (encrypt) {
            // The encryption header carries the CRC: one pass over the file first.
            std::uint32_t crc = 0xFFFFFFFFu;
            const auto crcOf = [&crc](std::span<std::uint8_t> piece) { crc = crc32Update(crc, piece); };
            if (!storeData(source, size, nullptr, crcOf, false) || !source.seek(0)) return leaveOut(msg::ReadError);
            plainCrc = ~crc;
            const auto header = makeZipEncryptionHeader(keys, Password(), *plainCrc);
            if (!work.write(header)) return leaveOut(msg::WriteError);
        }
        CountingSink counted(work);
        data = writeData(source, size, counted, encrypt ? &keys : nullptr);
        if (!data.ok) {
            // Cancelled, or the file or the work stream failed: the member is left out.
            if (m_cancel) return leaveOut(0);
            return leaveOut(source.failed() ? msg::ReadError : msg::WriteError);
        }
        // A file that changed between the two passes would carry a wrong check byte.
        if (plainCrc && *plainCrc != data.crc) return leaveOut(msg::ReadError);
        packed = counted.count() + (encrypt ? kZipEncryptionHeaderSize : 0);
    }
    if (!zip64 && (zipNeeds64(packed) || zipNeeds64(data.unpacked))) return leaveOut(msg::WriteError);

    local.flags = static_cast<std::uint16_t>(nameFlag | data.flagBits | (encrypt ? zipflag::kEncrypted : 0));
    local.method = data.deflated ? zipmethod::kDeflated : zipmethod::kStored;
    local.versionNeeded = zip64 ? kVersionZip64 : (data.deflated || encrypt) ? kVersionDeflated : kVersionStored;
    local.crc32 = data.crc;
    if (zip64) {
        extra.clear();
        appendZip64ExtraField(extra, Zip64Values{data.unpacked, packed, std::nullopt, std::nullopt});
    } else {
        local.compressedSize = static_cast<std::uint32_t>(packed);
        local.uncompressedSize = static_cast<std::uint32_t>(data.unpacked);
    }
    const std::uint64_t end = work.tell();
    record.clear();
    appendLocalRecord(record, local, bytesOf(stored), extra);
    if (!work.seek(headerAt) || !work.write(record) || !work.seek(end) || work.failed())
        return leaveOut(msg::WriteError);

    CentralOut out;
    // Made on a Unix host: readers then take the stored permission bits, and take a UTF-8
    // name as UTF-8 (unzip converts the names of MS-DOS hosts from CP437 even with bit 11).
    out.header.versionMadeBy = static_cast<std::uint16_t>(kZipHostUnix << 8 | kVersionMadeBy);
    out.header.versionNeeded = local.versionNeeded;
    out.header.flags = local.flags;
    out.header.method = local.method;
    out.header.dosStamp = local.dosStamp;
    out.header.crc32 = local.crc32;
    out.header.internalAttributes = data.deflated && data.text ? 1 : 0;
    // The permission bits above the DOS attributes, as Info-ZIP stores them.
    out.header.externalAttributes = platform::fileUnixMode(file.path).value_or(0) << 16 | (file.attributes & 0xFF);
    out.name.assign(stored.begin(), stored.end());
    out.unpackedSize = data.unpacked;
    out.packedSize = packed;
    out.offset = headerAt;
    m_newCentral.push_back(std::move(out));
    return true;
}

// ---- kept members ----------------------------------------------------------------------------

std::optional<TZip::OldExtent> TZip::measureOld(const TCompObject& object) {
    const auto it = m_oldEntries.find(object.centralHeaderOffset);
    if (it == m_oldEntries.end()) return std::nullopt;
    const auto extent =
        measureZipMember(m_read, m_fileSize, static_cast<std::uint64_t>(object.localHeaderOffset), it->second.entry);
    if (!extent) return std::nullopt;
    return OldExtent{&it->second, *extent};
}

bool TZip::copyOldMember(const std::string& /*name*/, const TCompObject& object, WriterRun& run) {
    const std::optional<OldExtent> measured = measureOld(object);
    if (!measured) return false;
    const OldEntry& old = *measured->old;
    CentralOut out;
    out.header = old.entry.header;
    out.name = old.entry.rawName;
    out.unpackedSize = old.entry.sizes.unpackedSize;
    out.packedSize = old.entry.sizes.packedSize;
    out.offset = run.output->tell();
    out.old = &old;
    if (!copyRange(*run.archive, static_cast<std::uint64_t>(object.localHeaderOffset), measured->extent.total(),
                   *run.output))
        return false;
    m_central.push_back(std::move(out));
    return true;
}

bool TZip::appendNewMembers(WriterRun& run) {
    if (!run.work || m_newCentral.empty()) return true;
    const std::uint64_t base = run.output->tell();
    if (!TCompBase::appendNewMembers(run)) return false;
    for (CentralOut& out : m_newCentral) {
        out.offset += base;
        m_central.push_back(std::move(out));
    }
    m_newCentral.clear();
    return true;
}

// ---- the directory and the end -------------------------------------------------------------

bool TZip::writeCentral(const CentralOut& out, ByteSink& sink, std::vector<std::uint8_t>& buffer) {
    ZipCentralHeader h = out.header;
    std::vector<std::uint8_t> extra;
    const bool offset64 = zipNeeds64(out.offset);
    if (out.old) {
        // A kept entry keeps its bytes; only the offset changes. Its ZIP64 field is rebuilt
        // only when the offset moves into it or out of it.
        const bool wasOffset64 = out.header.localHeaderOffset == kZip32Overflow;
        extra = out.old->extra;
        if (offset64 || wasOffset64) {
            Zip64Values values;
            if (h.uncompressedSize == kZip32Overflow) values.unpackedSize = out.unpackedSize;
            if (h.compressedSize == kZip32Overflow) values.packedSize = out.packedSize;
            if (offset64) values.localHeaderOffset = out.offset;
            extra = withZip64ExtraField(out.old->extra, values);
        }
        h.localHeaderOffset = field32(out.offset);
        h.diskNumberStart = 0;
        if (!appendCentralRecord(buffer, h, out.name, extra, out.old->comment)) return false;
    } else {
        Zip64Values values;
        h.uncompressedSize = field32(out.unpackedSize);
        h.compressedSize = field32(out.packedSize);
        h.localHeaderOffset = field32(out.offset);
        if (zipNeeds64(out.unpackedSize)) values.unpackedSize = out.unpackedSize;
        if (zipNeeds64(out.packedSize)) values.packedSize = out.packedSize;
        if (offset64) values.localHeaderOffset = out.offset;
        if (!values.empty()) {
            h.versionNeeded = std::max(h.versionNeeded, kVersionZip64);
            h.versionMadeBy = static_cast<std::uint16_t>(kZipHostUnix << 8 | kVersionZip64);
        }
        appendZip64ExtraField(extra, values);
        if (!appendCentralRecord(buffer, h, out.name, extra)) return false;
    }
    if (buffer.size() < kCentralPiece) return true;
    const bool ok = sink.write(buffer);
    buffer.clear();
    return ok;
}

bool TZip::finishArchive(WriterRun& run) {
    TTempFileStream& output = *run.output;
    const std::uint64_t directoryAt = output.tell();
    std::vector<std::uint8_t> buffer;
    for (const CentralOut& out : m_central)
        if (!writeCentral(out, output, buffer)) return false;
    if (!output.write(buffer)) return false;
    buffer.clear();
    const std::uint64_t directorySize = output.tell() - directoryAt;
    const std::uint64_t count = m_central.size();

    ZipEndRecord end;
    end.entriesOnDisk = end.totalEntries =
        count >= kZip16Overflow ? kZip16Overflow : static_cast<std::uint16_t>(count);
    end.centralDirectorySize = field32(directorySize);
    end.centralDirectoryOffset = field32(directoryAt);
    if (count >= kZip16Overflow || zipNeeds64(directorySize) || zipNeeds64(directoryAt)) {
        Zip64EndRecord e64;
        e64.entriesOnDisk = e64.totalEntries = count;
        e64.centralDirectorySize = directorySize;
        e64.centralDirectoryOffset = directoryAt;
        Zip64Locator locator;
        locator.endRecordOffset = output.tell();
        appendZip64EndRecord(buffer, e64);
        appendZip64Locator(buffer, locator);
    }
    if (!appendEndRecord(buffer, end, m_archiveComment)) return false;
    return output.write(buffer);
}

// ---- deleting encrypted members ----------------------------------------------------------------

bool TZip::confirmDelete(const std::string& name, const TCompObject& object, WriterRun& /*run*/) {
    if ((object.flags & zipflag::kEncrypted) == 0) return true;
    const std::optional<OldExtent> measured = measureOld(object);
    std::array<std::uint8_t, kZipEncryptionHeaderSize> raw{};
    if (!measured || measured->extent.dataBytes < raw.size() ||
        m_read(static_cast<std::uint64_t>(object.localHeaderOffset) + measured->extent.headerBytes, raw) !=
            raw.size()) {
        ReportError(*this, name, "0", msg::ReadError);
        return false;
    }
    const ZipLocalHeader& local = measured->extent.local;
    const std::uint8_t check = zipCheckByte(local.flags, local.dosStamp, measured->old->entry.header.crc32);
    return confirmPassword(name, [&](const std::string& password) {
        ZipCipherKeys keys;
        return checkZipEncryptionHeader(keys, raw, password, check);
    });
}

} // namespace varno
