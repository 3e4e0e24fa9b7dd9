// ARC and PAK walker: folders, the old 25-byte stored header, and stray folder markers.
#include <gtest/gtest.h>

#include "catalogue_builders.hpp"
#include "catalogue_test_context.hpp"

namespace varno::testing {
namespace {

// Collects the member names in the order the walker reported them, so a test can compare the whole
// listing, folder prefixes included, in one check.
std::vector<std::string> names(const MemoryCatalogue& m) {
    std::vector<std::string> out;
    for (const auto& e : m.members) out.push_back(e.fileName);
    return out;
}

TEST(ArcWalker, FolderPrefixGrowsAndShrinksWithFolderMarkers) {
    Bytes b;
    // Method 8 is expected back as "Crunched", with the 0x1234 written by putArcMember as its CRC
    // and attribute 32, while the folder entries below report 16.
    putArcMember(b, 8, "TOP.TXT", 5, 9);
    putArcMember(b, 30, "DIR", 999, 999, false);  // its size covers the members inside
    putArcMember(b, 9, "IN.TXT", 3, 4);
    putArcMember(b, 30, "SUB", 999, 999, false);
    putArcMember(b, 2, "DEEP.TXT", 2, 2);
    putArcFolderEnd(b);
    putArcMember(b, 2, "MID.TXT", 2, 2);
    putArcFolderEnd(b);
    putArcMember(b, 3, "LAST.TXT", 2, 7);
    putArcEnd(b);
    // ARC and PAK share this builder; only the kind passed here decides whether method 30 means a
    // folder.
    MemoryCatalogue m(atARC, b);
    ASSERT_TRUE(m.walk());
    EXPECT_EQ(names(m), (std::vector<std::string>{"TOP.TXT", "DIR\\", "DIR\\IN.TXT", "DIR\\SUB\\",
                                                  "DIR\\SUB\\DEEP.TXT", "DIR\\MID.TXT", "LAST.TXT"}));
    const CatalogueEntry& dir = m.members[1];
    EXPECT_TRUE(dir.isFolder);
    EXPECT_EQ(dir.methodName, "Dir");
    EXPECT_EQ(dir.packedSize, 0);
    EXPECT_EQ(dir.externalAttr, 16u);
    EXPECT_EQ(m.members[0].methodName, "Crunched");
    EXPECT_EQ(m.members[0].fileCrc, 0x1234u);
    EXPECT_EQ(m.members[0].externalAttr, 32u);
    EXPECT_EQ(m.members[2].methodName, "Squashed");
    EXPECT_EQ(m.members[6].methodName, "Packed");
    // LAST.TXT's offset is where its header starts: from the end back past the 2-byte end marker,
    // its 2 data bytes and its 29-byte header.
    EXPECT_EQ(m.members[6].offset, static_cast<std::int64_t>(b.size() - 2 - 29 - 2));
}

TEST(ArcWalker, FolderEndWithoutStartChangesNothing) {
    Bytes b;
    // Two folder ends before any folder is open, and a third between A and B, must leave the
    // prefix empty rather than underflow it.
    putArcFolderEnd(b);
    putArcFolderEnd(b);
    putArcMember(b, 2, "A.TXT", 1, 1);
    putArcFolderEnd(b);
    putArcMember(b, 2, "B.TXT", 1, 1);
    putArcEnd(b);
    MemoryCatalogue m(atARC, b);
    ASSERT_TRUE(m.walk());
    EXPECT_EQ(names(m), (std::vector<std::string>{"A.TXT", "B.TXT"}));
}

TEST(ArcWalker, OldStoredHeaderHasNoOriginalSize) {
    Bytes b;
    // Method 1 omits the 4-byte original size, so this header is 25 bytes; NEW.TXT being read
    // correctly shows the walker stepped over 25, not 29, and took the unpacked size from the
    // packed one.
    putArcMember(b, 1, "OLD.TXT", 6, 0);
    putArcMember(b, 2, "NEW.TXT", 3, 3);
    putArcEnd(b);
    MemoryCatalogue m(atARC, b);
    ASSERT_TRUE(m.walk());
    ASSERT_EQ(m.members.size(), 2u);
    EXPECT_EQ(m.members[0].unpackedSize, 6);
    EXPECT_EQ(m.members[0].methodName, "Stored");
    EXPECT_EQ(m.members[1].fileName, "NEW.TXT");
}

TEST(ArcWalker, PakHasNoFoldersAndItsOwnMethodNames) {
    Bytes b;
    // Under PAK, method 30 is not a folder marker but an unknown method, so M30 stays a plain
    // member.
    const int methods[] = {2, 3, 4, 5, 8, 10, 11, 30};
    for (int method : methods) putArcMember(b, method, "M" + std::to_string(method), 1, 1);
    putArcEnd(b);
    MemoryCatalogue m(atPAK, b);
    ASSERT_TRUE(m.walk());
    std::vector<std::string> got;
    for (const auto& e : m.members) got.push_back(e.methodName);
    EXPECT_EQ(got, (std::vector<std::string>{"Stored", "RLE", "Squeezed", "FIXEDLEN", "VARIBLE", "Crushed",
                                             "Distill", "Unknown"}));
    EXPECT_FALSE(m.members.back().isFolder);
    EXPECT_EQ(m.members.back().fileName, "M30");
}

TEST(ArcWalker, NameFillingAllThirteenBytesStaysInsideTheField) {
    Bytes b;
    putArcMember(b, 2, "X", 1, 1);
    // Bytes 2 to 14 are the 13-byte name field after the marker and method bytes; filling all of
    // them removes the zero terminator, so the walker must cut the name at the field's end.
    for (int i = 0; i < 13; ++i) b[2 + i] = 'N';
    putArcEnd(b);
    MemoryCatalogue m(atARC, b);
    ASSERT_TRUE(m.walk());
    ASSERT_EQ(m.members.size(), 1u);
    EXPECT_EQ(m.members[0].fileName, std::string(13, 'N'));
}

} // namespace
} // namespace varno::testing
