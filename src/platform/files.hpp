#pragma once
// Files and folders on the host.
//
// Components keep paths in their own form, with "\" between folders; toHostPath() and
// fromHostPath() convert at the one place a file is touched. A component path that starts
// with "\" is absolute ("\home\u\a.zip" is /home/u/a.zip); drive prefixes ("C:") have no
// host meaning and are stripped by the component rules before they get here.
//
// A "\" in a host path is an ordinary character of a name (a POSIX file name may hold
// it), never a separator: in component form it is a NUL byte, the one byte no host path
// can hold, which the component rules never split at and toHostPath turns back into "\".
// So the conversion is exact both ways, and the folder "a\..\b" a user names stays one
// folder called that. Only stored member names use "\" (or "/") as a separator; they are
// split into clean parts before they are joined to a host folder. A "/" in a component
// path passes through as a host "/".
//
// DOS attribute bits are mapped as: read-only <-> no write permission for the owner;
// hidden <-> the name starts with "."; directory <-> directory; the archive bit is always
// reported set on plain files; system and volume-label are never set.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace varno::platform {

inline constexpr std::uint32_t kAttrReadOnly = 0x01;
inline constexpr std::uint32_t kAttrHidden = 0x02;
inline constexpr std::uint32_t kAttrSystem = 0x04;
inline constexpr std::uint32_t kAttrVolumeId = 0x08;
inline constexpr std::uint32_t kAttrDirectory = 0x10;
inline constexpr std::uint32_t kAttrArchive = 0x20;

std::string toHostPath(std::string_view componentPath);   // "\" -> "/", NUL -> "\"
std::string fromHostPath(std::string_view hostPath);      // "/" -> "\", "\" -> NUL

// All of these take component paths.
bool fileExists(const std::string& path);       // anything but a folder (symlinks followed)
bool directoryExists(const std::string& path);
bool isSymlink(const std::string& path);
std::optional<std::uint64_t> fileSize(const std::string& path);
std::optional<std::uint32_t> fileAttributes(const std::string& path);  // DOS bits
bool setFileAttributes(const std::string& path, std::uint32_t dosAttributes);
// The file's type and permission bits (st_mode), as archivers of Unix hosts store them.
std::optional<std::uint32_t> fileUnixMode(const std::string& path);
std::optional<std::int64_t> fileModifiedUnixTime(const std::string& path);
std::optional<std::uint32_t> fileDosStamp(const std::string& path);
bool setFileModifiedUnixTime(const std::string& path, std::int64_t seconds);
bool setFileDosStamp(const std::string& path, std::uint32_t stamp);
bool createDirectories(const std::string& path);  // with all missing parents
bool removeFile(const std::string& path);
bool renameFile(const std::string& from, const std::string& to);  // atomic within a filesystem
// Flushes a folder's entries to the disk (fsync of the folder): a rename into it is then
// durable, not only atomic. False when the folder cannot be opened or synced.
bool syncDirectory(const std::string& path);

// Current folder, in component form with no trailing "\" (the root is "\").
std::string currentDirectory();
bool setCurrentDirectory(const std::string& path);

// The temporary folder ($TMPDIR or /tmp), component form with no trailing "\".
std::string tempDirectory();
// Creates a new empty file with a unique, unpredictable name (mkstemp) whose name starts
// with prefix, inside folder (tempDirectory() when empty). Returns its component path.
std::optional<std::string> makeTempFile(std::string_view prefix, const std::string& folder = {});

// Writes all of data to an open descriptor, retrying short writes and EINTR; false on any
// other failure (or fd < 0).
bool writeAllToDescriptor(int fd, std::span<const std::uint8_t> data);

// One open file, closed by the destructor. Reads and writes are unbuffered block
// operations; callers buffer where they need to.
class File {
public:
    enum class Mode {
        Read,          // existing file (not a folder), read-only
        CreateWrite,   // create or truncate, write-only; refuses a symlink and anything but a
                       // plain file (a FIFO or device of that name is left untouched)
        ReadWrite,     // existing plain file, read and write
    };

    File() = default;
    ~File();
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    bool open(const std::string& path, Mode mode);
    bool isOpen() const { return m_fd >= 0; }
    bool close();  // false when the close itself failed

    // Returns bytes read (0 at end), or -1 on error.
    std::int64_t read(std::span<std::uint8_t> out);
    // Reads exactly out.size() bytes unless the file ends or fails; returns the count read.
    std::size_t readFully(std::span<std::uint8_t> out);
    bool writeAll(std::span<const std::uint8_t> data);
    bool seek(std::uint64_t offset);
    std::optional<std::uint64_t> tell() const;
    std::optional<std::uint64_t> size() const;
    // Sets the modification time through the open descriptor (no path lookup, no link).
    bool setModifiedUnixTime(std::int64_t seconds);
    int fd() const { return m_fd; }

private:
    int m_fd = -1;
};

} // namespace varno::platform
