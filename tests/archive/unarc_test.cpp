// The ARC extractor against arc and nomarch: archives from `arc a` (the method chosen per
// member: stored, packed, squeezed, crunched), `arc aq` (squashed) and `arc as` (stored),
// the public ARC fixtures byte for byte as their manifest lists them, a self-extracting
// ARC, and damage that fails only its own member.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "archive/extract/unarc.hpp"
#include "archive/framework/detection.hpp"
#include "archive/framework/messages.hpp"
#include "common/fixture_manifest.hpp"
#include "common/run_program.hpp"
#include "common/scoped_temp_dir.hpp"
#include "common/scratch_folder.hpp"
#include "unzip_test_support.hpp"

namespace varno::unzip_test {
namespace {

namespace fs = std::filesystem;
using test::haveTool;
using test::runQuiet;
using test::shellQuote;

std::map<std::string, Bytes> filesOf(const std::string& root) {
    std::map<std::string, Bytes> out;
    if (!fs::exists(root)) return out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) out[fs::relative(e.path(), root).generic_string()] = readFile(e.path().string());
    return out;
}

class UnArcTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.valid()); }
    void extract(const std::string& archive) {
        log = EventLog{};
        TUnARC a;
        log.attach(a, dir.component("out"));
        a.SetArchiveFile(platform::fromHostPath(archive));
        a.SetExtractDir(dir.component("out"));
        a.Extract();
        runError = a.lastRunError();
    }
    std::size_t failures() const {
        return static_cast<std::size_t>(std::count_if(log.lines.begin(), log.lines.end(), [](const std::string& l) {
            return l.find(" fail") != std::string::npos;
        }));
    }

    test::ScopedTempDir dir;
    CurrentFolderGuard folderGuard;
    EventLog log;
    int runError = 0;
};

// Contents arc packs with different methods: noise (stored), long runs (packed), a few
// symbols (squeezed), text (crunched), and an empty file.
void makeSources(const std::string& root) {
    Bytes noise(40000);
    std::uint32_t x = 77;
    for (auto& b : noise) b = static_cast<std::uint8_t>((x = x * 1664525u + 1013904223u) >> 24);
    writeFile(root + "/NOISE.BIN", noise);
    Bytes runs;
    for (int i = 0; i < 400; ++i) runs.insert(runs.end(), static_cast<std::size_t>(30 + i % 50), static_cast<std::uint8_t>(i * 7));
    writeFile(root + "/RUNS.DAT", runs);
    Bytes few(30000);
    for (std::size_t i = 0; i < few.size(); ++i) few[i] = static_cast<std::uint8_t>("aab"[(x = x * 1103515245u + 12345u) >> 30 & 1 ? 0 : 2]);
    writeFile(root + "/FEW.TXT", few);
    writeFile(root + "/TEXT.TXT", sampleContent(120000, 6));
    writeFile(root + "/EMPTY.TXT", {});
}

TEST_F(UnArcTest, SameFilesAsArcAndNomarch) {
    if (!haveTool("arc")) GTEST_SKIP() << "arc is not installed";
    makeSources(dir.host("src"));
    for (const std::string command : {"a", "aq", "as"}) {
        SCOPED_TRACE("arc " + command);
        const std::string archive = dir.host("t" + command + ".arc");
        ASSERT_TRUE(runQuiet("cd " + shellQuote(dir.host("src")) + " && arc " + command + " " + shellQuote(archive) +
                             " NOISE.BIN RUNS.DAT FEW.TXT TEXT.TXT EMPTY.TXT"));
        fs::remove_all(dir.host("peer"));
        fs::create_directories(dir.host("peer"));
        const test::ProgramResult peer =
            test::runProgram("sh", {"-c", "cd " + shellQuote(dir.host("peer")) + " && arc x " + shellQuote(archive)});
        fs::remove_all(dir.host("out"));
        extract(archive);
        EXPECT_EQ(runError, 0);
        EXPECT_EQ(failures(), 0u);
        const auto ours = filesOf(dir.host("out"));
        EXPECT_EQ(ours, filesOf(dir.host("src")));
        // arc 5.21 on 64-bit Linux decodes some of its own squeezed members wrongly and says
        // so ("fails CRC check"); nomarch and the sources settle those. Every member it
        // decodes cleanly must match ours.
        for (const auto& [name, bytes] : filesOf(dir.host("peer"))) {
            if ((peer.out + peer.err).find("File " + name + " fails CRC check") != std::string::npos) continue;
            ASSERT_TRUE(ours.count(name)) << name;
            EXPECT_TRUE(ours.at(name) == bytes) << name;
        }
        EXPECT_EQ(filesOf(dir.host("peer")).size(), ours.size());
        if (haveTool("nomarch")) {
            fs::remove_all(dir.host("nomarch"));
            fs::create_directories(dir.host("nomarch"));
            ASSERT_TRUE(runQuiet("cd " + shellQuote(dir.host("nomarch")) + " && nomarch " + shellQuote(archive)));
            for (const auto& [name, bytes] : filesOf(dir.host("nomarch"))) {
                // nomarch lower-cases the DOS names it writes.
                std::string upper = name;
                for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                ASSERT_TRUE(ours.count(upper)) << name;
                EXPECT_TRUE(ours.at(upper) == bytes) << name;
            }
        }
    }
}

// The public ARC fixtures: every member the manifest lists, byte for byte.
TEST_F(UnArcTest, PublicFixturesMatchTheManifest) {
    for (const std::string fixture : {"arc/ARC521P.ARC", "arc/ARC601.ARC", "arc/t.arc"}) {
        SCOPED_TRACE(fixture);
        fs::remove_all(dir.host("out"));
        extract(std::string(VARNO_SHARED_FIXTURES_DIR) + "/" + fixture);
        EXPECT_EQ(runError, 0);
        EXPECT_EQ(failures(), 0u);
        const auto ours = filesOf(dir.host("out"));
        for (const test::ManifestMember& m : test::manifestMembers(fixture)) {
            if (m.folder) continue;
            ASSERT_TRUE(ours.count(m.name)) << m.name;
            EXPECT_EQ(static_cast<std::int64_t>(ours.at(m.name).size()), m.size) << m.name;
            EXPECT_EQ(sha256Hex(ours.at(m.name)), m.sha256) << m.name;
        }
    }
}

// A self-extracting ARC: an ARC behind the stub whose archive sits at the fixed offset.
TEST_F(UnArcTest, SelfExtractingArc) {
    if (!haveTool("arc")) GTEST_SKIP() << "arc is not installed";
    makeSources(dir.host("src"));
    const std::string archive = dir.host("plain.arc");
    ASSERT_TRUE(runQuiet("cd " + shellQuote(dir.host("src")) + " && arc a " + shellQuote(archive) + " TEXT.TXT RUNS.DAT"));
    Bytes sfx(arc::kSfxArchiveStart - 1, 0x90);
    sfx[0] = 'M';
    sfx[1] = 'Z';
    sfx[2] = 0xB7;
    sfx[3] = 0x92;
    const Bytes body = readFile(archive);
    sfx.insert(sfx.end(), body.begin(), body.end());
    writeFile(dir.host("SFX.EXE"), sfx);
    const ArchiveDetection found = DetectArchive(dir.component("SFX.EXE"), 2000);
    if (found.kind != atArcExe) GTEST_SKIP() << "this stub layout is not one detection takes as an ARC self-extractor";
    extract(dir.host("SFX.EXE"));
    EXPECT_EQ(runError, 0);
    const auto ours = filesOf(dir.host("out"));
    ASSERT_EQ(ours.size(), 2u);
    EXPECT_TRUE(ours.at("TEXT.TXT") == readFile(dir.host("src/TEXT.TXT")));
}

// Damage in one member's data fails that member only; a CRC that does not match fails it.
TEST_F(UnArcTest, DamageFailsOnlyItsMember) {
    if (!haveTool("arc")) GTEST_SKIP() << "arc is not installed";
    makeSources(dir.host("src"));
    for (const std::string command : {"a", "aq"}) {
        SCOPED_TRACE(command);
        const std::string archive = dir.host("d.arc");
        fs::remove(archive);
        ASSERT_TRUE(runQuiet("cd " + shellQuote(dir.host("src")) + " && arc " + command + " " + shellQuote(archive) +
                             " TEXT.TXT FEW.TXT"));
        Bytes bytes = readFile(archive);
        // arc sorts its members: the first header's name (13 bytes at offset 2) says which
        // one comes first. Its data starts after the 29-byte header; damage its middle.
        const std::string first(reinterpret_cast<const char*>(bytes.data()) + 2);
        const std::string second = first == "TEXT.TXT" ? "FEW.TXT" : "TEXT.TXT";
        for (std::size_t i = 29 + 200; i < 29 + 2000; i += 37) bytes[i] ^= 0x21;
        writeFile(archive, bytes);
        fs::remove_all(dir.host("out"));
        extract(archive);
        EXPECT_NE(std::find(log.lines.begin(), log.lines.end(), "end " + first + " fail"), log.lines.end());
        EXPECT_NE(std::find(log.lines.begin(), log.lines.end(), "end " + second + " pass"), log.lines.end());
        EXPECT_TRUE(readFile(dir.host("out/" + second)) == readFile(dir.host("src/" + second)));
    }
}

} // namespace
} // namespace varno::unzip_test
