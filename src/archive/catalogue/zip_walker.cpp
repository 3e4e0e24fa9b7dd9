// ZIP directory walker: finds the end of central directory record, then reports one member
// per central directory entry. Local headers are never read; sizes, CRCs and names come
// from the central directory, as every unzip does.
//
// Beyond the classic records it follows the ZIP64 end record and the ZIP64 extra field, so
// members and offsets past 4 GiB list with their real sizes, and it finds the directory of
// a self-extracting archive whose offsets were not adjusted for the stub in front of it.
#include <array>
#include <limits>
#include <vector>

#include "archive/catalogue/catalogue_walker.hpp"
#include "archive/catalogue/header_fields.hpp"
#include "archive/catalogue/method_names.hpp"
#include "archive/framework/helpers.hpp"
#include "archive/framework/messages.hpp"
#include "codecs/crc.hpp"
#include "codecs/zip_records.hpp"
#include "platform/codepage.hpp"

namespace varno {
namespace {

using namespace catalogue;

constexpr std::uint32_t kZip64EndSig = 0x06064B50;
constexpr std::uint32_t kZip64LocatorSig = 0x07064B50;
constexpr std::uint32_t kDigitalSignatureSig = 0x05054B50;
constexpr int kCentralSize = static_cast<int>(kZipCentralHeaderSize);
constexpr std::int64_t kEndSize = kZipEndRecordSize;
// The end record with the longest possible comment.
constexpr std::int64_t kEndSearch = kEndSize + 0xFFFF;

struct EndRecord {
    std::int64_t position = -1;  // 0-based, in the walked file
    std::uint64_t entries = 0;
    std::uint64_t directorySize = 0;
    std::uint64_t directoryOffset = 0;
    std::uint16_t commentLength = 0;
};

class ZipWalker final : public CatalogueWalker {
public:
    int headerSize() const override { return kCentralSize; }

    std::int64_t start(CatalogueContext& ctx) override {
        const EndRecord end = findEndRecord(ctx);
        if (end.position < 0) ctx.raiseError(msg::HeaderIdError, ctx.archiveFile(), "0");

        if (end.commentLength != 0) {
            std::string comment(end.commentLength, '\0');
            const std::size_t got = ctx.readAt(end.position + kEndSize,
                                               {reinterpret_cast<std::uint8_t*>(comment.data()), comment.size()});
            comment.resize(got);
            ctx.setArchiveComment(archiveTextToUtf8(upToZero(comment)));
        }

        // An archive inside an executable found through its resources keeps offsets
        // relative to its own start.
        std::int64_t shift = 0;
        if (ctx.embeddedZipOffset() > 0 && ctx.archiveStart() == ctx.embeddedZipOffset() + 1)
            shift = ctx.embeddedZipOffset();

        const auto size = static_cast<std::uint64_t>(ctx.volumeSize());
        const bool plausible = end.directoryOffset <= size && end.directorySize <= size;
        std::int64_t first = plausible ? static_cast<std::int64_t>(end.directoryOffset) + shift : -1;
        if (plausible && shift == 0 && !isCentralHeaderAt(ctx, first) &&
            end.directoryOffset + end.directorySize < static_cast<std::uint64_t>(end.position)) {
            // A stub put in front of an archive without adjusting its offsets: the directory
            // then ends where the end record starts, which gives the stub's length.
            const std::int64_t extra =
                end.position - static_cast<std::int64_t>(end.directoryOffset + end.directorySize);
            if (isCentralHeaderAt(ctx, first + extra)) {
                shift = extra;
                first += extra;
            }
        }
        m_shift = shift;

        if (!isCentralHeaderAt(ctx, first)) {
            // An archive with no members at all is a bad header rather than a wrong one.
            if (end.entries == 0) ctx.raiseError(msg::BadFileHeader, ctx.archiveFile(), "0");
            ctx.raiseError(msg::HeaderIdError, ctx.archiveFile(), "0");
        }
        return first;
    }

    std::int64_t step(CatalogueContext& ctx, std::int64_t pos, std::span<const std::uint8_t> h) override {
        const std::optional<ZipCentralHeader> c = decodeCentralHeader(h);
        if (!c || c->signature != kZipCentralHeaderSignature) {
            if (!isNormalEnd(u32At(h, 0))) badHeader(ctx);
            m_reported = true;
            return kEndOfWalk;
        }
        const std::int64_t next = pos + static_cast<std::int64_t>(c->recordSize());
        if (next > ctx.volumeSize()) {
            // The entry runs past the end of the file.
            badHeader(ctx);
            return kEndOfWalk;
        }

        m_variable.resize(static_cast<std::size_t>(c->recordSize() - kZipCentralHeaderSize));
        ctx.readAt(pos + kCentralSize, m_variable);
        const std::span<const std::uint8_t> var(m_variable);
        const std::span<const std::uint8_t> rawName = var.first(c->nameLength);
        const std::span<const std::uint8_t> extra = var.subspan(c->nameLength, c->extraLength);
        const std::span<const std::uint8_t> rawComment = var.subspan(c->nameLength + c->extraLength, c->commentLength);

        CatalogueEntry e;
        const std::string_view trimmed = trimBlanks(asChars(rawName));
        if (const std::optional<std::string> unicode = unicodePathExtra(extra, rawName))
            e.fileName = toComponentName(std::string(trimBlanks(*unicode)));
        else
            e.fileName = toComponentName(nameText(trimmed, *c));
        if (c->commentLength != 0) {
            const std::string_view text = upToZero(asChars(rawComment));
            e.comment = nameText(text, *c);
        }
        e.externalAttr = c->externalAttributes;
        e.internalAttr = c->internalAttributes;
        e.isFolder = (e.externalAttr & 16) != 0;
        e.counted = !e.isFolder;
        e.fileDate = DosStampToDateTime(c->dosStamp);
        e.versionMadeBy = c->versionMadeBy;
        e.versionNeeded = c->versionNeeded;
        e.fileCrc = c->crc32;
        e.encrypted = (c->flags & zipflag::kEncrypted) != 0;
        e.methodCode = c->method;
        e.methodName = MethodName(ctx.kind(), c->method, {c->flags, e.isFolder});
        const bool bit1 = (c->flags & zipflag::kOption1) != 0, bit2 = (c->flags & zipflag::kOption2) != 0;
        e.deflateOption = bit1 && bit2 ? 6 : bit2 ? 4 : bit1 ? 2 : 0;

        std::uint64_t packed = c->compressedSize;
        std::uint64_t unpacked = c->uncompressedSize;
        std::uint64_t localOffset = c->localHeaderOffset;
        applyZip64Extra(extra, unpacked, packed, localOffset);
        e.packedSize = static_cast<std::int64_t>(packed & 0x7FFFFFFFFFFFFFFFu);
        e.unpackedSize = static_cast<std::int64_t>(unpacked & 0x7FFFFFFFFFFFFFFFu);
        // The shift is at most the file size; an absurd stored offset stops at the largest one.
        const auto offset = static_cast<std::int64_t>(localOffset & 0x7FFFFFFFFFFFFFFFu);
        constexpr std::int64_t kMaxOffset = std::numeric_limits<std::int64_t>::max();
        e.offset = offset > kMaxOffset - m_shift ? kMaxOffset : offset + m_shift;

        ++m_entriesSeen;
        m_next = next;
        ctx.reportMember(e);
        return next;
    }

    void finish(CatalogueContext& ctx) override {
        // A directory without a single entry is damage. One whose entries are all folders,
        // or none of which FileSpec lets through, is a healthy archive that lists nothing:
        // it is judged by the entries walked, not by the members counted.
        if (m_entriesSeen == 0) ctx.raiseError(msg::BadFileHeader, ctx.archiveFile(), "0");
        // A directory damaged near its end can stop the walk short of the end record
        // (the last entry's lengths leave no room for another header): say so.
        if (!m_reported) {
            std::array<std::uint8_t, 4> sig{};
            ctx.readAt(m_next, sig);
            if (!isNormalEnd(u32At(sig, 0))) badHeader(ctx);
        }
    }

private:
    // What may follow the last central entry.
    static bool isNormalEnd(std::uint32_t sig) {
        return sig == kZipEndRecordSignature || sig == kZip64EndSig || sig == kDigitalSignatureSig;
    }

    // A damaged entry ends the walk: reported when members were listed, raised otherwise.
    void badHeader(CatalogueContext& ctx) {
        m_reported = true;
        if (m_entriesSeen == 0) ctx.raiseError(msg::BadFileHeader, ctx.archiveFile(), "0");
        ctx.reportError(msg::BadFileHeader, ctx.archiveFile(), "0");
    }

    static bool isCentralHeaderAt(CatalogueContext& ctx, std::int64_t pos) {
        if (pos < 0) return false;
        std::array<std::uint8_t, 4> sig{};
        return ctx.readAt(pos, sig) == sig.size() && u32At(sig, 0) == kZipCentralHeaderSignature;
    }

    // Stored names and comments are UTF-8 when flag bit 11 says so, and in the DOS code page
    // when a DOS or Windows host made the member. Other hosts (Unix above all) store the
    // bytes of their own locale, which today is UTF-8: those are kept when they are valid.
    static std::string nameText(std::string_view raw, const ZipCentralHeader& c) {
        const int host = c.versionMadeBy >> 8;
        const bool oemHost = host == 0 || host == 6 || host == 11 || host == 14;
        if (zipNameIsUtf8(c.flags) || (!oemHost && isValidUtf8(raw))) return std::string(raw);
        return platform::cp437ToUtf8(raw);
    }

    // Info-ZIP's Unicode path field (0x7075): the name in UTF-8, valid while the CRC-32 it
    // carries matches the stored name (a later tool may have renamed the member).
    static std::optional<std::string> unicodePathExtra(std::span<const std::uint8_t> extra,
                                                       std::span<const std::uint8_t> storedName) {
        std::size_t at = 0;
        while (extra.size() - at >= 4) {
            const std::uint16_t id = u16At(extra, at);
            const std::size_t size = std::min<std::size_t>(u16At(extra, at + 2), extra.size() - at - 4);
            const std::span<const std::uint8_t> data = extra.subspan(at + 4, size);
            if (id == 0x7075 && data.size() >= 5 && data[0] == 1 && u32At(data, 1) == crc32(storedName)) {
                const std::string_view name = asChars(data.subspan(5));
                if (isValidUtf8(name)) return std::string(name);
            }
            at += 4 + size;
        }
        return std::nullopt;
    }

    // Replaces the 32-bit fields that hold 0xFFFFFFFF by the ZIP64 extra field's values,
    // which appear in that order and only for the fields that overflowed.
    static void applyZip64Extra(std::span<const std::uint8_t> extra, std::uint64_t& unpacked,
                                std::uint64_t& packed, std::uint64_t& localOffset) {
        std::size_t at = 0;
        while (extra.size() - at >= 4) {
            const std::uint16_t id = u16At(extra, at);
            const std::uint16_t size = u16At(extra, at + 2);
            const std::span<const std::uint8_t> data = extra.subspan(at + 4, std::min<std::size_t>(size, extra.size() - at - 4));
            if (id == 0x0001) {
                std::size_t k = 0;
                for (std::uint64_t* field : {&unpacked, &packed, &localOffset}) {
                    if (*field != 0xFFFFFFFFu) continue;
                    if (data.size() - k < 8) return;
                    *field = u64At(data, k);
                    k += 8;
                }
                return;
            }
            at += 4 + data.size();
        }
    }

    // The end record nearest the end of the file whose comment reaches exactly to the end;
    // failing that, the one nearest the end (a file with bytes appended after the archive).
    // A comment may hold the signature's bytes, hence the preference.
    static EndRecord findEndRecord(CatalogueContext& ctx) {
        EndRecord end;
        const std::int64_t size = ctx.volumeSize();
        if (size < kEndSize) return end;
        const std::int64_t length = std::min(size, kEndSearch);
        std::vector<std::uint8_t> tail(static_cast<std::size_t>(length));
        if (ctx.readAt(size - length, tail) != tail.size()) return end;

        const std::span<const std::uint8_t> block(tail);
        std::optional<std::size_t> chosen;
        std::span<const std::uint8_t> searched = block;
        while (const std::optional<std::size_t> hit = findEndRecordSignature(searched)) {
            if (!chosen) chosen = hit;
            if (*hit + kZipEndRecordSize + u16At(block, *hit + 20) == block.size()) {
                chosen = hit;
                break;
            }
            // Look again below this hit.
            searched = block.first(*hit + kZipEndRecordSize - 1);
        }
        if (!chosen) return end;

        const std::optional<ZipEndRecord> rec = decodeEndRecord(block.subspan(*chosen));
        end.position = size - length + static_cast<std::int64_t>(*chosen);
        end.entries = rec->totalEntries;
        end.directorySize = rec->centralDirectorySize;
        end.directoryOffset = rec->centralDirectoryOffset;
        end.commentLength = rec->commentLength;
        if (end.entries == 0xFFFF || end.directorySize == 0xFFFFFFFFu || end.directoryOffset == 0xFFFFFFFFu)
            readZip64End(ctx, end);
        return end;
    }

    // The ZIP64 locator sits right before the classic end record and points at the ZIP64
    // end record, which holds the 64-bit counts and offsets.
    static void readZip64End(CatalogueContext& ctx, EndRecord& end) {
        std::array<std::uint8_t, 20> locator{};
        if (end.position < 20 || ctx.readAt(end.position - 20, locator) != locator.size() ||
            u32At(locator, 0) != kZip64LocatorSig)
            return;
        const std::uint64_t at = u64At(locator, 8);
        std::array<std::uint8_t, 56> rec{};
        if (at > static_cast<std::uint64_t>(ctx.volumeSize()) ||
            ctx.readAt(static_cast<std::int64_t>(at), rec) != rec.size() || u32At(rec, 0) != kZip64EndSig)
            return;
        end.entries = u64At(rec, 32);
        end.directorySize = u64At(rec, 40);
        end.directoryOffset = u64At(rec, 48);
    }

    std::int64_t m_shift = 0;
    std::int64_t m_entriesSeen = 0;
    std::int64_t m_next = 0;       // where the entry after the last one would start
    bool m_reported = false;       // the walk's end was judged already
    std::vector<std::uint8_t> m_variable;
};

} // namespace

std::unique_ptr<CatalogueWalker> makeZipWalker() { return std::make_unique<ZipWalker>(); }

} // namespace varno
