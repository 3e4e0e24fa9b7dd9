// GZIP directory walker, on the GZIP format unit. A compressed file holds one member as the
// listing shows it: the first member's header gives the name, time and flags, the file's
// last trailer the CRC and the uncompressed size (what `gzip -l` shows for concatenated
// members too: finding the other members' trailers would mean decompressing them), and the
// packed size is every byte between the first header and the last trailer.
//
// pack, compress and SCO LZH files store no name or time: the member takes its name from
// the file's, and the file's own date.
#include "archive/catalogue/catalogue_walker.hpp"
#include "archive/catalogue/header_fields.hpp"
#include "archive/catalogue/method_names.hpp"
#include "archive/formats/gzip.hpp"
#include "archive/framework/helpers.hpp"
#include "archive/framework/messages.hpp"

namespace varno {
namespace {

using namespace catalogue;

// The method numbers the listing uses for the kinds with no method byte.
constexpr int kCompressMethod = 1;
constexpr int kPackMethod = 2;
constexpr int kScoLzhMethod = 3;
constexpr int kUnknownMethod = 10;

class GzipWalker final : public CatalogueWalker {
public:
    int headerSize() const override { return static_cast<int>(gzip::kFixedHeaderSize); }

    std::int64_t start(CatalogueContext& ctx) override { return ctx.archiveStart() - 1; }

    std::int64_t step(CatalogueContext& ctx, std::int64_t pos, std::span<const std::uint8_t> h) override {
        const formats::ReadAt readAt = [&ctx](std::int64_t offset, std::span<std::uint8_t> out) {
            return ctx.readAt(offset, out);
        };
        CatalogueEntry e;
        e.offset = pos;
        e.filtered = false;  // the file's one member is what the file is
        e.externalAttr = ctx.archiveAttributes();
        e.internalAttr = 32;
        const gzip::Kind kind = gzip::classify(u16At(h, 0));
        const bool gzipLayout = kind == gzip::Kind::Gzip || (kind == gzip::Kind::OldGzip && u8At(h, 2) == gzip::kMethodDeflate);
        if (gzipLayout) {
            const gzip::HeaderResult r = gzip::readMemberHeader(readAt, pos);
            if (r.status == gzip::HeaderStatus::BadHeaderCrc) ctx.reportError(msg::HeaderCrcError, ctx.archiveFile(), "0");
            if (r.status != gzip::HeaderStatus::Ok) return kEndOfWalk;
            const gzip::MemberHeader& m = r.header;
            const std::optional<gzip::Trailer> trailer = gzip::readLastTrailer(readAt, ctx.volumeSize());
            e.fileName = toComponentName(m.name ? gzip::textToUtf8(trimBlanks(*m.name))
                                                : gzip::memberNameFromFileName(ctx.archiveFile()));
            if (m.comment && !m.comment->empty()) e.comment = gzip::textToUtf8(*m.comment);
            // A time of 0 means none was stored (gzip -n): the file's own date stands in.
            e.fileDate = m.mtime != 0 ? UnixTimeToDateTime(m.mtime) : DosStampToDateTime(ctx.archiveDate());
            e.fileCrc = trailer ? trailer->crc32 : 0;
            e.unpackedSize = trailer ? trailer->sizeModulo : 0;
            e.packedSize = std::max<std::int64_t>(0, ctx.volumeSize() - pos - m.headerSize -
                                                         static_cast<std::int64_t>(gzip::kTrailerSize));
            e.encrypted = m.encrypted();
            e.methodCode = m.method == 0 || m.method == gzip::kMethodDeflate ? m.method : kUnknownMethod;
        } else {
            e.fileName = toComponentName(gzip::memberNameFromFileName(ctx.archiveFile()));
            e.fileDate = DosStampToDateTime(ctx.archiveDate());
            e.packedSize = e.unpackedSize = ctx.volumeSize();
            switch (kind) {
            case gzip::Kind::Pack:
                e.methodCode = kPackMethod;
                if (const auto original = gzip::readPackOriginalSize(readAt, pos)) e.unpackedSize = *original;
                break;
            case gzip::Kind::Compress: e.methodCode = kCompressMethod; break;
            case gzip::Kind::ScoLzh: e.methodCode = kScoLzhMethod; break;
            default: e.methodCode = kUnknownMethod; break;
            }
        }
        e.methodName = MethodName(ctx.kind(), e.methodCode);
        ctx.reportMember(e);
        return kEndOfWalk;
    }
};

} // namespace

std::unique_ptr<CatalogueWalker> makeGzipWalker() { return std::make_unique<GzipWalker>(); }

} // namespace varno
