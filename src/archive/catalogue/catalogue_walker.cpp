// The walk frame every kind shares.
#include "archive/catalogue/catalogue_walker.hpp"

#include <vector>

namespace varno {

void runCatalogueWalk(CatalogueWalker& walker, CatalogueContext& ctx, WalkPosition& walk,
                      const std::function<bool()>& cancelled) {
    walk.headerSize = walker.headerSize();
    walk.headerOffset = ctx.archiveStart();
    walk.endOffset = ctx.volumeSize();
    const std::int64_t first = walker.start(ctx);
    walk.endOffset = ctx.volumeSize();
    if (first == kEndOfWalk) {
        walker.finish(ctx);
        return;
    }
    walk.position = first;
    std::vector<std::uint8_t> header(static_cast<std::size_t>(walk.headerSize));
    // Every position with bytes left is stepped, also when fewer than a fixed header's
    // bytes follow: the walker judges them (an end mark, or a header cut by the end of
    // the file, which is damage wherever it is) as it judges a cut header anywhere else.
    while (walk.position >= 0 && walk.position < walk.endOffset) {
        // A cancelled walk stops where it is; finish() is skipped, as its end-of-walk checks
        // would take the unread rest of a healthy directory for damage.
        if (cancelled && cancelled()) return;
        walk.headerOffset = walk.position + 1;
        const std::size_t got = ctx.readAt(walk.position, header);
        const int serial = walker.volumeSerial();
        const std::int64_t next = walker.step(ctx, walk.position, std::span<const std::uint8_t>(header).first(got));
        walk.endOffset = ctx.volumeSize();
        if (next == kEndOfWalk) break;
        if (next <= walk.position && walker.volumeSerial() == serial) break;
        walk.position = next;
    }
    walker.finish(ctx);
}

} // namespace varno
