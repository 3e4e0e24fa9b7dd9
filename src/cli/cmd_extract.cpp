// varno-cli extract ARCHIVE [-d DIR] [--flat] [--password P]... [--overwrite MODE] [PATTERN...]
//
// Extracts members with the extractor that serves the archive's detected kind (the registry's
// table: every kind but HA, self-extractors included). One line per member on stdout
// ("extracted NAME", "skipped NAME", "CRC failed NAME", NAME relative to the target folder);
// errors as "error CODE: TEXT: name" and the decoders' messages on stderr. Exit status: 0 all
// selected members extracted (or skipped on purpose), 1 a member failed its CRC check or was
// not written, or the patterns selected nothing ("Nothing to do"), 3 the run was ended by an
// archive-level error (a volume of a multi-volume set that is missing included). All
// patterns are taken in one pass over the archive.
//
// Volumes: a volume of an ARJ, CAB or RAR set that is not beside the first one is asked for
// on a terminal (the folder that holds it); without a terminal it is reported and the run ends.
//
// Passwords: every --password is tried in order; when none opens a member the terminal is
// asked (without echo when stdin is a terminal), at most three times a member. A password
// is never printed.
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include "archive/framework/component.hpp"
#include "archive/framework/detection.hpp"
#include "archive/framework/helpers.hpp"
#include "archive/framework/messages.hpp"
#include "archive/registry/registry.hpp"
#include "cli/commands.hpp"
#include "cli/console.hpp"
#include "cli/display_text.hpp"
#include "platform/files.hpp"

namespace varno::cli {
namespace {

enum class Overwrite { Always, Never, Ask };

struct ExtractOptions {
    std::string archive;
    std::optional<std::string> directory;
    bool flat = false;
    std::vector<std::string> passwords;
    Overwrite overwrite = Overwrite::Ask;
    std::vector<std::string> patterns;
};

// ---- the command line -------------------------------------------------------------------

// Returns an error message, or nothing when the words were understood.
std::optional<std::string> parse(const Arguments& args, ExtractOptions& options) {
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

// ---- one extraction -----------------------------------------------------------------------

class ExtractSession {
public:
    ExtractSession(Console& console, const ExtractOptions& options, std::string targetFolder)
        : m_console(console), m_options(options), m_target(AppendBackslash(targetFolder)) {}

    // Wires the events of component to the terminal.
    void attach(TUnBase& component) {
        ProgramHooks hooks;
        hooks.notify = [this, &component](const std::string& text) {
            m_console.out().flush();
            m_console.err() << "varno-cli: " << displayName(component.FileName) << ": " << text << '\n';
            m_console.err().flush();
        };
        component.setProgramHooks(std::move(hooks));

        component.OnError = [this](TZipCommon&, const std::string& FN, const std::string&, int ECode) {
            // A member the user chose to keep: its "skipped" line says so already.
            if (ECode == msg::SkippedFile) return;
            m_console.error(ECode, platform::toHostPath(FN));
            // A failed attempt at a password does not make a member fail, nor does the
            // notice that nothing was extracted (see nothingSelected); every other report
            // concerns a member not written.
            if (ECode == msg::NothingToDo) m_nothingToDo = true;
            else if (ECode != msg::InvalidPassword) m_memberFailed = true;
        };
        if (m_options.overwrite != Overwrite::Always) {
            component.OnFileExists = [this](TZipCommon&, const std::string& FN, TDateTime, bool& Accept) {
                Accept = allowOverwrite(FN);
                m_declined = !Accept;
                // Said here: some extractors give a member the user kept no OnEnd.
                if (m_declined) {
                    m_memberEnded = true;
                    m_console.out() << "skipped " << displayName(FN) << '\n';
                }
            };
        }
        component.OnBegin = [this](TZipCommon&, const std::string&, int, bool&) { m_declined = false; };
        component.OnEnd = [this](TZipCommon&, const std::string& FN, bool CRC_PASS) {
            m_memberEnded = true;
            if (!m_declined) {
                m_console.out() << (CRC_PASS ? "extracted " : "CRC failed ") << displayName(FN) << '\n';
                if (!CRC_PASS) m_memberFailed = true;
            }
            m_declined = false;
        };
        component.OnNextVolume = [this](TZipCommon&, std::string& Dir, std::string& FN, const std::string&,
                                        bool& Cancel) {
            std::optional<std::string> answer;
            if (m_console.inputIsTerminal())
                answer = m_console.askLine("Volume " + terminalText(FN) +
                                           " not found. Folder that holds it (empty to stop): ");
            if (!answer || answer->empty()) {
                Cancel = true;
                return;
            }
            Dir = platform::fromHostPath(*answer);
        };
        component.OnGetPassword = [this](TZipCommon&, const std::string& FN, std::string& Password,
                                         bool& TryAgain) {
            if (m_inputEnded) {
                TryAgain = false;
                return;
            }
            const std::optional<std::string> typed = m_console.askPassword("Password for " + displayName(FN) + ":");
            if (!typed) {
                m_console.err() << '\n';  // the prompt's line ends with the input
                m_inputEnded = true;
                TryAgain = false;
                return;
            }
            Password = *typed;
        };
    }

    bool memberFailed() const { return m_memberFailed; }
    // No member was even offered: the patterns selected nothing (members the user chose to
    // keep are skipped on purpose and do not count here).
    bool nothingSelected() const { return !m_memberEnded; }
    // Whether the extractor said so itself (26999); not every kind's extractor does.
    bool nothingToDoReported() const { return m_nothingToDo; }

private:
    // The output path relative to the target folder, with "/" between folders and control
    // characters escaped (the names come from the archive).
    std::string displayName(const std::string& path) const {
        std::string name = path.rfind(m_target, 0) == 0 ? path.substr(m_target.size()) : path;
        return terminalText(platform::toHostPath(name));
    }

    bool allowOverwrite(const std::string& FN) {
        if (m_options.overwrite == Overwrite::Never || m_replaceNone) return false;
        if (m_replaceAll) return true;
        static constexpr Choice kChoices[] = {{'y', "yes"}, {'n', "no"}, {'A', "All"}, {'N', "None"}};
        const std::optional<std::size_t> answer =
            m_console.askChoice("Replace " + displayName(FN) + "?", kChoices);
        if (!answer) {
            // No more answers can come: keep every existing file from here on.
            m_replaceNone = true;
            return false;
        }
        switch (*answer) {
        case 0: return true;
        case 2: m_replaceAll = true; return true;
        case 3: m_replaceNone = true; return false;
        default: return false;
        }
    }

    Console& m_console;
    const ExtractOptions& m_options;
    std::string m_target;
    bool m_declined = false;
    bool m_memberFailed = false;
    bool m_nothingToDo = false;
    bool m_memberEnded = false;
    bool m_replaceAll = false;
    bool m_replaceNone = false;
    bool m_inputEnded = false;
};

// The absolute form of a host path (a relative one counts from the current folder).
std::string absoluteHostPath(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    return (ec ? std::filesystem::path(path) : absolute.lexically_normal()).string();
}

} // namespace

int cmdExtract(Console& console, const Arguments& args) {
    ExtractOptions options;
    if (const auto error = parse(args, options)) return console.usageError(*error);

    // Both paths are made absolute first: naming the archive makes its folder current.
    const std::string archive = platform::fromHostPath(absoluteHostPath(options.archive));
    std::string target = platform::fromHostPath(absoluteHostPath(options.directory.value_or(".")));
    while (target.size() > 1 && target.back() == '\\') target.pop_back();
    const std::string archiveName = platform::toHostPath(fileNamePart(archive));

    const ArchiveDetection detected = DetectArchive(archive, 2000);
    // A file of no known kind may still end in a ZIP directory (data in front of a ZIP);
    // the ZIP extractor's own detection looks for it.
    const std::unique_ptr<TUnBase> extractor = makeExtractor(detected.kind == atUnknown ? atZipExe : detected.kind);
    if (!extractor) {
        if (detected.kind == atFileError) {
            console.error(platform::fileExists(archive) ? msg::UnknownFileType : msg::OpenError, archiveName);
        } else if (detected.kind == atNA) {
            console.error(msg::UnknownFileType, archiveName);
        } else {
            // An archive of a kind with no extractor (yet): say which, never an empty success.
            console.error(msg::UnsupportedArchiveType, archiveName);
            console.err() << "varno-cli: " << cannotExtractText(detected.kind) << '\n';
        }
        return kExitArchiveError;
    }

    TUnBase& component = *extractor;
    component.SetArchiveFile(archive);
    if (component.ArcType() == atUnknown) {
        console.error(msg::UnknownFileType, archiveName);
        return kExitArchiveError;
    }
    ExtractSession session(console, options, target);
    session.attach(component);
    component.Loaded();
    component.SetExtractDir(target);
    component.SetUseStoredDirs(!options.flat);
    component.SetPasswords(options.passwords);

    // One run for all patterns: the extractor takes them as a list and walks the archive once.
    if (options.patterns.empty())
        component.SetFileSpec("*.*");
    else
        component.SetFileSpecList(options.patterns);
    component.Extract();
    if (component.lastRunError() != 0) return kExitArchiveError;
    if (session.nothingSelected()) {
        if (!session.nothingToDoReported()) console.error(msg::NothingToDo, archiveName);
        return kExitMemberFailed;
    }
    return session.memberFailed() ? kExitMemberFailed : kExitOk;
}

} // namespace varno::cli
