// TAR walker and format unit: archives from GNU tar and bsdtar in their formats (long names,
// the ustar prefix, pax records, hard and symbolic links, folders, a volume label) listed
// through TVevAR against the peers' own listings, and hand-made headers for what no peer
// writes: bad checksums, cut-off headers, base-256 and pax sizes, hostile long names.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "archive/catalogue/header_fields.hpp"
#include "archive/formats/tar.hpp"
#include "catalogue_builders.hpp"
#include "catalogue_test_context.hpp"
#include "common/run_program.hpp"
#include "common/scoped_temp_dir.hpp"
#include "common/scratch_folder.hpp"
#include "platform/datetime.hpp"
#include "vevar_listing.hpp"

namespace varno::testing {
namespace {

using varno::test::ScopedTempDir;
using varno::test::haveTool;
using varno::test::runQuiet;
using varno::test::shellQuote;

MemoryCatalogue walkTar(Bytes archive) {
    MemoryCatalogue m(atTAR, std::move(archive), "\\t\\A.TAR");
    m.walk();
    return m;
}

TEST(TarFormat, NumericFieldsOctalBase256AndDamage) {
    auto field = [](std::string s) { return Bytes(s.begin(), s.end()); };
    EXPECT_EQ(tar::numericField(field("0000644 ")), 0644);
    EXPECT_EQ(tar::numericField(field(std::string("   17\0\0\0", 8))), 017);
    EXPECT_EQ(tar::numericField(field(std::string(12, '\0'))), 0);
    EXPECT_EQ(tar::numericField(Bytes{0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x00}), 256);
    EXPECT_FALSE(tar::numericField(field("00008")).has_value());
    EXPECT_FALSE(tar::numericField(Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}).has_value());
    EXPECT_FALSE(tar::numericField(Bytes{0x80, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})
                     .has_value());  // past 2^62
}

TEST(TarFormat, PaxRecordsStopAtTheFirstMalformedOne) {
    const std::string good = paxRecord("path", "a/b c=d") + paxRecord("size", "12884901888") +
                             paxRecord("mtime", "1709649372.25") + paxRecord("linkpath", "t");
    const tar::PaxRecords r = tar::parsePaxRecords(good + "99 path=overlong\n" + paxRecord("path", "late"));
    EXPECT_EQ(r.path, "a/b c=d");
    EXPECT_EQ(r.size, 12884901888);
    EXPECT_EQ(r.mtime, 1709649372);
    EXPECT_EQ(r.linkPath, "t");
    for (const std::string bad : {"x path=a\n", "0 path=a\n", "9 patha\n", "8 path=a", "-5 path=a\n"})
        EXPECT_FALSE(tar::parsePaxRecords(bad).path.has_value()) << bad;
}

TEST(TarWalker, NamesFromLongNameHeadersPrefixAndPaxRecords) {
    const std::string longName(150, 'n');
    Bytes b;
    putTarMember(b, {"././@LongLink", static_cast<std::int64_t>(longName.size() + 1), 'L', "0", "gnu"},
                 longName + '\0');
    putTarMember(b, {"short-gnu", 3, '0', "14573166734", "gnu"}, "abc");
    putTarMember(b, {"leaf.txt", 2, '0', "14573166734", "ustar", "some/prefix/dir"}, "xy");
    const std::string pax = paxRecord("path", "pax/" + longName) + paxRecord("size", "4") + paxRecord("mtime", "86400");
    putTarMember(b, {"PaxHeaders/x", static_cast<std::int64_t>(pax.size()), 'x'}, pax);
    putTarMember(b, {"truncated-name", 99, '0'}, "four");  // the pax size wins
    putTarMember(b, {"folder/", 0, '5'});
    putTarMember(b, {"hard", 0, '1'});
    putTarMember(b, {"fifo", 0, '6'});
    putTarMember(b, {"label", 0, 'V'});
    putTarMember(b, {"last", 1, '0'}, "z");
    putTarEnd(b);
    const MemoryCatalogue m = walkTar(b);
    ASSERT_EQ(m.members.size(), 6u);
    EXPECT_EQ(m.members[0].fileName, longName);
    EXPECT_EQ(m.members[0].offset, 0);  // the entry starts at its long-name header
    EXPECT_EQ(m.members[0].packedSize, 3);
    EXPECT_EQ(m.members[1].fileName, "some\\prefix\\dir\\leaf.txt");
    EXPECT_EQ(m.members[2].fileName, "pax\\" + longName);
    EXPECT_EQ(m.members[2].unpackedSize, 4);
    EXPECT_EQ(platform::decodeDateTime(m.members[2].fileDate).year, 1970);
    EXPECT_EQ(m.members[3].fileName, "folder\\");
    EXPECT_TRUE(m.members[3].isFolder);
    EXPECT_EQ(m.members[3].methodName, "Dir");
    EXPECT_EQ(m.members[4].fileName, "hard");
    EXPECT_EQ(m.members[4].methodName, "Stored");
    EXPECT_EQ(m.members[5].fileName, "last");
    EXPECT_EQ(m.members[5].fileCrc, tar::decodeHeader(std::span<const std::uint8_t>(b).subspan(b.size() - 2048))->storedChecksum);
    EXPECT_TRUE(m.errors.empty());
}

TEST(TarWalker, HugeSizesFromBase256AndPaxDoNotOverflowTheWalk) {
    Bytes b;
    putTarMember(b, {"big-gnu", std::int64_t{1} << 40, '0', "14573166734", "gnu", "", true});
    putTarEnd(b);
    MemoryCatalogue m = walkTar(b);
    ASSERT_EQ(m.members.size(), 1u);
    EXPECT_EQ(m.members[0].unpackedSize, std::int64_t{1} << 40);

    Bytes p;
    const std::string pax = paxRecord("size", "4611686018427387904");  // 2^62: damage
    putTarMember(p, {"x", static_cast<std::int64_t>(pax.size()), 'x'}, pax);
    putTarMember(p, {"y", 1, '0'}, "y");
    putTarEnd(p);
    m = walkTar(p);
    ASSERT_EQ(m.members.size(), 1u);  // an unreadable pax size is ignored
    EXPECT_EQ(m.members[0].unpackedSize, 1);
}

// The header checksum is verified: a bad one ends the archive with "Bad file header"; a
// header cut off by the end of the file, a zero block or an empty name end it quietly.
TEST(TarWalker, DamagedHeadersEndTheArchive) {
    Bytes good;
    putTarMember(good, {"one", 5, '0'}, "11111");
    const std::size_t second = good.size();
    putTarMember(good, {"two", 5, '0'}, "22222");
    putTarMember(good, {"three", 0, '0'});
    putTarEnd(good);

    Bytes bad = good;
    bad[second + 10] ^= 0x01;
    MemoryCatalogue m = walkTar(bad);
    ASSERT_EQ(m.members.size(), 1u);
    ASSERT_EQ(m.errors.size(), 1u);
    EXPECT_EQ(m.errors[0].code, msg::BadFileHeader);
    EXPECT_FALSE(m.errors[0].raised);

    Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(second + 300));
    m = walkTar(cut);
    EXPECT_EQ(m.members.size(), 1u);
    EXPECT_TRUE(m.errors.empty());

    Bytes emptyName = good;
    emptyName[second] = 0;  // the checksum no longer matches either: damage comes first
    m = walkTar(emptyName);
    EXPECT_EQ(m.members.size(), 1u);

    // A long-name header whose data runs past the file or past any sane name.
    Bytes hostile;
    putTarMember(hostile, {"././@LongLink", std::int64_t{1} << 40, 'L', "0", "gnu"});
    putTarEnd(hostile);
    m = walkTar(hostile);
    EXPECT_TRUE(m.members.empty());
    EXPECT_EQ(m.errors.size(), 1u);
    Bytes longCut;
    putTarMember(longCut, {"././@LongLink", 4000, 'L', "0", "gnu"}, "abc");
    m = walkTar(longCut);
    EXPECT_TRUE(m.members.empty());
    EXPECT_TRUE(m.errors.empty());
}

// ---- peers -------------------------------------------------------------------------------

struct PeerTarMember {
    std::string name;  // component form
    char kind;         // first letter of the mode string
    std::int64_t size;
    std::string date, time;
};

// GNU tar's verbose listing: "mode uid/gid size YYYY-MM-DD HH:MM:SS name[ -> target | link to target]".
std::vector<PeerTarMember> gnuTarListing(const std::string& archive) {
    std::istringstream in(varno::test::runProgram("tar", {"--numeric-owner", "--full-time", "-tvf", archive}).out);
    std::vector<PeerTarMember> out;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string mode, owner, date, time;
        std::int64_t size = 0;
        f >> mode >> owner >> size >> date >> time;
        std::string name;
        std::getline(f, name);
        name.erase(0, name.find_first_not_of(' '));
        time.resize(std::min(time.size(), time.find('.')));  // pax times carry a fraction
        for (const char* arrow : {" -> ", " link to "})
            if (const std::size_t at = name.find(arrow); at != std::string::npos) name.resize(at);
        if (mode[0] == 'V') continue;  // the volume label is no member
        out.push_back({catalogue::toComponentName(name), mode[0], size, date, time});
    }
    return out;
}

std::string dateText(TDateTime value) {
    const DateTimeParts p = platform::decodeDateTime(value);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", p.year, p.month, p.day, p.hour, p.minute,
                  p.second);
    return text;
}

class TarPeer : public ::testing::TestWithParam<std::string> {
protected:
    // A tree with a name too long for the name field, a path only the ustar prefix holds,
    // a folder, an empty file, a hard link and a symbolic link.
    void SetUp() override {
        if (!haveTool("tar")) GTEST_SKIP() << "GNU tar is not installed";
        ASSERT_TRUE(m_dir.valid());
        const std::string src = m_dir.host("src");
        const std::string deep = "deep/" + std::string(60, 'a') + "/" + std::string(60, 'b');
        m_longLeaf = std::string(120, 'L') + ".txt";
        ASSERT_TRUE(runQuiet("mkdir -p " + shellQuote(src + "/" + deep) + " && cd " + shellQuote(src) +
                             " && printf hello > top.txt && : > empty && head -c 3000 /dev/zero > " + deep +
                             "/z.bin && ln top.txt hard.txt && ln -s top.txt sym && "
                             "printf x > " + m_longLeaf +
                             " && touch -h -d @1709649020 top.txt sym empty " + m_longLeaf + " " + deep + "/z.bin"));
    }

    void expectSameAsTar(const std::string& archive, const std::string& component) {
        const std::vector<PeerTarMember> peer = gnuTarListing(archive);
        const VevarListing ours = listThroughVevar(component, true);
        ASSERT_TRUE(ours.activated);
        EXPECT_EQ(ours.kind, atTAR);
        EXPECT_TRUE(ours.errors.empty());
        ASSERT_EQ(ours.members.size(), peer.size());
        for (std::size_t i = 0; i < peer.size(); ++i) {
            const CatalogueEntry& o = ours.members[i];
            SCOPED_TRACE(peer[i].name);
            EXPECT_EQ(o.fileName, peer[i].name);
            EXPECT_EQ(o.unpackedSize, peer[i].kind == '-' ? peer[i].size : 0);
            EXPECT_EQ(o.packedSize, o.unpackedSize);
            EXPECT_EQ(dateText(o.fileDate), peer[i].date + " " + peer[i].time);
            EXPECT_EQ(o.methodName, peer[i].kind == 'd' ? "Dir" : "Stored");
        }
    }

    ScopedTempDir m_dir;
    std::string m_longLeaf;
};

TEST_P(TarPeer, ListsWhatGnuTarLists) {
    const std::string& format = GetParam();
    const std::string archive = m_dir.host("a.tar");
    // ustar cannot hold a name component past 100 characters; the others get the long leaf.
    const std::string members = "top.txt empty deep hard.txt sym" + (format == "ustar" ? "" : " " + m_longLeaf);
    ASSERT_TRUE(runQuiet("cd " + shellQuote(m_dir.host("src")) + " && tar --format=" + format + " -cf " +
                         shellQuote(archive) + " " + members));
    expectSameAsTar(archive, m_dir.component("a.tar"));
}

INSTANTIATE_TEST_SUITE_P(Formats, TarPeer, ::testing::Values("gnu", "ustar", "pax", "oldgnu"));

TEST_F(TarPeer, BsdtarPaxAndAVolumeLabel) {
    if (haveTool("bsdtar")) {
        const std::string archive = m_dir.host("b.tar");
        ASSERT_TRUE(runQuiet("cd " + shellQuote(m_dir.host("src")) + " && bsdtar --format=pax -cf " +
                             shellQuote(archive) + " top.txt deep hard.txt sym " + m_longLeaf));
        expectSameAsTar(archive, m_dir.component("b.tar"));
    }
    const std::string labelled = m_dir.host("v.tar");
    ASSERT_TRUE(runQuiet("cd " + shellQuote(m_dir.host("src")) + " && tar -V 'Backup 1' -cf " + shellQuote(labelled) +
                         " top.txt deep"));
    expectSameAsTar(labelled, m_dir.component("v.tar"));
    const VevarListing ours = listThroughVevar(m_dir.component("v.tar"));
    ASSERT_FALSE(ours.members.empty());
    EXPECT_EQ(ours.members[0].offset, 512);  // after the label block
}

} // namespace
} // namespace varno::testing
