/*
 * Lists one folder with opendir and readdir, skipping "." and "..". Each name is stat'ed relative
 * to the open directory, first without following links to learn whether it is one, then following
 * a link for its type, size, time and mode. Permission and name give the DOS attribute bits.
 * Entries are sorted by name before being returned.
 */
#include "platform/dir_listing.hpp"

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "platform/datetime.hpp"
#include "platform/files.hpp"

namespace varno::platform {

std::optional<std::vector<DirEntry>> listDirectory(const std::string& folder) {
    // An empty folder means the current directory.
    const std::string host = toHostPath(folder.empty() ? std::string(".") : folder);
    DIR* dir = ::opendir(host.c_str());
    if (!dir) return std::nullopt;
    const int dfd = ::dirfd(dir);
    std::vector<DirEntry> entries;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat lst {};
        // A name that cannot be stat'ed any more, such as one removed since readdir, is skipped.
        if (::fstatat(dfd, name.c_str(), &lst, AT_SYMLINK_NOFOLLOW) != 0) continue;
        struct stat st = lst;
        const bool link = S_ISLNK(lst.st_mode);
        if (link && ::fstatat(dfd, name.c_str(), &st, 0) != 0) continue;  // dangling
        DirEntry d;
        d.name = name;
        d.isSymlink = link;
        d.isDirectory = S_ISDIR(st.st_mode);
        d.size = d.isDirectory ? 0 : static_cast<std::uint64_t>(st.st_size);
        d.dosStamp = unixTimeToDosStamp(static_cast<std::int64_t>(st.st_mtime));
        std::uint32_t attr = 0;
        if ((st.st_mode & S_IWUSR) == 0) attr |= kAttrReadOnly;
        // Any name beginning with '.' counts as hidden.
        if (name[0] == '.') attr |= kAttrHidden;
        if (d.isDirectory)
            attr |= kAttrDirectory;
        else
            attr |= kAttrArchive;
        d.attributes = attr;
        entries.push_back(std::move(d));
    }
    ::closedir(dir);
    // The sort makes the result independent of readdir's unspecified order.
    std::sort(entries.begin(), entries.end(),
              [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return entries;
}

} // namespace varno::platform
