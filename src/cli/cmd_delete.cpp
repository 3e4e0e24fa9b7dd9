// varno-cli delete ARCHIVE [--password-file FILE] PATTERN...
//
// Deletes the members whose names match a PATTERN (wildcards allowed; names are compared
// without their folders, as the archive manager deletes), with the writer that serves the
// archive's kind. An encrypted member is deleted only when its password is known: the one
// in --password-file, or one typed on the terminal (without echo; at most three tries).
// A refused password leaves the archive unchanged. Deleting every member removes the
// archive. One line per deleted member on stdout ("deleted PATTERN", the pattern that
// matched it). Exit status: 0 done, 1 nothing matched ("Nothing to do"), 2 usage error,
// 3 the archive could not be rewritten or a password was refused (it is unchanged).
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include "archive/framework/component.hpp"
#include "archive/framework/messages.hpp"
#include "cli/commands.hpp"
#include "cli/console.hpp"
#include "cli/write_session.hpp"
#include "platform/files.hpp"

namespace varno::cli {

int cmdDelete(Console& console, const Arguments& args) {
    std::optional<std::string> archiveWord;
    std::optional<std::string> passwordFile;
    std::vector<std::string> patterns;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& word = args[i];
        if (!optionsEnded && word == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && (word == "--password-file" || word.rfind("--password-file=", 0) == 0)) {
            if (word.size() > 15) {
                passwordFile = word.substr(16);
            } else {
                if (i + 1 >= args.size()) return console.usageError("--password-file needs a value");
                passwordFile = args[++i];
            }
        } else if (!optionsEnded && word.size() > 1 && word[0] == '-') {
            return console.usageError("delete: unknown option '" + word + "'");
        } else if (!archiveWord) {
            archiveWord = word;
        } else {
            patterns.push_back(word);
        }
    }
    if (!archiveWord || archiveWord->empty()) return console.usageError("delete needs an archive");
    if (patterns.empty()) return console.usageError("delete needs at least one pattern");

    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(*archiveWord, ec);
    const std::string archive = platform::fromHostPath((ec ? std::filesystem::path(*archiveWord) : absolute).string());
    if (!platform::fileExists(archive)) {
        console.error(msg::OpenError, *archiveWord);
        return kExitArchiveError;
    }
    int exitCode = kExitOk;
    const std::unique_ptr<TCompBase> writer = chooseWriter(console, archive, std::nullopt, exitCode);
    if (!writer) return exitCode;
    TCompBase& component = *writer;
    component.Loaded();
    if (passwordFile) {
        const std::optional<std::string> password = readPasswordFile(*passwordFile);
        if (!password) {
            console.error(msg::OpenError, *passwordFile);
            return kExitArchiveError;
        }
        component.SetPasswords({*password});
    }
    WriteSession session(console);
    session.attach(component);
    component.SetArchiveFile(archive);
    component.SetSwitch(swDelete);
    // Patterns are member names, not files: each line is kept as it is.
    for (const std::string& pattern : patterns) component.AddFileSpec(pattern);
    const bool result = component.Compress();
    const int code = session.exitCode(result, *archiveWord);
    if (code == kExitArchiveError) console.err() << "varno-cli: " << *archiveWord << " was left unchanged\n";
    return code;
}

} // namespace varno::cli
