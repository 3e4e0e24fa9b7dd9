#pragma once
// The registry of archive kinds: per TArcType its display name, its file extensions and the
// components that serve it (catalogue walker, extractor, writer), and the answers derived
// from them (CanExtract, CanCompress, CanEncrypt). The command-line tool, the windows and
// the catalogue reader's owners take their tables from here; a new format is one row of
// this table (plus its component files).
//
// Layering: the registry names the walkers, extractors and writers, so it sits above the
// format units, the framework, the catalogue and the components, and below the programs.
// The catalogue reader does not reach up here: its owner hands it makeCatalogueWalker.
//
// Extractors and writers are families: one component serves several kinds (TUnLHA serves
// LHA, LZH and their self-extractors), and a program keeps one of each. A family whose
// component is not built yet has no factory; the kinds it serves still say which one it
// will be, so CanExtract keeps its meaning: the kind is extractable by design.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive/catalogue/catalogue_walker.hpp"
#include "archive/framework/arc_type.hpp"
#include "archive/framework/component.hpp"

namespace varno {

using WalkerFactory = std::unique_ptr<CatalogueWalker> (*)();
using ExtractorFactory = std::unique_ptr<TUnBase> (*)();
using WriterFactory = std::unique_ptr<TCompBase> (*)();

// The extractor components, one per family of kinds.
enum class ExtractorId : std::uint8_t { UnARC, UnARJ, UnBH, UnCAB, UnGZIP, UnLHA, UnRAR, UnTAR, UnZIP, UnZOO };
inline constexpr int kExtractorCount = 10;

// The writer components.
enum class WriterId : std::uint8_t { Zip, DuvuDave, Lha };
inline constexpr int kWriterCount = 3;

struct ExtractorEntry {
    ExtractorId id;
    std::string_view componentName;  // "TUnZIP"
    ExtractorFactory make;           // nullptr while the component is not built
    bool reportsThroughEvents;       // false for the RAR extractor, which reports through its library
    bool asksPasswords;              // OnGetPassword is wired (ZIP and BH)
};

struct WriterEntry {
    WriterId id;
    std::string_view componentName;  // "TZip"
    WriterFactory make;              // every writer is built
    bool asksPasswords;
};

struct KindEntry {
    TArcType kind;
    std::string_view displayName;                  // exactly 10 characters, blank-padded
    std::span<const std::string_view> extensions;  // lower case, without the dot
    WalkerFactory makeWalker;                      // nullptr: the catalogue cannot list it yet
    std::optional<ExtractorId> extractor;          // the family that extracts it, by design
    std::optional<WriterId> writer;                // the family that rewrites it, by design
    bool takesPasswordsOnWrite;                    // CanEncrypt
};

// The row of kind; the atUnknown row for a value outside the enumeration.
const KindEntry& kindEntry(TArcType kind);
// Every row, in TArcType order.
std::span<const KindEntry> allKinds();
const ExtractorEntry& extractorEntry(ExtractorId id);
const WriterEntry& writerEntry(WriterId id);

// The display name shown after "Type: " ("ZIP       ", "BH  SFX   ").
std::string_view arcTypeDisplayName(TArcType kind);
// The display name without its padding ("ZIP", "BH  SFX").
std::string kindName(TArcType kind);

// The kinds the writers serve, the extractors serve, and that take passwords on write.
bool CanCompress(TArcType kind);
bool CanExtract(TArcType kind);
bool CanEncrypt(TArcType kind);

// New components for a kind; nullptr when the kind has none (or none built yet).
std::unique_ptr<CatalogueWalker> makeCatalogueWalker(TArcType kind);
std::unique_ptr<TUnBase> makeExtractor(TArcType kind);
std::unique_ptr<TCompBase> makeWriter(TArcType kind);

// An archive kind, not one of the answers for no archive (atNA, atUnsupported,
// atFileError, atUnknown).
bool isArchiveKind(TArcType kind);

// Whether a component for kind is built.
bool canList(TArcType kind);
bool hasExtractor(TArcType kind);
bool hasWriter(TArcType kind);

// What to tell a user whose kind has no walker or no extractor: "CAB archives cannot be
// listed yet", "PAK archives cannot be extracted".
std::string cannotListText(TArcType kind);
std::string cannotExtractText(TArcType kind);

// Every extension of every kind, sorted, each once.
std::vector<std::string_view> archiveExtensions();

} // namespace varno
