// LHA walker: levels 0, 1 and 2, folder extensions, and the level it cannot walk.
#include <gtest/gtest.h>

#include "catalogue_builders.hpp"
#include "catalogue_test_context.hpp"

namespace varno::testing {
namespace {

TEST(LhaWalker, LevelsZeroOneAndTwoListTheSameFields) {
    Bytes b;
    // Level 0 and 1 members come from putLhaMember01 with the level as second argument; the
    // level-1 one carries a folder extension (type 0x02, components ended by 0xFF) and another of
    // type 0x54.
    putLhaMember01(b, 0, "ZERO.TXT", 10, 30, "-lh5-");
    putLhaMember01(b, 1, "ONE.TXT", 12, 12, "-lh0-", {{0x02, "DIR\xff"}, {0x54, "1234"}});
    // A level-2 member takes its name from extension 0x01 and its folder from extension 0x02.
    putLhaMember2(b, {{0x01, "TWO.TXT"}, {0x02, "A\xff" "B\xff"}}, 7, 9, 86400 * 365, "-lh1-");
    // A trailing zero byte ends the member list.
    put8(b, 0);
    MemoryCatalogue m(atLHA, b);
    ASSERT_TRUE(m.walk());
    ASSERT_EQ(m.members.size(), 3u);
    EXPECT_EQ(m.members[0].fileName, "ZERO.TXT");
    EXPECT_EQ(m.members[0].methodName, "Frozen-5");
    // methodCode is the method digit as a character, '5', not the number 5.
    EXPECT_EQ(m.members[0].methodCode, '5');
    EXPECT_EQ(m.members[0].packedSize, 10);
    EXPECT_EQ(m.members[0].unpackedSize, 30);
    EXPECT_EQ(m.members[0].fileCrc, 0xBEEFu);
    EXPECT_EQ(m.members[0].externalAttr, 0x0020u);
    EXPECT_EQ(m.members[0].internalAttr, 32);
    // Level 1 counts its extended headers in the packed size; the listing does not.
    EXPECT_EQ(m.members[1].fileName, "DIR\\ONE.TXT");
    EXPECT_EQ(m.members[1].packedSize, 12);
    EXPECT_EQ(m.members[1].methodName, "Stored");
    EXPECT_EQ(m.members[1].externalAttr, 0x0120u);
    EXPECT_EQ(m.members[2].fileName, "A\\B\\TWO.TXT");
    EXPECT_EQ(m.members[2].packedSize, 7);
    EXPECT_EQ(m.members[2].fileCrc, 0xCAFEu);
    EXPECT_EQ(m.members[2].methodName, "Frozen-1");
}

TEST(LhaWalker, MethodNamesFollowTheMethodDigit) {
    Bytes b;
    for (const char* method : {"-lh0-", "-lh1-", "-lh4-", "-lh5-", "-lh6-", "-lzs-", "-lhd-"})
        putLhaMember01(b, 0, method, 0, 0, method);
    MemoryCatalogue m(atLZH, b);
    ASSERT_TRUE(m.walk());
    std::vector<std::string> names;
    for (const auto& e : m.members) names.push_back(e.methodName);
    // Only the digits 0, 1, 4 and 5 of an -lh?- method get a name; -lh6-, -lzs- and -lhd- all list
    // as Unknown.
    EXPECT_EQ(names, (std::vector<std::string>{"Stored", "Frozen-1", "Frozen-4", "Frozen-5", "Unknown",
                                               "Unknown", "Unknown"}));
}

TEST(LhaWalker, PackedSizeIsNeverListedAboveTheOriginal) {
    Bytes b;
    putLhaMember01(b, 0, "GREW", 50, 40);
    MemoryCatalogue m(atLHA, b);
    ASSERT_TRUE(m.walk());
    ASSERT_EQ(m.members.size(), 1u);
    // The stored packed size of 50 is clipped to the original 40.
    EXPECT_EQ(m.members[0].packedSize, 40);
}

TEST(LhaWalker, LevelThreeEndsTheWalkWithAReportAfterTheMembersBefore) {
    Bytes b;
    putLhaMember01(b, 1, "BEFORE", 1, 1);
    Bytes level3;
    putLhaMember01(level3, 0, "AFTER", 1, 1);
    // Byte 20 of the copied header is its level; setting it to 3 makes the second member one the
    // walker cannot read.
    level3[20] = 3;
    b.insert(b.end(), level3.begin(), level3.end());
    MemoryCatalogue m(atLHA, b);
    ASSERT_TRUE(m.walk());
    ASSERT_EQ(m.members.size(), 1u);
    EXPECT_EQ(m.members[0].fileName, "BEFORE");
    ASSERT_EQ(m.errors.size(), 1u);
    EXPECT_EQ(m.errors[0].code, 25108);
    // The report carries code 25108 and is not raised, and the member before it stays listed.
    EXPECT_FALSE(m.errors[0].raised);
}

// Extended-header sizes that point outside the header or do not advance.
TEST(LhaWalker, HostileExtendedHeaderSizesEndTheWalk) {
    // Sizes 1 and 2 are too small for an extended header and 0xFFFF points far past it; in each
    // case only OK is listed.
    for (unsigned badSize : {1u, 2u, 0xFFFFu}) {
        Bytes b;
        putLhaMember01(b, 1, "OK", 1, 1);
        putLhaMember01(b, 1, "BAD", 4, 4, "-lh0-", {{0x02, "X\xff"}});
        // The base header of the second member ends with the first extended size.
        const std::size_t second = 2 + b[0] + 1;
        // second is the first member's whole header (2 + b[0]) plus its one data byte; the second
        // base header's last two bytes, at second + 2 + b[second] - 2, hold the first extended
        // size, so second = 33 puts it at 33 + b[33].
        const std::size_t sizeField = second + 2 + b[second] - 2;
        b[sizeField] = static_cast<std::uint8_t>(badSize & 0xFF);
        b[sizeField + 1] = static_cast<std::uint8_t>(badSize >> 8);
        MemoryCatalogue m(atLHA, b);
        ASSERT_TRUE(m.walk()) << badSize;
        ASSERT_EQ(m.members.size(), 1u) << badSize;
        EXPECT_EQ(m.members[0].fileName, "OK");
    }
}

TEST(LhaWalker, NameLengthPastTheHeaderEndsTheWalk) {
    Bytes b;
    putLhaMember01(b, 0, "NAME", 1, 1);
    b[21] = 200;  // longer than the header that holds it
    MemoryCatalogue m(atLHA, b);
    // The walk still succeeds; the damaged member is dropped rather than read past its header.
    ASSERT_TRUE(m.walk());
    EXPECT_TRUE(m.members.empty());
}

} // namespace
} // namespace varno::testing
