#pragma once
// Minimal JSON text for the --json output of varno-cli commands.

#include <string>
#include <string_view>

namespace varno::cli {

// Appends text as a JSON string literal, quotes included. Control characters (C0, DEL and
// C1) are escaped as \u00XX or their short forms; bytes that are not valid UTF-8 become
// U+FFFD, so the output is always valid JSON and safe to show on a terminal.
void appendJsonString(std::string& out, std::string_view text);

} // namespace varno::cli
