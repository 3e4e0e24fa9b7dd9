// The GZIP extractor against gzip, compress and pack: files from gzip -1 ... -9 with and
// without a stored name, headers with every optional field, concatenated members (each
// checked against its own trailer), .Z files of every code width, the public pack fixture,
// freeze (refused without a file), damage that fails the member, and a .tar.gz whose output
// opens as a TAR archive.
#include <gtest/gtest.h>

#include <filesystem>

#include "archive/extract/ungzip.hpp"
#include "archive/framework/detection.hpp"
#include "archive/framework/messages.hpp"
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

class UnGzipTest : public ExtractorEventTest<TUnGZIP> {
protected:
    std::vector<std::string> outputNames() const {
        std::vector<std::string> names;
        if (fs::exists(dir.host("out")))
            for (const auto& e : fs::directory_iterator(dir.host("out"))) names.push_back(e.path().filename().string());
        return names;
    }
    Bytes output(const std::string& name) const { return readFile(dir.host("out/" + name)); }
};

// gzip at every level, with and without the stored name: the output is gzip -d's.
TEST_F(UnGzipTest, EveryGzipLevelWithAndWithoutName) {
    if (!haveTool("gzip")) GTEST_SKIP() << "gzip is not installed";
    Bytes content = sampleContent(300000, 7);
    const Bytes runs(70000, 'x');
    content.insert(content.end(), runs.begin(), runs.end());
    writeFile(dir.host("src/sample.txt"), content);
    for (int level = 1; level <= 9; ++level) {
        for (const bool keepName : {true, false}) {
            SCOPED_TRACE("level " + std::to_string(level) + (keepName ? " named" : " -n"));
            const std::string gz = dir.host("packed.gz");
            ASSERT_TRUE(runQuiet("gzip -" + std::to_string(level) + (keepName ? " -N" : " -n") + " -c " +
                                 shellQuote(dir.host("src/sample.txt")) + " > " + shellQuote(gz)));
            fs::remove_all(dir.host("out"));
            extract(gz);
            EXPECT_EQ(runError, 0);
            EXPECT_TRUE(log.errors.empty());
            const std::string name = keepName ? "sample.txt" : "packed";
            ASSERT_EQ(outputNames(), std::vector<std::string>{name});
            EXPECT_TRUE(output(name) == content);
            EXPECT_EQ(log.lines.back(), "deactivate");
            EXPECT_NE(std::find(log.lines.begin(), log.lines.end(), "end " + name + " pass"), log.lines.end());
        }
    }
}

// Rewrites a gzip -n file's header with an extra field, a name, a comment and a header CRC.
Bytes withEveryHeaderField(const Bytes& plain, bool breakHeaderCrc) {
    Bytes out(plain.begin(), plain.begin() + 10);
    out[3] = gzip::flag::kText | gzip::flag::kHeaderCrc | gzip::flag::kExtra | gzip::flag::kName | gzip::flag::kComment;
    const std::string extra = "AB\x04\x00wxyz";
    out.push_back(static_cast<std::uint8_t>(extra.size()));
    out.push_back(0);
    out.insert(out.end(), extra.begin(), extra.end());
    for (const char c : std::string("inner.txt")) out.push_back(static_cast<std::uint8_t>(c));
    out.push_back(0);
    for (const char c : std::string("a comment\nwith two lines")) out.push_back(static_cast<std::uint8_t>(c));
    out.push_back(0);
    const std::uint32_t crc = crc32(out) ^ (breakHeaderCrc ? 1u : 0u);
    out.push_back(static_cast<std::uint8_t>(crc));
    out.push_back(static_cast<std::uint8_t>(crc >> 8));
    out.insert(out.end(), plain.begin() + 10, plain.end());
    return out;
}

TEST_F(UnGzipTest, HeaderWithEveryOptionalField) {
    if (!haveTool("gzip")) GTEST_SKIP() << "gzip is not installed";
    const Bytes content = sampleContent(50000, 3);
    writeFile(dir.host("plain.txt"), content);
    ASSERT_TRUE(runQuiet("gzip -n -c " + shellQuote(dir.host("plain.txt")) + " > " + shellQuote(dir.host("plain.gz"))));
    const Bytes plain = readFile(dir.host("plain.gz"));

    writeFile(dir.host("full.gz"), withEveryHeaderField(plain, false));
    // gzip -d agrees that the hand-made header is sound.
    ASSERT_TRUE(runQuiet("gzip -t " + shellQuote(dir.host("full.gz"))));
    extract(dir.host("full.gz"));
    EXPECT_EQ(runError, 0);
    ASSERT_EQ(outputNames(), std::vector<std::string>{"inner.txt"});
    EXPECT_TRUE(output("inner.txt") == content);

    // A header whose CRC does not match is refused before anything is written.
    fs::remove_all(dir.host("out"));
    writeFile(dir.host("badcrc.gz"), withEveryHeaderField(plain, true));
    extract(dir.host("badcrc.gz"));
    EXPECT_EQ(runError, msg::HeaderCrcError);
    EXPECT_TRUE(outputNames().empty());
}

// Concatenated members come out concatenated, each checked against its own trailer; bytes
// after the last member that start no other are ignored, as gzip -d ignores them.
TEST_F(UnGzipTest, ConcatenatedMembers) {
    if (!haveTool("gzip")) GTEST_SKIP() << "gzip is not installed";
    const Bytes a = sampleContent(80000, 1), b = bytesOf("second member\n"), c = sampleContent(40000, 9);
    writeFile(dir.host("a"), a);
    writeFile(dir.host("b"), b);
    writeFile(dir.host("c"), c);
    Bytes joined;
    for (const std::string name : {"a", "b", "c"}) {
        ASSERT_TRUE(runQuiet("gzip -n -6 -c " + shellQuote(dir.host(name)) + " > " + shellQuote(dir.host(name + ".gz"))));
        const Bytes part = readFile(dir.host(name + ".gz"));
        joined.insert(joined.end(), part.begin(), part.end());
    }
    Bytes expected = a;
    expected.insert(expected.end(), b.begin(), b.end());
    expected.insert(expected.end(), c.begin(), c.end());

    struct Case {
        const char* what;
        Bytes tail;
        bool passes;
    };
    const Case cases[] = {
        {"three members", {}, true},
        {"zero padding after them", Bytes(512, 0), true},
        {"stray bytes after them", bytesOf("garbage"), true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Bytes file = joined;
        file.insert(file.end(), k.tail.begin(), k.tail.end());
        writeFile(dir.host("all.gz"), file);
        ASSERT_TRUE(runQuiet("gzip -dc " + shellQuote(dir.host("all.gz")) + " > " + shellQuote(dir.host("peer"))) || !k.tail.empty());
        fs::remove_all(dir.host("out"));
        extract(dir.host("all.gz"));
        EXPECT_EQ(runError, 0);
        ASSERT_EQ(outputNames(), std::vector<std::string>{"all"});
        EXPECT_TRUE(output("all") == expected);
        EXPECT_TRUE(output("all") == readFile(dir.host("peer")));
    }

    // The middle member's trailer is wrong: the member (the file's only one) fails.
    Bytes broken = joined;
    const std::size_t middleTrailer = readFile(dir.host("a.gz")).size() + readFile(dir.host("b.gz")).size() - 8;
    broken[middleTrailer] ^= 0x40;
    writeFile(dir.host("broken.gz"), broken);
    fs::remove_all(dir.host("out"));
    extract(dir.host("broken.gz"));
    EXPECT_NE(std::find(log.lines.begin(), log.lines.end(), "end broken fail"), log.lines.end());
}

// Damaged deflate data, a cut-off file and a wrong size in the trailer fail the member
// without ending in a crash; the log says so.
TEST_F(UnGzipTest, DamageFailsTheMember) {
    if (!haveTool("gzip")) GTEST_SKIP() << "gzip is not installed";
    writeFile(dir.host("plain.txt"), sampleContent(100000, 5));
    ASSERT_TRUE(runQuiet("gzip -n -9 -c " + shellQuote(dir.host("plain.txt")) + " > " + shellQuote(dir.host("p.gz"))));
    const Bytes good = readFile(dir.host("p.gz"));
    struct Case {
        const char* what;
        std::function<void(Bytes&)> damage;
    };
    const Case cases[] = {
        {"flipped data bits", [](Bytes& b) { for (std::size_t i = 20; i < b.size() - 8; i += 97) b[i] ^= 0x5A; }},
        {"cut off in the data", [](Bytes& b) { b.resize(b.size() / 2); }},
        {"cut off in the trailer", [](Bytes& b) { b.resize(b.size() - 3); }},
        {"wrong size in the trailer", [](Bytes& b) { b[b.size() - 1] ^= 1; }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Bytes file = good;
        k.damage(file);
        writeFile(dir.host("d.gz"), file);
        extract(dir.host("d.gz"));
        EXPECT_NE(std::find(log.lines.begin(), log.lines.end(), "end d fail"), log.lines.end());
    }
}

// compress at every code width: byte-identical to uncompress. ncompress 4.2.4 writes -b9
// streams that neither its own decoder nor gzip -d can read; where the peer fails, ours must
// fail the member too, never hand out different bytes.
TEST_F(UnGzipTest, CompressEveryCodeWidth) {
    if (!haveTool("compress")) GTEST_SKIP() << "compress (ncompress) is not installed";
    Bytes content = sampleContent(400000, 11);
    const Bytes noise = [] {
        Bytes n(60000);
        std::uint32_t x = 5;
        for (auto& v : n) v = static_cast<std::uint8_t>((x = x * 1664525u + 1013904223u) >> 24);
        return n;
    }();
    content.insert(content.end(), noise.begin(), noise.end());
    writeFile(dir.host("data.bin"), content);
    for (int bits = 9; bits <= 16; ++bits) {
        SCOPED_TRACE("-b" + std::to_string(bits));
        const std::string z = dir.host("data.bin.Z");
        ASSERT_TRUE(runQuiet("compress -b" + std::to_string(bits) + " -c " + shellQuote(dir.host("data.bin")) + " > " +
                             shellQuote(z)));
        const bool peerReads = runQuiet("uncompress -c " + shellQuote(z) + " > " + shellQuote(dir.host("peer")));
        fs::remove_all(dir.host("out"));
        extract(z);
        EXPECT_EQ(runError, 0);
        if (!peerReads) {
            EXPECT_NE(std::find(log.lines.begin(), log.lines.end(), "end data.bin fail"), log.lines.end());
            continue;
        }
        ASSERT_EQ(outputNames(), std::vector<std::string>{"data.bin"});
        EXPECT_TRUE(output("data.bin") == readFile(dir.host("peer")));
        EXPECT_TRUE(output("data.bin") == content);
    }
}

// The public fixtures: pack and SCO's LZH decode to the manifest's bytes (gzip -d's);
// freeze is refused without leaving a file behind.
TEST_F(UnGzipTest, PublicCompressFixtures) {
    const std::string root = std::string(VARNO_SHARED_FIXTURES_DIR) + "/compress/";
    for (const std::string fixture : {"test_C1_pack.z", "test_C1_sco.Z"}) {
        SCOPED_TRACE(fixture);
        const std::vector<test::ManifestMember> m = test::manifestMembers("compress/" + fixture);
        ASSERT_EQ(m.size(), 1u);
        fs::remove_all(dir.host("out"));
        extract(root + fixture);
        EXPECT_EQ(runError, 0);
        EXPECT_NE(std::find(log.lines.begin(), log.lines.end(), "end " + m[0].name + " pass"), log.lines.end());
        ASSERT_EQ(outputNames(), std::vector<std::string>{m[0].name});
        const Bytes out = output(m[0].name);
        EXPECT_EQ(static_cast<std::int64_t>(out.size()), m[0].size);
        EXPECT_EQ(sha256Hex(out), m[0].sha256);
        if (haveTool("gzip")) {
            ASSERT_TRUE(runQuiet("gzip -dc < " + shellQuote(root + fixture) + " > " + shellQuote(dir.host("peer"))));
            EXPECT_TRUE(out == readFile(dir.host("peer")));
        }
    }
    {
        fs::remove_all(dir.host("out"));
        extract(root + "test_C1_old.F");
        EXPECT_TRUE(outputNames().empty());
        ASSERT_EQ(log.messages.size(), 1u);
        EXPECT_EQ(log.messages[0], messageText(msg::UnsupportedMethod));
        EXPECT_NE(std::find(log.lines.begin(), log.lines.end(), "end test_C1_old fail"), log.lines.end());
    }
}

// A compressed TAR extracts to its .tar, which is then a TAR archive.
TEST_F(UnGzipTest, TarGzGivesATar) {
    if (!haveTool("gzip") || !haveTool("tar")) GTEST_SKIP() << "gzip or tar is not installed";
    writeFile(dir.host("tree/a.txt"), bytesOf("alpha\n"));
    ASSERT_TRUE(runQuiet("cd " + shellQuote(dir.host("tree")) + " && tar cf - a.txt | gzip -n > " +
                         shellQuote(dir.host("bundle.tar.gz"))));
    extract(dir.host("bundle.tar.gz"));
    EXPECT_EQ(runError, 0);
    ASSERT_EQ(outputNames(), std::vector<std::string>{"bundle.tar"});
    EXPECT_EQ(DetectArchive(dir.component("out\\bundle.tar"), 2000).kind, atTAR);
}

} // namespace
} // namespace varno::unzip_test
