#include "platform/output_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "platform/datetime.hpp"
#include "platform/files.hpp"

namespace varno::platform {
namespace {

// Owns one descriptor for the folder walk.
class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    int release() {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void reset(int fd = -1) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

// Opens base as a folder, creating it (and its parents) when missing.
OutputStatus openBase(const std::string& base, Fd& out) {
    const std::string host = toHostPath(base.empty() ? std::string(".") : base);
    int fd = ::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        if (!createDirectories(base)) return OutputStatus::CreateFolderFailed;
        fd = ::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    if (fd < 0) return errno == ENOTDIR ? OutputStatus::NotAFolder : OutputStatus::CreateFolderFailed;
    out.reset(fd);
    return OutputStatus::Ok;
}

// A name that stays in its folder. The caller hands over clean names; anything that could
// leave the folder is a bug upstream and is refused here rather than followed.
bool isPlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// Enters the child name of the folder dir, creating it when missing; never follows a link.
// On success child is a new descriptor of the child folder.
OutputStatus enterFolder(int dir, const std::string& name, int& child) {
    int fd = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        if (::mkdirat(dir, name.c_str(), 0777) != 0 && errno != EEXIST) return OutputStatus::CreateFolderFailed;
        fd = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) {
        // O_NOFOLLOW on a link gives ELOOP; with O_DIRECTORY some systems report ENOTDIR,
        // so look at the entry itself to tell a link from a plain file in the way.
        const int err = errno;
        struct stat st {};
        if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
            return OutputStatus::SymlinkRefused;
        if (err == ELOOP) return OutputStatus::SymlinkRefused;
        if (err == ENOTDIR) return OutputStatus::NotAFolder;
        return OutputStatus::CreateFolderFailed;
    }
    child = fd;
    return OutputStatus::Ok;
}

// Creates leaf in the folder dir for writing, replacing a regular file of that name (unlinked,
// so a hard link or a read-only file is not written through) and refusing anything else.
// Returns the descriptor, or -1 with errno set (0 when the name is held by something that is
// refused, with status saying what).
int createLeaf(int dir, const std::string& leaf, OutputStatus& status) {
    constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    status = OutputStatus::Ok;
    // The name is usually free: try the create first and look at what is there only when it
    // is not (O_EXCL fails on any entry, a link included, without following it).
    int fd = ::openat(dir, leaf.c_str(), kFlags, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
    struct stat st {};
    if (::fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode)) status = OutputStatus::SymlinkRefused;
        else if (!S_ISREG(st.st_mode) || ::unlinkat(dir, leaf.c_str(), 0) != 0) status = OutputStatus::OpenFailed;
        if (status != OutputStatus::Ok) {
            errno = 0;
            return -1;
        }
    }
    fd = ::openat(dir, leaf.c_str(), kFlags, 0666);
    return fd;
}

} // namespace

// ---- OutputRun ----------------------------------------------------------------------------

OutputRun::~OutputRun() { close(); }

void OutputRun::truncate(std::size_t depth) {
    while (m_levels.size() > depth) {
        if (m_levels.back().fd >= 0) ::close(m_levels.back().fd);
        m_levels.pop_back();
    }
}

void OutputRun::close() {
    truncate(0);
    if (m_baseFd >= 0) ::close(m_baseFd);
    m_baseFd = -1;
    m_base.clear();
    m_lastStamp.reset();
    m_lastStampTime.reset();
    m_umask.reset();
}

std::size_t OutputRun::openFolderCount() const {
    std::size_t count = m_baseFd >= 0 ? 1 : 0;
    for (const Level& level : m_levels)
        if (level.fd >= 0) ++count;
    return count;
}

OutputStatus OutputRun::reachFolder(const std::string& base, std::span<const std::string> folders,
                                    int& folderFd) {
    folderFd = -1;
    if (m_baseFd < 0 || base != m_base) {
        truncate(0);
        if (m_baseFd >= 0) ::close(m_baseFd);
        m_baseFd = -1;
        Fd opened;
        if (const OutputStatus s = openBase(base, opened); s != OutputStatus::Ok) return s;
        m_baseFd = opened.release();
        m_base = base;
    }
    // The walk starts at the deepest open level the new path shares with the one held.
    std::size_t common = 0;
    while (common < folders.size() && common < m_levels.size() && m_levels[common].name == folders[common])
        ++common;
    std::size_t from = common;
    while (from > 0 && m_levels[from - 1].fd < 0) --from;
    truncate(from);

    int dir = from == 0 ? m_baseFd : m_levels[from - 1].fd;
    Fd passedThrough;  // a level walked through and not kept open
    for (std::size_t i = from; i < folders.size(); ++i) {
        const std::string& name = folders[i];
        if (!isPlainName(name)) return OutputStatus::CreateFolderFailed;
        int child = -1;
        if (const OutputStatus s = enterFolder(dir, name, child); s != OutputStatus::Ok) return s;
        if (i < kMaxOpenLevels || i + 1 == folders.size()) {
            m_levels.push_back(Level{name, child});
            passedThrough.reset();
        } else {
            m_levels.push_back(Level{name, -1});
            passedThrough.reset(child);
        }
        dir = child;
    }
    folderFd = dir;
    return OutputStatus::Ok;
}

std::optional<std::int64_t> OutputRun::unixTimeOfDosStamp(std::uint32_t stamp) {
    if (m_lastStamp != stamp) {
        m_lastStamp = stamp;
        m_lastStampTime = dosStampToUnixTime(stamp);
    }
    return m_lastStampTime;
}

std::uint32_t OutputRun::umask() {
    if (!m_umask) {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        m_umask = static_cast<std::uint32_t>(mask);
    }
    return *m_umask;
}

// ---- folders and links beneath a base -------------------------------------------------------

OutputStatus createFoldersBeneath(const std::string& base, std::span<const std::string> folders) {
    OutputRun run;
    int dir = -1;
    return run.reachFolder(base, folders, dir);
}

OutputStatus createSymlinkBeneath(const std::string& base, std::span<const std::string> folders,
                                  const std::string& leaf, const std::string& target) {
    if (!isPlainName(leaf) || target.empty()) return OutputStatus::OpenFailed;
    OutputRun run;
    int dir = -1;
    if (const OutputStatus s = run.reachFolder(base, folders, dir); s != OutputStatus::Ok) return s;
    struct stat st {};
    if (::fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(st.st_mode)) return OutputStatus::OpenFailed;
        if (::unlinkat(dir, leaf.c_str(), 0) != 0) return OutputStatus::OpenFailed;
    }
    return ::symlinkat(target.c_str(), dir, leaf.c_str()) == 0 ? OutputStatus::Ok : OutputStatus::OpenFailed;
}

// ---- OutputFile ---------------------------------------------------------------------------

OutputFile::~OutputFile() { close(); }

OutputStatus OutputFile::create(OutputRun& run, const std::string& base, std::span<const std::string> folders,
                                const std::string& leaf) {
    close();
    if (!isPlainName(leaf)) return OutputStatus::OpenFailed;
    for (int attempt = 0;; ++attempt) {
        int dir = -1;
        if (const OutputStatus s = run.reachFolder(base, folders, dir); s != OutputStatus::Ok) return s;
        OutputStatus refused = OutputStatus::Ok;
        const int fd = createLeaf(dir, leaf, refused);
        if (fd < 0) {
            if (refused != OutputStatus::Ok) return refused;
            if (errno == ENOENT && attempt == 0) {
                // A folder held open since an earlier file was removed meanwhile: walk (and
                // create) the folders again from the base.
                run.close();
                continue;
            }
            return errno == ELOOP ? OutputStatus::SymlinkRefused : OutputStatus::OpenFailed;
        }
        m_fd = fd;
        // The folder stays open (in run) so the file can be removed by this name in this
        // folder only.
        m_run = &run;
        m_folderFd = dir;
        m_leaf = leaf;
        return OutputStatus::Ok;
    }
}

bool OutputFile::writeAll(std::span<const std::uint8_t> data) { return writeAllToDescriptor(m_fd, data); }

bool OutputFile::setDosStamp(std::uint32_t stamp) {
    if (m_fd < 0) return false;
    const auto seconds = m_run ? m_run->unixTimeOfDosStamp(stamp) : dosStampToUnixTime(stamp);
    if (!seconds) return false;
    struct timespec times[2] {};
    times[0].tv_nsec = UTIME_OMIT;  // the access time stays as it is
    times[1].tv_sec = static_cast<time_t>(*seconds);
    return ::futimens(m_fd, times) == 0;
}

bool OutputFile::setDosAttributes(std::uint32_t attributes) {
    if (m_fd < 0) return false;
    struct stat st {};
    if (::fstat(m_fd, &st) != 0) return false;
    mode_t mode = st.st_mode & 07777;
    if (attributes & kAttrReadOnly)
        mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
    else
        mode |= S_IWUSR;
    // A file made writable by its creation needs no change, which is the usual case.
    if (mode == (st.st_mode & 07777)) return true;
    return ::fchmod(m_fd, mode) == 0;
}

bool OutputFile::setUnixPermissions(std::uint32_t permissions) {
    if (m_fd < 0) return false;
    mode_t mask = 0;
    if (m_run) {
        mask = static_cast<mode_t>(m_run->umask());
    } else {
        mask = ::umask(0);
        ::umask(mask);
    }
    // Set-user-id, set-group-id and sticky bits are never restored from an archive.
    return ::fchmod(m_fd, static_cast<mode_t>(permissions & 0777) & ~mask) == 0;
}

bool OutputFile::close() {
    m_folderFd = -1;  // the run's, not the file's
    m_run = nullptr;
    if (m_fd < 0) return true;
    const int fd = m_fd;
    m_fd = -1;
    return ::close(fd) == 0;
}

bool OutputFile::closeAndRemove() {
    if (m_fd < 0) return false;
    const bool removed = ::unlinkat(m_folderFd, m_leaf.c_str(), 0) == 0;
    close();
    return removed;
}

bool setDefaultFilePermissions(const std::string& path) {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return ::chmod(toHostPath(path).c_str(), 0666 & ~mask) == 0;
}

bool copyFilePermissions(const std::string& from, const std::string& to) {
    struct stat st {};
    if (::stat(toHostPath(from).c_str(), &st) != 0) return false;
    return ::chmod(toHostPath(to).c_str(), st.st_mode & 07777) == 0;
}

} // namespace varno::platform
