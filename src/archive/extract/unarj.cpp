// The ARJ extractor: the ARJ steps of the extraction template.
//
// Order of one run (the template's, with the ARJ rules):
//   checks: no archive name (25140), not an ARJ kind (25139), archive not readable (25134);
//   the main header within 25,000 bytes of the archive start (25139 when there is none);
//   OnActivate; then per local header, while Cancel is false:
//     the end marker ends the walk (after passing over the rest of a member that continues
//     into the next volume); a damaged header (25108) or one failing its CRC (25136) ends
//     the run; folder entries create their folders, volume labels are skipped; name ->
//     output path; FileSpec match; OnBegin, OnFileExists (a refusal is 26900, without
//     OnEnd); refusals of the member itself (25302, 25190, 25200, 25202: OnEnd with
//     CRC_PASS false); output file (25134, member skipped); every part of the member from
//     its volumes; stamp, close, permissions; OnEnd (or 25118); without wildcards the walk
//     stops after the first member extracted.
//   Nothing extracted is not reported (no 26999); OnDeactivate.
#include "archive/extract/unarj.hpp"

#include <algorithm>

#include "archive/catalogue/method_names.hpp"
#include "archive/framework/helpers.hpp"
#include "archive/framework/messages.hpp"
#include "platform/datetime.hpp"
#include "platform/files.hpp"

namespace varno {
namespace {

constexpr std::uint8_t kHighestVersionNeeded = 3;
constexpr std::uint8_t kFastestMethod = 4;

std::uint32_t memberStamp(const arj::Header& h) {
    return h.stampIsUnixTime() ? platform::dateTimeToDosStamp(UnixTimeToDateTime(h.stamp)) : h.stamp;
}

} // namespace

TUnARJ::TUnARJ() {
    m_rules.reportNothingToDo = false;
    m_rules.askBeginFirst = true;
    m_rules.reportSkipped = true;
    m_rules.endEventForDeclined = false;
    m_rules.stopRule = StopRule::AfterFirstExtracted;
    m_rules.openFailure = OpenFailure::Report;
    m_rules.openFailureCode = msg::OpenError;
    m_rules.decodeFailure = DecodeFailure::EndMember;
    m_rules.createFolderEntries = true;
}

int TUnARJ::lastRunError() const {
    const int code = TUnBase::lastRunError();
    if (code != 0) return code;
    return m_missingVolume ? msg::FileNotFound : 0;
}

bool TUnARJ::servesKind(TArcType kind) const { return kind == atARJ || kind == atArjExe; }

void TUnARJ::locateFirstHeader() {
    m_volumeNumber.assign(1, '0');  // the first volume (assign: GCC 12 warns wrongly about = "0")
    m_continues = false;
    m_walkEnds = false;
    m_missingVolume = false;
    ArchiveFileBytes& bytes = m_io.archiveBytes();
    const std::int64_t from = std::max<std::int64_t>(ArchiveStart - 1, 0);
    const std::int64_t scanEnd = arj::mainHeaderScanEnd(bytes.volumeSize(), ArchiveStart, m_arcType == atArjExe);
    const std::optional<std::int64_t> at = arj::findMainHeader(bytes, from, scanEnd);
    if (m_io.archive().failed()) RaiseError(*this, m_archiveFile, msg::ReadError);
    if (!at) RaiseError(*this, m_archiveFile, msg::UnsupportedArchiveType);
    const arj::ReadResult main = arj::readHeader(bytes, *at);
    if (!main.ok()) RaiseError(*this, m_archiveFile, msg::UnsupportedArchiveType);
    m_next = main.header.dataOffset;
}

arj::ReadResult TUnARJ::readLocalHeader() {
    ArchiveFileBytes& bytes = m_io.archiveBytes();
    arj::ReadResult read = arj::readHeader(bytes, m_next);
    if (m_io.archive().failed()) RaiseError(*this, m_archiveFile, msg::ReadError);
    // A volume that simply ends where a header should start has no more members.
    if (read.status == arj::ReadStatus::NotAHeader && m_next >= bytes.volumeSize())
        read.status = arj::ReadStatus::EndOfArchive;
    if (read.status == arj::ReadStatus::EndOfArchive) return read;
    if (!read.ok()) RaiseError(*this, m_archiveFile, msg::BadFileHeader, m_volumeNumber);
    if (!read.header.headerCrcMatches) RaiseError(*this, m_archiveFile, msg::HeaderCrcError, m_volumeNumber);
    return read;
}

bool TUnARJ::readNextHeader(MemberHeader& header) {
    if (m_walkEnds) return false;
    if (m_continues && !skipContinuation()) return false;
    const arj::ReadResult read = readLocalHeader();
    if (!read.ok()) return false;
    m_header = read.header;
    m_next = m_header.nextHeaderOffset();
    m_continues = m_header.continuesInNextVolume();

    const arj::Header& h = m_header;
    fillEntryFields(h);
    header.storedName = h.name();
    header.stamp = memberStamp(h);
    header.storedCrc = h.fileCrc;
    header.packedSize = h.packedSize;
    header.unpackedSize = h.originalSize;
    header.dataOffset = h.dataOffset;
    header.method = h.method;
    header.isFolder = h.isFolder();
    header.isVolumeLabel = h.fileType == arj::kVolumeLabel;
    if (h.stampIsUnixTime())
        header.unixPermissions = h.accessMode & 07777u;
    else
        header.attributes = h.accessMode;
    return true;
}

void TUnARJ::fillEntryFields(const arj::Header& h) {
    PackedSize = h.packedSize;
    UnpackedSize = h.originalSize;
    Ratio = CompressionRatio(PackedSize, UnpackedSize);
    FileCRC = h.fileCrc;
    Encrypted = h.garbled();
    MethodCode = h.method;
    MethodName = varno::MethodName(m_arcType, h.method, {0, h.isFolder()});
    FileDate = StampToDateTime(memberStamp(h));
    VersionMadeBy = h.archiverVersion;
    VersionNeeded = h.minVersion;
    ExternalAttr = h.accessMode;
}

bool TUnARJ::canDecode(const MemberHeader& /*header*/) {
    const arj::Header& h = m_header;
    int code = 0;
    if (h.minVersion > kHighestVersionNeeded)
        code = msg::VersionError;
    else if (h.garbled())
        code = msg::PasswordProtected;
    else if (h.method > kFastestMethod || (h.method == kFastestMethod && h.archiverVersion == 1))
        code = msg::UnsupportedMethod;
    else if (h.fileType != arj::kBinaryFile && h.fileType != arj::kTextFile)
        code = msg::UnknownFileType;
    if (code == 0) return true;
    // Only this member is refused; the walk goes on (past its other parts, if any).
    ReportError(*this, FileName, m_volumeNumber, code);
    return false;
}

void TUnARJ::decodeMember(const MemberHeader& header) {
    bool pass = decodePart(m_header);
    while (m_continues) {
        if (!openNextVolume()) {
            // The member ends incomplete; the set cannot be followed further.
            pass = false;
            break;
        }
        if (!m_io.archive().seek(static_cast<std::uint64_t>(m_header.dataOffset)))
            RaiseError(*this, m_archiveFile, msg::SeekError, m_volumeNumber);
        pass = decodePart(m_header) && pass;
    }
    // Each part was checked against its own CRC; the template's check sees the verdict.
    m_io.setCrcTo(CrcKind::Crc32, pass ? header.storedCrc : ~header.storedCrc);
}

bool TUnARJ::decodePart(const arj::Header& part) {
    m_io.resetCrc();
    if (part.method == 0) {
        m_io.CopyStored(part.packedSize, CrcKind::Crc32);
        return m_io.crcMatches(CrcKind::Crc32, part.fileCrc);
    }
    if (part.method > kFastestMethod || part.garbled()) return false;  // a later part gone wrong
    ByteSource& packed = m_io.memberInput(part.packedSize);
    ByteSink& out = m_io.memberOutput(CrcKind::Crc32);
    const DecodeOptions options = memberDecodeOptions();
    const DecodeOutcome outcome = part.method == kFastestMethod
                                      ? decodeArjFastest(m_fastest, packed, out, part.originalSize, options)
                                      : decodeLzh(m_lzh, packed, out, part.originalSize, options, LzhParams::arj());
    switch (outcome.result) {
    case CodecResult::ok: return m_io.crcMatches(CrcKind::Crc32, part.fileCrc);
    case CodecResult::writeError:
    case CodecResult::cancelled: raiseDecodeFailure(outcome.result, msg::BadBlock);
    default: return false;  // damaged or cut data: the member fails its check
    }
}

bool TUnARJ::openNextVolume() {
    // Until the continuing part is in hand, the walk cannot go on past this member.
    m_walkEnds = true;
    std::string dir, name = m_archiveFile, fullPath;
    NextArjVolumeName(dir, name, m_volumeNumber, fullPath);
    if (name.empty()) RaiseError(*this, m_archiveFile, msg::MaxVolumes, m_volumeNumber);
    arj::matchExtensionCase(name, m_archiveFile);
    if (!platform::fileExists(AppendBackslash(dir) + name)) {
        const bool asked = static_cast<bool>(OnNextVolume);
        if (!AskNextVolume(dir, name, m_volumeNumber)) {
            // Without a handler AskNextVolume reported it; a declined question is reported here.
            if (asked) ReportError(*this, name, m_volumeNumber, msg::FileNotFound);
            m_missingVolume = true;
            return false;
        }
    }
    const std::string path = AppendBackslash(dir) + name;
    if (!m_io.CloseArchiveFile()) RaiseError(*this, m_archiveFile, msg::CloseError, m_volumeNumber);
    if (!m_io.OpenArchiveFile(path)) RaiseError(*this, path, msg::OpenError, m_volumeNumber);

    // The volume's main header, then the part that continues the member.
    ArchiveFileBytes& bytes = m_io.archiveBytes();
    const std::optional<std::int64_t> at =
        arj::findMainHeader(bytes, 0, arj::mainHeaderScanEnd(bytes.volumeSize(), 1, false));
    const arj::ReadResult main = at ? arj::readHeader(bytes, *at) : arj::ReadResult{};
    if (!main.ok()) RaiseError(*this, path, msg::BadFileHeader, m_volumeNumber);
    m_next = main.header.dataOffset;
    const arj::ReadResult part = readLocalHeader();
    if (!part.ok() || part.header.name() != m_header.name())
        RaiseError(*this, path, msg::BadFileHeader, m_volumeNumber);
    m_header = part.header;
    m_next = m_header.nextHeaderOffset();
    m_continues = m_header.continuesInNextVolume();
    m_walkEnds = false;
    return true;
}

bool TUnARJ::skipContinuation() {
    while (m_continues)
        if (!openNextVolume()) return false;
    return true;
}

} // namespace varno
