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

constexpr std::size_t kCopyPiece = 64 * 1024;

std::span<const std::uint8_t> bytesOf(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Counts and forwards what a member's data writer gives the work stream.
class CountingSink final : public ByteSink {
public:
    explicit CountingSink(ByteSink& inner) : m_inner(inner) {}
    bool write(std::span<const std::uint8_t> data) override {
        m_count += data.size();
        return m_inner.write(data);
    }
    std::uint64_t count() const { return m_count; }

private:
    ByteSink& m_inner;
    std::uint64_t m_count = 0;
};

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

TDuvuDave::TDuvuDave() { m_arcType = atBH; }

TDuvuDave::~TDuvuDave() = default;

void TDuvuDave::Loaded() {
    TCompBase::Loaded();
    SetAllowedMethods({mtStore, mtFuse});
    SetCompressMethod(mtFuse);
    m_arcType = atBH;
}

void TDuvuDave::SetArcType(TArcType /*kind*/) { m_arcType = atBH; }

void TDuvuDave::SetDefaultExt(const std::string& value) {
    std::string ext = value;
    const auto first = ext.find_first_not_of(" \t");
    ext = first == std::string::npos ? std::string() : ext.substr(first, ext.find_last_not_of(" \t") - first + 1);
    if (const auto dot = ext.find('.'); dot != std::string::npos) ext = ext.substr(dot + 1);
    ext = ext.substr(0, 3);
    m_defaultExt = ext.empty() ? "BH" : ext;
    if (!m_archiveFile.empty()) SetArchiveFile(m_archiveFile);
}

void TDuvuDave::SetArchiveFile(const std::string& value) {
    std::string path = value;
    const std::string leaf = fileNamePart(SlashToBackslash(path));
    if (!leaf.empty() && leaf.find('.') == std::string::npos) {
        std::string ext = m_defaultExt;
        for (char& c : ext)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        path += "." + ext;
    }
    TCompBase::SetArchiveFile(path);
}

void TDuvuDave::BuildFileName(const std::string& name) {
    TCompBase::BuildFileName(name);
    if (StoreDirs()) FileName = StripDrive(FileName);
}

void TDuvuDave::resetRun() {
    m_oldHeaders.clear();
    m_workEnd = 0;
    m_walkBytes.reset();
}

bool TDuvuDave::Compress() {
    resetRun();
    if (!m_io.progress.target) m_io.progress.target = [this](std::uint8_t percent) { NotifyProgress(percent); };
    bool result = false;
    try {
        result = TCompBase::Compress();
    } catch (...) {
        resetRun();
        throw;
    }
    resetRun();
    return result;
}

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
    name = h.name();
    if (central) m_oldHeaders[h.offset] = h;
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
    MethodName = h.method == bh::kMethodStored ? "Stored" : h.method == bh::kMethodFused ? "Fused" : "Unknown";
    InternalAttr = 32;
    ExternalAttr = h.attributes;
    Ratio = CompressionRatio(PackedSize, UnpackedSize);
}

// ---- new members ---------------------------------------------------------------------------

bool TDuvuDave::writeMember(const FoundFile& file, WriterRun& run) {
    TTempFileStream& work = *run.work;
    const auto giveUp = [&](int code) {
        if (code != 0) ReportError(*this, FileName, "0", code);
        return false;
    };
    bh::MemberHeader h;
    h.rawName = bh::storedName(FileName);
    if (h.rawName.empty() || h.rawName.size() > bh::kMaxNameBytes) return giveUp(msg::InvalidFileName);
    BufferedFile source;
    if (!source.open(file.path, platform::File::Mode::Read)) return giveUp(msg::OpenError);
    const std::uint64_t size = source.size().value_or(0);
    if (size > std::numeric_limits<std::uint32_t>::max()) return giveUp(msg::WriteError);
    const bool encrypt = !Password().empty() && size != 0;

    // Where this member starts: after the last member written whole (a member that failed
    // half-way is written over).
    const std::int64_t headerAt = m_workEnd;
    h.flags = encrypt ? bh::kFlagEncrypted : 0;
    h.method = bh::kMethodStored;
    h.stamp = file.dosStamp;
    h.unpackedSize = static_cast<std::uint32_t>(size);
    h.attributes = static_cast<std::uint16_t>(file.attributes & 0xFFFF);
    h.crcField = 0xFFFFFFFFu;
    if (!work.seek(static_cast<std::uint64_t>(headerAt)) || !work.write(bh::encodeHeader(h)) ||
        !work.write(bytesOf(h.rawName)))
        return giveUp(msg::WriteError);
    const std::uint64_t bodyAt = work.tell();

    std::uint64_t packed = 0;
    if (size != 0) {
        const std::array<std::uint8_t, kZipEncryptionHeaderSize> placeholder{};
        const std::uint64_t dataAt = bodyAt + (encrypt ? kZipEncryptionHeaderSize : 0);
        if (encrypt && !work.write(placeholder)) return giveUp(msg::WriteError);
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
            options.onProgress = [this](std::uint64_t done, std::uint64_t total) {
                m_io.progress.report(false, static_cast<std::int64_t>(total), static_cast<std::int64_t>(done));
            };
            options.cancelRequested = [this] { return m_cancel; };
            m_io.progress.percent = 0;
            const LzhParams params{bh::kFusedDictionaryBits, bh::kFusedPositionBits, 0, encrypt ? &keys : nullptr};
            const LzhEncodeOutcome out = EncodeLh5(limited, counted, params, options);
            if (!out.ok()) {
                if (m_cancel) return giveUp(0);
                return giveUp(source.failed() ? msg::ReadError : msg::WriteError);
            }
            if (out.unpackable && options.giveUpWhenNotSmaller) {
                stored = true;
                if (!source.seek(0) || !work.seek(dataAt)) return giveUp(msg::WriteError);
            } else {
                if (source.failed() || out.unpackedBytes != size) return giveUp(msg::ReadError);
                crc = ~out.crc32;
                packed = counted.count();
                h.method = bh::kMethodFused;
            }
        }
        if (stored) {
            NotifyProgress(0);
            std::vector<std::uint8_t> buffer(kCopyPiece);
            LimitedSource limited(source, size);
            for (;;) {
                if (m_cancel) return giveUp(0);
                const std::size_t got = limited.read(buffer);
                if (got == 0) break;
                const std::span<std::uint8_t> piece(buffer.data(), got);
                crc = crc32Update(crc, piece);
                if (!work.write(piece)) return giveUp(msg::WriteError);
                packed += got;
            }
            if (source.failed() || packed != size) return giveUp(msg::ReadError);
            NotifyProgress(100);
        }
        h.crcField = crc;
        if (encrypt) {
            // The header only lets a reader check the password: its keys are not used on.
            ZipCipherKeys headerKeys;
            const auto header = makeZipEncryptionHeader(headerKeys, Password(), h.crcField);
            const std::uint64_t end = work.tell();
            if (!work.seek(bodyAt) || !work.write(header) || !work.seek(end)) return giveUp(msg::WriteError);
            packed += kZipEncryptionHeaderSize;
        }
        if (packed > std::numeric_limits<std::uint32_t>::max()) return giveUp(msg::WriteError);
    }
    h.packedSize = static_cast<std::uint32_t>(packed);
    const std::uint64_t end = work.tell();
    if (!work.seek(static_cast<std::uint64_t>(headerAt)) || !work.write(bh::encodeHeader(h)) || !work.seek(end) ||
        work.failed())
        return giveUp(msg::WriteError);
    m_workEnd = static_cast<std::int64_t>(end);
    return true;
}

// ---- kept members ----------------------------------------------------------------------------

bool TDuvuDave::copyOldMember(const std::string& /*name*/, const TCompObject& object, WriterRun& run) {
    const auto it = m_oldHeaders.find(object.localHeaderOffset);
    if (it == m_oldHeaders.end()) return false;
    return copyRange(*run.archive, static_cast<std::uint64_t>(it->second.offset),
                     static_cast<std::uint64_t>(it->second.totalSize()), *run.output);
}

bool TDuvuDave::appendNewMembers(WriterRun& run) {
    if (!run.work || m_workEnd == 0) return true;
    return run.work->flush() && copyRange(run.work->file(), 0, static_cast<std::uint64_t>(m_workEnd), *run.output);
}

bool TDuvuDave::finishArchive(WriterRun& run) {
    TTempFileStream& output = *run.output;
    const std::int64_t firstHeader = run.newArchive ? 0 : m_firstMemberOffset;
    return output.write(bh::encodeTrailer(firstHeader, static_cast<std::int64_t>(output.tell())));
}

// ---- deleting encrypted members ----------------------------------------------------------------

bool TDuvuDave::passwordOpens(const std::string& password, const bh::MemberHeader& h) {
    std::array<std::uint8_t, kZipEncryptionHeaderSize> raw{};
    if (!m_walkBytes || !m_walkBytes->readExactly(h.bodyOffset(), raw)) return false;
    ZipCipherKeys keys;
    return checkZipEncryptionHeader(keys, raw, password, h.checkByte());
}

bool TDuvuDave::confirmDelete(const std::string& name, const TCompObject& object, WriterRun& /*run*/) {
    if ((object.flags & bh::kFlagEncrypted) == 0) return true;
    const auto it = m_oldHeaders.find(object.localHeaderOffset);
    if (it == m_oldHeaders.end()) return false;
    const bh::MemberHeader& h = it->second;
    // The list comes first (an empty password never opens a member), then the user.
    for (const std::string& password : m_passwords)
        if (passwordOpens(password, h)) return true;
    if (!OnGetPassword) {
        ReportError(*this, name, "0", msg::RequiredEventMissing);
        return false;
    }
    for (int asked = 0; asked < 3; ++asked) {
        std::string password;
        bool tryAgain = true;
        OnGetPassword(*this, name, password, tryAgain);
        if (!tryAgain) break;
        if (passwordOpens(password, h)) {
            m_passwords.insert(m_passwords.begin(), password);
            return true;
        }
        ReportError(*this, name, "0", msg::InvalidPassword);
    }
    return false;
}

} // namespace varno
