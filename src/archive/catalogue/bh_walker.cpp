// BH directory walker: member headers read by the BH format unit (archive/formats/bh.hpp).
// A wrong signature (the trailer) or a header size of 0 ends the walk; a damaged header
// (name or data past the end of the file) ends it with "Bad file header", so a cut or
// broken archive is never shown as a whole one. The members listed before stay listed.
#include "archive/catalogue/catalogue_walker.hpp"
#include "archive/catalogue/method_names.hpp"
#include "archive/formats/bh.hpp"
#include "archive/framework/helpers.hpp"
#include "archive/framework/messages.hpp"

namespace varno {
namespace {

class BhWalker final : public CatalogueWalker {
public:
    int headerSize() const override { return bh::kHeaderSize; }

    std::int64_t start(CatalogueContext& ctx) override { return ctx.archiveStart() - 1; }

    std::int64_t step(CatalogueContext& ctx, std::int64_t pos, std::span<const std::uint8_t> /*fixed*/) override {
        const bh::ReadResult read = bh::readHeader(ctx, pos);
        if (read.status == bh::ReadStatus::Damaged) {
            ctx.reportError(msg::BadFileHeader, ctx.archiveFile(), "0");
            return kEndOfWalk;
        }
        if (!read.ok()) return kEndOfWalk;
        const bh::MemberHeader& h = read.header;

        CatalogueEntry e;
        e.fileName = h.name();
        e.fileDate = DosStampToDateTime(h.stamp);
        e.packedSize = h.packedSize;
        e.unpackedSize = h.unpackedSize;
        e.fileCrc = h.crcField;
        e.encrypted = h.encrypted();
        e.methodCode = h.method;
        e.methodName = MethodName(ctx.kind(), e.methodCode);
        e.versionMadeBy = h.versionMadeBy;
        e.versionNeeded = h.versionNeeded;
        e.internalAttr = h.attributes;
        e.externalAttr = h.attributes;
        e.offset = pos;
        ctx.reportMember(e);
        return h.nextHeaderOffset();
    }
};

} // namespace

std::unique_ptr<CatalogueWalker> makeBhWalker() { return std::make_unique<BhWalker>(); }

} // namespace varno
