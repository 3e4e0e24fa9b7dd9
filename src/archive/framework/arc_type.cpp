#include "archive/framework/arc_type.hpp"

#include <array>

namespace varno {
namespace {

constexpr std::array<std::string_view, kArcTypeCount> kDisplayNames{
    "Not avail.", "Unsupport.", "File Error", "Unknown   ",
    "ARC       ", "ARC SFX   ", "ARJ       ", "ARJ SFX   ", "BH        ", "BH  SFX   ",
    "CAB       ", "GZip      ", "HA        ", "LHA       ", "LHA SFX   ", "LZH       ",
    "LZH SFX   ", "PAK       ", "PAK SFX   ", "RAR       ", "RAR SFX   ", "TAR       ",
    "ZIP       ", "ZIP SFX   ", "ZIP250    ", "ZIP250 SFX", "ZOO       ",
};

} // namespace

std::string_view arcTypeDisplayName(TArcType kind) {
    return kind < kArcTypeCount ? kDisplayNames[kind] : kDisplayNames[atUnknown];
}

bool CanCompress(TArcType kind) {
    return kind == atBH || kind == atLHA || kind == atLZH || kind == atZIP;
}

bool CanExtract(TArcType kind) {
    switch (kind) {
    case atARC: case atArcExe: case atARJ: case atArjExe: case atBH: case atBHExe:
    case atCAB: case atGZip: case atLHA: case atLhaExe: case atLZH: case atLzhExe:
    case atRAR: case atRarExe: case atTAR: case atZIP: case atZipExe: case atZip250:
    case atZip250Exe: case atZOO:
        return true;
    default:
        return false;
    }
}

bool CanEncrypt(TArcType kind) { return kind == atBH || kind == atZIP; }

bool isZipKind(TArcType kind) {
    return kind == atZIP || kind == atZipExe || kind == atZip250 || kind == atZip250Exe;
}

} // namespace varno
