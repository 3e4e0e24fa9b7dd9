// varno-cli test ARCHIVE [--password-file FILE] [PATTERN...]
//
// Decodes every selected member (all, or those matching a PATTERN) with the extractor that
// serves the archive's kind and checks its CRC, writing nothing: the extraction run with its
// output discarded, so what passes here is what `extract` writes whole. One line per member
// ("OK NAME" / "FAILED NAME: reason") and a summary; exit status 1 when any member failed.
// An encrypted member takes the first line of --password-file, else the terminal is asked
// (without echo); a password is never taken from the command line, where other users of the
// machine could read it.
#include <optional>
#include <string>

#include "archive/framework/messages.hpp"
#include "cli/commands.hpp"
#include "cli/console.hpp"
#include "cli/extract_session.hpp"
#include "cli/write_session.hpp"

namespace varno::cli {

int cmdTest(Console& console, const Arguments& args) {
    ExtractionRequest request;
    request.mode = ExtractionMode::Test;
    std::optional<std::string> passwordFile;
    bool haveArchive = false;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& word = args[i];
        if (!optionsEnded && word == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && word.rfind("--password-file=", 0) == 0) {
            passwordFile = word.substr(16);
        } else if (!optionsEnded && word == "--password-file") {
            if (i + 1 >= args.size()) return console.usageError("--password-file needs a value");
            passwordFile = args[++i];
        } else if (!optionsEnded && word.size() > 1 && word[0] == '-') {
            return console.usageError("test: unknown option '" + word + "'");
        } else if (!haveArchive) {
            request.archive = word;
            haveArchive = true;
        } else {
            request.patterns.push_back(word);
        }
    }
    if (!haveArchive || request.archive.empty()) return console.usageError("test needs an archive");
    if (passwordFile) {
        const std::optional<std::string> password = readPasswordFile(*passwordFile);
        if (!password) {
            console.error(msg::OpenError, *passwordFile);
            return kExitArchiveError;
        }
        request.passwords.push_back(*password);
    }
    return runExtraction(console, request);
}

} // namespace varno::cli
