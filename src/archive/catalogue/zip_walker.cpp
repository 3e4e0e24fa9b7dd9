// ZIP directory walker: reports one member per central directory entry. Local headers are
// never read; sizes, CRCs and names come from the central directory, as every unzip does.
// Finding the archive (end record, ZIP64 records, bytes in front), reading an entry and its
// name, and judging where the directory ends are the ZIP format unit's, the same rules the
// extractor follows, so the walker lists exactly what TUnZIP extracts.
#include <limits>
#include <optional>
#include <vector>

#include "archive/catalogue/catalogue_walker.hpp"
#include "archive/catalogue/header_fields.hpp"
#include "archive/catalogue/method_names.hpp"
#include "archive/formats/zip.hpp"
#include "archive/framework/helpers.hpp"
#include "archive/framework/messages.hpp"

namespace varno {
namespace {

using namespace catalogue;

class ZipWalker final : public CatalogueWalker {
public:
    int headerSize() const override { return static_cast<int>(kZipCentralHeaderSize); }

    std::int64_t start(CatalogueContext& ctx) override {
        m_read = [&ctx](std::uint64_t offset, std::span<std::uint8_t> out) -> std::size_t {
            if (offset > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return 0;
            return ctx.readAt(static_cast<std::int64_t>(offset), out);
        };
        // The detected start is where the archive's offsets count from when it is the start
        // of an archive found inside an executable; the format unit checks that first.
        const std::optional<std::uint64_t> hint =
            ctx.archiveStart() > 1 ? std::optional<std::uint64_t>(ctx.archiveStart() - 1) : std::nullopt;
        const std::optional<ZipLocation> found =
            locateZipArchive(m_read, static_cast<std::uint64_t>(ctx.volumeSize()), hint);
        if (!found) ctx.raiseError(msg::HeaderIdError, ctx.archiveFile(), "0");
        m_location = *found;

        if (!m_location.comment.empty())
            ctx.setArchiveComment(archiveTextToUtf8(upToZero(asChars(m_location.comment))));

        if (!m_location.directoryFound) {
            // An archive with no members at all is a bad header rather than a wrong one.
            if (m_location.empty()) ctx.raiseError(msg::BadFileHeader, ctx.archiveFile(), "0");
            ctx.raiseError(msg::HeaderIdError, ctx.archiveFile(), "0");
        }
        // An empty directory after member data: the directory lost its entries.
        if (m_location.lostItsEntries()) ctx.raiseError(msg::BadFileHeader, ctx.archiveFile(), "0");
        m_next = m_location.directoryStart();
        // An empty archive lists nothing; finish() still sees its end records.
        if (m_location.empty()) return kEndOfWalk;
        return static_cast<std::int64_t>(m_next);
    }

    std::int64_t step(CatalogueContext& ctx, std::int64_t pos, std::span<const std::uint8_t> /*header*/) override {
        switch (readZipDirectoryEntry(m_read, m_location, static_cast<std::uint64_t>(pos), m_entriesSeen, m_entry,
                                      m_scratch)) {
        case ZipDirectoryStep::End:
            m_judged = true;
            return kEndOfWalk;
        case ZipDirectoryStep::Damaged:
            badHeader(ctx);
            return kEndOfWalk;
        case ZipDirectoryStep::Entry:
            break;
        }
        report(ctx);
        ++m_entriesSeen;
        m_next = m_entry.next;
        return static_cast<std::int64_t>(m_next);
    }

    void finish(CatalogueContext& ctx) override {
        // The frame stops stepping when no whole central header fits before the end of the
        // file, which is where a sound directory's end records are; what stands there is
        // judged here, so a directory cut short or lacking entries is reported, not listed
        // as complete.
        if (m_judged) return;
        m_judged = true;
        if (readZipDirectoryEntry(m_read, m_location, m_next, m_entriesSeen, m_entry, m_scratch) !=
            ZipDirectoryStep::End)
            badHeader(ctx);
    }

private:
    // A damaged directory ends the walk: reported when members were listed, raised otherwise.
    void badHeader(CatalogueContext& ctx) {
        m_judged = true;
        if (m_entriesSeen == 0) ctx.raiseError(msg::BadFileHeader, ctx.archiveFile(), "0");
        ctx.reportError(msg::BadFileHeader, ctx.archiveFile(), "0");
    }

    void report(CatalogueContext& ctx) {
        const ZipCentralHeader& c = m_entry.header;
        CatalogueEntry e;
        e.fileName = toComponentName(m_entry.name);
        e.comment = m_entry.comment;
        e.externalAttr = c.externalAttributes;
        e.internalAttr = c.internalAttributes;
        e.isFolder = m_entry.isFolder();
        e.counted = !e.isFolder;
        e.fileDate = DosStampToDateTime(c.dosStamp);
        e.versionMadeBy = c.versionMadeBy;
        e.versionNeeded = c.versionNeeded;
        e.fileCrc = c.crc32;
        e.encrypted = m_entry.encrypted();
        e.methodCode = c.method;
        e.methodName = MethodName(ctx.kind(), c.method, {c.flags, e.isFolder});
        const bool bit1 = (c.flags & zipflag::kOption1) != 0, bit2 = (c.flags & zipflag::kOption2) != 0;
        e.deflateOption = bit1 && bit2 ? 6 : bit2 ? 4 : bit1 ? 2 : 0;

        constexpr std::uint64_t kMax = std::numeric_limits<std::int64_t>::max();
        e.packedSize = static_cast<std::int64_t>(std::min(m_entry.sizes.packedSize, kMax));
        e.unpackedSize = static_cast<std::int64_t>(std::min(m_entry.sizes.unpackedSize, kMax));
        // The prefix is at most the file size; an absurd stored offset stops at the largest one.
        const std::uint64_t offset = m_entry.sizes.localHeaderOffset;
        e.offset = static_cast<std::int64_t>(offset > kMax - m_location.prefix ? kMax : offset + m_location.prefix);
        ctx.reportMember(e);
    }

    ZipReadAt m_read;
    ZipLocation m_location;
    ZipEntry m_entry;
    std::vector<std::uint8_t> m_scratch;
    std::uint64_t m_entriesSeen = 0;
    std::uint64_t m_next = 0;  // where the entry after the last one starts
    bool m_judged = false;     // the walk's end was judged already
};

} // namespace

std::unique_ptr<CatalogueWalker> makeZipWalker() { return std::make_unique<ZipWalker>(); }

} // namespace varno
