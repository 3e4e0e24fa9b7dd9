#pragma once
// String resources of Windows executables (PE32 and PE32+), read from the file's bytes.
//
// Self-extracting archives record where their archive starts as decimal text in the string
// table of the stub program. This reader walks the resource directory the way a
// data-only module load would: MZ header -> PE header -> section table -> resource
// directory (type RT_STRING, then the string block id/16 + 1, then its first language) ->
// the block's sixteen length-prefixed UTF-16 strings.
//
// The file is untrusted. Every offset, size and count is checked against the image before
// it is used, reads never leave the image, and the walk has a fixed depth of three levels,
// so a directory entry pointing back at its own directory cannot make it loop.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace varno::platform {

// Reads up to out.size() bytes starting at offset; returns how many it gave (fewer at the
// end of the data or on a read error).
using ReadAtFunction = std::function<std::size_t(std::uint64_t offset, std::span<std::uint8_t> out)>;

// String resource `id` of a PE image, as UTF-8. nullopt when the image is not a PE file,
// has no resource directory, or has no string with that id; the text otherwise (it may be
// empty: a string table stores its unused slots as empty strings). Unpaired UTF-16
// surrogates become U+FFFD.
std::optional<std::string> peStringResource(const ReadAtFunction& readAt, std::uint64_t imageSize,
                                            std::uint32_t id);
std::optional<std::string> peStringResource(std::span<const std::uint8_t> image, std::uint32_t id);
// The same for a file given by its host path; nullopt also when it cannot be read.
std::optional<std::string> peStringResourceFromFile(const std::string& hostPath, std::uint32_t id);

} // namespace varno::platform
