#pragma once
// The method names the catalogue shows, per kind and method number.

#include <string>

#include "archive/framework/arc_type.hpp"

namespace varno {

// What besides the method number decides a name.
struct MethodNameHints {
    unsigned zipFlags = 0;  // ZIP general-purpose flags (deflate options)
    bool folder = false;    // the member is a folder (ZIP/RAR folder attribute, ARJ file type 3,
                            // a TAR name whose file-name part is empty)
};

// For LHA and LZH, method is the fourth character of the method field ('5' in -lh5-).
std::string MethodName(TArcType kind, int method, MethodNameHints hints = {});

} // namespace varno
