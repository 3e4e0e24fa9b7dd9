// Archive-kind detection. This first version classifies the signature at the start of the
// file only; executables and TAR follow.
#include "archive/framework/detection.hpp"

#include <cstdio>

namespace varno {

ArchiveDetection DetectArchive(const std::string& path, int /*zipCmntBufSize*/) {
    ArchiveDetection d;
    if (path.empty()) return d;
    std::string host = path;
    for (char& c : host)
        if (c == '\\') c = '/';
    std::FILE* f = std::fopen(host.c_str(), "rb");
    if (!f) {
        d.kind = atFileError;
        return d;
    }
    unsigned char b[6] = {};
    const std::size_t n = std::fread(b, 1, sizeof b, f);
    std::fseek(f, 0, SEEK_END);
    d.archiveSize = std::ftell(f);
    std::fclose(f);
    if (n < 6) {
        d.kind = atFileError;
        return d;
    }
    const std::uint32_t v = b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24;
    d.kind = v == 0x04034B50u ? atZIP : atUnknown;
    return d;
}

} // namespace varno
