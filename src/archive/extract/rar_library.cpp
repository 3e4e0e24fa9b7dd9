// The RAR library's seven calls on our RAR format unit (headers, volumes) and libarchive
// (member data). See rar_library.hpp for what the calls promise.
#include "archive/extract/rar_library.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <vector>

#include "archive/formats/rar.hpp"
#include "archive/framework/run_io.hpp"
#include "codecs/crc.hpp"
#include "platform/datetime.hpp"
#include "platform/files.hpp"

namespace varno::rarlib {
namespace {

// More volumes than any set has (the old naming ends at .z99); a longer chain is damage.
constexpr std::size_t kMaxVolumes = 100000;
// How often a missing volume is asked for before it counts as given up.
constexpr int kVolumeAsks = 4;
// A DOS stamp for members without a time: 1980-01-01 00:00.
constexpr std::uint32_t kDosEpochStamp = 0x00210000;
constexpr unsigned kRar5Method0 = 0x30;
constexpr std::uint32_t kUnixTypeMask = 0xF000;
constexpr std::uint32_t kUnixSymlink = 0xA000;

// One member as the headers tell it, its parts joined.
struct Member {
    RARHeaderData header;
    bool hasCrc = false;
    bool decodable = true;       // a method libarchive decodes
    bool incomplete = false;     // a later part is in a volume that is missing
};

std::string comparableName(std::string name) {
    std::replace(name.begin(), name.end(), '\\', '/');
    while (!name.empty() && name.back() == '/') name.pop_back();
    return name;
}

bool isAscii(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

} // namespace

class RarArchive {
public:
    explicit RarArchive(std::string path) : m_firstPath(std::move(path)) {}
    ~RarArchive() {
        if (m_la != nullptr) archive_read_free(m_la);
    }
    RarArchive(const RarArchive&) = delete;
    RarArchive& operator=(const RarArchive&) = delete;

    // Checks the first volume; ERAR_SUCCESS or why it cannot be used.
    int open();
    int readHeader(RARHeaderData& header);
    int processFile(int operation);
    void setPassword(const std::string& password) { m_password = password; }

    RarProcessDataProc processData;
    RarChangeVolProc changeVolume;

private:
    // The volume set, walked once.
    void walkSet();
    // Walks one volume from its first block after the main header; false when the headers
    // are damaged. `more` says whether a next volume follows.
    bool walkVolume(std::size_t volume, std::int64_t first, bool& more);
    void addMember(const RARHeaderData& h, bool hasCrc, bool splitBefore, bool splitAfter, bool decodable);
    // The next volume's path, asked for when missing; nullopt when there is none to be had.
    std::optional<std::string> nextVolume(const std::string& current);
    // Reads the marker and main header of the volume at path; the first block's offset.
    std::optional<std::int64_t> openVolume(const std::string& path, bool first, int& error);

    // libarchive, moved to the entry of member index.
    int reachEntry(std::size_t index);
    int readData(const Member& m, bool deliver);

    std::string m_firstPath;
    rar::Version m_version = rar::Version::Rar15;
    bool m_newNaming = false;
    bool m_solid = false;
    BufferedFile m_file;          // the volume being walked
    std::vector<std::string> m_volumes;
    std::set<std::string> m_seen;
    std::vector<Member> m_members;
    bool m_walked = false;
    bool m_damaged = false;       // the headers end in damage
    bool m_volumeMissing = false; // the set ends at a volume that was not there
    std::size_t m_next = 0;       // the member the next RARReadHeader reports
    std::optional<std::size_t> m_current;  // reported and not processed yet
    std::string m_password;

    archive* m_la = nullptr;
    bool m_laFailed = false;
    std::size_t m_laEntries = 0;  // entries libarchive has read
};

// ---- the volume set -----------------------------------------------------------------------

std::optional<std::int64_t> RarArchive::openVolume(const std::string& path, bool first, int& error) {
    m_file.close();
    if (!m_file.open(path, platform::File::Mode::Read)) {
        error = ERAR_EOPEN;
        return std::nullopt;
    }
    const formats::ReadAt readAt = [this](std::int64_t offset, std::span<std::uint8_t> out) -> std::size_t {
        return offset >= 0 && m_file.seek(static_cast<std::uint64_t>(offset)) ? m_file.readFully(out) : 0;
    };
    // A self-extracting stub may come first (only the first volume of a set has one).
    const std::optional<std::int64_t> base = first ? rar::findMarker(readAt, rar::kSfxSearchLimit) : 0;
    const std::vector<std::uint8_t> marker = formats::readBytes(readAt, base.value_or(0), rar::kMarker5Size);
    const std::optional<rar::Version> version = base ? rar::identify(marker) : std::nullopt;
    if (!version || (!first && *version != m_version)) {
        error = first ? ERAR_UNKNOWN_FORMAT : ERAR_BAD_ARCHIVE;
        return std::nullopt;
    }
    m_version = *version;
    if (m_version == rar::Version::Rar15) {
        const rar::Block15Result main = rar::readBlock15(readAt, *base + static_cast<std::int64_t>(rar::kMarker15Size));
        if (main.status != rar::Status::Ok || main.block.type != rar::block15::kMain) {
            error = ERAR_BAD_ARCHIVE;
            return std::nullopt;
        }
        if ((main.block.flags & rar::flag15::kEncryptedHeaders) != 0) {
            error = ERAR_ENCRYPTED;
            return std::nullopt;
        }
        if (first) {
            m_newNaming = (main.block.flags & rar::flag15::kNewVolumeNaming) != 0;
            m_solid = (main.block.flags & rar::flag15::kSolid) != 0;
        }
        return main.block.nextOffset;
    }
    const rar::Block5Result main = rar::readBlock5(readAt, *base + static_cast<std::int64_t>(rar::kMarker5Size));
    if (main.status == rar::Status::Ok && main.block.type == rar::block5::kEncryption) {
        error = ERAR_ENCRYPTED;
        return std::nullopt;
    }
    if (main.status != rar::Status::Ok || !main.block.crcMatches || main.block.type != rar::block5::kMain) {
        error = ERAR_BAD_ARCHIVE;
        return std::nullopt;
    }
    if (first) m_newNaming = true;
    return main.block.nextOffset;
}

int RarArchive::open() {
    int error = ERAR_SUCCESS;
    if (!openVolume(m_firstPath, true, error)) return error;
    m_file.close();
    return ERAR_SUCCESS;
}

std::optional<std::string> RarArchive::nextVolume(const std::string& current) {
    std::string name = rar::nextVolumeName(current, m_newNaming);
    if (name.empty() || m_volumes.size() >= kMaxVolumes) return std::nullopt;
    for (int ask = 0; ask <= kVolumeAsks; ++ask) {
        if (platform::fileExists(name)) {
            if (!m_seen.insert(name).second) return std::nullopt;  // a loop of names
            if (changeVolume && changeVolume(name, RAR_VOL_NOTIFY) != 1) return std::nullopt;
            return name;
        }
        if (ask == kVolumeAsks || !changeVolume || changeVolume(name, RAR_VOL_ASK) != 1) break;
    }
    m_volumeMissing = true;
    return std::nullopt;
}

void RarArchive::walkSet() {
    m_walked = true;
    std::string path = m_firstPath;
    m_seen.insert(path);
    for (bool first = true;; first = false) {
        int error = ERAR_SUCCESS;
        const std::optional<std::int64_t> start = openVolume(path, first, error);
        if (!start) {
            // A volume that is there but is not one of this set: the set is damaged there.
            m_damaged = true;
            break;
        }
        m_volumes.push_back(path);
        bool more = false;
        if (!walkVolume(m_volumes.size() - 1, *start, more)) {
            m_damaged = true;
            break;
        }
        if (!more) break;
        const std::optional<std::string> next = nextVolume(path);
        if (!next) break;
        path = *next;
    }
    m_file.close();
    // A member still waiting for its later parts cannot be given.
    if (!m_members.empty() && (m_members.back().header.Flags & RHDF_SPLITAFTER) != 0) m_members.back().incomplete = true;
}

void RarArchive::addMember(const RARHeaderData& h, bool hasCrc, bool splitBefore, bool splitAfter, bool decodable) {
    if (splitBefore && !m_members.empty() && (m_members.back().header.Flags & RHDF_SPLITAFTER) != 0) {
        // The next part of the member before: sizes add up, the last part's CRC is the file's.
        Member& m = m_members.back();
        m.header.PackSize += h.PackSize;
        m.header.FileCRC = h.FileCRC;
        m.hasCrc = hasCrc;
        m.header.Flags = (m.header.Flags & ~RHDF_SPLITAFTER) | (splitAfter ? RHDF_SPLITAFTER : 0);
        return;
    }
    Member m;
    m.header = h;
    // A part whose start is in a volume before the first one read (a set opened at a later
    // volume) is a member all the same, as libarchive reports it; its data cannot be given.
    if (splitBefore) m.header.Flags |= RHDF_SPLITBEFORE;
    m.hasCrc = hasCrc;
    m.decodable = decodable;
    if (splitAfter) m.header.Flags |= RHDF_SPLITAFTER;
    m_members.push_back(std::move(m));
}

bool RarArchive::walkVolume(std::size_t volume, std::int64_t first, bool& more) {
    const formats::ReadAt readAt = [this](std::int64_t offset, std::span<std::uint8_t> out) -> std::size_t {
        return offset >= 0 && m_file.seek(static_cast<std::uint64_t>(offset)) ? m_file.readFully(out) : 0;
    };
    const auto size = static_cast<std::int64_t>(m_file.size().value_or(0));
    bool sawSplitAfter = false;
    std::int64_t at = first;
    for (;;) {
        if (at >= size) {
            // Old volumes end without an end block: a member cut at the end goes on.
            more = sawSplitAfter;
            return at == size;
        }
        if (m_version == rar::Version::Rar15) {
            const rar::Block15Result r = rar::readBlock15(readAt, at);
            if (r.status != rar::Status::Ok) return false;
            const rar::Block15& b = r.block;
            if (b.nextOffset <= at) return false;
            if (b.type == rar::block15::kEnd) {
                more = (b.flags & rar::flag15::kNextVolume) != 0 || sawSplitAfter;
                return true;
            }
            if (b.type == rar::block15::kFile && b.file) {
                const rar::FileHeader15& f = *b.file;
                RARHeaderData h;
                h.ArcName = m_volumes[volume];
                h.FileName = f.name;
                h.PackSize = f.packedSize;
                h.UnpSize = f.unpackedSize;
                h.HostOS = f.hostOs == 3 ? kHostUnix : (f.hostOs == 2 ? kHostWindows : kHostDos);
                h.FileCRC = f.fileCrc;
                h.FileTime = f.dosStamp;
                h.UnpVer = f.unpackVersion;
                h.Method = f.method;
                h.FileAttr = f.attributes;
                h.Flags = (f.encrypted() ? RHDF_ENCRYPTED : 0) | (f.isDirectory() ? RHDF_DIRECTORY : 0) |
                          (m_solid ? RHDF_SOLID : 0);
                h.isSymlink = h.HostOS == kHostUnix && (f.attributes & kUnixTypeMask) == kUnixSymlink;
                // libarchive decodes RAR 2.9 to 4 (unpack versions 29 and 36); stored data of
                // any version is copied.
                const bool decodable = f.method == 0x30 || f.unpackVersion == 29 || f.unpackVersion == 36;
                addMember(h, true, f.splitBefore(), f.splitAfter(), decodable);
                sawSplitAfter = f.splitAfter();
            }
            at = b.nextOffset;
            continue;
        }
        const rar::Block5Result r = rar::readBlock5(readAt, at);
        if (r.status != rar::Status::Ok || !r.block.crcMatches) return false;
        const rar::Block5& b = r.block;
        if (b.nextOffset <= at) return false;
        if (b.type == rar::block5::kEnd) {
            more = (b.typeFlags & rar::flag5::kNotLastVolume) != 0;
            return true;
        }
        if (b.type == rar::block5::kFile && b.file) {
            const rar::FileHeader5& f = *b.file;
            RARHeaderData h;
            h.ArcName = m_volumes[volume];
            h.FileName = f.name;
            h.PackSize = b.dataSize;
            h.UnpSize = f.unpackedSize;
            h.HostOS = f.hostOs == 1 ? kHostUnix : kHostWindows;
            h.FileCRC = f.crc.value_or(0);
            h.FileTime = f.mtime ? platform::unixTimeToDosStamp(*f.mtime) : kDosEpochStamp;
            h.UnpVer = f.algorithmVersion() == 0 ? 50 : 70;
            h.Method = kRar5Method0 + static_cast<unsigned>(f.method());
            h.FileAttr = static_cast<std::uint32_t>(f.attributes);
            const bool solid = (f.compression & 0x40) != 0;
            h.Flags = (f.encrypted ? RHDF_ENCRYPTED : 0) | (f.isDirectory() ? RHDF_DIRECTORY : 0) |
                      (solid ? RHDF_SOLID : 0);
            h.isSymlink = h.HostOS == kHostUnix && (f.attributes & kUnixTypeMask) == kUnixSymlink;
            const bool decodable = f.method() == 0 || f.algorithmVersion() == 0;
            addMember(h, f.crc.has_value(), b.splitBefore(), b.splitAfter(), decodable);
            sawSplitAfter = b.splitAfter();
        }
        at = b.nextOffset;
    }
}

// ---- headers ------------------------------------------------------------------------------

int RarArchive::readHeader(RARHeaderData& header) {
    if (!m_walked) walkSet();
    if (m_current) {
        // Read and not processed: skipped.
        processFile(RAR_SKIP);
    }
    if (m_next >= m_members.size()) {
        if (m_damaged) return ERAR_BAD_DATA;
        if (m_volumeMissing) return ERAR_EOPEN;
        return ERAR_END_ARCHIVE;
    }
    const Member& m = m_members[m_next];
    if (m.incomplete && m_volumeMissing) return ERAR_EOPEN;
    if (m.incomplete) return ERAR_BAD_DATA;
    header = m.header;
    m_current = m_next++;
    return ERAR_SUCCESS;
}

// ---- data ---------------------------------------------------------------------------------

int RarArchive::reachEntry(std::size_t index) {
    if (m_laFailed) {
        // libarchive stops for good after a fault. Members of a solid stream depend on what
        // came before, so they stay lost; any other member is reached by reading the set
        // again from its start (passing over members costs only seeks there).
        if ((m_members[index].header.Flags & RHDF_SOLID) != 0) return ERAR_BAD_DATA;
        archive_read_free(m_la);
        m_la = nullptr;
        m_laEntries = 0;
        m_laFailed = false;
    }
    if (m_la == nullptr) {
        m_la = archive_read_new();
        if (m_la == nullptr) return ERAR_NO_MEMORY;
        archive_read_support_format_rar(m_la);
        archive_read_support_format_rar5(m_la);
        std::vector<std::string> hostNames;
        for (const std::string& v : m_volumes) hostNames.push_back(platform::toHostPath(v));
        std::vector<const char*> names;
        for (const std::string& n : hostNames) names.push_back(n.c_str());
        names.push_back(nullptr);
        if (archive_read_open_filenames(m_la, names.data(), 64 * 1024) != ARCHIVE_OK) {
            m_laFailed = true;
            return ERAR_EREAD;
        }
    }
    // libarchive reports the members the headers do, in the same order; skipping an entry
    // decodes it when the archive is solid.
    while (m_laEntries <= index) {
        archive_entry* entry = nullptr;
        const int r = archive_read_next_header(m_la, &entry);
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
            m_laFailed = true;
            return ERAR_BAD_DATA;
        }
        const RARHeaderData& expected = m_members[m_laEntries].header;
        ++m_laEntries;
        const bool isDir = archive_entry_filetype(entry) == AE_IFDIR;
        const bool expectDir = (expected.Flags & RHDF_DIRECTORY) != 0;
        const la_int64_t size = archive_entry_size(entry);
        const char* utf8 = archive_entry_pathname_utf8(entry);
        const std::string theirs = utf8 != nullptr ? comparableName(utf8) : std::string();
        const std::string ours = comparableName(expected.FileName);
        const bool namesDiffer = utf8 != nullptr && isAscii(theirs) && isAscii(ours) && theirs != ours;
        const bool sizesDiffer = !isDir && !expected.isSymlink && archive_entry_size_is_set(entry) != 0 &&
                                 static_cast<std::uint64_t>(size) != expected.UnpSize;
        if (isDir != expectDir || namesDiffer || sizesDiffer) {
            // The two readers no longer agree on the member sequence: the data cannot be placed.
            m_laFailed = true;
            return ERAR_BAD_DATA;
        }
    }
    return ERAR_SUCCESS;
}

int RarArchive::readData(const Member& m, bool deliver) {
    std::uint32_t crc = 0xFFFFFFFFu;
    std::uint64_t produced = 0;
    static constexpr std::uint8_t kZeros[4096] = {};
    const auto take = [&](std::span<const std::uint8_t> block) -> bool {
        produced += block.size();
        crc = crc32Update(crc, block);
        return !deliver || !processData || processData(block) == 1;
    };
    for (;;) {
        const void* buffer = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0;
        const int r = archive_read_data_block(m_la, &buffer, &size, &offset);
        if (r == ARCHIVE_EOF) break;
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
            m_laFailed = true;
            return ERAR_BAD_DATA;
        }
        const auto at = static_cast<std::uint64_t>(offset);
        if (offset < 0 || at < produced || at > m.header.UnpSize || size > m.header.UnpSize - at)
            return ERAR_BAD_DATA;  // out of order, or more than the member holds
        // A gap is a run of zeros (sparse data).
        while (produced < at) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(at - produced, sizeof kZeros));
            if (!take(std::span<const std::uint8_t>(kZeros, n))) return ERAR_EWRITE;
        }
        if (size == 0) continue;
        if (!take(std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(buffer), size))) return ERAR_EWRITE;
    }
    if (produced != m.header.UnpSize) return ERAR_BAD_DATA;
    if (m.hasCrc && ~crc != m.header.FileCRC) return ERAR_BAD_DATA;
    return ERAR_SUCCESS;
}

int RarArchive::processFile(int operation) {
    if (!m_current) return ERAR_BAD_DATA;
    const std::size_t index = *m_current;
    m_current.reset();
    const Member& m = m_members[index];
    // Skipping needs nothing: libarchive passes over (or, solid, decodes) the member when a
    // later one is wanted. Folders and links have no data of their own to give.
    if (operation == RAR_SKIP || (m.header.Flags & RHDF_DIRECTORY) != 0) return ERAR_SUCCESS;
    if ((m.header.Flags & RHDF_ENCRYPTED) != 0) return ERAR_ENCRYPTED;
    if (!m.decodable) return ERAR_UNSUPPORTED_METHOD;
    if ((m.header.Flags & RHDF_SPLITBEFORE) != 0) return ERAR_BAD_DATA;
    if (const int r = reachEntry(index); r != ERAR_SUCCESS) return r;
    return readData(m, operation == RAR_EXTRACT || operation == RAR_TEST);
}

// ---- the calls ----------------------------------------------------------------------------

RarHandle RAROpenArchive(RAROpenArchiveData& data) {
    data.CmtSize = 0;
    data.CmtState = 0;
    std::unique_ptr<RarArchive> archive(new (std::nothrow) RarArchive(data.ArcName));
    if (!archive) {
        data.OpenResult = ERAR_NO_MEMORY;
        return nullptr;
    }
    data.OpenResult = static_cast<unsigned>(archive->open());
    if (data.OpenResult != ERAR_SUCCESS) return nullptr;
    return archive.release();
}

void RARSetProcessDataProc(RarHandle handle, RarProcessDataProc proc) {
    if (handle != nullptr) handle->processData = std::move(proc);
}

void RARSetChangeVolProc(RarHandle handle, RarChangeVolProc proc) {
    if (handle != nullptr) handle->changeVolume = std::move(proc);
}

int RARReadHeader(RarHandle handle, RARHeaderData& header) {
    if (handle == nullptr) return ERAR_BAD_ARCHIVE;
    try {
        return handle->readHeader(header);
    } catch (const std::bad_alloc&) {
        return ERAR_NO_MEMORY;
    }
}

void RARSetPassword(RarHandle handle, const std::string& password) {
    if (handle != nullptr) handle->setPassword(password);
}

int RARProcessFile(RarHandle handle, int operation, const std::string& /*destPath*/, const std::string& /*destName*/) {
    if (handle == nullptr) return ERAR_BAD_ARCHIVE;
    try {
        return handle->processFile(operation);
    } catch (const std::bad_alloc&) {
        return ERAR_NO_MEMORY;
    }
}

int RARCloseArchive(RarHandle handle) {
    delete handle;
    return ERAR_SUCCESS;
}

} // namespace varno::rarlib
