// The TAR extractor: the TAR steps of the extraction template.
#include "archive/extract/untar.hpp"

#include <algorithm>
#include <limits>
#include <vector>

#include "archive/formats/names.hpp"
#include "archive/framework/helpers.hpp"
#include "archive/framework/messages.hpp"
#include "platform/datetime.hpp"
#include "platform/output_file.hpp"

namespace varno {
namespace {

std::vector<std::string_view> pathParts(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find_first_of("/\\", start), path.size());
        const std::string_view part = path.substr(start, end - start);
        if (!part.empty() && part != ".") parts.push_back(part);
        start = end + 1;
    }
    return parts;
}

// Whether a symbolic link in a folder `depth` levels below the target folder, pointing at
// target, resolves inside the target folder. Only leading ".." steps are taken: they climb
// real folders this run made (the output chain never passes a link). A ".." after a name
// could climb out of whatever a link of that name points to, so it is refused, as is an
// absolute target.
bool linkStaysInside(std::size_t depth, std::string_view target) {
    if (target.empty() || target.front() == '/' || target.front() == '\\') return false;
    bool descended = false;
    for (const std::string_view part : pathParts(target)) {
        if (part == "..") {
            if (descended || depth == 0) return false;
            --depth;
        } else {
            descended = true;
        }
    }
    return true;
}

} // namespace

TUnTAR::TUnTAR() {
    m_rules.openFailure = OpenFailure::Report;
    m_rules.openFailureCode = msg::OpenError;
    m_rules.decodeFailure = DecodeFailure::EndMember;
    m_rules.deactivateAfterFailedChecks = false;
    m_rules.createFolderEntries = true;
}

bool TUnTAR::servesKind(TArcType kind) const { return kind == atTAR; }

std::string TUnTAR::linkKey(std::string_view storedName) {
    std::string key;
    for (const std::string_view part : pathParts(storedName)) {
        if (!key.empty()) key += '/';
        key += part;
    }
    return key;
}

void TUnTAR::locateFirstHeader() {
    BufferedFile& archive = m_io.archive();
    m_readAt = [&archive](std::int64_t offset, std::span<std::uint8_t> out) -> std::size_t {
        return offset >= 0 && archive.seek(static_cast<std::uint64_t>(offset)) ? archive.readFully(out) : 0;
    };
    m_next = std::max<std::int64_t>(ArchiveStart - 1, 0);
    m_dataByName.clear();
}

bool TUnTAR::readNextHeader(MemberHeader& header) {
    for (;;) {
        if (m_cancel) return false;
        const tar::EntryResult r = tar::readEntry(m_readAt, m_next);
        if (r.status == tar::EntryStatus::BadHeader) RaiseError(*this, m_archiveFile, msg::BadFileHeader);
        if (r.status != tar::EntryStatus::Ok) return false;
        const tar::Entry& e = r.entry;
        m_next = e.nextOffset;

        const std::string stored = formats::toComponentName(formats::archiveTextToUtf8(formats::trimBlanks(e.name)));
        const char type = e.header.type;
        if (type == tar::type::kSymLink) {
            makeSymlink(stored, formats::archiveTextToUtf8(e.linkName));
            continue;
        }
        const bool folder = e.isFolder();
        const bool regular = e.isRegularFile();
        const bool hardLink = type == tar::type::kHardLink;
        const bool label = type == tar::type::kGnuVolumeLabel;
        if (!folder && !regular && !hardLink && !label) continue;  // devices, FIFOs, unknown types

        header.storedName = stored;
        header.isFolder = folder;
        header.isVolumeLabel = label;
        if (e.mtime >= 0) header.stamp = platform::dateTimeToDosStamp(UnixTimeToDateTime(e.mtime));
        header.unixPermissions = e.header.mode & 07777u;
        m_currentIsBrokenLink = false;
        if (regular) {
            header.dataOffset = e.dataOffset;
            header.packedSize = header.unpackedSize = e.size;
            m_dataByName[linkKey(stored)] = DataRange{e.dataOffset, e.size};
        } else if (hardLink) {
            // A copy of the target's data, which an earlier member holds.
            const std::string target = formats::toComponentName(formats::archiveTextToUtf8(e.linkName));
            const auto found = m_dataByName.find(linkKey(target));
            if (found != m_dataByName.end()) {
                header.dataOffset = found->second.offset;
                header.packedSize = header.unpackedSize = found->second.size;
                m_dataByName[linkKey(stored)] = found->second;
            } else {
                m_currentIsBrokenLink = true;
            }
        }
        PackedSize = header.packedSize;
        UnpackedSize = header.unpackedSize;
        FileDate = StampToDateTime(header.stamp);
        MethodName = "Stored";
        return true;
    }
}

void TUnTAR::makeSymlink(const std::string& storedName, const std::string& target) {
    if (storedName.empty() || !matchesFileSpec(storedName)) return;
    BuildFileName(storedName);
    if (m_nameRefused || m_outputPath.leaf.empty()) {
        ReportError(*this, SlashToBackslash(storedName), "0", msg::InvalidFileName);
        return;
    }
    if (!linkStaysInside(m_outputPath.folders.size(), target)) {
        // Following it would lead out of the target folder: the link is not made.
        std::string shown = storedName;  // the name as the archive gives it, not the host path
        std::replace(shown.begin(), shown.end(), '\\', '/');
        notify("Symbolic link skipped (its target leaves the target folder): " + shown + " -> " + target);
        ReportError(*this, FileName, "0", msg::SkippedFile);
        return;
    }
    if (m_io.outputMode != OutputMode::Disk) return;
    m_nothingDone = false;
    if (platform::createSymlinkBeneath(m_outputPath.base, m_outputPath.folders, m_outputPath.leaf, target) !=
        platform::OutputStatus::Ok)
        ReportError(*this, FileName, "0", msg::OpenError);
}

bool TUnTAR::canDecode(const MemberHeader& /*header*/) {
    if (!m_currentIsBrokenLink) return true;
    // A hard link to a name no earlier member has: there is nothing to copy.
    ReportError(*this, FileName, "0", msg::FileNotFound);
    return false;
}

void TUnTAR::decodeMember(const MemberHeader& header) {
    m_io.CopyStored(header.packedSize, CrcKind::None);
    // Data cut off by the end of the archive fails the member.
    if (static_cast<std::int64_t>(m_io.archive().tell()) != header.dataOffset + header.packedSize)
        throw E_RAISE(msg::BadBlock);
}

} // namespace varno
