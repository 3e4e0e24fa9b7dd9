#pragma once
// The text rules of stored names and comments that the formats share.
//
// Names inside the components use "\" between folders and UTF-8 text. A format unit turns
// its stored bytes into that form once, with these rules, so the catalogue, the extractor
// and pattern matching all see the same name.

#include <string>
#include <string_view>

#include "platform/codepage.hpp"

namespace varno::formats {

// The bytes up to the first zero (all of them when there is none).
std::string_view upToZero(std::string_view raw);

// Removes leading and trailing blanks and control characters (bytes 0 to 32).
std::string_view trimBlanks(std::string_view raw);

using platform::isValidUtf8;

// Text of a name or comment from a kind with no code-page marker: bytes that already form
// valid UTF-8 (archives made on Unix, plain ASCII) are kept, anything else is taken as
// CP437, the code page of DOS archivers.
std::string archiveTextToUtf8(std::string_view raw);

// A stored name in component form: "/" becomes "\".
std::string toComponentName(std::string name);

// Folder text whose parts are separated by a byte of 0xFF (LHA's folder headers): every
// 0xFF becomes "\". Runs on the stored bytes, before they are decoded as text.
std::string folderSeparatorsToBackslash(std::string_view raw);

// "dir" + "name" with one "\" between them (none when the folder is empty or already ends
// in a separator).
std::string joinFolderAndName(std::string folder, std::string_view name);

} // namespace varno::formats
