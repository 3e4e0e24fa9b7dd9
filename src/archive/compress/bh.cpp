// The BH writer: the BH steps of the writer template.
//
// Order of one add run (the template's): the existing archive's headers are walked into
// the member list; a self-extractor's program in front of the first header is copied;
// each file found is written to the work stream (writeMember); the kept members are
// copied in their old order (copyOldMember), the work stream follows (appendNewMembers),
// then the trailer (finishArchive); the template renames the finished file over the
// archive. A delete run copies the members no pattern matches and checks the password of
// each encrypted member it drops (confirmDelete).
#include "archive/compress/bh.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <vector>

#include "archive/framework/detection.hpp"
#include "archive/framework/helpers.hpp"
#include "archive/framework/messages.hpp"
#include "codecs/crc.hpp"
#include "codecs/lh5_encoder.hpp"
#include "codecs/zip_cipher.hpp"
#include "platform/files.hpp"

namespace varno {
namespace {

std::span<const std::uint8_t> bytesOf(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The 0-based offset of the first member header of the BH archive at path; nothing when
// the file is no BH archive.
std::optional<std::int64_t> firstHeaderOffset(const std::string& path, ArchiveBytes& bytes) {
    std::array<std::uint8_t, 4> start{};
    if (bytes.readExactly(0, start) &&
        (start[0] | start[1] << 8 | start[2] << 16 | static_cast<std::uint32_t>(start[3]) << 24) == bh::kSignature)
        return 0;
    const ArchiveDetection d = DetectArchive(path, 2000);
    if (d.kind != atBH && d.kind != atBHExe) return std::nullopt;
    return std::max<std::int64_t>(d.archiveStart - 1, 0);
}

} // namespace

TDuvuDave::TDuvuDave() : TCompBase("BH") { m_arcType = atBH; }

TDuvuDave::~TDuvuDave() = default;

void TDuvuDave::Loaded() {
    TCompBase::Loaded();
    SetAllowedMethods({mtStore, mtFuse});
    SetCompressMethod(mtFuse);
    m_arcType = atBH;
}

void TDuvuDave::SetArcType(TArcType /*kind*/) { m_arcType = atBH; }

void TDuvuDave::resetRun() { m_walkBytes.reset(); }

// ---- header walks --------------------------------------------------------------------------

bool TDuvuDave::walkStep(std::string& name, bool central) {
    const bh::ReadResult read = bh::readHeader(*m_walkBytes, m_walkNext);
    if (read.status == bh::ReadStatus::EndOfArchive) {
        WalkPosition = 0;
        return false;
    }
    // Members after a damaged header would be lost in the rewrite: the run ends and the
    // archive stays as it is. (A listing just ends there.)
    if (!read.ok()) {
        WalkPosition = 0;
        if (central) throw E_RAISE(msg::StreamError);
        return false;
    }
    m_walkHeader = read.header;
    const bh::MemberHeader& h = m_walkHeader;
    m_walkNext = h.nextHeaderOffset();
    WalkPosition = m_walkNext;

    WalkEntry = TCompObject{};
    WalkEntry.stamp = h.stamp;
    WalkEntry.packedSize = h.packedSize;
    WalkEntry.unpackedSize = h.unpackedSize;
    WalkEntry.externalAttr = h.attributes & 0xFF;
    WalkEntry.method = h.method;
    WalkEntry.localHeaderOffset = h.offset;
    WalkEntry.flags = h.flags;
    WalkEntry.crc = h.crcField;
    WalkEntry.memberBytes = static_cast<std::uint64_t>(h.totalSize());
    name = h.name();
    return true;
}

bool TDuvuDave::ReadFirstHeader(std::string& name, BufferedFile& stream, bool central) {
    WalkPosition = 0;
    m_walkBytes = std::make_unique<ArchiveFileBytes>(stream);
    m_walkBytes->refresh();
    if (m_walkBytes->volumeSize() == 0) return false;  // an empty file is no archive yet
    const std::optional<std::int64_t> first = firstHeaderOffset(m_archiveFile, *m_walkBytes);
    if (!first) {
        // Anything else that is no BH archive is not something to write over.
        if (central) throw E_RAISE(msg::StreamError);
        return false;
    }
    m_walkNext = *first;
    if (central) m_firstMemberOffset = *first;
    return walkStep(name, central);
}

bool TDuvuDave::ReadNextHeader(std::string& name, BufferedFile& /*stream*/, bool central) {
    if (WalkPosition == 0 || !m_walkBytes) return false;
    return walkStep(name, central);
}

void TDuvuDave::FillEntryFields(const std::string& name) {
    const bh::MemberHeader& h = m_walkHeader;
    FileName = name;
    VersionMadeBy = h.versionMadeBy;
    VersionNeeded = h.versionNeeded;
    FileDate = StampToDateTime(h.stamp);
    PackedSize = h.packedSize;
    UnpackedSize = h.unpackedSize;
    FileCRC = h.crcField;
    Encrypted = h.encrypted();
    MethodCode = h.method;
    MethodName = std::string(bh::methodName(h.method));
    InternalAttr = 32;
    ExternalAttr = h.attributes;
    Ratio = CompressionRatio(PackedSize, UnpackedSize);
}

// ---- new members ---------------------------------------------------------------------------

bool TDuvuDave::writeMember(const FoundFile& file, WriterRun& run) {
    TTempFileStream& work = *run.work;
    bh::MemberHeader h;
    h.rawName = bh::storedName(FileName);
    if (h.rawName.empty() || h.rawName.size() > bh::kMaxNameBytes) return leaveOut(msg::InvalidFileName);
    BufferedFile source;
    if (!source.open(file.path, platform::File::Mode::Read)) return leaveOut(msg::OpenError);
    const std::uint64_t size = source.size().value_or(0);
    if (size > std::numeric_limits<std::uint32_t>::max()) return leaveOut(msg::WriteError);
    const bool encrypt = !Password().empty() && size != 0;

    const std::uint64_t headerAt = run.workEnd;
    h.flags = encrypt ? bh::kFlagEncrypted : 0;
    h.method = bh::kMethodStored;
    h.stamp = file.dosStamp;
    h.unpackedSize = static_cast<std::uint32_t>(size);
    h.attributes = static_cast<std::uint16_t>(file.attributes & 0xFFFF);
    h.crcField = 0xFFFFFFFFu;
    if (!work.seek(headerAt) || !work.write(bh::encodeHeader(h)) ||
        !work.write(bytesOf(h.rawName)))
        return leaveOut(msg::WriteError);
    const std::uint64_t bodyAt = work.tell();

    std::uint64_t packed = 0;
    if (size != 0) {
        const std::array<std::uint8_t, kZipEncryptionHeaderSize> placeholder{};
        const std::uint64_t dataAt = bodyAt + (encrypt ? kZipEncryptionHeaderSize : 0);
        if (encrypt && !work.write(placeholder)) return leaveOut(msg::WriteError);
        // Fused data are enciphered with keys made from the password alone.
        const ZipCipherKeys keys(Password());
        bool stored = !encrypt && CompressMethod() == mtStore;
        std::uint32_t crc = 0xFFFFFFFFu;
        if (!stored) {
            LimitedSource limited(source, size);
            CountingSink counted(work);
            LzhEncodeOptions options;
            // Encrypted members stay fused whatever the outcome: stored data would be plain.
            options.giveUpWhenNotSmaller = !encrypt;
            options.progressTotal = size;
            options.onProgress = memberProgress();
            options.cancelRequested = cancelQuery();
            const LzhParams params{bh::kFusedDictionaryBits, bh::kFusedPositionBits, 0, encrypt ? &keys : nullptr};
            const LzhEncodeOutcome out = EncodeLh5(limited, counted, params, options);
            if (!out.ok()) {
                if (m_cancel) return leaveOut(0);
                return leaveOut(source.failed() ? msg::ReadError : msg::WriteError);
            }
            if (out.unpackable && options.giveUpWhenNotSmaller) {
                stored = true;
                if (!source.seek(0) || !work.seek(dataAt)) return leaveOut(msg::WriteError);
            } else {
                if (source.failed() || out.unpackedBytes != size) return leaveOut(msg::ReadError);
                crc = ~out.crc32;
                packed = counted.count();
                h.method = bh::kMethodFused;
            }
        }
        if (stored) {
            const auto crcOf = [&crc](std::span<std::uint8_t> piece) { crc = crc32Update(crc, piece); };
            if (!storeData(source, size, &work, crcOf)) {
                if (m_cancel) return leaveOut(0);
                return leaveOut(work.failed() ? msg::WriteError : msg::ReadError);
            }
            packed = size;
        }
        h.crcField = crc;
        if (encrypt) {
            // The header only lets a reader check the password: its keys are not used on.
            ZipCipherKeys headerKeys;
            const auto header = makeZipEncryptionHeader(headerKeys, Password(), h.crcField);
            const std::uint64_t end = work.tell();
            if (!work.seek(bodyAt) || !work.write(header) || !work.seek(end)) return leaveOut(msg::WriteError);
            packed += kZipEncryptionHeaderSize;
        }
        if (packed > std::numeric_limits<std::uint32_t>::max()) return leaveOut(msg::WriteError);
    }
    h.packedSize = static_cast<std::uint32_t>(packed);
    const std::uint64_t end = work.tell();
    if (!work.seek(headerAt) || !work.write(bh::encodeHeader(h)) || !work.seek(end) ||
        work.failed())
        return leaveOut(msg::WriteError);
    return true;
}

// ---- the end ----------------------------------------------------------------------------

bool TDuvuDave::finishArchive(WriterRun& run) {
    TTempFileStream& output = *run.output;
    const std::int64_t firstHeader = run.newArchive ? 0 : m_firstMemberOffset;
    return output.write(bh::encodeTrailer(firstHeader, static_cast<std::int64_t>(output.tell())));
}

// ---- deleting encrypted members ----------------------------------------------------------------

bool TDuvuDave::confirmDelete(const std::string& name, const TCompObject& object, WriterRun& /*run*/) {
    if ((object.flags & bh::kFlagEncrypted) == 0) return true;
    // The member's header again, from the walk's view of the archive: where its data start
    // and the check byte its encryption header carries.
    const bh::ReadResult read = m_walkBytes ? bh::readHeader(*m_walkBytes, object.localHeaderOffset) : bh::ReadResult{};
    std::array<std::uint8_t, kZipEncryptionHeaderSize> raw{};
    if (!read.ok() || !m_walkBytes->readExactly(read.header.bodyOffset(), raw)) {
        ReportError(*this, name, "0", msg::ReadError);
        return false;
    }
    const std::uint8_t check = read.header.checkByte();
    return confirmPassword(name, [&](const std::string& password) {
        ZipCipherKeys keys;
        return checkZipEncryptionHeader(keys, raw, password, check);
    });
}

} // namespace varno
