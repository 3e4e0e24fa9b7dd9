/*
 * Tests the reader that pulls one string out of a PE executable's string-table resources, both
 * from a byte buffer (peStringResource) and from a path (peStringResourceFromFile), returning
 * nullopt when any step fails. Real fixtures check correct reads. SyntheticPe builds a minimal
 * image whose header offsets are all known, so each parameterised damage case can corrupt one
 * field and expect refusal. A final sweep feeds every prefix and single-byte corruption of the
 * fixtures to the reader, checking that damage never yields text the whole image lacks.
 */
#include "platform/pe_resources.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace varno::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A fixture that cannot be opened gives an empty buffer, which callers catch with
// ASSERT_FALSE(image.empty()).
Bytes readFixture(const std::string& name) {
    std::ifstream in(std::string(VARNO_FIXTURES_DIR) + "/detect/" + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Little-endian writers, matching how PE fields are stored: put16 keeps only the low 16 bits of v,
// and put32 writes the low half then the high half, so put32(b, 0, 0x1000) gives the bytes 00 10
// 00 00.
void put16(Bytes& b, std::size_t at, std::uint32_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
    put16(b, at, v & 0xFFFF);
    put16(b, at + 2, v >> 16);
}

// A minimal PE32 image with one .rsrc section holding one string block (ids 0-15) in one
// language. The offsets are public so tests can break exactly one thing.
struct SyntheticPe {
    // The offset field at 0x3C (written in the constructor) points here; the 4-byte signature is
    // followed by the 20-byte COFF header, then the 224-byte optional header, then the section
    // table.
    static constexpr std::size_t kPeAt = 0x40;
    static constexpr std::size_t kCoffAt = kPeAt + 4;
    static constexpr std::size_t kOptionalAt = kCoffAt + 20;
    static constexpr std::size_t kOptionalSize = 224;
    static constexpr std::size_t kSectionTableAt = kOptionalAt + kOptionalSize;
    // The section's raw data starts at file offset 0x200 and is mapped at RVA 0x1000, so an RVA r
    // inside it lies at file offset r - 0x1000 + 0x200.
    static constexpr std::size_t kRsrcFileAt = 0x200;
    static constexpr std::uint32_t kRsrcRva = 0x1000;
    // Inside the section: root dir, type dir, block dir, data entry, string block.
    static constexpr std::size_t kRoot = 0x00, kTypeDir = 0x18, kBlockDir = 0x30, kDataEntry = 0x48,
                                 kBlock = 0x58;

    // The whole image; damage cases change it in place through the offsets above.
    Bytes bytes;

    explicit SyntheticPe(const std::vector<std::u16string>& strings) {
        // Each of the 16 slots holds a 16-bit length in UTF-16 units followed by that many
        // little-endian units, and slots past the given strings get length 0. For {u"0", u"12345"}
        // that is 4 + 12 + 14 * 2 = 44 bytes.
        Bytes block;
        for (int i = 0; i < 16; ++i) {
            const std::u16string s = i < static_cast<int>(strings.size()) ? strings[i] : u"";
            block.push_back(static_cast<std::uint8_t>(s.size()));
            block.push_back(static_cast<std::uint8_t>(s.size() >> 8));
            for (char16_t c : s) {
                block.push_back(static_cast<std::uint8_t>(c));
                block.push_back(static_cast<std::uint8_t>(c >> 8));
            }
        }
        // The section runs from the root directory to the end of the block, so for that 44-byte
        // block rsrcSize = 0x58 + 44 = 132 and the image is 0x200 + 132 = 644 bytes.
        const std::size_t rsrcSize = kBlock + block.size();
        bytes.assign(kRsrcFileAt + rsrcSize, 0);
        bytes[0] = 'M';
        bytes[1] = 'Z';
        // Offset 0x3C tells the reader where the PE signature lies; the "wrong PE signature" case
        // changes one byte of the value written next.
        put32(bytes, 0x3C, kPeAt);
        put32(bytes, kPeAt, 0x00004550);
        put16(bytes, kCoffAt, 0x14C);
        put16(bytes, kCoffAt + 2, 1);  // sections
        put16(bytes, kCoffAt + 16, kOptionalSize);
        put16(bytes, kOptionalAt, 0x10B);
        // Optional offset 92 holds the number of data directories, and directory 2 (at 96 + 2 * 8)
        // gets the resource RVA and size. The damage cases hide that entry by cutting the count to
        // 2 or the header size to 96 + 16.
        put32(bytes, kOptionalAt + 92, 16);  // data directories
        put32(bytes, kOptionalAt + 96 + 2 * 8, kRsrcRva);
        put32(bytes, kOptionalAt + 96 + 2 * 8 + 4, static_cast<std::uint32_t>(rsrcSize));
        // One section header: virtual size at +8, RVA at +12, raw size at +16 and raw file offset
        // at +20. Virtual and raw sizes are equal, so no part of the resources lies beyond the
        // file data.
        const std::size_t s = kSectionTableAt;
        std::copy_n(".rsrc", 5, bytes.begin() + static_cast<std::ptrdiff_t>(s));
        put32(bytes, s + 8, static_cast<std::uint32_t>(rsrcSize));
        put32(bytes, s + 12, kRsrcRva);
        put32(bytes, s + 16, static_cast<std::uint32_t>(rsrcSize));
        put32(bytes, s + 20, kRsrcFileAt);
        // There are three directory levels, each with one id entry: type 6 (the "no string type"
        // case changes it to 3), then block id 1, which holds ids 0-15, then one language whose
        // entry is a leaf pointing at the data entry. The high bit 0x80000000 marks a
        // subdirectory.
        directory(kRoot, 6, 0x80000000u | kTypeDir);
        directory(kTypeDir, 1, 0x80000000u | kBlockDir);
        directory(kBlockDir, 0x409, kDataEntry);
        // The data entry holds the block's RVA (0x1000 + 0x58) at +0 and its byte size at +4.
        put32(bytes, kRsrcFileAt + kDataEntry, kRsrcRva + kBlock);
        put32(bytes, kRsrcFileAt + kDataEntry + 4, static_cast<std::uint32_t>(block.size()));
        std::copy(block.begin(), block.end(), bytes.begin() + static_cast<std::ptrdiff_t>(kRsrcFileAt + kBlock));
    }

    // A directory with one id entry.
    void directory(std::size_t at, std::uint32_t id, std::uint32_t target) {
        // The named-entry count at +12 stays 0 and the id-entry count at +14 is 1; the single
        // 8-byte entry at +16 holds the id and the target offset within the section.
        put16(bytes, kRsrcFileAt + at + 14, 1);
        put32(bytes, kRsrcFileAt + at + 16, id);
        put32(bytes, kRsrcFileAt + at + 20, target);
    }
    // Turns an offset inside the section into a file offset, e.g. rsrc(kBlock) = 0x200 + 0x58 =
    // 0x258.
    std::size_t rsrc(std::size_t offset) const { return kRsrcFileAt + offset; }
};

// One real-executable case; an expected nullopt means the reader must find no string for that id.
struct FixtureString {
    const char* file;
    std::uint32_t id;
    std::optional<std::string> expected;
};

class PeFixtureStrings : public testing::TestWithParam<FixtureString> {};

// Executables made by mingw-w64 (tests/fixtures/detect/make_fixtures.sh): both image kinds,
// both string blocks, empty slots, and text outside ASCII (including a surrogate pair).
TEST_P(PeFixtureStrings, ReadsStringTableOfRealExecutable) {
    const FixtureString& c = GetParam();
    const Bytes image = readFixture(c.file);
    ASSERT_FALSE(image.empty()) << c.file;
    // The in-memory reader and the path reader must agree on every case.
    EXPECT_EQ(peStringResource(image, c.id), c.expected) << c.file << " id " << c.id;
    EXPECT_EQ(peStringResourceFromFile(std::string(VARNO_FIXTURES_DIR) + "/detect/" + c.file, c.id),
              c.expected);
}

// Ids 16 and 17 lie in the second block of 16. Ids 0, 3 and 16 are empty slots that exist, so they
// read as an empty string rather than nullopt. Ids 40 and 0x10000, and id 1 of plain32.exe, must
// give nullopt.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, PeFixtureStrings,
    testing::Values(FixtureString{"strings32.exe", 1, "12345"}, FixtureString{"strings32.exe", 2, "hello"},
                    FixtureString{"strings32.exe", 3, ""}, FixtureString{"strings32.exe", 0, ""},
                    FixtureString{"strings32.exe", 4, "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC\xF0\x9D\x84\x9E"},
                    FixtureString{"strings32.exe", 17, "next block"}, FixtureString{"strings32.exe", 16, ""},
                    FixtureString{"strings32.exe", 40, std::nullopt},
                    FixtureString{"strings32.exe", 0x10000, std::nullopt},
                    FixtureString{"strings64.exe", 1, "12345"}, FixtureString{"strings64.exe", 17, "next block"},
                    FixtureString{"strings64.exe", 4, "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC\xF0\x9D\x84\x9E"},
                    FixtureString{"plain32.exe", 1, std::nullopt}));

TEST(PeStringResource, NotAnExecutable) {
    // An empty buffer, a bare two-byte header, a changed first byte, a missing path and a folder
    // path each give nullopt rather than an error.
    EXPECT_EQ(peStringResource(Bytes{}, 1), std::nullopt);
    EXPECT_EQ(peStringResource(Bytes{'M', 'Z'}, 1), std::nullopt);
    Bytes notPe = readFixture("strings32.exe");
    notPe[0] = 'Z';
    EXPECT_EQ(peStringResource(notPe, 1), std::nullopt);
    EXPECT_EQ(peStringResourceFromFile("/nonexistent/varno/x.exe", 1), std::nullopt);
    EXPECT_EQ(peStringResourceFromFile("/", 1), std::nullopt);  // a folder
}

TEST(PeStringResource, SyntheticImageReadsEverySlot) {
    // Slot 4 keeps its embedded NUL because the u16string is built with an explicit length of 3.
    // Slot 15 comes after the five given strings, so it has length 0 and reads as empty.
    const SyntheticPe pe({u"zero", u"12345", u"", u"\u00e9t\u00e9", std::u16string(u"a\0b", 3)});
    EXPECT_EQ(peStringResource(pe.bytes, 0), "zero");
    EXPECT_EQ(peStringResource(pe.bytes, 1), "12345");
    EXPECT_EQ(peStringResource(pe.bytes, 2), "");
    EXPECT_EQ(peStringResource(pe.bytes, 3), "\xC3\xA9t\xC3\xA9");
    EXPECT_EQ(peStringResource(pe.bytes, 4), std::string("a\0b", 3));
    EXPECT_EQ(peStringResource(pe.bytes, 15), "");
    EXPECT_EQ(peStringResource(pe.bytes, 16), std::nullopt);  // block 2 does not exist
}

TEST(PeStringResource, LoneSurrogatesBecomeReplacementCharacters) {
    // 0xD800 is followed by 'x' rather than a low surrogate, and 0xDC00 has no high surrogate
    // before it, so each one is converted alone to U+FFFD, whose UTF-8 form is EF BF BD.
    const SyntheticPe pe({std::u16string{char16_t(0xD800), u'x', char16_t(0xDC00)}});
    EXPECT_EQ(peStringResource(pe.bytes, 0), "\xEF\xBF\xBDx\xEF\xBF\xBD");
}

// Each case breaks one link of the chain from the MZ header to the string text; the
// reader must refuse (nullopt) rather than read elsewhere.
struct Damage {
    // Text printed when a case fails; apply corrupts the synthetic image in place.
    const char* what;
    void (*apply)(SyntheticPe&);
};

class PeDamage : public testing::TestWithParam<Damage> {};

TEST_P(PeDamage, IsRefused) {
    SyntheticPe pe({u"0", u"12345"});
    // The undamaged image must read first, so a refusal after apply comes from the damage and not
    // from the builder.
    ASSERT_EQ(peStringResource(pe.bytes, 1), "12345");
    GetParam().apply(pe);
    EXPECT_EQ(peStringResource(pe.bytes, 1), std::nullopt) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(
    Hostile, PeDamage,
    testing::Values(
        Damage{"PE header offset past the end", [](SyntheticPe& p) { put32(p.bytes, 0x3C, 0xFFFFFFF0u); }},
        Damage{"PE header offset near the end", [](SyntheticPe& p) {
                   // size - 3 leaves fewer than the 4 bytes the signature needs.
                   put32(p.bytes, 0x3C, static_cast<std::uint32_t>(p.bytes.size() - 3)); }},
        Damage{"wrong PE signature", [](SyntheticPe& p) { p.bytes[SyntheticPe::kPeAt + 2] = 1; }},
        Damage{"unknown optional header magic", [](SyntheticPe& p) { put16(p.bytes, SyntheticPe::kOptionalAt, 0x107); }},
        Damage{"optional header too short for the resource entry", [](SyntheticPe& p) {
                   // 96 + 16 bytes end after data directory 1, so directory 2, the resources, lies
                   // outside the header.
                   put16(p.bytes, SyntheticPe::kCoffAt + 16, 96 + 16); }},
        Damage{"optional header longer than the file", [](SyntheticPe& p) {
                   put16(p.bytes, SyntheticPe::kCoffAt + 16, 0xFFFF); }},
        Damage{"only two data directories", [](SyntheticPe& p) { put32(p.bytes, SyntheticPe::kOptionalAt + 92, 2); }},
        Damage{"no resource directory", [](SyntheticPe& p) { put32(p.bytes, SyntheticPe::kOptionalAt + 112, 0); }},
        Damage{"section table past the end", [](SyntheticPe& p) { put16(p.bytes, SyntheticPe::kCoffAt + 2, 0xFFFF); }},
        Damage{"no section holds the resources", [](SyntheticPe& p) { put16(p.bytes, SyntheticPe::kCoffAt + 2, 0); }},
        Damage{"section raw data past the end", [](SyntheticPe& p) {
                   put32(p.bytes, SyntheticPe::kSectionTableAt + 20, 0x7FFFFF00); }},
        Damage{"resources in the zero-filled tail of a section", [](SyntheticPe& p) {
                   // Raw size 0x10 with virtual size 0x10000: the resource RVA maps past the
                   // section's file data, into a part that exists only in memory.
                   put32(p.bytes, SyntheticPe::kSectionTableAt + 16, 0x10);
                   put32(p.bytes, SyntheticPe::kSectionTableAt + 8, 0x10000); }},
        Damage{"absurd entry count in the root", [](SyntheticPe& p) {
                   // Both entry counts set to their maximum make the entry table run far past the
                   // section.
                   put16(p.bytes, p.rsrc(SyntheticPe::kRoot + 12), 0xFFFF);
                   put16(p.bytes, p.rsrc(SyntheticPe::kRoot + 14), 0xFFFF); }},
        Damage{"no string type", [](SyntheticPe& p) { put32(p.bytes, p.rsrc(SyntheticPe::kRoot + 16), 3); }},
        Damage{"type entry is a named entry", [](SyntheticPe& p) {
                   // With the high bit set, the id field reads as a name, so no id entry matches
                   // the string type.
                   put32(p.bytes, p.rsrc(SyntheticPe::kRoot + 16), 0x80000006u); }},
        Damage{"type entry is a leaf", [](SyntheticPe& p) {
                   put32(p.bytes, p.rsrc(SyntheticPe::kRoot + 20), SyntheticPe::kDataEntry); }},
        Damage{"type directory points at the root (a loop)", [](SyntheticPe& p) {
                   // 0x80000000 with offset 0 sends the type entry back to the root directory.
                   put32(p.bytes, p.rsrc(SyntheticPe::kRoot + 20), 0x80000000u); }},
        Damage{"block directory points back at itself", [](SyntheticPe& p) {
                   // The type directory's entry, id 1, is pointed back at the type directory
                   // itself, so the walk would never reach a leaf.
                   put32(p.bytes, p.rsrc(SyntheticPe::kTypeDir + 16), 1);
                   put32(p.bytes, p.rsrc(SyntheticPe::kTypeDir + 20), 0x80000000u | SyntheticPe::kTypeDir); }},
        Damage{"subdirectory offset past the section", [](SyntheticPe& p) {
                   put32(p.bytes, p.rsrc(SyntheticPe::kRoot + 20), 0xFFFFFFF0u); }},
        Damage{"language directory empty", [](SyntheticPe& p) { put16(p.bytes, p.rsrc(SyntheticPe::kBlockDir + 14), 0); }},
        Damage{"language entry is a folder", [](SyntheticPe& p) {
                   put32(p.bytes, p.rsrc(SyntheticPe::kBlockDir + 20), 0x80000000u | SyntheticPe::kRoot); }},
        Damage{"data entry past the section", [](SyntheticPe& p) {
                   put32(p.bytes, p.rsrc(SyntheticPe::kBlockDir + 20), 0x7FFFFFF0); }},
        Damage{"string block RVA outside every section", [](SyntheticPe& p) {
                   // RVA 0x90000000 lies in no section, so it maps to no file offset.
                   put32(p.bytes, p.rsrc(SyntheticPe::kDataEntry), 0x90000000u); }},
        Damage{"string block larger than the section", [](SyntheticPe& p) {
                   put32(p.bytes, p.rsrc(SyntheticPe::kDataEntry + 4), 0xFFFFFFFF);
                   // The size claims 0xFFFFFFFF bytes and slot 1's length at kBlock + 4 becomes
                   // 0xFFFF, so only the section bound can stop the read.
                   put32(p.bytes, p.rsrc(SyntheticPe::kBlock + 2 + 2 * 1), 0xFFFF); }},
        Damage{"string length past the block", [](SyntheticPe& p) {
                   // kBlock + 4 is slot 1's length, after slot 0's length and its one unit.
                   put16(p.bytes, p.rsrc(SyntheticPe::kBlock + 4), 0xFFFF); }},
        Damage{"earlier string runs past the block", [](SyntheticPe& p) {
                   // Slot 0 claims 0x8000 units, so stepping over it to reach slot 1 leaves the
                   // block.
                   put16(p.bytes, p.rsrc(SyntheticPe::kBlock), 0x8000); }},
        Damage{"block size cuts the string", [](SyntheticPe& p) {
                   // 10 bytes cover slot 0 (2 + 2), slot 1's length (2) and only 4 of the 10 bytes
                   // of its text.
                   put32(p.bytes, p.rsrc(SyntheticPe::kDataEntry + 4), 2 + 2 + 2 + 4); }}));

// Every prefix of real executables, and every single byte set to 0xFF or 0x80: nothing may
// read outside the image (the sanitizer build checks), and a cut image never yields text
// that the whole one does not have.
TEST(PeStringResource, SurvivesTruncationAndByteDamage) {
    for (const char* name : {"strings32.exe", "strings64.exe"}) {
        const Bytes image = readFixture(name);
        ASSERT_FALSE(image.empty());
        for (std::size_t n = 0; n < image.size(); ++n) {
            const Bytes cut(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(n));
            // A prefix may give nullopt or the full "12345", but never shorter or other text.
            const std::optional<std::string> s = peStringResource(cut, 1);
            if (s) {
                EXPECT_EQ(*s, "12345") << name << " cut at " << n;
            }
        }
        for (std::size_t i = 0; i < image.size(); ++i) {
            for (std::uint8_t v : {std::uint8_t{0xFF}, std::uint8_t{0x80}}) {
                Bytes damaged = image;
                damaged[i] = v;
                // The results are discarded; these calls only have to stay inside the buffer.
                for (std::uint32_t id : {1u, 17u}) (void)peStringResource(damaged, id);
            }
        }
    }
}

} // namespace
} // namespace varno::platform
