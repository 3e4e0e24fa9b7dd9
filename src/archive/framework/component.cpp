// TZipCommon's properties and shared operations, TArcFileAttr, TCompObjectList and
// TTempFileStream. The extraction run is in extract_run.cpp, the writer run in writer_run.cpp.
#include "archive/framework/component.hpp"

#include <algorithm>

#include "archive/framework/detection.hpp"
#include "archive/framework/helpers.hpp"
#include "archive/framework/messages.hpp"
#include "platform/files.hpp"

namespace varno {
namespace {

constexpr std::string_view kAboutText = "VARNO Plus archive components";

// The current folder in component form with a trailing "\".
std::string currentFolderWithBackslash() { return AppendBackslash(platform::currentDirectory()); }

// Removes a drive or root prefix from a stored name the way the extractors always have: a
// name holding ":" loses "X:\" when its first "\" is the third character, else its first two
// characters; any other name loses one leading "\".
std::string stripStoredDrive(const std::string& name) {
    if (name.find(':') != std::string::npos) {
        if (name.find('\\') == 2) return name.substr(3);
        return name.size() > 2 ? name.substr(2) : std::string();
    }
    if (!name.empty() && name[0] == '\\') return name.substr(1);
    return name;
}

// Splits text at "\" into its non-empty parts.
std::vector<std::string> splitFolders(std::string_view text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('\\', start), text.size());
        if (end > start) parts.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

bool isDotName(const std::string& part) { return part == "." || part == ".."; }

} // namespace

// ---- TZipCommon ------------------------------------------------------------------------

TZipCommon::TZipCommon() {
    // The reader's constructor sets 0, which the clamp turns into the smallest buffer.
    SetZipCmntBufSize(0);
    m_io.progress.target = [this](std::uint8_t percent) { NotifyProgress(percent); };
    m_io.cancelRequested = [this] { return m_cancel; };
}

TZipCommon::~TZipCommon() = default;

std::string TZipCommon::About() const { return std::string(kAboutText); }

void TZipCommon::SetAbout(const std::string& /*value*/) {}

const std::string& TZipCommon::ArchiveFile() {
    SetCancel(false);
    return m_archiveFile;
}

void TZipCommon::SetArchiveFile(const std::string& value) {
    std::string path = value;
    if (!path.empty()) {
        HeaderOffset = 1;
        m_memberCounter = 0;
        path = SlashToBackslash(path);
    }
    m_archiveFile = path;
    if (path.empty()) {
        m_arcType = atNA;
        return;
    }
    // A close failure after detection was reported through OnError already; a property
    // assignment does not throw it at the program.
    try {
        SetArcType(m_arcType);
    } catch (const E_RAISE&) {
    }
    // The archive's folder becomes the current folder. Only for an absolute path: changing
    // folder under a relative one would make the stored path name a different file.
    const std::string folder = folderPart(path);
    if (!folder.empty() && folder[0] == '\\' && platform::directoryExists(folder))
        platform::setCurrentDirectory(folder);
}

void TZipCommon::SetArcType(TArcType /*kind*/) {
    const ArchiveDetection d = DetectArchive(m_archiveFile, m_zipCmntBufSize);
    m_arcType = d.kind;
    if (!m_archiveFile.empty()) {
        ArchiveStart = d.archiveStart;
        ArchiveSize = d.archiveSize;
        ArchiveDate = d.archiveDate;
        EmbeddedZipOffset = d.embeddedZipOffset;
    }
    if (d.closeFailed) RaiseError(*this, m_archiveFile, msg::CloseError, "0");
}

void TZipCommon::SetFileSpec(const std::string& value) {
    m_fileSpecList.clear();
    m_fileSpec = SlashToBackslash(value);
    if (m_loaded && m_fileSpec.empty()) m_fileSpec = "*.*";
}

void TZipCommon::SetZipCmntBufSize(int value) { m_zipCmntBufSize = std::clamp(value, 2000, 32767); }

void TZipCommon::SetExtractDir(const std::string& value) {
    if (!value.empty())
        m_extractDir = AppendBackslash(SlashToBackslash(value));
    else if (m_archiveFile.empty())
        m_extractDir.clear();
    else
        m_extractDir = AppendBackslash(folderPart(m_archiveFile));
}

void TZipCommon::SetCompressMethod(TCompressMethod value) {
    if (m_allowedMethods.contains(value)) m_compressMethod = value;
}

void TZipCommon::SetCancel(bool value) {
    m_cancel = value;
    processEvents();
}

// Turns a stored member name into the output path FileName. The stored folders are outside
// input, so they are made safe before they are used: every "." and ".." part, and any root
// or drive prefix, is dropped; what is left can only name a place below ExtractDir. A name
// whose file part is "." or "..", or that holds a NUL byte, is refused (FileName empty,
// nameRefused() true). A name ending in "\" names a folder: FileName ends in "\".
void TZipCommon::BuildFileName(const std::string& name) {
    m_nameRefused = false;
    m_outputPath = OutputPath{};
    const std::string stored = SlashToBackslash(name);
    if (stored.empty()) {
        FileName.clear();
        return;
    }
    FileName = stored;
    if (m_extractDir.empty()) SetExtractDir(platform::currentDirectory());

    // A relative ExtractDir is relative to the current folder.
    std::string base = m_extractDir;
    if (base.empty() || base[0] != '\\') base = currentFolderWithBackslash() + base;
    base = AppendBackslash(base);

    std::string leaf;
    std::vector<std::string> folders;
    if (m_useStoredDirs) {
        const std::string rest = stripStoredDrive(stored);
        leaf = fileNamePart(rest);
        for (std::string& part : splitFolders(std::string_view(rest).substr(0, rest.size() - leaf.size())))
            if (!isDotName(part)) folders.push_back(std::move(part));
    } else {
        leaf = fileNamePart(stored);
    }

    const bool hasNul = stored.find('\0') != std::string::npos;
    if (hasNul || isDotName(leaf)) {
        m_nameRefused = true;
        FileName.clear();
        return;
    }

    std::string path = base;
    for (const std::string& folder : folders) path += folder + "\\";
    path += leaf;
    FileName = path;
    m_outputPath = OutputPath{base, std::move(folders), leaf};
}

TDateTime TZipCommon::StampToDateTime(std::uint32_t stamp) const { return DosStampToDateTime(stamp); }

void TZipCommon::NotifyProgress(std::uint8_t percent) {
    if (OnProgress) OnProgress(*this, FileName, percent);
}

bool TZipCommon::AskNextVolume(std::string& Dir, std::string& FN, const std::string& VolumeID) {
    if (!OnNextVolume) {
        ReportError(*this, m_archiveFile, VolumeID, msg::FileNotFound);
        return false;
    }
    // A bare name is looked up in Dir (the folder the volumes live in); the handler's
    // answer becomes the current folder, as the name alone is kept.
    const auto present = [&] {
        const bool bare = folderPart(FN).empty();
        return platform::fileExists(bare && !Dir.empty() ? AppendBackslash(Dir) + FN : FN);
    };
    bool asked = false;
    while (!present() && !m_cancel) {
        OnNextVolume(*this, Dir, FN, VolumeID, m_cancel);
        asked = true;
        FN = fileNamePart(FN);
        Dir = AppendBackslash(SlashToBackslash(Dir));
        if (!Dir.empty()) platform::setCurrentDirectory(Dir);
    }
    // Found without asking: in Dir when that was where it was looked for (the set's own
    // folder, whatever the current folder is by now), else in the current folder.
    if (!asked) Dir = folderPart(FN).empty() && !Dir.empty() ? AppendBackslash(Dir) : currentFolderWithBackslash();
    return !m_cancel;
}

TNextVolumeEvent askForVolumeFolder(std::function<std::optional<std::string>(const std::string& volumeName)> askFolder) {
    return [askFolder = std::move(askFolder)](TZipCommon&, std::string& Dir, std::string& FN, const std::string&,
                                              bool& Cancel) {
        const std::optional<std::string> answer = askFolder(platform::toHostPath(fileNamePart(FN)));
        if (!answer || answer->empty()) {
            Cancel = true;
            return;
        }
        Dir = platform::fromHostPath(*answer);
    };
}

bool TZipCommon::OpenOutputFile() {
    if (m_outputPath.base.empty() || m_outputPath.leaf.empty()) return false;
    return m_io.OpenOutputFile(m_outputPath.base, m_outputPath.folders, m_outputPath.leaf);
}

platform::OutputStatus TZipCommon::CreateOutputFolder() {
    if (m_io.outputMode == OutputMode::Discard) return platform::OutputStatus::Ok;
    if (m_outputPath.base.empty()) return platform::OutputStatus::CreateFolderFailed;
    return platform::createFoldersBeneath(m_outputPath.base, m_outputPath.folders);
}

// ---- TArcFileAttr --------------------------------------------------------------------------

void TArcFileAttr::Assign(const TArcFileAttr& other) {
    m_archive = other.m_archive;
    m_hidden = other.m_hidden;
    m_readOnly = other.m_readOnly;
    m_sysFile = other.m_sysFile;
    m_volumeId = other.m_volumeId;
    m_directory = other.m_directory;
}

// ---- TCompObjectList -----------------------------------------------------------------------

std::string TCompObjectList::key(const std::string& name) {
    std::string k = name;
    for (char& c : k)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return k;
}

void TCompObjectList::add(const std::string& name, const TCompObject& object) {
    // The first member of a name is the one found by name (a second copy is still kept in
    // order, so it is copied like any other).
    m_index.emplace(key(name), m_items.size());
    m_items.emplace_back(name, object);
}

const TCompObject* TCompObjectList::find(const std::string& name) const {
    const auto it = m_index.find(key(name));
    return it == m_index.end() ? nullptr : &m_items[it->second].second;
}

void TCompObjectList::clear() {
    m_items.clear();
    m_index.clear();
}

// ---- TTempFileStream -----------------------------------------------------------------------

TTempFileStream::TTempFileStream(const std::string& folder, std::string_view prefix) {
    std::string start(prefix.substr(0, 2));
    if (start.empty()) start = "BH";
    const auto made = platform::makeTempFile(start, folder);
    if (!made) throw E_RAISE(msg::OpenError);
    m_path = *made;
    m_owned = true;
    if (!m_file.open(m_path, platform::File::Mode::ReadWrite)) {
        platform::removeFile(m_path);
        m_owned = false;
        throw E_RAISE(msg::OpenError);
    }
}

TTempFileStream::~TTempFileStream() {
    m_file.close();
    if (m_owned) platform::removeFile(m_path);
}

bool TTempFileStream::moveInto(const std::string& target) {
    if (!m_owned) return false;
    // The whole file reaches the disk before its name does: the rename can never put a
    // partly written archive in place of the old one.
    if (!m_file.syncToDisk() || !m_file.close()) return false;
    // mkstemp made the file private; the archive keeps the permissions it had, and a new
    // archive gets the ones any new file of the user gets.
    if (platform::fileExists(target))
        platform::copyFilePermissions(target, m_path);
    else
        platform::setDefaultFilePermissions(m_path);
    if (!platform::renameFile(m_path, target)) return false;
    m_owned = false;
    // The rename is atomic but lives in the folder's entries: syncing the folder makes it
    // survive a crash too. The new archive is in place either way, so a folder that cannot
    // be synced (some file systems refuse) does not fail the run.
    std::string folder = folderPart(target);
    while (folder.size() > 1 && folder.back() == '\\') folder.pop_back();
    platform::syncDirectory(folder.empty() ? platform::currentDirectory() : folder);
    return true;
}

} // namespace varno
