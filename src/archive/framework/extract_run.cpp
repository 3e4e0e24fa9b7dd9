// The extraction run every extractor follows (TUnBase::ExtractArchive) and its parts.
//
// Order of one run: checks (25140 name, 25139 kind, 25134 open) -> locate the first header
// and OnActivate (in the order the format's rules give) -> per member: header, output name,
// FileSpec match, OnFileExists / OnBegin, folder, password, output file, decode, stamp,
// close, attributes, OnEnd (or 25118) -> 26999 when nothing was extracted -> cleanup: files
// closed and OnDeactivate fired on every path. E_RAISE ends the run quietly (it was
// reported when it was raised, or it is a decoder's direct raise); other exceptions reach
// the caller after the cleanup.
//
// Cancel: a member whose data is cut off by it leaves no file (OnEnd with CRC_PASS false),
// since a fragment is no data; a member that fails its CRC check keeps what was decoded.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "archive/framework/component.hpp"
#include "archive/framework/helpers.hpp"
#include "archive/framework/messages.hpp"
#include "platform/files.hpp"
#include "platform/output_file.hpp"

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

DecodeOptions TUnBase::memberDecodeOptions() const {
    DecodeOptions options;
    options.cancelRequested = [this] { return Cancel(); };
    return options;
}

void TUnBase::raiseDecodeFailure(CodecResult result, int damagedCode, bool writeFailureEndsOnlyMember) {
    if (result == CodecResult::writeError) {
        if (!writeFailureEndsOnlyMember) m_endWalkAfterMember = true;
        throw E_RAISE(msg::WriteError);
    }
    throw E_RAISE(damagedCode);
}

bool TUnBase::checkPassword(const MemberHeader& /*header*/, const std::string& /*password*/,
                            PasswordSource /*from*/) {
    return false;
}

bool TUnBase::matchesFileSpec(const std::string& storedName) const {
    if (m_runPatterns.active()) return m_runPatterns.matches(storedName);
    return MatchWildcards(SlashToBackslash(storedName), m_fileSpec, false);
}

bool TUnBase::specHasWildcards() const { return m_runPatterns.active() || HasWildcards(m_fileSpec); }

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
    m_runError = 0;
    bool checked = false;
    m_runPatterns.assign(m_fileSpecList);
    BuildFileName(std::string());
    m_io.progress.step = progressStepPercent(m_progressNotify);
    m_io.progress.percent = 0;

    const auto cleanup = [this, &checked] {
        dropOrKeepOpenOutput();
        m_io.endOutputRun();
        m_io.CloseArchiveFile();
        if (!m_activated && !m_rules.deactivateOnEarlyFailure) return;
        if (!m_activated && !checked && !m_rules.deactivateAfterFailedChecks) return;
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
        checked = true;
        body();
    } catch (const E_RAISE& e) {
        // Reported where it was raised (or a direct raise that ends the run quietly).
        m_runError = e.code();
    } catch (...) {
        cleanup();
        throw;
    }
    cleanup();
}

bool TUnBase::processMember(MemberHeader& header, bool wildcards) {
    if (header.flattenName) {
        const bool useStored = m_useStoredDirs;
        m_useStoredDirs = false;
        BuildFileName(header.storedName);
        m_useStoredDirs = useStored;
    } else {
        BuildFileName(header.storedName);
    }
    if (header.isVolumeLabel) return false;
    if (header.isFolder) {
        if (m_rules.createFolderEntries) createFolderEntry(header);
        return false;
    }
    if (!matchesFileSpec(header.storedName)) return false;
    // Whether the walk ends after this member. A FileSpec without wildcards selects one
    // member, the first that matches (or, by the rules, the first extracted); each name
    // of a pattern list likewise, and the walk ends when all of them are done.
    const auto selectionDone = [&](bool extracted) {
        const bool thisOneCounts = m_rules.stopRule == StopRule::AfterFirstMatch || extracted;
        if (!m_runPatterns.active()) return !wildcards && thisOneCounts;
        if (thisOneCounts) m_runPatterns.markUsed(header.storedName);
        return m_runPatterns.exhausted();
    };
    if (m_nameRefused) {
        // A name that cannot be placed inside ExtractDir: reported, never written.
        ReportError(*this, SlashToBackslash(header.storedName), "0", msg::InvalidFileName);
        return false;
    }
    // A name ending in "\" without the folder flag is a folder all the same.
    if (FileName.empty() || m_outputPath.leaf.empty()) {
        if (m_rules.createFolderEntries) createFolderEntry(header);
        return false;
    }
    prepareMember(header);

    const CrcKind kind = memberCrcKind();
    bool extract = offerMember(header);
    if (extract && !canDecode(header)) {
        endMember(false);
        return selectionDone(false);
    }
    PasswordCursor passwords;
    if (extract && header.encrypted && !nextPassword(header, passwords, false)) extract = false;

    bool extracted = false;
    bool crcPass = true;
    m_endWalkAfterMember = false;
    const bool failuresEndOnlyMember = header.encrypted && m_rules.encryptedFailuresEndOnlyMember;
    while (extract) {
        if (!openMemberOutput()) {
            // Skipped as the rules say; there is no OnEnd for a member that never started.
            return selectionDone(false);
        }
        m_io.resetCrc();
        m_io.progress.percent = 0;
        bool decodeFailed = false;
        int decodeError = 0;
        try {
            if (header.dataOffset >= 0) m_io.archive().seek(static_cast<std::uint64_t>(header.dataOffset));
            decodeMember(header);
            if (m_io.archive().failed()) throw E_RAISE(msg::ReadError);
        } catch (const E_RAISE& e) {
            decodeError = e.code();
            if (m_rules.decodeFailure == DecodeFailure::EndRun && !failuresEndOnlyMember) {
                // The output keeps what was written so far (unless the user cancelled it);
                // the run ends.
                dropOrKeepOpenOutput();
                throw;
            }
            decodeFailed = true;
        }
        m_nothingDone = false;
        extracted = true;
        const bool decoded = !decodeFailed && m_io.crcMatches(kind, header.storedCrc);
        const bool dataFault = decodeError != msg::WriteError && decodeError != msg::ReadError;
        if (m_cancel && (!decoded || m_io.stoppedByCancel())) {
            // Cancelled during its data: the file holds a fragment, not the member.
            m_io.discardOutputFile();
            crcPass = false;
            break;
        }
        if (!decoded && dataFault && header.encrypted && m_rules.retryPasswordsOnCrcFailure && !m_cancel) {
            // The password passed the one-byte check by chance, or the data is damaged: the
            // remaining candidates get their turn, each on a fresh output file.
            if (nextPassword(header, passwords, true)) continue;
            // No password gives the member. What the output holds came from a key that is not
            // the member's (or from damaged data that cannot be told from that): it goes.
            m_io.discardOutputFile();
            crcPass = false;
            break;
        }
        bool closed = true;
        try {
            finishMemberOutput(header);
        } catch (const E_RAISE&) {
            if (!failuresEndOnlyMember) throw;
            closed = false;
        }
        if (m_io.archive().failed()) RaiseError(*this, m_archiveFile, msg::ReadError);
        crcPass = closed && decoded;
        break;
    }
    if (!extract) {
        if (m_rules.reportSkipped) ReportError(*this, FileName, "0", msg::SkippedFile);
        m_io.setCrcTo(kind, header.storedCrc);
    }

    if (extracted || m_rules.endEventForDeclined) endMember(crcPass);

    if (m_endWalkAfterMember) return true;
    return selectionDone(extracted);
}

void TUnBase::createFolderEntry(const MemberHeader& header) {
    if (!matchesFileSpec(header.storedName)) return;
    if (m_nameRefused) {
        ReportError(*this, SlashToBackslash(header.storedName), "0", msg::InvalidFileName);
        return;
    }
    // A folder has no data to write: a name that says folder and still carries some is shown,
    // so the data is never lost without a word.
    if (header.unpackedSize > 0) ReportError(*this, FileName, "0", msg::FileIsDirectory);
    if (!m_useStoredDirs || header.flattenName || m_io.outputMode != OutputMode::Disk) return;
    std::vector<std::string> folders = m_outputPath.folders;
    if (!m_outputPath.leaf.empty()) folders.push_back(m_outputPath.leaf);
    if (folders.empty() || m_outputPath.base.empty()) return;
    if (platform::createFoldersBeneath(m_outputPath.base, folders) != platform::OutputStatus::Ok)
        ReportError(*this, FileName, "0", msg::OpenError);
}

bool TUnBase::offerMember(const MemberHeader& header) {
    ++m_memberCounter;
    bool extract = true;
    const auto askExists = [&] {
        if (!extract || !OnFileExists || m_io.outputMode != OutputMode::Disk) return;
        if (!platform::fileExists(FileName) && !platform::isSymlink(FileName)) return;
        bool accept = true;
        OnFileExists(*this, FileName, StampToDateTime(header.offerStamp.value_or(header.stamp)), accept);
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
    // Opening the file walks (and creates) its folders below the target in the same pass, so
    // the folders are not walked a second time first: with thousands of small members the
    // folder walk is most of the system calls of a run.
    if (m_outputPath.base.empty() || m_outputPath.leaf.empty()) {
        const platform::OutputStatus folders = CreateOutputFolder();
        if (folders != platform::OutputStatus::Ok) return reportOpenFailure(folders);
    }
    if (OpenOutputFile()) return true;
    return reportOpenFailure(m_io.lastOpenStatus());
}

bool TUnBase::reportOpenFailure(platform::OutputStatus status) {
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
    if (!m_io.CloseOutputFile(stamp, header.attributes, header.unixPermissions))
        RaiseError(*this, FileName, msg::WriteError);
}

void TUnBase::dropOrKeepOpenOutput() {
    // A file still open when the run is cancelled was cut off mid-way: it is no data.
    if (m_cancel)
        m_io.discardOutputFile();
    else
        m_io.abandonOutputFile();
}

void TUnBase::endMember(bool crcPass) {
    if (OnEnd)
        OnEnd(*this, FileName, crcPass);
    else if (!crcPass && m_rules.reportCrcMismatch)
        ReportError(*this, FileName, "0", msg::CrcFailed);
}

bool TUnBase::runPasswordProtocol(const MemberHeader& header) {
    PasswordCursor cursor;
    return nextPassword(header, cursor, false);
}

bool TUnBase::nextPassword(const MemberHeader& header, PasswordCursor& cursor, bool retry) {
    if (retry && cursor.lastSource == PasswordSource::Asked) {
        // The answer passed the check but is not the member's password after all.
        if (!m_passwords.empty() && m_passwords.front() == m_currentPassword) m_passwords.erase(m_passwords.begin());
        m_currentPassword.clear();
        ReportError(*this, FileName, "0", msg::InvalidPassword);
    }
    if (cursor.stage == 0) {
        cursor.stage = 1;
        cursor.lastSource = PasswordSource::Current;
        if (checkPassword(header, m_currentPassword, PasswordSource::Current)) return true;
    }
    if (cursor.stage == 1) {
        cursor.lastSource = PasswordSource::Listed;
        while (cursor.listed < m_passwords.size()) {
            const std::string line = m_passwords[cursor.listed++];
            m_currentPassword = line;
            if (checkPassword(header, line, PasswordSource::Listed)) return true;
        }
        cursor.stage = 2;
    }
    if (cursor.stage == 2) {
        cursor.lastSource = PasswordSource::Asked;
        if (!OnGetPassword) {
            cursor.stage = 3;
            if (retry) return false;
            RaiseError(*this, FileName, msg::RequiredEventMissing);
        }
        while (cursor.asked < 3) {
            ++cursor.asked;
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
        cursor.stage = 3;
    }
    if (retry) return false;
    RaiseError(*this, FileName, msg::PasswordFailed);
}

} // namespace varno
