#pragma once
// Archive-kind detection: classifies a file from its signature bytes, looking inside
// self-extracting executables too.

#include <cstdint>
#include <string>

#include "archive/framework/arc_type.hpp"

namespace varno {

struct ArchiveDetection {
    TArcType kind = atNA;
    std::int64_t archiveStart = 1;       // 1-based offset of the first archive header
    std::int64_t archiveSize = 0;        // file size in bytes
    std::uint32_t archiveDate = 29221;   // DOS stamp of the file (29221 when unreadable)
    std::int64_t embeddedZipOffset = 0;  // 0-based offset of a ZIP found through PE resources
    bool closeFailed = false;            // the caller reports 25115 when true
};

// path is in component form ("\" between folders). zipCmntBufSize bounds the end scan for a
// ZIP directory in an executable. An empty path gives atNA without touching the disk.
ArchiveDetection DetectArchive(const std::string& path, int zipCmntBufSize);

} // namespace varno
