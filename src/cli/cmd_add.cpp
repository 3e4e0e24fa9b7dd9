// varno-cli add ARCHIVE [--move] [--recurse] [--store-dirs] [--method M] [--level L]
//               [--password-prompt | --password-file FILE] [--attributes LIST] [--kind K]
//               FILE-OR-PATTERN...
//
// Adds files to an archive, creating it when it does not exist, with the writer that serves
// its kind (write_session.hpp says how the writer is chosen). Each FILE-OR-PATTERN is a
// file name or a wildcard pattern relative to the current folder ("*.txt", "src/*.c"); a
// folder stands for every file in it. With --recurse the pattern also applies in every
// subfolder; with --store-dirs the files' folders are stored with their names (the whole
// path from the root, as the archive manager stores them). A file already in the archive
// with the same date, size and attributes is left as it is; a changed one replaces its
// member. --move deletes the files that were added.
//
// One line per file on stdout ("added NAME", "failed NAME"); errors as "error CODE: TEXT:
// name" on stderr. Exit status: 0 every file added, 1 a file failed or nothing was added
// ("Nothing to do"), 2 usage error, 3 the archive could not be written (it is unchanged).
//
// A password is never taken from the command line: --password-prompt asks for it twice on
// the terminal without echo, --password-file reads the first line of a file.
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include "archive/compress/zip.hpp"
#include "archive/framework/component.hpp"
#include "archive/framework/helpers.hpp"
#include "archive/framework/messages.hpp"
#include "archive/registry/registry.hpp"
#include "cli/commands.hpp"
#include "cli/console.hpp"
#include "cli/write_session.hpp"
#include "platform/files.hpp"

namespace varno::cli {
namespace {

struct AddOptions {
    std::string archive;
    bool move = false;
    bool recurse = false;
    bool storeDirs = false;
    std::optional<TCompressMethod> method;
    std::optional<TDeflateType> level;
    bool passwordPrompt = false;
    std::optional<std::string> passwordFile;
    std::optional<TArcFileAttr> attributes;
    std::optional<std::string> kind;
    std::vector<std::string> patterns;
};

// archive, readonly, hidden, system, volumeid: the listed file types are taken, the others not.
std::optional<std::string> parseAttributes(const std::string& list, TArcFileAttr& attr) {
    bool archive = false, readOnly = false, hidden = false, system = false, volume = false;
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t comma = std::min(list.find(',', start), list.size());
        const std::string word = list.substr(start, comma - start);
        if (word == "archive") archive = true;
        else if (word == "readonly") readOnly = true;
        else if (word == "hidden") hidden = true;
        else if (word == "system") system = true;
        else if (word == "volumeid") volume = true;
        else if (!word.empty())
            return "--attributes takes archive, readonly, hidden, system, volumeid, not '" + word + "'";
        start = comma + 1;
    }
    attr.SetftArchive(archive);
    attr.SetftReadOnly(readOnly);
    attr.SetftHidden(hidden);
    attr.SetftSysFile(system);
    attr.SetftVolumeID(volume);
    return std::nullopt;
}

std::optional<std::string> parse(const Arguments& args, AddOptions& options) {
    bool optionsEnded = false;
    bool haveArchive = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& word = args[i];
        const auto is = [&](std::string_view name) { return word == name || word.rfind(std::string(name) + "=", 0) == 0; };
        const auto value = [&](std::string_view name, std::string& out) -> std::optional<std::string> {
            if (word.size() > name.size()) {
                out = word.substr(name.size() + 1);
                return std::nullopt;
            }
            if (i + 1 >= args.size()) return std::string(name) + " needs a value";
            out = args[++i];
            return std::nullopt;
        };
        std::string v;
        if (!optionsEnded && word == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && word == "--move") {
            options.move = true;
        } else if (!optionsEnded && word == "--recurse") {
            options.recurse = true;
        } else if (!optionsEnded && word == "--store-dirs") {
            options.storeDirs = true;
        } else if (!optionsEnded && word == "--password-prompt") {
            options.passwordPrompt = true;
        } else if (!optionsEnded && is("--password-file")) {
            if (auto error = value("--password-file", v)) return error;
            options.passwordFile = v;
        } else if (!optionsEnded && is("--method")) {
            if (auto error = value("--method", v)) return error;
            if (v == "store") options.method = mtStore;
            else if (v == "deflate") options.method = mtDeflate;
            else if (v == "frozen") options.method = mtFrozen;
            else if (v == "fuse") options.method = mtFuse;
            else return "--method takes store, deflate, frozen or fuse, not '" + v + "'";
        } else if (!optionsEnded && is("--level")) {
            if (auto error = value("--level", v)) return error;
            if (v == "fast") options.level = dtDeflateF;
            else if (v == "normal") options.level = dtDeflateN;
            else if (v == "max") options.level = dtDeflateX;
            else return "--level takes fast, normal or max, not '" + v + "'";
        } else if (!optionsEnded && is("--attributes")) {
            if (auto error = value("--attributes", v)) return error;
            TArcFileAttr attr;
            if (auto error = parseAttributes(v, attr)) return error;
            options.attributes = attr;
        } else if (!optionsEnded && is("--kind")) {
            if (auto error = value("--kind", v)) return error;
            options.kind = v;
        } else if (!optionsEnded && word == "--password") {
            return std::string("add takes no password on the command line; use --password-prompt or --password-file");
        } else if (!optionsEnded && word.size() > 1 && word[0] == '-') {
            return "add: unknown option '" + word + "'";
        } else if (!haveArchive) {
            options.archive = word;
            haveArchive = true;
        } else {
            options.patterns.push_back(word);
        }
    }
    if (!haveArchive || options.archive.empty()) return std::string("add needs an archive");
    if (options.patterns.empty()) return std::string("add needs at least one file or pattern");
    if (options.passwordPrompt && options.passwordFile)
        return std::string("--password-prompt and --password-file exclude each other");
    return std::nullopt;
}

std::string absoluteHostPath(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    return (ec ? std::filesystem::path(path) : absolute.lexically_normal()).string();
}

// A FileSpec line for a pattern: its folder made absolute (the run changes the current
// folder), its last part the name pattern; a folder stands for all its files.
std::string fileSpecLine(const std::string& pattern) {
    std::filesystem::path host(absoluteHostPath(pattern));
    std::error_code ec;
    if (std::filesystem::is_directory(host, ec)) host /= "*";
    std::string folder = host.parent_path().string();
    return AppendBackslash(platform::fromHostPath(folder)) + platform::fromHostPath(host.filename().string());
}

std::optional<std::string> askNewPassword(Console& console) {
    const auto first = console.askPassword("Password:");
    if (!first || first->empty()) return std::nullopt;
    const auto again = console.askPassword("Verify password:");
    if (!again || *again != *first) return std::nullopt;
    return first;
}

} // namespace

int cmdAdd(Console& console, const Arguments& args) {
    AddOptions options;
    if (const auto error = parse(args, options)) return console.usageError(*error);

    const std::string archive = platform::fromHostPath(absoluteHostPath(options.archive));
    int exitCode = kExitOk;
    const std::unique_ptr<TCompBase> writer = chooseWriter(console, archive, options.kind, exitCode);
    if (!writer) return exitCode;
    TCompBase& component = *writer;
    component.Loaded();

    if (options.method) {
        if (!component.AllowedMethods().contains(*options.method))
            return console.usageError("this archive's writer does not take that --method (ZIP: store or deflate; LHA: store or frozen; BH: store or fuse)");
        component.SetCompressMethod(*options.method);
    }
    if (options.level) {
        auto* zip = dynamic_cast<TZip*>(&component);
        if (!zip) return console.usageError("--level applies to ZIP archives only");
        zip->SetDeflateType(*options.level);
    }

    std::string password;
    if (options.passwordPrompt || options.passwordFile) {
        if (!CanEncrypt(component.ArcType())) return console.usageError("this archive's kind takes no password");
        std::optional<std::string> read;
        if (options.passwordFile) {
            read = readPasswordFile(*options.passwordFile);
            if (!read) {
                console.error(msg::OpenError, *options.passwordFile);
                return kExitArchiveError;
            }
        } else {
            read = askNewPassword(console);
        }
        if (!read || read->empty()) return console.usageError("no password given (or the two entries differ)");
        password = *read;
    }

    // Before the archive is named: naming it makes its folder the current one.
    std::vector<std::string> lines;
    for (const std::string& pattern : options.patterns) lines.push_back(fileSpecLine(pattern));
    const std::string here = platform::fromHostPath(absoluteHostPath("."));

    WriteSession session(console);
    session.attach(component);
    component.SetArchiveFile(archive);
    component.SetSwitch(options.move ? swMove : swAdd);
    component.SetRecurseDirs(options.recurse);
    component.SetStoreDirs(options.storeDirs);
    if (options.attributes) component.SetFileAttribute(*options.attributes);
    component.SetPassword(password);
    component.SetDefaultDir(here);
    for (const std::string& line : lines) component.AddFileSpec(line);
    const bool result = component.Compress();
    return session.exitCode(result, options.archive);
}

} // namespace varno::cli
