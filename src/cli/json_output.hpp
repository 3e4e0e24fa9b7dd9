#pragma once
// Minimal JSON text for the --json output of varno-cli commands.

#include <string>
#include <string_view>

namespace varno::cli {

// Appends text as a JSON string literal, quotes included. Control characters are escaped;
// bytes that are not valid UTF-8 become U+FFFD, so the output is always valid JSON.
void appendJsonString(std::string& out, std::string_view text);

} // namespace varno::cli
