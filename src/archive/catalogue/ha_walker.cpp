// HA directory walker, on the HA format unit: the members the archive header counts, each
// header followed by its data. Every member shows its own stored time; the machine-specific
// block after the name is skipped by its stored length.
#include "archive/catalogue/catalogue_walker.hpp"
#include "archive/catalogue/header_fields.hpp"
#include "archive/catalogue/method_names.hpp"
#include "archive/formats/ha.hpp"
#include "archive/framework/helpers.hpp"

namespace varno {
namespace {

using namespace catalogue;

class HaWalker final : public CatalogueWalker {
public:
    int headerSize() const override { return static_cast<int>(ha::kEntryFixedSize); }

    std::int64_t start(CatalogueContext& ctx) override {
        const std::int64_t base = ctx.archiveStart() - 1;
        const std::optional<ha::ArchiveHeader> h = ha::readArchiveHeader(reader(ctx), base);
        if (!h || h->memberCount == 0) return kEndOfWalk;
        m_membersLeft = h->memberCount;
        return base + static_cast<std::int64_t>(ha::kArchiveHeaderSize);
    }

    std::int64_t step(CatalogueContext& ctx, std::int64_t pos, std::span<const std::uint8_t> /*fixed*/) override {
        const ha::EntryResult r = ha::readEntry(reader(ctx), pos);
        if (r.status != ha::Status::Ok) return kEndOfWalk;
        const ha::Entry& h = r.entry;
        CatalogueEntry e;
        e.fileName = toComponentName(archiveTextToUtf8(h.fullName()));
        e.isFolder = h.isFolder();
        e.fileDate = UnixTimeToDateTime(h.mtime);
        e.versionMadeBy = e.versionNeeded = h.version();
        e.packedSize = h.packedSize;
        e.unpackedSize = h.originalSize;
        e.fileCrc = h.crc32;
        e.methodCode = h.method();
        e.methodName = MethodName(ctx.kind(), h.method());
        e.internalAttr = 32;
        e.externalAttr = 32;
        e.offset = pos;
        ctx.reportMember(e);
        if (--m_membersLeft == 0) return kEndOfWalk;
        return h.nextOffset;
    }

private:
    static formats::ReadAt reader(CatalogueContext& ctx) {
        return [&ctx](std::int64_t offset, std::span<std::uint8_t> out) { return ctx.readAt(offset, out); };
    }

    int m_membersLeft = 0;
};

} // namespace

std::unique_ptr<CatalogueWalker> makeHaWalker() { return std::make_unique<HaWalker>(); }

} // namespace varno
