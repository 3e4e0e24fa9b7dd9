// The ZIP extractor.
//
// Order of one run:
//   checks: no archive name (25140), not a ZIP kind (25139), archive not readable (25134);
//     these end the run before it starts (no OnActivate, no OnDeactivate);
//   the end record in the last 32 KiB (25202) and the first central entry (25137);
//   OnActivate; then per central entry, while its signature holds and Cancel is false:
//     name -> output path; folders and volume labels skipped; an empty name ends the walk;
//     FileSpec match; local header (25145); counter, OnFileExists, OnBegin;
//     method check, password protocol (25170, 26517, 26522), output file, DecodeMember,
//     stamp (central date unless CurDate), close, attributes;
//     OnEnd (or 25118); without wildcards the walk stops after the first match;
//   26999 when nothing was decoded; OnDeactivate (also after 25202 and 25137).
// Member data is read through the central entry's method and sizes; the local header only
// locates the data and, for encrypted members, gives the values later password checks use.
#include "archive/extract/unzip.hpp"

#include <algorithm>
#include <vector>

#include "archive/framework/helpers.hpp"
#include "archive/framework/messages.hpp"
#include "platform/files.hpp"

namespace varno {
namespace {

// How much of the file's end is searched for the end record.
constexpr std::uint64_t kEndRecordSearch = 32768;
// The first dword of a local header written by an old PKZIP 2.50 beta; accepted as well.
constexpr std::uint32_t kZip250LocalSignature = 0x50000000;

std::uint32_t le32(const std::uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// The end record in the last min(size - 1, 32 KiB) bytes of the file, scanned backwards from
// where a whole record fits down to the second byte of that tail.
struct EndRecordHit {
    ZipEndRecord record;
    std::uint64_t offset = 0;  // absolute offset of the record
};

std::optional<EndRecordHit> findEndRecord(BufferedFile& file) {
    const std::uint64_t size = file.size().value_or(0);
    if (size < kZipEndRecordSize) return std::nullopt;
    const std::uint64_t tailSize = std::min(size - 1, kEndRecordSearch);
    std::vector<std::uint8_t> tail(static_cast<std::size_t>(tailSize));
    const std::uint64_t tailAt = size - tailSize;
    if (!file.seek(tailAt) || file.readFully(tail) != tail.size()) return std::nullopt;
    const std::optional<std::size_t> hit = findEndRecordSignature(tail, 1);
    if (!hit) return std::nullopt;
    return EndRecordHit{*decodeEndRecord(std::span<const std::uint8_t>(tail).subspan(*hit)), tailAt + *hit};
}

// Whether a central header starts at the directory offset of end, counted from base.
bool centralHeaderAt(BufferedFile& file, const ZipEndRecord& end, std::int64_t base) {
    if (base < 0) return false;
    std::array<std::uint8_t, 4> sig{};
    const std::uint64_t at = static_cast<std::uint64_t>(base) + end.centralDirectoryOffset;
    return file.seek(at) && file.readFully(sig) == sig.size() && le32(sig.data()) == kZipCentralHeaderSignature;
}

} // namespace

TUnZIP::TUnZIP() {
    // A member whose output cannot be created is reported and skipped; the run goes on.
    m_rules.openFailure = OpenFailure::Report;
    m_rules.openFailureCode = msg::OpenError;
}

bool TUnZIP::servesKind(TArcType kind) const { return isZipKind(kind); }

void TUnZIP::SetArcType(TArcType kind) {
    TUnBase::SetArcType(kind);
    if (m_arcType != atUnknown) return;
    BufferedFile file;
    if (!file.open(m_archiveFile, platform::File::Mode::Read)) return;
    const std::optional<EndRecordHit> hit = findEndRecord(file);
    if (!hit) return;
    const std::int64_t leading = zipLeadingBytes(hit->offset, hit->record);
    if (leading <= 0 || !centralHeaderAt(file, hit->record, leading)) return;
    m_arcType = atZipExe;
    ArchiveStart = leading + 1;
}

void TUnZIP::ExtractArchive() {
    m_runError = 0;
    BuildFileName(std::string());
    // These end the run before it starts: neither OnActivate nor OnDeactivate follows.
    try {
        if (m_archiveFile.empty()) RaiseError(*this, std::string(), msg::InvalidFileName);
        if (!servesKind(m_arcType)) RaiseError(*this, m_archiveFile, msg::UnsupportedArchiveType);
        if (!m_io.OpenArchiveFile(m_archiveFile)) RaiseError(*this, m_archiveFile, msg::OpenError);
    } catch (const E_RAISE& e) {
        m_runError = e.code();
        return;
    }
    runGuarded(
        [this] {
            try {
                walkDirectory();
            } catch (const E_RAISE& e) {
                m_runError = e.code();
                throw;
            }
        },
        /*openArchive=*/false);
}

bool TUnZIP::readCentralHeader(std::uint64_t position, ZipCentralHeader& out, std::uint64_t& bytesRead) {
    std::array<std::uint8_t, kZipCentralHeaderSize> raw{};
    BufferedFile& archive = m_io.archive();
    bytesRead = archive.seek(position) ? archive.readFully(raw) : 0;
    out = *decodeCentralHeader(raw);  // a short read leaves zeros, which fail the signature
    return bytesRead == raw.size();
}

// Finds the end record and returns the absolute offset of the central directory. Sets the
// self-extractor offset: the bytes in front of the archive that its offsets do not count.
std::int64_t TUnZIP::locateDirectory() {
    BufferedFile& archive = m_io.archive();
    const std::optional<EndRecordHit> hit = findEndRecord(archive);
    if (!hit) RaiseError(*this, m_archiveFile, msg::UnknownFileType);
    const ZipEndRecord& end = hit->record;

    // Detection puts a self-extractor's archive start where the embedded archive begins;
    // its offsets count from there unless the archiver adjusted them to the start of the
    // program ("zip -A"). Which one holds is seen at the directory: of the offsets that
    // detection, the end record's position and a plain archive suggest, the first that
    // finds a central header there is taken.
    const std::int64_t detected = ArchiveStart > 1 ? ArchiveStart - 1 : 0;
    const std::int64_t leading = zipLeadingBytes(hit->offset, end);
    m_sfxOffset = detected;
    for (const std::int64_t candidate : {detected, leading, std::int64_t{0}}) {
        if (centralHeaderAt(archive, end, candidate)) {
            m_sfxOffset = candidate;
            break;
        }
    }
    return m_sfxOffset + static_cast<std::int64_t>(end.centralDirectoryOffset);
}

void TUnZIP::walkDirectory() {
    BufferedFile& archive = m_io.archive();
    const std::uint64_t directoryEnd = archive.size().value_or(0);
    const std::uint64_t directoryStart = static_cast<std::uint64_t>(locateDirectory());

    ZipCentralHeader central;
    std::uint64_t bytesRead = 0;
    readCentralHeader(directoryStart, central, bytesRead);
    std::uint64_t position = directoryStart + bytesRead;
    if (central.signature != kZipCentralHeaderSignature) RaiseError(*this, m_archiveFile, msg::HeaderIdError);

    activate();
    SetCancel(false);
    const bool wildcards = specHasWildcards();

    std::vector<std::uint8_t> rawName;
    while (position < directoryEnd) {
        if (central.signature != kZipCentralHeaderSignature) break;
        if (m_cancel) break;

        rawName.assign(central.nameLength, 0);
        const std::size_t nameRead = archive.seek(position) ? archive.readFully(rawName) : 0;
        rawName.resize(nameRead);
        position += central.nameLength;

        DirectoryEntry entry{central, zipNameToUtf8(rawName, central.flags)};
        BuildFileName(entry.storedName);
        fillEntryFields(central);
        const bool folderOrLabel =
            (central.externalAttributes & (platform::kAttrDirectory | platform::kAttrVolumeId)) != 0;
        if (!folderOrLabel) {
            if (entry.storedName.empty()) break;
            if (matchesFileSpec(entry.storedName) && extractMember(entry, wildcards)) break;
        }

        position += static_cast<std::uint64_t>(central.extraLength) + central.commentLength;
        if (position >= directoryEnd) break;
        readCentralHeader(position, central, bytesRead);
        position += bytesRead;
    }

    if (m_nothingDone) ReportError(*this, m_archiveFile, "0", msg::NothingToDo);
}

void TUnZIP::fillEntryFields(const ZipCentralHeader& central) {
    PackedSize = central.compressedSize;
    UnpackedSize = central.uncompressedSize;
    Ratio = CompressionRatio(PackedSize, UnpackedSize);
    FileCRC = central.crc32;
    Encrypted = (central.flags & zipflag::kEncrypted) != 0;
    MethodCode = static_cast<std::int16_t>(central.method);
    MethodName = std::string(zipMethodShortName(central.method));
    FileDate = StampToDateTime(central.dosStamp);
    VersionMadeBy = static_cast<std::int16_t>(central.versionMadeBy);
    VersionNeeded = static_cast<std::int16_t>(central.versionNeeded);
    InternalAttr = static_cast<std::int16_t>(central.internalAttributes);
    ExternalAttr = central.externalAttributes;
    DeflateOption = central.method == zipmethod::kDeflated
                        ? static_cast<std::uint8_t>(central.flags & (zipflag::kOption1 | zipflag::kOption2))
                        : 0;
}

bool TUnZIP::extractMember(const DirectoryEntry& entry, bool wildcards) {
    if (m_nameRefused) {
        // A name that cannot be placed inside ExtractDir: reported, never written.
        ReportError(*this, SlashToBackslash(entry.storedName), "0", msg::InvalidFileName);
        return false;
    }
    // A name ending in "/" without the folder attribute is a folder all the same.
    if (FileName.empty() || outputPath().leaf.empty()) return false;

    BufferedFile& archive = m_io.archive();
    const std::uint64_t localAt = static_cast<std::uint64_t>(m_sfxOffset) + entry.central.localHeaderOffset;
    std::array<std::uint8_t, kZipLocalHeaderSize> raw{};
    if (archive.seek(localAt)) archive.readFully(raw);
    const ZipLocalHeader local = *decodeLocalHeader(raw);
    if (local.signature != kZipLocalHeaderSignature && local.signature != kZip250LocalSignature)
        RaiseError(*this, FileName, msg::InconsistentLocalHeader);

    // OnFileExists shows the local header's date; the file gets the central entry's.
    MemberHeader offered;
    offered.stamp = local.dosStamp;
    bool stop = false;
    if (offerMember(offered)) {
        stop = writeMember(entry, local, localAt + local.recordSize());
    } else {
        m_io.setCrcTo(CrcKind::Crc32, entry.central.crc32);
        endMember(true);
    }
    return stop || !wildcards;
}

bool TUnZIP::writeMember(const DirectoryEntry& entry, const ZipLocalHeader& local, std::uint64_t dataOffset) {
    const ZipCentralHeader& central = entry.central;
    const MemberRecord record{central.method, central.flags, central.compressedSize, central.uncompressedSize};

    if (!m_decoder.accepts(central.method)) {
        // Shown by the decoder; no password is asked and no file is created or emptied.
        m_decoder.DecodeMember(*this, record, nullptr);
        endMember(false);
        return false;
    }

    BufferedFile& archive = m_io.archive();
    const bool encrypted = (local.flags & zipflag::kEncrypted) != 0;
    if (encrypted) {
        m_rawEncryptionHeader.fill(0);
        if (archive.seek(dataOffset)) archive.readFully(m_rawEncryptionHeader);
        m_checkCentral = &central;
        m_checkLocal = &local;
        MemberHeader header;
        header.encrypted = true;
        const bool opened = runPasswordProtocol(header);  // raises 25170 or 26522 when none fits
        m_checkCentral = nullptr;
        m_checkLocal = nullptr;
        if (!opened) return false;
    }

    if (!openMemberOutput()) return false;  // reported (25134); the member is skipped

    archive.seek(dataOffset + (encrypted ? kZipEncryptionHeaderSize : 0));
    const MemberDecodeResult result = m_decoder.DecodeMember(*this, record, encrypted ? &m_keys : nullptr);
    m_nothingDone = false;

    MemberHeader finished;
    finished.stamp = central.dosStamp;
    finished.attributes = central.externalAttributes;
    bool closed = true;
    if (encrypted) {
        // For an encrypted member a failure to finish the file ends only that member.
        try {
            finishMemberOutput(finished);
        } catch (const E_RAISE&) {
            closed = false;
        }
    } else {
        finishMemberOutput(finished);
    }
    if (archive.failed()) RaiseError(*this, m_archiveFile, msg::ReadError);

    endMember(closed && result.decoded() && m_io.crcMatches(CrcKind::Crc32, central.crc32));

    // Damaged data ends only this member: its OnEnd (or 25118) has told the user, and the
    // members after it are still whole. A refused write (disk full) ends the run, except for
    // an encrypted member, whose failures end only that member.
    if (encrypted) return false;
    return result.end == MemberDecodeEnd::WriteFailed;
}

bool TUnZIP::checkPassword(const MemberHeader& /*header*/, const std::string& password, PasswordSource from) {
    if (m_checkCentral == nullptr || m_checkLocal == nullptr) return false;
    // The password the run already holds is checked against the central entry, every other
    // one against the local header (they differ only in damaged or unusual archives).
    std::uint16_t flags = m_checkLocal->flags;
    std::uint32_t stamp = m_checkLocal->dosStamp;
    std::uint32_t crc = m_checkLocal->crc32;
    if (from == PasswordSource::Current) {
        flags = m_checkCentral->flags;
        stamp = m_checkCentral->dosStamp;
        crc = m_checkCentral->crc32;
    }
    ZipCipherKeys keys;
    if (!checkZipEncryptionHeader(keys, m_rawEncryptionHeader, password, zipCheckByte(flags, stamp, crc))) return false;
    m_keys = keys;
    return true;
}

} // namespace varno
