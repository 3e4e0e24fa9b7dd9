// Damaged archives: every walker over truncated and bit-flipped copies of the public
// fixtures and of archives built here. The walk must end, read a bounded amount and stay
// inside its buffers (the sanitizer build checks the last part); what it lists is not judged.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "archive/formats/bh.hpp"
#include "catalogue_builders.hpp"
#include "catalogue_test_context.hpp"
#include "common/scratch_folder.hpp"

namespace varno::testing {
namespace {

// label names the test instance, kind picks the walker, and bytes are the undamaged archive.
struct DamageCase {
    const char* label;
    TArcType kind;
    Bytes bytes;
};

Bytes fixture(const char* name) {
    return varno::test::readWholeFile(std::string(VARNO_SHARED_FIXTURES_DIR) + "/" + name);
}

// Public fixtures of each supported kind, plus archives built here to reach header variants the
// fixtures may not have.
std::vector<DamageCase> damageCases() {
    std::vector<DamageCase> cases{
        {"zip_comment", atZIP, fixture("zip/test_read_format_zip_comment_stored_1.zip")},
        {"zip_descriptor", atZIP, fixture("zip/test_read_format_zip_length_at_end.zip")},
        {"zip_msdos", atZIP, fixture("zip/test_read_format_zip_msdos.zip")},
        {"zip_sfx", atZipExe, fixture("zip/test_read_format_zip_sfx.exe")},
        {"arj_t", atARJ, fixture("arj/t.arj")},
        {"lzh_t", atLZH, fixture("lzh/t.lzh")},
        {"lzh_header0", atLHA, fixture("lzh/test_read_format_lha_header0.lzh")},
        {"lzh_header1", atLHA, fixture("lzh/test_read_format_lha_header1.lzh")},
        {"lzh_header2", atLHA, fixture("lzh/test_read_format_lha_header2.lzh")},
        {"lzh_header3", atLHA, fixture("lzh/test_read_format_lha_header3.lzh")},
        {"arc_t", atARC, fixture("arc/t.arc")},
        {"zoo_test", atZOO, fixture("zoo/TEST.zoo")},
        {"zoo_t", atZOO, fixture("zoo/t.zoo")},
        {"cab_test", atCAB, fixture("cab/TEST.cab")},
        {"cab_3", atCAB, fixture("cab/test_read_format_cab_3.cab")},
        {"cab_multi", atCAB, fixture("cab/test_read_format_cab_multi.p1.cab")},
        {"rar_2", atRAR, fixture("rar/RAR250.RAR")},
        {"rar_3", atRAR, fixture("rar/test_read_format_rar_compress_normal.rar")},
        {"rar_4_encrypted", atRAR, fixture("rar/test_read_format_rar4_encrypted.rar")},
        {"rar_5_solid", atRAR, fixture("rar/test_read_format_rar5_solid.rar")},
        {"rar_5_encrypted", atRAR, fixture("rar/test_read_format_rar5_encrypted.rar")},
        {"rar_volume", atRAR, fixture("rar/test_read_format_rar_multivolume.part0004.rar")},
        {"gzip_pack", atGZip, fixture("compress/test_C1_pack.z")},
    };
    Bytes tar;
    // A GNU long-name member carrying 119 'n' characters and a NUL, which names the member after
    // it.
    putTarMember(tar, {"././@LongLink", 120, 'L', "0", "gnu"}, std::string(119, 'n') + '\0');
    putTarMember(tar, {"a", 3, '0'}, "abc");
    const std::string pax = paxRecord("path", "p/q") + paxRecord("size", "2");
    // The pax header gives the next member the path p/q and size 2; that size, not the header's
    // 99, matches its two data bytes "xy", so later headers line up only if the record is
    // honoured.
    putTarMember(tar, {"PaxHeaders/x", static_cast<std::int64_t>(pax.size()), 'x'}, pax);
    putTarMember(tar, {"x", 99, '0', "0", "ustar", "pre/fix"}, "xy");
    putTarMember(tar, {"d/", 0, '5'});
    putTarEnd(tar);
    cases.push_back({"tar_built", atTAR, tar});
    const Bytes gzip{0x1F, 0x8B, 8, 0x1E, 1, 2, 3, 4, 0, 3, 2, 0, 'x', 'y', 'n', 'a', 'm', 'e', 0, 'c', 0,
                     0xAA, 0xBB, 1, 1, 0, 0xFE, 0xFF, 'z', 1, 2, 3, 4, 1, 0, 0, 0};
    cases.push_back({"gzip_built", atGZip, gzip});
    cases.push_back({"ha_built", atHA,
                     haArchive({{0x22, "d\xFF", "A", 5, 9, 1, 2, {1, 0x20}}, {0x2E, "", "D", 0, 0, 0, 3, {2, 1, 2}},
                                {0x20, "", "B", 2, 2, 4, 5, {}}})});
    // An ARJ member with a comment, a first header size of 46 and an extended header, followed by
    // a plain member and an archive comment.
    ArjMember a{"DIR/A.TXT", "comment", 40, 80, 1};
    a.firstHeaderSize = 46;
    a.extendedHeader = {9, 9, 9};
    cases.push_back({"arj_built", atARJ, arjArchive({a, ArjMember{"B", "", 8, 8}}, "note")});
    Bytes lha;
    putLhaMember01(lha, 1, "ONE", 10, 20, "-lh5-", {{0x02, "D\xff"}, {0x40, "xx"}});
    putLhaMember2(lha, {{0x01, "TWO"}, {0x02, "E\xff"}}, 6, 6, 1000000, "-lh0-");
    // A zero byte after the members ends the LHA archive.
    put8(lha, 0);
    cases.push_back({"lha_built", atLHA, lha});
    Bytes arc;
    // An ARC directory member, a member inside it, the end of that directory, then a member after
    // it.
    putArcMember(arc, 30, "DIR", 50, 50, false);
    putArcMember(arc, 8, "IN.TXT", 10, 20);
    putArcFolderEnd(arc);
    putArcMember(arc, 1, "OLD", 4, 0);
    putArcEnd(arc);
    cases.push_back({"arc_built", atARC, arc});
    cases.push_back({"zip_built", atZIP,
                     zipArchive({ZipMember{"a/b.txt", "cmt"}, ZipMember{"c"}}, "archive comment")});
    // Each case is capped at 64 KiB, which bounds the number of walks in the truncation test.
    for (DamageCase& c : cases) c.bytes.resize(std::min<std::size_t>(c.bytes.size(), 64 * 1024));
    return cases;
}

class DamagedArchive : public ::testing::TestWithParam<DamageCase> {
protected:
    // One walk; its reads are bounded by a small multiple of the size and the entries.
    static void walkOnce(TArcType kind, const Bytes& bytes) {
        MemoryCatalogue m(kind, bytes);
        m.walk();
        EXPECT_LT(m.reads, 20000 + static_cast<long>(bytes.size()));
    }
};

TEST_P(DamagedArchive, EveryTruncationEnds) {
    const DamageCase& c = GetParam();
    ASSERT_FALSE(c.bytes.empty()) << c.label;
    // Every length is tried up to 64; after that the step grows with the length (at 640 it is 11),
    // so large inputs stay cheap.
    for (std::size_t len = 0; len < c.bytes.size(); len += 1 + len / 64)
        walkOnce(c.kind, Bytes(c.bytes.begin(), c.bytes.begin() + static_cast<std::ptrdiff_t>(len)));
}

TEST_P(DamagedArchive, FlippedBitsAndBytesEnd) {
    const DamageCase& c = GetParam();
    ASSERT_FALSE(c.bytes.empty()) << c.label;
    // A fixed seed makes every round's damage the same on every run, so a failure can be
    // reproduced.
    std::mt19937 random(12345);
    for (int round = 0; round < 600; ++round) {
        Bytes damaged = c.bytes;
        // Rounds make one to four changes in turn, and round % 3 picks the kind of change.
        const int changes = 1 + round % 4;
        for (int k = 0; k < changes; ++k) {
            const std::size_t at = random() % damaged.size();
            if (round % 3 == 0) damaged[at] = static_cast<std::uint8_t>(random());      // any byte
            else if (round % 3 == 1) damaged[at] ^= static_cast<std::uint8_t>(1u << (random() % 8));
            else damaged[at] = (random() & 1) ? 0xFF : 0x00;                          // extreme lengths
        }
        walkOnce(c.kind, damaged);
    }
}

// Each instance is named by its case label.
INSTANTIATE_TEST_SUITE_P(Walkers, DamagedArchive, ::testing::ValuesIn(damageCases()),
                         [](const ::testing::TestParamInfo<DamageCase>& param) {
                             return std::string(param.param.label);
                         });

// A header cut by the end of the file is damage wherever the cut falls: with fewer bytes
// left than a fixed header (the walk's last position) the walker says what it says when
// the fixed part is whole and the rest is cut off, and lists the members before it.
struct CutHeaderCase {
    const char* label;
    TArcType kind;
    // before is a whole archive up to and including the members that must still be listed.
    Bytes before;  // the archive up to the cut member's header
    Bytes header;  // that header, with a long name
};

std::vector<CutHeaderCase> cutHeaderCases() {
    // 90 characters, so the name alone runs past the fixed header plus 20 bytes.
    const std::string longName(90, 'n');
    std::vector<CutHeaderCase> cases;
    {
        CutHeaderCase c{"bh", atBH, {}, {}};
        for (const std::string& name : {std::string("FIRST.TXT"), longName}) {
            bh::MemberHeader h;
            h.rawName = name;
            h.packedSize = h.unpackedSize = 4;
            const auto fixed = bh::encodeHeader(h);
            // The first name (FIRST.TXT) goes into before with four data bytes; the long name,
            // found when before is no longer empty, goes into header without data.
            Bytes& to = c.before.empty() ? c.before : c.header;
            to.insert(to.end(), fixed.begin(), fixed.end());
            putText(to, name);
            if (&to == &c.before) putText(to, "data");
        }
        cases.push_back(c);
    }
    {
        CutHeaderCase c{"lha", atLHA, {}, {}};
        putLhaMember01(c.before, 0, "FIRST.TXT", 4, 4, "-lh0-");
        putLhaMember01(c.header, 0, longName, 4, 4, "-lh0-");
        cases.push_back(c);
    }
    {
        CutHeaderCase c{"arj", atARJ, {}, {}};
        // An ARJ archive starts with its main header (file type 2), then FIRST.TXT's header and
        // its four 0x55 data bytes.
        ArjMember main("A.ARJ");
        main.fileType = 2;
        putArjHeader(c.before, main);
        putArjHeader(c.before, ArjMember("FIRST.TXT", "", 4, 4));
        c.before.insert(c.before.end(), 4, 0x55);
        putArjHeader(c.header, ArjMember(longName, "", 4, 4));
        cases.push_back(c);
    }
    return cases;
}

class CutHeader : public ::testing::TestWithParam<CutHeaderCase> {
protected:
    struct Walked {
        std::vector<std::string> names;
        std::vector<int> errors;
    };
    // Builds the archive from before plus only the first headerBytes bytes of the cut header, then
    // keeps the names and error codes the walk reports.
    static Walked walkCut(const CutHeaderCase& c, std::size_t headerBytes) {
        Bytes bytes = c.before;
        bytes.insert(bytes.end(), c.header.begin(), c.header.begin() + static_cast<std::ptrdiff_t>(headerBytes));
        MemoryCatalogue m(c.kind, bytes);
        m.walk();
        Walked w;
        for (const CatalogueEntry& e : m.members) w.names.push_back(e.fileName);
        for (const auto& e : m.errors) w.errors.push_back(e.code);
        return w;
    }
};

TEST_P(CutHeader, AtTheEndAsInTheMiddle) {
    const CutHeaderCase& c = GetParam();
    const std::size_t fixed = static_cast<std::size_t>(makeCatalogueWalker(c.kind)->headerSize());
    // The header must reach more than 20 bytes past its fixed part, so the reference cut falls
    // inside the name.
    ASSERT_GT(c.header.size(), fixed + 20);
    // The reference cut keeps the fixed part whole and cuts the name, which is the walk's ordinary
    // cut-off case.
    const Walked nameCut = walkCut(c, fixed + 20);
    EXPECT_EQ(nameCut.names, std::vector<std::string>{"FIRST.TXT"});
    // Cuts at 4 bytes, halfway and one byte short of the fixed part must give the same names and
    // the same error codes as the reference.
    for (std::size_t left : {std::size_t{4}, fixed / 2, fixed - 1}) {
        const Walked shortCut = walkCut(c, left);
        EXPECT_EQ(shortCut.names, nameCut.names) << left << " bytes of the header";
        EXPECT_EQ(shortCut.errors, nameCut.errors) << left << " bytes of the header";
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, CutHeader, ::testing::ValuesIn(cutHeaderCases()),
                         [](const ::testing::TestParamInfo<CutHeaderCase>& param) { return std::string(param.param.label); });

} // namespace
} // namespace varno::testing
