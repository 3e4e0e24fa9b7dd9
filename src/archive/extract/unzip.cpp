// The ZIP extractor: the ZIP steps of the extraction template.
//
// Order of one run (the template's, with the ZIP rules):
//   checks: no archive name (25140), not a ZIP kind (25139), archive not readable (25134);
//     these end the run before it starts (no OnActivate, no OnDeactivate);
//   the end record (25202) and the first central entry (25137); the whole directory is
//     checked for overlapping entries (25108) before anything is written;
//   OnActivate; then per central entry, while Cancel is false:
//     name -> output path; folders create their folders, volume labels are skipped; an
//     empty name ends the walk; FileSpec match; local header (25145); counter,
//     OnFileExists (local header's date), OnBegin; method check, password protocol
//     (25170, 26517, 26522), output file, DecodeMember, stamp (central date unless
//     CurDate), close, attributes or Unix permissions; OnEnd (or 25118); without
//     wildcards the walk stops after the first match;
//   a damaged directory is reported (25108) where it is met and ends the run;
//   26999 when nothing was decoded; OnDeactivate (also after 25202 and 25137).
// Member data is read through the central entry's method and sizes; the local header only
// locates the data and, for encrypted members, gives the values later password checks use.
#include "archive/extract/unzip.hpp"

#include <algorithm>
#include <limits>

#include "archive/framework/helpers.hpp"
#include "archive/framework/messages.hpp"

namespace varno {

TUnZIP::TUnZIP() {
    // A member whose output cannot be created is reported and skipped; the run goes on.
    m_rules.openFailure = OpenFailure::Report;
    m_rules.openFailureCode = msg::OpenError;
    // Damaged data ends only its member: its OnEnd tells the user, the members after it are
    // still whole.
    m_rules.decodeFailure = DecodeFailure::EndMember;
    m_rules.deactivateAfterFailedChecks = false;
    m_rules.createFolderEntries = true;
    m_rules.retryPasswordsOnCrcFailure = true;
    m_rules.encryptedFailuresEndOnlyMember = true;
}

bool TUnZIP::servesKind(TArcType kind) const { return isZipKind(kind); }

void TUnZIP::locateFirstHeader() {
    BufferedFile& archive = m_io.archive();
    m_fileSize = archive.size().value_or(0);
    m_read = [&archive](std::uint64_t offset, std::span<std::uint8_t> out) -> std::size_t {
        return archive.seek(offset) ? archive.readFully(out) : 0;
    };
    // Detection puts a self-extractor's archive start where the embedded archive begins;
    // the format unit tries it first when deriving the bytes in front of the archive.
    const std::optional<std::uint64_t> hint =
        ArchiveStart > 1 ? std::optional<std::uint64_t>(ArchiveStart - 1) : std::nullopt;
    const std::optional<ZipLocation> found = locateZipArchive(m_read, m_fileSize, hint);
    if (!found) RaiseError(*this, m_archiveFile, msg::UnknownFileType);
    if (!found->directoryFound) RaiseError(*this, m_archiveFile, msg::HeaderIdError);
    if (found->lostItsEntries()) RaiseError(*this, m_archiveFile, msg::BadFileHeader);
    m_location = *found;

    // Entries whose data overlap are refused as a whole, before anything is written: no
    // writer makes them, so they are a decompression bomb (a few KB listed thousands of
    // times) or a directory damaged beyond trust, and unzip refuses such archives too.
    // Damage met on the way is reported by the walk itself, after the entries before it.
    ZipOverlapCheck overlap;
    ZipEntry entry;
    std::uint64_t position = m_location.directoryStart();
    for (std::uint64_t count = 0;; ++count) {
        if (readZipDirectoryEntry(m_read, m_location, position, count, entry, m_scratch) != ZipDirectoryStep::Entry)
            break;
        overlap.add(m_location, entry);
        position = entry.next;
    }
    if (overlap.overlaps(m_location)) RaiseError(*this, m_archiveFile, msg::BadFileHeader);

    m_next = m_location.directoryStart();
    m_entriesRead = 0;
}

bool TUnZIP::readNextHeader(MemberHeader& header) {
    switch (readZipDirectoryEntry(m_read, m_location, m_next, m_entriesRead, m_entry, m_scratch)) {
    case ZipDirectoryStep::End: return false;
    case ZipDirectoryStep::Damaged: RaiseError(*this, m_archiveFile, msg::BadFileHeader);
    case ZipDirectoryStep::Entry: break;
    }
    m_next = m_entry.next;
    ++m_entriesRead;
    fillEntryFields();

    const ZipCentralHeader& c = m_entry.header;
    constexpr std::uint64_t kMax = std::numeric_limits<std::int64_t>::max();
    header.storedName = m_entry.name;
    header.stamp = c.dosStamp;
    header.storedCrc = c.crc32;
    header.packedSize = static_cast<std::int64_t>(std::min(m_entry.sizes.packedSize, kMax));
    header.unpackedSize = static_cast<std::int64_t>(std::min(m_entry.sizes.unpackedSize, kMax));
    header.method = c.method;
    header.encrypted = m_entry.encrypted();
    header.isFolder = m_entry.isFolder();
    header.isVolumeLabel = m_entry.isVolumeLabel();
    header.attributes = c.externalAttributes;
    header.unixPermissions = m_entry.unixPermissions();
    // An entry without a name ends the walk (a folder or label without one is only skipped).
    if (!header.isFolder && !header.isVolumeLabel && header.storedName.empty()) return false;
    return true;
}

void TUnZIP::fillEntryFields() {
    const ZipCentralHeader& central = m_entry.header;
    constexpr std::uint64_t kMax = std::numeric_limits<std::int64_t>::max();
    PackedSize = static_cast<std::int64_t>(std::min(m_entry.sizes.packedSize, kMax));
    UnpackedSize = static_cast<std::int64_t>(std::min(m_entry.sizes.unpackedSize, kMax));
    Ratio = CompressionRatio(PackedSize, UnpackedSize);
    FileCRC = central.crc32;
    Encrypted = m_entry.encrypted();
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

void TUnZIP::prepareMember(MemberHeader& header) {
    m_data = readZipMemberData(m_read, m_fileSize, m_location, m_entry);
    if (!m_data.usable) RaiseError(*this, FileName, msg::InconsistentLocalHeader);
    // OnFileExists shows the local header's date; the file gets the central entry's.
    header.offerStamp = m_data.local.dosStamp;
    // Whether the data is encrypted is the local header's word: it precedes the data.
    header.encrypted = (m_data.local.flags & zipflag::kEncrypted) != 0;
    header.dataOffset = static_cast<std::int64_t>(
        std::min<std::uint64_t>(m_data.dataOffset, std::numeric_limits<std::int64_t>::max()));
    if (header.encrypted) {
        m_rawEncryptionHeader.fill(0);
        m_read(m_data.dataOffset, m_rawEncryptionHeader);
        header.dataOffset += static_cast<std::int64_t>(kZipEncryptionHeaderSize);
    }
}

MemberRecord TUnZIP::memberRecord() const {
    const ZipCentralHeader& c = m_entry.header;
    constexpr std::uint64_t kMax = std::numeric_limits<std::int64_t>::max();
    return MemberRecord{c.method, c.flags, static_cast<std::int64_t>(std::min(m_entry.sizes.packedSize, kMax)),
                        m_entry.sizes.unpackedSize};
}

bool TUnZIP::canDecode(const MemberHeader& header) {
    if (m_decoder.accepts(static_cast<unsigned>(header.method))) return true;
    // Shown by the decoder; no password is asked and no file is created or emptied.
    m_decoder.DecodeMember(*this, memberRecord(), nullptr);
    return false;
}

void TUnZIP::decodeMember(const MemberHeader& header) {
    const MemberDecodeResult result = m_decoder.DecodeMember(*this, memberRecord(), header.encrypted ? &m_keys : nullptr);
    switch (result.end) {
    case MemberDecodeEnd::Decoded: return;
    case MemberDecodeEnd::WriteFailed:
        // A refused write (disk full) ends the run after this member's OnEnd; for an
        // encrypted member it ends only the member, as every failure of one does.
        if (!header.encrypted) m_endWalkAfterMember = true;
        throw E_RAISE(msg::WriteError);
    default:
        // Damaged data, a decoder's shown error or Cancel: the member fails its check.
        throw E_RAISE(msg::BadBlock);
    }
}

bool TUnZIP::checkPassword(const MemberHeader& /*header*/, const std::string& password, PasswordSource from) {
    // The password the run already holds is checked against the central entry, every other
    // one against the local header (they differ only in damaged or unusual archives).
    const ZipCentralHeader& central = m_entry.header;
    const ZipLocalHeader& local = m_data.local;
    const bool current = from == PasswordSource::Current;
    const std::uint8_t check = current ? zipCheckByte(central.flags, central.dosStamp, central.crc32)
                                       : zipCheckByte(local.flags, local.dosStamp, local.crc32);
    ZipCipherKeys keys;
    if (!checkZipEncryptionHeader(keys, m_rawEncryptionHeader, password, check)) return false;
    m_keys = keys;
    return true;
}

} // namespace varno
