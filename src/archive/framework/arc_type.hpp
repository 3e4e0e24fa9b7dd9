#pragma once
// The archive kinds, in their fixed order (ordinals are reported to callers), with the
// 10-character display names shown after "Type: ".

#include <cstdint>
#include <string_view>

namespace varno {

enum TArcType : std::uint8_t {
    atNA, atUnsupported, atFileError, atUnknown,
    atARC, atArcExe, atARJ, atArjExe, atBH, atBHExe, atCAB, atGZip, atHA,
    atLHA, atLhaExe, atLZH, atLzhExe, atPAK, atPakExe, atRAR, atRarExe, atTAR,
    atZIP, atZipExe, atZip250, atZip250Exe, atZOO,
};

inline constexpr int kArcTypeCount = atZOO + 1;

// Exactly 10 characters, blank-padded on the right ("ZIP       ", "BH  SFX   ").
std::string_view arcTypeDisplayName(TArcType kind);

// The kinds the writers serve, the extractors serve, and that take passwords on write.
bool CanCompress(TArcType kind);
bool CanExtract(TArcType kind);
bool CanEncrypt(TArcType kind);

bool isZipKind(TArcType kind);  // atZIP, atZipExe, atZip250, atZip250Exe

} // namespace varno
