// Every archive among the test fixtures (the shared public set and the project's own), damaged
// on disk and listed the way the archive manager lists it: ArchiveFile set (detection runs),
// then TVevAR::Activate. Each file is cut at many lengths and has single bits flipped at many
// positions, chosen deterministically: the first bytes (signatures, main headers), the last
// bytes (ZIP end records and directories), and spread over the rest. Only robustness is
// judged: every run returns, lists no more members than the file has bytes, and in the
// sanitizer build reads and writes nothing outside its buffers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "archive/catalogue/vevar.hpp"
#include "archive/registry/registry.hpp"
#include "common/scoped_temp_dir.hpp"
#include "common/scratch_folder.hpp"
#include "damage_in_place.hpp"

namespace varno::testing {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

struct Fixture {
    std::string label;  // for the test name
    fs::path path;
};

void PrintTo(const Fixture& f, std::ostream* os) { *os << f.path.string(); }

bool isArchiveFixture(const fs::path& p) {
    static const std::set<std::string> kNotArchives{".md", ".tsv", ".sh"};
    std::string ext = p.extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return !kNotArchives.count(ext);
}

std::vector<Fixture> fixtures() {
    std::vector<Fixture> out;
    for (const char* root : {VARNO_SHARED_FIXTURES_DIR, VARNO_FIXTURES_DIR}) {
        std::error_code ec;
        std::vector<fs::path> found;
        for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec))
            if (it->is_regular_file(ec) && isArchiveFixture(it->path())) found.push_back(it->path());
        std::sort(found.begin(), found.end());
        for (const fs::path& p : found) {
            std::string label = (root == std::string(VARNO_FIXTURES_DIR) ? "own_" : "public_") +
                                fs::relative(p, root, ec).string();
            for (char& c : label)
                if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
            out.push_back({label, p});
        }
    }
    return out;
}

std::uint64_t seedOf(const std::string& text) {
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
    return h;
}

// Lengths to cut the file to: the first few bytes, the exact sizes of the fixed headers the
// walkers read, just short of the end, and evenly and randomly spread.
std::vector<std::size_t> truncations(std::size_t size, Positions& random) {
    std::set<std::size_t> at;
    for (std::size_t n = 0; n <= 8; ++n) at.insert(n);
    for (std::size_t n : {21u, 22u, 23u, 29u, 34u, 46u, 58u, 512u, 513u}) at.insert(n);
    for (std::size_t back : {1u, 2u, 3u, 4u, 6u, 18u, 21u, 22u, 23u, 46u, 58u, 100u}) at.insert(size - std::min(size, back));
    for (std::size_t i = 1; i < 16; ++i) at.insert(size * i / 16);
    for (int i = 0; i < 12; ++i) at.insert(random.below(size));
    std::vector<std::size_t> out;
    for (std::size_t n : at)
        if (n < size) out.push_back(n);
    return out;
}

// Bytes whose bits get flipped, one bit per run.
std::vector<std::size_t> flips(std::size_t size, Positions& random) {
    std::set<std::size_t> at;
    for (std::size_t i = 0; i < std::min<std::size_t>(size, 64); ++i) at.insert(i);
    const std::size_t tail = std::min<std::size_t>(size, 4096);
    for (int i = 0; i < 64; ++i) at.insert(size - 1 - random.below(tail));
    for (int i = 0; i < 64; ++i) at.insert(random.below(size));
    return {at.begin(), at.end()};
}

class DamagedFixture : public ::testing::TestWithParam<Fixture> {
protected:
    void TearDown() override { fs::current_path(m_startFolder); }

    // Lists the file as it now lies on disk.
    void listOnce(TVevAR& reader, const std::string& component, std::size_t size, int run) {
        long listed = 0;
        reader.OnRead = [&listed](TZipCommon&, std::int64_t, int) { ++listed; };
        reader.SetShowBlankDirs(run % 2 == 1);
        reader.SetArchiveFile(component);
        reader.Activate();
        EXPECT_LE(listed, static_cast<long>(size) + 1) << "run " << run;
    }

    test::ScopedTempDir m_dir;
    fs::path m_startFolder = fs::current_path();
};

TEST_P(DamagedFixture, TruncatedAndBitFlippedCopiesListWithoutHarm) {
    const Fixture& f = GetParam();
    ASSERT_TRUE(m_dir.valid());
    const Bytes whole = test::readWholeFile(f.path.string());
    if (whole.empty()) GTEST_SKIP() << "empty or unreadable: " << f.path;

    // Later volumes of a set lie beside the first one, undamaged, under their own names.
    const std::string stem = f.path.filename().string().substr(0, f.path.filename().string().find('.'));
    for (const auto& sibling : fs::directory_iterator(f.path.parent_path()))
        if (sibling.path() != f.path && sibling.path().filename().string().rfind(stem + ".", 0) == 0)
            fs::copy_file(sibling.path(), m_dir.host(sibling.path().filename().string()));

    const std::string name = f.path.filename().string();
    const std::string host = m_dir.host(name);
    const std::string component = m_dir.component(name);
    DamagedCopy copy;
    ASSERT_NO_FATAL_FAILURE(copy.create(host, whole));

    TVevAR reader(makeCatalogueWalker);
    reader.OnError = [](TZipCommon&, const std::string&, const std::string&, int) {};
    reader.OnTotals = [](TZipCommon&, int) {};
    reader.OnNextVolume = [](TZipCommon&, std::string&, std::string&, const std::string&, bool& cancel) {
        cancel = true;
    };
    Positions random(seedOf(f.label));
    int run = 0;

    listOnce(reader, component, whole.size(), run++);
    if (whole.size() >= 6) {
        ASSERT_NE(reader.ArcType(), atFileError) << "the undamaged copy must be readable";
    }
    ASSERT_NO_FATAL_FAILURE(
        copy.flipEach(flips(whole.size(), random), random, [&] { listOnce(reader, component, whole.size(), run++); }));
    ASSERT_NO_FATAL_FAILURE(copy.cutEach(truncations(whole.size(), random),
                                         [&](std::size_t length) { listOnce(reader, component, length, run++); }));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DamagedFixture, ::testing::ValuesIn(fixtures()),
                         [](const ::testing::TestParamInfo<Fixture>& param) { return param.param.label; });

} // namespace
} // namespace varno::testing
