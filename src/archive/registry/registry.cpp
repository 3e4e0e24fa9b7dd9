// The table of kinds and the components that serve them. A new format: its walker,
// extractor or writer factory in its family's row, and its kind's row.
#include "archive/registry/registry.hpp"

#include <algorithm>
#include <array>

#include "archive/catalogue/catalogue_walker.hpp"
#include "archive/compress/bh.hpp"
#include "archive/compress/lha.hpp"
#include "archive/compress/zip.hpp"
#include "archive/extract/unarc.hpp"
#include "archive/extract/unarj.hpp"
#include "archive/extract/unbh.hpp"
#include "archive/extract/uncab.hpp"
#include "archive/extract/ungzip.hpp"
#include "archive/extract/unrar.hpp"
#include "archive/extract/unlha.hpp"
#include "archive/extract/untar.hpp"
#include "archive/extract/unzip.hpp"
#include "archive/extract/unzoo.hpp"
#include "archive/framework/component.hpp"

namespace varno {
namespace {

using Extensions = std::span<const std::string_view>;

// ---- components ------------------------------------------------------------------------

constexpr WalkerFactory kArcWalker = +[] { return makeArcWalker(false); };
// The PAK kinds share the ARC walker, built with the argument true where the ARC kinds pass false;
// the unary plus turns the captureless lambda into a plain function pointer, so it can be a
// constexpr WalkerFactory.
constexpr WalkerFactory kPakWalker = +[] { return makeArcWalker(true); };

// One factory per component type: it default-constructs the component and hands it back as its
// base, which gives every extractor row a function pointer of the same ExtractorFactory type.
template <typename Component>
std::unique_ptr<TUnBase> makeUnpacker() {
    return std::make_unique<Component>();
}

template <typename Component>
std::unique_ptr<TCompBase> makePacker() {
    return std::make_unique<Component>();
}

// Rows are indexed by ExtractorId ordinal, as rowsInOrder checks; the two booleans are
// reportsThroughEvents and asksPasswords. Every row has a factory, so hasExtractor agrees with
// CanExtract for each kind that names one of these families.
constexpr std::array<ExtractorEntry, kExtractorCount> kExtractors{{
    {ExtractorId::UnARC, "TUnARC", &makeUnpacker<TUnARC>, true, false},
    {ExtractorId::UnARJ, "TUnARJ", &makeUnpacker<TUnARJ>, true, false},
    {ExtractorId::UnBH, "TUnBH", &makeUnpacker<TUnBH>, true, true},
    {ExtractorId::UnCAB, "TUnCAB", &makeUnpacker<TUnCAB>, true, false},
    {ExtractorId::UnGZIP, "TUnGZIP", &makeUnpacker<TUnGZIP>, true, false},
    {ExtractorId::UnLHA, "TUnLHA", &makeUnpacker<TUnLHA>, true, false},
    {ExtractorId::UnRAR, "TUnRAR", &makeUnpacker<TUnRAR>, false, false},
    {ExtractorId::UnTAR, "TUnTAR", &makeUnpacker<TUnTAR>, true, false},
    {ExtractorId::UnZIP, "TUnZIP", &makeUnpacker<TUnZIP>, true, true},
    {ExtractorId::UnZOO, "TUnZOO", &makeUnpacker<TUnZOO>, true, false},
}};

// The last field is asksPasswords, true for Zip and DuvuDave and false for Lha; CanEncrypt reads
// the kind's takesPasswordsOnWrite instead, not this flag.
constexpr std::array<WriterEntry, kWriterCount> kWriters{{
    {WriterId::Zip, "TZip", &makePacker<TZip>, true},
    {WriterId::DuvuDave, "TDuvuDave", &makePacker<TDuvuDave>, true},
    {WriterId::Lha, "TLha", &makePacker<TLha>, false},
}};

// ---- kinds -------------------------------------------------------------------------------

constexpr std::string_view kExe[] = {"exe"};
// The kinds' rows point at these arrays through spans, so the views stay valid for the whole run;
// kExe is shared by all nine self-extractor kinds.
constexpr std::string_view kArc[] = {"arc"};
constexpr std::string_view kArj[] = {"arj"};
constexpr std::string_view kBh[] = {"bh"};
constexpr std::string_view kCab[] = {"cab"};
constexpr std::string_view kGzip[] = {"gz", "z"};
constexpr std::string_view kHa[] = {"ha"};
constexpr std::string_view kLha[] = {"lha"};
constexpr std::string_view kLzh[] = {"lzh"};
constexpr std::string_view kPak[] = {"pak"};
constexpr std::string_view kRar[] = {"rar"};
constexpr std::string_view kTar[] = {"tar"};
constexpr std::string_view kZip[] = {"zip"};
constexpr std::string_view kZoo[] = {"zoo"};

// The four non-archive rows use this empty span, so they add nothing to archiveExtensions.
constexpr Extensions kNone{};
// Named empty optionals keep the rows readable; each converts to an empty optional of the field's
// own type.
constexpr std::nullopt_t kNoExtractor = std::nullopt;
constexpr std::nullopt_t kNoWriter = std::nullopt;

using enum ExtractorId;

// Exactly one row per TArcType, in enumeration order. The walker, extractor and writer columns are
// independent: atHA has a walker but no extractor, so canList is true and CanExtract false;
// atZip250 has no writer, so CanCompress is false for it though atZIP has one.
constexpr std::array<KindEntry, kArcTypeCount> kKinds{{
    {atNA, "Not avail.", kNone, nullptr, kNoExtractor, kNoWriter, false},
    {atUnsupported, "Unsupport.", kNone, nullptr, kNoExtractor, kNoWriter, false},
    {atFileError, "File Error", kNone, nullptr, kNoExtractor, kNoWriter, false},
    {atUnknown, "Unknown   ", kNone, nullptr, kNoExtractor, kNoWriter, false},
    {atARC, "ARC       ", kArc, kArcWalker, UnARC, kNoWriter, false},
    {atArcExe, "ARC SFX   ", kExe, kArcWalker, UnARC, kNoWriter, false},
    {atARJ, "ARJ       ", kArj, &makeArjWalker, UnARJ, kNoWriter, false},
    {atArjExe, "ARJ SFX   ", kExe, &makeArjWalker, UnARJ, kNoWriter, false},
    {atBH, "BH        ", kBh, &makeBhWalker, UnBH, WriterId::DuvuDave, true},
    {atBHExe, "BH  SFX   ", kExe, &makeBhWalker, UnBH, kNoWriter, false},
    {atCAB, "CAB       ", kCab, &makeCabWalker, UnCAB, kNoWriter, false},
    {atGZip, "GZip      ", kGzip, &makeGzipWalker, UnGZIP, kNoWriter, false},
    {atHA, "HA        ", kHa, &makeHaWalker, kNoExtractor, kNoWriter, false},
    {atLHA, "LHA       ", kLha, &makeLhaWalker, UnLHA, WriterId::Lha, false},
    {atLhaExe, "LHA SFX   ", kExe, &makeLhaWalker, UnLHA, kNoWriter, false},
    {atLZH, "LZH       ", kLzh, &makeLhaWalker, UnLHA, WriterId::Lha, false},
    {atLzhExe, "LZH SFX   ", kExe, &makeLhaWalker, UnLHA, kNoWriter, false},
    {atPAK, "PAK       ", kPak, kPakWalker, UnARC, kNoWriter, false},
    {atPakExe, "PAK SFX   ", kExe, kPakWalker, UnARC, kNoWriter, false},
    {atRAR, "RAR       ", kRar, &makeRarWalker, UnRAR, kNoWriter, false},
    {atRarExe, "RAR SFX   ", kExe, &makeRarWalker, UnRAR, kNoWriter, false},
    {atTAR, "TAR       ", kTar, &makeTarWalker, UnTAR, kNoWriter, false},
    {atZIP, "ZIP       ", kZip, &makeZipWalker, UnZIP, WriterId::Zip, true},
    {atZipExe, "ZIP SFX   ", kExe, &makeZipWalker, UnZIP, kNoWriter, false},
    {atZip250, "ZIP250    ", kZip, &makeZipWalker, UnZIP, kNoWriter, false},
    {atZip250Exe, "ZIP250 SFX", kExe, &makeZipWalker, UnZIP, kNoWriter, false},
    {atZOO, "ZOO       ", kZoo, &makeZooWalker, UnZOO, kNoWriter, false},
}};

// Rows are looked up by ordinal; the table's order must be the enumeration's.
constexpr bool rowsInOrder() {
    // For each index, the row's kind must equal that ordinal and its display name must be exactly
    // 10 characters.
    for (std::size_t i = 0; i < kKinds.size(); ++i)
        if (kKinds[i].kind != static_cast<TArcType>(i) || kKinds[i].displayName.size() != 10) return false;
    for (std::size_t i = 0; i < kExtractors.size(); ++i)
        if (kExtractors[i].id != static_cast<ExtractorId>(i)) return false;
    for (std::size_t i = 0; i < kWriters.size(); ++i)
        if (kWriters[i].id != static_cast<WriterId>(i)) return false;
    return true;
}
// Checked at compile time, so a row out of place or padded wrongly stops the build rather than
// letting kindEntry return another kind's row.
static_assert(rowsInOrder(), "one row per kind and per component, in enumeration order, 10-character names");

} // namespace

// This relies on the enumeration order: the four non-archive answers come before atARC, and every
// value from atARC up to the count is an archive.
bool isArchiveKind(TArcType kind) { return kind >= atARC && kind < kArcTypeCount; }

// Values at or past the count fall back to the atUnknown row, so callers always get a row.
const KindEntry& kindEntry(TArcType kind) { return kind < kArcTypeCount ? kKinds[kind] : kKinds[atUnknown]; }
std::span<const KindEntry> allKinds() { return kKinds; }
// Both lookups index with no range test; the ids come from the enumerations, whose ordinals
// rowsInOrder ties to the rows.
const ExtractorEntry& extractorEntry(ExtractorId id) { return kExtractors[static_cast<std::size_t>(id)]; }
const WriterEntry& writerEntry(WriterId id) { return kWriters[static_cast<std::size_t>(id)]; }

std::string_view arcTypeDisplayName(TArcType kind) { return kindEntry(kind).displayName; }

// Only trailing blanks are trimmed, so inner padding stays: "BH  SFX   " becomes "BH  SFX".
std::string kindName(TArcType kind) {
    std::string name(arcTypeDisplayName(kind));
    while (!name.empty() && name.back() == ' ') name.pop_back();
    return name;
}

// CanExtract tests only that a family is named, not that its factory exists; hasExtractor below
// also checks the factory.
bool CanCompress(TArcType kind) { return kindEntry(kind).writer.has_value(); }
bool CanExtract(TArcType kind) { return kindEntry(kind).extractor.has_value(); }
bool CanEncrypt(TArcType kind) { return kindEntry(kind).takesPasswordsOnWrite; }

std::unique_ptr<CatalogueWalker> makeCatalogueWalker(TArcType kind) {
    const WalkerFactory make = kindEntry(kind).makeWalker;
    // The non-archive kinds have no walker, so for them this returns nullptr.
    return make ? make() : nullptr;
}

std::unique_ptr<TUnBase> makeExtractor(TArcType kind) {
    const std::optional<ExtractorId> id = kindEntry(kind).extractor;
    if (!id || extractorEntry(*id).make == nullptr) return nullptr;
    return extractorEntry(*id).make();
}

std::unique_ptr<TCompBase> makeWriter(TArcType kind) {
    const std::optional<WriterId> id = kindEntry(kind).writer;
    // The writer's factory is called with no null test, unlike makeExtractor's.
    return id ? writerEntry(*id).make() : nullptr;
}

bool canList(TArcType kind) { return kindEntry(kind).makeWalker != nullptr; }

bool hasExtractor(TArcType kind) {
    const std::optional<ExtractorId> id = kindEntry(kind).extractor;
    return id && extractorEntry(*id).make != nullptr;
}

bool hasWriter(TArcType kind) { return kindEntry(kind).writer.has_value(); }

std::string cannotListText(TArcType kind) {
    // Every archive kind is meant to be listed; the others are no archives.
    return kindName(kind) + " archives cannot be listed" + (isArchiveKind(kind) ? " yet" : "");
}

std::string cannotExtractText(TArcType kind) {
    // " yet" is added when the kind names an extractor family, meaning it is extractable by
    // design; atHA gives "HA archives cannot be extracted".
    return kindName(kind) + " archives cannot be extracted" + (CanExtract(kind) ? " yet" : "");
}

// Every row's extensions are collected, then sorted so that std::unique can drop the repeats; for
// example, "exe" appears in nine rows and "zip" in both atZIP and atZip250.
std::vector<std::string_view> archiveExtensions() {
    std::vector<std::string_view> all;
    for (const KindEntry& row : kKinds) all.insert(all.end(), row.extensions.begin(), row.extensions.end());
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    return all;
}

} // namespace varno
