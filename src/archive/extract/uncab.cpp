// The cabinet extractor: folders decoded once each, their output cut into files.
//
// Order of one run:
//   checks: no archive name (25140), not a cabinet (25139), not readable (25134);
//   the first cabinet's header (25108 when it is none); OnActivate;
//   per cabinet, per folder: the folder's files that FileSpec selects are offered, each when
//     its first byte is due (OnFileExists, OnBegin, output file), written as the blocks come,
//     and stamped, closed and given OnEnd when their last byte is written; a folder without
//     selected files is not decoded (unless it goes on in the next cabinet);
//   the next cabinet of the set: its folder 0 continues the last folder when that one goes
//     on; a cabinet of another set is 25904, a missing one 25132 (through AskNextVolume);
//   26999 when nothing was extracted; OnDeactivate.
// Without wildcards the run ends after the first matching file, as the template's does.
#include "archive/extract/uncab.hpp"

#include <algorithm>

#include "archive/formats/names.hpp"
#include "archive/framework/helpers.hpp"
#include "archive/framework/messages.hpp"
#include "platform/files.hpp"

namespace varno {
namespace {

// Collects one block's output.
class BlockSink final : public ByteSink {
public:
    explicit BlockSink(std::vector<std::uint8_t>& out) : m_out(out) { m_out.clear(); }
    bool write(std::span<const std::uint8_t> data) override {
        m_out.insert(m_out.end(), data.begin(), data.end());
        return true;
    }

private:
    std::vector<std::uint8_t>& m_out;
};

// DOS attributes a cabinet stores (read-only, hidden, system, archive); its own bits (run
// after extraction, UTF-8 name) are not the output file's.
constexpr std::uint32_t kDosAttributes = 0x27;

} // namespace

TUnCAB::TUnCAB() {
    // A file whose output cannot be created is reported and skipped; the folder goes on.
    m_rules.openFailure = OpenFailure::Report;
    m_rules.openFailureCode = msg::OpenError;
    m_rules.decodeFailure = DecodeFailure::EndMember;
    m_block.reserve(LzxDecoder::kFrameSize);
}

void TUnCAB::ExtractArchive() {
    runGuarded([this] {
        m_walked.clear();
        m_stream = Stream{};
        m_stop = false;
        m_wildcards = specHasWildcards();
        openCabinet(m_archiveFile, ArchiveStart > 1 ? ArchiveStart - 1 : 0, true);
        activate();
        SetCancel(false);
        bool continues = false;
        for (;;) {
            runCabinet(continues);
            if (m_stop || m_cancel) break;
            continues = m_stream.active;
            if (!openNextCabinet()) break;
        }
        // A folder that says it goes on in a cabinet that is not there, or a run that stopped.
        if (m_stream.active) failRemaining();
        m_stream = Stream{};
        if (m_nothingDone && m_rules.reportNothingToDo) ReportError(*this, m_archiveFile, "0", msg::NothingToDo);
    });
    // ArchiveFile keeps naming the first cabinet, so a second run starts where this one did.
}

// ---- cabinets -----------------------------------------------------------------------------

void TUnCAB::openCabinet(const std::string& path, std::int64_t base, bool first) {
    BufferedFile& archive = m_io.archive();
    const formats::ReadAt readAt = [&archive](std::int64_t offset, std::span<std::uint8_t> out) -> std::size_t {
        return offset >= 0 && archive.seek(static_cast<std::uint64_t>(offset)) ? archive.readFully(out) : 0;
    };
    const cab::HeaderResult r = cab::readCabinetHeader(readAt, base);
    if (r.status != cab::Status::Ok) RaiseError(*this, path, msg::BadFileHeader);
    if (!first && r.header.setId != m_setId) RaiseError(*this, path, msg::CabinetNotInSet, m_header.nextDisk);
    m_path = path;
    m_base = base;
    m_walked.insert(path);
    m_header = r.header;
    m_setId = m_header.setId;
    m_folders = cab::readFolders(readAt, base, m_header);
    m_files.clear();
    std::uint32_t at = m_header.firstFileOffset;
    for (std::uint16_t i = 0; i < m_header.fileCount; ++i) {
        std::optional<cab::File> file = cab::readFile(readAt, base, at);
        if (!file) {
            // The file list is cut short: the files before the damage are still extracted.
            ReportError(*this, path, "0", msg::ReadError);
            break;
        }
        at = file->nextEntryOffset;
        m_files.push_back(std::move(*file));
    }
}

bool TUnCAB::openNextCabinet() {
    if (!m_header.hasNext() || m_header.nextCabinet.empty()) return false;
    std::string dir = AppendBackslash(folderPart(m_path));
    std::string name = fileNamePart(SlashToBackslash(m_header.nextCabinet));
    const std::string disk = m_header.nextDisk;
    std::string path = dir + name;
    // A set whose names form a loop ends where it started.
    if (m_walked.count(path) != 0) return false;
    if (!platform::fileExists(path)) {
        if (!AskNextVolume(dir, name, disk)) {
            // Reported (25132) or cancelled: the files waiting for the rest of their data fail,
            // and the run ends as unfinished.
            failRemaining();
            m_stream = Stream{};
            throw E_RAISE(msg::FileNotFound);
        }
        path = AppendBackslash(dir) + name;
    }
    m_io.CloseArchiveFile();
    if (!m_io.OpenArchiveFile(path)) {
        ReportError(*this, path, disk, msg::ReadError);
        failRemaining();
        m_stream = Stream{};
        throw E_RAISE(msg::ReadError);
    }
    try {
        openCabinet(path, 0, false);
    } catch (const E_RAISE&) {
        // Not a cabinet, or one of another set: the files waiting for it fail.
        failRemaining();
        m_stream = Stream{};
        throw;
    }
    return true;
}

void TUnCAB::runCabinet(bool continuesStream) {
    // The files of each folder, in the order of the file list. A file continued from the
    // previous cabinet is the one already being written when the stream goes on; opened on
    // its own, such a cabinet cannot give it (nor anything else of its first folder).
    std::vector<std::vector<Slot>> byFolder(m_folders.size());
    bool continuesIntoNext = false;
    for (const cab::File& file : m_files) {
        const std::optional<std::size_t> index = cab::resolveFolderIndex(file.folderIndex, m_folders.size());
        Slot slot;
        slot.file = file;
        slot.matched = matchesFileSpec(formats::toComponentName(cab::nameToUtf8(file)));
        if (!index) {
            // No such folder: the entry is damaged; the file fails, the others go on.
            if (slot.matched) {
                ReportError(*this, m_path, "0", msg::BadFileHeader);
                failFile(slot);
                if (m_stop) return;
            }
            continue;
        }
        if (file.continuedToNext()) continuesIntoNext = true;
        if (file.continuedFromPrevious() && continuesStream) continue;
        byFolder[*index].push_back(std::move(slot));
    }
    const bool goesOn = m_header.hasNext() && continuesIntoNext;

    for (std::size_t k = 0; k < m_folders.size() && !m_stop && !m_cancel; ++k) {
        const cab::Folder& folder = m_folders[k];
        const bool last = k + 1 == m_folders.size();
        if (k == 0 && continuesStream && m_stream.active) {
            addFiles(std::move(byFolder[k]));
        } else {
            if (m_stream.active) finishStream();
            if (k == 0 && m_header.hasPrevious() && !continuesStream) {
                // The folder began in the previous cabinet, which this run did not read.
                bool any = false;
                for (Slot& slot : byFolder[k])
                    if (slot.file.continuedFromPrevious() && slot.matched) any = true;
                if (any) {
                    ReportError(*this, m_path, m_header.previousDisk, msg::NextVolumeInSet);
                    for (Slot& slot : byFolder[k]) {
                        if (!slot.matched) continue;
                        failFile(slot);
                        if (m_stop) return;
                    }
                    continue;
                }
            }
            startStream(cab::compression::kind(folder.compressionType), std::move(byFolder[k]));
            if (m_stream.type == cab::compression::kLzx) {
                const auto bits = static_cast<unsigned>(cab::compression::lzxWindowBits(folder.compressionType));
                if (m_lzx && m_lzx->windowBits() == bits)
                    m_lzx->reset();
                else
                    m_lzx.emplace(bits);
                m_stream.decodable = m_lzx->valid();
            }
            if (!m_stream.decodable) {
                // One message for the folder; its files fail, the next folders are unaffected.
                ReportError(*this, m_path, "0", msg::UnsupportedMethod);
                failRemaining();
                m_stream = Stream{};
                continue;
            }
        }
        // A folder none of whose files is wanted is not decoded, unless a later cabinet's
        // files depend on it.
        const bool wanted = std::any_of(m_stream.files.begin() + static_cast<std::ptrdiff_t>(m_stream.next),
                                        m_stream.files.end(), [](const Slot& s) { return s.matched; });
        const bool streamGoesOn = last && goesOn;
        if (wanted || streamGoesOn) decodeFolderPart(folder, streamGoesOn);
        if (!streamGoesOn) finishStream();
    }
}

// ---- the folder stream ------------------------------------------------------------------

void TUnCAB::startStream(int type, std::vector<Slot> files) {
    m_stream = Stream{};
    m_stream.active = true;
    m_stream.type = type;
    m_stream.decodable = type == cab::compression::kNone || type == cab::compression::kMsZip ||
                         type == cab::compression::kLzx;
    addFiles(std::move(files));
}

void TUnCAB::addFiles(std::vector<Slot> files) {
    for (Slot& slot : files) m_stream.files.push_back(std::move(slot));
    // Files of a folder are contiguous ranges; the list is walked by offset.
    std::stable_sort(m_stream.files.begin() + static_cast<std::ptrdiff_t>(m_stream.next), m_stream.files.end(),
                     [](const Slot& a, const Slot& b) { return a.file.folderOffset < b.file.folderOffset; });
}

void TUnCAB::decodeFolderPart(const cab::Folder& folder, bool streamGoesOn) {
    BufferedFile& archive = m_io.archive();
    const formats::ReadAt readAt = [&archive](std::int64_t offset, std::span<std::uint8_t> out) -> std::size_t {
        return offset >= 0 && archive.seek(static_cast<std::uint64_t>(offset)) ? archive.readFully(out) : 0;
    };
    std::uint32_t at = folder.firstDataOffset;
    for (std::uint16_t b = 0; b < folder.dataBlockCount; ++b) {
        if (m_stream.broken || m_stop || m_cancel) return;
        // Once no selected file is left the rest of the folder is not decoded (unless the
        // next cabinet goes on with it): the output would go nowhere.
        if (!streamGoesOn && std::none_of(m_stream.files.begin() + static_cast<std::ptrdiff_t>(m_stream.next),
                                          m_stream.files.end(), [](const Slot& s) { return s.matched; }))
            return;
        const std::optional<cab::DataBlock> block = cab::readDataBlock(readAt, m_base, m_header, at);
        m_blockHead.resize(cab::kDataFixedSize + m_header.dataReserve);
        if (!block || readAt(m_base + block->offset, m_blockHead) != m_blockHead.size()) {
            ReportError(*this, m_path, "0", msg::ReadError);
            m_stream.broken = true;
            return;
        }
        m_packed.resize(block->packedSize);
        if (readAt(m_base + block->dataOffset, m_packed) != m_packed.size()) {
            ReportError(*this, m_path, "0", msg::ReadError);
            m_stream.broken = true;
            return;
        }
        at = block->nextOffset;
        const bool checksumOk = block->checksum == 0 || cab::dataBlockChecksum(m_blockHead, m_packed) == block->checksum;
        const bool lastBlock = b + 1 == folder.dataBlockCount;
        if (block->unpackedSize == 0 && lastBlock && streamGoesOn) {
            // The first part of a block the next cabinet completes.
            m_stream.split.insert(m_stream.split.end(), m_packed.begin(), m_packed.end());
            m_stream.splitChecksumOk = m_stream.splitChecksumOk && checksumOk;
            return;
        }
        bool damaged = !checksumOk;
        if (!m_stream.split.empty()) {
            damaged = damaged || !m_stream.splitChecksumOk;
            m_packed.insert(m_packed.begin(), m_stream.split.begin(), m_stream.split.end());
            m_stream.split.clear();
            m_stream.splitChecksumOk = true;
        }
        if (!decodeBlock(m_packed, block->unpackedSize)) {
            // Nothing after a block that does not decode can be placed: the folder's
            // remaining files fail (their bytes are damaged, not merely unverified).
            m_stream.broken = true;
            return;
        }
        deliver(m_block, damaged);
    }
}

// Decodes one data block into m_block; false when the block does not decode to its size.
bool TUnCAB::decodeBlock(std::span<const std::uint8_t> data, std::uint16_t unpackedSize) {
    switch (m_stream.type) {
    case cab::compression::kNone:
        if (data.size() != unpackedSize) return false;
        m_block.assign(data.begin(), data.end());
        return true;
    case cab::compression::kMsZip: {
        if (data.size() < 2 || data[0] != 'C' || data[1] != 'K') return false;
        MemorySource source(data.subspan(2));
        BlockSink sink(m_block);
        DecodeOptions options;
        options.unpackedLimit = unpackedSize;
        options.computeCrc32 = false;  // the block checksum covers the packed bytes instead
        // Each block's back-references reach into the blocks before it: the folder's first
        // block starts a fresh window, the others go on in the one the blocks before filled.
        const DecodeOutcome r =
            m_stream.produced == 0
                ? inflate(m_inflate, source, sink, options, InflateRules::archiveManager())
                : inflateContinuing(m_inflate, source, sink, options, InflateRules::archiveManager());
        return r.ok() && m_block.size() == unpackedSize;
    }
    case cab::compression::kLzx: {
        if (unpackedSize == 0) return false;
        BlockSink sink(m_block);
        return m_lzx->decodeBlock(data, unpackedSize, sink) == CodecResult::ok &&
               m_block.size() == unpackedSize;
    }
    default: return false;
    }
}

// Hands the stream's next bytes to the files whose ranges hold them.
void TUnCAB::deliver(std::span<const std::uint8_t> bytes, bool damaged) {
    const std::uint64_t start = m_stream.produced;
    const std::uint64_t end = start + bytes.size();
    while (m_stream.next < m_stream.files.size() && !m_stop) {
        Slot& slot = m_stream.files[m_stream.next];
        const std::uint64_t fileStart = slot.file.folderOffset;
        const std::uint64_t fileEnd = fileStart + slot.file.uncompressedSize;
        // A file whose first byte is still to come (an empty one waits until its offset is
        // reached, so it is offered between the files around it).
        if (fileStart > end || (fileStart == end && fileEnd > end)) break;
        if (!slot.started) {
            // Its bytes before `start` went by while another file was written (the ranges
            // overlap, which only damage makes): it cannot be whole.
            if (fileStart < start && fileEnd > fileStart) slot.damaged = true;
            if (!beginFile(slot)) {
                ++m_stream.next;
                continue;
            }
        }
        if (damaged && fileEnd > start) slot.damaged = true;
        if (slot.writing) {
            const std::uint64_t from = std::max(fileStart, start);
            const std::uint64_t to = std::min(fileEnd, end);
            if (to > from) {
                const auto piece = bytes.subspan(static_cast<std::size_t>(from - start), static_cast<std::size_t>(to - from));
                if (!m_io.WriteOutput(piece)) {
                    // A refused write (disk full): this file fails, and the run ends after it.
                    slot.damaged = true;
                    endFile(slot, false);
                    ++m_stream.next;
                    m_stop = true;
                    break;
                }
                m_io.progress.report(false, slot.file.uncompressedSize, static_cast<std::int64_t>(to - fileStart));
            }
        }
        if (fileEnd > end) break;
        endFile(slot, !slot.damaged);
        ++m_stream.next;
    }
    m_stream.produced = end;
}

// The folder's stream has ended: empty files at its end are written, files whose data it
// did not reach fail.
void TUnCAB::finishStream() {
    if (!m_stream.active) return;
    if (!m_stream.broken) deliver({}, false);
    failRemaining();
    m_stream = Stream{};
}

void TUnCAB::failRemaining() {
    for (; m_stream.next < m_stream.files.size() && !m_stop; ++m_stream.next) {
        Slot& slot = m_stream.files[m_stream.next];
        if (slot.writing) {
            slot.damaged = true;
            endFile(slot, false);
        } else if (!slot.started && slot.matched) {
            failFile(slot);
        }
    }
}

// ---- one file -----------------------------------------------------------------------------

MemberHeader TUnCAB::memberHeader(const cab::File& file) const {
    MemberHeader h;
    h.storedName = formats::toComponentName(cab::nameToUtf8(file));
    h.stamp = file.dosStamp();
    h.unpackedSize = file.uncompressedSize;
    h.packedSize = file.uncompressedSize;
    h.attributes = file.attributes & kDosAttributes;
    return h;
}

// The template's steps up to the open output file; false when the file is not written
// (not selected, refused, declined, or its output could not be created).
bool TUnCAB::beginFile(Slot& slot) {
    slot.started = true;
    if (!slot.matched) return false;
    const MemberHeader h = memberHeader(slot.file);
    BuildFileName(h.storedName);
    if (m_nameRefused) {
        ReportError(*this, SlashToBackslash(h.storedName), "0", msg::InvalidFileName);
        return false;
    }
    if (FileName.empty() || m_outputPath.leaf.empty()) return false;
    if (!offerMember(h)) {
        if (m_rules.endEventForDeclined) endMember(true);
        noteSelected(slot);
        return false;
    }
    if (!openMemberOutput()) {
        noteSelected(slot);
        return false;
    }
    m_io.progress.percent = 0;
    slot.writing = true;
    m_nothingDone = false;
    return true;
}

void TUnCAB::endFile(Slot& slot, bool pass) {
    if (!slot.writing) return;
    slot.writing = false;
    const MemberHeader h = memberHeader(slot.file);
    BuildFileName(h.storedName);
    if (!pass && m_cancel) {
        // Cancelled before its last byte: the file holds a fragment, not the member.
        m_io.discardOutputFile();
        endMember(false);
        noteSelected(slot);
        return;
    }
    m_io.progress.report(true, slot.file.uncompressedSize, slot.file.uncompressedSize);
    bool closed = true;
    try {
        finishMemberOutput(h);
    } catch (const E_RAISE&) {
        closed = false;
    }
    endMember(pass && closed);
    noteSelected(slot);
}

// A selected file that gets no data: offered as any other, then failed without output.
void TUnCAB::failFile(Slot& slot) {
    slot.started = true;
    const MemberHeader h = memberHeader(slot.file);
    BuildFileName(h.storedName);
    if (m_nameRefused) {
        ReportError(*this, SlashToBackslash(h.storedName), "0", msg::InvalidFileName);
        return;
    }
    if (FileName.empty() || m_outputPath.leaf.empty()) return;
    if (offerMember(h))
        endMember(false);
    else if (m_rules.endEventForDeclined)
        endMember(true);
    noteSelected(slot);
}

// Without wildcards the run ends after the first selected file, as the template's walk does;
// a pattern list ends once every name in it was met.
void TUnCAB::noteSelected(const Slot& slot) {
    const std::string name = formats::toComponentName(cab::nameToUtf8(slot.file));
    if (m_runPatterns.active()) {
        m_runPatterns.markUsed(name);
        if (m_runPatterns.exhausted()) m_stop = true;
    } else if (!m_wildcards) {
        m_stop = true;
    }
}

} // namespace varno
