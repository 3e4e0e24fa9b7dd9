// The cabinet extractor: cabinets from gcab (stored and MSZIP) against the files they were
// made of and against cabextract; the public fixtures (LZX, a two-cabinet set) against their
// manifest; a three-cabinet LZX set split mid-block and mid-file; MSZIP back-references
// into the previous block; reserve areas; checksum damage, a Quantum folder, truncations,
// a missing cabinet, and flipped bytes (no crash, the undamaged files still whole).

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "archive/extract/uncab.hpp"
#include "archive/framework/messages.hpp"
#include "codecs/lzx_writer.hpp"
#include "common/fixture_manifest.hpp"
#include "common/run_program.hpp"
#include "common/scoped_temp_dir.hpp"
#include "unzip_test_support.hpp"

namespace varno {
namespace {

namespace fs = std::filesystem;
using unzip_test::Bytes;
using unzip_test::bytesOf;
using unzip_test::readFile;
using unzip_test::sampleContent;
using unzip_test::writeFile;

bool sh(const std::string& command) { return std::system(("( " + command + " ) >/dev/null 2>&1").c_str()) == 0; }
std::string q(const std::string& word) { return test::shellQuote(word); }
bool have(const std::string& tool) { return sh("command -v " + tool); }

// The regular files below root, by relative path.
std::map<std::string, Bytes> filesBelow(const std::string& root) {
    std::map<std::string, Bytes> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file()) out[fs::relative(it->path(), root).generic_string()] = readFile(it->path().string());
    return out;
}

class UnCab : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.valid()); }

    // Extracts the cabinet at hostPath into out/ (or tests it, discarding the output).
    void run(const std::string& hostPath, bool testOnly = false) {
        log = unzip_test::EventLog{};
        cab = std::make_unique<TUnCAB>();
        log.attach(*cab, dir.component("out"), true, false);
        cab->SetArchiveFile(platform::fromHostPath(hostPath));
        cab->SetExtractDir(dir.component("out"));
        if (testOnly)
            cab->Test();
        else
            cab->Extract();
    }
    std::string write(const std::string& name, const Bytes& bytes) {
        writeFile(dir.host(name), bytes);
        return dir.host(name);
    }
    Bytes out(const std::string& name) const { return readFile(dir.host("out/" + name)); }
    bool has(const std::string& line) const {
        return std::find(log.lines.begin(), log.lines.end(), line) != log.lines.end();
    }
    std::string lines() const {
        std::string all;
        for (const auto& l : log.lines) all += l + "\n";
        return all;
    }

    test::ScopedTempDir dir;
    unzip_test::CurrentFolderGuard cwd;
    unzip_test::EventLog log;
    std::unique_ptr<TUnCAB> cab;
};

// ---- made by gcab ------------------------------------------------------------------------

class UnCabGcab : public UnCab, public ::testing::WithParamInterface<const char*> {};

TEST_P(UnCabGcab, GivesTheFilesItWasMadeOfAsCabextractDoes) {
    if (!have("gcab") || !have("cabextract")) GTEST_SKIP() << "gcab or cabextract is not installed";
    // Text that compresses with references across the 32 KiB blocks, noise that does not,
    // runs, an empty file between two others and a nested folder.
    writeFile(dir.host("src/a.txt"), sampleContent(200000, 4));
    Bytes noise(70001);
    std::uint32_t x = 7;
    for (auto& b : noise) b = static_cast<std::uint8_t>((x = x * 1664525u + 1013904223u) >> 24);
    writeFile(dir.host("src/b.bin"), noise);
    writeFile(dir.host("src/c.empty"), {});
    writeFile(dir.host("src/d.txt"), Bytes(100000, 'r'));
    writeFile(dir.host("src/sub/deep/e.txt"), bytesOf("deep inside\n"));
    // Folders in turn: a sibling, back into the first, back up to the top. The run keeps
    // the folders it reached open between files and must give every descriptor back.
    writeFile(dir.host("src/sub/other/f.txt"), bytesOf("a sibling\n"));
    writeFile(dir.host("src/sub/deep/g.txt"), bytesOf("deep again\n"));
    writeFile(dir.host("src/top.txt"), bytesOf("the top again\n"));
    ASSERT_TRUE(sh("cd " + q(dir.host("src")) + " && gcab " + GetParam() +
                   " ../made.cab a.txt b.bin c.empty d.txt sub/deep/e.txt sub/other/f.txt sub/deep/g.txt top.txt"));
    const auto openDescriptors = [] {
        return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
    };
    const auto descriptorsBefore = openDescriptors();
    run(dir.host("made.cab"));
    EXPECT_EQ(openDescriptors(), descriptorsBefore);
    EXPECT_EQ(cab->lastRunError(), 0);
    EXPECT_TRUE(log.errors.empty()) << lines();
    ASSERT_TRUE(sh("cabextract -q -d " + q(dir.host("peer")) + " " + q(dir.host("made.cab"))));
    const auto ours = filesBelow(dir.host("out"));
    EXPECT_EQ(ours, filesBelow(dir.host("src")));
    EXPECT_EQ(ours, filesBelow(dir.host("peer")));
    EXPECT_TRUE(has("end sub/deep/e.txt pass")) << lines();
}

INSTANTIATE_TEST_SUITE_P(StoredAndMsZip, UnCabGcab, ::testing::Values("-c", "-cz"));

// ---- the public fixtures ------------------------------------------------------------------

class UnCabFixture : public UnCab, public ::testing::WithParamInterface<const char*> {};

TEST_P(UnCabFixture, MatchesTheManifest) {
    const std::string fixture = std::string("cab/") + GetParam();
    const auto members = test::manifestMembers(fixture);
    ASSERT_FALSE(members.empty()) << fixture;
    run(std::string(VARNO_SHARED_FIXTURES_DIR) + "/" + fixture);
    EXPECT_EQ(cab->lastRunError(), 0) << lines();
    EXPECT_TRUE(log.errors.empty()) << lines();
    for (const test::ManifestMember& m : members) {
        if (m.folder) continue;
        const Bytes got = out(m.name);
        EXPECT_EQ(static_cast<std::int64_t>(got.size()), m.size) << m.name;
        EXPECT_EQ(unzip_test::sha256Hex(got), m.sha256) << m.name;
        EXPECT_TRUE(has("end " + m.name + " pass")) << lines();
    }
}

INSTANTIATE_TEST_SUITE_P(Public, UnCabFixture,
                         ::testing::Values("TEST.cab", "test_read_format_cab_1.cab", "test_read_format_cab_2.cab",
                                           "test_read_format_cab_3.cab", "test_read_format_cab_lzx_e8.cab",
                                           "test_read_format_cab_multi.p1.cab"));

// ---- sets ---------------------------------------------------------------------------------

TEST_F(UnCab, TwoCabinetSetWithoutItsSecondCabinetFailsTheSplitFileAndEndsTheRun) {
    const std::string from = std::string(VARNO_SHARED_FIXTURES_DIR) + "/cab/test_read_format_cab_multi.p1.cab";
    fs::copy_file(from, dir.host("test_read_format_cab_multi.p1.cab"));
    run(dir.host("test_read_format_cab_multi.p1.cab"));
    EXPECT_NE(cab->lastRunError(), 0);
    EXPECT_NE(std::find(log.errors.begin(), log.errors.end(), msg::FileNotFound), log.errors.end()) << lines();
    EXPECT_TRUE(has("end ones fail")) << lines();

    // Asked for through OnNextVolume, the cabinet from another folder completes the file.
    fs::create_directories(dir.host("elsewhere"));
    fs::copy_file(std::string(VARNO_SHARED_FIXTURES_DIR) + "/cab/test_read_format_cab_multi.p2.cab",
                  dir.host("elsewhere/test_read_format_cab_multi.p2.cab"));
    log = unzip_test::EventLog{};
    cab = std::make_unique<TUnCAB>();
    log.attach(*cab, dir.component("out"), true, false);
    int asked = 0;
    cab->OnNextVolume = [&](TZipCommon&, std::string& Dir, std::string&, const std::string&, bool& Cancel) {
        Dir = dir.component("elsewhere");
        Cancel = ++asked > 3;
    };
    cab->SetArchiveFile(platform::fromHostPath(dir.host("test_read_format_cab_multi.p1.cab")));
    cab->SetExtractDir(dir.component("out"));
    cab->Extract();
    EXPECT_EQ(cab->lastRunError(), 0) << lines();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(out("ones"), Bytes(512, 1));
}

// A folder's LZX stream cut into three cabinets, each cut inside a data block and inside a
// file: the files continued from one cabinet into the next come out whole, once each.
struct ThreeCabinets {
    Bytes content;
    std::vector<Bytes> cabinets;
};

ThreeCabinets makeThreeCabinetSet() {
    ThreeCabinets set;
    set.content = sampleContent(160000, 9);
    test::LzxWriterOptions options;
    options.windowBits = 16;
    const std::vector<test::LzxFrame> frames = test::lzxCompress(set.content, options);
    // Frames B0..B4 cover 32 KiB each (B4 the rest); B1 is split between cabinets 1 and 2,
    // B3 between 2 and 3.
    const auto half = [](const test::LzxFrame& f, bool first) {
        const std::size_t cut = f.packed.size() / 2;
        test::LzxFrame part;
        part.packed = first ? Bytes(f.packed.begin(), f.packed.begin() + static_cast<std::ptrdiff_t>(cut))
                            : Bytes(f.packed.begin() + static_cast<std::ptrdiff_t>(cut), f.packed.end());
        part.unpacked = first ? 0 : f.unpacked;
        return part;
    };
    const std::uint16_t lzx = static_cast<std::uint16_t>(3 | 16 << 8);
    // f1 [0,20000) lies in cabinet 1 only, f2 [20000,140000) in all three, f3 [140000,160000)
    // in cabinet 3 only, where it follows the end of f2 in the folder that began in cabinet 1.
    test::CabLayout l1, l2, l3;
    l1.nextCabinet = "set2.cab";
    l2.previousCabinet = "set1.cab";
    l2.nextCabinet = "set3.cab";
    l3.previousCabinet = "set2.cab";
    l1.index = 0, l2.index = 1, l3.index = 2;
    l1.checksums = l2.checksums = l3.checksums = true;
    set.cabinets.push_back(test::makeCabinet({{lzx, {frames[0], half(frames[1], true)}}},
                                             {{"f1", 20000, 0, 0}, {"f2", 120000, 20000, 0xFFFE}}, l1));
    set.cabinets.push_back(test::makeCabinet({{lzx, {half(frames[1], false), frames[2], half(frames[3], true)}}},
                                             {{"f2", 120000, 20000, 0xFFFF}}, l2));
    set.cabinets.push_back(test::makeCabinet({{lzx, {half(frames[3], false), frames[4]}}},
                                             {{"f2", 120000, 20000, 0xFFFD}, {"f3", 20000, 140000, 0}}, l3));
    return set;
}

TEST_F(UnCab, ThreeCabinetSetSplitInsideBlocksAndFilesExtractsWhole) {
    const ThreeCabinets set = makeThreeCabinetSet();
    for (int i = 0; i < 3; ++i) write("set" + std::to_string(i + 1) + ".cab", set.cabinets[i]);
    const auto piece = [&](std::size_t from, std::size_t to) {
        return Bytes(set.content.begin() + static_cast<std::ptrdiff_t>(from),
                     set.content.begin() + static_cast<std::ptrdiff_t>(to));
    };
    run(dir.host("set1.cab"));
    EXPECT_EQ(cab->lastRunError(), 0) << lines();
    EXPECT_TRUE(log.errors.empty()) << lines();
    EXPECT_EQ(out("f1"), piece(0, 20000));
    EXPECT_EQ(out("f2"), piece(20000, 140000));
    EXPECT_EQ(out("f3"), piece(140000, 160000));
    EXPECT_EQ(std::count_if(log.lines.begin(), log.lines.end(), [](const std::string& l) { return l.rfind("end", 0) == 0; }),
              3) << lines();

    // The peers read the same set alike: 7z gives all three files; cabextract leaves out a
    // file that starts in a later cabinet's continued folder, and gives the others the same.
    if (have("7z")) {
        ASSERT_TRUE(sh("7z x -y -o" + q(dir.host("peer7z")) + " " + q(dir.host("set1.cab"))));
        EXPECT_EQ(filesBelow(dir.host("peer7z")), filesBelow(dir.host("out")));
    }
    if (have("cabextract")) {
        ASSERT_TRUE(sh("cabextract -q -d " + q(dir.host("peer")) + " " + q(dir.host("set1.cab"))));
        const auto ours = filesBelow(dir.host("out"));
        for (const auto& [name, bytes] : filesBelow(dir.host("peer"))) EXPECT_EQ(ours.at(name), bytes) << name;
    }
}

TEST_F(UnCab, CabinetOfAnotherSetEndsTheRun) {
    ThreeCabinets set = makeThreeCabinetSet();
    set.cabinets[1][32] ^= 0x55;  // set id
    for (int i = 0; i < 3; ++i) write("set" + std::to_string(i + 1) + ".cab", set.cabinets[i]);
    run(dir.host("set1.cab"));
    EXPECT_EQ(cab->lastRunError(), msg::CabinetNotInSet) << lines();
    EXPECT_TRUE(has("end f1 pass")) << lines();
    EXPECT_TRUE(has("end f2 fail")) << lines();
}

// ---- MSZIP history, reserves ---------------------------------------------------------------

// Deflate bits, least significant first; Huffman codes go most significant bit first.
class DeflateBits {
public:
    void bits(std::uint32_t value, unsigned n) {
        for (unsigned i = 0; i < n; ++i) bit((value >> i) & 1);
    }
    void code(std::uint32_t code, unsigned n) {
        for (unsigned i = n; i-- > 0;) bit((code >> i) & 1);
    }
    Bytes done() {
        if (m_count != 0) m_out.push_back(static_cast<std::uint8_t>(m_acc));
        return m_out;
    }

private:
    void bit(unsigned b) {
        m_acc |= static_cast<std::uint8_t>(b << m_count);
        if (++m_count == 8) {
            m_out.push_back(m_acc);
            m_acc = 0;
            m_count = 0;
        }
    }
    Bytes m_out;
    std::uint8_t m_acc = 0;
    unsigned m_count = 0;
};

Bytes msZip(const Bytes& deflated) {
    Bytes block{'C', 'K'};
    block.insert(block.end(), deflated.begin(), deflated.end());
    return block;
}

TEST_F(UnCab, MsZipBlockReachesIntoThePreviousBlocksOutput) {
    const Bytes first = sampleContent(32768, 3);
    // A final fixed-Huffman block: one match of length 10 at distance 32,768, then the end.
    DeflateBits d;
    d.bits(1, 1);
    d.bits(1, 2);
    d.code(0b0001000, 7);  // length 10 (symbol 264)
    d.code(0b11101, 5);    // distance code 29: 24,577 + 13 extra bits
    d.bits(32768 - 24577, 13);
    d.code(0, 7);          // end of block
    test::CabLayout layout;
    layout.checksums = true;
    layout.headerReserve = 6;
    layout.folderReserve = 3;
    layout.dataReserve = 5;
    const Bytes cabinet = test::makeCabinet(
        {{1, {{msZip(unzip_test::deflateStored(first)), 32768}, {msZip(d.done()), 10}}}},
        {{"joined", 32778, 0, 0}}, layout);
    run(write("mszip.cab", cabinet));
    Bytes expected = first;
    expected.insert(expected.end(), first.begin(), first.begin() + 10);
    EXPECT_TRUE(log.errors.empty()) << lines();
    EXPECT_EQ(out("joined"), expected);
    if (have("cabextract")) {
        ASSERT_TRUE(sh("cabextract -q -d " + q(dir.host("peer")) + " " + q(dir.host("mszip.cab"))));
        EXPECT_EQ(readFile(dir.host("peer/joined")), expected);
    }
}

// ---- damage ------------------------------------------------------------------------------

// Two stored or MSZIP folders of two blocks each; a: block 0 of folder 0; b: block 1 of folder
// 0; c: folder 1. Checksums on.
Bytes twoFolders(int type, int damageBlock) {
    const Bytes a = sampleContent(32768, 1), b = sampleContent(1000, 2), c = sampleContent(5000, 3);
    const auto block = [&](const Bytes& data) {
        return test::LzxFrame{type == 0 ? data : msZip(unzip_test::deflateStored(data)), data.size()};
    };
    test::CabLayout layout;
    layout.checksums = true;
    Bytes cabinet = test::makeCabinet({{static_cast<std::uint16_t>(type), {block(a), block(b)}},
                                       {static_cast<std::uint16_t>(type), {block(c)}}},
                                      {{"a", 32768, 0, 0}, {"b", 1000, 32768, 0}, {"c", 5000, 0, 1}}, layout);
    if (damageBlock >= 0) {
        // The data of the chosen block: the third byte after its 8-byte header.
        std::size_t at = 0;
        std::uint32_t first = static_cast<std::uint32_t>(cabinet[36] | cabinet[37] << 8 | cabinet[38] << 16 | cabinet[39] << 24);
        at = first;
        for (int i = 0; i < damageBlock; ++i) at += 8 + static_cast<std::size_t>(cabinet[at + 4] | cabinet[at + 5] << 8);
        cabinet[at + 8 + 40] ^= 0x01;
    }
    return cabinet;
}

class UnCabDamage : public UnCab, public ::testing::WithParamInterface<int> {};

TEST_P(UnCabDamage, BadChecksumFailsTheFilesOfItsBlockOnly) {
    run(write("sum.cab", twoFolders(GetParam(), 1)));
    EXPECT_TRUE(has("end a pass")) << lines();
    EXPECT_TRUE(has("end b fail")) << lines();
    EXPECT_TRUE(has("end c pass")) << lines();
    EXPECT_EQ(out("a"), sampleContent(32768, 1));
    EXPECT_EQ(out("c"), sampleContent(5000, 3));
}

INSTANTIATE_TEST_SUITE_P(StoredAndMsZip, UnCabDamage, ::testing::Values(0, 1));

TEST_F(UnCab, QuantumFolderIsReportedOnceAndTheFollowingFolderStillExtracts) {
    const Bytes s = sampleContent(3000, 5);
    const Bytes cabinet = test::makeCabinet(
        {{0x0F12, {{Bytes(200, 0x77), 5000}}}, {0, {{s, s.size()}}}},
        {{"q1", 2000, 0, 0}, {"q2", 3000, 2000, 0}, {"s1", 1000, 0, 1}, {"s2", 2000, 1000, 1}});
    run(write("quantum.cab", cabinet));
    EXPECT_EQ(std::count(log.errors.begin(), log.errors.end(), msg::UnsupportedMethod), 1) << lines();
    EXPECT_TRUE(has("end q1 fail")) << lines();
    EXPECT_TRUE(has("end q2 fail")) << lines();
    EXPECT_FALSE(fs::exists(dir.host("out/q1")));
    EXPECT_EQ(out("s1"), Bytes(s.begin(), s.begin() + 1000));
    EXPECT_EQ(out("s2"), Bytes(s.begin() + 1000, s.end()));
}

TEST_F(UnCab, TruncatedCabinetKeepsTheFilesBeforeTheCut) {
    const Bytes whole = twoFolders(1, -1);
    // Cut inside folder 1's only block: a and b are whole, c fails.
    Bytes cut(whole.begin(), whole.end() - 100);
    run(write("cut.cab", cut));
    EXPECT_TRUE(has("end a pass")) << lines();
    EXPECT_TRUE(has("end b pass")) << lines();
    EXPECT_TRUE(has("end c fail")) << lines();
    for (std::size_t size : {0ul, 10ul, 36ul, 60ul, 100ul, 200ul, whole.size() / 2}) {
        run(write("short.cab", Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size))), true);
        EXPECT_FALSE(has("end c pass")) << size;
    }
}

TEST_F(UnCab, FlippedBytesNeverCrashOrEscape) {
    // Every byte of the headers and a sample of the data, in a stored, an MSZIP and an LZX
    // cabinet and the second cabinet of a set; the run must end, with nothing outside out/.
    const ThreeCabinets set = makeThreeCabinetSet();
    for (const Bytes& original : {twoFolders(0, -1), twoFolders(1, -1), set.cabinets[0]}) {
        for (std::size_t at = 0; at < original.size(); at += at < 100 ? 1 : 997) {
            Bytes damaged = original;
            damaged[at] ^= at % 3 == 0 ? 0x01 : at % 3 == 1 ? 0x80 : 0xFF;
            run(write("set1.cab", damaged), true);
        }
    }
    write("set2.cab", set.cabinets[1]);
    write("set3.cab", set.cabinets[2]);
    for (std::size_t at = 0; at < set.cabinets[1].size(); at += at < 100 ? 3 : 1999) {
        Bytes damaged = set.cabinets[1];
        damaged[at] ^= 0xA5;
        write("set2.cab", damaged);
        run(dir.host("set1.cab"));
    }
    for (const auto& e : fs::directory_iterator(dir.host()))
        EXPECT_TRUE(e.path().filename() == "out" || e.path().extension() == ".cab") << e.path();
}

} // namespace
} // namespace varno
