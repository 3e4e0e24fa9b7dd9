// Which walker serves which kind. A new format is one walker file plus its rows here.
#include "archive/catalogue/catalogue_walker.hpp"

#include <array>
#include <vector>

namespace varno {
namespace {

using WalkerFactory = std::unique_ptr<CatalogueWalker> (*)();

struct WalkerRow {
    TArcType kind;
    WalkerFactory make;
};

std::unique_ptr<CatalogueWalker> arcRules() { return makeArcWalker(false); }
std::unique_ptr<CatalogueWalker> pakRules() { return makeArcWalker(true); }

constexpr auto kWalkers = std::to_array<WalkerRow>({
    {atZIP, makeZipWalker},
    {atZipExe, makeZipWalker},
    {atZip250, makeZipWalker},
    {atZip250Exe, makeZipWalker},
    {atARJ, makeArjWalker},
    {atArjExe, makeArjWalker},
    {atLHA, makeLhaWalker},
    {atLhaExe, makeLhaWalker},
    {atLZH, makeLhaWalker},
    {atLzhExe, makeLhaWalker},
    {atARC, arcRules},
    {atArcExe, arcRules},
    {atPAK, pakRules},
    {atPakExe, pakRules},
    {atZOO, makeZooWalker},
    {atTAR, makeTarWalker},
    {atGZip, makeGzipWalker},
    {atCAB, makeCabWalker},
    {atRAR, makeRarWalker},
    {atRarExe, makeRarWalker},
    {atHA, makeHaWalker},
});

} // namespace

std::unique_ptr<CatalogueWalker> makeCatalogueWalker(TArcType kind) {
    for (const WalkerRow& row : kWalkers)
        if (row.kind == kind) return row.make();
    return nullptr;
}

} // namespace varno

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
    while (walk.position >= 0 && walk.position + walk.headerSize < walk.endOffset) {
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
