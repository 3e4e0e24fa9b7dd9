#pragma once
// The archive kinds, in their fixed order (ordinals are reported to callers).
//
// What each kind is called, its extensions and which components serve it (CanExtract,
// CanCompress, CanEncrypt) are the registry's: archive/registry/registry.hpp.

#include <cstdint>

namespace varno {

enum TArcType : std::uint8_t {
    atNA, atUnsupported, atFileError, atUnknown,
    atARC, atArcExe, atARJ, atArjExe, atBH, atBHExe, atCAB, atGZip, atHA,
    atLHA, atLhaExe, atLZH, atLzhExe, atPAK, atPakExe, atRAR, atRarExe, atTAR,
    atZIP, atZipExe, atZip250, atZip250Exe, atZOO,
};

inline constexpr int kArcTypeCount = atZOO + 1;

bool isZipKind(TArcType kind);  // atZIP, atZipExe, atZip250, atZip250Exe

} // namespace varno
