// The ARJ, LHA, ARC and ZOO format units read straight over the shared public fixtures and
// the project's own: every file the manifest lists comes out with its size, the header
// checks of intact archives pass (ARJ header CRCs, LHA checksums, ZOO offsets), data lie
// inside the file; then the same files cut short and bit-flipped must still read without
// a fault of the parser (the sanitizer build watches every access).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <limits>
#include <span>

#include "archive/formats/archive_bytes.hpp"
#include "common/fixture_manifest.hpp"
#include "common/scratch_folder.hpp"
#include "format_unit_walks.hpp"

namespace varno::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

enum class Family { Arj, Lha, Arc, Pak, Zoo };

struct FixtureCase {
    const char* file;  // under the shared fixtures
    Family family;
};

UnitWalk walk(Family family, ArchiveBytes& in) {
    switch (family) {
    case Family::Arj: {
        // A plain archive's main header is where the extractor's search starts.
        const std::optional<std::int64_t> main = arj::findMainHeader(in, 0, arj::mainHeaderScanEnd(in.volumeSize(), 1, false));
        return walkArj(in, main.value_or(0));
    }
    case Family::Lha: return walkLha(in, 0);
    case Family::Arc: return walkArc(in, 0, arc::Rules::Arc);
    case Family::Pak: return walkArc(in, 0, arc::Rules::Pak);
    case Family::Zoo: return walkZoo(in, 0);
    }
    return {};
}

std::string normalised(std::string name) {
    for (char& c : name) c = c == '/' ? '\\' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

Bytes readFixture(const std::string& path) { return varno::test::readWholeFile(path); }

class FormatUnitFixture : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(FormatUnitFixture, ListsTheManifestAndPassesItsHeaderChecks) {
    const std::string path = std::string(VARNO_SHARED_FIXTURES_DIR) + "/" + GetParam().file;
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "fixture missing: " << path;
    const Bytes bytes = readFixture(path);
    MemoryBytes in(bytes);
    const UnitWalk w = walk(GetParam().family, in);
    EXPECT_TRUE(w.faults.empty()) << w.faults.front();

    const std::vector<varno::test::ManifestMember> expected = varno::test::manifestMembers(GetParam().file);
    ASSERT_FALSE(expected.empty());
    std::size_t files = 0, folders = 0;
    for (const varno::test::ManifestMember& m : expected) {
        if (m.folder) {
            ++folders;
            continue;
        }
        ++files;
        const auto it = std::find_if(w.members.begin(), w.members.end(), [&](const UnitMember& u) {
            return !u.folder && normalised(u.name) == normalised(m.name);
        });
        ASSERT_NE(it, w.members.end()) << m.name;
        EXPECT_EQ(it->originalSize, m.size) << m.name;
    }
    // Nothing besides: the files, and one folder entry per folder the manifest names (LHA
    // folders and symbolic links are -lhd- entries).
    EXPECT_EQ(std::count_if(w.members.begin(), w.members.end(), [](const UnitMember& u) { return !u.folder; }),
              static_cast<std::ptrdiff_t>(files));
    if (GetParam().family == Family::Lha) {
        EXPECT_EQ(std::count_if(w.members.begin(), w.members.end(), [](const UnitMember& u) { return u.folder; }),
                  static_cast<std::ptrdiff_t>(folders));
    }
}

std::string caseName(const ::testing::TestParamInfo<FixtureCase>& p) {
    std::string n = p.param.file;
    for (char& c : n)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return n;
}

INSTANTIATE_TEST_SUITE_P(Shared, FormatUnitFixture,
                         ::testing::Values(FixtureCase{"arj/ARJ020B.ARJ", Family::Arj},
                                           FixtureCase{"arj/t.arj", Family::Arj},
                                           FixtureCase{"arj/p.arj", Family::Arj},
                                           FixtureCase{"lzh/LH0.LZH", Family::Lha},
                                           FixtureCase{"lzh/LH113.LZH", Family::Lha},
                                           FixtureCase{"lzh/LH5.LZH", Family::Lha},
                                           FixtureCase{"lzh/t.lzh", Family::Lha},
                                           FixtureCase{"lzh/test_read_format_lha_header0.lzh", Family::Lha},
                                           FixtureCase{"lzh/test_read_format_lha_header1.lzh", Family::Lha},
                                           FixtureCase{"lzh/test_read_format_lha_header2.lzh", Family::Lha},
                                           FixtureCase{"lzh/test_read_format_lha_lh0.lzh", Family::Lha},
                                           FixtureCase{"lzh/test_read_format_lha_lh6.lzh", Family::Lha},
                                           FixtureCase{"lzh/test_read_format_lha_lh7.lzh", Family::Lha},
                                           FixtureCase{"lzh/test_read_format_lha_withjunk.lzh", Family::Lha},
                                           FixtureCase{"arc/ARC521P.ARC", Family::Arc},
                                           FixtureCase{"arc/ARC601.ARC", Family::Arc},
                                           FixtureCase{"arc/PAK100.PAK", Family::Pak},
                                           FixtureCase{"arc/t.arc", Family::Arc},
                                           FixtureCase{"arc/p.arc", Family::Arc},
                                           FixtureCase{"zoo/TEST.zoo", Family::Zoo},
                                           FixtureCase{"zoo/t.zoo", Family::Zoo}),
                         caseName);

// Level 3 is recognised and refused at the first header, never misread as another level.
TEST(FormatUnitFixtureLevel3, IsRefusedAtTheFirstHeader) {
    const std::string path = std::string(VARNO_SHARED_FIXTURES_DIR) + "/lzh/test_read_format_lha_header3.lzh";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "fixture missing: " << path;
    const Bytes bytes = readFixture(path);
    MemoryBytes in(bytes);
    EXPECT_EQ(lha::readHeader(in, 0).status, lha::ReadStatus::UnsupportedLevel);
}

// The three-volume ARJ set of the project's fixtures: the member that continues says so in
// each part, the next volume's name comes from the unit, and the resume position of a
// continued part is read from its 34-byte first header.
TEST(FormatUnitArjVolumes, EachPartSaysWhetherItContinues) {
    const std::string dir = std::string(VARNO_FIXTURES_DIR) + "/catalogue/";
    std::vector<bool> continues;
    std::int64_t original = 0;
    for (const char* volume : {"vol.arj", "vol.a01", "vol.a02"}) {
        const Bytes bytes = readFixture(dir + volume);
        MemoryBytes in(bytes);
        const UnitWalk w = walkArj(in, 0);
        EXPECT_TRUE(w.faults.empty()) << volume << ": " << w.faults.front();
        const arj::ReadResult main = arj::readHeader(in, 0);
        ASSERT_TRUE(main.ok()) << volume;
        std::int64_t pos = main.header.dataOffset;
        for (arj::ReadResult r = arj::readHeader(in, pos); r.ok(); r = arj::readHeader(in, pos)) {
            if (r.header.name() == "ZEROS.BIN") {
                continues.push_back(r.header.continuesInNextVolume());
                original += r.header.packedSize;
                if (continues.size() > 1) {
                    EXPECT_TRUE(r.header.resumePosition.has_value()) << volume;
                }
            }
            pos = r.header.nextHeaderOffset();
        }
    }
    EXPECT_EQ(continues, (std::vector<bool>{true, true, false}));
    EXPECT_EQ(original, 25000);
}

// ---- damaged input --------------------------------------------------------------------------

// Runs every reading entry point of the family over bytes; only termination and memory
// safety are judged.
void readEverything(Family family, std::span<const std::uint8_t> bytes) {
    MemoryBytes in(bytes);
    (void)walk(family, in);
    switch (family) {
    case Family::Arj:
        (void)arj::findMainHeader(in, 0, arj::mainHeaderScanEnd(in.volumeSize(), 1, true));
        (void)arj::findMainHeader(in, -5, std::numeric_limits<std::int64_t>::max());
        break;
    case Family::Zoo: {
        const zoo::ArchiveHeader a = zoo::readArchiveHeader(in, 0);
        (void)zoo::readComment(in, a.commentOffset, a.commentLength);
        const zoo::EntryResult e = zoo::readEntry(in, a.firstEntryOffset);
        if (e.ok()) (void)zoo::readComment(in, e.entry.commentOffset, e.entry.commentLength);
        break;
    }
    default:
        break;
    }
}

TEST_P(FormatUnitFixture, SurvivesEveryCutAndManyFlippedBits) {
    const std::string path = std::string(VARNO_SHARED_FIXTURES_DIR) + "/" + GetParam().file;
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "fixture missing: " << path;
    Bytes bytes = readFixture(path);
    const std::span<const std::uint8_t> whole(bytes);
    // Cuts: every length through the first headers, then spread over the file.
    std::vector<std::size_t> cuts;
    for (std::size_t n = 0; n < std::min<std::size_t>(whole.size(), 300); ++n) cuts.push_back(n);
    for (std::size_t i = 1; i < 64; ++i) cuts.push_back(whole.size() * i / 64);
    for (const std::size_t n : cuts) readEverything(GetParam().family, whole.first(n));
    // Flips, each undone after its run: every bit of the first 128 bytes (main headers,
    // first member headers), then bytes spread over the file set to 0xFF (sizes and links
    // at their largest).
    const auto damagedRun = [&](std::size_t at, std::uint8_t value) {
        const std::uint8_t kept = bytes[at];
        bytes[at] = value;
        readEverything(GetParam().family, whole);
        bytes[at] = kept;
    };
    for (std::size_t at = 0; at < std::min<std::size_t>(bytes.size(), 128); ++at)
        for (int bit = 0; bit < 8; ++bit) damagedRun(at, static_cast<std::uint8_t>(bytes[at] ^ (1u << bit)));
    for (std::size_t i = 0; i < 256 && !bytes.empty(); ++i) damagedRun(bytes.size() * i / 256, 0xFF);
}

} // namespace
} // namespace varno::testing
