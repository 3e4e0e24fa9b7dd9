// varno-cli test: every kind the suite extracts is decoded and checked without a single file
// or folder being created; the verdicts agree with the peers' own test commands (unzip -t,
// lhasa t, arj t, 7z t, gzip -t) on intact archives and on copies with a flipped data byte.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "archive/unzip_test_support.hpp"
#include "cli/cli_test_support.hpp"
#include "cli/console.hpp"
#include "cli/dispatcher.hpp"
#include "common/fixture_manifest.hpp"
#include "common/run_program.hpp"
#include "common/scratch_folder.hpp"

namespace varno::cli {
namespace {

namespace fs = std::filesystem;

using Outcome = test::CliOutcome;

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream s(text);
    for (std::string line; std::getline(s, line);) out.push_back(line);
    return out;
}

std::string q(const std::string& word) { return test::shellQuote(word); }

std::string fixture(const std::string& name) { return std::string(VARNO_SHARED_FIXTURES_DIR) + "/" + name; }

// Runs `varno-cli test` in an empty current folder and checks it stays empty.
class CliTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.ok());
        fs::create_directories(dir.file("cwd"));
        fs::create_directories(dir.file("src"));
    }

    Outcome run(std::vector<std::string> args, const std::string& input = "") {
        args.insert(args.begin(), "test");
        unzip_test::CurrentFolderGuard cwd;
        fs::current_path(dir.file("cwd"));
        const Outcome o = test::runCli(args, input);
        EXPECT_TRUE(fs::is_empty(dir.file("cwd"))) << "testing wrote into the current folder";
        return o;
    }

    // A shell command run in src/; false when it fails.
    bool inSrc(const std::string& command) { return test::runQuiet("cd " + q(dir.file("src")) + " && " + command); }

    // One big member of text-like bytes: the middle of the archive is member data.
    void writeBigText(const std::string& name) {
        std::string text;
        for (int i = 0; text.size() < 300000; ++i) text += "line " + std::to_string(i * 7919 % 100003) + " of text\n";
        dir.write("src/" + name, text);
    }

    test::ScratchFolder dir;
};

// ---- every kind --------------------------------------------------------------------------

struct KindCase {
    const char* label;
    const char* fixture;  // public fixture; empty: built by the command below
    const char* tool;     // the peer that builds it (built cases), or nullptr
    const char* build;    // run in src/, makes src/<built>
    const char* built;    // the built archive's name (TAR and GZIP are told by their extension)
};

class TestEveryKind : public CliTest, public ::testing::WithParamInterface<KindCase> {};

TEST_P(TestEveryKind, PassesEveryMemberAndWritesNothing) {
    const KindCase& c = GetParam();
    std::string archive;
    std::size_t files = 0;
    if (*c.fixture != '\0') {
        archive = fixture(c.fixture);
        for (const test::ManifestMember& m : test::manifestMembers(c.fixture))
            if (!m.folder) ++files;
    } else {
        if (c.tool != nullptr && !test::haveTool(c.tool)) GTEST_SKIP() << c.tool << " is not installed";
        writeBigText("a.txt");
        dir.write("src/b.txt", "second\n");
        std::string build = c.build;
        if (const std::size_t at = build.find("VARNO_CLI"); at != std::string::npos)
            build.replace(at, 9, q(VARNO_CLI_PATH));
        ASSERT_TRUE(inSrc(build)) << build;
        archive = dir.file(std::string("src/") + c.built);
        files = std::string(c.label) == "Gzip" ? 1 : 2;
    }
    const Outcome o = run({archive});
    EXPECT_EQ(o.exitCode, kExitOk) << o.out << o.err;
    const std::vector<std::string> got = lines(o.out);
    ASSERT_EQ(got.size(), files + 1) << o.out;
    for (std::size_t i = 0; i < files; ++i) EXPECT_EQ(got[i].rfind("OK ", 0), 0u) << got[i];
    EXPECT_EQ(got.back(), "tested " + std::to_string(files) + (files == 1 ? " member: " : " members: ") +
                              std::to_string(files) + " OK");
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, TestEveryKind,
    ::testing::Values(
        KindCase{"ZipShrink", "zip/example-s.zip", nullptr, "", ""},
        KindCase{"ZipImplode", "zip/PKZ110EI.ZIP", nullptr, "", ""},
        KindCase{"ZipReduce", "zip/PKZ80B3.ZIP", nullptr, "", ""},
        KindCase{"ZipSelfExtractor", "zip/test_read_format_zip_sfx.exe", nullptr, "", ""},
        KindCase{"Lh5", "lzh/LH5.LZH", nullptr, "", ""},
        KindCase{"Lh1", "lzh/LH113.LZH", nullptr, "", ""},
        KindCase{"Lh7", "lzh/test_read_format_lha_lh7.lzh", nullptr, "", ""},
        KindCase{"Arj", "arj/ARJ020B.ARJ", nullptr, "", ""},
        KindCase{"Arc", "arc/ARC521P.ARC", nullptr, "", ""},
        KindCase{"Zoo", "zoo/TEST.zoo", nullptr, "", ""},
        KindCase{"CabMszip", "cab/TEST.cab", nullptr, "", ""},
        KindCase{"CabLzx", "cab/test_read_format_cab_lzx_e8.cab", nullptr, "", ""},
        KindCase{"Rar4", "rar/TEST.rar", nullptr, "", ""},
        KindCase{"Rar5", "rar/test_read_format_rar5_compressed.rar", nullptr, "", ""},
        KindCase{"CompressSco", "compress/test_C1_sco.Z", nullptr, "", ""},
        KindCase{"Pack", "compress/test_C1_pack.z", nullptr, "", ""},
        KindCase{"ZipDeflate", "", "zip", "zip -q built.zip a.txt b.txt", "built.zip"},
        KindCase{"Gzip", "", "gzip", "gzip -c a.txt > built.gz", "built.gz"},
        KindCase{"Tar", "", "tar", "tar cf built.tar a.txt b.txt", "built.tar"},
        KindCase{"Bh", "", nullptr, "VARNO_CLI add built.bh --kind bh a.txt b.txt", "built.bh"}),
    [](const ::testing::TestParamInfo<KindCase>& param) { return std::string(param.param.label); });

// ---- agreement with the peers --------------------------------------------------------------

struct PeerCase {
    const char* label;
    const char* peer;     // the program that tests (and, for built cases, builds) the archive
    const char* fixture;  // public fixture, or empty: built by `build` in src/ as src/built.EXT
    const char* build;
    const char* ext;
    const char* check;    // the peer's test command; ARCHIVE stands for the archive's path
};

std::string withArchive(std::string command, const std::string& archive) {
    const std::size_t at = command.find("ARCHIVE");
    return command.replace(at, 7, q(archive));
}

// Flips one byte in the middle of the file: with one big member that is member data.
void flipMiddleByte(const std::string& path) {
    std::vector<std::uint8_t> bytes = test::readWholeFile(path);
    ASSERT_GT(bytes.size(), 64u);
    bytes[bytes.size() / 2] ^= 0x55;
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

class TestAgreesWithPeers : public CliTest, public ::testing::WithParamInterface<PeerCase> {};

TEST_P(TestAgreesWithPeers, OnIntactAndDamagedCopies) {
    const PeerCase& c = GetParam();
    if (!test::haveTool(c.peer)) GTEST_SKIP() << c.peer << " is not installed";
    const std::string archive = dir.file(std::string("src/built.") + c.ext);
    if (*c.fixture != '\0') {
        fs::copy_file(fixture(c.fixture), archive);
    } else {
        writeBigText("a.txt");
        ASSERT_TRUE(inSrc(c.build)) << c.build;
    }
    const auto peerPasses = [&] { return test::runQuiet(withArchive(c.check, archive) + " </dev/null"); };

    const Outcome intact = run({archive});
    EXPECT_TRUE(peerPasses());
    EXPECT_EQ(intact.exitCode, kExitOk) << intact.out << intact.err;

    flipMiddleByte(archive);
    const Outcome damaged = run({archive});
    EXPECT_FALSE(peerPasses()) << "the peer did not notice the damage";
    EXPECT_EQ(damaged.exitCode, kExitMemberFailed) << damaged.out << damaged.err;
    EXPECT_NE(damaged.out.find("FAILED "), std::string::npos) << damaged.out;
    EXPECT_NE(damaged.out.find(" failed\n"), std::string::npos) << damaged.out;
}

INSTANTIATE_TEST_SUITE_P(
    Peers, TestAgreesWithPeers,
    ::testing::Values(
        PeerCase{"UnzipDeflate", "unzip", "", "zip -q built.zip a.txt", "zip", "unzip -tq ARCHIVE"},
        PeerCase{"UnzipStored", "unzip", "", "zip -q -0 built.zip a.txt", "zip", "unzip -tq ARCHIVE"},
        PeerCase{"SevenZipZip", "7z", "", "zip -q built.zip a.txt", "zip", "7z t ARCHIVE"},
        PeerCase{"LhasaLh5", "lhasa", "", "jlha a built.lzh a.txt", "lzh", "lhasa t ARCHIVE"},
        PeerCase{"LhasaFixture", "lhasa", "lzh/LH5.LZH", "", "lzh", "lhasa t ARCHIVE"},
        PeerCase{"ArjMethod1", "arj", "", "arj a -m1 -y built.arj a.txt", "arj", "arj t -y ARCHIVE"},
        PeerCase{"ArjStored", "arj", "", "arj a -m0 -y built.arj a.txt", "arj", "arj t -y ARCHIVE"},
        PeerCase{"SevenZipCab", "7z", "", "gcab -c -z built.cab a.txt", "cab", "7z t ARCHIVE"},
        PeerCase{"GzipT", "gzip", "", "gzip -c a.txt > built.gz", "gz", "gzip -t ARCHIVE"}),
    [](const ::testing::TestParamInfo<PeerCase>& param) { return std::string(param.param.label); });

// ---- selection, passwords and the command line ----------------------------------------------

TEST_F(CliTest, PatternsSelectMembersAndNothingSelectedIsExitOne) {
    const std::string lzh = fixture("lzh/LH5.LZH");
    const Outcome one = run({lzh, "TESTDAT2*"});
    EXPECT_EQ(one.exitCode, kExitOk);
    EXPECT_EQ(one.out, "OK TESTDAT2.TXT\ntested 1 member: 1 OK\n");

    const Outcome none = run({lzh, "nothing-like-it"});
    EXPECT_EQ(none.exitCode, kExitMemberFailed);
    EXPECT_EQ(none.out, "");
    EXPECT_NE(none.err.find("26999"), std::string::npos) << none.err;
}

// PAK's crushed method has no decoder here: each member fails, with the reason on its line.
TEST_F(CliTest, AMemberThatCannotBeDecodedFailsWithItsReason) {
    const Outcome o = run({fixture("arc/PAK100.PAK")});
    EXPECT_EQ(o.exitCode, kExitMemberFailed);
    EXPECT_EQ(o.out,
              "FAILED TESTDAT1.TXT: Unsupported compression method\n"
              "FAILED TESTDAT2.TXT: Unsupported compression method\n"
              "FAILED TESTDAT3.TXT: Unsupported compression method\n"
              "tested 3 members: 0 OK, 3 failed\n");
}

TEST_F(CliTest, PasswordsComeFromAFileOrTheTerminalNeverTheCommandLine) {
    const std::string zip = fixture("zip/test_read_format_zip_traditional_encryption_data.zip");
    dir.write("right.txt", "12345678\n");
    const Outcome fromFile = run({zip, "--password-file", dir.file("right.txt")});
    EXPECT_EQ(fromFile.exitCode, kExitOk) << fromFile.out << fromFile.err;
    EXPECT_EQ(fromFile.out, "OK bar.txt\nOK foo.txt\ntested 2 members: 2 OK\n");

    const Outcome typed = run({zip}, "12345678\n");
    EXPECT_EQ(typed.exitCode, kExitOk) << typed.out << typed.err;
    EXPECT_NE(typed.err.find("Password for bar.txt"), std::string::npos);
    EXPECT_EQ(typed.out.find("12345678"), std::string::npos);

    // No answer: the member fails with the reason on its line (the run ends as extract's does).
    const Outcome unanswered = run({zip});
    EXPECT_NE(unanswered.out.find("FAILED bar.txt: "), std::string::npos) << unanswered.out;
    EXPECT_NE(unanswered.exitCode, kExitOk);

    const Outcome onCommandLine = run({zip, "--password", "12345678"});
    EXPECT_EQ(onCommandLine.exitCode, kExitUsage);
}

TEST_F(CliTest, UsageAndArchiveErrors) {
    EXPECT_EQ(run({}).exitCode, kExitUsage);
    EXPECT_EQ(run({"--password-file"}).exitCode, kExitUsage);
    const Outcome missing = run({dir.file("src/no-such.zip")});
    EXPECT_EQ(missing.exitCode, kExitArchiveError);
    EXPECT_NE(missing.err.find("no-such.zip"), std::string::npos);
}

} // namespace
} // namespace varno::cli
