// LHA/LZH directory walker: header levels 0, 1 and 2, read by the LHA format unit
// (archive/formats/lha.hpp). A damaged header ends the walk quietly; a level-3 header (or
// an unknown level) ends it with a report. The members listed before stay listed either way.
#include <algorithm>

#include "archive/catalogue/catalogue_walker.hpp"
#include "archive/catalogue/method_names.hpp"
#include "archive/formats/lha.hpp"
#include "archive/framework/helpers.hpp"
#include "archive/framework/messages.hpp"

namespace varno {
namespace {

class LhaWalker final : public CatalogueWalker {
public:
    int headerSize() const override { return lha::kFixedSize; }

    std::int64_t start(CatalogueContext& ctx) override { return ctx.archiveStart() - 1; }

    std::int64_t step(CatalogueContext& ctx, std::int64_t pos, std::span<const std::uint8_t> /*fixed*/) override {
        const lha::ReadResult read = lha::readHeader(ctx, pos);
        if (read.status == lha::ReadStatus::UnsupportedLevel) {
            ctx.reportError(msg::BadFileHeader, ctx.archiveFile(), "0");
            return kEndOfWalk;
        }
        if (!read.ok()) return kEndOfWalk;
        const lha::Header& h = read.header;

        CatalogueEntry e;
        e.fileName = h.name();
        e.fileDate = h.stampIsUnixTime() ? UnixTimeToDateTime(h.stamp) : DosStampToDateTime(h.stamp);
        e.packedSize = std::min<std::int64_t>(h.packedSize, h.originalSize);
        e.unpackedSize = h.originalSize;
        e.fileCrc = h.fileCrc;
        e.methodCode = h.methodDigit();
        e.methodName = MethodName(ctx.kind(), e.methodCode);
        e.internalAttr = 32;
        e.externalAttr = h.attributeAndLevel();
        e.offset = pos;
        ctx.reportMember(e);
        return h.nextHeaderOffset;
    }
};

} // namespace

std::unique_ptr<CatalogueWalker> makeLhaWalker() { return std::make_unique<LhaWalker>(); }

} // namespace varno
