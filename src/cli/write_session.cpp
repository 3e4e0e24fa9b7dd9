// Choosing a writer, reading a password file, and a writer run on the terminal.
#include "cli/write_session.hpp"

#include <fstream>
#include <ostream>

#include "archive/framework/detection.hpp"
#include "archive/framework/helpers.hpp"
#include "archive/framework/messages.hpp"
#include "archive/registry/registry.hpp"
#include "cli/console.hpp"
#include "cli/display_text.hpp"
#include "platform/files.hpp"

namespace varno::cli {
namespace {

std::string lowerCase(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The kind a new archive gets from a --kind word or an extension; atNA for neither.
TArcType kindOfWord(const std::string& word) {
    const std::string w = lowerCase(word);
    if (w == "zip") return atZIP;
    if (w == "lzh") return atLZH;
    if (w == "lha") return atLHA;
    if (w == "bh" || w == "vno") return atBH;
    return atNA;
}

std::string displayName(const std::string& componentName) {
    std::string name = platform::toHostPath(componentName);
    return terminalText(name);
}

} // namespace

std::unique_ptr<TCompBase> chooseWriter(Console& console, const std::string& archive,
                                        const std::optional<std::string>& kindOption, int& exitCode) {
    const std::string archiveName = platform::toHostPath(fileNamePart(archive));
    TArcType kind = atNA;
    if (platform::fileExists(archive) || platform::directoryExists(archive)) {
        const ArchiveDetection detected = DetectArchive(archive, 2000);
        kind = detected.kind;
        // An empty file is an archive still to be written: its name says the kind.
        if (kind == atNA && platform::fileSize(archive).value_or(1) == 0) kind = atUnknown;
        if (kind == atFileError || kind == atNA) {
            console.error(msg::UnknownFileType, archiveName);
            exitCode = kExitArchiveError;
            return nullptr;
        }
        if (kind == atUnknown && platform::fileSize(archive).value_or(1) != 0) {
            console.error(msg::UnknownFileType, archiveName);
            exitCode = kExitArchiveError;
            return nullptr;
        }
    }
    if (kind == atNA || kind == atUnknown) {
        if (kindOption) {
            kind = kindOfWord(*kindOption);
            if (kind == atNA) {
                exitCode = console.usageError("--kind takes zip, lha or bh, not '" + *kindOption + "'");
                return nullptr;
            }
        } else {
            const std::string leaf = fileNamePart(archive);
            const auto dot = leaf.rfind('.');
            kind = dot == std::string::npos ? atNA : kindOfWord(leaf.substr(dot + 1));
            if (kind == atNA) {
                exitCode = console.usageError("cannot tell the kind of a new archive from the name '" + archiveName +
                                              "'; name it .zip, .lzh, .lha, .bh or .vno, or give --kind");
                return nullptr;
            }
        }
    }
    // The ZIP and LHA writers keep whatever stands in front of an archive, so
    // self-extractors (and the older ZIP variants) are rewritten by them too.
    const bool lhaKind = kind == atLhaExe || kind == atLzhExe;
    std::unique_ptr<TCompBase> writer = makeWriter(isZipKind(kind) ? atZIP : lhaKind ? atLHA : kind);
    if (!writer) {
        console.error(msg::UnsupportedArchiveType, archiveName);
        console.err() << "varno-cli: no writer for this kind (" << kindName(kind) << ")\n";
        exitCode = kExitArchiveError;
    }
    return writer;
}

std::optional<std::string> readPasswordFile(const std::string& hostPath) {
    std::ifstream in(hostPath, std::ios::binary);
    if (!in) return std::nullopt;
    std::string line;
    std::getline(in, line);
    if (in.bad()) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

void WriteSession::attach(TCompBase& writer) {
    ProgramHooks hooks;
    hooks.notify = [this](const std::string& text) {
        m_console.out().flush();
        m_console.err() << "varno-cli: " << text << '\n';
    };
    writer.setProgramHooks(std::move(hooks));
    writer.OnError = [this](TZipCommon&, const std::string& FN, const std::string&, int ECode) {
        m_console.error(ECode, platform::toHostPath(FN));
        switch (ECode) {
        case msg::NothingToDo: m_nothingToDo = true; break;
        // A wrong answer to a password question is asked again; the run says how it ended.
        case msg::InvalidPassword: break;
        // A file that could not be read or named is left out; the run goes on.
        case msg::OpenError:
        case msg::ReadError:
        case msg::InvalidFileName: m_memberFailed = true; break;
        default: m_runFailed = true; break;
        }
    };
    writer.OnEnd = [this, &writer](TZipCommon&, const std::string& FN, bool CRC_PASS) {
        const char* verb = writer.Switch() == swDelete ? "deleted " : CRC_PASS ? "added " : "failed ";
        m_console.out() << verb << displayName(FN) << '\n';
        ++m_membersEnded;
        if (!CRC_PASS) m_memberFailed = true;
    };
    writer.OnGetPassword = [this](TZipCommon&, const std::string& FN, std::string& Password, bool& TryAgain) {
        if (m_inputEnded) {
            TryAgain = false;
            return;
        }
        const std::optional<std::string> typed = m_console.askPassword("Password for " + displayName(FN) + ":");
        if (!typed) {
            m_console.err() << '\n';
            m_inputEnded = true;
            TryAgain = false;
            return;
        }
        Password = *typed;
    };
}

int WriteSession::exitCode(bool result, const std::string& archiveName) {
    if (m_runFailed) return kExitArchiveError;
    // A delete run that matched nothing still rewrites the archive as it was; the user
    // hears that nothing was done, as from an add run that added nothing.
    if (result && m_membersEnded == 0 && !m_nothingToDo) {
        m_console.error(msg::NothingToDo, archiveName);
        return kExitMemberFailed;
    }
    if (!result) return m_nothingToDo ? kExitMemberFailed : kExitArchiveError;
    return m_memberFailed ? kExitMemberFailed : kExitOk;
}

} // namespace varno::cli
