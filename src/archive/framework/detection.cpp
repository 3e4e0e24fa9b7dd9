// Archive-kind detection.
//
// A plain archive is known by a few signature bytes at its start (TAR, which has none
// there, by its header checksum). A self-extracting archive is an executable with the
// archive appended; three probes look for it, in this order:
//   1. the stub's string resources 1-4, which name the archive's offset in decimal;
//   2. the end of the image the MZ header describes, where an appended archive begins;
//   3. a ZIP end record near the end of the file, whose directory names the first member.
// Every read is bounded by the file size; an unreadable or short region is simply not a
// signature.
#include "archive/framework/detection.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <ctime>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "codecs/zip_records.hpp"
#include "platform/pe_resources.hpp"

namespace varno {
namespace {

constexpr std::uint32_t kUnreadableDate = 29221;
constexpr std::int64_t kTarBlock = 512;
constexpr std::size_t kTarTypeFlagAt = 156;
constexpr std::size_t kTarChecksumAt = 148;
constexpr std::size_t kTarChecksumSize = 8;
constexpr std::size_t kResourceDigits = 5;  // a resource offset is read as at most 5 characters
constexpr std::uint16_t kArjHeaderId = 0xEA60;

std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t le32(const std::uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// The archive file, opened read-only for the probes. Positioned reads only.
class ProbeFile {
public:
    ~ProbeFile() {
        if (m_fd >= 0) ::close(m_fd);
    }

    // Opens regular files only: a folder or device is no archive, and a pipe would block.
    bool open(const std::string& hostPath) {
        m_fd = ::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (m_fd < 0) return false;
        struct stat st {};
        if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
        m_size = st.st_size;
        m_mtime = st.st_mtime;
        return true;
    }

    // Returns false when the close itself failed.
    bool close() {
        const int fd = m_fd;
        m_fd = -1;
        return fd < 0 || ::close(fd) == 0;
    }

    std::int64_t size() const { return m_size; }
    std::time_t modified() const { return m_mtime; }

    // Reads up to out.size() bytes at offset; returns how many arrived.
    std::size_t readAt(std::uint64_t offset, std::span<std::uint8_t> out) const {
        std::size_t done = 0;
        while (done < out.size()) {
            const ssize_t n = ::pread(m_fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        return done;
    }
    bool readExactly(std::int64_t offset, std::span<std::uint8_t> out) const {
        return offset >= 0 && readAt(static_cast<std::uint64_t>(offset), out) == out.size();
    }

private:
    int m_fd = -1;
    std::int64_t m_size = 0;
    std::time_t m_mtime = 0;
};

std::string hostPathOf(const std::string& componentPath) {
    std::string host = componentPath;
    for (char& c : host)
        if (c == '\\') c = '/';
    return host;
}

// The file's modification time as a DOS stamp in local time; times before 1980 clamp to
// 1980-01-01 00:00, after 2107 to the last stamp there is.
std::uint32_t dosStampOf(std::time_t t) {
    std::tm local{};
    if (::localtime_r(&t, &local) == nullptr) return kUnreadableDate;
    const int year = local.tm_year + 1900;
    if (year < 1980) return (1u << 5 | 1u) << 16;
    if (year > 2107) return 0xFF9FBF7Du;  // 2107-12-31 23:59:58
    const std::uint32_t date = static_cast<std::uint32_t>((year - 1980) << 9 | (local.tm_mon + 1) << 5 | local.tm_mday);
    const std::uint32_t time =
        static_cast<std::uint32_t>(local.tm_hour << 11 | local.tm_min << 5 | std::min(local.tm_sec, 59) / 2);
    return date << 16 | time;
}

// Each character 0-7 is the next octal digit; anything else is skipped (a TAR checksum
// field is digits padded with blanks and NULs).
std::int64_t octalValue(std::span<const std::uint8_t> field) {
    std::int64_t v = 0;
    for (std::uint8_t c : field)
        if (c >= '0' && c <= '7') v = v * 8 + (c - '0');
    return v;
}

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

bool tarChecksumMatches(std::span<const std::uint8_t> block) {
    std::int64_t sum = 0;
    for (std::size_t i = 0; i < block.size(); ++i)
        sum += (i >= kTarChecksumAt && i < kTarChecksumAt + kTarChecksumSize) ? ' ' : block[i];
    return octalValue(block.subspan(kTarChecksumAt, kTarChecksumSize)) == sum;
}

// A TAR archive has no signature at its start, only a header checksum; a GNU volume label
// may come first, and then the archive proper starts at the second block.
void probeTar(const ProbeFile& file, ArchiveDetection& d) {
    std::array<std::uint8_t, kTarBlock> block{};
    if (!file.readExactly(0, block)) return;
    std::int64_t start = 1;
    if (block[kTarTypeFlagAt] == 'V') {
        start = kTarBlock + 1;
        if (!file.readExactly(kTarBlock, block)) return;
    }
    if (tarChecksumMatches(block)) {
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

// Stage 1: a stub that knows where its archive starts says so in its string table.
bool probeResourceOffsets(const ProbeFile& file, ArchiveDetection& d) {
    const platform::ReadAtFunction readAt = [&file](std::uint64_t offset, std::span<std::uint8_t> out) {
        return file.readAt(offset, out);
    };
    for (std::uint32_t id = 1; id <= 4; ++id) {
        const std::optional<std::string> text = platform::peStringResource(readAt, static_cast<std::uint64_t>(d.archiveSize), id);
        if (!text || text->empty()) return false;
        const std::optional<std::int64_t> offset = resourceOffset(*text);
        if (!offset || *offset >= d.archiveSize) return false;
        std::array<std::uint8_t, 4> sig{};
        if (!file.readExactly(*offset, sig)) continue;
        const SignatureMatch m = ClassifySignature(le32(sig.data()), SignaturePlace::InsideExecutable);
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
void probeImageEnd(const ProbeFile& file, std::span<const std::uint8_t, 6> mz, ArchiveDetection& d) {
    std::int64_t end = (static_cast<std::int64_t>(le16(&mz[4])) - 1) * 512 + le16(&mz[2]);
    if (end < 0 || end >= d.archiveSize) return;
    std::array<std::uint8_t, 4> sig{};
    if (file.readExactly(end, sig) && le16(&sig[2]) == kArjHeaderId) end += 2;
    d.archiveStart = end + 1;
    if (!file.readExactly(end, sig)) return;
    const SignatureMatch m = ClassifySignature(le32(sig.data()), SignaturePlace::InsideExecutable);
    d.kind = m.kind;
    if (m.fixedStart != 0) d.archiveStart = m.fixedStart;
    if (m.kind != atUnknown) d.probe = DetectionProbe::ImageEnd;
}

// Stage 3: a ZIP whose directory offsets count from the start of the executable. The end
// record is looked for in the last zipCmntBufSize + 23 bytes; only the first hit counts.
void probeZipDirectory(const ProbeFile& file, int zipCmntBufSize, ArchiveDetection& d) {
    const std::int64_t bufSize = std::max(zipCmntBufSize, 0);
    std::int64_t n = bufSize + 23;
    if (n > d.archiveSize) n = bufSize == 0 ? 23 : d.archiveSize - 76;
    if (d.archiveSize < n || n < static_cast<std::int64_t>(kZipEndRecordSize)) return;
    std::vector<std::uint8_t> tail(static_cast<std::size_t>(n));
    const std::int64_t tailAt = d.archiveSize - n;
    if (!file.readExactly(tailAt, tail)) return;
    const std::optional<std::size_t> hit = findEndRecordSignature(tail, 1);
    if (!hit) return;
    const std::optional<ZipEndRecord> end = decodeEndRecord(std::span<const std::uint8_t>(tail).subspan(*hit));
    if (!end || end->signature != kZipEndRecordSignature) return;
    std::array<std::uint8_t, kZipCentralHeaderSize> raw{};
    if (!file.readExactly(end->centralDirectoryOffset, raw)) return;
    const std::optional<ZipCentralHeader> first = decodeCentralHeader(raw);
    if (!first || first->signature != kZipCentralHeaderSignature) return;
    // The member offsets count from the file start (0-based); the archive start is 1-based.
    d.archiveStart = static_cast<std::int64_t>(first->localHeaderOffset) + 1;
    d.kind = atZipExe;
    d.probe = DetectionProbe::ZipDirectoryScan;
}

void probeExecutable(const ProbeFile& file, std::span<const std::uint8_t, 6> mz, int zipCmntBufSize,
                     ArchiveDetection& d) {
    d.kind = atUnknown;
    d.embeddedZipOffset = 0;
    if (probeResourceOffsets(file, d)) return;
    probeImageEnd(file, mz, d);
    if (d.kind == atUnknown) probeZipDirectory(file, zipCmntBufSize, d);
}

} // namespace

SignatureMatch ClassifySignature(std::uint32_t v, SignaturePlace place) {
    const bool atStart = place == SignaturePlace::FileStart;
    const auto low = static_cast<std::uint16_t>(v);
    const auto high = static_cast<std::uint16_t>(v >> 16);
    const auto either = [atStart](TArcType start, TArcType inside) {
        return SignatureMatch{atStart ? start : inside, 0};
    };
    if (v == 0x04034B50u) return either(atZIP, atZipExe);
    if (v == 0x4643534Du) return either(atCAB, atNA);
    if (v == 0x50000000u) return either(atZip250, atZip250Exe);
    if (v == 0x07054842u) return either(atBH, atBHExe);
    if (low == 0x4148) return either(atHA, atNA);
    if (low == 0x8B1F || low == 0x9D1F || low == 0x9E1F || low == 0x1E1F || low == 0xA01F)
        return either(atGZip, atNA);
    if (low == 0xEA60) return either(atARJ, atArjExe);
    if (low == 0x4F5A) return either(atZOO, atNA);
    if (high == 0x6C2D) return either(atLHA, atLhaExe);
    if (low == 0x6152) return either(atRAR, atRarExe);
    if (low == 0x0A1A || low == 0x0B1A) return either(atPAK, atPakExe);
    if (low == 0x1E1A) return either(atARC, atNA);
    // An ARC member header is 0x1A and the member's method. At the start of a file every
    // method an ARC writer uses (1-9) is taken, so archives whose first member is stored,
    // packed, squeezed or crunched are recognised too; inside an executable only 8 and 9.
    if ((low & 0xFF) == 0x1A) {
        const int method = low >> 8;
        if (method == 8 || method == 9) return either(atARC, atArcExe);
        if (atStart && method >= 1 && method <= 7) return {atARC, 0};
    }
    if (low == 0x92B7 || low == 0xDFB7) return {atArcExe, 7717};
    return {atUnknown, 0};
}

ArchiveDetection DetectArchive(const std::string& path, int zipCmntBufSize) {
    ArchiveDetection d;
    if (path.empty()) return d;
    ProbeFile file;
    if (!file.open(hostPathOf(path))) {
        d.kind = atFileError;
        return d;
    }
    d.archiveSize = file.size();
    d.archiveDate = dosStampOf(file.modified());

    std::array<std::uint8_t, 6> head{};
    if (d.archiveSize < 6 || !file.readExactly(0, head)) {
        d.kind = atFileError;
    } else if (head[0] == 'M' && head[1] == 'Z') {
        probeExecutable(file, head, zipCmntBufSize, d);
    } else {
        const SignatureMatch m = ClassifySignature(le32(head.data()), SignaturePlace::FileStart);
        d.kind = m.kind;
        if (m.fixedStart != 0) d.archiveStart = m.fixedStart;
        if (d.kind != atUnknown) d.probe = DetectionProbe::FileStart;
        if (d.kind == atUnknown && d.archiveSize > kTarBlock && hasTarExtension(path)) probeTar(file, d);
    }
    d.closeFailed = !file.close();
    return d;
}

} // namespace varno
