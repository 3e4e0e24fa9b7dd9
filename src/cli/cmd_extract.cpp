// varno-cli extract ARCHIVE [-d DIR] [--flat] [--password P]... [--overwrite MODE] [PATTERN...]
//
// Extracts members with the extractor that serves the archive's detected kind (the registry's
// table: every kind but HA, self-extractors included). All patterns are taken in one pass over
// the archive. The lines it prints, its exit status, volumes and passwords: extract_session.cpp.
#include <optional>
#include <string>
#include <string_view>

#include "cli/commands.hpp"
#include "cli/console.hpp"
#include "cli/extract_session.hpp"

namespace varno::cli {
namespace {

// ---- the command line -------------------------------------------------------------------

// Returns an error message, or nothing when the words were understood.
std::optional<std::string> parse(const Arguments& args, ExtractionRequest& options) {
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
        } else if (!optionsEnded && is("--password")) {
            std::string password;
            if (auto error = value("--password", password)) return error;
            options.passwords.push_back(password);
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
    if (const auto error = parse(args, request)) return console.usageError(*error);
    request.mode = ExtractionMode::Extract;
    return runExtraction(console, request);
}

} // namespace varno::cli
