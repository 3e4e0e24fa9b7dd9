#pragma once
// Text from archives made safe for a terminal, and the UTF-8 check the JSON writer shares.
//
// Member names and comments are outside input: a name holding an escape sequence would
// otherwise move the cursor, recolour or retitle the terminal, or hide text. terminalText()
// shows every such character as a visible escape:
//   tab, line feed, carriage return        \t  \n  \r
//   other C0 controls, DEL, invalid UTF-8   \xNN   (the byte, two lowercase hex digits)
//   C1 controls (U+0080-U+009F) and the     \uNNNN (the code point)
//   bidirectional marks and overrides
// Everything else, including valid non-ASCII UTF-8, passes unchanged. A backslash stays a
// backslash (folder columns show "\" between stored folders), so "\x1b" in the output may
// also be a name that holds those four characters; the escapes exist to keep the terminal
// safe and the text readable, not to be decoded again.

#include <cstddef>
#include <string>
#include <string_view>

namespace varno::cli {

// Length of the valid UTF-8 sequence starting at text[i], or 0 when it is not one
// (overlong forms, surrogates and code points above U+10FFFF are not valid).
std::size_t utf8SequenceLength(std::string_view text, std::size_t i);

// text with control characters and invalid bytes escaped as above.
std::string terminalText(std::string_view text);

} // namespace varno::cli
