// The extraction run every extractor follows (TUnBase::ExtractArchive) and its parts.
//
// Order of one run: checks (25140 name, 25139 kind, 25134 open) -> locate the first header
// and OnActivate (in the order the format's rules give) -> per member: header, output name,
// FileSpec match, OnFileExists / OnBegin, folder, password, output file, decode, stamp,
// close, attributes, OnEnd (or 25118) -> 26999 when nothing was extracted -> cleanup: files
// closed and OnDeactivate fired on every path. E_RAISE ends the run quietly (it was
// reported when it was raised, or it is a decoder's direct raise); other exceptions reach
// the caller after the cleanup.
#include <cstdint>
#include <optional>

#include "archive/framework/component.hpp"
#include "archive/framework/helpers.hpp"
#include "archive/framework/messages.hpp"
#include "platform/files.hpp"

namespace varno {

TUnBase::TUnBase() {
    m_fileSpec = "*.*";
    m_progressNotify = Ten;
    SetSetDateTo(OrigDate);
}

void TUnBase::SetSetDateTo(TSetDate value) {
    m_setDateTo = value;
    m_io.keepStoredDate = value == OrigDate;
}

void TUnBase::Loaded() {
    TZipCommon::Loaded();
    if (m_fileSpec.empty()) m_fileSpec = "*.*";
}

void TUnBase::Extract() {
    m_io.outputMode = OutputMode::Disk;
    ExtractArchive();
}

void TUnBase::Test() {
    m_io.outputMode = OutputMode::Discard;
    try {
        ExtractArchive();
    } catch (...) {
        m_io.outputMode = OutputMode::Disk;
        throw;
    }
    m_io.outputMode = OutputMode::Disk;
}

// ---- default hooks ----------------------------------------------------------------------

bool TUnBase::servesKind(TArcType /*kind*/) const { return false; }

bool TUnBase::readNextHeader(MemberHeader& /*header*/) { return false; }

void TUnBase::decodeMember(const MemberHeader& header) {
    m_io.CopyStored(header.packedSize, memberCrcKind());
}

bool TUnBase::checkPassword(const MemberHeader& /*header*/, const std::string& /*password*/,
                            PasswordSource /*from*/) {
    return false;
}

bool TUnBase::matchesFileSpec(const std::string& storedName) const {
    if (m_runSpecs.active()) return m_runSpecs.matches(storedName);
    return MatchWildcards(SlashToBackslash(storedName), m_fileSpec, false);
}

bool TUnBase::specHasWildcards() const { return m_runSpecs.active() || HasWildcards(m_fileSpec); }

// ---- the run ----------------------------------------------------------------------------

void TUnBase::ExtractArchive() {
    runGuarded([this] {
        if (m_rules.activateBeforeLocate) {
            activate();
            locateFirstHeader();
        } else {
            locateFirstHeader();
            activate();
        }
        SetCancel(false);
        const bool wildcards = specHasWildcards();
        while (!m_cancel) {
            MemberHeader header;
            if (!readNextHeader(header)) break;
            if (processMember(header, wildcards)) break;
        }
        if (m_nothingDone && m_rules.reportNothingToDo)
            ReportError(*this, m_archiveFile, "0", msg::NothingToDo);
    });
}

void TUnBase::activate() {
    m_activated = true;
    if (OnActivate) OnActivate(*this);
}

void TUnBase::runGuarded(const std::function<void()>& body, bool openArchive) {
    m_memberCounter = 0;
    m_nothingDone = true;
    m_currentPassword.clear();
    m_activated = false;
    m_runSpecs.assign(m_fileSpecList);
    BuildFileName(std::string());
    m_io.progress.step = progressStepPercent(m_progressNotify);
    m_io.progress.percent = 0;

    const auto cleanup = [this] {
        m_io.abandonOutputFile();
        m_io.CloseArchiveFile();
        if (!m_activated && !m_rules.deactivateOnEarlyFailure) return;
        // The run is over: an E_RAISE from the handler itself has nowhere else to go.
        try {
            if (OnDeactivate) OnDeactivate(*this);
        } catch (const E_RAISE&) {
        }
    };

    try {
        if (m_archiveFile.empty()) RaiseError(*this, std::string(), msg::InvalidFileName);
        if (!servesKind(m_arcType)) RaiseError(*this, m_archiveFile, msg::UnsupportedArchiveType);
        if (openArchive && !m_io.OpenArchiveFile(m_archiveFile))
            RaiseError(*this, m_archiveFile, msg::OpenError);
        body();
    } catch (const E_RAISE&) {
        // Reported where it was raised (or a direct raise that ends the run quietly).
    } catch (...) {
        cleanup();
        throw;
    }
    cleanup();
}

bool TUnBase::processMember(const MemberHeader& header, bool wildcards) {
    if (header.flattenName) {
        const bool useStored = m_useStoredDirs;
        m_useStoredDirs = false;
        BuildFileName(header.storedName);
        m_useStoredDirs = useStored;
    } else {
        BuildFileName(header.storedName);
    }
    if (header.isFolder || header.isVolumeLabel) return false;
    if (!matchesFileSpec(header.storedName)) return false;
    // Whether the walk ends after this member. A FileSpec without wildcards selects one
    // member, the first that matches (or, by the rules, the first extracted); each name
    // of a spec list likewise, and the walk ends when all of them are done.
    const auto selectionDone = [&](bool extracted) {
        const bool thisOneCounts = m_rules.stopRule == StopRule::AfterFirstMatch || extracted;
        if (!m_runSpecs.active()) return !wildcards && thisOneCounts;
        if (thisOneCounts) m_runSpecs.markUsed(header.storedName);
        return m_runSpecs.exhausted();
    };
    if (m_nameRefused) {
        // A name that cannot be placed inside ExtractDir: reported, never written.
        ReportError(*this, SlashToBackslash(header.storedName), "0", msg::InvalidFileName);
        return false;
    }
    // A name ending in "\" without the folder flag is a folder all the same.
    if (FileName.empty() || m_outputPath.leaf.empty()) return false;

    const CrcKind kind = memberCrcKind();
    bool extract = offerMember(header);
    bool extracted = false;
    bool crcPass = true;
    if (extract) {
        if (header.encrypted && !runPasswordProtocol(header)) extract = false;
    }
    if (extract) {
        if (!openMemberOutput()) {
            // Skipped as the rules say; there is no OnEnd for a member that never started.
            return selectionDone(false);
        }
        m_io.resetCrc();
        m_io.progress.percent = 0;
        bool decodeFailed = false;
        try {
            if (header.dataOffset >= 0) m_io.archive().seek(static_cast<std::uint64_t>(header.dataOffset));
            decodeMember(header);
            if (m_io.archive().failed()) throw E_RAISE(msg::ReadError);
        } catch (const E_RAISE&) {
            if (m_rules.decodeFailure == DecodeFailure::EndRun) {
                // The output keeps what was written so far; the run ends.
                m_io.abandonOutputFile();
                throw;
            }
            decodeFailed = true;
        }
        m_nothingDone = false;
        finishMemberOutput(header);
        extracted = true;
        crcPass = !decodeFailed && m_io.crcMatches(kind, header.storedCrc);
    } else {
        if (m_rules.reportSkipped) ReportError(*this, FileName, "0", msg::SkippedFile);
        m_io.setCrcTo(kind, header.storedCrc);
    }

    if (extracted || m_rules.endEventForDeclined) endMember(crcPass);
    return selectionDone(extracted);
}

bool TUnBase::offerMember(const MemberHeader& header) {
    ++m_memberCounter;
    bool extract = true;
    const auto askExists = [&] {
        if (!extract || !OnFileExists || m_io.outputMode != OutputMode::Disk) return;
        if (!platform::fileExists(FileName) && !platform::isSymlink(FileName)) return;
        bool accept = true;
        OnFileExists(*this, FileName, StampToDateTime(header.stamp), accept);
        extract = accept;
    };
    const auto askBegin = [&] {
        if (extract && OnBegin) OnBegin(*this, FileName, recNumForBegin(), extract);
    };
    if (m_rules.askBeginFirst) {
        askBegin();
        askExists();
    } else {
        askExists();
        askBegin();
    }
    return extract;
}

bool TUnBase::openMemberOutput() {
    platform::OutputStatus status = CreateOutputFolder();
    if (status == platform::OutputStatus::Ok && OpenOutputFile()) return true;
    if (status == platform::OutputStatus::Ok) status = m_io.lastOpenStatus();
    if (status == platform::OutputStatus::SymlinkRefused) {
        // Never written through a link, whatever the format's rule for open failures.
        ReportError(*this, FileName, "0", msg::OpenError);
        return false;
    }
    switch (m_rules.openFailure) {
    case OpenFailure::EndRunQuietly: throw E_RAISE(msg::OpenError);
    case OpenFailure::Report: ReportError(*this, FileName, "0", m_rules.openFailureCode); return false;
    case OpenFailure::SkipQuietly: return false;
    }
    return false;
}

void TUnBase::finishMemberOutput(const MemberHeader& header) {
    std::optional<std::uint32_t> stamp;
    if (m_io.keepStoredDate) stamp = platform::dateTimeToDosStamp(StampToDateTime(header.stamp));
    if (!m_io.CloseOutputFile(stamp, header.attributes))
        RaiseError(*this, FileName, msg::WriteError);
}

void TUnBase::endMember(bool crcPass) {
    if (OnEnd)
        OnEnd(*this, FileName, crcPass);
    else if (!crcPass && m_rules.reportCrcMismatch)
        ReportError(*this, FileName, "0", msg::CrcFailed);
}

bool TUnBase::runPasswordProtocol(const MemberHeader& header) {
    if (checkPassword(header, m_currentPassword, PasswordSource::Current)) return true;
    for (const std::string& line : m_passwords) {
        m_currentPassword = line;
        if (checkPassword(header, line, PasswordSource::Listed)) return true;
    }
    if (!OnGetPassword) RaiseError(*this, FileName, msg::RequiredEventMissing);
    for (int ask = 0; ask < 3; ++ask) {
        std::string password = m_currentPassword;
        bool tryAgain = true;
        OnGetPassword(*this, FileName, password, tryAgain);
        if (!tryAgain) break;
        m_currentPassword = password;
        if (checkPassword(header, password, PasswordSource::Asked)) {
            m_passwords.insert(m_passwords.begin(), password);
            return true;
        }
        m_currentPassword.clear();
        ReportError(*this, FileName, "0", msg::InvalidPassword);
    }
    RaiseError(*this, FileName, msg::PasswordFailed);
}

} // namespace varno
