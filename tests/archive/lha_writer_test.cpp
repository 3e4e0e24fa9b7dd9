// TLha against the peers: archives it writes (-lh1-, stored, empty files, folders, a stub in
// front) extract byte for byte with lhasa and list with lhasa l; archives written by jLHA
// keep every member it does not touch byte for byte; headers it cannot copy safely (levels
// 1 and 2, extended areas, damage, a cut-off end) leave the archive untouched; names too
// long for a level-0 header leave only their file out.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "archive/compress/lha.hpp"
#include "archive/formats/lha.hpp"
#include "archive/framework/messages.hpp"
#include "common/run_program.hpp"
#include "common/scratch_folder.hpp"
#include "platform/files.hpp"
#include "writer_test_support.hpp"

namespace varno {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::filesBelow;
using test::noise;
using test::readWholeFile;
using test::shellQuote;
using test::text;
using test::writeFile;

// An executable's first bytes whose page counts end the image at size: detection takes
// what follows for the archive, as in a self-extractor.
Bytes stub(std::size_t size) {
    Bytes out = noise(size, 77);
    out[0] = 'M';
    out[1] = 'Z';
    out[2] = static_cast<std::uint8_t>(size % 512);
    out[3] = static_cast<std::uint8_t>(size % 512 >> 8);
    out[4] = static_cast<std::uint8_t>((size + 511) / 512);
    out[5] = 0;
    return out;
}

// The headers of an archive through the LHA unit, from start to the end byte.
struct Walked {
    std::vector<lha::Header> headers;
    std::int64_t endAt = -1;  // offset of the closing 0 byte
};
Walked walk(const Bytes& archive, std::int64_t start) {
    Walked w;
    MemoryBytes bytes(archive);
    std::int64_t at = start;
    for (;;) {
        const lha::ReadResult r = lha::readHeader(bytes, at);
        if (!r.ok()) break;
        w.headers.push_back(r.header);
        at = r.header.nextHeaderOffset;
    }
    if (at < static_cast<std::int64_t>(archive.size()) && archive[static_cast<std::size_t>(at)] == 0) w.endAt = at;
    return w;
}

class LhaWriterTest : public test::WriterTest<TLha> {
protected:
    LhaWriterTest() : WriterTest("test.lzh") {}
    void SetUp() override {
        WriterTest::SetUp();
        writeFile(src("text.txt"), text(70000, 1));
        writeFile(src("noise.bin"), noise(9000, 2));
        writeFile(src("runs.bin"), Bytes(30000, 'a'));
        writeFile(src("empty.txt"), {});
        writeFile(src("dir/sub/deep.txt"), text(900, 3));
    }

    // lhasa x gives back expected exactly; lhasa l lists as many members.
    void expectLhasaExtracts(const std::map<std::string, Bytes>& expected) {
        const std::string out = tmp.file("out");
        fs::remove_all(out);
        fs::create_directories(out);
        ASSERT_TRUE(test::runQuiet("cd " + shellQuote(out) + " && lhasa xq " + shellQuote(archivePath()))) << "lhasa x";
        EXPECT_EQ(filesBelow(out), expected);
        const test::ProgramResult listed = test::runProgram("lhasa", {"l", archivePath()});
        EXPECT_EQ(listed.exitCode, 0) << listed.err;
        EXPECT_NE(listed.out.find(" Total " + std::string(expected.size() < 10 ? "        " : "       ") +
                                  std::to_string(expected.size()) + " file"),
                  std::string::npos)
            << listed.out;
    }
};

// ---- what lhasa reads -------------------------------------------------------------------------

struct WriteCase {
    const char* label;
    TCompressMethod method;
    bool folders;          // RecurseDirs and StoreDirs
    std::size_t stubSize;  // an existing archive behind a stub of this size; 0: a new archive
};

class LhaWriterPeers : public LhaWriterTest, public testing::WithParamInterface<WriteCase> {};

TEST_P(LhaWriterPeers, LhasaExtractsWhatWasWritten) {
    if (!test::haveTool("lhasa")) GTEST_SKIP() << "lhasa is not installed";
    const WriteCase& c = GetParam();
    std::map<std::string, Bytes> expected;
    Bytes front;
    if (c.stubSize != 0) {
        // A one-member archive behind a stub, as a self-extractor holds it.
        writeFile(tmp.file("first/first.txt"), text(5000, 9));
        auto lha = makeWriter();
        lha->SetDefaultDir(platform::fromHostPath(tmp.file("first")));
        ASSERT_TRUE(run(*lha, {"first.txt"}));
        front = stub(c.stubSize);
        Bytes whole = front;
        const Bytes archive = readWholeFile(archivePath());
        whole.insert(whole.end(), archive.begin(), archive.end());
        writeFile(archivePath(), whole);
        expected["first.txt"] = text(5000, 9);
    }
    auto lha = makeWriter();
    lha->SetCompressMethod(c.method);
    lha->SetRecurseDirs(c.folders);
    lha->SetStoreDirs(c.folders);
    ASSERT_TRUE(run(*lha, {"*.*"}));
    EXPECT_TRUE(errors.empty());

    const std::string root = c.folders ? fs::path(src()).relative_path().generic_string() + "/" : "";
    for (const char* name : {"text.txt", "noise.bin", "runs.bin", "empty.txt"})
        expected[root + name] = readWholeFile(src(name));
    if (c.folders) expected[root + "dir/sub/deep.txt"] = readWholeFile(src("dir/sub/deep.txt"));
    expectLhasaExtracts(expected);

    // Level-0 headers with good checksums, the methods the Part names, and exactly one 0
    // byte after the last member; the stub is kept as it was.
    const Bytes archive = readWholeFile(archivePath());
    ASSERT_GE(archive.size(), front.size());
    EXPECT_TRUE(std::equal(front.begin(), front.end(), archive.begin()));
    const Walked w = walk(archive, static_cast<std::int64_t>(front.size()));
    ASSERT_EQ(w.headers.size(), expected.size());
    EXPECT_EQ(w.endAt, static_cast<std::int64_t>(archive.size()) - 1);
    for (const lha::Header& h : w.headers) {
        EXPECT_EQ(h.level, 0);
        EXPECT_TRUE(h.isPlainLevelZero());
        EXPECT_EQ(h.checksumMatches, true);
        const std::string name = h.name().substr(h.name().rfind('\\') + 1);
        if (name == "empty.txt") {
            EXPECT_EQ(h.methodId, "-lh1-");
            EXPECT_EQ(h.packedSize, 0);
            EXPECT_EQ(h.fileCrc, 0);
        } else if (name == "noise.bin" || c.method == mtStore) {
            // Noise does not shrink: it is stored, as LHA archivers store it.
            EXPECT_EQ(h.methodId, "-lh0-") << name;
            EXPECT_EQ(h.packedSize, h.originalSize) << name;
        } else if (name != "first.txt") {
            EXPECT_EQ(h.methodId, "-lh1-") << name;
            EXPECT_LT(h.packedSize, h.originalSize) << name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, LhaWriterPeers,
                         testing::Values(WriteCase{"Frozen", mtFrozen, false, 0},
                                         WriteCase{"Stored", mtStore, false, 0},
                                         WriteCase{"Folders", mtFrozen, true, 0},
                                         WriteCase{"StubInFront", mtFrozen, false, 1500}),
                         [](const testing::TestParamInfo<WriteCase>& param) { return std::string(param.param.label); });

TEST_F(LhaWriterTest, MembersWrittenByJlhaAreKeptByteForByte) {
    if (!test::haveTool("lhasa")) GTEST_SKIP() << "lhasa is not installed";
    const Bytes original = readWholeFile(std::string(VARNO_FIXTURES_DIR) + "/lha/l0-lh5.lzh");
    writeFile(archivePath(), original);
    const Walked before = walk(original, 0);
    ASSERT_GE(before.endAt, 0);

    writeFile(src("new.txt"), text(3000, 10));
    auto lha = makeWriter();
    ASSERT_TRUE(run(*lha, {"new.txt"}));
    const Bytes updated = readWholeFile(archivePath());
    ASSERT_GT(updated.size(), static_cast<std::size_t>(before.endAt));
    EXPECT_TRUE(std::equal(original.begin(), original.begin() + before.endAt, updated.begin()));

    // The jLHA folder entries (-lhd-) stay too; lhasa makes the folders from them.
    const std::string out = tmp.file("out");
    fs::create_directories(out);
    ASSERT_TRUE(test::runQuiet("cd " + shellQuote(out) + " && lhasa xq " + shellQuote(archivePath())));
    const auto files = filesBelow(out);
    EXPECT_EQ(files.size(), 7u);
    EXPECT_EQ(files.at("new.txt"), readWholeFile(src("new.txt")));
    EXPECT_EQ(files.at("text.txt").size(), 90000u);
    EXPECT_EQ(files.at("dir/sub/deep.txt").size(), 12u);

    // Deleting goes back to the jLHA members, byte for byte (the end byte included).
    lha->SetFileSpec({"new.txt"});
    lha->SetSwitch(swDelete);
    ASSERT_TRUE(lha->Compress());
    EXPECT_EQ(readWholeFile(archivePath()), Bytes(original.begin(), original.begin() + before.endAt + 1));
    EXPECT_TRUE(errors.empty());
}

TEST_F(LhaWriterTest, ReplacesChangedMembersSkipsUnchangedOnesAndDeletes) {
    auto lha = makeWriter();
    ASSERT_TRUE(run(*lha, {"text.txt", "runs.bin"}));
    const Bytes first = readWholeFile(archivePath());

    // Unchanged files: nothing to do, the archive as it was.
    EXPECT_FALSE(run(*lha, {"text.txt"}));
    EXPECT_EQ(errors, std::vector<int>{msg::NothingToDo});
    EXPECT_EQ(readWholeFile(archivePath()), first);

    // A changed file replaces its member; the other member keeps its place.
    writeFile(src("runs.bin"), Bytes(100, 'b'));
    std::vector<std::string> added;
    lha->OnRead = [&](TZipCommon& sender, std::int64_t, int) { added.push_back(sender.FileName); };
    ASSERT_TRUE(run(*lha, {"runs.bin"}));
    EXPECT_EQ(added, std::vector<std::string>{"runs.bin"});
    lha->OnRead = nullptr;
    const Walked w = walk(readWholeFile(archivePath()), 0);
    ASSERT_EQ(w.headers.size(), 2u);
    EXPECT_EQ(w.headers[0].name(), "text.txt");
    EXPECT_EQ(w.headers[1].name(), "runs.bin");
    EXPECT_EQ(w.headers[1].originalSize, 100u);

    // Deleting one member, then the last one removes the archive.
    ASSERT_TRUE(run(*lha, {"TEXT.TXT"}, swDelete));
    EXPECT_EQ(walk(readWholeFile(archivePath()), 0).headers.size(), 1u);
    ASSERT_TRUE(run(*lha, {"*.*"}, swDelete));
    EXPECT_FALSE(fs::exists(archivePath()));
    EXPECT_TRUE(lha->ArchiveFile().empty());
}

TEST_F(LhaWriterTest, NamesTooLongForALevelZeroHeaderLeaveOnlyTheirFileOut) {
    const std::string fits(lha::kMaxLevelZeroName - 4, 'f');
    const std::string tooLong(lha::kMaxLevelZeroName + 1 - 4, 'l');
    writeFile(src(fits + ".txt"), text(300, 4));
    writeFile(src(tooLong + ".txt"), text(300, 5));
    auto lha = makeWriter();
    ASSERT_TRUE(run(*lha, {"f*.txt", "l*.txt"}));
    EXPECT_EQ(errors, std::vector<int>{msg::InvalidFileName});
    const Walked w = walk(readWholeFile(archivePath()), 0);
    ASSERT_EQ(w.headers.size(), 1u);
    EXPECT_EQ(w.headers[0].name(), fits + ".txt");
    EXPECT_EQ(w.headers[0].nameLength, static_cast<int>(lha::kMaxLevelZeroName));
    if (!test::haveTool("lhasa")) return;
    expectLhasaExtracts({{fits + ".txt", text(300, 4)}});
}

// ---- archives it does not write over -------------------------------------------------------------

// Archive bytes made from a good one: the run must end and leave them as they are.
struct RefusalCase {
    const char* label;
    Bytes (*make)(const Bytes& ours);
    int code;
};

Bytes fixture(const char* name) { return readWholeFile(std::string(VARNO_FIXTURES_DIR) + "/lha/" + name); }

// A level-0 header with 3 more bytes after its CRC (as some writers add an extended area).
Bytes withExtendedArea(const Bytes& ours) {
    Bytes out = ours;
    const std::size_t crcEnd = static_cast<std::size_t>(out[0]) + 2;
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(crcEnd), {'U', 0, 0});
    out[0] = static_cast<std::uint8_t>(out[0] + 3);
    unsigned sum = 0;
    for (std::size_t i = 2; i < static_cast<std::size_t>(out[0]) + 2; ++i) sum += out[i];
    out[1] = static_cast<std::uint8_t>(sum);
    return out;
}

const RefusalCase kRefusals[] = {
    {"LevelOne", [](const Bytes&) { return fixture("l1-lh6.lzh"); }, msg::UnsupportedArchiveType},
    {"LevelTwo", [](const Bytes&) { return fixture("l2-lh5.lzh"); }, msg::UnsupportedArchiveType},
    {"ExtendedArea", withExtendedArea, msg::UnsupportedArchiveType},
    {"FlippedHeaderByte", [](const Bytes& b) { Bytes o = b; o[9] ^= 0x40; return o; }, msg::HeaderCrcError},
    {"CutInTheData", [](const Bytes& b) { return Bytes(b.begin(), b.end() - 40); }, msg::BadFileHeader},
    {"CutInAHeader", [](const Bytes& b) { return Bytes(b.begin(), b.begin() + 10); }, msg::BadFileHeader},
    {"NoArchive", [](const Bytes&) { return noise(3000, 6); }, msg::BadFileHeader},
};

TEST_F(LhaWriterTest, ArchivesItCannotCopySafelyAreLeftUntouched) {
    auto lha = makeWriter();
    ASSERT_TRUE(run(*lha, {"text.txt", "runs.bin"}));
    const Bytes ours = readWholeFile(archivePath());
    for (const RefusalCase& c : kRefusals) {
        SCOPED_TRACE(c.label);
        const Bytes damaged = c.make(ours);
        writeFile(archivePath(), damaged);
        errors.clear();
        for (const TSwitch mode : {swAdd, swDelete}) {
            EXPECT_FALSE(run(*lha, {mode == swAdd ? "noise.bin" : "runs.bin"}, mode));
            EXPECT_EQ(errors, std::vector<int>{c.code});
            EXPECT_EQ(readWholeFile(archivePath()), damaged);
            EXPECT_TRUE(leftovers().empty());
            errors.clear();
        }
    }
}

// Every cut and a flipped byte at every place: the run either refuses (and the file stays as
// it was) or rewrites an archive that keeps what could be walked; nothing crashes.
TEST_F(LhaWriterTest, DamagedArchivesNeverCrashTheWriter) {
    writeFile(src("a.txt"), text(400, 8));
    writeFile(src("b.txt"), Bytes(300, 'b'));
    auto lha = makeWriter();
    ASSERT_TRUE(run(*lha, {"a.txt", "b.txt"}));
    const Bytes ours = readWholeFile(archivePath());
    writeFile(src("c.txt"), text(50, 9));
    std::vector<Bytes> variants;
    for (std::size_t cut = 1; cut < ours.size(); cut += 7) variants.emplace_back(ours.begin(), ours.begin() + cut);
    for (std::size_t at = 0; at < ours.size(); at += 5) {
        Bytes flipped = ours;
        flipped[at] ^= 0xA5;
        variants.push_back(std::move(flipped));
    }
    for (const Bytes& damaged : variants) {
        writeFile(archivePath(), damaged);
        errors.clear();
        if (!run(*lha, {"c.txt"})) {
            EXPECT_EQ(readWholeFile(archivePath()), damaged);
        } else {
            const Walked w = walk(readWholeFile(archivePath()), 0);
            ASSERT_FALSE(w.headers.empty());
            EXPECT_EQ(w.headers.back().name(), "c.txt");
        }
        EXPECT_TRUE(leftovers().empty());
    }
}

} // namespace
} // namespace varno
