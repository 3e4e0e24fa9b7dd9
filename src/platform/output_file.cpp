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

// Steps from the folder dir into its child name, creating it when missing; never follows
// a link. On success dir refers to the child.
OutputStatus stepInto(Fd& dir, const std::string& name) {
    int fd = ::openat(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        if (::mkdirat(dir.get(), name.c_str(), 0777) != 0 && errno != EEXIST)
            return OutputStatus::CreateFolderFailed;
        fd = ::openat(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) {
        // O_NOFOLLOW on a link gives ELOOP; with O_DIRECTORY some systems report ENOTDIR,
        // so look at the entry itself to tell a link from a plain file in the way.
        const int err = errno;
        struct stat st {};
        if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
            return OutputStatus::SymlinkRefused;
        if (err == ELOOP) return OutputStatus::SymlinkRefused;
        if (err == ENOTDIR) return OutputStatus::NotAFolder;
        return OutputStatus::CreateFolderFailed;
    }
    dir.reset(fd);
    return OutputStatus::Ok;
}

OutputStatus walkFolders(const std::string& base, std::span<const std::string> folders, Fd& dir) {
    if (const OutputStatus s = openBase(base, dir); s != OutputStatus::Ok) return s;
    for (const std::string& name : folders) {
        // The caller hands over clean names; anything that could leave the folder is a bug
        // upstream and is refused here rather than followed.
        if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
            return OutputStatus::CreateFolderFailed;
        if (const OutputStatus s = stepInto(dir, name); s != OutputStatus::Ok) return s;
    }
    return OutputStatus::Ok;
}

} // namespace

OutputStatus createFoldersBeneath(const std::string& base, std::span<const std::string> folders) {
    Fd dir;
    return walkFolders(base, folders, dir);
}

OutputStatus createSymlinkBeneath(const std::string& base, std::span<const std::string> folders,
                                  const std::string& leaf, const std::string& target) {
    if (leaf.empty() || leaf == "." || leaf == ".." || leaf.find('/') != std::string::npos || target.empty())
        return OutputStatus::OpenFailed;
    Fd dir;
    if (const OutputStatus s = walkFolders(base, folders, dir); s != OutputStatus::Ok) return s;
    struct stat st {};
    if (::fstatat(dir.get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(st.st_mode)) return OutputStatus::OpenFailed;
        if (::unlinkat(dir.get(), leaf.c_str(), 0) != 0) return OutputStatus::OpenFailed;
    }
    return ::symlinkat(target.c_str(), dir.get(), leaf.c_str()) == 0 ? OutputStatus::Ok : OutputStatus::OpenFailed;
}

OutputFile::~OutputFile() { close(); }

OutputStatus OutputFile::create(const std::string& base, std::span<const std::string> folders,
                                const std::string& leaf) {
    close();
    if (leaf.empty() || leaf == "." || leaf == ".." || leaf.find('/') != std::string::npos)
        return OutputStatus::OpenFailed;
    Fd dir;
    if (const OutputStatus s = walkFolders(base, folders, dir); s != OutputStatus::Ok) return s;

    struct stat st {};
    if (::fstatat(dir.get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode)) return OutputStatus::SymlinkRefused;
        if (!S_ISREG(st.st_mode)) return OutputStatus::OpenFailed;
        if (::unlinkat(dir.get(), leaf.c_str(), 0) != 0) return OutputStatus::OpenFailed;
    }
    const int fd = ::openat(dir.get(), leaf.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return errno == ELOOP ? OutputStatus::SymlinkRefused : OutputStatus::OpenFailed;
    m_fd = fd;
    // The folder stays open so the file can be removed by this name in this folder only.
    m_folderFd = dir.release();
    m_leaf = leaf;
    return OutputStatus::Ok;
}

bool OutputFile::writeAll(std::span<const std::uint8_t> data) { return writeAllToDescriptor(m_fd, data); }

bool OutputFile::setDosStamp(std::uint32_t stamp) {
    if (m_fd < 0) return false;
    const auto seconds = dosStampToUnixTime(stamp);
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
    return ::fchmod(m_fd, mode) == 0;
}

bool OutputFile::setUnixPermissions(std::uint32_t permissions) {
    if (m_fd < 0) return false;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // Set-user-id, set-group-id and sticky bits are never restored from an archive.
    return ::fchmod(m_fd, static_cast<mode_t>(permissions & 0777) & ~mask) == 0;
}

bool OutputFile::close() {
    if (m_folderFd >= 0) {
        ::close(m_folderFd);
        m_folderFd = -1;
    }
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
