// TVevAR: the run frame around the directory walkers (see catalogue_walker.hpp).
#include "archive/catalogue/vevar.hpp"

#include <limits>

#include "archive/catalogue/catalogue_walker.hpp"
#include "archive/framework/helpers.hpp"
#include "archive/framework/messages.hpp"
#include "platform/files.hpp"

namespace varno {

namespace {

// Member sizes come from the archive and may be anything up to 2^63 - 1 (ZIP64 fields);
// a total that would pass the largest size stays there.
std::int64_t addSize(std::int64_t total, std::int64_t size) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    // Sizes of zero or less leave the total unchanged. A total of max - 10 plus a size of 20 stays
    // at max instead of wrapping negative.
    if (size <= 0) return total;
    return total > kMax - size ? kMax : total + size;
}

} // namespace

bool cataloguePatternMatches(const std::string& pattern, const std::string& name) {
    // With the default pattern, an empty name passes and a name whose file part is empty fails. A
    // file part not ending in '.' passes without matching. Names such as "readme." and every other
    // pattern go on to MatchWildcards.
    if (pattern == "*.*") {
        if (name.empty()) return true;
        const std::string file = fileNamePart(name);
        if (file.empty()) return false;
        if (file.back() != '.') return true;
    }
    return MatchWildcards(pattern, name, true);
}

// The walkers' view of the run: archive bytes through the component's buffered archive
// file, members into the current-entry fields and OnRead.
class TVevAR::Context final : public CatalogueContext {
public:
    // The context keeps references to the reader and the walk position, so it must not outlive the
    // block in Activate that creates both.
    Context(TVevAR& reader, const WalkPosition& walk) : m_reader(reader), m_walk(walk) {}

    // The public walk fields, as a handler reading them from Sender sees them.
    void syncWalkFields() {
        // This is called just before OnRead, so a handler sees the header and position of the
        // member being reported.
        m_reader.HeaderSize = static_cast<std::int32_t>(m_walk.headerSize);
        m_reader.HeaderOffset = m_walk.headerOffset;
        m_reader.EndOffset = m_walk.endOffset;
        m_reader.Position = m_walk.position;
    }

    // A negative offset reads nothing. A failed seek or read raises ReadError, which throws out of
    // the walk into the catch in Activate. A short read at the end of the file returns fewer
    // bytes, and the walker judges what that means.
    std::size_t readAt(std::int64_t offset, std::span<std::uint8_t> out) override {
        BufferedFile& file = m_reader.io().archive();
        if (offset < 0) return 0;
        if (!file.seek(static_cast<std::uint64_t>(offset))) raiseReadError();
        const std::size_t got = file.readFully(out);
        if (file.failed()) raiseReadError();
        return got;
    }
    std::int64_t volumeSize() const override { return m_reader.ArchiveSize; }

    TArcType kind() const override { return m_reader.m_arcType; }
    std::int64_t archiveStart() const override { return m_reader.ArchiveStart; }
    std::int64_t embeddedZipOffset() const override { return m_reader.EmbeddedZipOffset; }
    const std::string& archiveFile() const override { return m_reader.m_archiveFile; }
    std::uint32_t archiveDate() const override { return m_reader.ArchiveDate; }
    std::uint32_t archiveAttributes() const override {
        // When the platform cannot give the file's attributes, 32 is reported.
        return platform::fileAttributes(m_reader.m_archiveFile).value_or(32);
    }
    int memberCount() const override { return m_reader.m_memberCounter; }

    void setArchiveComment(std::string text) override { m_reader.ArchiveComment = std::move(text); }

    void reportMember(const CatalogueEntry& e) override {
        TVevAR& r = m_reader;
        // Unfiltered entries always pass. Folders pass when ShowBlankDirs is set, and everything
        // else must match FileSpec. Entries not marked counted still reach OnRead but leave the
        // counter and totals unchanged.
        const bool passes = !e.filtered || (e.isFolder && r.m_showBlankDirs) ||
                            cataloguePatternMatches(r.m_fileSpec, e.fileName);
        if (!passes) return;
        if (e.counted) {
            ++r.m_memberCounter;
            r.TotalPacked = addSize(r.TotalPacked, e.packedSize);
            r.TotalUnpacked = addSize(r.TotalUnpacked, e.unpackedSize);
        }
        r.FileName = e.fileName;
        r.PackedSize = e.packedSize;
        r.UnpackedSize = e.unpackedSize;
        r.FileDate = e.fileDate;
        r.FileCRC = e.fileCrc;
        r.Encrypted = e.encrypted;
        r.MethodCode = static_cast<std::int16_t>(e.methodCode);
        r.MethodName = e.methodName;
        r.VersionMadeBy = static_cast<std::int16_t>(e.versionMadeBy);
        r.VersionNeeded = static_cast<std::int16_t>(e.versionNeeded);
        r.InternalAttr = static_cast<std::int16_t>(e.internalAttr);
        r.ExternalAttr = e.externalAttr;
        r.DeflateOption = e.deflateOption;
        r.FileComment = e.comment;
        r.Ratio = CompressionRatio(r.PackedSize, r.UnpackedSize);
        syncWalkFields();
        // OnReadBegin and OnReadEnd fire only around an OnRead call, in that order.
        if (r.OnRead) {
            if (r.OnReadBegin) r.OnReadBegin(r);
            r.OnRead(r, e.offset, r.m_memberCounter);
            if (r.OnReadEnd) r.OnReadEnd(r);
        }
        // The comment belongs to this member only.
        r.FileComment.reset();
    }

    void reportError(int code, const std::string& path, const std::string& volumeId) override {
        // Reporting goes to OnError and lets the walker go on. raiseError never returns.
        ReportError(m_reader, path, volumeId, code);
    }
    [[noreturn]] void raiseError(int code, const std::string& path, const std::string& volumeId) override {
        RaiseError(m_reader, path, code, volumeId);
    }

    bool askNextVolume(std::string& dir, std::string& name, const std::string& volumeId) override {
        return m_reader.AskNextVolume(dir, name, volumeId);
    }
    bool openVolume(const std::string& path) override {
        RunIO& io = m_reader.io();
        // The current file is closed before the next one is opened. A failed close raises
        // CloseError against the current VolumeName, while a failed open returns false so the
        // walker can ask for the volume.
        if (!io.CloseArchiveFile()) RaiseError(m_reader, m_reader.VolumeName, msg::CloseError, "0");
        if (!io.OpenArchiveFile(path)) return false;
        const std::optional<std::uint64_t> size = io.archive().size();
        // An unreadable size gives 0. EndOffset and Position then restart for the new volume.
        m_reader.ArchiveSize = size ? static_cast<std::int64_t>(*size) : 0;
        m_reader.EndOffset = m_reader.ArchiveSize;
        m_reader.Position = 0;
        return true;
    }
    void setVolumeName(const std::string& path) override { m_reader.VolumeName = path; }

private:
    [[noreturn]] void raiseReadError() { RaiseError(m_reader, m_reader.m_archiveFile, msg::ReadError, "0"); }

    TVevAR& m_reader;
    const WalkPosition& m_walk;
};

TVevAR::TVevAR(WalkerSource walkers) : m_walkers(std::move(walkers)) {
    // The default FileSpec makes every member pass through the fast path in
    // cataloguePatternMatches.
    m_fileSpec = "*.*";
    SetZipCmntBufSize(0);
}

TVevAR::~TVevAR() = default;

void TVevAR::Loaded() {
    TZipCommon::Loaded();
    // A FileSpec loaded empty goes back to "*.*" instead of matching nothing.
    if (m_fileSpec.empty()) m_fileSpec = "*.*";
}

void TVevAR::resetWalkState() {
    // Comments and walk fields are cleared at every end after the start, so OnDeactivate sees no
    // member's leftovers.
    ArchiveComment.reset();
    FileComment.reset();
    Position = 0;
    HeaderOffset = 0;
    EndOffset = 0;
    HeaderSize = 0;
}

bool TVevAR::Activate() {
    // An empty ArchiveFile returns false with no event and no OnError.
    if (m_archiveFile.empty()) return false;
    bool started = false;  // from here on a failure still closes and fires OnDeactivate
    try {
        // Failures before started is set skip OnDeactivate and the close, since nothing is open
        // yet.
        if (!OnRead) RaiseError(*this, m_archiveFile, msg::RequiredEventMissing);
        if (m_arcType == atNA || m_arcType == atUnknown) RaiseError(*this, m_archiveFile, msg::UnknownFileType);
        if (m_arcType == atFileError) RaiseError(*this, m_archiveFile, msg::HeaderIdError);
        // A kind nothing can walk yet is said so, not listed as an empty archive.
        std::unique_ptr<CatalogueWalker> walker = m_walkers ? m_walkers(m_arcType) : nullptr;
        if (!walker) RaiseError(*this, m_archiveFile, msg::UnsupportedArchiveType);

        started = true;
        m_cancel = false;
        m_volumeNumber = "0";
        VolumeName = m_archiveFile;

        // A first ARJ volume that is gone (a set on removable disks) is asked for.
        if (m_arcType == atARJ && !platform::fileExists(m_archiveFile)) {
            // AskNextVolume may change both dir and name. If the request is declined, the run ends
            // before any file is opened, with OnDeactivate only.
            std::string dir = AppendBackslash(folderPart(m_archiveFile));
            std::string name = fileNamePart(m_archiveFile);
            if (!AskNextVolume(dir, name, m_volumeNumber)) {
                resetWalkState();
                if (OnDeactivate) OnDeactivate(*this);
                return false;
            }
            m_archiveFile = AppendBackslash(dir) + name;
            VolumeName = m_archiveFile;
        }

        if (!m_io.OpenArchiveFile(m_archiveFile)) RaiseError(*this, m_archiveFile, msg::ReadError);
        const std::optional<std::uint64_t> size = m_io.archive().size();
        // The file is open by this point, so the catch closes it because started is already true.
        if (!size) RaiseError(*this, m_archiveFile, msg::ReadError);
        ArchiveSize = static_cast<std::int64_t>(*size);

        if (OnActivate) OnActivate(*this);
        // Counters and current-entry fields are reset after OnActivate, so the first OnRead starts
        // from zero whatever OnActivate set.
        m_memberCounter = 0;
        ArchiveComment.reset();

        TotalPacked = TotalUnpacked = 0;
        FileCRC = 0;
        Ratio = 0;
        FileDate = 0;
        PackedSize = UnpackedSize = 0;
        MethodName.clear();
        FileName.clear();

        {
            WalkPosition walk;
            Context ctx(*this, walk);
            // m_cancel was reset above, so a handler that sets it during the walk stops it at the
            // next step.
            runCatalogueWalk(*walker, ctx, walk, [this] { return m_cancel; });
        }

        if (OnTotals) {
            // TotalRatio is computed only when OnTotals will read it.
            TotalRatio = CompressionRatio(TotalPacked, TotalUnpacked);
            OnTotals(*this, m_memberCounter);
        }
        resetWalkState();
        if (OnDeactivate) OnDeactivate(*this);
        m_io.CloseArchiveFile();
        return true;
    } catch (...) {
        // E_RAISE ends the run here; so does anything a handler throws.
        if (started) {
            resetWalkState();
            // An exception from OnDeactivate is swallowed here so the archive file is still closed
            // and Activate still returns false.
            try {
                if (OnDeactivate) OnDeactivate(*this);
            } catch (...) {
            }
            m_io.CloseArchiveFile();
        }
        return false;
    }
}

} // namespace varno
