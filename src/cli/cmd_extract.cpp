// varno-cli extract ARCHIVE [-d DIR] [--flat] [--password-file FILE]... [--overwrite MODE] [PATTERN...]
//
// Extracts members with the extractor that serves the archive's detected kind (the registry's
// table: every kind but HA, self-extractors included). All patterns are taken in one pass over
// the archive. The lines it prints, its exit status, volumes and passwords: extract_session.cpp.
// Each --password-file gives one password to try (its first line), in the order given; a
// password is never taken from the command line, where other users of the machine could read
// it in the process list.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands.hpp"
#include "cli/console.hpp"
#include "archive/framework/messages.hpp"
#include "cli/extract_session.hpp"
#include "cli/write_session.hpp"

namespace varno::cli {
namespace {

// ---- the command line -------------------------------------------------------------------

// Returns an error message, or nothing when the words were understood.
std::optional<std::string> parse(const Arguments& args, ExtractionRequest& options,
                                 std::vector<std::string>& passwordFiles) {
    bool optionsEnded = false;
    bool haveArchive = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& word = args[i];
        const auto value = [&](std::string_view name, std::string& out) -> std::optional<std::string> {
            const std::string prefix = std::string(name) + "=";
            if (word.rfind(prefix, 0) == 0) {
                out = word.substr(prefix.size());
                return std::nullopt;
            }
            if (i + 1 >= args.size()) return std::string(name) + " needs a value";
            out = args[++i];
            return std::nullopt;
        };
        const auto is = [&](std::string_view name) {
            return word == name || (name.size() > 2 && word.rfind(std::string(name) + "=", 0) == 0);
        };
        if (!optionsEnded && word == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && (word == "-d" || is("--dir"))) {
            std::string dir;
            if (auto error = value(word == "-d" ? "-d" : "--dir", dir)) return error;
            if (dir.empty()) return std::string("-d needs a folder");
            options.directory = dir;
        } else if (!optionsEnded && word == "--flat") {
            options.flat = true;
        } else if (!optionsEnded && is("--password-file")) {
            std::string file;
            if (auto error = value("--password-file", file)) return error;
            passwordFiles.push_back(file);
        } else if (!optionsEnded && is("--password")) {
            return std::string("--password is not taken on the command line, where others can read it: "
                               "use --password-file FILE or answer the prompt");
        } else if (!optionsEnded && is("--overwrite")) {
            std::string mode;
            if (auto error = value("--overwrite", mode)) return error;
            if (mode == "always")
                options.overwrite = Overwrite::Always;
            else if (mode == "never")
                options.overwrite = Overwrite::Never;
            else if (mode == "ask")
                options.overwrite = Overwrite::Ask;
            else
                return "--overwrite takes always, never or ask, not '" + mode + "'";
        } else if (!optionsEnded && word.size() > 1 && word[0] == '-') {
            return "extract: unknown option '" + word + "'";
        } else if (!haveArchive) {
            options.archive = word;
            haveArchive = true;
        } else {
            options.patterns.push_back(word);
        }
    }
    if (!haveArchive || options.archive.empty()) return std::string("extract needs an archive");
    return std::nullopt;
}

} // namespace

int cmdExtract(Console& console, const Arguments& args) {
    ExtractionRequest request;
    std::vector<std::string> passwordFiles;
    if (const auto error = parse(args, request, passwordFiles)) return console.usageError(*error);
    for (const std::string& file : passwordFiles) {
        const std::optional<std::string> password = readPasswordFile(file);
        if (!password) {
            console.error(msg::OpenError, file);
            return kExitArchiveError;
        }
        request.passwords.push_back(*password);
    }
    request.mode = ExtractionMode::Extract;
    return runExtraction(console, request);
}

} // namespace varno::cli
