// Archive-kind detection.
//
// A plain archive is known by a few signature bytes at its start (TAR, which has none
// there, by its header checksum); an LHA header by its whole method id first, since its
// size and checksum bytes can read as another format's signature. A self-extracting
// archive is an executable with the archive appended; three probes look for it, in this
// order:
//   1. the stub's string resources 1-4, which name the archive's offset in decimal;
//   2. the end of the image the MZ header describes, where an appended archive begins;
//   3. a ZIP end record near the end of the file, whose directory names the first member;
//   4. a RAR marker in the first megabytes, where RAR's own stubs leave their archive.
// A file whose start is no known signature may still be a ZIP with data in front of it, or
// one whose first local header is damaged: the ZIP probe runs last for those too.
// Every read is bounded by the file size; an unreadable or short region is simply not a
// signature.
#include "archive/framework/detection.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "archive/formats/arc.hpp"
#include "archive/formats/arj.hpp"
#include "archive/formats/lha.hpp"
#include "archive/formats/zoo.hpp"
#include "archive/formats/rar.hpp"
#include "archive/formats/tar.hpp"
#include "archive/framework/helpers.hpp"
#include "archive/formats/zip.hpp"
#include "platform/files.hpp"
#include "platform/pe_resources.hpp"

namespace varno {
namespace {

constexpr std::uint32_t kUnreadableDate = 29221;
constexpr std::int64_t kTarBlock = tar::kBlockSize;
constexpr std::size_t kResourceDigits = 5;  // a resource offset is read as at most 5 characters

std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t le32(const std::uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// The archive file, opened read-only for the probes; reads are by offset.
class ProbeFile {
public:
    // Opens plain files only: a folder or a device is no archive, and a pipe has no size.
    bool open(const std::string& componentPath) {
        if (!m_file.open(componentPath, platform::File::Mode::Read)) return false;
        struct stat st {};
        if (::fstat(m_file.fd(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
        m_size = st.st_size;
        return true;
    }
    bool close() { return m_file.close(); }
    std::int64_t size() const { return m_size; }

    // Reads up to out.size() bytes at offset; returns how many arrived.
    std::size_t readAt(std::uint64_t offset, std::span<std::uint8_t> out) {
        if (!m_file.seek(offset)) return 0;
        return m_file.readFully(out);
    }
    bool readExactly(std::int64_t offset, std::span<std::uint8_t> out) {
        return offset >= 0 && readAt(static_cast<std::uint64_t>(offset), out) == out.size();
    }

private:
    platform::File m_file;
    std::int64_t m_size = 0;
};

// The extension test of the TAR probe: the file name part contains "." and ends ".TAR".
bool hasTarExtension(std::string_view path) {
    const std::size_t sep = path.find_last_of("\\/:");
    const std::string_view name = sep == std::string_view::npos ? path : path.substr(sep + 1);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return false;
    const std::string_view ext = name.substr(dot);
    if (ext.size() != 4) return false;
    auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
    return upper(ext[1]) == 'T' && upper(ext[2]) == 'A' && upper(ext[3]) == 'R';
}

// A TAR archive has no signature at its start, only a header checksum; a GNU volume label
// may come first, and then the archive proper starts at the second block.
void probeTar(ProbeFile& file, ArchiveDetection& d) {
    std::array<std::uint8_t, kTarBlock> block{};
    if (!file.readExactly(0, block)) return;
    std::int64_t start = 1;
    if (block[tar::kTypeAt] == tar::type::kGnuVolumeLabel) {
        start = kTarBlock + 1;
        if (!file.readExactly(kTarBlock, block)) return;
    }
    if (tar::checksumMatches(block)) {
        d.kind = atTAR;
        d.archiveStart = start;
        d.probe = DetectionProbe::FileStart;
    }
}

// The first characters of a resource string as an offset: up to 5 characters, up to an
// embedded NUL, and nothing but decimal digits.
std::optional<std::int64_t> resourceOffset(const std::string& text) {
    std::int64_t value = 0;
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size() && characters < kResourceDigits; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if ((c & 0xC0) == 0x80) continue;  // continuation byte of the same character
        if (c == 0) break;
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
        ++characters;
    }
    if (characters == 0) return std::nullopt;
    return value;
}

// The signature of an archive inside an executable at `offset` (unknown when fewer than
// four bytes are there).
SignatureMatch signatureInsideExecutable(ProbeFile& file, std::int64_t offset) {
    std::array<std::uint8_t, lha::kMethodIdEnd> bytes{};
    const std::size_t got = file.readAt(static_cast<std::uint64_t>(offset), bytes);
    if (got < 4) return {atUnknown, 0};
    return ClassifySignature(std::span(bytes).first(got), SignaturePlace::InsideExecutable);
}

// Stage 1: a stub that knows where its archive starts says so in its string table.
bool probeResourceOffsets(ProbeFile& file, ArchiveDetection& d) {
    const platform::ReadAtFunction readAt = [&file](std::uint64_t offset, std::span<std::uint8_t> out) {
        return file.readAt(offset, out);
    };
    for (std::uint32_t id = 1; id <= 4; ++id) {
        const std::optional<std::string> text = platform::peStringResource(readAt, static_cast<std::uint64_t>(d.archiveSize), id);
        if (!text || text->empty()) return false;
        const std::optional<std::int64_t> offset = resourceOffset(*text);
        if (!offset || *offset >= d.archiveSize) return false;
        const SignatureMatch m = signatureInsideExecutable(file, *offset);
        if (m.kind == atUnknown) continue;
        d.kind = m.kind;
        if (isZipKind(m.kind)) d.embeddedZipOffset = *offset;
        d.archiveStart = m.fixedStart != 0 ? m.fixedStart : *offset + 1;
        d.probe = DetectionProbe::ResourceOffset;
        return true;
    }
    return false;
}

// Stage 2: the MZ header's page counts give the image size; an archive appended to the
// stub starts right there (ARJ stubs may leave two bytes before the header).
void probeImageEnd(ProbeFile& file, std::span<const std::uint8_t, 6> mz, ArchiveDetection& d) {
    std::int64_t end = (static_cast<std::int64_t>(le16(&mz[4])) - 1) * 512 + le16(&mz[2]);
    if (end < 0 || end >= d.archiveSize) return;
    std::array<std::uint8_t, 4> sig{};
    if (file.readExactly(end, sig)) end += arj::bytesBeforeMainHeader(sig);
    d.archiveStart = end + 1;
    const SignatureMatch m = signatureInsideExecutable(file, end);
    d.kind = m.kind;
    if (m.fixedStart != 0) d.archiveStart = m.fixedStart;
    if (m.kind != atUnknown) d.probe = DetectionProbe::ImageEnd;
}

// Stage 3, and the last probe of a file whose start is no known signature: a ZIP found from
// its end record (data of any kind in front of it, or a first local header that is damaged
// while the directory is whole). The archive start is where its first member's local header
// really is; an archive without members starts where its offsets count from.
bool probeZipDirectory(ProbeFile& file, ArchiveDetection& d) {
    const ZipReadAt readAt = [&file](std::uint64_t offset, std::span<std::uint8_t> out) {
        return file.readAt(offset, out);
    };
    const auto size = static_cast<std::uint64_t>(d.archiveSize);
    const std::optional<ZipLocation> at = locateZipArchive(readAt, size);
    if (!at || !at->directoryFound) return false;
    std::uint64_t start = at->prefix;
    if (!at->empty()) {
        std::vector<std::uint8_t> scratch;
        ZipEntry first;
        if (readZipDirectoryEntry(readAt, *at, at->directoryStart(), 0, first, scratch) != ZipDirectoryStep::Entry)
            return false;
        start = first.localHeaderAt(*at);
        if (start >= size) return false;
    }
    d.archiveStart = static_cast<std::int64_t>(start) + 1;
    // Data in front makes it a self-extractor's kind, as a stub would.
    d.kind = start == 0 ? atZIP : atZipExe;
    d.probe = DetectionProbe::ZipDirectoryScan;
    return true;
}

// Stage 4: a RAR archive appended to a stub that names no offset (RAR's own self-extractors)
// starts at its marker.
void probeRarMarker(ProbeFile& file, ArchiveDetection& d) {
    const formats::ReadAt readAt = [&file](std::int64_t offset, std::span<std::uint8_t> out) -> std::size_t {
        return offset < 0 ? 0 : file.readAt(static_cast<std::uint64_t>(offset), out);
    };
    const std::optional<std::int64_t> at = rar::findMarker(readAt, std::min(d.archiveSize, rar::kSfxSearchLimit));
    if (!at) return;
    d.kind = atRarExe;
    d.archiveStart = *at + 1;
    d.probe = DetectionProbe::MarkerScan;
}

void probeExecutable(ProbeFile& file, std::span<const std::uint8_t, 6> mz, ArchiveDetection& d) {
    d.kind = atUnknown;
    d.embeddedZipOffset = 0;
    if (probeResourceOffsets(file, d)) return;
    probeImageEnd(file, mz, d);
    if (d.kind == atUnknown && probeZipDirectory(file, d)) d.kind = atZipExe;
    if (d.kind == atUnknown) probeRarMarker(file, d);
}

} // namespace

SignatureMatch ClassifySignature(std::uint32_t v, SignaturePlace place) {
    const bool atStart = place == SignaturePlace::FileStart;
    const auto low = static_cast<std::uint16_t>(v);
    const auto high = static_cast<std::uint16_t>(v >> 16);
    const auto either = [atStart](TArcType start, TArcType inside) {
        return SignatureMatch{atStart ? start : inside, 0};
    };
    if (v == kZipLocalHeaderSignature) return either(atZIP, atZipExe);
    if (v == 0x4643534Du) return either(atCAB, atNA);
    if (v == kZip250LocalSignature) return either(atZip250, atZip250Exe);
    if (v == 0x07054842u) return either(atBH, atBHExe);
    if (low == 0x4148) return either(atHA, atNA);
    if (low == 0x8B1F || low == 0x9D1F || low == 0x9E1F || low == 0x1E1F || low == 0xA01F)
        return either(atGZip, atNA);
    if (low == arj::kHeaderId) return either(atARJ, atArjExe);
    if (low == zoo::kTextStart) return either(atZOO, atNA);
    if (high == lha::kMethodIdStart) return either(atLHA, atLhaExe);
    if (low == 0x6152) return either(atRAR, atRarExe);
    // An ARC or PAK member header is 0x1A and the member's method. At the start of a file
    // every method an ARC writer uses (1-9) is taken, so archives whose first member is
    // stored, packed, squeezed or crunched are recognised too; inside an executable only 8
    // and 9. PAK's own methods (10, 11) make a PAK archive, a folder entry (30) an ARC 6 one.
    if ((low & 0xFF) == arc::kMarker) {
        const int method = low >> 8;
        if (method == arc::kPakCrushed || method == arc::kPakDistilled) return either(atPAK, atPakExe);
        if (method == arc::kFolder) return either(atARC, atNA);
        if (method == arc::kCrunched || method == arc::kSquashed) return either(atARC, atArcExe);
        if (atStart && method >= arc::kOldStored && method <= arc::kCrunchedNewHash) return {atARC, 0};
    }
    if (arc::isSfxStubStart(low)) return {atArcExe, arc::kSfxArchiveStart};
    return {atUnknown, 0};
}

SignatureMatch ClassifySignature(std::span<const std::uint8_t> bytes, SignaturePlace place) {
    if (lha::spellsMethodId(bytes)) return {place == SignaturePlace::FileStart ? atLHA : atLhaExe, 0};
    return ClassifySignature(le32(bytes.data()), place);
}

ArchiveDetection DetectArchive(const std::string& path, int /*zipCmntBufSize*/) {
    ArchiveDetection d;
    if (path.empty()) return d;
    ProbeFile file;
    if (!file.open(path)) {
        d.kind = atFileError;
        return d;
    }
    d.archiveSize = file.size();
    d.archiveDate = platform::fileDosStamp(path).value_or(kUnreadableDate);

    // Six bytes tell an executable; up to seven, a signature (an LHA method id ends there).
    std::array<std::uint8_t, lha::kMethodIdEnd> head{};
    const std::size_t got = d.archiveSize < 6 ? 0 : file.readAt(0, head);
    if (got < 6) {
        d.kind = atFileError;
    } else if (head[0] == 'M' && head[1] == 'Z') {
        probeExecutable(file, std::span(head).first<6>(), d);
    } else {
        const SignatureMatch m = ClassifySignature(std::span(head).first(got), SignaturePlace::FileStart);
        d.kind = m.kind;
        if (m.fixedStart != 0) d.archiveStart = m.fixedStart;
        if (d.kind != atUnknown) d.probe = DetectionProbe::FileStart;
        if (d.kind == atUnknown && d.archiveSize > kTarBlock && hasTarExtension(path)) probeTar(file, d);
        if (d.kind == atUnknown) probeZipDirectory(file, d);
    }
    d.closeFailed = !file.close();
    return d;
}

} // namespace varno
