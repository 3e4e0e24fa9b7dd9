// The BH extractor: the BH steps of the extraction template.
//
// Order of one run (the template's, with the BH rules):
//   checks: no archive name (25140), not a BH kind (25139), archive not readable (25134);
//   OnActivate; then per member header, from the archive start (behind a self-extractor's
//   program), while Cancel is false:
//     a wrong signature (the trailer) or the end of the file ends the walk; a header size
//     of 0 is passed over (the next 37 bytes are read); a header whose name or data reach
//     past the end of the file is reported (25108) and ends the run; FileSpec match;
//     OnFileExists, OnBegin; method check (25200); password protocol for encrypted
//     members; output file; decode; stamp, close; OnEnd (or 25118). Without wildcards the
//     walk stops after the first member extracted. Nothing extracted is not reported.
#include "archive/extract/unbh.hpp"

#include <array>

#include "archive/catalogue/method_names.hpp"
#include "archive/framework/helpers.hpp"
#include "archive/framework/messages.hpp"

namespace varno {

TUnBH::TUnBH() {
    m_rules.reportNothingToDo = false;
    m_rules.stopRule = StopRule::AfterFirstExtracted;
    m_rules.openFailure = OpenFailure::Report;
    m_rules.openFailureCode = msg::OpenError;
    m_rules.decodeFailure = DecodeFailure::EndMember;
    m_rules.retryPasswordsOnCrcFailure = true;
    m_rules.encryptedFailuresEndOnlyMember = true;
}

bool TUnBH::servesKind(TArcType kind) const { return kind == atBH || kind == atBHExe; }

void TUnBH::locateFirstHeader() { m_next = std::max<std::int64_t>(ArchiveStart - 1, 0); }

bool TUnBH::readNextHeader(MemberHeader& header) {
    ArchiveFileBytes& bytes = m_io.archiveBytes();
    for (;;) {
        const bh::ReadResult read = bh::readHeader(bytes, m_next);
        if (m_io.archive().failed()) RaiseError(*this, m_archiveFile, msg::ReadError);
        if (read.status == bh::ReadStatus::EndOfArchive) return false;
        if (read.status == bh::ReadStatus::ZeroHeaderSize) {
            m_next += bh::kHeaderSize;
            continue;
        }
        if (!read.ok()) RaiseError(*this, m_archiveFile, msg::BadFileHeader);
        m_member = read.header;
        m_next = m_member.nextHeaderOffset();

        fillEntryFields(m_member);
        header.storedName = m_member.name();
        header.stamp = m_member.stamp;
        // The template compares the finished CRC-32; the header keeps the register.
        header.storedCrc = m_member.crc32();
        header.packedSize = m_member.dataSize();
        header.unpackedSize = m_member.unpackedSize;
        header.dataOffset = m_member.dataOffset();
        header.method = m_member.method;
        header.encrypted = m_member.encrypted();
        header.attributes = m_member.attributes;
        return true;
    }
}

void TUnBH::fillEntryFields(const bh::MemberHeader& h) {
    PackedSize = h.packedSize;
    UnpackedSize = h.unpackedSize;
    Ratio = CompressionRatio(PackedSize, UnpackedSize);
    FileCRC = h.crcField;
    Encrypted = h.encrypted();
    MethodCode = h.method;
    MethodName = varno::MethodName(m_arcType, MethodCode);
    FileDate = StampToDateTime(h.stamp);
    VersionMadeBy = h.versionMadeBy;
    VersionNeeded = h.versionNeeded;
    ExternalAttr = h.attributes;
}

bool TUnBH::canDecode(const MemberHeader& header) {
    if (header.method == bh::kMethodStored || header.method == bh::kMethodFused) return true;
    // An empty member's method byte may be anything: there is nothing to decode.
    if (header.unpackedSize == 0 && header.packedSize == 0) return true;
    ReportError(*this, FileName, "0", msg::UnsupportedMethod);
    return false;
}

bool TUnBH::checkPassword(const MemberHeader& /*header*/, const std::string& password, PasswordSource /*from*/) {
    std::array<std::uint8_t, kZipEncryptionHeaderSize> raw{};
    if (!m_io.archiveBytes().readExactly(m_member.bodyOffset(), raw)) return false;
    ZipCipherKeys keys;
    if (!checkZipEncryptionHeader(keys, raw, password, m_member.checkByte())) return false;
    // The data are enciphered from the password alone, not from where the header left off.
    m_keys = ZipCipherKeys(password);
    return true;
}

void TUnBH::decodeMember(const MemberHeader& header) {
    if (header.unpackedSize == 0) return;
    if (header.method == bh::kMethodStored) {
        m_io.CopyStored(header.packedSize, CrcKind::Crc32);
        return;
    }
    ByteSource& packed = m_io.memberInput(header.packedSize);
    ByteSink& out = m_io.memberOutput(CrcKind::Crc32);
    LzhParams params{bh::kFusedDictionaryBits, bh::kFusedPositionBits, 0, header.encrypted ? &m_keys : nullptr};
    const DecodeOutcome outcome = decodeLzh(m_lzh, packed, out, static_cast<std::uint64_t>(header.unpackedSize),
                                            memberDecodeOptions(), params);
    // Damaged data, a wrong password that passed the header check, or Cancel: the member
    // fails its CRC check. Any failure of an encrypted member ends only that member.
    if (!outcome.ok()) raiseDecodeFailure(outcome.result, msg::BadHuffmanCode, header.encrypted);
}

} // namespace varno
