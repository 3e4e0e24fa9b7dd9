// The ZOO format unit on its own: the archive header and its check, directory entries with
// their variable part (long names, folders, system id, attributes), the chain's end, deleted
// entries, comments, and damaged input.
#include <gtest/gtest.h>

#include <limits>

#include "archive/formats/zoo.hpp"
#include "catalogue_builders.hpp"

namespace varno::testing {
namespace {

TEST(ZooUnit, ArchiveHeaderAndItsCheck) {
    Bytes b = zooHeader(42);
    MemoryBytes in(b);
    const zoo::ArchiveHeader h = zoo::readArchiveHeader(in, 0);
    EXPECT_TRUE(h.complete());
    EXPECT_TRUE(h.tagMatches());
    EXPECT_TRUE(h.offsetsAgree());
    EXPECT_EQ(h.firstEntryOffset, 42u);
    EXPECT_EQ(h.majorVersion, 2);
    EXPECT_EQ(h.type, 1);

    set32(b, 28, 0);
    MemoryBytes wrongCheck(b);
    EXPECT_FALSE(zoo::readArchiveHeader(wrongCheck, 0).offsetsAgree());
    MemoryBytes cut(std::span<const std::uint8_t>(b).first(40));
    const zoo::ArchiveHeader short_ = zoo::readArchiveHeader(cut, 0);
    EXPECT_FALSE(short_.complete());
    EXPECT_EQ(short_.bytesRead, 40u);
    EXPECT_EQ(short_.firstEntryOffset, 42u);  // what was read is there
}

TEST(ZooUnit, EntryFieldsNamesAndTheVariablePart) {
    Bytes b = zooHeader(42);
    ZooEntry e{"C.TXT", "", "/usr/doc", 0, 3, 4, zoo::kLzh};
    e.deleted = true;
    const std::size_t at = putZooEntry(b, e);
    set32(b, at + 6, 0x12345);
    // A variable part that also holds the system id and the attributes.
    const std::size_t extended = putZooEntry(b, ZooEntry{"L.TXT", "a long name.text", "", 0, 1, 1, zoo::kStored});
    b[extended + 51] = static_cast<std::uint8_t>(b[extended + 51] + 5);
    put16(b, 2);  // system id
    put8(b, 0xA4);
    put8(b, 0x81);
    put8(b, 0x40);  // attributes: 24 bits
    MemoryBytes in(b);

    const zoo::EntryResult r = zoo::readEntry(in, static_cast<std::int64_t>(at));
    ASSERT_TRUE(r.ok());
    const zoo::Entry& z = r.entry;
    EXPECT_EQ(z.type, 2);
    EXPECT_EQ(z.method, zoo::kLzh);
    EXPECT_EQ(z.nextEntryOffset, 0x12345u);
    EXPECT_FALSE(z.endsChain());
    EXPECT_EQ(z.stamp, kStamp);
    EXPECT_EQ(z.crc16, 0x4321);
    EXPECT_EQ(z.packedSize, 3u);
    EXPECT_EQ(z.originalSize, 4u);
    EXPECT_EQ(z.majorVersion, 2);
    EXPECT_EQ(z.minorVersion, 1);
    EXPECT_TRUE(z.deleted);
    EXPECT_EQ(z.rawShortName, "C.TXT");
    EXPECT_EQ(z.name(), "\\usr\\doc\\C.TXT");
    EXPECT_FALSE(z.systemId.has_value());

    const zoo::EntryResult l = zoo::readEntry(in, static_cast<std::int64_t>(extended));
    ASSERT_TRUE(l.ok());
    EXPECT_EQ(l.entry.name(), "a long name.text");
    EXPECT_EQ(l.entry.systemId, 2);
    EXPECT_EQ(l.entry.fileAttributes, 0x4081A4u);
}

TEST(ZooUnit, LengthsThatDoNotFitLeaveThe83Name) {
    // The long name claims more than the variable part holds, or runs past the file.
    for (int variant = 0; variant < 2; ++variant) {
        Bytes b;
        putZooEntry(b, ZooEntry{"SHORT.TXT", "a long name", "", 0, 0, 0, 0});
        if (variant == 0) b[51] = 3;
        else b.resize(b.size() - 4);
        MemoryBytes in(b);
        const zoo::EntryResult r = zoo::readEntry(in, 0);
        ASSERT_TRUE(r.ok()) << variant;
        EXPECT_EQ(r.entry.name(), "SHORT.TXT") << variant;
    }
}

TEST(ZooUnit, TheChainEndsAtALinkOfZeroOrLess) {
    for (const std::int32_t next : {0, -1, std::numeric_limits<std::int32_t>::min()}) {
        Bytes b;
        putZooEntry(b, ZooEntry{"X", "", "", next, 0, 0, 0});
        MemoryBytes in(b);
        EXPECT_TRUE(zoo::readEntry(in, 0).entry.endsChain()) << next;
    }
}

TEST(ZooUnit, DamagedEntriesAndComments) {
    Bytes b;
    putZooEntry(b, ZooEntry{"X", "", "", 0, 0, 0, 0});
    MemoryBytes cut(std::span<const std::uint8_t>(b).first(50));
    EXPECT_EQ(zoo::readEntry(cut, 0).status, zoo::ReadStatus::Truncated);
    MemoryBytes shifted(std::span<const std::uint8_t>(b).subspan(1));
    EXPECT_EQ(zoo::readEntry(shifted, 0).status, zoo::ReadStatus::BadTag);
    MemoryBytes whole(b);
    EXPECT_EQ(zoo::readEntry(whole, -58).status, zoo::ReadStatus::Truncated);

    Bytes text{'n', 'o', 't', 'e', 0, 'x'};
    MemoryBytes in(text);
    EXPECT_EQ(zoo::readComment(in, 0, 6), "note");
    EXPECT_EQ(zoo::readComment(in, 2, 0xFFFF), "te");  // the rest of the file
    EXPECT_EQ(zoo::readComment(in, 0, 0), std::nullopt);
    EXPECT_EQ(zoo::readComment(in, 4, 2), std::nullopt);  // empty up to the zero
    EXPECT_EQ(zoo::readComment(in, 0xFFFFFFFF, 10), std::nullopt);
}

} // namespace
} // namespace varno::testing
