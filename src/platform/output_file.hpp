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
#include <optional>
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

// What the output files of one extraction run share, kept from one file to the next: the
// folders below the base that are open, the umask and the last DOS stamp converted. The
// run owns it and closes it when it ends; nothing of it outlives the run.
//
// Members of an archive come grouped by folder, so the next file's folder is usually the one
// already open, or shares most of its path with it: only the components past the longest
// open prefix are walked, each still entered with O_NOFOLLOW | O_DIRECTORY and created when
// missing. An open descriptor refers to the folder that was entered, not to its name: if the
// folder is renamed or replaced by a link after it was entered, later files still go into
// that real folder (wherever it now is), never where a link points, so no write escapes
// through the cache.
class OutputRun {
public:
    OutputRun() = default;
    ~OutputRun();
    OutputRun(const OutputRun&) = delete;
    OutputRun& operator=(const OutputRun&) = delete;

    // The descriptor of base\folders..., entered (and created) as createFoldersBeneath does.
    // It belongs to this object and stays valid until the next reachFolder() or close().
    OutputStatus reachFolder(const std::string& base, std::span<const std::string> folders, int& folderFd);
    // Closes every folder and forgets what was cached; the next file walks from the base.
    void close();
    // How many folder descriptors are held open (the base included).
    std::size_t openFolderCount() const;

    // The Unix time of a DOS stamp (local time); the last conversion is kept, since the
    // files of an archive often share their stamp and each conversion reads the time zone.
    std::optional<std::int64_t> unixTimeOfDosStamp(std::uint32_t stamp);
    // The process's umask, read at the first call of the run (reading it means setting it).
    std::uint32_t umask();

private:
    // Levels kept open below the base: the first kMaxOpenLevels and the last one reached.
    // Folders between are walked through and closed, so absurdly deep names cannot use up
    // the descriptors.
    static constexpr std::size_t kMaxOpenLevels = 32;
    struct Level {
        std::string name;
        int fd = -1;  // -1: walked through, not kept open
    };
    void truncate(std::size_t depth);

    std::string m_base;
    int m_baseFd = -1;
    std::vector<Level> m_levels;  // m_levels[i] is base\m_levels[0].name\...\m_levels[i].name
    std::optional<std::uint32_t> m_lastStamp;
    std::optional<std::int64_t> m_lastStampTime;
    std::optional<std::uint32_t> m_umask;
};

// One output file, opened write-only; closed by the destructor.
class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates (or replaces) base\folders...\leaf, reaching the folder through run, which must
    // stay open (and serve no other file) while this file is open. An existing regular file
    // is unlinked first and a fresh one created, so a hard link or a read-only file in the
    // way is not written through; an existing link or folder under that name is refused. A
    // held folder that was removed since the last file is walked and created again.
    OutputStatus create(OutputRun& run, const std::string& base, std::span<const std::string> folders,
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
    OutputRun* m_run = nullptr;  // the run whose folder the file is in
    int m_folderFd = -1;         // that folder, held open by m_run while the file is open
    std::string m_leaf;
};

// Gives path the permissions a newly created file of this user would get (0666 less the
// umask). Temporary files are created 0600; a finished archive must not keep that.
bool setDefaultFilePermissions(const std::string& path);
// Copies the permission bits of from onto to.
bool copyFilePermissions(const std::string& from, const std::string& to);

} // namespace varno::platform
