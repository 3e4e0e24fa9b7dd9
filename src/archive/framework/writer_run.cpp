// The writer run every writer follows (TCompBase::Compress), with GatherFiles,
// ReplaceDecision and ReadExistingHeaders.
//
// The new archive is built in a temporary file in the archive's own folder and renamed over
// the archive in one step when it is complete; the old archive is not touched before that,
// also when the run fails or is cancelled. Both temporary files are removed on every way out.
#include <algorithm>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "archive/framework/component.hpp"
#include "archive/framework/helpers.hpp"
#include "archive/framework/messages.hpp"
#include "platform/dir_listing.hpp"
#include "platform/files.hpp"

namespace varno {
namespace {

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// The folder a new archive's temporary file goes to: the archive's own, so the final
// rename stays within one file system.
std::string archiveFolder(const std::string& archive) {
    std::string folder = folderPart(archive);
    while (folder.size() > 1 && (folder.back() == '\\' || folder.back() == ':')) folder.pop_back();
    if (folder.empty()) return platform::currentDirectory();
    return folder;
}

std::string upperKey(const std::string& name) {
    std::string k = name;
    for (char& c : k)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return k;
}

} // namespace

TCompBase::TCompBase() {
    m_switch = swAdd;
    m_progressNotify = Ten;
}

TCompBase::TCompBase(std::string defaultExt) : TCompBase() {
    m_fallbackExt = std::move(defaultExt);
    m_defaultExt = m_fallbackExt;
}

void TCompBase::SetDefaultExt(const std::string& value) {
    std::string ext = trimmed(value);
    if (const auto dot = ext.find('.'); dot != std::string::npos) ext = ext.substr(dot + 1);
    ext = ext.substr(0, 3);
    m_defaultExt = ext.empty() ? m_fallbackExt : ext;
    if (!m_archiveFile.empty()) SetArchiveFile(m_archiveFile);
}

void TCompBase::SetArchiveFile(const std::string& value) {
    std::string path = value;
    const std::string leaf = fileNamePart(SlashToBackslash(path));
    if (!m_defaultExt.empty() && !leaf.empty() && leaf.find('.') == std::string::npos) {
        std::string ext = m_defaultExt;
        for (char& c : ext)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        path += "." + ext;
    }
    TZipCommon::SetArchiveFile(path);
}

TCompBase::~TCompBase() = default;

const std::string& TCompBase::DefaultDir() {
    if (trimmed(m_defaultDir).empty()) m_defaultDir = AppendBackslash(platform::currentDirectory());
    return m_defaultDir;
}

void TCompBase::SetDefaultDir(const std::string& value) {
    std::string dir = SlashToBackslash(trimmed(value));
    if (dir.empty()) dir = platform::currentDirectory();
    m_defaultDir = AppendBackslash(platform::directoryExists(dir) ? dir : platform::currentDirectory());
}

void TCompBase::SetFileSpec(const std::vector<std::string>& lines) {
    m_fileSpecs.clear();
    for (const std::string& line : lines) {
        if (line.empty()) continue;
        m_fileSpecs.push_back(fileNamePart(SlashToBackslash(line)));
    }
}

void TCompBase::SetArcType(TArcType kind) { m_arcType = kind; }

void TCompBase::BuildFileName(const std::string& name) {
    m_nameRefused = false;
    m_outputPath = OutputPath{};
    FileName = m_storeDirs && !name.empty() ? AppendBackslash(ScanDir) + name : name;
}

// ---- default format steps ----------------------------------------------------------------

bool TCompBase::ReadNextHeader(std::string& /*name*/, BufferedFile& /*stream*/, bool /*central*/) {
    return false;
}

bool TCompBase::ReadFirstHeader(std::string& name, BufferedFile& stream, bool central) {
    WalkPosition = HeaderOffset - 1;
    return ReadNextHeader(name, stream, central);
}

void TCompBase::FillEntryFields(const std::string& /*name*/) {}

bool TCompBase::writeMember(const FoundFile& /*file*/, WriterRun& /*run*/) { return false; }

bool TCompBase::copyOldMember(const std::string& /*name*/, const TCompObject& object, WriterRun& run) {
    if (object.memberBytes == 0) return false;
    return copyRange(*run.archive, static_cast<std::uint64_t>(object.localHeaderOffset), object.memberBytes,
                     *run.output);
}

bool TCompBase::appendNewMembers(WriterRun& run) {
    if (!run.work || run.workEnd == 0) return true;
    return run.work->flush() && copyRange(run.work->file(), 0, run.workEnd, *run.output);
}

bool TCompBase::beginArchive(WriterRun& /*run*/) { return true; }

bool TCompBase::confirmDelete(const std::string& /*name*/, const TCompObject& /*object*/, WriterRun& /*run*/) {
    return true;
}

bool TCompBase::finishArchive(WriterRun& /*run*/) { return true; }

void TCompBase::reportAddedMembers(WriterRun& run) {
    if (!OnRead || run.addedNames.empty()) return;
    BufferedFile stream;
    if (!stream.open(m_archiveFile, platform::File::Mode::Read)) return;
    std::string name;
    int index = 0;
    if (!ReadFirstHeader(name, stream, false)) return;
    do {
        ++index;
        if (isAddedName(run, name)) {
            FillEntryFields(name);
            OnRead(*this, WalkEntry.localHeaderOffset, index);
        }
    } while (ReadNextHeader(name, stream, false));
}

// ---- the per-file sequence ---------------------------------------------------------------

// One file GatherFiles found, with FileName built: unchanged members stay as they are, the
// program may refuse the file, then the format writes it and the program hears the result.
void TCompBase::addFile(const FoundFile& file, WriterRun& run) {
    if (!ReplaceDecision(run.newArchive, run.oldMembers, file.attributes, file.dosStamp, file.size, FileName))
        return;
    bool take = true;
    if (OnBegin) OnBegin(*this, FileName, static_cast<int>(run.addedNames.size()) + 1, take);
    if (!take) return;
    const bool written = writeMember(file, run);
    if (written) {
        if (run.work) run.workEnd = run.work->tell();
        recordAdded(run, FileName, file.attributes);
    }
    if (OnEnd) OnEnd(*this, FileName, written);
}

// ---- pieces the formats use --------------------------------------------------------------

void TCompBase::recordAdded(WriterRun& run, const std::string& name, std::uint32_t attributes) {
    run.addedNames.push_back(name);
    run.addedAttributes[upperKey(name)] = attributes;
}

bool TCompBase::isAddedName(const WriterRun& run, const std::string& name) const {
    return run.addedAttributes.count(upperKey(name)) != 0;
}

void TCompBase::loadMemberList(WriterRun& run, bool central) {
    run.oldMembers.clear();
    if (!run.archive) return;
    std::string name;
    WalkEntry = TCompObject{};
    if (!ReadFirstHeader(name, *run.archive, central)) return;
    do {
        run.oldMembers.add(name, WalkEntry);
        WalkEntry = TCompObject{};
    } while (ReadNextHeader(name, *run.archive, central));
}

bool TCompBase::confirmPassword(const std::string& name, const std::function<bool(const std::string&)>& opens) {
    for (const std::string& password : m_passwords)
        if (opens(password)) return true;
    if (!OnGetPassword) {
        ReportError(*this, name, "0", msg::RequiredEventMissing);
        return false;
    }
    for (int asked = 0; asked < 3; ++asked) {
        std::string password;
        bool tryAgain = true;
        OnGetPassword(*this, name, password, tryAgain);
        if (!tryAgain) break;
        if (opens(password)) {
            m_passwords.insert(m_passwords.begin(), password);
            return true;
        }
        ReportError(*this, name, "0", msg::InvalidPassword);
    }
    return false;
}

bool TCompBase::storeData(BufferedFile& source, std::uint64_t size, ByteSink* sink,
                          const std::function<void(std::span<std::uint8_t>)>& eachPiece, bool progress) {
    if (progress) NotifyProgress(0);
    LimitedSource limited(source, size);
    std::vector<std::uint8_t> buffer(64 * 1024);
    std::uint64_t done = 0;
    for (;;) {
        if (progress && m_cancel) return false;
        const std::size_t got = limited.read(buffer);
        if (got == 0) break;
        const std::span<std::uint8_t> piece(buffer.data(), got);
        eachPiece(piece);
        if (sink && !sink->write(piece)) return false;
        done += got;
    }
    if (source.failed() || done != size) return false;
    if (progress) NotifyProgress(100);
    return true;
}

std::function<void(std::uint64_t, std::uint64_t)> TCompBase::memberProgress() {
    m_io.progress.percent = 0;
    return [this](std::uint64_t done, std::uint64_t total) {
        m_io.progress.report(false, static_cast<std::int64_t>(total), static_cast<std::int64_t>(done));
    };
}

bool TCompBase::leaveOut(int code) {
    if (code != 0) ReportError(*this, FileName, "0", code);
    return false;
}

bool TCompBase::copyRange(BufferedFile& from, std::uint64_t offset, std::uint64_t count, ByteSink& to) {
    if (!from.seek(offset)) return false;
    std::vector<std::uint8_t> buffer(32 * 1024);
    while (count > 0) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(count, buffer.size()));
        const std::size_t got = from.read(std::span(buffer.data(), want));
        if (got != want) return false;
        if (!to.write(std::span<const std::uint8_t>(buffer.data(), got))) return false;
        count -= got;
    }
    return true;
}

bool TCompBase::ReplaceDecision(bool newArchive, const TCompObjectList& existing, std::uint32_t newAttr,
                                std::uint32_t newStamp, std::int64_t newSize, const std::string& FN) {
    if (newArchive) return true;
    const TCompObject* old = existing.find(FN);
    if (!old) return true;
    if (old->stamp == newStamp && old->externalAttr == newAttr &&
        static_cast<std::int64_t>(old->unpackedSize) == newSize)
        return false;
    bool replace = true;
    if (OnReplaceFile)
        OnReplaceFile(*this, FN, StampToDateTime(old->stamp), StampToDateTime(newStamp),
                      static_cast<std::int64_t>(old->unpackedSize), newSize,
                      static_cast<int>(old->externalAttr), static_cast<int>(newAttr), replace);
    return replace;
}

void TCompBase::ReadExistingHeaders() {
    if (!OnRead) return;
    m_memberCounter = 0;
    BufferedFile stream;
    if (!stream.open(m_archiveFile, platform::File::Mode::Read)) {
        ReportError(*this, m_archiveFile, "0", msg::ReadError);
        return;
    }
    try {
        std::string name;
        if (ReadFirstHeader(name, stream, false)) {
            do {
                FillEntryFields(name);
                ++m_memberCounter;
                OnRead(*this, static_cast<std::int64_t>(stream.tell()), m_memberCounter);
            } while (ReadNextHeader(name, stream, false));
        }
    } catch (const E_RAISE&) {
        // Reported where it was raised.
    }
    if (stream.failed()) ReportError(*this, m_archiveFile, "0", msg::ReadError);
}

void TCompBase::GatherFiles(const std::string& pattern, bool deleteMode, WriterRun& run) {
    ScanDir = platform::currentDirectory();
    const std::string here = ScanDir;
    const auto entries = platform::listDirectory(here);
    // A cancel ends the whole search, not just the folder being searched: it is cleared
    // once, when the search starts at the top folder.
    if (m_gatherDepth == 0) SetCancel(false);
    if (!entries) return;
    for (const platform::DirEntry& entry : *entries) {
        processEvents();
        if (m_cancel) return;
        if (entry.isDirectory || !MatchWildcards(entry.name, pattern, true)) continue;
        const std::uint32_t attr = entry.attributes;
        if ((attr & platform::kAttrHidden) && !m_fileAttribute.ftHidden()) continue;
        if ((attr & platform::kAttrSystem) && !m_fileAttribute.ftSysFile()) continue;
        if ((attr & platform::kAttrVolumeId) && !m_fileAttribute.ftVolumeID()) continue;
        if (attr == platform::kAttrArchive && !m_fileAttribute.ftArchive()) continue;
        ScanDir = here;
        BuildFileName(entry.name);
        // Stored folders go in without a drive or root, cut here so that the name
        // ReplaceDecision looks up, OnBegin shows and the archive stores is one and the same.
        if (m_storeDirs) FileName = StripDrive(FileName);
        // The entry's name is a host name: a "\" in it is a character, not a separator.
        const std::string path = AppendBackslash(here) + platform::fromHostPath(entry.name);
        // Never the archive itself, nor the run's own temporary files.
        if (path == m_archiveFile || (run.output && path == run.output->fileName()) ||
            (run.work && path == run.work->fileName()))
            continue;
        if (deleteMode) {
            // The added list may hold the name with its drive or root cut off.
            if (isAddedName(run, FileName) || isAddedName(run, StripDrive(FileName))) platform::removeFile(path);
        } else {
            addFile(FoundFile{path, static_cast<std::int64_t>(entry.size), entry.dosStamp, attr}, run);
        }
    }
    if (!m_recurseDirs || m_cancel) return;
    for (const platform::DirEntry& entry : *entries) {
        if (m_cancel) break;
        // Links to folders are not followed: they could lead out of the tree or round in a loop.
        if (!entry.isDirectory || entry.isSymlink || entry.name[0] == '.') continue;
        const std::string sub = AppendBackslash(here) + platform::fromHostPath(entry.name);
        if (!platform::setCurrentDirectory(sub)) continue;
        if (OnRecurseDir) OnRecurseDir(*this, platform::currentDirectory());
        ++m_gatherDepth;
        try {
            GatherFiles(pattern, deleteMode, run);
        } catch (...) {
            --m_gatherDepth;
            platform::setCurrentDirectory(here);
            throw;
        }
        --m_gatherDepth;
        platform::setCurrentDirectory(here);
        ScanDir = here;
    }
}

// Runs GatherFiles for every FileSpec line in order, from the line's folder or DefaultDir.
void TCompBase::scanSpecs(bool deleteMode, WriterRun& run) {
    for (const std::string& rawLine : m_fileSpecs) {
        processEvents();
        if (m_cancel) break;
        const std::string line = SlashToBackslash(rawLine);
        const std::string folder = folderPart(line);
        const std::string scan = folder.empty() ? DefaultDir() : folder;
        if (!platform::directoryExists(scan) || !platform::setCurrentDirectory(scan)) continue;
        GatherFiles(fileNamePart(line), deleteMode, run);
    }
}

// ---- the run ------------------------------------------------------------------------------

bool TCompBase::Compress() {
    resetRun();
    if (!m_io.progress.target) m_io.progress.target = [this](std::uint8_t percent) { NotifyProgress(percent); };
    bool result = false;
    try {
        result = runCompress();
    } catch (...) {
        resetRun();
        throw;
    }
    resetRun();
    return result;
}

bool TCompBase::runCompress() {
    m_archiveFile = trimmed(m_archiveFile);
    if (m_archiveFile.empty()) return false;
    if (m_switch == swRead) {
        ReadExistingHeaders();
        return true;
    }
    if (m_fileSpecs.empty()) return false;

    WriterRun run;
    const bool exists = platform::fileExists(m_archiveFile) || platform::directoryExists(m_archiveFile);
    run.newArchive = !exists;
    if (exists && !IsPlainFile(m_archiveFile)) {
        ReportError(*this, m_archiveFile, "0", msg::WriteError);
        return false;
    }
    if (run.newArchive && m_switch == swDelete) {
        ReportError(*this, m_archiveFile, "0", msg::NothingToDo);
        return false;
    }

    // Output temporary file, then the existing archive and its member list.
    std::unique_ptr<TTempFileStream> output;
    BufferedFile archive;
    m_firstMemberOffset = 0;
    try {
        output = std::make_unique<TTempFileStream>(archiveFolder(m_archiveFile), "BH");
    } catch (const E_RAISE&) {
        ReportError(*this, m_archiveFile, "0", msg::StreamError);
        return false;
    }
    try {
        if (!run.newArchive) {
            if (!archive.open(m_archiveFile, platform::File::Mode::Read)) throw E_RAISE(msg::StreamError);
            run.archive = &archive;
            loadMemberList(run, true);
            if (archive.failed()) throw E_RAISE(msg::StreamError);
        }
    } catch (const E_RAISE& e) {
        // The walk says why it stopped (a damaged directory, a header it cannot copy).
        ReportError(*this, m_archiveFile, "0", e.code());
        return false;
    }
    run.output = output.get();

    m_io.progress.step = progressStepPercent(m_progressNotify);
    m_io.progress.percent = 0;
    m_memberCounter = 0;
    SetCancel(false);

    std::unique_ptr<TTempFileStream> work;
    const auto cleanup = [&] {
        work.reset();
        run.work = nullptr;
        archive.close();
        output.reset();
        run.output = nullptr;
        run.oldMembers.clear();
        try {
            if (OnDeactivate) OnDeactivate(*this);
        } catch (const E_RAISE&) {
        }
    };

    bool result = false;
    try {
        if (OnActivate) OnActivate(*this);
        if (m_switch == swAdd || m_switch == swMove) {
            work = std::make_unique<TTempFileStream>(std::string(), "BH");
            run.work = work.get();
        }
        result = runWriter(run);
    } catch (const E_RAISE&) {
        result = false;
    } catch (...) {
        cleanup();
        throw;
    }
    cleanup();
    return result;
}

bool TCompBase::runWriter(WriterRun& run) {
    // Whatever precedes the first member (a self-extracting stub, an archive header) goes
    // over unchanged; a new archive gets the format's own start instead.
    if (!run.newArchive && m_firstMemberOffset > 0) {
        if (!copyRange(*run.archive, 0, static_cast<std::uint64_t>(m_firstMemberOffset), *run.output))
            RaiseError(*this, m_archiveFile, msg::StreamError);
    } else if (!beginArchive(run)) {
        RaiseError(*this, m_archiveFile, msg::WriteError);
    }

    if (m_switch == swAdd || m_switch == swMove) {
        scanSpecs(false, run);
        // Nothing new: the old members need not be copied, the archive stays as it is.
        if (!run.addedNames.empty()) {
            for (const auto& [name, object] : run.oldMembers.items()) {
                if (isAddedName(run, name)) continue;
                if (!copyOldMember(name, object, run)) RaiseError(*this, m_archiveFile, msg::StreamError);
                ++run.membersWritten;
            }
            if (!appendNewMembers(run)) RaiseError(*this, m_archiveFile, msg::StreamError);
            run.membersWritten += static_cast<int>(run.addedNames.size());
        }
    } else if (m_switch == swDelete) {
        for (const auto& [name, object] : run.oldMembers.items()) {
            processEvents();
            if (m_cancel) {
                // Stopping half-way would drop the members not yet copied: nothing changes.
                run.refused = true;
                break;
            }
            int match = -1;
            for (std::size_t i = 0; i < m_fileSpecs.size(); ++i)
                if (MatchWildcards(name, m_fileSpecs[i], true)) {
                    match = static_cast<int>(i);
                    break;
                }
            if (match < 0) {
                if (!copyOldMember(name, object, run)) RaiseError(*this, m_archiveFile, msg::StreamError);
                ++run.membersWritten;
                continue;
            }
            if (!confirmDelete(name, object, run)) {
                run.refused = true;
                SetCancel(true);
                break;
            }
            const std::string& line = m_fileSpecs[static_cast<std::size_t>(match)];
            bool extract = true;  // not consulted: a matched member is deleted
            if (OnBegin) OnBegin(*this, line, match, extract);
            if (OnEnd) OnEnd(*this, line, true);
            ++run.membersDeleted;
        }
    }

    if (run.refused) return false;

    // Adding rewrites the archive when a member was written in this run; deleting, when a
    // member is left. Kept members alone do not make an add run worth a rewrite.
    const bool adding = m_switch == swAdd || m_switch == swMove;
    const int counted = adding ? static_cast<int>(run.addedNames.size()) : run.membersWritten;
    if (counted > 0) {
        if (!finishArchive(run) || !run.output->flush() || run.output->failed())
            RaiseError(*this, m_archiveFile, msg::WriteError);
        if (run.archive) {
            run.archive->close();
            run.archive = nullptr;
        }
        // A failed rename leaves the old archive as it was (the new one is dropped with the
        // temporary file); the user is told which archive was not updated.
        if (!run.output->moveInto(m_archiveFile)) RaiseError(*this, m_archiveFile, msg::WriteError);
        if (adding) reportAddedMembers(run);
        if (m_switch == swMove) scanSpecs(true, run);
        return true;
    }

    if (m_switch == swDelete && run.membersDeleted > 0) {
        // Every member was deleted: the archive goes.
        if (run.archive) {
            run.archive->close();
            run.archive = nullptr;
        }
        platform::removeFile(m_archiveFile);
        m_archiveFile.clear();
        return true;
    }
    ReportError(*this, m_archiveFile, "0", msg::NothingToDo);
    return false;
}

} // namespace varno
