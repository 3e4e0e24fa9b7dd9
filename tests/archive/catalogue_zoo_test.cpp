// ZOO walker: the directory chain, long names and folders, and chains that do not advance.
#include <gtest/gtest.h>

#include "catalogue_builders.hpp"
#include "catalogue_test_context.hpp"

namespace varno::testing {
namespace {

// Entries are laid out one after another; entry i links to entry i+1, the last to `lastNext`.
Bytes zooChain(std::vector<ZooEntry> entries, std::int32_t lastNext = 0) {
    Bytes b = zooHeader(42);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::size_t at = putZooEntry(b, entries[i]);
        const std::int32_t next = i + 1 < entries.size() ? static_cast<std::int32_t>(b.size()) : lastNext;
        set32(b, at + 6, static_cast<std::uint32_t>(next));
    }
    return b;
}

TEST(ZooWalker, ThreeFilesThenTheEntryThatClosesTheChain) {
    MemoryCatalogue m(atZOO, zooChain({{"A.TXT", "", "", 0, 10, 20, 2},
                                       {"B.TXT", "a long name.text", "", 0, 1, 1, 0},
                                       {"C.TXT", "", "/usr/doc", 0, 3, 4, 1},
                                       {"", "", "", 0, 0, 0, 0}}));
    ASSERT_TRUE(m.walk());
    ASSERT_EQ(m.members.size(), 3u);
    EXPECT_EQ(m.members[0].fileName, "A.TXT");
    EXPECT_EQ(m.members[0].methodName, "Greatest");
    EXPECT_EQ(m.members[0].packedSize, 10);
    EXPECT_EQ(m.members[0].unpackedSize, 20);
    EXPECT_EQ(m.members[0].fileCrc, 0x4321u);
    EXPECT_EQ(m.members[0].versionMadeBy, 2);
    EXPECT_EQ(m.members[0].versionNeeded, 1);
    EXPECT_EQ(m.members[1].fileName, "a long name.text");
    EXPECT_EQ(m.members[1].methodName, "Stored");
    EXPECT_EQ(m.members[2].fileName, "\\usr\\doc\\C.TXT");
    EXPECT_EQ(m.members[2].methodName, "Fastest");
}

TEST(ZooWalker, DeletedEntriesAreNotListed) {
    ZooEntry gone{"GONE.TXT", "", "", 0, 1, 1, 1};
    gone.deleted = true;
    MemoryCatalogue m(atZOO, zooChain({gone, {"KEPT.TXT", "", "", 0, 1, 1, 1}, {}}));
    ASSERT_TRUE(m.walk());
    ASSERT_EQ(m.members.size(), 1u);
    EXPECT_EQ(m.members[0].fileName, "KEPT.TXT");
}

class ZooChainThatDoesNotAdvance : public ::testing::TestWithParam<int> {};

// The second entry links back to the first (0), to itself (1), or into the header (2).
TEST_P(ZooChainThatDoesNotAdvance, EndsTheWalkAfterTheEntriesSeen) {
    Bytes b = zooChain({{"ONE", "", "", 0, 1, 1, 1}, {"TWO", "", "", 0, 1, 1, 1}}, 0);
    const std::size_t second = b.size() - 58 - 0;  // both entries are 58 bytes long
    const std::int32_t targets[] = {42, static_cast<std::int32_t>(second), 10};
    set32(b, second + 6, static_cast<std::uint32_t>(targets[GetParam()]));
    b.insert(b.end(), 100, 0);
    MemoryCatalogue m(atZOO, b);
    ASSERT_TRUE(m.walk());
    ASSERT_EQ(m.members.size(), 2u);
    EXPECT_LT(m.reads, 20);
}

INSTANTIATE_TEST_SUITE_P(Targets, ZooChainThatDoesNotAdvance, ::testing::Values(0, 1, 2));

TEST(ZooWalker, HeaderCheckAndLinksPastTheEnd) {
    Bytes bad = zooChain({{"ONE", "", "", 0, 1, 1, 1}, {}});
    set32(bad, 28, 0);  // the negated first offset no longer matches
    MemoryCatalogue m1(atZOO, bad);
    ASSERT_TRUE(m1.walk());
    EXPECT_TRUE(m1.members.empty());

    Bytes far = zooChain({{"ONE", "", "", 0, 1, 1, 1}}, 0x7FFFFFF0);
    far.insert(far.end(), 100, 0);
    MemoryCatalogue m2(atZOO, far);
    ASSERT_TRUE(m2.walk());
    EXPECT_EQ(m2.members.size(), 1u);
}

TEST(ZooWalker, VariableLengthsPastTheEntryAreIgnored) {
    Bytes b = zooChain({{"SHORT", "LONGNAME", "DIR", 0, 1, 1, 1}, {}});
    b[42 + 56] = 250;  // long-name length beyond the variable part
    MemoryCatalogue m(atZOO, b);
    ASSERT_TRUE(m.walk());
    ASSERT_EQ(m.members.size(), 1u);
    EXPECT_EQ(m.members[0].fileName, "SHORT");
}

} // namespace
} // namespace varno::testing
