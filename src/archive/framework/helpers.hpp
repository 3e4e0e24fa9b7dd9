#pragma once
// Free helpers shared by the archive components: paths in component form ("\" between
// folders), the wildcard matcher, stamps, ratios, progress steps and volume names.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/datetime.hpp"

namespace varno {

// Path text helpers (component form).
std::string AppendBackslash(std::string_view text);   // "" stays ""; adds "\" when missing
std::string SlashToBackslash(std::string_view text);  // every "/" becomes "\"
std::string StripDrive(std::string_view path);        // drops "\", "X:\" or "...:" prefix
std::string fileNamePart(std::string_view path);      // after the last "\" or ":"
std::string folderPart(std::string_view path);        // up to and including the last "\" or ":"
bool HasWildcards(std::string_view pattern);             // contains "*" or "?"

// Symmetric wildcard match: either side may hold "*" and "?"; letters compare without
// regard to ASCII case; "*.*" matches every name. namesOnly compares file-name parts only.
// Runs in polynomial time whatever the patterns (results of sub-matches are memoised).
bool MatchWildcards(std::string_view a, std::string_view b, bool namesOnly);

// Scans every character; each 0-7 is the next octal digit, anything else is skipped.
std::int64_t OctalToInt(std::string_view text);
// Exchanges the 16-bit halves (date-then-time stamps to the DOS order).
constexpr std::uint32_t SwapWords(std::uint32_t x) { return (x >> 16) | (x << 16); }

// A DOS stamp as a date-time; 0 or an invalid stamp gives 1980-01-01 00:00.
TDateTime DosStampToDateTime(std::uint32_t stamp);
// The local date and time of a count of seconds since 1970-01-01 00:00:00 UTC.
TDateTime UnixTimeToDateTime(std::int64_t seconds);

// Percent saved, 0-255 as a byte (see the .cpp for the exact rounding rules).
std::uint8_t CompressionRatio(std::int64_t packed, std::int64_t unpacked);

// Whether a progress notification is due; updates percent. force notifies on every change.
bool ProgressStep(bool force, int step, std::uint8_t& percent, std::int64_t total, std::int64_t done);

// ARJ volume naming: X.ARJ, X.A01 ... X.A99, X.100 ... X.999. On entry name is the current
// volume's path and number the decimal count so far; on return dir, name, number and
// fullPath describe the next volume (name and fullPath empty past 999).
void NextArjVolumeName(std::string& dir, std::string& name, std::string& number, std::string& fullPath);

// True when the file exists and has none of read-only, hidden, system, folder, volume label.
bool IsPlainFile(const std::string& path);

// The temporary folder, and a new unique temporary file in it whose name starts with the
// first two characters of prefix ("BH" when empty). Throws E_RAISE(25134) on failure.
std::string TempDirectory();
std::string MakeTempFileName(std::string_view prefix);

} // namespace varno
