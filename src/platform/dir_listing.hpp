#pragma once
// Listing one folder, with each entry's DOS view (attributes and stamp) as files.hpp maps
// them. Writers gather files to add through this.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace varno::platform {

struct DirEntry {
    std::string name;              // the entry's own name, no folder
    bool isDirectory = false;      // after following a link
    bool isSymlink = false;        // the entry itself is a symbolic link
    std::uint64_t size = 0;        // bytes, 0 for folders
    std::uint32_t dosStamp = 0;    // modification time as a DOS stamp (local time)
    std::uint32_t attributes = 0;  // DOS attribute bits (kAttr* of files.hpp)
};

// The entries of folder (component path) sorted by name (byte order), without "." and "..".
// Entries that vanish while being listed, and dangling links, are left out. nullopt when
// the folder cannot be read.
std::optional<std::vector<DirEntry>> listDirectory(const std::string& folder);

} // namespace varno::platform
