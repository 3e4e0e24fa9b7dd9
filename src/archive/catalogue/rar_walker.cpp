// RAR directory walker, on the RAR format unit: both block formats (RAR 1.5 to 4 and RAR 5).
// Every block is skipped by its own sizes; file headers are members, service headers,
// comments, recovery records and the like are not.
//
// Volumes: a member that continues into the next volume is followed there and listed once,
// with the packed sizes of all its parts and the CRC of the last; an end block that announces
// a next volume continues the walk in it (x.part2.rar after x.part1.rar, or x.r00 after
// x.rar). A missing volume is asked for; declined, the walk ends with what it found.
// Archives whose headers are encrypted list nothing: they are reported as password protected.
#include <set>

#include "archive/catalogue/catalogue_walker.hpp"
#include "archive/catalogue/header_fields.hpp"
#include "archive/catalogue/method_names.hpp"
#include "archive/formats/rar.hpp"
#include "archive/framework/helpers.hpp"
#include "archive/framework/messages.hpp"

namespace varno {
namespace {

using namespace catalogue;

// The smallest block (a RAR 1.5-4 end block) is 7 bytes, and the frame steps only while a
// whole fixed header fits before the end of the file with a byte to spare: with 6, a last
// block of 7 or 8 bytes is still walked.
constexpr int kFrameHeaderSize = 6;
constexpr int kRar5MethodBase = 0x30;  // RAR 5 methods 0-5 listed as RAR 1.5-4's 0x30-0x35
// More volumes than any set has (the old naming ends at .z99); a longer chain is damage.
constexpr std::size_t kMaxVolumes = 100000;

// One file header of either format, as the listing needs it.
struct RarMember {
    std::string name;
    std::int64_t packed = 0, unpacked = 0;
    std::uint32_t crc = 0;
    TDateTime date = kDosEpoch;
    int version = 0, method = 0;
    std::uint32_t attributes = 0;
    bool folder = false, encrypted = false, splitBefore = false, splitAfter = false;
    std::optional<std::string> comment;
    std::int64_t next = 0;
};

class RarWalker final : public CatalogueWalker {
public:
    int headerSize() const override { return kFrameHeaderSize; }
    int volumeSerial() const override { return m_serial; }

    std::int64_t start(CatalogueContext& ctx) override {
        m_path = ctx.archiveFile();
        m_walked.insert(m_path);
        return openArchive(ctx, ctx.archiveStart() - 1, true);
    }

    std::int64_t step(CatalogueContext& ctx, std::int64_t pos, std::span<const std::uint8_t> /*fixed*/) override {
        bool endOfVolume = false, nextVolume = false;
        std::optional<RarMember> member;
        std::int64_t next = kEndOfWalk;
        if (!readBlock(ctx, pos, member, next, endOfVolume, nextVolume)) return kEndOfWalk;
        if (endOfVolume) return nextVolume ? continueInNextVolume(ctx) : kEndOfWalk;
        if (!member) return next;
        // Parts after the first were listed with the volume the member starts in.
        if (m_laterVolume && member->splitBefore) return next;
        return report(ctx, pos, *member);
    }

private:
    static formats::ReadAt reader(CatalogueContext& ctx) {
        return [&ctx](std::int64_t offset, std::span<std::uint8_t> out) { return ctx.readAt(offset, out); };
    }

    // Reads the marker and the main header at base; returns the first block after them.
    std::int64_t openArchive(CatalogueContext& ctx, std::int64_t base, bool first) {
        const formats::ReadAt readAt = reader(ctx);
        const std::vector<std::uint8_t> marker = formats::readBytes(readAt, base, rar::kMarker5Size);
        const std::optional<rar::Version> version = rar::identify(marker);
        if (!version) {
            ctx.reportError(msg::BadFileHeader, m_path, "0");
            return kEndOfWalk;
        }
        m_version = *version;
        if (m_version == rar::Version::Rar15) {
            const rar::Block15Result main = rar::readBlock15(readAt, base + static_cast<std::int64_t>(rar::kMarker15Size));
            if (main.status != rar::Status::Ok || main.block.type != rar::block15::kMain)
                ctx.raiseError(msg::ReadError, m_path, "0");
            m_newNaming = (main.block.flags & rar::flag15::kNewVolumeNaming) != 0;
            if ((main.block.flags & rar::flag15::kEncryptedHeaders) != 0) {
                ctx.reportError(msg::PasswordProtected, m_path, "0");
                return kEndOfWalk;
            }
            // RAR 2 keeps the archive comment, packed, inside the main header.
            if (first && (main.block.flags & rar::flag15::kMainComment) != 0 && main.block.headerSize > 13)
                ctx.setArchiveComment("Archive Comment encrypted...");
            return main.block.nextOffset;
        }
        m_newNaming = true;
        const rar::Block5Result main = rar::readBlock5(readAt, base + static_cast<std::int64_t>(rar::kMarker5Size));
        if (main.status == rar::Status::Ok && main.block.type == rar::block5::kEncryption) {
            ctx.reportError(msg::PasswordProtected, m_path, "0");
            return kEndOfWalk;
        }
        if (main.status != rar::Status::Ok || main.block.type != rar::block5::kMain)
            ctx.raiseError(msg::ReadError, m_path, "0");
        return main.block.nextOffset;
    }

    // One block at pos. False when the walk ends here (damage, or a header CRC that fails).
    bool readBlock(CatalogueContext& ctx, std::int64_t pos, std::optional<RarMember>& member, std::int64_t& next,
                   bool& endOfVolume, bool& nextVolume) {
        const formats::ReadAt readAt = reader(ctx);
        if (m_version == rar::Version::Rar15) {
            const rar::Block15Result r = rar::readBlock15(readAt, pos);
            if (r.status != rar::Status::Ok) return false;
            const rar::Block15& b = r.block;
            next = b.nextOffset;
            if (b.type == rar::block15::kEnd) {
                endOfVolume = true;
                nextVolume = (b.flags & rar::flag15::kNextVolume) != 0;
            } else if (b.type == rar::block15::kFile && b.file) {
                const rar::FileHeader15& f = *b.file;
                RarMember m;
                m.name = f.name;
                m.packed = static_cast<std::int64_t>(f.packedSize);
                m.unpacked = static_cast<std::int64_t>(f.unpackedSize);
                m.crc = f.fileCrc;
                m.date = DosStampToDateTime(f.dosStamp);
                m.version = f.unpackVersion;
                m.method = f.method;
                m.attributes = f.attributes;
                m.folder = f.isDirectory();
                m.encrypted = f.encrypted();
                m.splitBefore = f.splitBefore();
                m.splitAfter = f.splitAfter();
                m.comment = f.comment;
                m.next = b.nextOffset;
                member = std::move(m);
            }
            return true;
        }
        const rar::Block5Result r = rar::readBlock5(readAt, pos);
        if (r.status != rar::Status::Ok) return false;
        const rar::Block5& b = r.block;
        if (!b.crcMatches) {
            ctx.reportError(msg::HeaderCrcError, m_path, "0");
            return false;
        }
        next = b.nextOffset;
        if (b.type == rar::block5::kEnd) {
            endOfVolume = true;
            nextVolume = (b.typeFlags & rar::flag5::kNotLastVolume) != 0;
        } else if (b.type == rar::block5::kEncryption) {
            ctx.reportError(msg::PasswordProtected, m_path, "0");
            return false;
        } else if (b.type == rar::block5::kFile && b.file) {
            const rar::FileHeader5& f = *b.file;
            RarMember m;
            m.name = f.name;
            m.packed = static_cast<std::int64_t>(b.dataSize);
            m.unpacked = static_cast<std::int64_t>(std::min<std::uint64_t>(f.unpackedSize, std::uint64_t{1} << 62));
            m.crc = f.crc.value_or(0);
            m.date = f.mtime ? UnixTimeToDateTime(*f.mtime) : kDosEpoch;
            m.version = f.algorithmVersion() == 0 ? 50 : 70;
            m.method = kRar5MethodBase + f.method();
            m.attributes = static_cast<std::uint32_t>(f.attributes);
            m.folder = f.isDirectory();
            m.encrypted = f.encrypted;
            m.splitBefore = b.splitBefore();
            m.splitAfter = b.splitAfter();
            m.next = b.nextOffset;
            member = std::move(m);
        }
        return true;
    }

    // Opens the volume after the current one; false when there is none to be had.
    bool openNextVolume(CatalogueContext& ctx) {
        if (m_declined) return false;
        const std::string nextName = rar::nextVolumeName(m_path, m_newNaming);
        if (nextName.empty() || m_walked.size() >= kMaxVolumes || !m_walked.insert(nextName).second) return false;
        std::string path = nextName;
        if (!ctx.openVolume(path)) {
            std::string dir = AppendBackslash(folderPart(path));
            std::string name = fileNamePart(path);
            if (!ctx.askNextVolume(dir, name, name)) {
                m_declined = true;
                return false;
            }
            path = AppendBackslash(dir) + name;
            if (!ctx.openVolume(path)) ctx.raiseError(msg::ReadError, path, name);
        }
        ++m_serial;
        m_path = path;
        m_laterVolume = true;
        ctx.setVolumeName(path);
        return true;
    }

    std::int64_t continueInNextVolume(CatalogueContext& ctx) {
        if (!openNextVolume(ctx)) return kEndOfWalk;
        return openArchive(ctx, 0, false);
    }

    // Lists the member at pos, following its later parts into the next volumes; returns
    // where the walk goes on.
    std::int64_t report(CatalogueContext& ctx, std::int64_t pos, const RarMember& first) {
        RarMember last = first;
        std::int64_t packed = first.packed;
        bool walkEnds = false;
        while (last.splitAfter && !walkEnds) {
            if (!openNextVolume(ctx)) {
                walkEnds = true;
                break;
            }
            std::int64_t at = openArchive(ctx, 0, false);
            std::optional<RarMember> part;
            // The continuation is the volume's first file header.
            while (at != kEndOfWalk && !part) {
                bool end = false, more = false;
                std::int64_t next = kEndOfWalk;
                if (!readBlock(ctx, at, part, next, end, more) || end) break;
                at = next;
            }
            if (!part || !part->splitBefore) {
                walkEnds = true;
                break;
            }
            packed = packed > (std::int64_t{1} << 62) - part->packed ? packed : packed + part->packed;
            last = *part;
        }
        CatalogueEntry e;
        e.fileName = toComponentName(first.name);
        e.isFolder = first.folder;
        e.comment = first.comment;
        e.fileDate = first.date;
        e.versionMadeBy = first.version;
        e.versionNeeded = 0;
        e.packedSize = packed;
        e.unpackedSize = first.unpacked;
        e.fileCrc = last.crc;
        e.encrypted = first.encrypted;
        e.methodCode = first.method;
        e.methodName = MethodName(ctx.kind(), first.method, {0, first.folder});
        e.internalAttr = 32;
        e.externalAttr = first.attributes;
        e.offset = pos;
        ctx.reportMember(e);
        return walkEnds ? kEndOfWalk : last.next;
    }

    rar::Version m_version = rar::Version::Rar15;
    bool m_newNaming = false;
    bool m_laterVolume = false;
    bool m_declined = false;
    std::string m_path;
    std::set<std::string> m_walked;
    int m_serial = 0;
};

} // namespace

std::unique_ptr<CatalogueWalker> makeRarWalker() { return std::make_unique<RarWalker>(); }

} // namespace varno
