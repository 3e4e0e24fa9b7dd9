// TAR directory walker, on the TAR format unit: one entry per step, with GNU long names,
// the ustar prefix and pax records resolved into the full name.
//
// Regular files, hard links and symbolic links are members; folders are listed as folder
// entries (shown with ShowBlankDirs); volume labels, devices and FIFOs are skipped. A header
// whose checksum is wrong ends the archive with "Bad file header"; a zero block, an empty
// name or a header cut off by the end of the file ends it quietly.
#include "archive/catalogue/catalogue_walker.hpp"
#include "archive/catalogue/header_fields.hpp"
#include "archive/catalogue/method_names.hpp"
#include "archive/formats/tar.hpp"
#include "archive/framework/helpers.hpp"
#include "archive/framework/messages.hpp"

namespace varno {
namespace {

using namespace catalogue;

bool isListed(const tar::Entry& e) {
    const char t = e.header.type;
    return e.isRegularFile() || e.isFolder() || t == tar::type::kHardLink || t == tar::type::kSymLink;
}

class TarWalker final : public CatalogueWalker {
public:
    int headerSize() const override { return static_cast<int>(tar::kBlockSize); }

    std::int64_t start(CatalogueContext& ctx) override { return ctx.archiveStart() - 1; }

    std::int64_t step(CatalogueContext& ctx, std::int64_t pos, std::span<const std::uint8_t> /*block*/) override {
        const formats::ReadAt readAt = [&ctx](std::int64_t offset, std::span<std::uint8_t> out) {
            return ctx.readAt(offset, out);
        };
        const tar::EntryResult r = tar::readEntry(readAt, pos);
        if (r.status == tar::EntryStatus::BadHeader) {
            ctx.reportError(msg::BadFileHeader, ctx.archiveFile(), "0");
            return kEndOfWalk;
        }
        if (r.status != tar::EntryStatus::Ok) return kEndOfWalk;
        const tar::Entry& e = r.entry;
        if (isListed(e)) report(ctx, e);
        return e.nextOffset;
    }

private:
    static void report(CatalogueContext& ctx, const tar::Entry& e) {
        const bool folder = e.isFolder();
        CatalogueEntry c;
        c.fileName = toComponentName(archiveTextToUtf8(trimBlanks(e.name)));
        c.isFolder = folder;
        c.fileDate = e.mtime >= 0 ? UnixTimeToDateTime(e.mtime) : kDosEpoch;
        // Hard links, symbolic links and folders hold no data of their own.
        const bool holdsData = e.isRegularFile();
        c.packedSize = holdsData ? e.size : 0;
        c.unpackedSize = c.packedSize;
        c.fileCrc = e.header.storedChecksum;
        c.methodCode = 0;
        c.methodName = MethodName(ctx.kind(), folder ? -1 : 0, {0, folder});
        c.internalAttr = 0;
        c.externalAttr = folder ? 16 : 0;
        c.offset = e.headerOffset;
        ctx.reportMember(c);
    }
};

} // namespace

std::unique_ptr<CatalogueWalker> makeTarWalker() { return std::make_unique<TarWalker>(); }

} // namespace varno
