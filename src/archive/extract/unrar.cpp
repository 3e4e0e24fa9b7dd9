// The RAR extractor: the library's headers walked in order, its data written here.
//
// Order of one run:
//   checks: no archive name (25140), not a RAR kind (25139); OnActivate; the archive opened
//     through the library (a failure is raised with its code's message);
//   per header: folders and links passed over; FileSpec; the output name (refused names
//     25140); OnFileExists, OnBegin; the member processed (tested when the run discards its
//     output); OnEnd, after the library code's message when it failed;
//   the walk's end: damaged headers 25108, a volume given up 25132; the archive closed;
//   OnDeactivate.
#include "archive/extract/unrar.hpp"

#include <algorithm>
#include <cstdint>

#include "archive/framework/helpers.hpp"
#include "archive/framework/messages.hpp"

namespace varno {
namespace {

using namespace rarlib;

// DOS attributes a RAR header stores for the output file (read-only, hidden, system, archive).
constexpr std::uint32_t kDosAttributes = 0x27;
constexpr std::uint32_t kUnixPermissions = 0777;

// Closes the library's archive when the run leaves its body, however it leaves.
class OpenRarArchive {
public:
    explicit OpenRarArchive(RarHandle handle) : m_handle(handle) {}
    ~OpenRarArchive() { RARCloseArchive(m_handle); }
    OpenRarArchive(const OpenRarArchive&) = delete;
    OpenRarArchive& operator=(const OpenRarArchive&) = delete;
    RarHandle get() const { return m_handle; }

private:
    RarHandle m_handle;
};

MemberHeader memberHeader(const RARHeaderData& h) {
    MemberHeader m;
    m.storedName = h.FileName;
    m.stamp = h.FileTime;
    m.storedCrc = h.FileCRC;
    m.packedSize = static_cast<std::int64_t>(std::min<std::uint64_t>(h.PackSize, INT64_MAX));
    m.unpackedSize = static_cast<std::int64_t>(std::min<std::uint64_t>(h.UnpSize, INT64_MAX));
    m.method = static_cast<int>(h.Method);
    m.encrypted = (h.Flags & RHDF_ENCRYPTED) != 0;
    m.isFolder = (h.Flags & RHDF_DIRECTORY) != 0;
    if (h.HostOS == kHostUnix)
        m.unixPermissions = h.FileAttr & kUnixPermissions;
    else
        m.attributes = h.FileAttr & kDosAttributes;
    return m;
}

} // namespace

TUnRAR::TUnRAR() {
    // The library's codes are the messages; a failed member gets them, not 25118.
    m_rules.reportCrcMismatch = false;
    m_rules.reportNothingToDo = false;
    m_rules.endEventForDeclined = false;
    m_rules.openFailure = OpenFailure::Report;
    m_rules.openFailureCode = msg::WriteError;
}

int TUnRAR::messageFor(int code) {
    switch (code) {
    case ERAR_NO_MEMORY: return msg::OutOfMemory;
    case ERAR_BAD_DATA: return msg::BadFileHeader;
    case ERAR_BAD_ARCHIVE:
    case ERAR_UNKNOWN_FORMAT: return msg::UnsupportedArchiveType;
    case ERAR_EOPEN: return msg::OpenError;
    case ERAR_ECREATE:
    case ERAR_EWRITE: return msg::WriteError;
    case ERAR_ECLOSE: return msg::CloseError;
    case ERAR_EREAD: return msg::ReadError;
    case ERAR_ENCRYPTED: return msg::PasswordProtected;
    case ERAR_UNSUPPORTED_METHOD: return msg::UnsupportedMethod;
    default: return 0;
    }
}

void TUnRAR::ExtractArchive() {
    runGuarded(
        [this] {
            m_volumeGivenUp = false;
            activate();
            RAROpenArchiveData open;
            open.ArcName = m_archiveFile;
            open.OpenMode = RAR_OM_EXTRACT;
            const RarHandle handle = RAROpenArchive(open);
            if (handle == nullptr) {
                const int message = messageFor(static_cast<int>(open.OpenResult));
                RaiseError(*this, m_archiveFile, message != 0 ? message : msg::UnsupportedArchiveType);
            }
            const OpenRarArchive archive(handle);
            RARSetProcessDataProc(handle, [this](std::span<const std::uint8_t> block) { return takeData(block); });
            RARSetChangeVolProc(handle, [this](std::string& name, int mode) { return changeVolume(name, mode); });
            SetCancel(false);
            const bool wildcards = specHasWildcards();
            if (!m_password.empty()) RARSetPassword(handle, m_password);

            int result = ERAR_SUCCESS;
            while (!m_cancel) {
                RARHeaderData header;
                result = RARReadHeader(handle, header);
                if (result != ERAR_SUCCESS) break;
                if (processHeader(handle, header, wildcards)) break;
            }
            if (result == ERAR_BAD_DATA) RaiseError(*this, m_archiveFile, msg::BadFileHeader);
            // Reported when it was given up.
            if (result == ERAR_EOPEN && m_volumeGivenUp) throw E_RAISE(msg::FileNotFound);
            if (result != ERAR_SUCCESS && result != ERAR_END_ARCHIVE) {
                const int message = messageFor(result);
                RaiseError(*this, m_archiveFile, message != 0 ? message : msg::ReadError);
            }
        },
        false);
}

bool TUnRAR::processHeader(RarHandle handle, const RARHeaderData& header, bool wildcards) {
    const auto skip = [&] { RARProcessFile(handle, RAR_SKIP, {}, {}); };
    MemberHeader h = memberHeader(header);
    if (h.isFolder || header.isSymlink) {
        // Folders are not extracted; a link is never made (nor written as a file).
        skip();
        return false;
    }
    BuildFileName(h.storedName);
    if (!matchesFileSpec(h.storedName)) {
        skip();
        return false;
    }
    // Without wildcards the first matching member ends the walk; a pattern list ends once each
    // of its names was met.
    const auto selectionDone = [&] {
        if (!m_runPatterns.active()) return !wildcards;
        m_runPatterns.markUsed(h.storedName);
        return m_runPatterns.exhausted();
    };
    if (m_nameRefused) {
        // A name that cannot be placed inside ExtractDir: reported, never written.
        ReportError(*this, SlashToBackslash(h.storedName), "0", msg::InvalidFileName);
        skip();
        return false;
    }
    if (FileName.empty() || m_outputPath.leaf.empty()) {
        skip();
        return false;
    }
    if (!offerMember(h)) {
        skip();
        return selectionDone();
    }

    m_outputOpened = m_openFailed = m_writeFailed = false;
    m_total = h.unpackedSize;
    m_done = 0;
    m_io.resetCrc();
    m_io.progress.percent = 0;
    m_nothingDone = false;
    const int operation = m_io.outputMode == OutputMode::Disk ? RAR_EXTRACT : RAR_TEST;
    int result = RARProcessFile(handle, operation, folderPart(FileName), FileName);
    if (result == ERAR_SUCCESS && !m_outputOpened) {
        // An empty member: no data came, its file is made all the same.
        if (openMemberOutput())
            m_outputOpened = true;
        else
            m_openFailed = true;
    }
    bool pass = result == ERAR_SUCCESS && !m_openFailed;
    if (pass) {
        m_io.progress.report(true, m_total, m_total);
        try {
            finishMemberOutput(h);
        } catch (const E_RAISE&) {
            pass = false;  // reported (25114)
        }
    } else {
        // What was written is not the member: it goes.
        if (m_outputOpened) m_io.discardOutputFile();
        const bool cancelled = m_cancel && result == ERAR_EWRITE && !m_writeFailed;
        // A file that could not be created was reported when it was opened.
        if (!m_openFailed && !cancelled) ReportError(*this, FileName, "0", messageFor(result));
    }
    endMember(pass);
    return selectionDone();
}

int TUnRAR::takeData(std::span<const std::uint8_t> block) {
    if (m_cancel) return 0;
    if (!m_outputOpened) {
        if (!openMemberOutput()) {
            m_openFailed = true;
            return 0;
        }
        m_outputOpened = true;
    }
    if (!m_io.memberOutput(CrcKind::Crc32).write(block)) {
        m_writeFailed = true;
        return 0;
    }
    m_done += static_cast<std::int64_t>(block.size());
    m_io.progress.report(false, m_total, m_done);
    return 1;
}

int TUnRAR::changeVolume(std::string& volumeName, int mode) {
    if (mode != RAR_VOL_ASK) return 1;
    if (OnNextVol) {
        // Told, and given up: this handler cannot bring the volume.
        OnNextVol(*this, volumeName, true);
        ReportError(*this, volumeName, "0", msg::FileNotFound);
        m_volumeGivenUp = true;
        return 0;
    }
    std::string dir = folderPart(volumeName);
    std::string name = fileNamePart(volumeName);
    const bool asked = static_cast<bool>(OnNextVolume);
    if (AskNextVolume(dir, name, name)) {
        volumeName = AppendBackslash(dir) + name;
        return 1;
    }
    // AskNextVolume reports the missing volume itself when there is nobody to ask.
    if (asked) ReportError(*this, volumeName, "0", msg::FileNotFound);
    m_volumeGivenUp = true;
    // Declining the volume is not cancelling the run: the members before it still come, and
    // the run ends where the set does.
    m_cancel = false;
    return 0;
}

} // namespace varno
