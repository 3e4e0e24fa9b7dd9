// ZOO directory walker over the ZOO format unit (archive/formats/zoo.hpp): the archive
// header names the first directory entry, every entry links to the next one, and the
// entry that closes the chain is no member. Deleted entries stay in the chain until the
// archive is packed; zoo hides them, and so does the listing.
#include "archive/catalogue/catalogue_walker.hpp"
#include "archive/catalogue/method_names.hpp"
#include "archive/formats/zoo.hpp"
#include "archive/framework/helpers.hpp"

namespace varno {
namespace {

class ZooWalker final : public CatalogueWalker {
public:
    int headerSize() const override { return zoo::kEntryFixedSize; }

    std::int64_t start(CatalogueContext& ctx) override {
        const zoo::ArchiveHeader h = zoo::readArchiveHeader(ctx, ctx.archiveStart() - 1);
        if (!h.complete() || !h.tagMatches() || !h.offsetsAgree()) return kEndOfWalk;
        if (const auto comment = zoo::readComment(ctx, h.commentOffset, h.commentLength))
            ctx.setArchiveComment(*comment);
        return h.firstEntryOffset;
    }

    std::int64_t step(CatalogueContext& ctx, std::int64_t pos, std::span<const std::uint8_t> /*fixed*/) override {
        const zoo::EntryResult read = zoo::readEntry(ctx, pos);
        if (!read.ok()) return kEndOfWalk;
        const zoo::Entry& z = read.entry;
        if (z.endsChain()) return kEndOfWalk;
        if (!z.deleted) report(ctx, z);
        return static_cast<std::int32_t>(z.nextEntryOffset);
    }

private:
    static void report(CatalogueContext& ctx, const zoo::Entry& z) {
        CatalogueEntry e;
        e.fileName = z.name();
        e.comment = zoo::readComment(ctx, z.commentOffset, z.commentLength);
        e.fileDate = DosStampToDateTime(z.stamp);
        e.versionMadeBy = z.majorVersion;
        e.versionNeeded = z.minorVersion;
        e.packedSize = z.packedSize;
        e.unpackedSize = z.originalSize;
        e.fileCrc = z.crc16;
        e.methodCode = z.method;
        e.methodName = MethodName(ctx.kind(), e.methodCode);
        e.offset = z.offset;
        ctx.reportMember(e);
    }
};

} // namespace

std::unique_ptr<CatalogueWalker> makeZooWalker() { return std::make_unique<ZooWalker>(); }

} // namespace varno
