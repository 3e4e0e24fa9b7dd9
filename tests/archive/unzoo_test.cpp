// The ZOO extractor: the public fixtures (stored, -lh5-) come out as their manifest lists
// them; hand-made entries (no ZOO writer is installable) with LZW data from the tests'
// encoder of the scheme, long names and folders come out under the names the catalogue
// shows; deleted entries are passed over; unknown methods, hostile names and chains, and a
// damage pass.

#include <gtest/gtest.h>

#include "archive/catalogue/vevar.hpp"
#include "archive/extract/unzoo.hpp"
#include "archive/formats/zoo.hpp"
#include "codecs/lzh_test_support.hpp"
#include "common/fixture_manifest.hpp"
#include "lzh_family_test_support.hpp"

namespace varno::lzh_family_test {
namespace {

struct ZooMember {
    ZooMember(std::string s, std::string l, std::string f, int m, Bytes c, bool d = false)
        : shortName(std::move(s)), longName(std::move(l)), folder(std::move(f)), method(m), content(std::move(c)),
          deleted(d) {}
    std::string shortName;
    std::string longName;
    std::string folder;
    int method = zoo::kLzw;
    Bytes content;
    bool deleted = false;
    std::optional<std::uint16_t> crc;  // a CRC other than the content's
    Bytes packed;                      // the stored data when set (else: LZW of content, or content)
};

// The archive header, each entry followed by its data, and the entry that closes the chain.
Bytes zooArchive(const std::vector<ZooMember>& members) {
    constexpr std::size_t kNextAt = 6, kDataAt = 10, kCrcAt = 18;
    Bytes b = testing::zooHeader(42);
    std::optional<std::size_t> previous;
    const auto link = [&](std::size_t entry) {
        if (previous) testing::set32(b, *previous + kNextAt, static_cast<std::uint32_t>(entry));
        previous = entry;
    };
    for (const ZooMember& m : members) {
        Bytes data = m.packed;
        if (data.empty()) data = m.method == zoo::kLzw ? test::zooLzwEncode(m.content) : m.content;
        testing::ZooEntry e(m.shortName, m.longName, m.folder, 0, static_cast<std::uint32_t>(data.size()),
                            static_cast<std::uint32_t>(m.content.size()), m.method);
        e.deleted = m.deleted;
        const std::size_t at = testing::putZooEntry(b, e);
        link(at);
        const std::uint16_t crc = m.crc.value_or(crc16Of(m.content));
        b[at + kCrcAt] = static_cast<std::uint8_t>(crc);
        b[at + kCrcAt + 1] = static_cast<std::uint8_t>(crc >> 8);
        testing::set32(b, at + kDataAt, static_cast<std::uint32_t>(b.size()));
        b.insert(b.end(), data.begin(), data.end());
    }
    link(testing::putZooEntry(b, testing::ZooEntry("", "", "", 0, 0, 0, 0)));
    return b;
}

class UnZooTest : public LzhFamilyExtractTest {
protected:
    // The names the catalogue lists, "/" between folders.
    static std::vector<std::string> listed(const std::string& archive) {
        TVevAR reader(makeCatalogueWalker);
        std::vector<std::string> names;
        reader.OnRead = [&](TZipCommon& r, std::int64_t, int) { names.push_back(platform::toHostPath(r.FileName)); };
        reader.SetArchiveFile(platform::fromHostPath(archive));
        reader.Activate();
        return names;
    }
};

TEST_F(UnZooTest, PublicFixturesMatchTheirManifest) {
    for (const char* name : {"TEST.zoo", "t.zoo"}) {
        const std::string fixture = std::string("zoo/") + name;
        const std::string archive = std::string(VARNO_SHARED_FIXTURES_DIR) + "/" + fixture;
        if (!fs::exists(archive)) GTEST_SKIP() << "shared fixture missing: " << archive;
        const std::string folder = std::string("out-") + name;
        const auto r = extract(archive, {}, folder);
        expectClean(*r);
        const Tree ours = treeOf(dir.host(folder));
        std::size_t files = 0;
        for (const test::ManifestMember& m : test::manifestMembers(fixture)) {
            ++files;
            ASSERT_TRUE(ours.files.count(m.name)) << m.name;
            EXPECT_EQ(unzip_test::sha256Hex(ours.files.at(m.name)), m.sha256) << m.name;
        }
        EXPECT_EQ(ours.files.size(), files) << name;
    }
}

TEST_F(UnZooTest, LzwLongNamesFoldersAndDeletedEntries) {
    // Text long enough for the string table to fill and start again several times.
    const Bytes text = textBytes(300000, 31);
    const Bytes random = varno::randomBytes(30000, 32);
    std::vector<ZooMember> members{
        {"TEXT.TXT", "a rather long text name.txt", "docs/inner", zoo::kLzw, text},
        {"RANDOM.BIN", "", "", zoo::kLzw, random},
        {"EMPTY", "", "", zoo::kLzw, {}},
        {"OLD.TXT", "old version.txt", "docs", zoo::kLzw, bytesOf("deleted, not extracted"), true},
        {"STORED.TXT", "stored.txt", "", zoo::kStored, bytesOf("as it is")},
        {"ONE", "", "folder", zoo::kLzw, Bytes{'x'}},
    };
    const std::string archive = write("made.zoo", zooArchive(members));
    const auto r = extract(archive);
    expectClean(*r);
    const Tree ours = treeOf(dir.host("ours"));
    EXPECT_EQ(ours.files.size(), 5u) << "the deleted entry is not extracted";
    EXPECT_TRUE(ours.files.at("docs/inner/a rather long text name.txt") == text);
    EXPECT_TRUE(ours.files.at("RANDOM.BIN") == random);
    EXPECT_TRUE(ours.files.at("EMPTY").empty());
    EXPECT_TRUE(ours.files.at("stored.txt") == bytesOf("as it is"));
    EXPECT_TRUE(ours.files.at("folder/ONE") == Bytes{'x'});
    // The names the catalogue shows are the files written, in order.
    std::vector<std::string> offered;
    for (const std::string& line : r->log.lines)
        if (line.rfind("begin 0 ", 0) == 0) offered.push_back(line.substr(8));
    EXPECT_EQ(offered, listed(archive)) << "RecNum is always 0, and list and extract agree";

    // UseStoredDirs false puts every member into the target itself.
    const auto flat = extract(archive, [](TUnBase& x) { x.SetUseStoredDirs(false); }, "flat");
    EXPECT_TRUE(treeOf(dir.host("flat")).files.count("a rather long text name.txt"));
}

TEST_F(UnZooTest, RulesOfTheWalk) {
    std::vector<ZooMember> members{
        {"A.TXT", "", "", zoo::kStored, bytesOf("a")},
        {"WEIRD.BIN", "", "", 7, bytesOf("unknown method")},
        {"BAD.TXT", "", "", zoo::kLzw, bytesOf("crc mismatch")},
        {"BROKEN.TXT", "", "", zoo::kLzw, bytesOf("truncated")},
        {"B.TXT", "", "", zoo::kLzw, bytesOf("b")},
    };
    members[2].crc = 0x1111;
    members[3].packed = Bytes{0x00, 0x01};
    const std::string archive = write("rules.zoo", zooArchive(members));
    // Without OnEnd a CRC mismatch is not reported; an unknown method is, and fails alone.
    const auto r = extract(archive, [](TUnBase& x) { x.OnEnd = nullptr; });
    EXPECT_EQ(r->runError, 0);
    EXPECT_EQ(r->log.errors, std::vector<int>{msg::UnsupportedMethod});
    const Tree ours = treeOf(dir.host("ours"));
    EXPECT_FALSE(ours.files.count("WEIRD.BIN"));
    EXPECT_TRUE(ours.files.at("B.TXT") == bytesOf("b"));

    // Without wildcards the walk stops at the first match.
    const auto one = extract(archive, [](TUnBase& x) { x.SetFileSpec("BAD.TXT"); }, "one");
    EXPECT_EQ(one->log.lines,
              (std::vector<std::string>{"activate", "begin 0 BAD.TXT", "end BAD.TXT fail", "deactivate"}));

    // A chain that links back to an earlier entry ends; it is not followed round again.
    Bytes looped = zooArchive({{"LOOP.TXT", "", "", zoo::kStored, bytesOf("loop")}});
    testing::set32(looped, 42 + 6, 42);  // the first entry links to itself
    const auto loop = extract(write("loop.zoo", looped), {}, "loop");
    EXPECT_EQ(loop->runError, 0);
    EXPECT_EQ(std::count(loop->log.lines.begin(), loop->log.lines.end(), "end LOOP.TXT pass"), 1);

    // Offsets that disagree, and a tag that is wrong, are bad headers.
    Bytes badOffsets = zooArchive({{"A.TXT", "", "", zoo::kStored, bytesOf("a")}});
    badOffsets[28] ^= 1;
    EXPECT_EQ(extract(write("bad1.zoo", badOffsets), {}, "bad1")->runError, msg::BadFileHeader);
    Bytes badTag = zooArchive({{"A.TXT", "", "", zoo::kStored, bytesOf("a")}});
    badTag[42] ^= 1;
    EXPECT_EQ(extract(write("bad2.zoo", badTag), {}, "bad2")->runError, msg::BadFileHeader);
}

TEST_F(UnZooTest, NamesStayInsideTheTarget) {
    fs::create_directories(dir.host("ours"));
    fs::create_directories(dir.host("elsewhere"));
    fs::create_directory_symlink(dir.host("elsewhere"), dir.host("ours/link"));
    std::vector<ZooMember> members{
        {"UP.TXT", "", "../../..", zoo::kStored, bytesOf("up")},
        {"X.TXT", "../x.txt", "", zoo::kStored, bytesOf("x")},
        {"IN.TXT", "", "link", zoo::kStored, bytesOf("through a link")},
        {"ABS.TXT", "", "/abs/folder", zoo::kStored, bytesOf("rooted")},
    };
    const auto r = extract(write("hostile.zoo", zooArchive(members)));
    EXPECT_TRUE(fs::is_empty(dir.host("elsewhere")));
    EXPECT_EQ(r->log.errors, std::vector<int>{msg::OpenError});
    const Tree ours = treeOf(dir.host("ours"));
    EXPECT_TRUE(ours.files.count("UP.TXT"));
    EXPECT_TRUE(ours.files.count("x.txt"));
    EXPECT_TRUE(ours.files.count("abs/folder/ABS.TXT"));
    for (const auto& e : fs::directory_iterator(dir.host())) {
        const std::string n = e.path().filename().string();
        EXPECT_TRUE(n == "ours" || n == "elsewhere" || n == "hostile.zoo") << n;
    }
}

TEST(UnZooDamage, TruncatedAndFlippedArchivesFailSafely) {
    test::ScopedTempDir pass;
    unzip_test::CurrentFolderGuard cwd;
    ASSERT_TRUE(pass.valid());
    std::vector<ZooMember> members{
        {"TEXT.TXT", "long text.txt", "docs", zoo::kLzw, textBytes(40000, 41)},
        {"RAND.BIN", "", "", zoo::kLzw, varno::randomBytes(3000, 42)},
        {"S.TXT", "", "", zoo::kStored, bytesOf("stored")},
    };
    damagePass(zooArchive(members), "zoo", pass);
    const std::string shared = std::string(VARNO_SHARED_FIXTURES_DIR) + "/zoo/TEST.zoo";
    if (fs::exists(shared)) damagePass(readFile(shared), "zoo", pass, 120, 32);
}

} // namespace
} // namespace varno::lzh_family_test
