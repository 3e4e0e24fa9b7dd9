// The ARJ format unit on its own: every field of a header, the statuses of damaged headers,
// the main-header search an extractor runs, and volume names.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <limits>

#include "archive/formats/arj.hpp"
#include "catalogue_builders.hpp"

namespace varno::testing {
namespace {

// The offsets of the header ids in an archive made by arjArchive (main, members, end).
std::vector<std::int64_t> headerIds(const Bytes& b) {
    // Records the offset of each header read, including the one where reading stops, so an archive
    // with one member gives main, member, end.
    std::vector<std::int64_t> ids;
    MemoryBytes in(b);
    std::int64_t pos = 0;
    for (;;) {
        const arj::ReadResult r = arj::readHeader(in, pos);
        ids.push_back(pos);
        if (!r.ok()) break;
        // The main header's data offset is where the first member header starts; member headers
        // continue at their own next-header offset.
        pos = r.header.fileType == arj::kMainHeader ? r.header.dataOffset : r.header.nextHeaderOffset();
    }
    return ids;
}

TEST(ArjUnit, ReadsEveryFieldOfAMainAndALocalHeader) {
    ArjMember m{"DIR/F.TXT", "a note", 10, 20, 0xDEADBEEF};
    m.method = 2;
    // Garbled and volume flags are both set, so garbled() and continuesInNextVolume() can be
    // checked from one header.
    m.flags = arj::kFlagGarbled | arj::kFlagVolume;
    m.hostOs = 2;  // UNIX: the stamp is seconds since 1970
    // 34 instead of 30 leaves room for the four bytes read as resumePosition.
    m.firstHeaderSize = 34;
    m.extendedHeader = {1, 2, 3};
    const Bytes b = arjArchive({m}, "archive note");
    MemoryBytes in(b);

    const arj::ReadResult main = arj::readHeader(in, 0);
    ASSERT_TRUE(main.ok());
    EXPECT_EQ(main.header.fileType, arj::kMainHeader);
    EXPECT_EQ(main.header.name(), "A.ARJ");
    EXPECT_EQ(main.header.comment(), "archive note");
    EXPECT_TRUE(main.header.headerCrcMatches);
    EXPECT_FALSE(main.header.resumePosition.has_value());  // a 30-byte first header has none

    // Reads the member where the main header's data end, which also checks that offset.
    const arj::ReadResult r = arj::readHeader(in, main.header.dataOffset);
    ASSERT_TRUE(r.ok());
    const arj::Header& h = r.header;
    EXPECT_EQ(h.offset, main.header.dataOffset);
    EXPECT_EQ(h.firstHeaderSize, 34);
    EXPECT_EQ(h.archiverVersion, 11);
    EXPECT_EQ(h.minVersion, 1);
    EXPECT_EQ(h.method, 2);
    EXPECT_TRUE(h.garbled());
    EXPECT_TRUE(h.continuesInNextVolume());
    EXPECT_FALSE(h.isFolder());
    EXPECT_TRUE(h.stampIsUnixTime());
    EXPECT_EQ(h.stamp, kStamp);
    EXPECT_EQ(h.packedSize, 10u);
    EXPECT_EQ(h.originalSize, 20u);
    EXPECT_EQ(h.fileCrc, 0xDEADBEEFu);
    EXPECT_EQ(h.accessMode, 0x20);
    EXPECT_EQ(h.resumePosition, 0xAAAAAAAAu);  // the builder's filler in bytes 30-33
    EXPECT_EQ(h.name(), "DIR\\F.TXT");
    EXPECT_EQ(h.comment(), "a note");
    EXPECT_TRUE(h.headerCrcMatches);
    EXPECT_EQ(h.extendedHeaderCount, 1);
    // id, size, basic header, CRC, one extended header (size, 3 bytes, CRC), the 0 size.
    EXPECT_EQ(h.dataOffset, h.offset + 4 + h.basicSize + 4 + (2 + 3 + 4) + 2);
    // 10 is the member's packed size, so the data end where the next header starts.
    EXPECT_EQ(h.nextHeaderOffset(), h.dataOffset + 10);
    // The builder's end marker follows the member directly.
    EXPECT_EQ(arj::readHeader(in, h.nextHeaderOffset()).status, arj::ReadStatus::EndOfArchive);
}

TEST(ArjUnit, NamesAreDecodedOnceForEveryReader) {
    struct Case {
        std::string stored;
        std::string name;
    };
    for (const Case& c : std::vector<Case>{{"a/b/c.txt", "a\\b\\c.txt"},
                                           {"  padded.txt ", "padded.txt"},
                                           {"caf\xc3\xa9.txt", "caf\xc3\xa9.txt"},      // UTF-8 stays
                                           {"K\x84SE.TXT", "K\xc3\xa4SE.TXT"}}) {    // CP437 0x84 is a-umlaut
        const Bytes b = arjArchive({ArjMember{c.stored, "", 0, 0}});
        MemoryBytes in(b);
        // headerIds(b)[1] is the offset of the only member header.
        const arj::ReadResult r = arj::readHeader(in, headerIds(b)[1]);
        ASSERT_TRUE(r.ok()) << c.stored;
        EXPECT_EQ(r.header.name(), c.name);
    }
}

struct DamageCase {
    const char* label;
    // Called with a copy of the intact archive and the offset of its member header.
    std::function<void(Bytes&, std::int64_t member)> damage;
    arj::ReadStatus status;
};

TEST(ArjUnit, DamagedHeadersSayHow) {
    ArjMember m{"F", "", 4, 4};
    m.extendedHeader = {9, 9};
    const Bytes intact = arjArchive({m});
    const std::int64_t member = headerIds(intact)[1];
    // Writes v little-endian at at and at + 1.
    auto put16At = [](Bytes& b, std::int64_t at, unsigned v) {
        b[at] = static_cast<std::uint8_t>(v);
        b[at + 1] = static_cast<std::uint8_t>(v >> 8);
    };
    // Offsets relative to the member: +2 holds the basic header size, +4 the first header size
    // byte, and the basic header's 4-byte CRC and the extended header sizes follow the basic
    // header.
    const std::vector<DamageCase> cases{
        {"no id", [](Bytes& b, std::int64_t at) { b[at] = 0x61; }, arj::ReadStatus::NotAHeader},
        {"basic header over 2600", [&](Bytes& b, std::int64_t at) { put16At(b, at + 2, 2601); }, arj::ReadStatus::Damaged},
        {"basic header under 30", [&](Bytes& b, std::int64_t at) { put16At(b, at + 2, 29); }, arj::ReadStatus::Damaged},
        {"first header under 30", [](Bytes& b, std::int64_t at) { b[at + 4] = 29; }, arj::ReadStatus::Damaged},
        {"first header past the basic header", [](Bytes& b, std::int64_t at) { b[at + 4] = 200; },
         arj::ReadStatus::Damaged},
        {"basic header cut", [](Bytes& b, std::int64_t at) { b.resize(at + 20); }, arj::ReadStatus::Damaged},
        {"CRC cut", [](Bytes& b, std::int64_t at) { b.resize(at + 4 + (b[at + 2] | b[at + 3] << 8) + 2); },
         arj::ReadStatus::Damaged},
        {"extended header past the end",
         [&](Bytes& b, std::int64_t at) { put16At(b, at + 4 + (b[at + 2] | b[at + 3] << 8) + 4, 0xFFFF); },
         arj::ReadStatus::Damaged},
        {"end marker", [&](Bytes& b, std::int64_t at) { put16At(b, at + 2, 0); }, arj::ReadStatus::EndOfArchive},
    };
    // Each case damages a fresh copy, so one case cannot affect the next.
    for (const DamageCase& c : cases) {
        Bytes b = intact;
        c.damage(b, member);
        MemoryBytes in(b);
        EXPECT_EQ(arj::readHeader(in, member).status, c.status) << c.label;
    }
    MemoryBytes in(intact);
    // Offsets before the start or far past the end are reported as no header rather than read.
    EXPECT_EQ(arj::readHeader(in, -1).status, arj::ReadStatus::NotAHeader);
    EXPECT_EQ(arj::readHeader(in, std::numeric_limits<std::int64_t>::max()).status, arj::ReadStatus::NotAHeader);
}

TEST(ArjUnit, AHeaderWhoseCrcFailsIsReadAndFlagged) {
    ArjMember m{"F", "", 1, 1};
    m.badHeaderCrc = true;
    const Bytes b = arjArchive({m});
    MemoryBytes in(b);
    // A header whose CRC fails still reads as ok; only headerCrcMatches tells the caller.
    const arj::ReadResult r = arj::readHeader(in, headerIds(b)[1]);
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(r.header.headerCrcMatches);
}

// The extractor's search: from where the archive should start, byte by byte, for an id and
// a size whose basic header passes its CRC. Ids in front with a wrong CRC are passed by.
TEST(ArjUnit, FindsTheMainHeaderBehindUnknownBytesWithinTheScanLimit) {
    // Filler bytes that contain no header id.
    Bytes b(500, 0x90);
    const Bytes decoy = arjArchive({ArjMember{"DECOY", "", 0, 0}});
    // The decoy occupies offsets 100 to 139, so the filler at 200 to 203 is still free for the
    // next decoy.
    b.insert(b.begin() + 100, decoy.begin(), decoy.begin() + 40);  // a header cut short
    b[200] = 0x60;  // an id with an absurd size
    b[201] = 0xEA;
    b[202] = 0xFF;
    b[203] = 0xFF;
    // The real archive starts right after the 500 filler bytes and the 40 decoy bytes, at 540.
    const std::int64_t at = static_cast<std::int64_t>(b.size());
    const Bytes archive = arjArchive({ArjMember{"F", "", 1, 1}});
    b.insert(b.end(), archive.begin(), archive.end());
    MemoryBytes in(b);
    // The end bound is exclusive: the main header at at is found with at + 1 but not with at.
    EXPECT_EQ(arj::findMainHeader(in, 0, at + 1), at);
    EXPECT_EQ(arj::findMainHeader(in, at, at + 1), at);
    EXPECT_EQ(arj::findMainHeader(in, 0, at), std::nullopt);      // stops before it
    // Past the main header the next id with a good CRC is the first member's.
    EXPECT_EQ(arj::findMainHeader(in, at + 1, 1 << 20), at + headerIds(archive)[1]);
    // A negative start and a huge end are kept to the file's bounds, so the header at 540 is still
    // found.
    EXPECT_EQ(arj::findMainHeader(in, -10, std::numeric_limits<std::int64_t>::max()), at);
    // A start past the end finds nothing.
    EXPECT_EQ(arj::findMainHeader(in, at + 5, at + 1), std::nullopt);
}

// Per the table, the end is the file size minus 2, capped at 25000 for plain archives and at
// archiveStart + 24999 for self-extractors.
TEST(ArjUnit, MainHeaderScanEndFollowsTheFileSizeAndTheKind) {
    struct Case {
        std::int64_t size, archiveStart;
        bool selfExtracting;
        std::int64_t end;
    };
    // For example 100000 bytes with a self-extractor starting at 5001 gives 5001 + 24999 = 30000,
    // while the same file as a plain archive stops at 25000.
    for (const Case& c : std::vector<Case>{{1000, 1, false, 998},
                                           {25002, 1, false, 25000},
                                           {25003, 1, false, 25000},
                                           {100000, 5001, false, 25000},
                                           {100000, 5001, true, 30000},
                                           {2000, 1500, true, 1998}})
        EXPECT_EQ(arj::mainHeaderScanEnd(c.size, c.archiveStart, c.selfExtracting), c.end) << c.size;
}

// Two zero bytes before the id count as 2 bytes to skip; an id at the start gives 0.
TEST(ArjUnit, SelfExtractorsMayLeaveTwoBytesBeforeTheMainHeader) {
    EXPECT_EQ(arj::bytesBeforeMainHeader(std::array<std::uint8_t, 4>{0, 0, 0x60, 0xEA}), 2);
    EXPECT_EQ(arj::bytesBeforeMainHeader(std::array<std::uint8_t, 4>{0x60, 0xEA, 0x20, 0}), 0);
}

TEST(ArjUnit, VolumeNames) {
    // 1 to 99 give A and two digits, 100 to 999 give three digits, and 0, 1000 and negative
    // numbers give no extension.
    const std::vector<std::pair<std::int64_t, std::string>> extensions{
        {0, ""}, {1, "A01"}, {9, "A09"}, {10, "A10"}, {99, "A99"}, {100, "100"}, {999, "999"}, {1000, ""}, {-1, ""}};
    for (const auto& [n, ext] : extensions) EXPECT_EQ(arj::volumeExtension(n), ext) << n;

    struct Case {
        std::string next, first, expected;
    };
    // The next volume's extension takes the letter case of the first archive's extension; only the
    // dot in the last path component counts.
    for (const Case& c : std::vector<Case>{{"X.A01", "\\d\\x.arj", "X.a01"},
                                           {"X.A01", "\\d\\X.ARJ", "X.A01"},
                                           {"X.A01", "\\d.arj\\X", "X.A01"},  // the dot is in a folder
                                           {"X", "\\d\\x.arj", "X"}}) {
        std::string name = c.next;
        arj::matchExtensionCase(name, c.first);
        EXPECT_EQ(name, c.expected) << c.first;
    }
}

} // namespace
} // namespace varno::testing
