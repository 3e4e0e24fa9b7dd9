// The ARC extractor: the ARC steps of the extraction template.
#include "archive/extract/unarc.hpp"

#include <algorithm>

#include "archive/framework/helpers.hpp"
#include "archive/framework/messages.hpp"

namespace varno {
TUnARC::TUnARC() {
    m_rules.openFailure = OpenFailure::Report;
    m_rules.openFailureCode = msg::OpenError;
    m_rules.decodeFailure = DecodeFailure::EndMember;
    m_rules.deactivateAfterFailedChecks = false;
    m_rules.createFolderEntries = true;
}

bool TUnARC::servesKind(TArcType kind) const {
    return kind == atARC || kind == atArcExe || kind == atPAK || kind == atPakExe;
}

void TUnARC::locateFirstHeader() {
    m_folders.clear();
    // Clearing the folder path lets every run start at the top level. ArchiveStart counts from 1,
    // so 1 gives offset 0, and 0 or less is clamped to 0.
    m_next = std::max<std::int64_t>(ArchiveStart - 1, 0);
}

bool TUnARC::readNextHeader(MemberHeader& header) {
    // PAK and its self-extracting kind are read with the Pak rules; the other kinds servesKind
    // accepts use the Arc rules.
    const arc::Rules rules = m_arcType == atPAK || m_arcType == atPakExe ? arc::Rules::Pak : arc::Rules::Arc;
    ArchiveFileBytes& bytes = m_io.archiveBytes();
    for (;;) {
        const arc::ReadResult read = arc::readHeader(bytes, m_next, rules);
        // Any read that is not ok ends the walk by returning false.
        if (!read.ok()) return false;
        const arc::Header& h = read.header;
        // The offset moves on before any entry is skipped, so a skipped entry never makes the loop
        // reread it.
        m_next = h.nextHeaderOffset;
        // An entry that closes a folder only updates the folder path and yields no member.
        if (h.closesFolder) {
            m_folders.follow(h);
            continue;
        }
        // The path is taken before follow(), so a folder entry gets its own path and then becomes
        // the parent of the names after it.
        header.storedName = m_folders.pathOf(h);
        m_folders.follow(h);
        header.isFolder = h.opensFolder;
        header.stamp = h.stamp;
        header.storedCrc = h.crc16;
        header.method = h.method;
        header.dataOffset = h.dataOffset;
        // Folder entries give sizes of 0, whatever their header holds.
        header.packedSize = h.opensFolder ? 0 : h.packedSize;
        header.unpackedSize = h.opensFolder ? 0 : h.originalSize;
        PackedSize = header.packedSize;
        UnpackedSize = header.unpackedSize;
        Ratio = CompressionRatio(PackedSize, UnpackedSize);
        FileCRC = h.crc16;
        MethodCode = h.method;
        FileDate = StampToDateTime(h.stamp);
        // A file entry whose path comes out empty is passed over, and the loop reads the next
        // header.
        if (!header.isFolder && header.storedName.empty()) continue;
        return true;
    }
}

bool TUnARC::canDecode(const MemberHeader& header) {
    if (ArcMethodDecoder::supports(static_cast<unsigned>(header.method))) return true;
    notify(std::string(messageText(msg::UnsupportedMethod)));
    return false;
}

void TUnARC::decodeMember(const MemberHeader& header) {
    DecodeOptions options = memberDecodeOptions();
    options.pendingOnError = PendingOnError::write;
    const DecodeOutcome r = m_decoder.decode(static_cast<unsigned>(header.method),
                                             static_cast<std::uint64_t>(header.unpackedSize),
                                             m_io.memberInput(header.packedSize), m_io.memberOutput(CrcKind::Crc16),
                                             options);
    // Damaged data, a stream that runs past the header's size, or Cancel: the member fails.
    if (!r.ok()) raiseDecodeFailure(r.result, msg::BadBlock);
}

} // namespace varno
