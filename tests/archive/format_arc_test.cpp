// The ARC format unit on its own: header fields, the short header of method 1, ARC 6
// folders under ARC rules and their absence under PAK rules, and damaged headers.
#include <gtest/gtest.h>

#include "archive/formats/arc.hpp"
#include "catalogue_builders.hpp"

namespace varno::testing {
namespace {

TEST(ArcUnit, ReadsEveryFieldAndFindsTheNextHeader) {
    Bytes b;
    putArcMember(b, arc::kCrunched, "NAME.TXT", 10, 30);
    const std::int64_t second = static_cast<std::int64_t>(b.size());
    putArcMember(b, arc::kOldStored, "OLD.TXT", 5, 0);
    const std::int64_t end = static_cast<std::int64_t>(b.size());
    putArcEnd(b);
    MemoryBytes in(b);

    const arc::ReadResult r = arc::readHeader(in, 0, arc::Rules::Arc);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.header.method, arc::kCrunched);
    EXPECT_EQ(r.header.name(), "NAME.TXT");
    EXPECT_EQ(r.header.packedSize, 10u);
    EXPECT_EQ(r.header.originalSize, 30u);
    EXPECT_EQ(r.header.stamp, kStamp);  // stored date first, handed out in DOS order
    EXPECT_EQ(r.header.crc16, 0x1234);
    EXPECT_EQ(r.header.headerSize, arc::kHeaderSize);
    EXPECT_EQ(r.header.dataOffset, 29);
    EXPECT_EQ(r.header.nextHeaderOffset, second);

    // Method 1 has no original size: its header is 25 bytes and nothing is packed.
    const arc::ReadResult old = arc::readHeader(in, second, arc::Rules::Arc);
    ASSERT_TRUE(old.ok());
    EXPECT_EQ(old.header.headerSize, arc::kOldStoredHeaderSize);
    EXPECT_EQ(old.header.originalSize, 5u);
    EXPECT_EQ(old.header.nextHeaderOffset, end);

    EXPECT_EQ(arc::readHeader(in, end, arc::Rules::Arc).status, arc::ReadStatus::EndOfArchive);
}

TEST(ArcUnit, FoldersUnderArcRulesAndOrdinaryMethodsUnderPakRules) {
    Bytes b;
    putArcMember(b, arc::kFolder, "A", 999, 0, false);  // a folder's packed size spans its members
    putArcMember(b, arc::kFolder, "B", 999, 0, false);
    putArcMember(b, arc::kStored, "F", 1, 1);
    putArcFolderEnd(b);
    putArcMember(b, arc::kStored, "G", 1, 1);
    putArcFolderEnd(b);
    putArcFolderEnd(b);  // one too many: changes nothing
    putArcMember(b, arc::kStored, "H", 1, 1);
    putArcEnd(b);
    MemoryBytes in(b);

    std::vector<std::string> paths;
    arc::FolderPath folders;
    std::int64_t pos = 0;
    for (arc::ReadResult r = arc::readHeader(in, pos, arc::Rules::Arc); r.ok();
         r = arc::readHeader(in, pos, arc::Rules::Arc)) {
        if (!r.header.closesFolder) paths.push_back(folders.pathOf(r.header));
        if (r.header.opensFolder) {
            EXPECT_EQ(r.header.nextHeaderOffset, r.header.dataOffset);
        }
        if (r.header.closesFolder) {
            EXPECT_EQ(r.header.nextHeaderOffset, pos + arc::kFolderEndSize);
        }
        folders.follow(r.header);
        pos = r.header.nextHeaderOffset;
    }
    EXPECT_EQ(paths, (std::vector<std::string>{"A\\", "A\\B\\", "A\\B\\F", "A\\G", "H"}));

    // PAK: 30 is a method like any other, and its data are skipped.
    const arc::ReadResult pak = arc::readHeader(in, 0, arc::Rules::Pak);
    ASSERT_TRUE(pak.ok());
    EXPECT_FALSE(pak.header.opensFolder);
    EXPECT_EQ(pak.header.nextHeaderOffset, 29 + 999);
    Bytes end;
    putArcFolderEnd(end);
    MemoryBytes endIn(end);
    EXPECT_EQ(arc::readHeader(endIn, 0, arc::Rules::Pak).status, arc::ReadStatus::Damaged);  // 2 bytes of a 29-byte header
    EXPECT_TRUE(arc::readHeader(endIn, 0, arc::Rules::Arc).header.closesFolder);
}

TEST(ArcUnit, DamagedHeadersAndHugeSizes) {
    Bytes b;
    putArcMember(b, arc::kSquashed, "X", 0, 0);
    MemoryBytes whole(b);
    MemoryBytes cut(std::span<const std::uint8_t>(b).first(20));
    MemoryBytes one(std::span<const std::uint8_t>(b).first(1));
    EXPECT_EQ(arc::readHeader(cut, 0, arc::Rules::Arc).status, arc::ReadStatus::Damaged);
    EXPECT_EQ(arc::readHeader(one, 0, arc::Rules::Arc).status, arc::ReadStatus::NotAHeader);
    EXPECT_EQ(arc::readHeader(whole, 1, arc::Rules::Arc).status, arc::ReadStatus::NotAHeader);
    EXPECT_EQ(arc::readHeader(whole, -1, arc::Rules::Arc).status, arc::ReadStatus::NotAHeader);

    set32(b, 15, 0xFFFFFFFF);
    MemoryBytes huge(b);
    EXPECT_EQ(arc::readHeader(huge, 0, arc::Rules::Arc).header.nextHeaderOffset, 29 + 0xFFFFFFFFll);
}

TEST(ArcUnit, SelfExtractorStubs) {
    EXPECT_TRUE(arc::isSfxStubStart(0x92B7));
    EXPECT_TRUE(arc::isSfxStubStart(0xDFB7));
    EXPECT_FALSE(arc::isSfxStubStart(0x5A4D));  // "MZ"
    EXPECT_EQ(arc::kSfxArchiveStart, 7717);
}

} // namespace
} // namespace varno::testing
