// Host file operations behind the component path form.
#include "platform/files.hpp"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/datetime.hpp"

namespace varno::platform {
namespace {

// A host "\" of a name in component form (see files.hpp).
constexpr char kHostBackslash = '\0';

// An empty host path fails without calling stat. stat follows links, so callers see a link's
// target and a dangling link as absent.
bool statPath(const std::string& path, struct stat& st) {
    const std::string host = toHostPath(path);
    return !host.empty() && ::stat(host.c_str(), &st) == 0;
}

// Strips the separators a host folder name may end with, keeping a lone root.
std::string withoutTrailingSlashes(std::string host) {
    while (host.size() > 1 && host.back() == '/') host.pop_back();
    // Example: "/tmp//" becomes "/tmp" while "/" stays "/".
    return host;
}

// Ignores trailing slashes, then returns the text after the last one: "a/b/" gives "b", a name
// without a slash comes back whole, and "/" gives an empty view.
std::string_view lastComponent(std::string_view host) {
    while (host.size() > 1 && host.back() == '/') host.remove_suffix(1);
    const auto slash = host.rfind('/');
    return slash == std::string_view::npos ? host : host.substr(slash + 1);
}

} // namespace

// The component separator '\' becomes '/', and kHostBackslash becomes a literal host backslash.
// fromHostPath applies the inverse mapping, so a host name containing '\' survives the round trip.
std::string toHostPath(std::string_view componentPath) {
    std::string host(componentPath);
    for (char& c : host) {
        if (c == '\\')
            c = '/';
        else if (c == kHostBackslash)
            c = '\\';
    }
    return host;
}

std::string fromHostPath(std::string_view hostPath) {
    std::string component(hostPath);
    for (char& c : component) {
        if (c == '\\')
            c = kHostBackslash;
        else if (c == '/')
            c = '\\';
    }
    return component;
}

bool fileExists(const std::string& path) {
    struct stat st{};
    return statPath(path, st) && !S_ISDIR(st.st_mode);
}

bool directoryExists(const std::string& path) {
    struct stat st{};
    return statPath(path, st) && S_ISDIR(st.st_mode);
}

// Trailing slashes are stripped first, because a path like "link/" makes lstat resolve the link
// instead of reporting it.
bool isSymlink(const std::string& path) {
    const std::string host = withoutTrailingSlashes(toHostPath(path));
    struct stat st{};
    return !host.empty() && ::lstat(host.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::optional<std::uint64_t> fileSize(const std::string& path) {
    struct stat st{};
    if (!statPath(path, st) || st.st_size < 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

std::optional<std::uint32_t> fileAttributes(const std::string& path) {
    struct stat st{};
    if (!statPath(path, st)) return std::nullopt;
    std::uint32_t attributes = 0;
    if ((st.st_mode & S_IWUSR) == 0) attributes |= kAttrReadOnly;
    const std::string host = toHostPath(path);
    const std::string_view name = lastComponent(host);
    // The size check excludes ".", and ".." is excluded explicitly, so only real dot-names are
    // hidden. Every result carries either the Directory or the Archive bit.
    if (name.size() > 1 && name.front() == '.' && name != "..") attributes |= kAttrHidden;
    if (S_ISDIR(st.st_mode))
        attributes |= kAttrDirectory;
    else
        attributes |= kAttrArchive;
    return attributes;
}

std::optional<std::uint32_t> fileUnixMode(const std::string& path) {
    struct stat st{};
    if (!statPath(path, st)) return std::nullopt;
    return static_cast<std::uint32_t>(st.st_mode);
}

bool setFileAttributes(const std::string& path, std::uint32_t dosAttributes) {
    const std::string host = toHostPath(path);
    struct stat st{};
    // chmod follows links; a link could point anywhere, so it is left alone.
    if (host.empty() || ::lstat(host.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return false;
    // Keeps only the permission bits. Read-only clears all three write bits, while not read-only
    // adds only the owner's. Example: 0664 becomes 0444, and 0444 becomes 0644. chmod is skipped
    // when nothing changes.
    mode_t mode = st.st_mode & 07777;
    if (dosAttributes & kAttrReadOnly)
        mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
    else
        mode |= S_IWUSR;
    // Hidden, system, archive and volume-label bits have no host equivalent to set.
    return mode == (st.st_mode & 07777) || ::chmod(host.c_str(), mode) == 0;
}

std::optional<std::int64_t> fileModifiedUnixTime(const std::string& path) {
    struct stat st{};
    if (!statPath(path, st)) return std::nullopt;
    // Whole seconds only; the nanosecond part of the time is dropped.
    return static_cast<std::int64_t>(st.st_mtim.tv_sec);
}

std::optional<std::uint32_t> fileDosStamp(const std::string& path) {
    const auto t = fileModifiedUnixTime(path);
    if (!t) return std::nullopt;
    return unixTimeToDosStamp(*t);
}

bool setFileModifiedUnixTime(const std::string& path, std::int64_t seconds) {
    const std::string host = toHostPath(path);
    if (host.empty()) return false;
    struct timespec times[2]{};
    times[0].tv_nsec = UTIME_OMIT;  // the access time stays as it is
    // tv_nsec stays 0, so the stored time is a whole second.
    times[1].tv_sec = static_cast<time_t>(seconds);
    // A link's own time is set, never that of the file it points to.
    return ::utimensat(AT_FDCWD, host.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

bool setFileDosStamp(const std::string& path, std::uint32_t stamp) {
    const auto t = dosStampToUnixTime(stamp);
    return t && setFileModifiedUnixTime(path, *t);
}

bool createDirectories(const std::string& path) {
    const std::string host = toHostPath(path);
    if (host.empty()) return false;
    std::error_code ec;
    // The error code is ignored: success is decided by whether a directory exists afterwards, so
    // an already existing folder counts.
    std::filesystem::create_directories(host, ec);
    struct stat st{};
    return ::stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool removeFile(const std::string& path) {
    const std::string host = toHostPath(path);
    return !host.empty() && ::unlink(host.c_str()) == 0;
}

bool renameFile(const std::string& from, const std::string& to) {
    const std::string hostFrom = toHostPath(from);
    const std::string hostTo = toHostPath(to);
    // POSIX rename replaces an existing destination.
    return !hostFrom.empty() && !hostTo.empty() && ::rename(hostFrom.c_str(), hostTo.c_str()) == 0;
}

bool syncDirectory(const std::string& path) {
    const std::string host = toHostPath(path);
    if (host.empty()) return false;
    // Syncing the folder's own descriptor flushes its entries, such as a file just created or
    // renamed inside it.
    const int fd = ::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

std::string currentDirectory() {
    std::vector<char> buffer(4096);
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        // Example: a path needing more than 4096 bytes retries at 8192, then keeps doubling up to
        // 2 MiB. Failure at that size, or any error other than ERANGE, returns the component root
        // "\".
        if (errno != ERANGE || buffer.size() > (1u << 20)) return "\\";
        buffer.resize(buffer.size() * 2);
    }
    return fromHostPath(withoutTrailingSlashes(buffer.data()));
}

bool setCurrentDirectory(const std::string& path) {
    const std::string host = toHostPath(path);
    return !host.empty() && ::chdir(host.c_str()) == 0;
}

std::string tempDirectory() {
    const char* env = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp.
    std::string host = env != nullptr && *env != '\0' ? env : "/tmp";
    return fromHostPath(withoutTrailingSlashes(std::move(host)));
}

std::optional<std::string> makeTempFile(std::string_view prefix, const std::string& folder) {
    // The prefix is part of a name: a separator in it would place the file elsewhere.
    if (prefix.find_first_of("/\\") != std::string_view::npos) return std::nullopt;
    const std::string base = folder.empty() ? tempDirectory() : folder;
    std::string pattern = toHostPath(base);
    // Adds a separator unless the folder already ends with one. mkstemp replaces the trailing
    // XXXXXX and creates the file exclusively.
    if (pattern.empty() || pattern.back() != '/') pattern += '/';
    pattern += prefix;
    pattern += "XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0) return std::nullopt;
    // mkstemp gives no way to ask for close-on-exec atomically; set it before anyone can fork.
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    // EINTR is treated as closed, as in File::close. On a real close error the new file is
    // removed; otherwise it stays on disk empty and its component path is returned.
    if (::close(fd) != 0 && errno != EINTR) {
        ::unlink(name.data());
        return std::nullopt;
    }
    return fromHostPath(name.data());
}

// ---- File -------------------------------------------------------------------------

File::~File() {
    if (m_fd >= 0) ::close(m_fd);
}

// Moving transfers the descriptor and leaves the source at -1, so only one object ever closes it.
File::File(File&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        // A self-move is skipped, which would otherwise close the descriptor being kept.
        if (m_fd >= 0) ::close(m_fd);
        m_fd = other.m_fd;
        other.m_fd = -1;
    }
    return *this;
}

bool File::open(const std::string& path, Mode mode) {
    // Any previously open descriptor is closed first, so a failed open leaves the object closed.
    close();
    const std::string host = toHostPath(path);
    if (host.empty()) return false;
    // O_NONBLOCK keeps opening a FIFO from waiting for a partner; it is cleared once the file
    // is known to be something we accept.
    int flags = O_CLOEXEC | O_NONBLOCK;
    switch (mode) {
    case Mode::Read: flags |= O_RDONLY; break;
    // No O_TRUNC here: the file is truncated only after it proved to be a plain file, so a
    // device or FIFO that happens to carry the name is never touched. O_NOFOLLOW refuses a
    // symbolic link in the last component, so nothing is written through one.
    case Mode::CreateWrite: flags |= O_WRONLY | O_CREAT | O_NOFOLLOW; break;
    case Mode::ReadWrite: flags |= O_RDWR; break;
    }
    // 0666 is used only when O_CREAT makes a new file, and the process umask still applies.
    const int fd = ::open(host.c_str(), flags, 0666);
    if (fd < 0) return false;
    struct stat st{};
    bool usable = ::fstat(fd, &st) == 0;
    // Read accepts anything but a directory, including FIFOs and devices; both write modes accept
    // only a regular file.
    if (usable) usable = mode == Mode::Read ? !S_ISDIR(st.st_mode) : S_ISREG(st.st_mode);
    if (usable && mode == Mode::CreateWrite) usable = ::ftruncate(fd, 0) == 0;
    if (usable) {
        const int fdFlags = ::fcntl(fd, F_GETFL);
        // Clears O_NONBLOCK so that later reads and writes block normally.
        usable = fdFlags >= 0 && ::fcntl(fd, F_SETFL, fdFlags & ~O_NONBLOCK) == 0;
    }
    if (!usable) {
        // errno is saved across close, so the caller sees the cause of the failure rather than
        // close's result.
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return false;
    }
    m_fd = fd;
    return true;
}

bool File::close() {
    if (m_fd < 0) return true;
    const int fd = m_fd;
    // m_fd is reset before closing, so the object counts as closed even if close fails; closing an
    // already closed File returns true.
    m_fd = -1;
    // On Linux the descriptor is gone even when close reports EINTR; only real errors count.
    return ::close(fd) == 0 || errno == EINTR;
}

std::int64_t File::read(std::span<std::uint8_t> out) {
    if (m_fd < 0) return -1;
    // Returns -1 when closed or on error, 0 for an empty span or at end of file. Interrupted reads
    // are retried, and one call may return fewer bytes than asked.
    if (out.empty()) return 0;
    for (;;) {
        const ssize_t n = ::read(m_fd, out.data(), out.size());
        if (n >= 0) return static_cast<std::int64_t>(n);
        if (errno != EINTR) return -1;
    }
}

std::size_t File::readFully(std::span<std::uint8_t> out) {
    std::size_t total = 0;
    while (total < out.size()) {
        const std::int64_t n = read(out.subspan(total));
        // Stops at end of file or on error alike, so a short count is the only sign either
        // happened.
        if (n <= 0) break;
        total += static_cast<std::size_t>(n);
    }
    return total;
}

bool writeAllToDescriptor(int fd, std::span<const std::uint8_t> data) {
    if (fd < 0) return false;
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A write that accepts nothing counts as failure, so the loop cannot spin without
        // progress; partial writes advance the span and continue.
        if (n == 0) return false;
        data = data.subspan(static_cast<std::size_t>(n));
    }
    return true;
}

bool File::writeAll(std::span<const std::uint8_t> data) { return writeAllToDescriptor(m_fd, data); }

bool File::seek(std::uint64_t offset) {
    // Offsets beyond off_t's range are refused before the cast. Success requires lseek to land
    // exactly on the offset.
    if (m_fd < 0 || offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return false;
    return ::lseek(m_fd, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset);
}

std::optional<std::uint64_t> File::tell() const {
    if (m_fd < 0) return std::nullopt;
    // lseek on a pipe or FIFO fails, giving nullopt.
    const off_t pos = ::lseek(m_fd, 0, SEEK_CUR);
    if (pos < 0) return std::nullopt;
    return static_cast<std::uint64_t>(pos);
}

std::optional<std::uint64_t> File::size() const {
    struct stat st{};
    // Measures the open descriptor, not the path, so it follows the file even if it has been
    // renamed.
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0 || st.st_size < 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

bool File::setModifiedUnixTime(std::int64_t seconds) {
    if (m_fd < 0) return false;
    struct timespec times[2]{};
    times[0].tv_nsec = UTIME_OMIT;
    // Same time rule as setFileModifiedUnixTime: the access time is kept and nanoseconds are 0.
    times[1].tv_sec = static_cast<time_t>(seconds);
    return ::futimens(m_fd, times) == 0;
}

} // namespace varno::platform
