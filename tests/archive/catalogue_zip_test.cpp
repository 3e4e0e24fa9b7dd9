// ZIP walker: the end record, central entries, names, comments, ZIP64 and stubs.
#include <gtest/gtest.h>

#include <limits>

#include "catalogue_builders.hpp"
#include "catalogue_test_context.hpp"
#include "archive/formats/zip.hpp"

namespace varno::testing {
namespace {

TEST(ZipWalker, MemberCommentsNamesAndTheArchiveComment) {
    MemoryCatalogue m(atZIP, zipArchive({{"dir/a.txt", "about a"}, {"b.txt", ""}, {"c.txt", "about c"}},
                                        "the archive"));
    ASSERT_TRUE(m.walk());
    ASSERT_EQ(m.members.size(), 3u);
    EXPECT_EQ(m.archiveComment, "the archive");
    // Separators in stored names are turned from "/" into "\\" while the name is read.
    EXPECT_EQ(m.members[0].fileName, "dir\\a.txt");
    EXPECT_EQ(m.members[0].comment, "about a");
    EXPECT_EQ(m.members[1].fileName, "b.txt");
    // An empty member comment is reported as no comment at all, not as an empty string.
    EXPECT_FALSE(m.members[1].comment.has_value());
    EXPECT_EQ(m.members[2].comment, "about c");
    EXPECT_EQ(m.members[0].offset, 0);
    // The second member starts after the first one's local record: 30 fixed header bytes, the 9
    // bytes of "dir/a.txt" and the 3 data bytes the builder gives each member, so 42.
    EXPECT_EQ(m.members[1].offset, 30 + 9 + 3);
    // This test does not set these values, so they come from the builder's defaults and must pass
    // through the walker unchanged.
    EXPECT_EQ(m.members[0].versionMadeBy, 0x031E);
    EXPECT_EQ(m.members[0].internalAttr, 1);
    EXPECT_EQ(m.members[0].fileCrc, 0x11223344u);
}

// Without flag bit 0x0800 a name is taken as code page 437 and converted. The one-byte 0x81 name
// and the UTF-8 name marked with the flag therefore read back as the same UTF-8 bytes.
TEST(ZipWalker, NamesAreCp437UnlessMarkedUtf8) {
    ZipMember dos{"\x81" "ber.txt"};
    ZipMember utf8{"\xc3\xbc" "ber.txt"};
    utf8.flags = 0x0800;
    MemoryCatalogue m(atZIP, zipArchive({dos, utf8}));
    ASSERT_TRUE(m.walk());
    ASSERT_EQ(m.members.size(), 2u);
    EXPECT_EQ(m.members[0].fileName, "\xc3\xbc" "ber.txt");
    EXPECT_EQ(m.members[1].fileName, "\xc3\xbc" "ber.txt");
}

// One row of the method table: the member's method, general-purpose flags and external attributes,
// and the method name and deflate option the walker must derive from them.
struct MethodCase {
    std::uint16_t method, flags;
    std::uint32_t attr;
    const char* name;
    int deflateOption;
};

class ZipMethodNames : public ::testing::TestWithParam<MethodCase> {};

TEST_P(ZipMethodNames, FromMethodFlagsAndFolderBit) {
    ZipMember z{"x"};
    z.method = GetParam().method;
    z.flags = GetParam().flags;
    z.externalAttr = GetParam().attr;
    MemoryCatalogue m(atZipExe, zipArchive({z, ZipMember{"y"}}));
    ASSERT_TRUE(m.walk());
    ASSERT_EQ(m.members.size(), 2u);
    // Only the first member's derived values are checked; "y" keeps the builder's defaults.
    EXPECT_EQ(m.members[0].methodName, GetParam().name);
    EXPECT_EQ(m.members[0].deflateOption, GetParam().deflateOption);
}

// Deflate (8) takes its letter from flag bits 1 and 2: 0, 2, 4 and 6 give N, X, F and S. The row
// 1|8 leaves those bits clear, so it stays N. In every row deflateOption equals flags & 6. The
// folder bit 0x10 in the attributes gives "Dir" whatever the method, here 12.
INSTANTIATE_TEST_SUITE_P(Table, ZipMethodNames, ::testing::Values(
    MethodCase{0, 0, 0x20, "Stored", 0}, MethodCase{1, 0, 0x20, "Shrunk", 0},
    MethodCase{2, 0, 0x20, "Reduce-1", 0}, MethodCase{5, 0, 0x20, "Reduce-4", 0},
    MethodCase{6, 2, 0x20, "Imploded", 2}, MethodCase{7, 0, 0x20, "Tokened", 0},
    MethodCase{8, 0, 0x20, "DeflateN", 0}, MethodCase{8, 2, 0x20, "DeflateX", 2},
    MethodCase{8, 4, 0x20, "DeflateF", 4}, MethodCase{8, 6, 0x20, "DeflateS", 6},
    MethodCase{8, 1 | 8, 0x20, "DeflateN", 0}, MethodCase{99, 0, 0x20, "Unknown", 0},
    MethodCase{12, 0, 0x10, "Dir", 0}));

// A folder entry is listed with isFolder set and its trailing separator kept, but it is not
// counted, while the file inside it is.
TEST(ZipWalker, FolderEntriesAreListedButNotCounted) {
    ZipMember folder{"dir/"};
    folder.externalAttr = 0x10;
    folder.method = 0;
    folder.packed = folder.original = 0;
    MemoryCatalogue m(atZIP, zipArchive({folder, ZipMember{"dir/f"}}));
    ASSERT_TRUE(m.walk());
    ASSERT_EQ(m.members.size(), 2u);
    EXPECT_TRUE(m.members[0].isFolder);
    EXPECT_FALSE(m.members[0].counted);
    EXPECT_EQ(m.members[0].fileName, "dir\\");
    EXPECT_TRUE(m.members[1].counted);
}

// Each damaged archive must fail the whole walk with exactly one raised error and no members.
TEST(ZipWalker, ArchiveLevelFailuresRaise) {
    struct Case {
        Bytes bytes;
        int code;
    };
    Bytes noEnd = zipArchive({ZipMember{"a"}});
    // Drops the 22-byte end record, which with an empty comment is the last 22 bytes of the file.
    noEnd.resize(noEnd.size() - 22);
    Bytes badDirectory = zipArchive({ZipMember{"a"}});
    // The directory offset field sits 16 bytes into the end record, 6 bytes before the file's end.
    set32(badDirectory, badDirectory.size() - 6, 0x7FFFFFF0);  // directory offset past the end
    // Member data in front of a directory that lists none of it: the directory lost them.
    Bytes lostEntries = zipArchive({ZipMember{"a"}});
    // Removes the single central entry, 46 fixed bytes plus the one-byte name, which lies just
    // before the end record.
    lostEntries.erase(lostEntries.end() - 22 - 47, lostEntries.end() - 22);
    // Offset 8 of the end record holds the two 16-bit entry counts, zeroed here as one 32-bit
    // write.
    set32(lostEntries, lostEntries.size() - 14, 0);  // entry counts
    set32(lostEntries, lostEntries.size() - 10, 0);  // directory size
    // Only lost entries give 25108; a missing end record, a directory past the end and 30 zero
    // bytes all give 25137.
    const std::vector<Case> cases{
        {lostEntries, 25108},
        {noEnd, 25137},
        {badDirectory, 25137},
        {Bytes(30, 0), 25137},
    };
    for (const Case& c : cases) {
        MemoryCatalogue m(atZIP, c.bytes);
        EXPECT_FALSE(m.walk());
        ASSERT_EQ(m.errors.size(), 1u);
        EXPECT_EQ(m.errors[0].code, c.code);
        EXPECT_TRUE(m.errors[0].raised);
        EXPECT_TRUE(m.members.empty());
    }
}

// An empty ZIP is its end record alone: a sound archive that lists nothing.
TEST(ZipWalker, AnEmptyArchiveListsNothingWithoutError) {
    MemoryCatalogue m(atZIP, zipArchive({}));
    EXPECT_TRUE(m.walk());
    EXPECT_TRUE(m.errors.empty());
    EXPECT_TRUE(m.members.empty());
}

TEST(ZipWalker, DamagedEntryAfterMembersIsReportedAndTheListingKept) {
    Bytes b = zipArchive({ZipMember{"a"}, ZipMember{"b"}, ZipMember{"c"}});
    // Second central entry: its name length now runs it into garbage.
    const std::size_t directory = 3 * (30 + 1 + 3);
    // The first central entry is 46 fixed bytes plus its one-byte name, so the second starts at
    // 149.
    const std::size_t second = directory + 46 + 1;
    // Offset 28 of a central entry is the low byte of its name length, raised here from 1 to 40.
    b[second + 28] = 40;
    MemoryCatalogue m(atZIP, b);
    // A damaged entry after good ones still lets the walk succeed. The entries before it are kept,
    // and the error is reported without being raised, unlike the archive-level failures.
    ASSERT_TRUE(m.walk());
    ASSERT_GE(m.members.size(), 2u);
    EXPECT_EQ(m.members[0].fileName, "a");
    ASSERT_EQ(m.errors.size(), 1u);
    EXPECT_EQ(m.errors[0].code, 25108);
    EXPECT_FALSE(m.errors[0].raised);
}

TEST(ZipWalker, CommentHoldingTheEndSignatureDoesNotHideTheRealRecord) {
    // A copy of the end signature inside the comment sits nearer the file's end than the real
    // record, and the 30 dots after it leave room for a whole 22-byte record there. The comment
    // must still read from its start, which shows the real record was the one used.
    std::string comment = "look: PK\x05\x06";
    comment += std::string(30, '.');
    MemoryCatalogue m(atZIP, zipArchive({ZipMember{"a"}}, comment));
    ASSERT_TRUE(m.walk());
    ASSERT_EQ(m.members.size(), 1u);
    EXPECT_EQ(m.archiveComment.substr(0, 6), "look: ");
}

TEST(ZipWalker, LongestCommentStillFindsTheEndRecord) {
    // 65535 is the most a 16-bit comment length can hold, so the end record lies 65557 bytes from
    // the end, the farthest it can be.
    MemoryCatalogue m(atZIP, zipArchive({ZipMember{"a"}}, std::string(65535, 'c')));
    ASSERT_TRUE(m.walk());
    EXPECT_EQ(m.members.size(), 1u);
    EXPECT_EQ(m.archiveComment.size(), 65535u);
}

// There is a 1000-byte stub in front. Whether or not the builder adjusts the stored offsets for
// it, offsets come out counted from the file's start, so the members sit at 1000 and 1034.
TEST(ZipWalker, StubInFrontWithAndWithoutAdjustedOffsets) {
    Bytes stub{'M', 'Z'};
    stub.resize(1000, 0x90);
    for (bool adjusted : {true, false}) {
        MemoryCatalogue m(atZipExe, zipArchive({ZipMember{"a"}, ZipMember{"b"}}, "", stub, adjusted));
        ASSERT_TRUE(m.walk()) << adjusted;
        ASSERT_EQ(m.members.size(), 2u);
        EXPECT_EQ(m.members[0].offset, 1000) << adjusted;
        EXPECT_EQ(m.members[1].offset, 1000 + 30 + 1 + 3) << adjusted;
    }
    // Found through the executable's resources: offsets count from the archive's start.
    MemoryCatalogue m(atZipExe, zipArchive({ZipMember{"a"}}, "", stub, false));
    // With the archive located at byte 1000 and a start of 1001, the unadjusted stored offset 0
    // still comes out as 1000.
    m.embeddedZip = 1000;
    m.start = 1001;
    ASSERT_TRUE(m.walk());
    ASSERT_EQ(m.members.size(), 1u);
    EXPECT_EQ(m.members[0].offset, 1000);
}

TEST(ZipWalker, Zip64ExtraGivesSizesPastFourGigabytes) {
    ZipMember big{"big"};
    big.packed = 0;  // no data here; the central entry is patched to defer to the extra field
    big.original = 0xFFFFFFFFu;
    // A ZIP64 extra field (id 1) of 16 bytes holds the original size, then the packed size. Each
    // is 64 bits, written as the low word then the high word.
    put16(big.extra, 0x0001);
    put16(big.extra, 16);
    put32(big.extra, 0x00000000);
    put32(big.extra, 0x00000002);  // original: 8 GiB
    put32(big.extra, 0x00000000);
    put32(big.extra, 0x00000001);  // packed: 4 GiB
    Bytes archive = zipArchive({big});
    // The central entry follows the 30-byte local header and the 3-byte name, with no data. Offset
    // 20 in it is the packed size, set to all ones so that, like the original size already is, it
    // is read from the extra field.
    const std::size_t central = 30 + 3;
    set32(archive, central + 20, 0xFFFFFFFFu);
    MemoryCatalogue m(atZIP, archive);
    ASSERT_TRUE(m.walk());
    ASSERT_EQ(m.members.size(), 1u);
    // 0x200000000 is 8 GiB and 0x100000000 is 4 GiB. The entry's offset field is not all ones, so
    // the offset stays 0.
    EXPECT_EQ(m.members[0].unpackedSize, 0x200000000LL);
    EXPECT_EQ(m.members[0].packedSize, 0x100000000LL);
    EXPECT_EQ(m.members[0].offset, 0);
}

// ZIP64 fields holding all ones: sizes and offsets stay non-negative and do not wrap, also
// with the offset of an archive inside an executable added.
TEST(ZipWalker, AbsurdZip64ValuesDoNotWrap) {
    ZipMember big{"big"};
    big.packed = 0;
    big.original = 0xFFFFFFFFu;
    put16(big.extra, 0x0001);
    put16(big.extra, 24);
    for (int i = 0; i < 6; ++i) put32(big.extra, 0xFFFFFFFFu);  // original, packed, local offset
    Bytes stub{'M', 'Z'};
    stub.resize(1000, 0x90);
    Bytes archive = zipArchive({big}, "", stub, false);
    // The central entry starts after the stub, the 30-byte local header and the 3-byte name.
    // Offsets 20 and 42 in it are the packed size and the local-header offset, both set to all
    // ones so the extra's values are taken.
    const std::size_t central = stub.size() + 30 + 3;
    set32(archive, central + 20, 0xFFFFFFFFu);
    set32(archive, central + 42, 0xFFFFFFFFu);
    MemoryCatalogue m(atZipExe, archive);
    m.embeddedZip = 1000;
    m.start = 1001;
    ASSERT_TRUE(m.walk());
    ASSERT_EQ(m.members.size(), 1u);
    // Every value reads as the largest std::int64_t, the ceiling at which they are held.
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(m.members[0].unpackedSize, kMax);
    EXPECT_EQ(m.members[0].packedSize, kMax);
    EXPECT_EQ(m.members[0].offset, kMax);
}

// A 4000-byte name must come back whole, and the next member must still be found, which needs the
// walker to step over the full name length.
TEST(ZipWalker, NamesLongerThanAnyFixedBufferAreKeptWhole) {
    const std::string name(4000, 'n');
    MemoryCatalogue m(atZIP, zipArchive({ZipMember{name}, ZipMember{"after"}}));
    ASSERT_TRUE(m.walk());
    ASSERT_EQ(m.members.size(), 2u);
    EXPECT_EQ(m.members[0].fileName, name);
    EXPECT_EQ(m.members[1].fileName, "after");
}

} // namespace
} // namespace varno::testing
