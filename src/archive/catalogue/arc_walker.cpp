// ARC and PAK directory walker. Every member is a 29-byte header (marker 0x1A, method,
// 13-byte name, packed size, date, time, CRC-16, original size) followed by its data; a
// method of 0 ends the archive. Method 1, the stored form of the first ARC versions, has a
// 25-byte header without the original size. ARC 6 adds folders: a method-30 entry opens
// one (its members follow it directly) and a 2-byte method-31 marker closes it. PAK has
// no folders.
#include <vector>

#include "archive/catalogue/catalogue_walker.hpp"
#include "archive/catalogue/header_fields.hpp"
#include "archive/catalogue/method_names.hpp"
#include "archive/framework/helpers.hpp"

namespace varno {
namespace {

using namespace catalogue;

constexpr int kHeaderSize = 29;
constexpr int kOldStoredHeaderSize = 25;
constexpr std::uint8_t kMarker = 0x1A;
constexpr int kOpenFolder = 30;
constexpr int kCloseFolder = 31;

class ArcWalker final : public CatalogueWalker {
public:
    explicit ArcWalker(bool pakRules) : m_pak(pakRules) {}

    int headerSize() const override { return kHeaderSize; }

    std::int64_t start(CatalogueContext& ctx) override {
        m_folders.clear();
        return ctx.archiveStart() - 1;
    }

    std::int64_t step(CatalogueContext& ctx, std::int64_t pos, std::span<const std::uint8_t> h) override {
        const int method = u8At(h, 1);
        if (u8At(h, 0) != kMarker || method == 0) return kEndOfWalk;

        if (!m_pak && method == kCloseFolder) {
            // An end marker without an open folder changes nothing.
            if (!m_folders.empty()) m_folders.pop_back();
            return pos + 2;
        }
        const bool oldStored = method == 1;
        if (h.size() < static_cast<std::size_t>(oldStored ? kOldStoredHeaderSize : kHeaderSize))
            return kEndOfWalk;

        std::string name = archiveTextToUtf8(trimBlanks(upToZero(asChars(h.subspan(2, 13)))));
        const bool folder = !m_pak && method == kOpenFolder;
        std::int64_t packed = u32At(h, 15);
        std::int64_t original = oldStored ? packed : u32At(h, 25);
        std::string prefix;
        for (const std::string& f : m_folders) prefix += f + '\\';
        if (folder) {
            // The folder's members follow its header, so the walk steps into it.
            m_folders.push_back(name);
            prefix += name + '\\';
            name.clear();
            packed = 0;
            original = 0;
        }

        CatalogueEntry e;
        e.fileName = toComponentName(prefix + name);
        e.isFolder = folder;
        e.fileDate = DosStampToDateTime(SwapWords(u32At(h, 19)));
        e.packedSize = packed;
        e.unpackedSize = original;
        e.fileCrc = u16At(h, 23);
        e.methodCode = method;
        e.methodName = MethodName(ctx.kind(), method);
        e.internalAttr = folder ? 16 : 32;
        e.externalAttr = folder ? 16 : 32;
        e.offset = pos;
        ctx.reportMember(e);
        return pos + (oldStored ? kOldStoredHeaderSize : kHeaderSize) + packed;
    }

private:
    bool m_pak;
    std::vector<std::string> m_folders;
};

} // namespace

std::unique_ptr<CatalogueWalker> makeArcWalker(bool pakRules) { return std::make_unique<ArcWalker>(pakRules); }

} // namespace varno
