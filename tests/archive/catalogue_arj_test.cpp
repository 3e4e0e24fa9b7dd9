// ARJ walker: header sizes of every ARJ generation, comments, extended headers, and members
// spread over volumes.
#include <gtest/gtest.h>

#include "catalogue_builders.hpp"
#include "catalogue_test_context.hpp"

namespace varno::testing {
namespace {

// The parameter is the first header size for the main header and for both members, so the name is
// found only if the walker honours each header's stated size.
class ArjFirstHeaderSize : public ::testing::TestWithParam<int> {};

// ARJ 2.x writes first headers of 34 and 46 bytes; the name must be found after them.
TEST_P(ArjFirstHeaderSize, NamesAndSizesComeFromEachHeadersOwnLayout) {
    // The access mode 0x20 written by putArjHeader comes back as the external attribute.
    ArjMember one{"DIR/ONE.TXT", "first comment", 10, 20, 0xDEADBEEF};
    one.firstHeaderSize = GetParam();
    ArjMember two{"TWO.BIN", "", 5, 5, 0x01020304};
    two.method = 0;
    two.firstHeaderSize = GetParam();
    // The extended header of five bytes must be skipped through its size and zero CRC so that the
    // end marker after this member is still reached without errors.
    two.extendedHeader = {1, 2, 3, 4, 5};
    // An empty member comment is expected as no comment at all, while the archive comment in the
    // main header is kept.
    MemoryCatalogue m(atARJ, arjArchive({one, two}, "archive note", GetParam()));
    ASSERT_TRUE(m.walk());
    ASSERT_EQ(m.members.size(), 2u);
    EXPECT_EQ(m.archiveComment, "archive note");
    EXPECT_EQ(m.members[0].fileName, "DIR\\ONE.TXT");
    EXPECT_EQ(m.members[0].comment, "first comment");
    EXPECT_EQ(m.members[0].packedSize, 10);
    EXPECT_EQ(m.members[0].unpackedSize, 20);
    EXPECT_EQ(m.members[0].fileCrc, 0xDEADBEEFu);
    EXPECT_EQ(m.members[0].methodName, "Most");
    EXPECT_EQ(m.members[0].externalAttr, 0x20u);
    EXPECT_EQ(m.members[1].fileName, "TWO.BIN");
    EXPECT_FALSE(m.members[1].comment.has_value());
    EXPECT_EQ(m.members[1].methodName, "Stored");
    EXPECT_EQ(m.members[1].fileCrc, 0x01020304u);
    EXPECT_TRUE(m.errors.empty());
}

// 30 leaves no padding after the fixed fields; 34 and 46 put 4 and 16 filler bytes before the
// name.
INSTANTIATE_TEST_SUITE_P(Generations, ArjFirstHeaderSize, ::testing::Values(30, 34, 46));

TEST(ArjWalker, MethodNamesFlagsAndFolders) {
    std::vector<ArjMember> members;
    // Methods 0 to 4 have names; 5 is expected to fall through to "Unknown".
    for (int method = 0; method <= 5; ++method) {
        ArjMember m{"M" + std::to_string(method), "", 1, 1};
        m.method = method;
        members.push_back(m);
    }
    ArjMember folder{"SUB", "", 0, 0};
    // The folder is recognised through file type 3, reported as "Dir" whatever the method byte
    // holds.
    folder.method = 9;
    folder.fileType = 3;
    members.push_back(folder);
    ArjMember secret{"S", "", 1, 1};
    // Flag 1 is expected to mark the member encrypted while its method name stays the default
    // "Most".
    secret.flags = 1;
    members.push_back(secret);
    MemoryCatalogue m(atARJ, arjArchive(members));
    ASSERT_TRUE(m.walk());
    ASSERT_EQ(m.members.size(), 8u);
    const char* names[] = {"Stored", "Most", "2nd Most", "2nd Fast", "Fastest", "Unknown", "Dir", "Most"};
    for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(m.members[i].methodName, names[i]) << i;
    EXPECT_TRUE(m.members[6].isFolder);
    EXPECT_TRUE(m.members[7].encrypted);
}

// BIG.DAT starts in A.ARJ, continues in A.A01 and ends in A.A02, where LAST.TXT follows.
struct ArjVolumeSet {
    // Flag 4 marks a part that continues in the next volume and 8 one continued from the previous,
    // as the summed sizes in the tests below require; the middle part carries both.
    ArjVolumeSet() {
        ArjMember first{"BIG.DAT", "", 100, 150, 0};
        first.flags = 4;
        volumes["\\t\\A.ARJ"] = arjArchive({first});
        ArjMember middle = first;
        middle.packed = 200;
        middle.original = 210;
        middle.flags = 4 | 8;
        middle.firstHeaderSize = 34;
        volumes["\\t\\A.A01"] = arjArchive({middle});
        ArjMember last = first;
        last.packed = 30;
        last.original = 40;
        last.flags = 8;
        last.crc = 0xCAFEF00D;
        last.firstHeaderSize = 34;
        volumes["\\t\\A.A02"] = arjArchive({last, ArjMember{"LAST.TXT", "", 3, 3}});
    }
    // Keyed by the host paths the walker asks for, so erasing a key simulates a missing volume.
    std::map<std::string, Bytes> volumes;
};

TEST(ArjWalker, MemberOverThreeVolumesIsListedOnceWithSummedSizes) {
    ArjVolumeSet set;
    MemoryCatalogue m(atARJ, set.volumes["\\t\\A.ARJ"]);
    // The walker reaches A.A01 and A.A02 only through this map, starting from the bytes of A.ARJ.
    m.volumes = set.volumes;
    ASSERT_TRUE(m.walk());
    ASSERT_EQ(m.members.size(), 2u);
    EXPECT_EQ(m.members[0].fileName, "BIG.DAT");
    // 100 + 200 + 30 packed and 150 + 210 + 40 unpacked; the CRC is taken from the final part,
    // whose own is 0xCAFEF00D.
    EXPECT_EQ(m.members[0].packedSize, 330);
    EXPECT_EQ(m.members[0].unpackedSize, 400);
    EXPECT_EQ(m.members[0].fileCrc, 0xCAFEF00Du);
    EXPECT_EQ(m.volumeName, "\\t\\A.A02");
    EXPECT_EQ(m.members[1].fileName, "LAST.TXT");
    EXPECT_EQ(m.asked, (std::vector<std::string>{"1", "2"}));
}

TEST(ArjWalker, MissingVolumeListsThePartsSeenAndEndsTheWalk) {
    ArjVolumeSet set;
    set.volumes.erase("\\t\\A.A02");
    MemoryCatalogue m(atARJ, set.volumes["\\t\\A.ARJ"]);
    m.volumes = set.volumes;
    ASSERT_TRUE(m.walk());
    ASSERT_EQ(m.members.size(), 1u);
    // Only the first two parts are summed: 100 + 200 packed, 150 + 210 unpacked, and the walk
    // still succeeds.
    EXPECT_EQ(m.members[0].packedSize, 300);
    EXPECT_EQ(m.members[0].unpackedSize, 360);
}

// Every volume says "continued": the chain ends at the last volume name ARJ can form.
TEST(ArjWalker, EndlessVolumeChainStopsAtTheNameLimit) {
    // One member flagged as continuing, reused for every volume, so no volume ever ends the chain.
    ArjMember part{"LOOP", "", 1, 1};
    part.flags = 4;
    const Bytes volume = arjArchive({part});
    MemoryCatalogue m(atARJ, volume);
    m.volumes["\\t\\A.ARJ"] = volume;
    // Extensions run A01 to A09, A10 to A99, then 100 to 999, covering every name the chain can
    // reach.
    for (int n = 1; n <= 999; ++n) {
        char ext[8];
        std::snprintf(ext, sizeof ext, n < 10 ? "A0%d" : n < 100 ? "A%d" : "%d", n);
        m.volumes["\\t\\A." + std::string(ext)] = volume;
    }
    // The walk fails with error code 25134 last and lists nothing, since the member never
    // completes.
    EXPECT_FALSE(m.walk());
    ASSERT_FALSE(m.errors.empty());
    EXPECT_EQ(m.errors.back().code, 25134);
    EXPECT_TRUE(m.members.empty());
}

TEST(ArjWalker, DamagedHeadersEndTheWalkQuietly) {
    Bytes b = arjArchive({ArjMember{"A", "", 2, 2}, ArjMember{"B", "", 2, 2}});
    // The second member's basic header size claims more than ARJ ever writes.
    std::vector<std::size_t> ids;
    // The header id is written little-endian, so each header starts with 0x60 0xEA.
    for (std::size_t i = 0; i + 1 < b.size(); ++i)
        if (b[i] == 0x60 && b[i + 1] == 0xEA) ids.push_back(i);
    ASSERT_EQ(ids.size(), 4u);  // main header, A, B, end marker
    const std::size_t second = ids[2];
    // The two bytes after the id are the basic header size; 0xFFFF claims 65535 bytes.
    b[second + 2] = 0xFF;
    b[second + 3] = 0xFF;
    MemoryCatalogue m(atARJ, b);
    ASSERT_TRUE(m.walk());
    ASSERT_EQ(m.members.size(), 1u);
    EXPECT_EQ(m.members[0].fileName, "A");
    EXPECT_TRUE(m.errors.empty());
}

TEST(ArjWalker, NameWithoutTerminatorStaysInsideItsHeader) {
    // With 30 fixed bytes, two zero terminators and an empty comment, this basic header is 3032
    // bytes.
    ArjMember long_{std::string(3000, 'N'), "", 1, 1};
    MemoryCatalogue tooLong(atARJ, arjArchive({long_}));
    ASSERT_TRUE(tooLong.walk());
    EXPECT_TRUE(tooLong.members.empty());  // a basic header over 2600 bytes is damage

    // 2000 name bytes give a 2032-byte basic header, under the limit, and the full name must
    // survive.
    ArjMember fits{std::string(2000, 'N'), "", 1, 1};
    MemoryCatalogue ok(atARJ, arjArchive({fits}));
    ASSERT_TRUE(ok.walk());
    ASSERT_EQ(ok.members.size(), 1u);
    EXPECT_EQ(ok.members[0].fileName.size(), 2000u);
}

} // namespace
} // namespace varno::testing
