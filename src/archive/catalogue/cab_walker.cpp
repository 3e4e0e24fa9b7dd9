// CAB directory walker, on the cabinet format unit: the file entries of a cabinet, then
// those of the next cabinets of its set, found through the next-cabinet names in the folder
// of the first.
//
// A file split over two cabinets has an entry in both: continued into the next one in the
// first, continued from the previous one in the second. It is listed once, from the cabinet
// where it starts; a cabinet opened on its own lists its continued files too. Each file's
// method is that of the folder its folder index names. A cabinet that names one already
// walked ends the walk, so a set whose names form a loop cannot list forever.
#include <set>

#include "archive/catalogue/catalogue_walker.hpp"
#include "archive/catalogue/header_fields.hpp"
#include "archive/catalogue/method_names.hpp"
#include "archive/formats/cab.hpp"
#include "archive/framework/helpers.hpp"
#include "archive/framework/messages.hpp"

namespace varno {
namespace {

using namespace catalogue;

class CabWalker final : public CatalogueWalker {
public:
    int headerSize() const override { return static_cast<int>(cab::kFileFixedSize); }
    int volumeSerial() const override { return m_serial; }

    std::int64_t start(CatalogueContext& ctx) override {
        m_base = ctx.archiveStart() - 1;
        m_path = ctx.archiveFile();
        m_walked.insert(m_path);
        if (!openCabinet(ctx)) return kEndOfWalk;
        return firstEntry(ctx);
    }

    std::int64_t step(CatalogueContext& ctx, std::int64_t pos, std::span<const std::uint8_t> /*fixed*/) override {
        const formats::ReadAt readAt = reader(ctx);
        const std::optional<cab::File> file = cab::readFile(readAt, m_base, static_cast<std::uint32_t>(pos - m_base));
        if (!file) {
            ctx.reportError(msg::ReadError, m_path, "0");
            return kEndOfWalk;
        }
        // A continued file was listed with the cabinet it starts in.
        if (!(m_laterCabinet && file->continuedFromPrevious())) report(ctx, *file, pos);
        if (--m_filesLeft > 0) return m_base + file->nextEntryOffset;
        return nextCabinet(ctx);
    }

private:
    static formats::ReadAt reader(CatalogueContext& ctx) {
        return [&ctx](std::int64_t offset, std::span<std::uint8_t> out) { return ctx.readAt(offset, out); };
    }

    // Reads the current cabinet's header and folders; false (reported) when it is no cabinet.
    bool openCabinet(CatalogueContext& ctx) {
        const formats::ReadAt readAt = reader(ctx);
        const cab::HeaderResult r = cab::readCabinetHeader(readAt, m_base);
        if (r.status != cab::Status::Ok) {
            ctx.reportError(r.status == cab::Status::BadSignature ? msg::BadFileHeader : msg::ReadError, m_path, "0");
            return false;
        }
        m_header = r.header;
        m_folders = cab::readFolders(readAt, m_base, m_header);
        // The first data block must be there: a cabinet cut off before its data is damage.
        if (!m_folders.empty() && !cab::readDataBlock(readAt, m_base, m_header, m_folders[0].firstDataOffset)) {
            ctx.reportError(msg::ReadError, m_path, "0");
            return false;
        }
        m_filesLeft = m_header.fileCount;
        return true;
    }

    // The first file entry of the current cabinet, or of the next one that has any.
    std::int64_t firstEntry(CatalogueContext& ctx) {
        if (m_filesLeft == 0) return nextCabinet(ctx);
        return m_base + m_header.firstFileOffset;
    }

    std::int64_t nextCabinet(CatalogueContext& ctx) {
        if (!m_header.hasNext() || m_header.nextCabinet.empty()) return kEndOfWalk;
        std::string dir = AppendBackslash(folderPart(ctx.archiveFile()));
        std::string name = fileNamePart(SlashToBackslash(m_header.nextCabinet));
        const std::string disk = m_header.nextDisk;
        std::string path = dir + name;
        if (!m_walked.insert(path).second) return kEndOfWalk;
        if (!ctx.openVolume(path)) {
            ctx.reportError(msg::NextVolumeInSet, name, disk);
            if (!ctx.askNextVolume(dir, name, disk)) return kEndOfWalk;
            path = AppendBackslash(dir) + name;
            if (!ctx.openVolume(path)) ctx.raiseError(msg::ReadError, path, disk);
        }
        ++m_serial;
        m_path = path;
        m_base = 0;
        m_laterCabinet = true;
        ctx.setVolumeName(path);
        if (!openCabinet(ctx)) return kEndOfWalk;
        return firstEntry(ctx);
    }

    void report(CatalogueContext& ctx, const cab::File& file, std::int64_t pos) {
        const std::optional<std::size_t> folder = cab::resolveFolderIndex(file.folderIndex, m_folders.size());
        CatalogueEntry e;
        e.fileName = toComponentName(cab::nameToUtf8(file));
        e.fileDate = DosStampToDateTime(file.dosStamp());
        e.versionMadeBy = m_header.versionMinor;
        e.versionNeeded = m_header.versionMajor;
        // A file has no packed size of its own: its folder's data is shared.
        e.packedSize = e.unpackedSize = file.uncompressedSize;
        e.methodCode = folder ? m_folders[*folder].compressionType : -1;
        e.methodName = MethodName(ctx.kind(), e.methodCode);
        e.internalAttr = file.attributes;
        e.externalAttr = file.attributes;
        e.offset = pos;
        ctx.reportMember(e);
    }

    std::int64_t m_base = 0;           // offset of the current cabinet in its file
    std::string m_path;                // the current cabinet
    cab::CabinetHeader m_header;
    std::vector<cab::Folder> m_folders;
    int m_filesLeft = 0;
    bool m_laterCabinet = false;       // reached through a next-cabinet name
    std::set<std::string> m_walked;
    int m_serial = 0;
};

} // namespace

std::unique_ptr<CatalogueWalker> makeCabWalker() { return std::make_unique<CabWalker>(); }

} // namespace varno
