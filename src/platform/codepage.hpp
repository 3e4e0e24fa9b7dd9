#pragma once
// Code pages: the OEM page of archive names is CP437, the "ANSI" page is UTF-8.

#include <string>
#include <string_view>

namespace varno::platform {

// Every byte maps to one character; the result is valid UTF-8.
std::string cp437ToUtf8(std::string_view oem);
// Characters CP437 lacks become "_"; ASCII passes unchanged. Invalid UTF-8 bytes are
// taken as Latin-1 code points first.
std::string utf8ToCp437(std::string_view utf8);

// Well-formed UTF-8: no overlong forms, surrogates or values past U+10FFFF.
bool isValidUtf8(std::string_view text);

} // namespace varno::platform
