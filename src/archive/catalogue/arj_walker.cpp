// ARJ directory walker: the main header, then one local header per member, following a
// member that continues into the next volumes (X.ARJ, X.A01, X.A02, ...). The headers are
// read by the ARJ format unit (archive/formats/arj.hpp); a header it finds damaged ends the
// walk quietly, the members listed before stay listed. The header CRC is not checked here:
// a listing shows what the headers say, the extractor refuses a header that fails it.
#include "archive/catalogue/catalogue_walker.hpp"
#include "archive/catalogue/method_names.hpp"
#include "archive/formats/arj.hpp"
#include "archive/framework/helpers.hpp"
#include "archive/framework/messages.hpp"

namespace varno {
namespace {

constexpr int kFixedRead = 34;

class ArjWalker final : public CatalogueWalker {
public:
    int headerSize() const override { return kFixedRead; }
    int volumeSerial() const override { return m_volumeSerial; }

    std::int64_t start(CatalogueContext& ctx) override {
        const arj::ReadResult main = arj::readHeader(ctx, ctx.archiveStart() - 1);
        if (!main.ok()) return kEndOfWalk;
        if (const auto comment = main.header.comment()) ctx.setArchiveComment(*comment);
        return main.header.dataOffset;
    }

    std::int64_t step(CatalogueContext& ctx, std::int64_t pos, std::span<const std::uint8_t> /*fixed*/) override {
        arj::ReadResult read = arj::readHeader(ctx, pos);
        if (!read.ok()) return kEndOfWalk;
        arj::Header h = std::move(read.header);

        std::int64_t packed = h.packedSize;
        std::int64_t original = h.originalSize;
        bool walkEnds = false;
        std::string lastVolume;

        while (h.continuesInNextVolume()) {
            std::string dir, name = ctx.archiveFile(), fullPath;
            NextArjVolumeName(dir, name, m_volumeNumber, fullPath);
            if (name.empty()) ctx.raiseError(msg::OpenError, ctx.archiveFile(), m_volumeNumber);
            arj::matchExtensionCase(name, ctx.archiveFile());

            // Declined: the walk stays in the volume it has; the member is listed with the
            // parts seen so far and the walk ends at that volume's end.
            if (!ctx.askNextVolume(dir, name, m_volumeNumber)) break;
            const std::string path = AppendBackslash(dir) + name;
            if (!ctx.openVolume(path)) ctx.raiseError(msg::ReadError, path, m_volumeNumber);
            ++m_volumeSerial;
            lastVolume = path;

            // The volume's main header, then the member's next part.
            const arj::ReadResult main = arj::readHeader(ctx, 0);
            const arj::ReadResult part = main.ok() ? arj::readHeader(ctx, main.header.dataOffset) : arj::ReadResult{};
            if (!part.ok()) {
                // A volume without its part: list what was found and stop.
                walkEnds = true;
                break;
            }
            if (const auto comment = main.header.comment()) ctx.setArchiveComment(*comment);
            packed += part.header.packedSize;
            original += part.header.originalSize;
            h = part.header;
        }
        if (!lastVolume.empty()) ctx.setVolumeName(lastVolume);

        CatalogueEntry e;
        e.fileName = h.name();
        e.comment = h.comment();
        e.isFolder = h.isFolder();
        e.fileDate = h.stampIsUnixTime() ? UnixTimeToDateTime(h.stamp) : DosStampToDateTime(h.stamp);
        e.versionMadeBy = h.archiverVersion;
        e.versionNeeded = h.minVersion;
        e.packedSize = packed;
        e.unpackedSize = original;
        e.fileCrc = h.fileCrc;
        e.encrypted = h.garbled();
        e.methodCode = h.method;
        e.methodName = MethodName(ctx.kind(), h.method, {0, h.isFolder()});
        e.internalAttr = h.accessMode;
        e.externalAttr = h.accessMode;
        e.offset = pos;
        ctx.reportMember(e);

        if (walkEnds) return kEndOfWalk;
        return h.nextHeaderOffset();
    }

private:
    std::string m_volumeNumber = "0";
    int m_volumeSerial = 0;
};

} // namespace

std::unique_ptr<CatalogueWalker> makeArjWalker() { return std::make_unique<ArjWalker>(); }

} // namespace varno
