// ZOO directory walker. The archive header (at the archive start) holds the offset of the
// first directory entry and its negation as a check; every entry links to the next one.
// The chain ends at an entry whose link is 0, an entry zoo writes only to close the chain.
// Entries of type 2 carry a variable part after the fixed 56 bytes: long-name length,
// folder-name length, the long name and the folder name.
#include <vector>

#include "archive/catalogue/catalogue_walker.hpp"
#include "archive/catalogue/header_fields.hpp"
#include "archive/catalogue/method_names.hpp"
#include "archive/framework/helpers.hpp"

namespace varno {
namespace {

using namespace catalogue;

constexpr int kHeaderSize = 58;
constexpr std::uint32_t kZooTag = 0xFDC4A7DC;

class ZooWalker final : public CatalogueWalker {
public:
    int headerSize() const override { return kHeaderSize; }

    std::int64_t start(CatalogueContext& ctx) override {
        std::vector<std::uint8_t> h(kHeaderSize);
        h.resize(ctx.readAt(ctx.archiveStart() - 1, h));
        if (h.size() < 41 || u32At(h, 20) != kZooTag) return kEndOfWalk;
        const std::uint32_t first = u32At(h, 24);
        if (static_cast<std::uint32_t>(first + u32At(h, 28)) != 0) return kEndOfWalk;
        if (const auto comment = readText(ctx, u32At(h, 35), u16At(h, 39))) ctx.setArchiveComment(*comment);
        return first;
    }

    std::int64_t step(CatalogueContext& ctx, std::int64_t pos, std::span<const std::uint8_t> h) override {
        if (h.size() < 51 || u32At(h, 0) != kZooTag) return kEndOfWalk;
        const auto next = static_cast<std::int32_t>(u32At(h, 6));
        // The entry that closes the chain is no member.
        if (next <= 0) return kEndOfWalk;

        // A deleted entry stays in the chain until the archive is packed; zoo hides it.
        if (u8At(h, 30) == 0) report(ctx, pos, h);
        return next;
    }

private:
    void report(CatalogueContext& ctx, std::int64_t pos, std::span<const std::uint8_t> h) {
        std::string folder, longName;
        const int type = u8At(h, 4);
        const int variableLength = u16At(h, 51);
        if (type == 2 && variableLength >= 2 && h.size() >= kHeaderSize) {
            const int nameLength = u8At(h, 56);
            const int folderLength = u8At(h, 57);
            if (2 + nameLength + folderLength <= variableLength) {
                std::vector<std::uint8_t> var(static_cast<std::size_t>(nameLength) + folderLength);
                if (ctx.readAt(pos + kHeaderSize, var) == var.size()) {
                    const std::string_view chars = asChars(var);
                    longName = std::string(upToZero(chars.substr(0, nameLength)));
                    folder = std::string(upToZero(chars.substr(nameLength)));
                }
            }
        }
        std::string path;
        if (!folder.empty()) {
            path = archiveTextToUtf8(folder);
            if (path.back() != '/' && path.back() != '\\') path += '\\';
        }
        // Names that do not fit the 8.3 field live in the variable part.
        const std::string_view shortName = upToZero(asChars(h.subspan(38, 13)));
        path += archiveTextToUtf8(trimBlanks(longName.empty() ? shortName : std::string_view(longName)));

        CatalogueEntry e;
        e.fileName = toComponentName(std::move(path));
        e.comment = readText(ctx, u32At(h, 32), u16At(h, 36));
        e.fileDate = DosStampToDateTime(SwapWords(u32At(h, 14)));
        e.versionMadeBy = u8At(h, 28);
        e.versionNeeded = u8At(h, 29);
        e.packedSize = u32At(h, 24);
        e.unpackedSize = u32At(h, 20);
        e.fileCrc = u16At(h, 18);
        e.methodCode = u8At(h, 5);
        e.methodName = MethodName(ctx.kind(), e.methodCode);
        e.offset = pos;
        ctx.reportMember(e);
    }

    // A comment of length bytes at offset, up to its first zero; none when empty.
    static std::optional<std::string> readText(CatalogueContext& ctx, std::uint32_t offset, std::uint16_t length) {
        if (length == 0 || offset >= ctx.volumeSize()) return std::nullopt;
        std::vector<std::uint8_t> raw(length);
        raw.resize(ctx.readAt(offset, raw));
        const std::string_view text = upToZero(asChars(raw));
        if (text.empty()) return std::nullopt;
        return archiveTextToUtf8(text);
    }
};

} // namespace

std::unique_ptr<CatalogueWalker> makeZooWalker() { return std::make_unique<ZooWalker>(); }

} // namespace varno
