// LHA/LZH directory walker: header levels 0, 1 and 2.
//
// Level 0 and 1 headers start with their size (1 byte, counting from the method field) and
// a checksum; the name follows the fixed fields. Level 1 adds extended headers after the
// base header whose bytes are counted in the packed-size field. Level 2 starts with the
// total header size (2 bytes), keeps the name in an extended header and a Unix time stamp
// in place of the DOS one. Extended headers are: type (1), data, size of the next one (2).
// Type 1 holds the file name, type 2 the folder with 0xFF between (and after) its parts.
// Level 3 (32-bit sizes) is not walked: it ends the walk with a report.
#include <array>
#include <vector>

#include "archive/catalogue/catalogue_walker.hpp"
#include "archive/catalogue/header_fields.hpp"
#include "archive/catalogue/method_names.hpp"
#include "archive/framework/helpers.hpp"
#include "archive/framework/messages.hpp"

namespace varno {
namespace {

using namespace catalogue;

constexpr int kFixedRead = 22;
constexpr int kLevel2BaseSize = 26;

struct ExtendedNames {
    std::string name;     // raw bytes of a type 1 header, empty when none
    std::string folder;   // raw bytes of a type 2 header, 0xFF already made "\"
    std::int64_t bytes = 0;  // size of all extended headers
    bool ok = true;
};

// Walks the chain of extended headers that starts at `at` with `size`, never past `limit`.
ExtendedNames readExtendedHeaders(CatalogueContext& ctx, std::int64_t at, std::uint16_t size,
                                  std::int64_t limit) {
    ExtendedNames x;
    std::vector<std::uint8_t> buf;
    while (size != 0) {
        // Every header holds at least its type and the next size, so the chain advances.
        if (size < 3 || at + size > limit) {
            x.ok = false;
            break;
        }
        buf.resize(size);
        if (ctx.readAt(at, buf) < buf.size()) {
            x.ok = false;
            break;
        }
        const std::string_view data = asChars(std::span<const std::uint8_t>(buf).subspan(1, size - 3));
        if (buf[0] == 0x01) {
            x.name = std::string(upToZero(data));
        } else if (buf[0] == 0x02) {
            x.folder = std::string(upToZero(data));
            for (char& c : x.folder)
                if (static_cast<unsigned char>(c) == 0xFF) c = '\\';
        }
        x.bytes += size;
        at += size;
        size = u16At(buf, size - 2);
    }
    return x;
}

class LhaWalker final : public CatalogueWalker {
public:
    int headerSize() const override { return kFixedRead; }

    std::int64_t start(CatalogueContext& ctx) override { return ctx.archiveStart() - 1; }

    std::int64_t step(CatalogueContext& ctx, std::int64_t pos, std::span<const std::uint8_t> h) override {
        if (u8At(h, 0) == 0 || h.size() < kFixedRead) return kEndOfWalk;
        const std::uint8_t level = u8At(h, 20);
        switch (level) {
        case 0:
        case 1:
            return levelZeroOrOne(ctx, pos, h, level);
        case 2:
            return levelTwo(ctx, pos, h);
        default:
            // Level 3 or damage: what was listed so far stays listed.
            ctx.reportError(msg::BadFileHeader, ctx.archiveFile(), "0");
            return kEndOfWalk;
        }
    }

private:
    std::int64_t levelZeroOrOne(CatalogueContext& ctx, std::int64_t pos, std::span<const std::uint8_t> h,
                                int level) {
        const int headerSize = u8At(h, 0);
        const int nameLength = u8At(h, 21);
        // The name and the CRC lie inside the header; level 1 adds OS id and next size.
        const int needed = 22 + nameLength + 2 + (level == 1 ? 3 : 0);
        if (headerSize + 2 < needed) return kEndOfWalk;
        std::vector<std::uint8_t> full(static_cast<std::size_t>(headerSize) + 2);
        if (ctx.readAt(pos, full) < full.size()) return kEndOfWalk;

        const std::int64_t skip = u32At(full, 7);  // packed data, and level 1's extended headers
        std::string name(trimBlanks(asChars(std::span<const std::uint8_t>(full).subspan(22, nameLength))));
        const std::uint16_t crc = u16At(full, 22 + nameLength);
        std::int64_t packed = skip;
        std::string folder;
        if (level == 1) {
            const std::int64_t extStart = pos + headerSize + 2;
            const ExtendedNames x = readExtendedHeaders(ctx, extStart, u16At(full, 25 + nameLength),
                                                        std::min(extStart + skip, ctx.volumeSize()));
            if (!x.ok) return kEndOfWalk;
            if (!x.name.empty()) name = x.name;
            folder = x.folder;
            packed = skip - x.bytes;
        }
        report(ctx, pos, full, std::move(folder), std::move(name), packed, crc,
               DosStampToDateTime(u32At(full, 15)));
        return pos + headerSize + 2 + skip;
    }

    std::int64_t levelTwo(CatalogueContext& ctx, std::int64_t pos, std::span<const std::uint8_t> h) {
        const std::uint16_t total = u16At(h, 0);
        if (total < kLevel2BaseSize) return kEndOfWalk;
        std::array<std::uint8_t, kLevel2BaseSize> base{};
        if (ctx.readAt(pos, base) < base.size()) return kEndOfWalk;
        const ExtendedNames x = readExtendedHeaders(ctx, pos + kLevel2BaseSize, u16At(base, 24),
                                                    std::min<std::int64_t>(pos + total, ctx.volumeSize()));
        if (!x.ok) return kEndOfWalk;
        const std::int64_t packed = u32At(base, 7);
        report(ctx, pos, base, x.folder, x.name, packed, u16At(base, 21),
               UnixTimeToDateTime(u32At(base, 15)));
        return pos + total + packed;
    }

    void report(CatalogueContext& ctx, std::int64_t pos, std::span<const std::uint8_t> base,
                std::string folder, std::string name, std::int64_t packed, std::uint16_t crc, TDateTime date) {
        std::string path = archiveTextToUtf8(folder);
        if (!path.empty() && path.back() != '\\' && path.back() != '/') path += '\\';
        path += archiveTextToUtf8(trimBlanks(name));

        const std::int64_t original = u32At(base, 11);
        const int method = u8At(base, 5);
        // A Unix symbolic link is a -lhd- entry named "link|target"; the member is the link.
        if (method == 'd' && u8At(base, 4) == 'h') {
            const std::size_t bar = path.find('|');
            if (bar != std::string::npos) path.resize(bar);
        }
        CatalogueEntry e;
        e.fileName = toComponentName(std::move(path));
        e.fileDate = date;
        e.packedSize = std::min(packed, original);
        e.unpackedSize = original;
        e.fileCrc = crc;
        e.methodCode = method;
        e.methodName = MethodName(ctx.kind(), method);
        e.internalAttr = 32;
        e.externalAttr = u16At(base, 19);
        e.offset = pos;
        ctx.reportMember(e);
    }
};

} // namespace

std::unique_ptr<CatalogueWalker> makeLhaWalker() { return std::make_unique<LhaWalker>(); }

} // namespace varno
