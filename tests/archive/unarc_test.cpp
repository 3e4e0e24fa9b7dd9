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
#include "codecs/crc.hpp"
#include "common/fixture_manifest.hpp"
#include "common/run_program.hpp"
#include "common/scoped_temp_dir.hpp"
#include "common/scratch_folder.hpp"
#include "extractor_event_test.hpp"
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

class UnArcTest : public ExtractorEventTest<TUnARC> {
protected:
    std::size_t failures() const {
        return static_cast<std::size_t>(std::count_if(log.lines.begin(), log.lines.end(), [](const std::string& l) {
            return l.find(" fail") != std::string::npos;
        }));
    }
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

// Self-extracting ARCs: ARC's own stub (a program starting B7 92 with its archive at the
// fixed offset) and an MZ stub whose image ends where the archive starts.
TEST_F(UnArcTest, SelfExtractingArc) {
    if (!haveTool("arc")) GTEST_SKIP() << "arc is not installed";
    makeSources(dir.host("src"));
    const std::string archive = dir.host("plain.arc");
    ASSERT_TRUE(runQuiet("cd " + shellQuote(dir.host("src")) + " && arc a " + shellQuote(archive) + " TEXT.TXT RUNS.DAT"));
    const Bytes body = readFile(archive);
    Bytes arcStub(static_cast<std::size_t>(arc::kSfxArchiveStart - 1), 0x90);
    arcStub[0] = 0xB7;
    arcStub[1] = 0x92;
    Bytes mzStub(4096, 0);  // 8 pages of 512 bytes, the last one full
    mzStub[0] = 'M';
    mzStub[1] = 'Z';
    mzStub[2] = 0x00;
    mzStub[3] = 0x02;
    mzStub[4] = 8;
    for (const Bytes* stub : {&arcStub, &mzStub}) {
        SCOPED_TRACE(stub == &arcStub ? "ARC stub" : "MZ stub");
        Bytes sfx = *stub;
        sfx.insert(sfx.end(), body.begin(), body.end());
        writeFile(dir.host("SFX.EXE"), sfx);
        ASSERT_EQ(DetectArchive(dir.component("SFX.EXE"), 2000).kind, atArcExe);
        fs::remove_all(dir.host("out"));
        extract(dir.host("SFX.EXE"));
        EXPECT_EQ(runError, 0);
        EXPECT_EQ(failures(), 0u);
        const auto ours = filesOf(dir.host("out"));
        ASSERT_EQ(ours.size(), 2u);
        EXPECT_TRUE(ours.at("TEXT.TXT") == readFile(dir.host("src/TEXT.TXT")));
        EXPECT_TRUE(ours.at("RUNS.DAT") == readFile(dir.host("src/RUNS.DAT")));
    }
}

// ARC 6 folders (no Unix arc writes them, so the archive is made here): members land in
// their folders, nested ones too, an empty folder is created, and the member after the
// closing markers is back at the top. Names with ".." stay inside the target.
void putStoredArcMember(Bytes& b, std::uint8_t method, const std::string& name, const Bytes& data) {
    b.push_back(arc::kMarker);
    b.push_back(method);
    Bytes field(arc::kNameSize, 0);
    std::copy_n(name.begin(), std::min<std::size_t>(name.size(), 12), field.begin());
    b.insert(b.end(), field.begin(), field.end());
    const auto put = [&b](std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    put(static_cast<std::uint32_t>(data.size()), 4);
    put(0x5A21, 2);  // date 2025-01-01
    put(0x6000, 2);  // time 12:00:00
    put(crc16Update(0, data), 2);
    put(static_cast<std::uint32_t>(data.size()), 4);
    b.insert(b.end(), data.begin(), data.end());
}
void putArcFolder(Bytes& b, const std::string& name, const Bytes& inside) {
    putStoredArcMember(b, arc::kFolder, name, {});
    // The folder entry's packed size spans its members and its closing marker.
    const std::uint32_t span = static_cast<std::uint32_t>(inside.size() + arc::kFolderEndSize);
    for (int i = 0; i < 4; ++i) b[b.size() - 14 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(span >> (8 * i));
    b.insert(b.end(), inside.begin(), inside.end());
    b.push_back(arc::kMarker);
    b.push_back(arc::kFolderEnd);
}

TEST_F(UnArcTest, FoldersHoldTheirMembers) {
    Bytes sub;
    putStoredArcMember(sub, arc::kStored, "B.TXT", bytesOf("bee\n"));
    Bytes docs;
    putStoredArcMember(docs, arc::kStored, "A.TXT", bytesOf("ay\n"));
    putArcFolder(docs, "SUB", sub);
    putArcFolder(docs, "EMPTY", {});
    Bytes archive;
    putArcFolder(archive, "DOCS", docs);
    putArcFolder(archive, "..", [] {
        Bytes up;
        putStoredArcMember(up, arc::kStored, "UP.TXT", bytesOf("up\n"));
        return up;
    }());
    putStoredArcMember(archive, arc::kStored, "C.TXT", bytesOf("sea\n"));
    archive.push_back(arc::kMarker);
    archive.push_back(arc::kEndOfArchive);
    writeFile(dir.host("FOLDERS.ARC"), archive);
    extract(dir.host("FOLDERS.ARC"));
    EXPECT_EQ(runError, 0);
    EXPECT_EQ(failures(), 0u);
    const std::map<std::string, Bytes> expected{{"DOCS/A.TXT", bytesOf("ay\n")},
                                                {"DOCS/SUB/B.TXT", bytesOf("bee\n")},
                                                {"UP.TXT", bytesOf("up\n")},
                                                {"C.TXT", bytesOf("sea\n")}};
    EXPECT_EQ(filesOf(dir.host("out")), expected);
    EXPECT_TRUE(fs::is_directory(dir.host("out/DOCS/EMPTY")));
    EXPECT_FALSE(fs::exists(dir.host("UP.TXT")));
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
