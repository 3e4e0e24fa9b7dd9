// ARJ directory walker: the main header, then one local header per member, following a
// member that continues into the next volumes (X.ARJ, X.A01, X.A02, ...).
//
// An ARJ header is: id 0xEA60 (2), basic header size (2), the basic header (first header
// of "first header size" bytes, then the zero-terminated name and comment), its CRC-32 (4),
// and extended headers (2-byte size, data, 4-byte CRC) until a size of 0. Archivers wrote
// first headers of 30, 34 and 46 bytes (the longer ones carry a volume resume position and
// more dates), so the name is found through each header's own first header size.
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

constexpr std::uint16_t kArjId = 0xEA60;
constexpr int kFixedRead = 34;
// The largest basic header ARJ writes; anything larger is damage, not an archive.
constexpr std::uint16_t kMaxBasicHeader = 2600;
constexpr int kMinFirstHeader = 30;

struct ArjHeader {
    enum class State { Ok, EndMarker, Bad } state = State::Bad;
    std::vector<std::uint8_t> basic;  // id, size and basic header (4 + size bytes)
    std::string name, comment;        // raw bytes
    std::int64_t dataStart = 0;       // first byte after the CRC and extended headers

    std::uint8_t flags() const { return u8At(basic, 8); }
    std::uint8_t method() const { return u8At(basic, 9); }
    std::uint8_t fileType() const { return u8At(basic, 10); }
    std::uint32_t stamp() const { return u32At(basic, 12); }
    std::uint32_t packed() const { return u32At(basic, 16); }
    std::uint32_t original() const { return u32At(basic, 20); }
};

// Reads the header at pos of the walked volume. Every length is checked against what the
// file holds; a header that does not fit is Bad.
ArjHeader readArjHeader(CatalogueContext& ctx, std::int64_t pos) {
    ArjHeader h;
    std::array<std::uint8_t, 4> head{};
    if (ctx.readAt(pos, head) < head.size() || u16At(head, 0) != kArjId) return h;
    const std::uint16_t basicSize = u16At(head, 2);
    if (basicSize == 0) {
        h.state = ArjHeader::State::EndMarker;
        return h;
    }
    if (basicSize > kMaxBasicHeader || basicSize < kMinFirstHeader) return h;
    h.basic.resize(4 + static_cast<std::size_t>(basicSize));
    if (ctx.readAt(pos, h.basic) < h.basic.size()) return h;

    const std::uint8_t firstSize = h.basic[4];
    if (firstSize < kMinFirstHeader || firstSize > basicSize) return h;
    const std::string_view rest = asChars(std::span<const std::uint8_t>(h.basic).subspan(4 + firstSize));
    h.name = std::string(upToZero(rest));
    if (h.name.size() < rest.size()) h.comment = std::string(upToZero(rest.substr(h.name.size() + 1)));

    // The basic header's CRC, then extended headers until one of size 0. Each costs at
    // least 6 bytes, so the loop ends at the end of the file whatever the sizes say.
    std::int64_t at = pos + static_cast<std::int64_t>(h.basic.size()) + 4;
    for (;;) {
        std::array<std::uint8_t, 2> ext{};
        if (ctx.readAt(at, ext) < ext.size()) return h;
        at += 2;
        const std::uint16_t extSize = u16At(ext, 0);
        if (extSize == 0) break;
        at += extSize + 4;
        if (at > ctx.volumeSize()) return h;
    }
    h.dataStart = at;
    h.state = ArjHeader::State::Ok;
    return h;
}

// ARJ for UNIX and NeXT hosts stores the modification time as seconds since 1970 where
// every other host stores a DOS stamp.
bool hostKeepsUnixTime(std::uint8_t hostOs) { return hostOs == 2 || hostOs == 8; }

// Volumes are named X.A01, X.A02, ...; archivers on case-sensitive file systems write the
// extension in the case of the first volume's (x.arj, x.a01), so the name follows it.
void matchExtensionCase(std::string& volumeName, const std::string& firstVolume) {
    const std::size_t dot = firstVolume.rfind('.');
    const std::size_t slash = firstVolume.rfind('\\');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return;
    bool lowerCase = false;
    for (std::size_t i = dot + 1; i < firstVolume.size(); ++i)
        if (firstVolume[i] >= 'a' && firstVolume[i] <= 'z') lowerCase = true;
    if (!lowerCase) return;
    const std::size_t at = volumeName.rfind('.');
    if (at == std::string::npos) return;
    for (std::size_t i = at + 1; i < volumeName.size(); ++i)
        if (volumeName[i] >= 'A' && volumeName[i] <= 'Z') volumeName[i] = static_cast<char>(volumeName[i] - 'A' + 'a');
}

class ArjWalker final : public CatalogueWalker {
public:
    int headerSize() const override { return kFixedRead; }
    int volumeSerial() const override { return m_volumeSerial; }

    std::int64_t start(CatalogueContext& ctx) override {
        const ArjHeader main = readArjHeader(ctx, ctx.archiveStart() - 1);
        if (main.state != ArjHeader::State::Ok) return kEndOfWalk;
        if (!main.comment.empty()) ctx.setArchiveComment(archiveTextToUtf8(main.comment));
        return main.dataStart;
    }

    std::int64_t step(CatalogueContext& ctx, std::int64_t pos, std::span<const std::uint8_t> /*fixed*/) override {
        ArjHeader h = readArjHeader(ctx, pos);
        if (h.state != ArjHeader::State::Ok) return kEndOfWalk;

        std::int64_t packed = h.packed();
        std::int64_t original = h.original();
        bool walkEnds = false;
        std::string lastVolume;

        // Bit 2: the member continues in the next volume.
        while ((h.flags() & 4) != 0) {
            std::string dir, name = ctx.archiveFile(), fullPath;
            NextArjVolumeName(dir, name, m_volumeNumber, fullPath);
            if (name.empty()) ctx.raiseError(msg::OpenError, ctx.archiveFile(), m_volumeNumber);
            matchExtensionCase(name, ctx.archiveFile());

            // Declined: the walk stays in the volume it has; the member is listed with the
            // parts seen so far and the walk ends at that volume's end.
            if (!ctx.askNextVolume(dir, name, m_volumeNumber)) break;
            const std::string path = AppendBackslash(dir) + name;
            if (!ctx.openVolume(path)) ctx.raiseError(msg::ReadError, path, m_volumeNumber);
            ++m_volumeSerial;
            lastVolume = path;

            const ArjHeader main = readArjHeader(ctx, 0);
            ArjHeader part =
                main.state == ArjHeader::State::Ok ? readArjHeader(ctx, main.dataStart) : ArjHeader{};
            if (part.state != ArjHeader::State::Ok) {
                // A volume without its part: list what was found and stop.
                walkEnds = true;
                break;
            }
            if (!main.comment.empty()) ctx.setArchiveComment(archiveTextToUtf8(main.comment));
            packed += part.packed();
            original += part.original();
            h = std::move(part);
        }
        if (!lastVolume.empty()) ctx.setVolumeName(lastVolume);

        const bool folder = h.fileType() == 3;
        CatalogueEntry e;
        e.fileName = toComponentName(archiveTextToUtf8(trimBlanks(h.name)));
        if (!h.comment.empty()) e.comment = archiveTextToUtf8(h.comment);
        e.isFolder = folder;
        e.fileDate = hostKeepsUnixTime(u8At(h.basic, 7)) ? UnixTimeToDateTime(h.stamp()) : DosStampToDateTime(h.stamp());
        e.versionMadeBy = u8At(h.basic, 5);
        e.versionNeeded = u8At(h.basic, 6);
        e.packedSize = packed;
        e.unpackedSize = original;
        e.fileCrc = u32At(h.basic, 24);
        e.encrypted = (h.flags() & 1) != 0;
        e.methodCode = h.method();
        e.methodName = MethodName(ctx.kind(), h.method(), {0, folder});
        e.internalAttr = u16At(h.basic, 30);
        e.externalAttr = u16At(h.basic, 30);
        e.offset = pos;
        ctx.reportMember(e);

        if (walkEnds) return kEndOfWalk;
        return h.dataStart + h.packed();
    }

private:
    std::string m_volumeNumber = "0";
    int m_volumeSerial = 0;
};

} // namespace

std::unique_ptr<CatalogueWalker> makeArjWalker() { return std::make_unique<ArjWalker>(); }

} // namespace varno
