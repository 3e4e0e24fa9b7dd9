// The LHA writer: the LHA steps of the writer template.
//
// Order of one add run (the template's): the existing headers are walked into the member
// list; a stub in front of the first header is copied; each file found is written to the
// work stream (writeMember); the kept members are copied in their old order
// (copyOldMember), the work stream follows (appendNewMembers), then the closing 0 byte
// (finishArchive); the template renames the finished file over the archive. A delete run
// copies the members no pattern matches.
#include "archive/compress/lha.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <new>
#include <vector>

#include "archive/framework/detection.hpp"
#include "archive/framework/helpers.hpp"
#include "archive/framework/messages.hpp"
#include "codecs/crc.hpp"
#include "codecs/lh1_encoder.hpp"
#include "platform/files.hpp"

namespace varno {
namespace {

constexpr std::size_t kScanPiece = 32 * 1024;
// Transfers of old filled a file's last block with this byte.
constexpr std::uint8_t kCpmEndOfFile = 0x1A;
constexpr std::uint64_t kMaxField = std::numeric_limits<std::uint32_t>::max();
constexpr std::string_view kFrozenId = "-lh1-";
constexpr std::string_view kStoredId = "-lh0-";
// The value a header gives VersionMadeBy.
constexpr std::int16_t kVersionMadeBy = 122;

bool isLhaKind(TArcType kind) { return kind == atLHA || kind == atLhaExe || kind == atLZH || kind == atLzhExe; }

std::span<const std::uint8_t> bytesOf(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

} // namespace

TLha::TLha() : TCompBase("LZH") { m_arcType = atLHA; }

TLha::~TLha() = default;

void TLha::Loaded() {
    TCompBase::Loaded();
    SetAllowedMethods({mtStore, mtFrozen});
    SetCompressMethod(mtFrozen);
    m_arcType = atLHA;
}

void TLha::SetArcType(TArcType /*kind*/) { m_arcType = atLHA; }

void TLha::resetRun() { m_bytes.reset(); }

// ---- header walks --------------------------------------------------------------------------

bool TLha::refuseWalk(bool central, int code, const std::string& why) {
    m_bytes.reset();
    WalkPosition = 0;
    if (!central) return false;
    notify(fileNamePart(m_archiveFile) + ": " + why + "; the archive is left as it is");
    throw E_RAISE(code);
}

bool TLha::restIsPadding(std::int64_t at) {
    std::vector<std::uint8_t> piece(kScanPiece);
    for (;;) {
        const std::size_t got = m_bytes->readAt(at, piece);
        if (got == 0) return true;
        for (std::size_t i = 0; i < got; ++i)
            if (piece[i] != 0 && piece[i] != kCpmEndOfFile) return false;
        at += static_cast<std::int64_t>(got);
    }
}

bool TLha::walkStep(std::string& name, bool central) {
    const std::int64_t at = m_walkNext;
    std::array<std::uint8_t, 4> start{};
    const std::size_t startBytes = m_bytes->readAt(at, start);
    if (startBytes == 0 || start[0] == 0) {
        // The end: a 0 byte, or the end of the file. Anything but padding after it is data
        // this writer would drop (a member whose size byte became 0, another archive).
        if (central && startBytes != 0 && !restIsPadding(at + 1))
            return refuseWalk(central, msg::BadFileHeader, "data follows the archive's end mark");
        m_bytes.reset();
        WalkPosition = 0;
        return false;
    }
    if (startBytes < start.size() || start[2] != '-' || start[3] != 'l')
        return refuseWalk(central, msg::BadFileHeader, "no LHA member header where one should be");
    const lha::ReadResult read = lha::readHeader(*m_bytes, at);
    if (read.status == lha::ReadStatus::EndOfArchive)
        return refuseWalk(central, msg::BadFileHeader, "the archive ends inside a member header");
    if (read.status == lha::ReadStatus::UnsupportedLevel)
        return refuseWalk(central, msg::UnsupportedArchiveType,
                          "members with level-3 or unknown headers cannot be rewritten");
    if (!read.ok()) return refuseWalk(central, msg::BadFileHeader, "a member header is damaged");
    const lha::Header& h = read.header;
    if (h.level != 0)
        return refuseWalk(central, msg::UnsupportedArchiveType,
                          "members with level-" + std::to_string(h.level) +
                              " headers cannot be rewritten (only level 0 is)");
    if (!h.isPlainLevelZero())
        return refuseWalk(central, msg::UnsupportedArchiveType,
                          "members with extended header areas cannot be rewritten");
    if (h.checksumMatches == false) return refuseWalk(central, msg::HeaderCrcError, "a member header is damaged");
    // A member whose data the file does not hold whole could not be copied.
    if (h.nextHeaderOffset > m_bytes->volumeSize())
        return refuseWalk(central, msg::BadFileHeader, "the archive ends inside a member's data");

    m_walkHeader = h;
    m_walkNext = h.nextHeaderOffset;
    WalkPosition = m_walkNext;
    WalkEntry = TCompObject{};
    WalkEntry.stamp = h.stamp;
    WalkEntry.packedSize = h.storedPackedSize;
    WalkEntry.unpackedSize = h.originalSize;
    WalkEntry.externalAttr = h.attribute;
    WalkEntry.method = static_cast<std::int16_t>(h.methodDigit());
    WalkEntry.localHeaderOffset = h.offset;
    WalkEntry.crc = h.fileCrc;
    name = h.name();
    WalkEntry.memberBytes = static_cast<std::uint64_t>(h.nextHeaderOffset - h.offset);
    return true;
}

bool TLha::ReadFirstHeader(std::string& name, BufferedFile& stream, bool central) {
    m_bytes = std::make_unique<ArchiveFileBytes>(stream);
    m_bytes->refresh();
    // After a self-extractor's image when detection finds one; else the file's start.
    const ArchiveDetection detected = DetectArchive(m_archiveFile, m_zipCmntBufSize);
    m_walkNext = isLhaKind(detected.kind) ? std::max<std::int64_t>(detected.archiveStart - 1, 0) : 0;
    if (central) m_firstMemberOffset = m_walkNext;
    WalkPosition = m_walkNext;
    const bool found = walkStep(name, central);
    if (stream.failed()) return refuseWalk(central, msg::ReadError, "the archive cannot be read");
    return found;
}

bool TLha::ReadNextHeader(std::string& name, BufferedFile& stream, bool central) {
    if (!m_bytes) return false;
    const bool found = walkStep(name, central);
    if (stream.failed()) return refuseWalk(central, msg::ReadError, "the archive cannot be read");
    return found;
}

void TLha::FillEntryFields(const std::string& name) {
    const lha::Header& h = m_walkHeader;
    FileName = name;
    VersionMadeBy = kVersionMadeBy;
    FileDate = StampToDateTime(h.stamp);
    PackedSize = std::max<std::int64_t>(h.packedSize, 0);
    UnpackedSize = h.originalSize;
    FileCRC = h.fileCrc;
    Encrypted = false;
    MethodCode = static_cast<std::int16_t>(h.methodDigit());
    const std::uint8_t digit = h.methodDigit();
    if (digit == '0') MethodName = "Stored";
    else if (digit >= '1' && digit <= '5') MethodName = "Frozen-" + std::string(1, static_cast<char>(digit));
    else MethodName = "Unknown";
    ExternalAttr = h.attributeAndLevel();
    Ratio = CompressionRatio(PackedSize, UnpackedSize);
}

// ---- new members ---------------------------------------------------------------------------

TLha::DataResult TLha::copyStored(BufferedFile& source, std::uint64_t size, ByteSink& sink) {
    DataResult r;
    const auto crcOf = [&r](std::span<std::uint8_t> piece) { r.crc16 = crc16Update(r.crc16, piece); };
    r.ok = storeData(source, size, &sink, crcOf);
    if (r.ok) r.unpacked = r.packed = size;
    return r;
}

TLha::DataResult TLha::writeData(BufferedFile& source, std::uint64_t size, TTempFileStream& work) {
    DataResult r;
    const std::uint64_t dataAt = work.tell();
    CountingSink counted(work);
    if (CompressMethod() == mtStore) {
        r = copyStored(source, size, counted);
        r.packed = counted.count();
        return r;
    }

    LzhEncodeOptions options;
    options.progressTotal = size;
    options.onProgress = memberProgress();
    options.cancelRequested = cancelQuery();
    LimitedSource limited(source, size);
    LzhEncodeOutcome out;
    try {
        out = EncodeLh1(limited, counted, options);
    } catch (const std::bad_alloc&) {
        RaiseError(*this, FileName, msg::OutOfMemory);
    }
    if (!out.ok() || source.failed()) return r;
    if (out.packedBytes < out.unpackedBytes) {
        r.ok = true;
        r.compressed = true;
        r.crc16 = out.crc16;
        r.unpacked = out.unpackedBytes;
        r.packed = counted.count();
        return r;
    }
    // No smaller than the file: the file goes in stored instead, over the stream.
    if (!source.seek(0) || !work.seek(dataAt)) return r;
    CountingSink stored(work);
    r = copyStored(source, size, stored);
    r.packed = stored.count();
    return r;
}

bool TLha::writeMember(const FoundFile& file, WriterRun& run) {
    TTempFileStream& work = *run.work;
    const std::string& stored = FileName;
    if (stored.empty() || stored.size() > lha::kMaxLevelZeroName) {
        if (!stored.empty())
            notify(FileName + ": the name is longer than an LHA header holds (" +
                   std::to_string(lha::kMaxLevelZeroName) + " bytes)");
        return leaveOut(msg::InvalidFileName);
    }
    BufferedFile source;
    if (!source.open(file.path, platform::File::Mode::Read)) return leaveOut(msg::OpenError);
    const std::uint64_t size = source.size().value_or(0);
    if (size > kMaxField) {
        notify(FileName + ": files of 4 GiB or more do not fit an LHA level-0 header");
        return leaveOut(msg::BadLengths);
    }

    const std::uint64_t headerAt = run.workEnd;
    lha::LevelZeroFields fields;
    fields.methodId = kFrozenId;
    fields.dosStamp = file.dosStamp;
    // DOS attribute bits only; the header is level 0 whatever lies above them.
    fields.attribute = static_cast<std::uint8_t>(file.attributes & 0xFF);
    std::vector<std::uint8_t> record;
    lha::appendLevelZeroHeader(record, fields, bytesOf(stored));
    if (!work.seek(headerAt) || !work.write(record)) RaiseError(*this, FileName, msg::WriteError);

    // An empty file: an -lh1- member without data, CRC 0.
    DataResult data;
    data.ok = true;
    data.compressed = true;
    if (size != 0) data = writeData(source, size, work);
    if (!data.ok) {
        if (m_cancel) return leaveOut(0);
        if (work.failed()) RaiseError(*this, FileName, msg::WriteError);
        return leaveOut(msg::ReadError);
    }
    // The file changed while it was read, or the stream grew past the 32-bit field.
    if (data.unpacked != size) return leaveOut(msg::ReadError);
    if (data.packed > kMaxField) return leaveOut(msg::BadLengths);

    fields.methodId = data.compressed ? kFrozenId : kStoredId;
    fields.packedSize = static_cast<std::uint32_t>(data.packed);
    fields.originalSize = static_cast<std::uint32_t>(data.unpacked);
    fields.fileCrc = data.crc16;
    record.clear();
    lha::appendLevelZeroHeader(record, fields, bytesOf(stored));
    const std::uint64_t end = headerAt + record.size() + data.packed;
    if (!work.seek(headerAt) || !work.write(record) || !work.seek(end) || work.failed())
        RaiseError(*this, FileName, msg::WriteError);
    return true;
}

// ---- the end ---------------------------------------------------------------

bool TLha::finishArchive(WriterRun& run) {
    const std::uint8_t end = 0;
    return run.output->write(std::span(&end, 1));
}

} // namespace varno
