// PE resource-directory reader for string tables. Layouts follow the published PE/COFF
// format; all integers are little-endian.
#include "platform/pe_resources.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

namespace varno::platform {
namespace {

constexpr std::uint32_t kPeSignature = 0x00004550;   // "PE\0\0"
constexpr std::uint16_t kPe32Magic = 0x10B;
constexpr std::uint16_t kPe32PlusMagic = 0x20B;
constexpr std::uint32_t kResourceDirectoryIndex = 2;
constexpr std::uint32_t kRtString = 6;
constexpr std::uint32_t kHighBit = 0x80000000u;
constexpr std::size_t kSectionHeaderSize = 40;
constexpr std::size_t kDirectoryHeaderSize = 16;
constexpr std::size_t kDirectoryEntrySize = 8;
constexpr std::size_t kDataEntrySize = 16;
constexpr int kStringsPerBlock = 16;

std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t le32(const std::uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

struct Section {
    std::uint32_t virtualAddress = 0;
    std::uint32_t virtualSize = 0;
    std::uint32_t rawSize = 0;
    std::uint32_t rawOffset = 0;
};

// The image with its section table: reads by file offset and by relative virtual address.
class PeImage {
public:
    PeImage(const ReadAtFunction& readAt, std::uint64_t size) : m_readAt(readAt), m_size(size) {}

    // Reads exactly out.size() bytes at a file offset, or fails.
    bool readFile(std::uint64_t offset, std::span<std::uint8_t> out) const {
        if (offset > m_size || out.size() > m_size - offset) return false;
        return out.empty() || m_readAt(offset, out) == out.size();
    }

    // Reads exactly out.size() bytes at an RVA. The whole range must lie in the file-backed
    // part of one section; bytes a loader would zero-fill are not data a resource may use.
    bool readRva(std::uint64_t rva, std::span<std::uint8_t> out) const {
        for (const Section& s : m_sections) {
            if (rva < s.virtualAddress) continue;
            const std::uint64_t into = rva - s.virtualAddress;
            const std::uint64_t span = std::max(s.virtualSize, s.rawSize);
            if (into >= span) continue;
            if (into > s.rawSize || out.size() > s.rawSize - into) return false;
            return readFile(static_cast<std::uint64_t>(s.rawOffset) + into, out);
        }
        return false;
    }

    // Parses the headers; false when this is not a PE image with a resource directory.
    bool load() {
        std::array<std::uint8_t, 64> mz{};
        if (!readFile(0, mz) || mz[0] != 'M' || mz[1] != 'Z') return false;
        const std::uint32_t peOffset = le32(&mz[0x3C]);

        std::array<std::uint8_t, 24> pe{};  // signature + COFF file header
        if (!readFile(peOffset, pe) || le32(&pe[0]) != kPeSignature) return false;
        const std::uint16_t sectionCount = le16(&pe[4 + 2]);
        const std::uint16_t optionalSize = le16(&pe[4 + 16]);

        std::vector<std::uint8_t> optional(optionalSize);
        if (!readFile(static_cast<std::uint64_t>(peOffset) + pe.size(), optional)) return false;
        if (optional.size() < 2) return false;
        std::size_t countAt = 0;
        switch (le16(optional.data())) {
        case kPe32Magic: countAt = 92; break;
        case kPe32PlusMagic: countAt = 108; break;
        default: return false;
        }
        const std::size_t dirsAt = countAt + 4;
        const std::size_t resourceAt = dirsAt + kResourceDirectoryIndex * 8;
        if (optional.size() < resourceAt + 8) return false;
        if (le32(&optional[countAt]) <= kResourceDirectoryIndex) return false;
        m_resourceRva = le32(&optional[resourceAt]);
        if (m_resourceRva == 0) return false;

        std::vector<std::uint8_t> table(static_cast<std::size_t>(sectionCount) * kSectionHeaderSize);
        if (!readFile(static_cast<std::uint64_t>(peOffset) + pe.size() + optionalSize, table))
            return false;
        m_sections.reserve(sectionCount);
        for (std::size_t i = 0; i < sectionCount; ++i) {
            const std::uint8_t* h = &table[i * kSectionHeaderSize];
            m_sections.push_back({le32(h + 12), le32(h + 8), le32(h + 16), le32(h + 20)});
        }
        return true;
    }

    std::uint32_t resourceRva() const { return m_resourceRva; }

private:
    const ReadAtFunction& m_readAt;
    std::uint64_t m_size;
    std::vector<Section> m_sections;
    std::uint32_t m_resourceRva = 0;
};

struct DirectoryEntry {
    std::uint32_t name;    // an id, or (high bit set) the offset of a name string
    std::uint32_t target;  // (high bit set) a subdirectory offset, else a data entry offset
};

// Reads the entries of the directory at `offset` (relative to the resource root). The
// count comes from the file; reading fails when the entries do not all lie in the section.
bool readDirectory(const PeImage& image, std::uint32_t offset, std::vector<DirectoryEntry>& entries) {
    const std::uint64_t rva = static_cast<std::uint64_t>(image.resourceRva()) + offset;
    std::array<std::uint8_t, kDirectoryHeaderSize> header{};
    if (!image.readRva(rva, header)) return false;
    const std::size_t count = static_cast<std::size_t>(le16(&header[12])) + le16(&header[14]);
    std::vector<std::uint8_t> raw(count * kDirectoryEntrySize);
    if (!image.readRva(rva + kDirectoryHeaderSize, raw)) return false;
    entries.clear();
    for (std::size_t i = 0; i < count; ++i)
        entries.push_back({le32(&raw[i * 8]), le32(&raw[i * 8 + 4])});
    return true;
}

// The subdirectory offset stored under a numeric id, if there is one.
std::optional<std::uint32_t> subdirectoryFor(const std::vector<DirectoryEntry>& entries, std::uint32_t id) {
    for (const DirectoryEntry& e : entries) {
        if ((e.name & kHighBit) != 0 || e.name != id) continue;
        if ((e.target & kHighBit) == 0) return std::nullopt;  // a leaf where a folder belongs
        return e.target & ~kHighBit;
    }
    return std::nullopt;
}

void appendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | cp >> 6);
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | cp >> 12);
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | cp >> 18);
        out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string utf16LeToUtf8(std::span<const std::uint8_t> bytes) {
    std::string out;
    const std::size_t units = bytes.size() / 2;
    for (std::size_t i = 0; i < units; ++i) {
        const std::uint32_t u = le16(&bytes[i * 2]);
        if (u >= 0xD800 && u < 0xDC00 && i + 1 < units) {
            const std::uint32_t low = le16(&bytes[(i + 1) * 2]);
            if (low >= 0xDC00 && low < 0xE000) {
                appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        appendUtf8(out, u >= 0xD800 && u < 0xE000 ? 0xFFFD : u);
    }
    return out;
}

} // namespace

std::optional<std::string> peStringResource(const ReadAtFunction& readAt, std::uint64_t imageSize,
                                            std::uint32_t id) {
    if (id > 0xFFFF) return std::nullopt;  // string ids are 16-bit
    PeImage image(readAt, imageSize);
    if (!image.load()) return std::nullopt;

    // Three levels, each followed by id: resource type, string block, language (the first).
    std::vector<DirectoryEntry> entries;
    if (!readDirectory(image, 0, entries)) return std::nullopt;
    const std::optional<std::uint32_t> typeDir = subdirectoryFor(entries, kRtString);
    if (!typeDir || !readDirectory(image, *typeDir, entries)) return std::nullopt;
    const std::optional<std::uint32_t> blockDir = subdirectoryFor(entries, id / kStringsPerBlock + 1);
    if (!blockDir || !readDirectory(image, *blockDir, entries) || entries.empty()) return std::nullopt;
    const std::uint32_t dataEntryOffset = entries.front().target;
    if ((dataEntryOffset & kHighBit) != 0) return std::nullopt;

    std::array<std::uint8_t, kDataEntrySize> dataEntry{};
    if (!image.readRva(static_cast<std::uint64_t>(image.resourceRva()) + dataEntryOffset, dataEntry))
        return std::nullopt;
    const std::uint64_t blockRva = le32(&dataEntry[0]);
    const std::uint64_t blockSize = le32(&dataEntry[4]);

    // The block holds sixteen strings, each a 16-bit length in UTF-16 units followed by
    // the units. Step over the ones before ours without reading their text.
    std::uint64_t pos = 0;
    const int index = static_cast<int>(id % kStringsPerBlock);
    for (int i = 0;; ++i) {
        std::array<std::uint8_t, 2> lengthBytes{};
        if (pos + 2 > blockSize || !image.readRva(blockRva + pos, lengthBytes)) return std::nullopt;
        const std::uint64_t textBytes = 2ull * le16(lengthBytes.data());
        pos += 2;
        if (pos + textBytes > blockSize) return std::nullopt;
        if (i == index) {
            if (textBytes == 0) return std::string();
            std::vector<std::uint8_t> text(static_cast<std::size_t>(textBytes));
            if (!image.readRva(blockRva + pos, text)) return std::nullopt;
            return utf16LeToUtf8(text);
        }
        pos += textBytes;
    }
}

std::optional<std::string> peStringResource(std::span<const std::uint8_t> image, std::uint32_t id) {
    const ReadAtFunction readAt = [image](std::uint64_t offset, std::span<std::uint8_t> out) {
        if (offset >= image.size()) return std::size_t{0};
        const std::size_t n = std::min<std::size_t>(out.size(), image.size() - offset);
        std::memcpy(out.data(), image.data() + offset, n);
        return n;
    };
    return peStringResource(readAt, image.size(), id);
}

std::optional<std::string> peStringResourceFromFile(const std::string& hostPath, std::uint32_t id) {
    const int fd = ::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    std::optional<std::string> result;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        const ReadAtFunction readAt = [fd](std::uint64_t offset, std::span<std::uint8_t> out) {
            std::size_t done = 0;
            while (done < out.size()) {
                const ssize_t n = ::pread(fd, out.data() + done, out.size() - done,
                                          static_cast<off_t>(offset + done));
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                done += static_cast<std::size_t>(n);
            }
            return done;
        };
        result = peStringResource(readAt, static_cast<std::uint64_t>(st.st_size), id);
    }
    ::close(fd);
    return result;
}

} // namespace varno::platform
