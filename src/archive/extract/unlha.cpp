// The LHA extractor: the LHA steps of the extraction template.
//
// Order of one run (the template's, with the LHA rules):
//   checks: no archive name (25140), not an LHA kind (25139), archive not readable (25134);
//   OnActivate; then per member header, from the archive start (behind a self-extractor's
//   program), while Cancel is false:
//     a header size of 0 or the end of the file ends the walk; a damaged header or an
//     unknown level is reported (25108) and ends the run; symbolic links are passed over;
//     folder entries create their folders; name -> output path; FileSpec match;
//     OnFileExists, OnBegin (a refusal skips the member without OnEnd); method check
//     (25200 and OnEnd with CRC_PASS false for a method no decoder here reads); output file
//     (25134 and the member is skipped when it cannot be made); decode; stamp, close,
//     permissions; OnEnd (or 25118); without wildcards the walk stops after the first
//     member extracted.
//   Nothing extracted is not reported (no 26999); OnDeactivate.
#include "archive/extract/unlha.hpp"

#include <algorithm>

#include "archive/catalogue/method_names.hpp"
#include "archive/framework/helpers.hpp"
#include "archive/framework/messages.hpp"
#include "platform/datetime.hpp"

namespace varno {
namespace {

enum class LhaCodec { Unsupported, Stored, Adaptive, Static };

struct LhaMethod {
    LhaCodec codec = LhaCodec::Unsupported;
    LzhParams params;
};

// The codec of a method id. Only the "-lh?-" family is decoded: -lz?- (LArc) and the
// methods nobody wrote outside their own program fail as unsupported, never by chance
// through a decoder of another format.
LhaMethod methodOf(const std::string& id) {
    if (id.size() != 5 || id[0] != '-' || id[1] != 'l' || id[2] != 'h' || id[4] != '-') return {};
    switch (id[3]) {
    case '0': return {LhaCodec::Stored, {}};
    case '1': return {LhaCodec::Adaptive, {}};
    case '4': return {LhaCodec::Static, LzhParams::lh4()};
    case '5': return {LhaCodec::Static, LzhParams::lh5()};
    case '6': return {LhaCodec::Static, LzhParams::lh6()};
    case '7': return {LhaCodec::Static, LzhParams::lh7()};
    default: return {};
    }
}

// The header's time as a DOS stamp, the form the template stamps files with.
std::uint32_t memberStamp(const lha::Header& h) {
    if (const auto seconds = h.unixSeconds()) return platform::dateTimeToDosStamp(UnixTimeToDateTime(*seconds));
    return h.stamp;
}

} // namespace

TUnLHA::TUnLHA() {
    m_rules.reportNothingToDo = false;
    m_rules.endEventForDeclined = false;
    m_rules.stopRule = StopRule::AfterFirstExtracted;
    // A member whose file cannot be made, or whose data are damaged, fails alone.
    m_rules.openFailure = OpenFailure::Report;
    m_rules.openFailureCode = msg::OpenError;
    m_rules.decodeFailure = DecodeFailure::EndMember;
    m_rules.createFolderEntries = true;
}

bool TUnLHA::servesKind(TArcType kind) const {
    return kind == atLHA || kind == atLhaExe || kind == atLZH || kind == atLzhExe;
}

void TUnLHA::locateFirstHeader() { m_next = std::max<std::int64_t>(ArchiveStart - 1, 0); }

bool TUnLHA::readNextHeader(MemberHeader& header) {
    ArchiveFileBytes& bytes = m_io.archiveBytes();
    for (;;) {
        const lha::ReadResult read = lha::readHeader(bytes, m_next);
        if (m_io.archive().failed()) RaiseError(*this, m_archiveFile, msg::ReadError);
        if (read.status == lha::ReadStatus::EndOfArchive) return false;
        if (!read.ok()) RaiseError(*this, m_archiveFile, msg::BadFileHeader);
        const lha::Header& h = read.header;
        // Every header moves the walk forward, whatever its sizes say.
        if (h.nextHeaderOffset <= m_next) RaiseError(*this, m_archiveFile, msg::BadFileHeader);
        m_next = h.nextHeaderOffset;
        if (h.isSymbolicLink()) continue;

        fillEntryFields(h);
        m_methodId = h.methodId;
        header.storedName = h.name();
        header.stamp = memberStamp(h);
        header.storedCrc = h.fileCrc;
        header.packedSize = std::max<std::int64_t>(h.packedSize, 0);
        header.unpackedSize = h.originalSize;
        header.dataOffset = h.dataOffset;
        header.method = h.methodDigit();
        header.isFolder = h.isFolderEntry();
        if (header.isFolder) header.unpackedSize = 0;  // a folder carries no data
        header.attributes = h.dosAttributes.value_or(h.attribute);
        if (h.unixPermissions) header.unixPermissions = *h.unixPermissions & 07777u;
        return true;
    }
}

void TUnLHA::fillEntryFields(const lha::Header& h) {
    PackedSize = std::max<std::int64_t>(h.packedSize, 0);
    UnpackedSize = h.originalSize;
    Ratio = CompressionRatio(PackedSize, UnpackedSize);
    FileCRC = h.fileCrc;
    Encrypted = false;
    MethodCode = static_cast<std::int16_t>(h.methodDigit());
    MethodName = varno::MethodName(m_arcType, MethodCode);
    FileDate = StampToDateTime(memberStamp(h));
    ExternalAttr = h.attributeAndLevel();
}

bool TUnLHA::canDecode(const MemberHeader& /*header*/) {
    if (methodOf(m_methodId).codec != LhaCodec::Unsupported) return true;
    ReportError(*this, FileName, "0", msg::UnsupportedMethod);
    return false;
}

void TUnLHA::decodeMember(const MemberHeader& header) {
    const LhaMethod method = methodOf(m_methodId);
    if (method.codec == LhaCodec::Stored) {
        m_io.CopyStored(header.packedSize, CrcKind::Crc16);
        return;
    }
    ByteSource& packed = m_io.memberInput(header.packedSize);
    ByteSink& out = m_io.memberOutput(CrcKind::Crc16);
    const DecodeOptions options = memberDecodeOptions();
    const auto unpacked = static_cast<std::uint64_t>(header.unpackedSize);
    const DecodeOutcome outcome = method.codec == LhaCodec::Adaptive
                                      ? decodeLh1(m_lh1, packed, out, unpacked, options)
                                      : decodeLzh(m_lzh, packed, out, unpacked, options, method.params);
    if (!outcome.ok()) raiseDecodeFailure(outcome.result, msg::BadHuffmanCode);
}

} // namespace varno
