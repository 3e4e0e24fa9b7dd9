// The ZOO extractor: the ZOO steps of the extraction template.
//
// Order of one run (the template's, with the ZOO rules):
//   checks: no archive name (25140), not a ZOO archive (25139), archive not readable
//   (25134); the archive header (25135 when it is short, 25108 when its first-entry offset
//   and the negation stored beside it disagree); OnActivate; then along the chain of
//   directory entries, while Cancel is false:
//     an entry that ends the chain ends the walk; a short entry or a wrong tag is 25108 and
//     ends the run; deleted entries are passed over; name -> output path; FileSpec match;
//     OnFileExists, OnBegin (RecNum 0; a refusal skips the member without OnEnd); method
//     check (25200 and OnEnd with CRC_PASS false for an unknown method); output file
//     (25134, member skipped); decode; stamp, close; OnEnd (a CRC mismatch is not
//     reported without it); without wildcards the walk stops after the first match.
//   Nothing extracted is not reported (no 26999); OnDeactivate.
#include "archive/extract/unzoo.hpp"

#include <algorithm>

#include "archive/catalogue/method_names.hpp"
#include "archive/formats/zoo.hpp"
#include "archive/framework/helpers.hpp"
#include "archive/framework/messages.hpp"

namespace varno {

TUnZOO::TUnZOO() {
    m_rules.reportNothingToDo = false;
    m_rules.reportCrcMismatch = false;
    m_rules.endEventForDeclined = false;
    m_rules.openFailure = OpenFailure::Report;
    m_rules.openFailureCode = msg::OpenError;
    m_rules.decodeFailure = DecodeFailure::EndMember;
}

bool TUnZOO::servesKind(TArcType kind) const { return kind == atZOO; }

void TUnZOO::locateFirstHeader() {
    ArchiveFileBytes& bytes = m_io.archiveBytes();
    const zoo::ArchiveHeader h = zoo::readArchiveHeader(bytes, std::max<std::int64_t>(ArchiveStart - 1, 0));
    if (m_io.archive().failed() || h.bytesRead < static_cast<std::size_t>(zoo::kArchiveHeaderCoreSize))
        RaiseError(*this, m_archiveFile, msg::ReadError);
    if (!h.offsetsAgree()) RaiseError(*this, m_archiveFile, msg::BadFileHeader);
    m_next = h.firstEntryOffset;
}

bool TUnZOO::readNextHeader(MemberHeader& header) {
    ArchiveFileBytes& bytes = m_io.archiveBytes();
    while (m_next >= 0) {
        const zoo::EntryResult read = zoo::readEntry(bytes, m_next);
        if (m_io.archive().failed()) RaiseError(*this, m_archiveFile, msg::ReadError);
        if (!read.ok()) RaiseError(*this, m_archiveFile, msg::BadFileHeader);
        const zoo::Entry& e = read.entry;
        if (e.endsChain()) return false;
        // The chain only moves forward; an entry that links back is the last one taken.
        const std::int64_t next = static_cast<std::int32_t>(e.nextEntryOffset);
        m_next = next > m_next ? next : -1;
        if (e.deleted) continue;

        PackedSize = e.packedSize;
        UnpackedSize = e.originalSize;
        Ratio = CompressionRatio(PackedSize, UnpackedSize);
        FileCRC = e.crc16;
        MethodCode = e.method;
        MethodName = varno::MethodName(m_arcType, e.method);
        FileDate = StampToDateTime(e.stamp);
        VersionMadeBy = e.majorVersion;
        VersionNeeded = e.minorVersion;

        header.storedName = e.name();
        header.stamp = e.stamp;
        header.storedCrc = e.crc16;
        header.packedSize = e.packedSize;
        header.unpackedSize = e.originalSize;
        header.dataOffset = e.dataOffset;
        header.method = e.method;
        return true;
    }
    return false;
}

bool TUnZOO::canDecode(const MemberHeader& header) {
    if (header.method == zoo::kStored || header.method == zoo::kLzw || header.method == zoo::kLzh) return true;
    ReportError(*this, FileName, "0", msg::UnsupportedMethod);
    return false;
}

void TUnZOO::decodeMember(const MemberHeader& header) {
    if (header.method == zoo::kStored) {
        m_io.CopyStored(header.packedSize, CrcKind::Crc16);
        return;
    }
    ByteSource& packed = m_io.memberInput(header.packedSize);
    ByteSink& out = m_io.memberOutput(CrcKind::Crc16);
    const DecodeOptions options = memberDecodeOptions();
    const auto unpacked = static_cast<std::uint64_t>(header.unpackedSize);
    const DecodeOutcome outcome = header.method == zoo::kLzw
                                      ? decodeZooLzw(m_lzw, packed, out, unpacked, options)
                                      : decodeLzh(m_lzh, packed, out, unpacked, options, LzhParams::lh5());
    if (!outcome.ok()) raiseDecodeFailure(outcome.result, msg::BadBlock);
}

} // namespace varno
