#pragma once
// Lists an archive on disk the way the archive manager does (ArchiveFile set, so detection
// runs, then TVevAR::Activate) and collects every reported member with its fields.

#include <filesystem>
#include <string>
#include <vector>

#include "archive/catalogue/catalogue_walker.hpp"
#include "archive/catalogue/vevar.hpp"
#include "archive/registry/registry.hpp"

namespace varno::testing {

struct VevarListing {
    bool activated = false;
    TArcType kind = atNA;
    std::vector<CatalogueEntry> members;  // offset is OnRead's Offset
    std::vector<std::string> volumeNames; // VolumeName at each OnRead
    std::vector<int> errors;
    std::string archiveComment;
    int totals = -1;
    std::int64_t totalPacked = 0, totalUnpacked = 0;
};

// componentPath uses "\" separators. Missing volumes are declined.
inline VevarListing listThroughVevar(const std::string& componentPath, bool showBlankDirs = false) {
    // Setting ArchiveFile may change the current folder; the caller's stays.
    const std::filesystem::path startFolder = std::filesystem::current_path();
    VevarListing out;
    TVevAR r(makeCatalogueWalker);
    r.SetShowBlankDirs(showBlankDirs);
    r.OnRead = [&out](TZipCommon& s, std::int64_t offset, int) {
        CatalogueEntry e;
        e.fileName = s.FileName;
        e.packedSize = s.PackedSize;
        e.unpackedSize = s.UnpackedSize;
        e.fileDate = s.FileDate;
        e.fileCrc = s.FileCRC;
        e.encrypted = s.Encrypted;
        e.methodCode = s.MethodCode;
        e.methodName = s.MethodName;
        e.versionMadeBy = s.VersionMadeBy;
        e.versionNeeded = s.VersionNeeded;
        e.internalAttr = static_cast<std::uint16_t>(s.InternalAttr);
        e.externalAttr = s.ExternalAttr;
        e.comment = s.FileComment;
        e.offset = offset;
        out.members.push_back(e);
        out.volumeNames.push_back(s.VolumeName);
    };
    r.OnTotals = [&out](TZipCommon& s, int n) {
        out.totals = n;
        out.totalPacked = s.TotalPacked;
        out.totalUnpacked = s.TotalUnpacked;
        out.archiveComment = s.ArchiveComment.value_or("");
    };
    r.OnError = [&out](TZipCommon&, const std::string&, const std::string&, int code) { out.errors.push_back(code); };
    r.OnNextVolume = [](TZipCommon&, std::string&, std::string&, const std::string&, bool& cancel) { cancel = true; };
    r.SetArchiveFile(componentPath);
    out.kind = r.ArcType();
    out.activated = r.Activate();
    std::error_code ec;
    std::filesystem::current_path(startFolder, ec);
    return out;
}

} // namespace varno::testing
