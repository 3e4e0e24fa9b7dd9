// The LHA format unit on its own: the fields of each header level, the extended headers
// (names, folders, Unix permissions, owner and time, DOS attributes), names, where data and
// the next header lie, and the statuses of damaged or unsupported headers.
#include <gtest/gtest.h>

#include <functional>

#include "archive/formats/lha.hpp"
#include "catalogue_builders.hpp"

namespace varno::testing {
namespace {

// Builds a string from byte values, each cut to a char.
std::string bytesOf(std::initializer_list<unsigned> values) {
    std::string s;
    for (unsigned v : values) s += static_cast<char>(v);
    return s;
}

TEST(LhaUnit, EachLevelGivesItsFieldsAndItsDataOffsets) {
    Bytes b;
    putLhaMember01(b, 0, "ZERO.TXT", 10, 30, "-lh5-");
    const std::int64_t one = static_cast<std::int64_t>(b.size());
    // The 0x02 header holds the folder, with 0xFF as separator, and the 0x54 header holds four
    // bytes read as unixTime.
    putLhaMember01(b, 1, "ONE.TXT", 12, 14, "-lh0-", {{0x02, "DIR\xff"}, {0x54, bytesOf({0x10, 0x20, 0x30, 0x40})}});
    const std::int64_t two = static_cast<std::int64_t>(b.size());
    // The 0x01 header holds the name, 0x50 the Unix permissions and 0x51 the group and user ids.
    putLhaMember2(b, {{0x01, "TWO.TXT"}, {0x50, bytesOf({0xED, 0x81})}, {0x51, bytesOf({100, 0, 200, 1})}}, 7, 9,
                  86400, "-lh1-");
    const std::int64_t end = static_cast<std::int64_t>(b.size());
    // A size byte of 0 after the last member ends the archive.
    put8(b, 0);
    MemoryBytes in(b);

    const lha::ReadResult r0 = lha::readHeader(in, 0);
    ASSERT_TRUE(r0.ok());
    EXPECT_EQ(r0.header.level, 0);
    EXPECT_EQ(r0.header.methodId, "-lh5-");
    EXPECT_EQ(r0.header.methodDigit(), '5');
    EXPECT_EQ(r0.header.packedSize, 10);
    EXPECT_EQ(r0.header.originalSize, 30u);
    EXPECT_EQ(r0.header.stamp, kStamp);
    EXPECT_FALSE(r0.header.stampIsUnixTime());
    EXPECT_EQ(r0.header.attribute, 0x20);
    EXPECT_EQ(r0.header.fileCrc, 0xBEEF);
    EXPECT_FALSE(r0.header.osId.has_value());
    EXPECT_EQ(r0.header.checksumMatches, true);
    EXPECT_EQ(r0.header.name(), "ZERO.TXT");
    EXPECT_EQ(r0.header.dataOffset, 22 + 8 + 2);  // fixed fields, name, CRC
    EXPECT_EQ(r0.header.nextHeaderOffset, one);

    const lha::ReadResult r1 = lha::readHeader(in, one);
    ASSERT_TRUE(r1.ok());
    EXPECT_EQ(r1.header.level, 1);
    EXPECT_EQ(r1.header.osId, 'M');
    EXPECT_EQ(r1.header.extendedHeaderCount, 2);
    // Level 1 counts its extended headers in the stored packed size; the data are the rest.
    EXPECT_EQ(r1.header.storedPackedSize, 12u + (3 + 4) + (3 + 4));
    EXPECT_EQ(r1.header.packedSize, 12);
    EXPECT_EQ(r1.header.name(), "DIR\\ONE.TXT");
    // The four bytes 10 20 30 40 read little-endian give 0x40302010.
    EXPECT_EQ(r1.header.unixTime, 0x40302010u);
    // The 12 data bytes are the last bytes of the member.
    EXPECT_EQ(r1.header.dataOffset, two - 12);
    EXPECT_EQ(r1.header.nextHeaderOffset, two);

    const lha::ReadResult r2 = lha::readHeader(in, two);
    ASSERT_TRUE(r2.ok());
    EXPECT_EQ(r2.header.level, 2);
    EXPECT_EQ(r2.header.osId, 'U');
    EXPECT_TRUE(r2.header.stampIsUnixTime());
    EXPECT_EQ(r2.header.stamp, 86400u);
    EXPECT_EQ(r2.header.fileCrc, 0xCAFE);
    // Level 2 has no header checksum, so nothing is stored here rather than false.
    EXPECT_FALSE(r2.header.checksumMatches.has_value());
    EXPECT_EQ(r2.header.name(), "TWO.TXT");
    EXPECT_EQ(r2.header.unixPermissions, 0x81ED);  // a regular file, rwxr-xr-x
    EXPECT_EQ(r2.header.unixGroupId, 100);
    // The bytes 200, 1 read little-endian give 200 + 256 = 456.
    EXPECT_EQ(r2.header.unixUserId, 456);
    EXPECT_EQ(r2.header.dataOffset, end - 7);
    EXPECT_EQ(r2.header.nextHeaderOffset, end);

    EXPECT_EQ(lha::readHeader(in, end).status, lha::ReadStatus::EndOfArchive);
}

TEST(LhaUnit, NamesFoldersAndLinks) {
    struct Case {
        const char* label;
        std::string method, name;
        std::vector<LhaExtended> ext;
        std::string expected;
        bool folderEntry;
    };
    const std::vector<Case> cases{
        {"0xFF in a level-0 name", "-lh0-", "A\xff" "B.TXT", {}, "A\\B.TXT", false},
        {"slashes", "-lh0-", "a/b/c", {}, "a\\b\\c", false},
        {"CP437", "-lh0-", "K\x84SE", {}, "K\xc3\xa4SE", false},
        {"UTF-8 stays", "-lh0-", "caf\xc3\xa9", {}, "caf\xc3\xa9", false},
        {"folder header", "-lh5-", "F", {{0x02, "A\xff" "B\xff"}}, "A\\B\\F", false},
        {"folder without its last 0xFF", "-lh5-", "F", {{0x02, "A\xff" "B"}}, "A\\B\\F", false},
        {"name header replaces the base name", "-lh5-", "SHORT", {{0x01, "a long name.text"}}, "a long name.text", false},
        {"empty name header keeps it", "-lh5-", "SHORT", {{0x01, ""}}, "SHORT", false},
        {"folder entry", "-lhd-", "", {{0x02, "DIR\xff"}}, "DIR\\", true},
        {"symbolic link", "-lhd-", "", {{0x01, "link|../target"}}, "link", true},
        {"a bar in a file name stays", "-lh5-", "a|b", {}, "a|b", false},
    };
    // Each case becomes a single level-1 member read from offset 0.
    for (const Case& c : cases) {
        Bytes b;
        putLhaMember01(b, 1, c.name, 0, 0, c.method, c.ext);
        MemoryBytes in(b);
        const lha::ReadResult r = lha::readHeader(in, 0);
        ASSERT_TRUE(r.ok()) << c.label;
        EXPECT_EQ(r.header.name(), c.expected) << c.label;
        EXPECT_EQ(r.header.isFolderEntry(), c.folderEntry) << c.label;
    }
}

// build fills an empty buffer with the bytes to read.
struct DamageCase {
    const char* label;
    std::function<void(Bytes&)> build;
    lha::ReadStatus status;
};

TEST(LhaUnit, DamagedAndUnsupportedHeadersSayWhich) {
    const auto level1WithFolder = [](Bytes& b) { putLhaMember01(b, 1, "X", 4, 4, "-lh0-", {{0x02, "D\xff"}}); };
    // The base header of a level-1 member ends with the size of its first extended header.
    const auto setFirstExtSize = [](Bytes& b, unsigned size) {
        // The size byte counts the bytes after the first two, so the base header ends at b[0] + 2
        // and its last two bytes are the first extended header's size.
        const std::size_t at = 2 + b[0] - 2;
        b[at] = static_cast<std::uint8_t>(size);
        b[at + 1] = static_cast<std::uint8_t>(size >> 8);
    };
    // In a level-0 or level-1 member, offset 20 holds the level and 21 the name length.
    const std::vector<DamageCase> cases{
        {"size byte 0", [](Bytes& b) { b.assign(30, 0); }, lha::ReadStatus::EndOfArchive},
        {"fewer than 22 bytes", [](Bytes& b) { putLhaMember01(b, 0, "X", 0, 0); b.resize(21); },
         lha::ReadStatus::EndOfArchive},
        {"level 3", [](Bytes& b) { putLhaMember01(b, 0, "X", 0, 0); b[20] = 3; }, lha::ReadStatus::UnsupportedLevel},
        {"unknown level", [](Bytes& b) { putLhaMember01(b, 0, "X", 0, 0); b[20] = 0x7F; },
         lha::ReadStatus::UnsupportedLevel},
        {"name past the header", [](Bytes& b) { putLhaMember01(b, 0, "NAME", 1, 1); b[21] = 200; },
         lha::ReadStatus::Damaged},
        {"header cut", [](Bytes& b) { putLhaMember01(b, 0, "A LONGER NAME", 0, 0); b.resize(25); },
         lha::ReadStatus::Damaged},
        {"extended size 1", [&](Bytes& b) { level1WithFolder(b); setFirstExtSize(b, 1); }, lha::ReadStatus::Damaged},
        {"extended size 2", [&](Bytes& b) { level1WithFolder(b); setFirstExtSize(b, 2); }, lha::ReadStatus::Damaged},
        {"extended size past the member", [&](Bytes& b) { level1WithFolder(b); setFirstExtSize(b, 0xFFFF); },
         lha::ReadStatus::Damaged},
        {"level 2 total under 26", [](Bytes& b) { putLhaMember2(b, {}, 0, 0, 0); b[0] = 25; b[1] = 0; },
         lha::ReadStatus::Damaged},
        {"level 2 extended headers past the total",
         [](Bytes& b) { putLhaMember2(b, {{0x01, "NAME"}}, 0, 0, 0); b[0] = 27; b[1] = 0; },
         lha::ReadStatus::Damaged},
        {"level 2 total past the file", [](Bytes& b) { putLhaMember2(b, {{0x01, "N"}}, 0, 0, 0); b[0] = 0xFF; b[1] = 0xFF; },
         lha::ReadStatus::Ok},  // the headers read fine; the data offset lies past the end
    };
    // Each case starts from an empty buffer.
    for (const DamageCase& c : cases) {
        Bytes b;
        c.build(b);
        MemoryBytes in(b);
        EXPECT_EQ(lha::readHeader(in, 0).status, c.status) << c.label;
    }
}

TEST(LhaUnit, HugeSizesNeverWrapTheOffsets) {
    Bytes b;
    putLhaMember01(b, 0, "BIG", 0, 0);
    // Offset 7 holds the stored packed size; its largest value is added in 64 bits.
    set32(b, 7, 0xFFFFFFFF);
    MemoryBytes in(b);
    const lha::ReadResult r = lha::readHeader(in, 0);
    ASSERT_TRUE(r.ok());
    // The data start right after the header, so the next header lies the header size plus
    // 0xFFFFFFFF bytes on.
    EXPECT_EQ(r.header.nextHeaderOffset, static_cast<std::int64_t>(b.size()) + 0xFFFFFFFFll);
}

TEST(LhaUnit, TheChecksumOfLevelsZeroAndOneIsChecked) {
    Bytes b;
    putLhaMember01(b, 1, "X", 0, 0);
    // Changing byte 1 makes the stored and computed checksums disagree; the header then reports
    // checksumMatches as false.
    b[1] ^= 1;
    MemoryBytes in(b);
    EXPECT_EQ(lha::readHeader(in, 0).header.checksumMatches, false);
}

} // namespace
} // namespace varno::testing
