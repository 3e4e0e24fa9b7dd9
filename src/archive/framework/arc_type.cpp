/*
 * Tells whether an archive kind is one of the four ZIP kinds.
 */
#include "archive/framework/arc_type.hpp"

namespace varno {

bool isZipKind(TArcType kind) {
    return kind == atZIP || kind == atZipExe || kind == atZip250 || kind == atZip250Exe;
}

} // namespace varno
