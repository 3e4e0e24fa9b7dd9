#pragma once
// The walkers' names for the header field readers and text rules of the format units
// (archive/formats/fields.hpp and names.hpp), where they live once.

#include "archive/formats/fields.hpp"
#include "archive/formats/names.hpp"

namespace varno::catalogue {

using formats::archiveTextToUtf8;
using formats::asChars;
using formats::isValidUtf8;
using formats::toComponentName;
using formats::trimBlanks;
using formats::u16At;
using formats::u32At;
using formats::u64At;
using formats::u8At;
using formats::upToZero;

} // namespace varno::catalogue
