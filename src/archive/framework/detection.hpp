#pragma once
// Archive-kind detection: classifies a file from its signature bytes, looking inside
// self-extracting executables too.

#include <cstdint>
#include <span>
#include <string>

#include "archive/framework/arc_type.hpp"

namespace varno {

// How the archive inside the file was found.
enum class DetectionProbe : std::uint8_t {
    None,              // nothing found (or the file could not be read)
    FileStart,         // signature at offset 0, or a TAR header block
    ResourceOffset,    // at the offset an executable's string resource 1-4 names
    ImageEnd,          // right after the executable image the MZ header describes
    ZipDirectoryScan,  // a ZIP found from its end record (the ZIP format unit's rule),
                       // in an executable or behind data of any kind
    MarkerScan,        // a RAR marker found by scanning the start of an executable
};

struct ArchiveDetection {
    TArcType kind = atNA;
    std::int64_t archiveStart = 1;       // 1-based offset of the first archive header
    std::int64_t archiveSize = 0;        // file size in bytes
    std::uint32_t archiveDate = 29221;   // DOS stamp of the file (29221 when unreadable)
    std::int64_t embeddedZipOffset = 0;  // 0-based offset of a ZIP found through PE resources
                                         // (its own offsets count from there), else 0
    bool closeFailed = false;            // the caller reports 25115 when true
    DetectionProbe probe = DetectionProbe::None;
};

// path is in component form ("\" between folders). An empty path gives atNA without touching
// the disk. zipCmntBufSize (the components' ZipCmntBufSize) does not bound the search for a
// ZIP end record: ZIP archives are found by the ZIP format unit's one rule, which allows the
// longest comment, so that detection, listing and extraction agree on every archive.
// Only regular files are opened; anything else (a folder, a device, a pipe) is atFileError.
ArchiveDetection DetectArchive(const std::string& path, int zipCmntBufSize);

// Where a 32-bit little-endian signature value was read.
enum class SignaturePlace : std::uint8_t { FileStart, InsideExecutable };

struct SignatureMatch {
    TArcType kind = atUnknown;
    std::int64_t fixedStart = 0;  // when not 0, the archive start this signature implies
};

// The signature table, tested in its fixed order.
SignatureMatch ClassifySignature(std::uint32_t value, SignaturePlace place);

// The same from the bytes at the place (at least 4; up to lha::kMethodIdEnd are looked at).
// An LHA header whose method id is whole in them is LHA whatever its first two bytes are: its
// size and checksum bytes may read as another format's signature (a 31-byte header whose
// checksum is 0x8B or 0x9D starts like GZIP, a 26-byte one whose checksum is 8 like ARC), and
// the table, which tests those first, would take the archive for that format.
SignatureMatch ClassifySignature(std::span<const std::uint8_t> bytes, SignaturePlace place);

} // namespace varno
