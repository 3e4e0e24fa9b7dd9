// ARC and PAK directory walker over the ARC format unit (archive/formats/arc.hpp): one
// header per member, ARC 6 folders entered and left as their entries and end markers come.
// A header that is not there or is cut short ends the walk.
#include "archive/catalogue/catalogue_walker.hpp"
#include "archive/catalogue/method_names.hpp"
#include "archive/formats/arc.hpp"
#include "archive/framework/helpers.hpp"

namespace varno {
namespace {

class ArcWalker final : public CatalogueWalker {
public:
    explicit ArcWalker(bool pakRules) : m_rules(pakRules ? arc::Rules::Pak : arc::Rules::Arc) {}

    int headerSize() const override { return arc::kHeaderSize; }

    std::int64_t start(CatalogueContext& ctx) override {
        m_folders.clear();
        return ctx.archiveStart() - 1;
    }

    std::int64_t step(CatalogueContext& ctx, std::int64_t pos, std::span<const std::uint8_t> /*fixed*/) override {
        const arc::ReadResult read = arc::readHeader(ctx, pos, m_rules);
        if (!read.ok()) return kEndOfWalk;
        const arc::Header& h = read.header;
        if (h.closesFolder) {
            m_folders.follow(h);
            return h.nextHeaderOffset;
        }

        const bool folder = h.opensFolder;
        CatalogueEntry e;
        e.fileName = m_folders.pathOf(h);
        e.isFolder = folder;
        e.fileDate = DosStampToDateTime(h.stamp);
        e.packedSize = folder ? 0 : h.packedSize;
        e.unpackedSize = folder ? 0 : h.originalSize;
        e.fileCrc = h.crc16;
        e.methodCode = h.method;
        e.methodName = MethodName(ctx.kind(), h.method);
        e.internalAttr = folder ? 16 : 32;
        e.externalAttr = folder ? 16 : 32;
        e.offset = pos;
        m_folders.follow(h);
        ctx.reportMember(e);
        return h.nextHeaderOffset;
    }

private:
    arc::Rules m_rules;
    arc::FolderPath m_folders;
};

} // namespace

std::unique_ptr<CatalogueWalker> makeArcWalker(bool pakRules) { return std::make_unique<ArcWalker>(pakRules); }

} // namespace varno
