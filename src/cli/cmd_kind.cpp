// varno-cli kind [--json] FILE: the archive kind detection finds, its ordinal and where
// the archive starts inside the file.
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "archive/framework/detection.hpp"
#include "archive/framework/messages.hpp"
#include "archive/registry/registry.hpp"
#include "cli/commands.hpp"
#include "cli/console.hpp"
#include "cli/json_output.hpp"
#include "platform/files.hpp"

namespace varno::cli {

// --json may come anywhere; the first other word is the file, and any further word, or any other
// word starting with '-', is a usage error, though a lone '-' is taken as a file name.
int cmdKind(Console& console, const Arguments& args) {
    bool json = false;
    std::optional<std::string> file;
    for (const std::string& a : args) {
        if (a == "--json") json = true;
        else if (a.size() > 1 && a[0] == '-') return console.usageError("unknown option '" + a + "'");
        else if (file) return console.usageError("kind takes one file");
        else file = a;
    }
    if (!file || file->empty()) return console.usageError("kind needs a file");

    std::error_code ec;
    const std::filesystem::path host = std::filesystem::absolute(*file, ec);
    // If absolute() fails, the word is used as typed; either way the path is converted to the
    // component's form before the existence check and the detection.
    const std::string componentPath = platform::fromHostPath(ec ? *file : host.string());
    if (!platform::fileExists(componentPath)) {
        console.error(msg::OpenError, *file);
        return kExitArchiveError;
    }
    // The archive manager's reader looks this far back for a ZIP directory in an executable.
    const ArchiveDetection d = DetectArchive(componentPath, 32000);

    const std::string name = kindName(d.kind);
    // The JSON form also gives archiveSize and embeddedZipOffset, which the text form leaves out.
    if (json) {
        std::string j = "{\"file\":";
        appendJsonString(j, *file);
        j += ",\"kind\":";
        appendJsonString(j, name);
        j += ",\"kindCode\":" + std::to_string(static_cast<int>(d.kind));
        j += ",\"archiveStart\":" + std::to_string(d.archiveStart);
        j += ",\"archiveSize\":" + std::to_string(d.archiveSize);
        j += ",\"embeddedZipOffset\":" + std::to_string(d.embeddedZipOffset) + "}\n";
        console.out() << j;
    } else {
        console.out() << "Type: " << name << "\nKind code: " << static_cast<int>(d.kind)
                      << "\nArchive start: " << d.archiveStart << '\n';
    }
    // The result is printed before these checks, so a failed close or an unrecognised file still
    // shows its lines, then one error line and kExitArchiveError; a close failure is reported in
    // place of the atFileError one.
    if (d.closeFailed) {
        console.error(msg::CloseError, *file);
        return kExitArchiveError;
    }
    if (d.kind == atFileError) {
        console.error(msg::HeaderIdError, *file);
        return kExitArchiveError;
    }
    return kExitOk;
}

} // namespace varno::cli
