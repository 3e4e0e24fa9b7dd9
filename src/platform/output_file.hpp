#pragma once
// Output files that stay inside the folder they were meant for.
//
// An extracted file is named by outside input (the archive), so it is created through the
// folder chain below a base folder one step at a time (openat with O_NOFOLLOW), never by a
// path string: a symbolic link anywhere below the base, planted before or during the run,
// cannot redirect the write. The base folder itself is the user's choice and may be a link.
//
// Paths are in component form ("\" between folders), like the rest of platform/.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace varno::platform {

enum class OutputStatus {
    Ok,
    SymlinkRefused,       // a folder below the base, or the file itself, is a symbolic link
    NotAFolder,           // a folder of the chain exists as something else
    CreateFolderFailed,   // the base or a folder below it could not be created
    OpenFailed,           // the file could not be created (permissions, a folder in the way...)
};

// Creates base (with its parents, following links: it is the user's folder) and then each
// of folders below it, refusing links. Returns the first problem met.
OutputStatus createFoldersBeneath(const std::string& base, std::span<const std::string> folders);

// Creates the symbolic link base\folders...\leaf with the given target text, through the same
// link-refusing folder chain as output files. An existing file or link of that name is
// replaced (the link itself, never what it points to); a folder in the way is OpenFailed.
// Whether the target text is acceptable is the caller's judgement.
OutputStatus createSymlinkBeneath(const std::string& base, std::span<const std::string> folders,
                                  const std::string& leaf, const std::string& target);

// One output file, opened write-only; closed by the destructor.
class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates (or replaces) base\folders...\leaf. An existing regular file is unlinked first
    // and a fresh one created, so a hard link or a read-only file in the way is not written
    // through; an existing link or folder under that name is refused.
    OutputStatus create(const std::string& base, std::span<const std::string> folders,
                        const std::string& leaf);

    bool isOpen() const { return m_fd >= 0; }
    bool writeAll(std::span<const std::uint8_t> data);
    // Sets the modification (and access) time of the open file from a DOS stamp (local time).
    bool setDosStamp(std::uint32_t stamp);
    // Applies the DOS read-only bit to the open file's permissions; other bits have no host
    // meaning here (hidden is a matter of the name, which is the archive's own).
    bool setDosAttributes(std::uint32_t attributes);
    // Gives the open file the permission bits of a Unix mode, without set-id and sticky bits
    // and under the process's umask, as a file created with that mode would have.
    bool setUnixPermissions(std::uint32_t permissions);
    bool close();  // false when the close itself failed
    // Closes the file and removes it (by its name in the folder it was created in).
    bool closeAndRemove();

private:
    int m_fd = -1;
    int m_folderFd = -1;  // the folder the file was created in
    std::string m_leaf;
};

// Gives path the permissions a newly created file of this user would get (0666 less the
// umask). Temporary files are created 0600; a finished archive must not keep that.
bool setDefaultFilePermissions(const std::string& path);
// Copies the permission bits of from onto to.
bool copyFilePermissions(const std::string& from, const std::string& to);

} // namespace varno::platform
