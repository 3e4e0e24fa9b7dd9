#pragma once
// The catalogue reader's directory walkers: one per archive format, each in its own file,
// chosen by the archive's kind through the registry of kinds.
//
// A walker knows its format's headers and nothing about the component: it reads archive
// bytes and reports members through a CatalogueContext, which TVevAR implements over the
// open archive (and tests implement over a byte buffer). The reader's frame calls
//   start() once, then step() for every header position before the end of the volume,
// so every walker is a small state machine over header positions. All arithmetic on
// offsets and sizes is 64-bit; every length read from the archive is checked against what
// was actually read before it is used.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "archive/formats/archive_bytes.hpp"
#include "archive/framework/arc_type.hpp"
#include "platform/datetime.hpp"

namespace varno {

// One member as a walker reports it; TVevAR copies it into its current-entry fields.
struct CatalogueEntry {
    std::string fileName;            // stored path, "\" between folders, UTF-8
    std::int64_t packedSize = 0;
    std::int64_t unpackedSize = 0;
    TDateTime fileDate = kDosEpoch;
    std::uint32_t fileCrc = 0;       // CRC-16 kinds fill the low 16 bits
    bool encrypted = false;
    int methodCode = 0;
    std::string methodName;
    int versionMadeBy = 0;
    int versionNeeded = 0;
    std::uint16_t internalAttr = 32;
    std::uint32_t externalAttr = 32;
    std::uint8_t deflateOption = 0;  // ZIP only: 6, 4, 2 or 0 from the flags
    std::optional<std::string> comment;  // UTF-8; none when the member has no comment
    std::int64_t offset = 0;         // OnRead's Offset
    bool isFolder = false;           // a folder entry of a kind that marks folders
    bool counted = true;             // false: listed but neither counted nor totalled (ZIP folders)
    bool filtered = true;            // false: listed whatever FileSpec says (a compressed file's member)
};

// What a walker may do with the run. The bytes are those of the volume being walked (the
// format units read headers through them); an I/O failure in readAt raises 25135 and does
// not return.
class CatalogueContext : public ArchiveBytes {
public:
    virtual TArcType kind() const = 0;
    virtual std::int64_t archiveStart() const = 0;       // 1-based, from detection
    virtual std::int64_t embeddedZipOffset() const = 0;  // from detection, 0 when none
    virtual const std::string& archiveFile() const = 0;
    // The archive file's own DOS date stamp and DOS attributes, which the single-file
    // compressors that store neither list for their member.
    virtual std::uint32_t archiveDate() const { return 0; }
    virtual std::uint32_t archiveAttributes() const { return 32; }
    virtual int memberCount() const = 0;

    virtual void setArchiveComment(std::string text) = 0;
    // Filters, counts, totals, fills the entry fields and fires OnRead.
    virtual void reportMember(const CatalogueEntry& entry) = 0;

    virtual void reportError(int code, const std::string& path, const std::string& volumeId) = 0;
    [[noreturn]] virtual void raiseError(int code, const std::string& path, const std::string& volumeId) = 0;

    // Multi-volume archives (ARJ). askNextVolume asks the owner for a missing volume;
    // openVolume makes path the walked file (false when it cannot be opened; the old
    // volume is closed either way).
    virtual bool askNextVolume(std::string& dir, std::string& name, const std::string& volumeId) = 0;
    virtual bool openVolume(const std::string& path) = 0;
    virtual void setVolumeName(const std::string& path) = 0;
};

inline constexpr std::int64_t kEndOfWalk = -1;

class CatalogueWalker {
public:
    virtual ~CatalogueWalker() = default;

    // Bytes of fixed header the frame reads at every step.
    virtual int headerSize() const = 0;
    // Runs once; returns the 0-based position of the first header, or kEndOfWalk.
    virtual std::int64_t start(CatalogueContext& ctx) = 0;
    // Handles the header at pos (header holds what could be read there, at most
    // headerSize() bytes) and returns the position of the next one, or kEndOfWalk.
    virtual std::int64_t step(CatalogueContext& ctx, std::int64_t pos,
                              std::span<const std::uint8_t> header) = 0;
    // Runs after the last step when the walk was neither abandoned by an exception nor
    // cancelled.
    virtual void finish(CatalogueContext& /*ctx*/) {}
    // Bumped whenever the walker moved to another volume; the frame accepts a next
    // position that is not past the current one only across such a move.
    virtual int volumeSerial() const { return 0; }
};

// The reader's walk state, as public fields of TVevAR show it.
struct WalkPosition {
    std::int64_t headerSize = 0;    // bytes of fixed header read per step
    std::int64_t headerOffset = 0;  // 1-based offset of the header being processed
    std::int64_t endOffset = 0;     // size of the volume being walked
    std::int64_t position = 0;      // 0-based read position
};

// The frame every kind shares: the walker's start step, then one entry step per header
// while its position is before the end of the volume (the last one may get fewer bytes
// than a fixed header: a cut header is the walker's to judge). A step that does
// not move forward (a chain pointing backwards or at itself) ends the walk, unless the
// walker moved to another volume. cancelled is asked before every header; a cancelled walk
// ends there, without the walker's finish().
void runCatalogueWalk(CatalogueWalker& walker, CatalogueContext& ctx, WalkPosition& walk,
                      const std::function<bool()>& cancelled);

// One factory per walker file; which kind each serves is the registry's
// (archive/registry/registry.hpp, makeCatalogueWalker).
std::unique_ptr<CatalogueWalker> makeZipWalker();
std::unique_ptr<CatalogueWalker> makeArjWalker();
std::unique_ptr<CatalogueWalker> makeLhaWalker();
std::unique_ptr<CatalogueWalker> makeArcWalker(bool pakRules);
std::unique_ptr<CatalogueWalker> makeZooWalker();
std::unique_ptr<CatalogueWalker> makeTarWalker();
std::unique_ptr<CatalogueWalker> makeGzipWalker();
std::unique_ptr<CatalogueWalker> makeCabWalker();
std::unique_ptr<CatalogueWalker> makeRarWalker();
std::unique_ptr<CatalogueWalker> makeHaWalker();
std::unique_ptr<CatalogueWalker> makeBhWalker();

} // namespace varno
