// The extraction run behind `extract` and `test`.
//
// Extract: one line per member on stdout ("extracted NAME", "skipped NAME", "CRC failed NAME",
// NAME relative to the target folder); errors as "error CODE: TEXT: name" on stderr.
// Test: one line per selected member ("OK NAME", or "FAILED NAME: TEXT" with the reason the
// member failed), then "tested N members: K OK[, M failed]"; NAME is the stored path. Errors
// about the archive itself go to stderr in both modes.
//
// Exit status: 0 every selected member extracted / tested whole (or skipped on purpose), 1 a
// member failed (its CRC check, its password, its output), or the patterns selected nothing
// ("Nothing to do"), 3 the run was ended by an archive-level error (a volume of a
// multi-volume set that is missing included).
//
// Volumes: a volume of an ARJ, CAB or RAR set that is not beside the first one is asked for
// on a terminal (the folder that holds it); without a terminal it is reported and the run ends.
//
// Passwords: the request's passwords are tried in order; when none opens a member the terminal
// is asked (without echo when stdin is a terminal), at most three times a member. A password
// is never printed.
#include "cli/extract_session.hpp"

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
#include "cli/console.hpp"
#include "cli/display_text.hpp"
#include "platform/files.hpp"

namespace varno::cli {
namespace {

class ExtractSession {
public:
    ExtractSession(Console& console, const ExtractionRequest& request, std::string targetFolder,
                   std::string archivePath)
        : m_console(console), m_request(request), m_target(AppendBackslash(targetFolder)),
          m_archive(std::move(archivePath)) {}

    // Wires the events of component to the terminal.
    void attach(TUnBase& component) {
        ProgramHooks hooks;
        hooks.notify = [this, &component](const std::string& text) {
            if (testing() && !component.FileName.empty()) {
                // A decoder's word on the member being tested: the reason on its line.
                if (!m_pending || m_pending->name != component.FileName) {
                    flushPendingFailure();
                    m_pending = Pending{component.FileName, text};
                }
                return;
            }
            m_console.out().flush();
            m_console.err() << "varno-cli: " << displayName(component.FileName) << ": " << text << '\n';
            m_console.err().flush();
        };
        component.setProgramHooks(std::move(hooks));

        component.OnError = [this](TZipCommon&, const std::string& FN, const std::string&, int ECode) {
            // A member the user chose to keep: its "skipped" line says so already.
            if (ECode == msg::SkippedFile) return;
            // A failed attempt at a password does not make a member fail, nor does the
            // notice that nothing was extracted (see nothingSelected); every other report
            // concerns a member not written (or, testing, not whole).
            if (ECode == msg::NothingToDo) m_nothingToDo = true;
            else if (ECode != msg::InvalidPassword) m_memberFailed = true;
            if (testing() && FN != m_archive && ECode != msg::NothingToDo && ECode != msg::InvalidPassword) {
                // Said on the member's own line, when its end comes (or when the next begins).
                flushPendingFailure();
                m_pending = Pending{FN, std::string(messageText(ECode))};
                return;
            }
            m_console.error(ECode, platform::toHostPath(FN));
        };
        if (!testing() && m_request.overwrite != Overwrite::Always) {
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
        component.OnBegin = [this](TZipCommon&, const std::string&, int, bool&) {
            m_declined = false;
            flushPendingFailure();
        };
        component.OnEnd = [this](TZipCommon&, const std::string& FN, bool CRC_PASS) {
            m_memberEnded = true;
            if (testing()) {
                std::string reason = std::string(messageText(msg::CrcFailed));
                if (m_pending && m_pending->name == FN) {
                    reason = m_pending->text;
                    // A notice about a member that passed all the same stays a notice.
                    if (CRC_PASS) m_console.err() << "varno-cli: " << displayName(FN) << ": " << reason << '\n';
                    m_pending.reset();
                }
                flushPendingFailure();
                testLine(FN, CRC_PASS, reason);
            } else if (!m_declined) {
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

    // After the run: a failure still waiting for its member's end is said, and testing ends
    // with the summary line.
    void finish() {
        flushPendingFailure();
        if (!testing() || !m_memberEnded) return;
        m_console.out() << "tested " << m_tested << (m_tested == 1 ? " member: " : " members: ")
                        << (m_tested - m_failed) << " OK";
        if (m_failed > 0) m_console.out() << ", " << m_failed << " failed";
        m_console.out() << '\n';
    }

    bool memberFailed() const { return m_memberFailed; }
    // No member was even offered: the patterns selected nothing (members the user chose to
    // keep are skipped on purpose and do not count here).
    bool nothingSelected() const { return !m_memberEnded; }
    // Whether the extractor said so itself (26999); not every kind's extractor does.
    bool nothingToDoReported() const { return m_nothingToDo; }

private:
    struct Pending {
        std::string name;
        std::string text;
    };

    bool testing() const { return m_request.mode == ExtractionMode::Test; }

    void testLine(const std::string& FN, bool pass, const std::string& reason) {
        ++m_tested;
        if (pass) {
            m_console.out() << "OK " << displayName(FN) << '\n';
            return;
        }
        ++m_failed;
        m_memberFailed = true;
        m_console.out() << "FAILED " << displayName(FN) << ": " << reason << '\n';
    }

    // A member reported as failing that got no end of its own (refused name, no password).
    void flushPendingFailure() {
        if (!m_pending) return;
        const Pending pending = std::move(*m_pending);
        m_pending.reset();
        m_memberEnded = true;
        testLine(pending.name, false, pending.text);
    }

    // The output path relative to the target folder, with "/" between folders and control
    // characters escaped (the names come from the archive).
    std::string displayName(const std::string& path) const {
        std::string name = path.rfind(m_target, 0) == 0 ? path.substr(m_target.size()) : path;
        return terminalText(platform::toHostPath(name));
    }

    bool allowOverwrite(const std::string& FN) {
        if (m_request.overwrite == Overwrite::Never || m_replaceNone) return false;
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
    const ExtractionRequest& m_request;
    std::string m_target;
    std::string m_archive;
    std::optional<Pending> m_pending;
    int m_tested = 0;
    int m_failed = 0;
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

int runExtraction(Console& console, const ExtractionRequest& request) {
    // Both paths are made absolute first: naming the archive makes its folder current.
    const std::string archive = platform::fromHostPath(absoluteHostPath(request.archive));
    // Testing writes nothing; the current folder only gives the member names their base.
    const std::string targetWord =
        request.mode == ExtractionMode::Test ? std::string(".") : request.directory.value_or(".");
    std::string target = platform::fromHostPath(absoluteHostPath(targetWord));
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
    ExtractSession session(console, request, target, archive);
    session.attach(component);
    component.Loaded();
    component.SetExtractDir(target);
    component.SetUseStoredDirs(!request.flat);
    component.SetPasswords(request.passwords);

    // One run for all patterns: the extractor takes them as a list and walks the archive once.
    if (request.patterns.empty())
        component.SetFileSpec("*.*");
    else
        component.SetFileSpecList(request.patterns);
    if (request.mode == ExtractionMode::Test)
        component.Test();
    else
        component.Extract();
    session.finish();
    if (component.lastRunError() != 0) return kExitArchiveError;
    if (session.nothingSelected()) {
        if (!session.nothingToDoReported()) console.error(msg::NothingToDo, archiveName);
        return kExitMemberFailed;
    }
    return session.memberFailed() ? kExitMemberFailed : kExitOk;
}

} // namespace varno::cli
