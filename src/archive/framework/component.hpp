#pragma once
// The archive components' common base: TAwkMain -> TZipCommon -> TUnBase (extractors) and
// TCompBase (writers), with TArcFileAttr, TCompObject and TTempFileStream.
//
// ---- How a format plugs in -----------------------------------------------------------
// Extractor (class TUnXXX : public TUnBase). The extraction run is written once, in
// TUnBase::ExtractArchive; a format supplies only its own steps:
//   servesKind(kind)            which TArcType values it extracts (else 25139)
//   memberCrcKind()             CRC-32, CRC-16 or none for the member data
//   locateFirstHeader()         after the archive is open: find the first header
//                               (RaiseError 25202 / 25137 ... when it is not there)
//   readNextHeader(h)           fill a MemberHeader; false ends the walk. It must find the
//                               next header by itself (seek): the template never relies on
//                               the file position a decoder left behind
//   decodeMember(h)             write the member through io().memberOutput(kind), reading
//                               from io().memberInput(packed) (positioned at h.dataOffset
//                               when that is >= 0); the default copies stored data
//   checkPassword(h, pw, from)  encrypted formats: does pw open this member
//   matchesFileSpec(name)       default: MatchWildcards(name, FileSpec, whole paths), or
//                               the run's pattern list (SetFileSpecList)
//   recNumForBegin()            default: the member counter after counting this member
//   prepareMember(h)            after the FileSpec match, before the questions: read what
//                               the data needs (ZIP: the local header; sets dataOffset and
//                               offerStamp, the date OnFileExists shows)
//   canDecode(h)                false fails an accepted member (OnEnd false) before any
//                               password or file (ZIP: an unknown method, shown)
// A decoder that must end the walk after this member's OnEnd (a full disk) sets
// m_endWalkAfterMember. MemberHeader.unixPermissions, when a format fills it, replaces the
// DOS attributes of the output (set-id and sticky bits dropped, the umask applied).
// Decoders raise E_RAISE(code) directly for damaged data; the run's CRC register is fed by
// memberOutput, so a decoder needs no CRC code of its own. Differences in the rules go
// through m_rules (ExtractRules, set in the constructor or adjusted per member inside
// readNextHeader): whether 25118 / 26999 are reported, whether OnDeactivate fires after a
// failure before OnActivate, OnActivate before or after locateFirstHeader, what a failed
// output open or a decoder error does, the order of OnBegin / OnFileExists, the 26900
// notice, OnEnd for declined members, which match ends a wildcard-free run, whether failed
// checks fire OnDeactivate, whether folder entries create their folders, whether an encrypted
// member that fails its CRC is retried with the remaining passwords (and leaves no file when
// none gives it), and whether an encrypted member's failures end only that member.
// lastRunError() gives the code of the error that ended the last run (0: it ran to its end).
// The template also makes the output safe (no write outside ExtractDir, none through a
// link: refused members are reported 25140 / 25134 and skipped) and offers Test() (same
// run, output discarded).
// A format whose data does not come member by member (CAB folders, the RAR library)
// overrides ExtractArchive but still uses runGuarded() for the open/cleanup frame,
// activate(), and offerMember(), openMemberOutput(), finishMemberOutput(), endMember() and
// runPasswordProtocol() for each file.
//
// Writer (class TXxx : public TCompBase): the writer run is TCompBase::Compress; a format
// supplies ReadFirstHeader / ReadNextHeader (fill WalkEntry, set WalkPosition and
// m_firstMemberOffset), FillEntryFields, writeMember (write one found file as the member
// FileName to run.work; true when written), beginArchive (an archive header, if the format
// has one), copyOldMember, confirmDelete (encrypted members), finishArchive (central
// directory / end marker), and in Loaded() its AllowedMethods and forced CompressMethod;
// SetArcType stores its fixed kind. Compress does the rest: checks, temporary files, member
// list, stub copy, the FileSpec scan and for each file found ReplaceDecision, OnBegin,
// writeMember, recording the member as added, OnEnd; delete matching, the atomic rename
// (25114 when it fails), OnRead for added members, move-mode deletion, 26999,
// OnActivate / OnDeactivate.
// ----------------------------------------------------------------------------------------
//
// Sizes and offsets are 64-bit throughout (the historical fields were 32-bit), so archives
// over 2 GiB list and extract; the formats' own fields keep their stored widths.
//
// Paths inside components use "\" between folders. ExtractDir may be relative: it is taken
// relative to the current folder when output names are built.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "archive/framework/arc_type.hpp"
#include "archive/framework/file_pattern_set.hpp"
#include "archive/framework/run_io.hpp"
#include "codecs/codec_result.hpp"
#include "platform/datetime.hpp"

namespace varno {

class TZipCommon;

enum TCompressMethod : std::uint8_t { mtStore, mtDeflate, mtFuse, mtFrozen, mtGreatest, mtFastest };
enum TProgressNotify : std::uint8_t { Five, Ten, Fifteen, Twenty, TwentyFive };
enum TSetDate : std::uint8_t { OrigDate, CurDate };
enum TSwitch : std::uint8_t { swAdd, swMove, swDelete, swRead };

// A set of TCompressMethod values.
class TCompressMethods {
public:
    TCompressMethods() = default;
    TCompressMethods(std::initializer_list<TCompressMethod> methods) {
        for (TCompressMethod m : methods) m_bits |= bit(m);
    }
    bool contains(TCompressMethod m) const { return (m_bits & bit(m)) != 0; }
    bool empty() const { return m_bits == 0; }
    bool operator==(const TCompressMethods&) const = default;

private:
    static std::uint8_t bit(TCompressMethod m) { return static_cast<std::uint8_t>(1u << m); }
    std::uint8_t m_bits = 0;
};

// The step in percent of a TProgressNotify value: 5, 10, 15, 20 or 25.
constexpr int progressStepPercent(TProgressNotify n) { return static_cast<int>(n) * 5 + 5; }

// ---- events (Sender first; in/out arguments by reference) --------------------------------
using TNotifyEvent = std::function<void(TZipCommon& Sender)>;
using TBeginEvent = std::function<void(TZipCommon& Sender, const std::string& FN, int RecNum, bool& Extract)>;
using TEndEvent = std::function<void(TZipCommon& Sender, const std::string& FN, bool CRC_PASS)>;
using TProgressEvent = std::function<void(TZipCommon& Sender, const std::string& FN, std::uint8_t Progress)>;
using TFileExistsEvent = std::function<void(TZipCommon& Sender, const std::string& FN, TDateTime FileDate, bool& Accept)>;
using TGetPasswordEvent = std::function<void(TZipCommon& Sender, const std::string& FN, std::string& Password, bool& TryAgain)>;
using TNextVolumeEvent = std::function<void(TZipCommon& Sender, std::string& Dir, std::string& FN,
                                            const std::string& VolumeID, bool& Cancel)>;
using TErrorEvent = std::function<void(TZipCommon& Sender, const std::string& FN, const std::string& VolumeID, int ECode)>;
using TReadEvent = std::function<void(TZipCommon& Sender, std::int64_t Offset, int Filenum)>;
using TTotalsEvent = std::function<void(TZipCommon& Sender, int NumFiles)>;
using TRecurseDirEvent = std::function<void(TZipCommon& Sender, const std::string& Directory)>;
using TReplaceFileEvent = std::function<void(TZipCommon& Sender, const std::string& FN, TDateTime OldDate,
                                             TDateTime NewDate, std::int64_t OldFileSize, std::int64_t NewFileSize,
                                             int OldAttr, int NewAttr, bool& Replace)>;
using TNextVolEvent = std::function<void(TZipCommon& Sender, const std::string& ArcName, bool Cancel)>;

// The OnNextVolume every program uses (the CLI and the window): AskNextVolume has looked in
// the set's own folder first, so the handler only runs for a volume that is not there.
// askFolder is asked, with the missing volume's file name, for the host folder that holds
// it; no answer or an empty one gives the volume up (Cancel).
TNextVolumeEvent askForVolumeFolder(std::function<std::optional<std::string>(const std::string& volumeName)> askFolder);

// What the owning program lends a component: event pumping while a run is long, and a
// notification for the few places that show a message box. Both default to nothing.
struct ProgramHooks {
    std::function<void()> processEvents;
    std::function<void(const std::string& text)> notify;
    // Only a form designer would set this; a running program never does. While true,
    // errors go to notify() instead of OnError.
    bool designing = false;
};

// ---- TAwkMain: the root (name, tag, loaded hook, program hooks) --------------------------
class TAwkMain {
public:
    TAwkMain() = default;
    virtual ~TAwkMain() = default;
    TAwkMain(const TAwkMain&) = delete;
    TAwkMain& operator=(const TAwkMain&) = delete;

    std::string Name;
    std::intptr_t Tag = 0;

    // Called by the owner once the configured properties are set (replaces the form
    // streaming's loaded notification).
    virtual void Loaded() { m_loaded = true; }
    bool isLoaded() const { return m_loaded; }

    void setProgramHooks(ProgramHooks hooks) { m_hooks = std::move(hooks); }
    const ProgramHooks& programHooks() const { return m_hooks; }
    bool isDesigning() const { return m_hooks.designing; }
    void notify(const std::string& text) const {
        if (m_hooks.notify) m_hooks.notify(text);
    }
    void processEvents() const {
        if (m_hooks.processEvents) m_hooks.processEvents();
    }

protected:
    bool m_loaded = false;

private:
    ProgramHooks m_hooks;
};

// ---- TZipCommon: what readers, extractors and writers share ------------------------------
class TZipCommon : public TAwkMain {
public:
    TZipCommon();
    ~TZipCommon() override;

    // -- events
    TNotifyEvent OnActivate, OnDeactivate;
    TBeginEvent OnBegin;
    TEndEvent OnEnd;
    TProgressEvent OnProgress;
    TFileExistsEvent OnFileExists;
    TGetPasswordEvent OnGetPassword;
    TNextVolumeEvent OnNextVolume;
    TErrorEvent OnError;
    TReadEvent OnRead;
    TNotifyEvent OnReadBegin, OnReadEnd;
    TTotalsEvent OnTotals;
    TRecurseDirEvent OnRecurseDir;
    TReplaceFileEvent OnReplaceFile;
    TNextVolEvent OnNextVol;

    // -- published properties
    std::string About() const;
    void SetAbout(const std::string& value);  // keeps the fixed text

    // Reading resets Cancel (with event processing), as a fresh look at the archive does.
    const std::string& ArchiveFile();
    virtual void SetArchiveFile(const std::string& value);

    TArcType ArcType() const { return m_arcType; }
    // Readers and extractors ignore kind and detect the archive's own; writers force theirs.
    virtual void SetArcType(TArcType kind);

    const std::string& FileSpec() const { return m_fileSpec; }
    // Also drops an extractor's pattern list (TUnBase::SetFileSpecList).
    void SetFileSpec(const std::string& value);

    int ZipCmntBufSize() const { return m_zipCmntBufSize; }
    void SetZipCmntBufSize(int value);  // clamped to 2000..32767

    const std::string& ExtractDir() const { return m_extractDir; }
    void SetExtractDir(const std::string& value);

    bool UseStoredDirs() const { return m_useStoredDirs; }
    void SetUseStoredDirs(bool value) { m_useStoredDirs = value; }

    TProgressNotify ProgressNotify() const { return m_progressNotify; }
    void SetProgressNotify(TProgressNotify value) { m_progressNotify = value; }

    TCompressMethod CompressMethod() const { return m_compressMethod; }
    void SetCompressMethod(TCompressMethod value);  // only a member of AllowedMethods
    TCompressMethods AllowedMethods() const { return m_allowedMethods; }
    void SetAllowedMethods(TCompressMethods value) { m_allowedMethods = value; }

    const std::vector<std::string>& Passwords() const { return m_passwords; }
    void SetPasswords(const std::vector<std::string>& lines) { m_passwords = lines; }

    bool Cancel() const { return m_cancel; }
    void SetCancel(bool value);  // lets the program process pending events

    // -- public state: the current entry (filled before each OnRead / for each member)
    std::string FileName;
    std::int64_t PackedSize = 0;
    std::int64_t UnpackedSize = 0;
    std::uint8_t Ratio = 0;
    std::optional<std::string> FileComment;  // valid during OnRead only
    std::uint32_t FileCRC = 0;
    bool Encrypted = false;
    std::string MethodName;
    std::int16_t MethodCode = 0;
    TDateTime FileDate = 0;
    std::int16_t VersionMadeBy = 0;
    std::int16_t VersionNeeded = 0;
    std::int16_t InternalAttr = 0;
    std::uint32_t ExternalAttr = 0;
    std::uint8_t DeflateOption = 0;

    // -- the archive
    std::optional<std::string> ArchiveComment;
    std::string VolumeName;
    std::int64_t TotalPacked = 0;
    std::int64_t TotalUnpacked = 0;
    std::uint8_t TotalRatio = 0;
    std::int64_t ArchiveStart = 1;  // 1-based offset of the first archive header
    std::uint32_t ArchiveDate = 0;  // DOS stamp of the archive file
    std::int64_t ArchiveSize = 0;
    std::int64_t EmbeddedZipOffset = 0;  // 0-based offset of a ZIP found through PE resources

    // -- walk state
    std::int32_t HeaderSize = 0;
    std::int64_t HeaderOffset = 0;  // 1-based
    std::int64_t EndOffset = 0;
    std::int64_t Position = 0;      // 0-based

    // -- operations shared by the runs
    // Derives FileName from a stored name (extractors: the output path, with the stored
    // folders made safe; see component.cpp). Writers override.
    virtual void BuildFileName(const std::string& name);
    // Converts the format's 32-bit stamp; the default reads a DOS stamp.
    virtual TDateTime StampToDateTime(std::uint32_t stamp) const;
    // Fires OnProgress for the current FileName.
    void NotifyProgress(std::uint8_t percent);
    // Multi-volume readers: asks for a missing volume. Dir and FN are updated to the
    // volume's folder (with a trailing "\") and name; false when cancelled or unanswered.
    bool AskNextVolume(std::string& Dir, std::string& FN, const std::string& VolumeID);

    // True when the last BuildFileName refused its name (it would have left ExtractDir).
    bool nameRefused() const { return m_nameRefused; }

    RunIO& io() { return m_io; }

protected:
    // Where the last BuildFileName put its file: the folder it must stay inside, the clean
    // folder names below it and the file name. Empty base: nothing built.
    struct OutputPath {
        std::string base;
        std::vector<std::string> folders;
        std::string leaf;
    };
    const OutputPath& outputPath() const { return m_outputPath; }
    // Opens the output file for the last built FileName, never through a link.
    bool OpenOutputFile();
    // Creates the last built FileName's folder (below ExtractDir) when missing.
    platform::OutputStatus CreateOutputFolder();

    RunIO m_io;
    int m_memberCounter = 0;  // the reader's Filenum, the extractors' RecNum

    std::string m_archiveFile;
    TArcType m_arcType = atNA;
    std::string m_fileSpec;
    std::vector<std::string> m_fileSpecList;  // extractors: several patterns for one run
    int m_zipCmntBufSize = 2000;
    std::string m_extractDir;
    bool m_useStoredDirs = true;
    TProgressNotify m_progressNotify = Ten;
    TCompressMethod m_compressMethod = mtStore;
    TCompressMethods m_allowedMethods;
    std::vector<std::string> m_passwords;
    bool m_cancel = false;
    bool m_nameRefused = false;
    OutputPath m_outputPath;
};

// ---- TUnBase: extractors ------------------------------------------------------------------

// One member as the format's walker read it.
struct MemberHeader {
    std::string storedName;             // as stored ("/" or "\")
    std::uint32_t stamp = 0;            // the format's stamp (StampToDateTime converts it)
    std::uint32_t storedCrc = 0;        // CRC-32, or CRC-16 in the low bits
    std::int64_t packedSize = 0;
    std::int64_t unpackedSize = 0;
    std::int64_t dataOffset = -1;       // 0-based start of the data; < 0: decodeMember seeks
    std::optional<std::uint32_t> attributes;  // DOS bits for the output file, when stored
    int method = 0;
    bool encrypted = false;
    bool isFolder = false;              // folder entries and volume labels are not extracted
    bool isVolumeLabel = false;
    bool flattenName = false;           // output into ExtractDir whatever UseStoredDirs says
    // The date OnFileExists shows when the format keeps a second copy of the stamp that
    // differs (ZIP: the local header's); the file is stamped with `stamp` all the same.
    std::optional<std::uint32_t> offerStamp;
    // Permission bits a Unix host stored (rwx for user, group, others; set-id and sticky
    // bits are dropped, the umask applies); given, they replace the DOS attributes.
    std::optional<std::uint32_t> unixPermissions;
};

// Where a password under test came from (formats check them against different copies of
// the header: ZIP uses the central entry for the current password, the local one otherwise).
enum class PasswordSource { Current, Listed, Asked };

class TUnBase : public TZipCommon {
public:
    TUnBase();

    TSetDate SetDateTo() const { return m_setDateTo; }
    void SetSetDateTo(TSetDate value);

    void Loaded() override;

    // Ours: several patterns for one run, each a stored name or a wildcard pattern as FileSpec
    // takes it; a member is extracted when it matches any of them. Names are looked up in
    // a hash set, so extracting N chosen members is one pass over the directory, not N
    // runs; each name selects the first member of that name, and the walk ends once all
    // are found (unless a line has wildcards). The events each member gets are those of a
    // FileSpec run. An empty list, or a later SetFileSpec, returns to FileSpec.
    void SetFileSpecList(std::vector<std::string> lines) { m_fileSpecList = std::move(lines); }
    const std::vector<std::string>& FileSpecList() const { return m_fileSpecList; }

    // Extracts the members matching FileSpec (or the pattern list) into ExtractDir.
    void Extract();
    // Ours, for scripts: runs the same walk and decoders with the output discarded (no
    // files or folders are created), so OnEnd reports each member's CRC check.
    void Test();
    // Ours, for callers that tell a finished run from a failed one (the command-line tool's
    // exit status): the code of the error that ended the last run (it was reported through
    // OnError when it happened), 0 when the run went to its end.
    virtual int lastRunError() const { return m_runError; }

    // The extraction run; the default follows the template with the hooks below.
    virtual void ExtractArchive();

    // The rules in which extractors differ; a format sets m_rules in its constructor.
    enum class OpenFailure {
        EndRunQuietly,    // E_RAISE(25134) without a report: the run ends
        Report,           // ReportError(rules.openFailureCode); the member is skipped
        SkipQuietly,      // the member is skipped without a report
    };
    enum class DecodeFailure {
        EndRun,           // a decoder's E_RAISE ends the run (no further report)
        EndMember,        // it ends only this member; its CRC check follows
    };
    enum class StopRule {
        AfterFirstMatch,      // without wildcards: stop after the first matching member
        AfterFirstExtracted,  // ... after the first member actually extracted
    };
    struct ExtractRules {
        bool reportCrcMismatch = true;     // 25118 when OnEnd is not assigned
        bool reportNothingToDo = true;     // 26999 when nothing was extracted
        bool deactivateOnEarlyFailure = true;  // OnDeactivate also when the run fails before OnActivate
        bool activateBeforeLocate = false; // OnActivate before locateFirstHeader
        bool askBeginFirst = false;        // OnBegin before OnFileExists
        bool reportSkipped = false;        // 26900 for a member refused by a handler
        bool endEventForDeclined = true;   // OnEnd(CRC_PASS true) for a refused member
        OpenFailure openFailure = OpenFailure::EndRunQuietly;
        int openFailureCode = 25134;
        DecodeFailure decodeFailure = DecodeFailure::EndRun;
        StopRule stopRule = StopRule::AfterFirstMatch;
        // With deactivateOnEarlyFailure: OnDeactivate also when a check (25140, 25139, 25134)
        // ends the run before it started; false: only failures after the checks get it.
        bool deactivateAfterFailedChecks = true;
        // Folder entries that match FileSpec create their folders below ExtractDir (no
        // events, not counted); a folder entry that carries data is reported (25105).
        bool createFolderEntries = false;
        // An encrypted member whose data fails its check after a password passed the
        // password check is decoded again with each remaining candidate (the rest of
        // Passwords, then OnGetPassword) before it fails; a member no candidate gives leaves
        // no output file.
        bool retryPasswordsOnCrcFailure = false;
        // For an encrypted member, an error while creating, decoding, stamping or closing its
        // file ends only that member (OnEnd with CRC_PASS false).
        bool encryptedFailuresEndOnlyMember = false;
    };

protected:
    // -- format hooks (see the guide at the top)
    virtual bool servesKind(TArcType kind) const;
    virtual CrcKind memberCrcKind() const { return CrcKind::Crc32; }
    virtual void locateFirstHeader() {}
    virtual bool readNextHeader(MemberHeader& header);
    virtual void decodeMember(const MemberHeader& header);
    virtual bool checkPassword(const MemberHeader& header, const std::string& password, PasswordSource from);
    // Default: FileSpec, or the pattern list of the run when one is set.
    virtual bool matchesFileSpec(const std::string& storedName) const;
    // True also for a pattern list: the list decides itself when the walk may end.
    virtual bool specHasWildcards() const;
    virtual int recNumForBegin() const { return m_memberCounter; }
    // A member matched FileSpec and has its output name: read what its data needs (ZIP: the
    // local header, which gives dataOffset and offerStamp). RaiseError when it is not there.
    virtual void prepareMember(MemberHeader& /*header*/) {}
    // The member was accepted: can its data be decoded at all? false fails it (OnEnd with
    // CRC_PASS false) before any password is asked or any file is created; the format says why.
    virtual bool canDecode(const MemberHeader& /*header*/) { return true; }

    // -- for decodeMember
    // Options for a member's decoder: Cancel is asked at its block boundaries.
    DecodeOptions memberDecodeOptions() const;
    // Ends a member whose decoder stopped short. A refused write (the disk is full) raises
    // 25114 and, unless writeFailureEndsOnlyMember, ends the walk after this member's OnEnd;
    // anything else (damaged or cut data, Cancel) raises damagedCode: the member fails and
    // the next one starts.
    [[noreturn]] void raiseDecodeFailure(CodecResult result, int damagedCode, bool writeFailureEndsOnlyMember = false);

    // -- building blocks of the template, for formats that run their own loop
    // The frame of a run: resets the run state, checks 25140 / 25139 / 25134 (opening the
    // archive unless openArchive is false), runs body(), catches E_RAISE, then closes the
    // files and fires OnDeactivate on every path (see rules.deactivateOnEarlyFailure).
    void runGuarded(const std::function<void()>& body, bool openArchive = true);
    // Fires OnActivate and marks the run as started.
    void activate();
    // Counts the member and asks OnFileExists / OnBegin; true when it is to be extracted.
    bool offerMember(const MemberHeader& header);
    // Creates the folder and opens the output for FileName, applying rules.openFailure.
    // False: the member is skipped (already reported as the rules say).
    bool openMemberOutput();
    // Reports a failed open of the member's output as rules.openFailure says (a link in the
    // way is always reported); false.
    bool reportOpenFailure(platform::OutputStatus status);
    // Stamps (unless CurDate), closes and sets attributes; a failed close is RaiseError 25114.
    void finishMemberOutput(const MemberHeader& header);
    // Closes an output file left open by a failure: removed when the run was cancelled
    // (a cut-off file), kept as written otherwise.
    void dropOrKeepOpenOutput();
    // OnEnd, or 25118 without it.
    void endMember(bool crcPass);
    // The password protocol; true when a password opened the member (m_currentPassword
    // holds it). Raises 25170 or 26522 as the protocol says.
    bool runPasswordProtocol(const MemberHeader& header);
    // Where the password protocol stands for one member: the current password, then the
    // Passwords list in order, then up to three answers of OnGetPassword.
    struct PasswordCursor {
        int stage = 0;               // 0 current, 1 listed, 2 asked, 3 none left
        std::size_t listed = 0;      // next Passwords line
        int asked = 0;               // OnGetPassword answers so far
        PasswordSource lastSource = PasswordSource::Current;
    };
    // The next candidate from cursor that passes checkPassword. retry: the last candidate
    // passed the check but did not give the member; then nothing is raised when no candidate
    // is left (false), an answer of OnGetPassword that failed is taken back from Passwords
    // and reported (26517).
    bool nextPassword(const MemberHeader& header, PasswordCursor& cursor, bool retry);
    // Creates the folder of a folder entry (rules.createFolderEntries).
    void createFolderEntry(const MemberHeader& header);
    // One member through the whole template, from its output name to OnEnd; true ends the walk.
    bool processMember(MemberHeader& header, bool wildcards);

    ExtractRules m_rules;
    FilePatternSet m_runPatterns;  // the pattern list as this run uses it up
    bool m_nothingDone = true;
    std::string m_currentPassword;
    bool m_activated = false;
    // Set by decodeMember to end the walk once this member's OnEnd was given (a refused
    // write: the disk is full).
    bool m_endWalkAfterMember = false;
    int m_runError = 0;

private:
    TSetDate m_setDateTo = OrigDate;
};

// ---- TArcFileAttr -------------------------------------------------------------------------
class TArcFileAttr {
public:
    TArcFileAttr() = default;

    bool ftArchive() const { return m_archive; }
    bool ftHidden() const { return m_hidden; }
    bool ftReadOnly() const { return m_readOnly; }
    bool ftSysFile() const { return m_sysFile; }
    bool ftVolumeID() const { return m_volumeId; }
    bool ftDirectory() const { return m_directory; }
    std::int32_t mask() const { return m_mask; }

    void SetftArchive(bool v) { m_archive = v; setBit(32, v); }
    void SetftHidden(bool v) { m_hidden = v; setBit(2, v); }
    void SetftReadOnly(bool v) { m_readOnly = v; setBit(1, v); }
    void SetftSysFile(bool v) { m_sysFile = v; setBit(4, v); }
    void SetftVolumeID(bool v) { m_volumeId = v; setBit(8, v); }
    void SetftDirectory(bool v) { m_directory = v; }  // no effect on the mask

    // Copies the six flags; the mask stays as it is.
    void Assign(const TArcFileAttr& other);

private:
    void setBit(std::int32_t bit, bool on) { m_mask = on ? (m_mask | bit) : (m_mask & ~bit); }
    // Initialised from the attribute value 33 (read-only plus archive).
    bool m_archive = true, m_hidden = false, m_readOnly = true, m_sysFile = false,
         m_volumeId = false, m_directory = false;
    std::int32_t m_mask = 33;
};

// ---- TCompObject: one member of an existing archive, as writers keep it -------------------
struct TCompObject {
    std::uint32_t stamp = 0;
    std::uint32_t packedSize = 0;
    std::uint32_t unpackedSize = 0;
    std::uint32_t externalAttr = 0;
    std::int16_t extraLength = 0;
    std::int16_t commentLength = 0;
    std::int16_t method = 0;
    std::int64_t localHeaderOffset = 0;
    std::int64_t centralHeaderOffset = 0;
    std::uint16_t flags = 0;  // ZIP general purpose flags (encrypted members)
    std::uint32_t crc = 0;
    // The member's whole extent from localHeaderOffset (header, name, data), which the
    // template's copyOldMember copies; 0 when the format measures a member itself.
    std::uint64_t memberBytes = 0;
};

// Members by stored name, in archive order. Names compare without regard to ASCII case, as
// the archive formats' own tools look them up.
class TCompObjectList {
public:
    void add(const std::string& name, const TCompObject& object);
    const TCompObject* find(const std::string& name) const;
    bool contains(const std::string& name) const { return find(name) != nullptr; }
    std::size_t size() const { return m_items.size(); }
    bool empty() const { return m_items.empty(); }
    void clear();
    const std::vector<std::pair<std::string, TCompObject>>& items() const { return m_items; }

private:
    static std::string key(const std::string& name);
    std::vector<std::pair<std::string, TCompObject>> m_items;
    std::unordered_map<std::string, std::size_t> m_index;
};

// ---- TTempFileStream: a temporary file that is removed unless moved into place ------------
class TTempFileStream final : public ByteSource, public ByteSink {
public:
    // A new file with an unpredictable name in folder (the temporary folder when empty).
    // Throws E_RAISE(25134) when it cannot be created.
    explicit TTempFileStream(const std::string& folder = {}, std::string_view prefix = "BH");
    ~TTempFileStream() override;
    TTempFileStream(const TTempFileStream&) = delete;
    TTempFileStream& operator=(const TTempFileStream&) = delete;

    const std::string& fileName() const { return m_path; }
    std::size_t read(std::span<std::uint8_t> out) override { return m_file.read(out); }
    bool write(std::span<const std::uint8_t> data) override { return m_file.write(data); }
    bool seek(std::uint64_t position) { return m_file.seek(position); }
    std::uint64_t tell() const { return m_file.tell(); }
    std::optional<std::uint64_t> size() { return m_file.size(); }
    bool flush() { return m_file.flush(); }
    bool failed() const { return m_file.failed(); }
    BufferedFile& file() { return m_file; }

    // Closes the file and renames it to target (same file system: the archive's folder),
    // giving it target's permissions (or the user's default for a new file). After
    // success the stream no longer owns a file.
    bool moveInto(const std::string& target);

private:
    std::string m_path;
    BufferedFile m_file;
    bool m_owned = false;
};

// ---- TCompBase: writers -------------------------------------------------------------------

// A file GatherFiles found, handed to the writer's collector.
struct FoundFile {
    std::string path;        // full component path on disk
    std::int64_t size = 0;
    std::uint32_t dosStamp = 0;
    std::uint32_t attributes = 0;
};

class TCompBase : public TZipCommon {
public:
    TCompBase();
    ~TCompBase() override;

    // Trimmed, the part after the first ".", at most 3 characters, the writer's own default
    // when empty; applied again to the archive name when one is set. A writer made without
    // a default extension has none and leaves archive names as they are.
    const std::string& DefaultExt() const { return m_defaultExt; }
    void SetDefaultExt(const std::string& value);
    // A name without an extension gets DefaultExt (in lower case, as Linux names go).
    void SetArchiveFile(const std::string& value) override;

    TArcFileAttr& FileAttribute() { return m_fileAttribute; }
    void SetFileAttribute(const TArcFileAttr& value) { m_fileAttribute.Assign(value); }

    // Reading a blank value stores and returns the current folder.
    const std::string& DefaultDir();
    void SetDefaultDir(const std::string& value);

    bool StoreDirs() const { return m_storeDirs; }
    void SetStoreDirs(bool value) { m_storeDirs = value; }

    // One file pattern per line (hides the text FileSpec of the readers and extractors).
    // Assigning a list drops its empty lines and keeps the file-name part of the others;
    // AddFileSpec appends one line as it is (folder included), like adding to the list.
    const std::vector<std::string>& FileSpec() const { return m_fileSpecs; }
    void SetFileSpec(const std::vector<std::string>& lines);
    void AddFileSpec(const std::string& line) { m_fileSpecs.push_back(line); }

    bool RecurseDirs() const { return m_recurseDirs; }
    void SetRecurseDirs(bool value) { m_recurseDirs = value; }

    TSwitch Switch() const { return m_switch; }
    void SetSwitch(TSwitch value) { m_switch = value; }

    // The password for new members; empty means no encryption. Never logged or shown.
    const std::string& Password() const { return m_password; }
    void SetPassword(const std::string& value) { m_password = value; }

    void SetArcType(TArcType kind) override;
    void BuildFileName(const std::string& name) override;

    std::int64_t WalkPosition = 0;  // position in the existing archive during a header walk
    std::string ScanDir;            // the folder being scanned

    // The writer run (add, move, delete, read). True when the archive was rewritten or listed.
    // The format's run state is cleared (resetRun) before and after it, on every way out.
    virtual bool Compress();

    // Whether to (re)place FN: new archive, or not in existing, or changed and not refused
    // by OnReplaceFile.
    bool ReplaceDecision(bool newArchive, const TCompObjectList& existing, std::uint32_t newAttr,
                         std::uint32_t newStamp, std::int64_t newSize, const std::string& FN);

protected:
    // A writer whose archive names get defaultExt when they have none (see SetDefaultExt).
    explicit TCompBase(std::string defaultExt);

    // State of one writer run, handed to the format's steps.
    struct WriterRun {
        bool newArchive = true;
        TCompObjectList oldMembers;                // the existing archive's members
        std::vector<std::string> addedNames;       // members written in this run
        std::unordered_map<std::string, std::uint32_t> addedAttributes;
        BufferedFile* archive = nullptr;           // the existing archive (open for reading)
        TTempFileStream* output = nullptr;         // the new archive being built
        TTempFileStream* work = nullptr;           // new members (add and move)
        // The work stream's members end here: the next member is written from here, so a
        // member that failed half-way is written over, and appendNewMembers copies up to here.
        std::uint64_t workEnd = 0;
        int membersWritten = 0;                    // kept plus added members in output
        int membersDeleted = 0;
        bool refused = false;                      // a delete was refused (password)
    };

    // -- the format's steps
    virtual bool ReadNextHeader(std::string& name, BufferedFile& stream, bool central);
    virtual bool ReadFirstHeader(std::string& name, BufferedFile& stream, bool central);
    virtual void FillEntryFields(const std::string& name);
    // Writes file as the new member FileName to run.work from run.workEnd (the template has
    // asked ReplaceDecision and OnBegin already, and records the member and fires OnEnd
    // after). True when the member was written, with the stream left at the member's end;
    // false leaves it out of the archive (the format reports why). E_RAISE ends the run.
    virtual bool writeMember(const FoundFile& file, WriterRun& run);
    // Writes what an archive starts with (an archive header) when no prefix was copied
    // from an existing archive (m_firstMemberOffset 0).
    virtual bool beginArchive(WriterRun& run);
    // Copies an old member unchanged from run.archive to run.output; the default copies
    // object.memberBytes from its header on.
    virtual bool copyOldMember(const std::string& name, const TCompObject& object, WriterRun& run);
    // Appends the new members (run.work up to run.workEnd) to run.output.
    virtual bool appendNewMembers(WriterRun& run);
    // Encrypted members may need a password check before they are deleted.
    virtual bool confirmDelete(const std::string& name, const TCompObject& object, WriterRun& run);
    // Writes what closes the archive (central directory, end marker).
    virtual bool finishArchive(WriterRun& run);
    // After the new archive is in place: OnRead for each member added in this run.
    virtual void reportAddedMembers(WriterRun& run);
    // Drops what the format kept about one run (the old archive's walk, member records);
    // the template calls it before and after each run.
    virtual void resetRun() {}

    // The password check before an encrypted member is deleted: the Passwords lines in
    // order, then up to three answers of OnGetPassword (a fitting answer goes to the top of
    // Passwords, each wrong one is reported 26517; no handler: 25170). opens says whether a
    // password fits the member. An empty password never encrypts a member here, so it is
    // not tried.
    bool confirmPassword(const std::string& name, const std::function<bool(const std::string&)>& opens);
    // Copies size bytes of source to sink (nullptr: only reads), handing each piece to
    // eachPiece first (a CRC, a cipher); with progress, OnProgress hears 0 and 100. False
    // when cancelled, when the file does not give size bytes or when sink fails.
    bool storeData(BufferedFile& source, std::uint64_t size, ByteSink* sink,
                   const std::function<void(std::span<std::uint8_t>)>& eachPiece, bool progress = true);
    // Reports code (unless 0) for the member FileName and returns false: the member is left out.
    bool leaveOut(int code);
    // An encoder's progress callback (done, total) for the member being written, through
    // the progress steps; the member's percent starts again at 0.
    std::function<void(std::uint64_t, std::uint64_t)> memberProgress();
    // An encoder's cancel question: the Cancel flag.
    std::function<bool()> cancelQuery() const {
        return [this] { return m_cancel; };
    }

    // Records a member written in this run.
    void recordAdded(WriterRun& run, const std::string& name, std::uint32_t attributes);
    // Walks the existing archive into run.oldMembers (ReadFirstHeader / ReadNextHeader).
    void loadMemberList(WriterRun& run, bool central);
    // Finds files for pattern in the current folder (and below with RecurseDirs).
    void GatherFiles(const std::string& pattern, bool deleteMode, WriterRun& run);
    // Lists the existing archive for OnRead (the swRead run).
    void ReadExistingHeaders();

    // What ReadNextHeader read last, recorded by loadMemberList.
    TCompObject WalkEntry;
    // 0-based offset of the first member in the existing archive (a stub precedes it when > 0).
    std::int64_t m_firstMemberOffset = 0;

    // Copies count bytes at offset of from to to; false on a short read or a failed write.
    static bool copyRange(BufferedFile& from, std::uint64_t offset, std::uint64_t count, ByteSink& to);

private:
    bool runCompress();
    bool runWriter(WriterRun& run);
    // The collector of GatherFiles: the per-file sequence around writeMember.
    void addFile(const FoundFile& file, WriterRun& run);
    void scanSpecs(bool deleteMode, WriterRun& run);
    bool isAddedName(const WriterRun& run, const std::string& name) const;
    int m_gatherDepth = 0;

    TArcFileAttr m_fileAttribute;
    std::string m_defaultDir;
    bool m_storeDirs = false;
    std::vector<std::string> m_fileSpecs;
    bool m_recurseDirs = false;
    TSwitch m_switch = swAdd;
    std::string m_password;
    std::string m_fallbackExt;  // DefaultExt when set empty; "" for a writer without one
    std::string m_defaultExt;
};

} // namespace varno
