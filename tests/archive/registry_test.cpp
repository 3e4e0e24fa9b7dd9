// The registry of kinds: one row per kind in order, the components each kind is served by,
// the answers derived from them, and that the walker rows really hand out the walker of
// their kind.
#include <gtest/gtest.h>

#include <set>

#include "archive/extract/unzip.hpp"
#include "archive/registry/registry.hpp"
#include "catalogue_builders.hpp"
#include "catalogue_test_context.hpp"

namespace varno {
namespace {

using testing::Bytes;

struct KindCase {
    TArcType kind;
    const char* name;
    std::optional<ExtractorId> extractor;
    std::optional<WriterId> writer;
    bool listed;      // a walker is built
    bool extracted;   // an extractor is built
};

// Which component serves each kind by design, and which of them are built.
const std::vector<KindCase> kKindCases{
    {atNA, "Not avail.", std::nullopt, std::nullopt, false, false},
    {atUnsupported, "Unsupport.", std::nullopt, std::nullopt, false, false},
    {atFileError, "File Error", std::nullopt, std::nullopt, false, false},
    {atUnknown, "Unknown", std::nullopt, std::nullopt, false, false},
    {atARC, "ARC", ExtractorId::UnARC, std::nullopt, true, true},
    {atArcExe, "ARC SFX", ExtractorId::UnARC, std::nullopt, true, true},
    {atARJ, "ARJ", ExtractorId::UnARJ, std::nullopt, true, true},
    {atArjExe, "ARJ SFX", ExtractorId::UnARJ, std::nullopt, true, true},
    {atBH, "BH", ExtractorId::UnBH, WriterId::DuvuDave, true, true},
    {atBHExe, "BH  SFX", ExtractorId::UnBH, std::nullopt, true, true},
    {atCAB, "CAB", ExtractorId::UnCAB, std::nullopt, true, true},
    {atGZip, "GZip", ExtractorId::UnGZIP, std::nullopt, true, true},
    {atHA, "HA", std::nullopt, std::nullopt, true, false},
    {atLHA, "LHA", ExtractorId::UnLHA, WriterId::Lha, true, true},
    {atLhaExe, "LHA SFX", ExtractorId::UnLHA, std::nullopt, true, true},
    {atLZH, "LZH", ExtractorId::UnLHA, WriterId::Lha, true, true},
    {atLzhExe, "LZH SFX", ExtractorId::UnLHA, std::nullopt, true, true},
    {atPAK, "PAK", ExtractorId::UnARC, std::nullopt, true, true},
    {atPakExe, "PAK SFX", ExtractorId::UnARC, std::nullopt, true, true},
    {atRAR, "RAR", ExtractorId::UnRAR, std::nullopt, true, true},
    {atRarExe, "RAR SFX", ExtractorId::UnRAR, std::nullopt, true, true},
    {atTAR, "TAR", ExtractorId::UnTAR, std::nullopt, true, true},
    {atZIP, "ZIP", ExtractorId::UnZIP, WriterId::Zip, true, true},
    {atZipExe, "ZIP SFX", ExtractorId::UnZIP, std::nullopt, true, true},
    {atZip250, "ZIP250", ExtractorId::UnZIP, std::nullopt, true, true},
    {atZip250Exe, "ZIP250 SFX", ExtractorId::UnZIP, std::nullopt, true, true},
    {atZOO, "ZOO", ExtractorId::UnZOO, std::nullopt, true, true},
};

TEST(Registry, EveryKindHasItsRowNamesAndComponents) {
    ASSERT_EQ(kKindCases.size(), static_cast<std::size_t>(kArcTypeCount));
    ASSERT_EQ(allKinds().size(), static_cast<std::size_t>(kArcTypeCount));
    for (const KindCase& c : kKindCases) {
        SCOPED_TRACE(c.name);
        const KindEntry& row = kindEntry(c.kind);
        EXPECT_EQ(row.kind, c.kind);
        EXPECT_EQ(arcTypeDisplayName(c.kind).size(), 10u);
        EXPECT_EQ(kindName(c.kind), c.name);
        EXPECT_EQ(row.extractor, c.extractor);
        EXPECT_EQ(row.writer, c.writer);
        EXPECT_EQ(CanExtract(c.kind), c.extractor.has_value());
        EXPECT_EQ(CanCompress(c.kind), c.writer.has_value());
        EXPECT_EQ(CanEncrypt(c.kind), c.kind == atBH || c.kind == atZIP);
        EXPECT_EQ(canList(c.kind), c.listed);
        EXPECT_EQ(makeCatalogueWalker(c.kind) != nullptr, c.listed);
        EXPECT_EQ(hasExtractor(c.kind), c.extracted);
        EXPECT_EQ(makeExtractor(c.kind) != nullptr, c.extracted);
        // Every writer is built; each reports its own kind.
        const std::unique_ptr<TCompBase> writer = makeWriter(c.kind);
        EXPECT_EQ(writer != nullptr, c.writer.has_value());
        if (writer) {
            EXPECT_EQ(writer->ArcType(), c.writer == WriterId::Zip ? atZIP : c.writer == WriterId::Lha ? atLHA : atBH);
        }
        EXPECT_EQ(isArchiveKind(c.kind), c.kind >= atARC);
        // Every archive kind has extensions; self-extractors are programs.
        if (isArchiveKind(c.kind)) {
            EXPECT_FALSE(row.extensions.empty());
        }
        if (std::string(c.name).find("SFX") != std::string::npos) {
            EXPECT_EQ(std::vector<std::string_view>(row.extensions.begin(), row.extensions.end()),
                      std::vector<std::string_view>{"exe"});
        }
    }
    // Out of range: the unknown kind's row.
    EXPECT_EQ(kindEntry(static_cast<TArcType>(200)).kind, atUnknown);
}

TEST(Registry, TheZipFamilyMakesTheZipExtractor) {
    for (const TArcType kind : {atZIP, atZipExe, atZip250, atZip250Exe}) {
        const std::unique_ptr<TUnBase> extractor = makeExtractor(kind);
        EXPECT_NE(dynamic_cast<TUnZIP*>(extractor.get()), nullptr) << kindName(kind);
    }
    EXPECT_EQ(extractorEntry(ExtractorId::UnZIP).componentName, "TUnZIP");
    EXPECT_TRUE(extractorEntry(ExtractorId::UnZIP).asksPasswords);
    EXPECT_TRUE(extractorEntry(ExtractorId::UnBH).asksPasswords);
    EXPECT_FALSE(extractorEntry(ExtractorId::UnRAR).reportsThroughEvents);
    EXPECT_EQ(writerEntry(WriterId::DuvuDave).componentName, "TDuvuDave");
}

// ARC and PAK share a walker file but not its rules: under ARC a method-30 entry is a
// folder, under PAK a member like any other.
TEST(Registry, ArcAndPakKindsGetTheirOwnRules) {
    Bytes b;
    testing::putArcMember(b, 30, "DIR", 0, 0, false);
    testing::putArcMember(b, 2, "F", 1, 1);
    testing::putArcEnd(b);
    for (const TArcType kind : {atARC, atArcExe, atPAK, atPakExe}) {
        testing::MemoryCatalogue m(kind, b);
        ASSERT_TRUE(m.walk()) << kindName(kind);
        ASSERT_EQ(m.members.size(), 2u) << kindName(kind);
        const bool arcRules = kind == atARC || kind == atArcExe;
        EXPECT_EQ(m.members[0].isFolder, arcRules) << kindName(kind);
        EXPECT_EQ(m.members[1].fileName, arcRules ? "DIR\\F" : "F") << kindName(kind);
    }
}

TEST(Registry, TextsForKindsWithoutAComponent) {
    EXPECT_EQ(cannotListText(atCAB), "CAB archives cannot be listed yet");
    EXPECT_EQ(cannotExtractText(atCAB), "CAB archives cannot be extracted yet");
    EXPECT_EQ(cannotExtractText(atHA), "HA archives cannot be extracted");
    // Writers: the writable kinds (and only they) have one, and it is built.
    for (const KindEntry& row : allKinds()) {
        EXPECT_EQ(hasWriter(row.kind), CanCompress(row.kind)) << kindName(row.kind);
        EXPECT_EQ(makeWriter(row.kind) != nullptr, CanCompress(row.kind)) << kindName(row.kind);
    }
}

TEST(Registry, ExtensionsOfAllKindsOnceAndSorted) {
    EXPECT_EQ(archiveExtensions(), (std::vector<std::string_view>{"arc", "arj", "bh", "cab", "exe", "gz", "ha", "lha",
                                                                  "lzh", "pak", "rar", "tar", "z", "zip", "zoo"}));
}

} // namespace
} // namespace varno
