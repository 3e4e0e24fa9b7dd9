// HA walker and format unit. No HA writer is at hand, so the archives are built here byte by
// byte: members with folder paths, machine-specific blocks of DOS, Unix and odd lengths,
// a folder entry, every method, and damaged headers.
#include <gtest/gtest.h>

#include <fstream>

#include "archive/formats/ha.hpp"
#include "catalogue_builders.hpp"
#include "catalogue_test_context.hpp"
#include "common/scoped_temp_dir.hpp"
#include "common/scoped_time_zone.hpp"
#include "platform/datetime.hpp"
#include "vevar_listing.hpp"

namespace varno::testing {
namespace {

// The six members the HA tests share, each given as type, path, name, packed size, original size,
// CRC, Unix time and machine-specific block; path components end with 0xFF. The low nibble of each
// type is the method code (0x22 gives 2, 0x2E gives 14), and every type's high nibble is 2.
const std::vector<HaMember>& sample() {
    static const std::vector<HaMember> members{
        {0x22, "", "README.TXT", 120, 300, 0x11111111, 1709649020, {1, 0x20}},                  // DOS
        {0x20, "src\xFF" "lib\xFF", "Main.c", 40, 40, 0x22222222, 1000000000, {2, 0xA4, 0x81, 0, 0, 0, 0}},  // Unix
        {0x2E, "src\xFF", "lib", 0, 0, 0, 1500000000, {2, 0xED, 0x41}},                         // a folder
        {0x21, "", "NOTES", 7, 9, 0x33333333, 1600000000, {9, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},  // odd length
        {0x2F, "", "SPECIAL", 1, 1, 0x44444444, 1700000000, {}},
        {0x27, "", "FUTURE", 2, 2, 0x55555555, 1700000001, {1, 0}},
    };
    return members;
}

TEST(HaWalker, EveryMemberWithItsStoredTimeMethodAndPath) {
    // UTC0 makes local time equal UTC, so the first member's 1709649020 decodes to exactly the
    // parts checked at the end.
    varno::test::ScopedTimeZone utc("UTC0");
    MemoryCatalogue m(atHA, haArchive(sample()), "\\t\\A.HA");
    ASSERT_TRUE(m.walk());
    ASSERT_EQ(m.members.size(), sample().size());
    const char* names[] = {"README.TXT", "src\\lib\\Main.c", "src\\lib", "NOTES", "SPECIAL", "FUTURE"};
    // Type 0x27 has method code 7, which gets an empty method name.
    const char* methods[] = {"HSC", "Cpy", "Dir", "Asc", "Special", ""};
    // Members start right after the four-byte archive header, which holds the signature and the
    // member count.
    std::int64_t offset = 4;
    for (std::size_t i = 0; i < sample().size(); ++i) {
        const CatalogueEntry& e = m.members[i];
        const HaMember& h = sample()[i];
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(e.fileName, names[i]);
        EXPECT_EQ(e.methodName, methods[i]);
        EXPECT_EQ(e.methodCode, h.type & 15);
        EXPECT_EQ(e.versionMadeBy, 2);
        EXPECT_EQ(e.packedSize, h.packed);
        EXPECT_EQ(e.unpackedSize, h.original);
        EXPECT_EQ(e.fileCrc, h.crc);
        EXPECT_EQ(e.fileDate, platform::unixTimeToLocalDateTime(h.mtime));
        EXPECT_EQ(e.offset, offset);
        EXPECT_EQ(e.isFolder, i == 2);
        // Each member is 17 fixed bytes, the path, the name, three more bytes and the machine
        // block, then its packed data; README.TXT gives 17 + 0 + 10 + 3 + 2 + 120 = 152, so Main.c
        // starts at 4 + 152 = 156.
        offset += 17 + static_cast<std::int64_t>(h.path.size() + h.name.size() + 3 + h.machine.size() + h.packed);
    }
    const DateTimeParts first = platform::decodeDateTime(m.members[0].fileDate);
    EXPECT_EQ(first.year, 2024);
    EXPECT_EQ(first.month, 3);
    EXPECT_EQ(first.day, 5);
    EXPECT_EQ(first.hour, 14);
    EXPECT_EQ(first.minute, 30);
    EXPECT_EQ(first.second, 20);
}

TEST(HaWalker, ListedThroughTheReaderWithTotals) {
    varno::test::ScopedTempDir dir;
    const Bytes bytes = haArchive(sample());
    std::ofstream(dir.host("A.HA"), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    const VevarListing l = listThroughVevar(dir.component("A.HA"));
    ASSERT_TRUE(l.activated);
    EXPECT_EQ(l.kind, atHA);
    EXPECT_EQ(l.members.size(), sample().size());
    EXPECT_EQ(l.totals, static_cast<int>(sample().size()));
    // Packed sizes are summed: 120 + 40 + 0 + 7 + 1 + 2 = 170, with the folder adding nothing.
    EXPECT_EQ(l.totalPacked, 120 + 40 + 7 + 1 + 2);
    EXPECT_TRUE(l.errors.empty());
}

// The member count bounds the walk; cut-off headers, unterminated names and sizes past the
// end end it quietly with what was listed.
TEST(HaWalker, CountsAndDamage) {
    const Bytes whole = haArchive(sample());
    // The second argument is the count written in the archive header: a count of 2 stops after two
    // members, while 60000 stops at the six that are really there.
    MemoryCatalogue m(atHA, haArchive(sample(), 2), "\\t\\A.HA");
    ASSERT_TRUE(m.walk());
    EXPECT_EQ(m.members.size(), 2u);
    m = MemoryCatalogue(atHA, haArchive(sample(), 60000), "\\t\\A.HA");
    ASSERT_TRUE(m.walk());
    EXPECT_EQ(m.members.size(), sample().size());

    // Every cut past the four-byte archive header must still walk, list at most all six members
    // and report nothing.
    for (std::size_t cut = 4; cut < whole.size(); ++cut) {
        m = MemoryCatalogue(atHA, Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut)), "\\t\\A.HA");
        ASSERT_TRUE(m.walk());
        EXPECT_LE(m.members.size(), sample().size());
        EXPECT_TRUE(m.errors.empty());
    }

    std::vector<HaMember> hostile = sample();
    // A packed size near 2^32 puts the next header far past the end; the member itself is still
    // listed.
    hostile[0].packed = 0xFFFFFFF0u;
    m = MemoryCatalogue(atHA, haArchive({hostile[0]}), "\\t\\A.HA");
    hostile[0].packed = 0;
    ASSERT_TRUE(m.walk());
    EXPECT_EQ(m.members.size(), 1u);  // listed; the next header lies past the end

    // Signature, a count of one, 17 header bytes of 0x20, then 3000 bytes with no NUL, so the name
    // never ends and no member is listed.
    Bytes unterminated{'H', 'A', 1, 0};
    unterminated.resize(4 + 17, 0x20);
    unterminated.resize(4 + 17 + 3000, 'x');
    m = MemoryCatalogue(atHA, unterminated, "\\t\\A.HA");
    ASSERT_TRUE(m.walk());
    EXPECT_TRUE(m.members.empty());
}

} // namespace
} // namespace varno::testing
