// varno-cli extract on ARC, GZIP (and the older single-file kinds) and TAR: the public
// fixtures byte for byte as their manifest lists them, freeze refused without a file, a
// .tar.gz giving its .tar which then extracts as a TAR, and hostile TAR archives whose
// links and names try to leave the target folder or write through a link.

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "archive/catalogue_builders.hpp"
#include "archive/unzip_test_support.hpp"
#include "cli/cli_test_support.hpp"
#include "cli/console.hpp"
#include "cli/dispatcher.hpp"
#include "common/fixture_manifest.hpp"
#include "common/run_program.hpp"
#include "common/scoped_temp_dir.hpp"
#include "common/scratch_folder.hpp"

namespace varno::cli {
namespace {

namespace fs = std::filesystem;
using unzip_test::Bytes;
using unzip_test::bytesOf;

using Outcome = test::CliOutcome;

// Each test gets its own temporary folder; SetUp asserts it is usable before any test body runs.
class CliExtractArcGzipTar : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.valid()); }

    // Puts the command name in front, so tests pass only the archive and its options; the run is
    // in-process through test::runCli with no input.
    Outcome run(std::vector<std::string> args) {
        args.insert(args.begin(), "extract");
        return test::runCli(args);
    }

    test::ScopedTempDir dir;
    unzip_test::CurrentFolderGuard cwd;
};

// Every member of each fixture, byte for byte.
TEST_F(CliExtractArcGzipTar, PublicFixturesMatchTheManifest) {
    for (const std::string fixture : {"arc/ARC521P.ARC", "arc/ARC601.ARC", "arc/t.arc", "compress/test_C1_pack.z",
                                      "compress/test_C1_sco.Z"}) {
        SCOPED_TRACE(fixture);
        // A separate output folder per fixture, named after its file, keeps a member name found in
        // two fixtures from passing the other's checks.
        const std::string out = dir.host("out-" + fs::path(fixture).filename().string());
        const Outcome o = run({std::string(VARNO_SHARED_FIXTURES_DIR) + "/" + fixture, "-d", out});
        EXPECT_EQ(o.exitCode, kExitOk) << o.err;
        EXPECT_EQ(o.err, "");
        // The manifest gives each member's name, size and SHA-256; an empty list would let the
        // loop check nothing.
        const std::vector<test::ManifestMember> members = test::manifestMembers(fixture);
        ASSERT_FALSE(members.empty());
        for (const test::ManifestMember& m : members) {
            EXPECT_NE(o.out.find("extracted " + m.name + "\n"), std::string::npos) << m.name;
            const Bytes bytes = unzip_test::readFile(out + "/" + m.name);
            EXPECT_EQ(static_cast<std::int64_t>(bytes.size()), m.size) << m.name;
            EXPECT_EQ(unzip_test::sha256Hex(bytes), m.sha256) << m.name;
        }
    }
}

// Freeze, which no peer decodes: shown as unsupported, the member failed, no file left.
TEST_F(CliExtractArcGzipTar, FreezeIsRefusedWithoutAFile) {
    // The member fails, but extraction still ends normally: exit kExitMemberFailed, a "CRC failed"
    // line on stdout, the reason on stderr, and no partial file.
    const Outcome o = run({std::string(VARNO_SHARED_FIXTURES_DIR) + "/compress/test_C1_old.F", "-d", dir.host("out")});
    EXPECT_EQ(o.exitCode, kExitMemberFailed);
    EXPECT_EQ(o.out, "CRC failed test_C1_old\n");
    EXPECT_NE(o.err.find("test_C1_old: Unsupported compression method"), std::string::npos) << o.err;
    EXPECT_FALSE(fs::exists(dir.host("out/test_C1_old")));
}

// A compressed TAR extracts to its .tar, which then extracts as a TAR archive.
TEST_F(CliExtractArcGzipTar, TarGzThenTar) {
    if (!test::haveTool("gzip") || !test::haveTool("tar")) GTEST_SKIP() << "gzip or tar is not installed";
    unzip_test::writeFile(dir.host("tree/docs/a.txt"), bytesOf("alpha\n"));
    unzip_test::writeFile(dir.host("tree/b.bin"), unzip_test::sampleContent(70000, 4));
    ASSERT_TRUE(test::runQuiet("cd " + test::shellQuote(dir.host("tree")) + " && tar cf - docs b.bin | gzip -9 > " +
                               test::shellQuote(dir.host("bundle.tar.gz"))));
    // The gzip layer gives one file, named after the archive without .gz; only the second run, on
    // that file, unpacks the tree.
    const Outcome gz = run({dir.host("bundle.tar.gz"), "-d", dir.host("step1")});
    EXPECT_EQ(gz.exitCode, kExitOk) << gz.err;
    EXPECT_EQ(gz.out, "extracted bundle.tar\n");
    const Outcome tar = run({dir.host("step1/bundle.tar"), "-d", dir.host("step2")});
    EXPECT_EQ(tar.exitCode, kExitOk) << tar.err;
    EXPECT_EQ(unzip_test::readFile(dir.host("step2/docs/a.txt")), bytesOf("alpha\n"));
    EXPECT_EQ(unzip_test::readFile(dir.host("step2/b.bin")), unzip_test::readFile(dir.host("tree/b.bin")));
}

// A zero-size header of the given type with its link target filled in; in TAR, type '2' is a
// symbolic link and '1' a hard link.
testing::TarBlock linkBlock(const std::string& name, char type, const std::string& target) {
    testing::TarBlock t(name, 0, type);
    t.linkName = target;
    return t;
}

// Links out of the target folder are not made; names climbing out of it are kept inside;
// members never go through a link, neither one met in the archive nor one already there.
TEST_F(CliExtractArcGzipTar, HostileTarStaysInsideTheTarget) {
    Bytes tar;
    testing::putTarMember(tar, testing::TarBlock("ok.txt", 7), "inside\n");
    // Two symlinks pointing out of the target, then members whose paths run through them: the
    // links are skipped, so up and abs become plain folders holding those files.
    testing::putTarMember(tar, linkBlock("up", '2', "../outside"));
    testing::putTarMember(tar, linkBlock("abs", '2', "/etc"));
    testing::putTarMember(tar, testing::TarBlock("up/x.txt", 8), "through\n");
    testing::putTarMember(tar, testing::TarBlock("abs/passwd", 5), "root\n");
    testing::putTarMember(tar, testing::TarBlock("../../escape.txt", 4), "esc\n");
    testing::putTarMember(tar, testing::TarBlock("/rooted.txt", 7), "rooted\n");
    // A hard link to a member already extracted gives a copy of its bytes; one whose target climbs
    // out fails as a member and leaves nothing.
    testing::putTarMember(tar, linkBlock("hard", '1', "ok.txt"));
    testing::putTarMember(tar, linkBlock("hardout", '1', "../../etc/passwd"));
    // A symlink inside the target, then a regular file of the same name: even with --overwrite
    // always, the file must not be written through the link, so ok.txt keeps "inside\n".
    testing::putTarMember(tar, linkBlock("inner", '2', "ok.txt"));
    testing::putTarMember(tar, testing::TarBlock("inner", 14), "over the link\n");
    // out/pre is made below as a link to a folder outside the target, so this member would land
    // there if extraction followed links already on disk.
    testing::putTarMember(tar, testing::TarBlock("pre/placed.txt", 6), "no no\n");
    testing::putTarEnd(tar);
    unzip_test::writeFile(dir.host("hostile.tar"), tar);
    fs::create_directories(dir.host("target/out"));
    fs::create_directories(dir.host("elsewhere"));
    fs::create_directory_symlink(dir.host("elsewhere"), dir.host("target/out/pre"));

    const Outcome o = run({dir.host("hostile.tar"), "-d", dir.host("target/out"), "--overwrite", "always"});
    EXPECT_EQ(o.exitCode, kExitMemberFailed);
    EXPECT_EQ(o.out,
              "extracted ok.txt\nextracted up/x.txt\nextracted abs/passwd\nextracted escape.txt\n"
              "extracted rooted.txt\nextracted hard\nCRC failed hardout\n");
    EXPECT_NE(o.err.find("up: Symbolic link skipped (its target leaves the target folder): up -> ../outside"),
              std::string::npos)
        << o.err;
    EXPECT_NE(o.err.find("abs -> /etc"), std::string::npos) << o.err;

    const std::string out = dir.host("target/out");
    EXPECT_EQ(unzip_test::readFile(out + "/ok.txt"), bytesOf("inside\n"));
    EXPECT_EQ(unzip_test::readFile(out + "/hard"), bytesOf("inside\n"));
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(out + "/up")));  // a folder, not the link
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(out + "/abs")));
    EXPECT_EQ(unzip_test::readFile(out + "/escape.txt"), bytesOf("esc\n"));
    EXPECT_EQ(unzip_test::readFile(out + "/rooted.txt"), bytesOf("rooted\n"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(out + "/hardout")));
    EXPECT_TRUE(fs::is_symlink(out + "/inner"));  // the file did not replace it through the link
    EXPECT_TRUE(fs::is_empty(dir.host("elsewhere")));
    EXPECT_FALSE(fs::exists(dir.host("target/outside")));
    EXPECT_FALSE(fs::exists(dir.host("escape.txt")));
    EXPECT_FALSE(fs::exists(dir.host("target/escape.txt")));
}

struct DamageCase {
    const char* label;
    std::function<Bytes()> make;
    const char* file;
    int exitCode;
    const char* out;
};

class CliExtractDamage : public ::testing::TestWithParam<DamageCase> {
protected:
    test::ScopedTempDir dir;
    unzip_test::CurrentFolderGuard cwd;
};

// Damage fails what it touches: a member, or the rest of a TAR archive at a bad header.
TEST_P(CliExtractDamage, FailsWhatItTouches) {
    ASSERT_TRUE(dir.valid());
    const DamageCase& c = GetParam();
    unzip_test::writeFile(dir.host(c.file), c.make());
    const Outcome o = test::runCli({"extract", dir.host(c.file), "-d", dir.host("out")});
    EXPECT_EQ(o.exitCode, c.exitCode) << o.err;
    EXPECT_EQ(o.out, c.out) << o.err;
}

// Two members in 512-byte blocks: the first header at 0 with its data at 512, then the second
// header at 1024 with its 2000 bytes from 1536 to 3535, then the end blocks.
Bytes twoTarMembers(bool badSecondChecksum, std::size_t cutTo = 0) {
    Bytes tar;
    testing::putTarMember(tar, testing::TarBlock("first.txt", 6), "first\n");
    const std::size_t second = tar.size();
    testing::putTarMember(tar, testing::TarBlock("second.txt", 2000), std::string(2000, 's'));
    testing::putTarEnd(tar);
    // Byte 10 of the second header lies inside its name field, so flipping one bit breaks that
    // header's checksum; the reader then stops with kExitArchiveError after first.txt.
    if (badSecondChecksum) tar[second + 10] ^= 1;
    // The cases cut at 512*3+700, which keeps 700 of second.txt's 2000 bytes so that member fails,
    // and at 512*2+100, which keeps only 100 bytes of its header and ends the archive after
    // first.txt with exit 0.
    if (cutTo != 0) tar.resize(cutTo);
    return tar;
}

// Two stored ARC members whose 5-byte data is the first three letters of the name plus "!\n", such
// as "ONE!\n".
Bytes storedArc(bool badCrc) {
    Bytes arc;
    for (const std::string name : {"ONE.TXT", "TWO.TXT"}) {
        testing::putArcMember(arc, 2, name, 5, 5, false);
        const Bytes data = bytesOf(name.substr(0, 3) + "!\n");
        // The CRC-16 of the data is written into the header: its low byte six bytes from the end
        // of what putArcMember wrote, its high byte five bytes from the end.
        const std::uint16_t crc = crc16Update(0, data);
        // With badCrc only ONE.TXT has its low bit flipped, so it fails while TWO.TXT still
        // extracts and the exit is kExitMemberFailed.
        arc[arc.size() - 6] = static_cast<std::uint8_t>(crc ^ (badCrc && name == "ONE.TXT" ? 1 : 0));
        arc[arc.size() - 5] = static_cast<std::uint8_t>(crc >> 8);
        arc.insert(arc.end(), data.begin(), data.end());
    }
    testing::putArcEnd(arc);
    return arc;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, CliExtractDamage,
    ::testing::Values(
        DamageCase{"tarBadChecksum", [] { return twoTarMembers(true); }, "bad.tar", kExitArchiveError,
                   "extracted first.txt\n"},
        DamageCase{"tarDataCutOff", [] { return twoTarMembers(false, 512 * 3 + 700); }, "cut.tar", kExitMemberFailed,
                   "extracted first.txt\nCRC failed second.txt\n"},
        DamageCase{"tarHeaderCutOff", [] { return twoTarMembers(false, 512 * 2 + 100); }, "cuthead.tar", kExitOk,
                   "extracted first.txt\n"},
        DamageCase{"arcBadCrc", [] { return storedArc(true); }, "crc.arc", kExitMemberFailed,
                   "CRC failed ONE.TXT\nextracted TWO.TXT\n"},
        DamageCase{"arcGood", [] { return storedArc(false); }, "good.arc", kExitOk,
                   "extracted ONE.TXT\nextracted TWO.TXT\n"},
        DamageCase{"gzipCutOff",
                   [] {
                       // A gzip header and a few bytes of compressed data with no end and no
                       // trailer; the one member, named after the file without .gz, fails.
                       Bytes gz{0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3, 0x4B, 0x4C, 0x4A};
                       return gz;
                   },
                   "cut.gz", kExitMemberFailed, "CRC failed cut\n"}),
    [](const auto& p) { return std::string(p.param.label); });

} // namespace
} // namespace varno::cli
