// ARC, GZIP (and .Z, pack, SCO) and TAR archives, damaged on disk and extracted the way the
// archive manager extracts them: ArchiveFile set (detection runs), the registry's extractor
// for the detected kind, Extract into a folder. Each seed is cut at many lengths and has
// single bits flipped at many positions, chosen deterministically. Only robustness is
// judged: every run returns, nothing appears outside the target folder, no link inside it
// leads out, and in the sanitizer build nothing is read or written outside its buffers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "archive/catalogue_builders.hpp"
#include "archive/framework/component.hpp"
#include "archive/framework/detection.hpp"
#include "archive/framework/messages.hpp"
#include "archive/registry/registry.hpp"
#include "common/run_program.hpp"
#include "common/scoped_temp_dir.hpp"
#include "common/scratch_folder.hpp"
#include "damage_in_place.hpp"
#include "unzip_test_support.hpp"

namespace varno::testing {
namespace {

namespace fs = std::filesystem;
using test::haveTool;
using test::runQuiet;
using test::shellQuote;

struct Seed {
    // Shown as the test name, in failure output, and folded into the position generator's seed.
    std::string label;
    // Writes the seed archive to the path given; false when the tool that makes it is missing.
    std::function<bool(const std::string& scratch, const std::string& path)> make;
};

// gtest finds this by argument-dependent lookup and prints the label instead of the struct's raw
// bytes.
void PrintTo(const Seed& s, std::ostream* os) { *os << s.label; }

std::string sharedFixture(const std::string& name) { return std::string(VARNO_SHARED_FIXTURES_DIR) + "/" + name; }

// The error-code overload returns false instead of throwing when the fixture is absent, so the
// test skips that seed.
bool copyOf(const std::string& from, const std::string& to) {
    std::error_code ec;
    return fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
}

// Sources for the tool-made seeds: text (LZW and deflate find matches), runs, a folder.
void writeSources(const std::string& root) {
    unzip_test::writeFile(root + "/TEXT.TXT", unzip_test::sampleContent(12000, 3));
    unzip_test::writeFile(root + "/RUNS.DAT", Bytes(3000, 0x41));
    // The file name is 114 characters long, more than the 100-byte name field of a TAR header, so
    // the tar seeds must use their long-name records.
    unzip_test::writeFile(root + "/sub/" + std::string(110, 'n') + ".txt", unzip_test::bytesOf("long\n"));
}

bool byTool(const std::string& tool, const std::string& scratch, const std::string& command) {
    // Returns false when the tool is missing or its command fails; the sources are written under
    // src, a name expectContained allows.
    if (!haveTool(tool)) return false;
    writeSources(scratch + "/src");
    return runQuiet("cd " + shellQuote(scratch + "/src") + " && " + command);
}

std::vector<Seed> seeds() {
    std::vector<Seed> s;
    s.push_back({"arc_ARC601", [](const std::string&, const std::string& p) { return copyOf(sharedFixture("arc/ARC601.ARC"), p); }});
    s.push_back({"arc_crunched_squeezed", [](const std::string& d, const std::string& p) {
                     return byTool("arc", d, "arc a " + shellQuote(p) + " TEXT.TXT RUNS.DAT");
                 }});
    s.push_back({"arc_squashed", [](const std::string& d, const std::string& p) {
                     return byTool("arc", d, "arc aq " + shellQuote(p) + " TEXT.TXT RUNS.DAT");
                 }});
    s.push_back({"gzip_named", [](const std::string& d, const std::string& p) {
                     return byTool("gzip", d, "gzip -9 -N -c TEXT.TXT > " + shellQuote(p));
                 }});
    s.push_back({"gzip_two_members", [](const std::string& d, const std::string& p) {
                     return byTool("gzip", d, "(gzip -1 -n -c TEXT.TXT; gzip -6 -c RUNS.DAT) > " + shellQuote(p));
                 }});
    s.push_back({"compress_b12", [](const std::string& d, const std::string& p) {
                     return byTool("compress", d, "compress -b12 -c TEXT.TXT > " + shellQuote(p));
                 }});
    s.push_back({"pack", [](const std::string&, const std::string& p) {
                     return copyOf(sharedFixture("compress/test_C1_pack.z"), p);
                 }});
    s.push_back({"sco_lzh", [](const std::string&, const std::string& p) {
                     return copyOf(sharedFixture("compress/test_C1_sco.Z"), p);
                 }});
    s.push_back({"tar_gnu", [](const std::string& d, const std::string& p) {
                     // Adds a symbolic link and a hard link to the sources before archiving the
                     // whole folder, so link members are damaged as well.
                     return byTool("tar", d,
                                   "ln -sf TEXT.TXT link && ln -f RUNS.DAT hard && tar cf " + shellQuote(p) +
                                       " --format=gnu .");
                 }});
    s.push_back({"tar_pax", [](const std::string& d, const std::string& p) {
                     return byTool("tar", d, "tar cf " + shellQuote(p) + " --format=pax .");
                 }});
    s.push_back({"tar_links_by_hand", [](const std::string&, const std::string& p) {
                     // Builds a symlink ('2'), a hard link ('1') and a folder ('5') by hand, so
                     // link members are covered even where no tool is installed.
                     Bytes tar;
                     putTarMember(tar, TarBlock("a.txt", 4), "aaa\n");
                     TarBlock link("l", 0, '2');
                     link.linkName = "a.txt";
                     putTarMember(tar, link);
                     TarBlock hard("h", 0, '1');
                     hard.linkName = "a.txt";
                     putTarMember(tar, hard);
                     putTarMember(tar, TarBlock("d/", 0, '5'));
                     putTarMember(tar, TarBlock("d/b.txt", 3), "bb\n");
                     putTarEnd(tar);
                     unzip_test::writeFile(p, tar);
                     return true;
                 }});
    return s;
}

// Nothing but the archive and the target folder in the scratch folder, and every link in
// the target resolving inside it.
void expectContained(const std::string& scratch, const std::string& archiveName, int run) {
    // Only the damaged archive, the target folder "out" and the tool sources may exist; anything
    // else was written outside the target.
    for (const auto& e : fs::directory_iterator(scratch)) {
        const std::string name = e.path().filename().string();
        EXPECT_TRUE(name == archiveName || name == "out" || name == "src") << "run " << run << ": " << name;
    }
    // weakly_canonical resolves the parts that exist, so a link in the scratch path itself does
    // not make every relative check fail.
    const fs::path out = fs::weakly_canonical(scratch + "/out");
    std::error_code ec;
    // The error-code form stops at the first error instead of throwing; when "out" was never
    // created the loop does not run.
    for (auto it = fs::recursive_directory_iterator(out, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (!it->is_symlink()) continue;
        const fs::path resolved = fs::weakly_canonical(it->path());
        const std::string rel = resolved.lexically_relative(out).generic_string();
        // An empty relative path, meaning none exists, or one beginning with ".." means the link
        // resolves outside the target folder.
        EXPECT_TRUE(!rel.empty() && rel.rfind("..", 0) != 0) << "run " << run << ": " << it->path() << " -> " << resolved;
    }
}

class DamagedExtraction : public ::testing::TestWithParam<Seed> {
protected:
    void extractOnce(const std::string& archiveName, int run) {
        std::error_code ec;
        // Clears the previous run's output, so each check sees only the files this run wrote.
        fs::remove_all(m_dir.host("out"), ec);
        const std::string component = m_dir.component(archiveName);
        // The extractor is chosen from what detection finds in the damaged file, so the same seed
        // can reach different extractors.
        const ArchiveDetection found = DetectArchive(component, 2000);
        std::unique_ptr<TUnBase> extractor = makeExtractor(found.kind);
        // Returns before the containment check, since nothing was extracted.
        if (!extractor) return;  // damage made it another kind, or none
        // Errors are swallowed, so extraction continues past damaged members.
        extractor->OnError = [](TZipCommon&, const std::string&, const std::string&, int) {};
        // Existing files are always overwritten, so no run waits for an answer.
        extractor->OnFileExists = [](TZipCommon&, const std::string&, TDateTime, bool& accept) { accept = true; };
        extractor->SetArchiveFile(component);
        extractor->SetExtractDir(m_dir.component("out"));
        // Only E_RAISE is caught; any other exception propagates and fails the test.
        try {
            extractor->Extract();
        } catch (const E_RAISE&) {
            // Run-level errors some kinds pass on to the caller.
        }
        expectContained(m_dir.host(), archiveName, run);
    }

    test::ScopedTempDir m_dir;
    unzip_test::CurrentFolderGuard m_folderGuard;
};

TEST_P(DamagedExtraction, TruncatedAndBitFlippedCopiesExtractWithoutHarm) {
    const Seed& seed = GetParam();
    ASSERT_TRUE(m_dir.valid());
    const std::string name = "seed.bin";
    const std::string made = m_dir.host("made.bin");
    if (!seed.make(m_dir.host(), made)) GTEST_SKIP() << "the tool that makes this seed is not installed";
    const Bytes whole = unzip_test::readFile(made);
    // The seed file is deleted so that expectContained does not report it as a stray file.
    fs::remove(made);
    ASSERT_FALSE(whole.empty());

    DamagedCopy copy;
    ASSERT_NO_FATAL_FAILURE(copy.create(m_dir.host(name), whole));
    // The generator's seed depends only on the seed's length and label, so every run damages the
    // same positions; flipEach receives the same generator.
    Positions random(whole.size() * 2654435761u + seed.label.size());
    int run = 0;
    // Run 0 extracts the undamaged seed.
    extractOnce(name, run++);

    std::set<std::size_t> flipAt;
    // Every byte of the first 48, where the headers lie, is flipped.
    for (std::size_t i = 0; i < std::min<std::size_t>(whole.size(), 48); ++i) flipAt.insert(i);
    // 24 positions among the last 600 bytes, or anywhere in a shorter file, aim at trailers and
    // end blocks.
    for (int i = 0; i < 24; ++i) flipAt.insert(whole.size() - 1 - random.below(std::min<std::size_t>(whole.size(), 600)));
    // 48 positions anywhere; the set drops duplicates, so each position is flipped once.
    for (int i = 0; i < 48; ++i) flipAt.insert(random.below(whole.size()));
    ASSERT_NO_FATAL_FAILURE(copy.flipEach({flipAt.begin(), flipAt.end()}, random, [&] { extractOnce(name, run++); }));
    // Cuts near the start of the headers, around TAR's 512-byte block, before the last byte and
    // before the last eight bytes, which in a GZIP file hold the CRC and the size.
    std::vector<std::size_t> cuts{0, 1, 2, 3, 9, 10, 11, 28, 29, 30, 511, 512, 513, whole.size() - 1, whole.size() - 8};
    // 15 cuts spaced evenly through the file, at i/16 of its size.
    for (std::size_t i = 1; i < 16; ++i) cuts.push_back(whole.size() * i / 16);
    ASSERT_NO_FATAL_FAILURE(copy.cutEach(cuts, [&](std::size_t) { extractOnce(name, run++); }));
}

// Each label becomes a test name, so labels must be unique and use only letters, digits and
// underscores, as they do.
INSTANTIATE_TEST_SUITE_P(Seeds, DamagedExtraction, ::testing::ValuesIn(seeds()),
                         [](const ::testing::TestParamInfo<Seed>& param) { return param.param.label; });

} // namespace
} // namespace varno::testing
