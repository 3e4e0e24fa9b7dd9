#include "platform/output_file.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "common/scoped_temp_dir.hpp"

namespace varno::platform {
namespace {

namespace fs = std::filesystem;
using test::ScopedTempDir;

std::string readText(const std::string& hostPath) {
    std::ifstream in(hostPath, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::size_t openDescriptors() {
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++count;
    }
    return count;
}

// Writes text to base\folders...\leaf through run, as an extraction run writes a member.
OutputStatus writeFile(OutputRun& run, const std::string& base, const std::vector<std::string>& folders,
                       const std::string& leaf, const std::string& text) {
    OutputFile file;
    const OutputStatus s = file.create(run, base, folders, leaf);
    if (s != OutputStatus::Ok) return s;
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    if (!file.writeAll(bytes) || !file.close()) return OutputStatus::OpenFailed;
    return OutputStatus::Ok;
}

class OutputRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.valid());
        fs::create_directories(tmp.host("out"));
        fs::create_directories(tmp.host("outside"));
        base = tmp.component("out");
    }
    std::string out(const std::string& name) const { return tmp.host("out/" + name); }

    ScopedTempDir tmp;
    std::string base;
    OutputRun run;
};

// Files in the order an archive gives them: same folder, deeper, sibling, back up, another
// tree. Each must land at its own path, whatever the run held open for the file before.
TEST_F(OutputRunTest, EachFileLandsInItsOwnFolderWhateverWasOpenBefore) {
    const struct {
        std::vector<std::string> folders;
        std::string leaf;
    } files[] = {
        {{"a", "b"}, "1"}, {{"a", "b"}, "2"}, {{"a", "b", "c"}, "3"}, {{"a", "d"}, "4"},
        {{"a"}, "5"},      {{}, "6"},         {{"x", "b"}, "7"},      {{"a", "b"}, "8"},
    };
    for (const auto& f : files) ASSERT_EQ(writeFile(run, base, f.folders, f.leaf, f.leaf), OutputStatus::Ok) << f.leaf;
    for (const auto& f : files) {
        std::string path;
        for (const std::string& folder : f.folders) path += folder + "/";
        EXPECT_EQ(readText(out(path + f.leaf)), f.leaf) << path << f.leaf;
    }
    // Same names under another base are another place.
    ASSERT_EQ(writeFile(run, tmp.component("outside"), {"a", "b"}, "9", "9"), OutputStatus::Ok);
    EXPECT_EQ(readText(tmp.host("outside/a/b/9")), "9");
    EXPECT_FALSE(fs::exists(out("a/b/9")));
}

// The run holds its folders open between files and gives every descriptor back when it is
// closed, also after refused and failed files; names deeper than the levels it keeps open
// do not use up descriptors.
TEST_F(OutputRunTest, HoldsFewDescriptorsAndClosesThemAll) {
    const std::size_t before = openDescriptors();
    std::vector<std::string> deep;
    for (int i = 0; i < 48; ++i) deep.push_back("d" + std::to_string(i));
    ASSERT_EQ(writeFile(run, base, deep, "f", "deep"), OutputStatus::Ok);
    EXPECT_LE(run.openFolderCount(), 40u);
    deep.back() = "sibling";
    ASSERT_EQ(writeFile(run, base, deep, "f", "sibling"), OutputStatus::Ok);
    EXPECT_LE(run.openFolderCount(), 40u);
    std::string deepPath;
    for (std::size_t i = 0; i + 1 < deep.size(); ++i) deepPath += deep[i] + "/";
    EXPECT_EQ(readText(out(deepPath + "d47/f")), "deep");
    EXPECT_EQ(readText(out(deepPath + "sibling/f")), "sibling");
    fs::create_directory_symlink(tmp.host("outside"), out("link"));
    EXPECT_EQ(writeFile(run, base, {"link"}, "f", "x"), OutputStatus::SymlinkRefused);
    EXPECT_EQ(writeFile(run, base, {"..", "outside"}, "f", "x"), OutputStatus::CreateFolderFailed);
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(writeFile(run, base, {"k" + std::to_string(i % 5), "s" + std::to_string(i % 3)}, "f", "x"),
                  OutputStatus::Ok);
    EXPECT_GT(openDescriptors(), before);
    run.close();
    EXPECT_EQ(run.openFolderCount(), 0u);
    EXPECT_EQ(openDescriptors(), before);
    EXPECT_TRUE(fs::is_empty(tmp.host("outside")));
}

// A link planted at the next file's name, in the folder the run already holds open from the
// file before, is refused as on a fresh walk: the open never follows a link at the name.
TEST_F(OutputRunTest, LinkPlantedAtTheNameInAHeldFolderIsRefused) {
    ASSERT_EQ(writeFile(run, base, {"a", "b"}, "first", "1"), OutputStatus::Ok);
    std::ofstream(tmp.host("outside/victim")) << "keep";
    fs::create_symlink(tmp.host("outside/victim"), out("a/b/second"));
    fs::create_symlink(tmp.host("outside/created"), out("a/b/dangling"));
    EXPECT_EQ(writeFile(run, base, {"a", "b"}, "second", "2"), OutputStatus::SymlinkRefused);
    EXPECT_EQ(writeFile(run, base, {"a", "b"}, "dangling", "2"), OutputStatus::SymlinkRefused);
    EXPECT_EQ(readText(tmp.host("outside/victim")), "keep");
    EXPECT_FALSE(fs::exists(tmp.host("outside/created")));
    EXPECT_TRUE(fs::is_symlink(out("a/b/second")));
}

// A held folder swapped for a link to elsewhere after a file went into it: the descriptor the
// run holds is the real folder that was entered (now moved), so the next file goes there and
// nothing reaches the link's target. A new walk (another run) refuses the link.
TEST_F(OutputRunTest, FolderSwappedForALinkAfterItWasEnteredLetsNoWriteEscape) {
    ASSERT_EQ(writeFile(run, base, {"a", "b"}, "first", "1"), OutputStatus::Ok);
    fs::rename(out("a/b"), out("moved"));
    fs::create_directory_symlink(tmp.host("outside"), out("a/b"));
    EXPECT_EQ(writeFile(run, base, {"a", "b"}, "second", "2"), OutputStatus::Ok);
    EXPECT_EQ(readText(out("moved/second")), "2");
    EXPECT_TRUE(fs::is_empty(tmp.host("outside")));

    OutputRun fresh;
    EXPECT_EQ(writeFile(fresh, base, {"a", "b"}, "third", "3"), OutputStatus::SymlinkRefused);
    EXPECT_TRUE(fs::is_empty(tmp.host("outside")));
}

// A held folder removed between two files is created again, as a fresh walk would.
TEST_F(OutputRunTest, FolderRemovedBetweenFilesIsCreatedAgain) {
    ASSERT_EQ(writeFile(run, base, {"a", "b"}, "first", "1"), OutputStatus::Ok);
    fs::remove_all(out("a"));
    EXPECT_EQ(writeFile(run, base, {"a", "b"}, "second", "2"), OutputStatus::Ok);
    EXPECT_EQ(readText(out("a/b/second")), "2");
}

// An existing regular file is replaced by a new one (a hard link to it keeps its text); a
// folder of that name is refused; a file removed by closeAndRemove goes from the folder it
// was created in.
TEST_F(OutputRunTest, ReplacesAPlainFileRefusesAFolderAndRemovesByTheHeldFolder) {
    ASSERT_EQ(writeFile(run, base, {"a"}, "f", "old"), OutputStatus::Ok);
    fs::create_hard_link(out("a/f"), tmp.host("outside/hard"));
    ASSERT_EQ(::chmod(out("a/f").c_str(), 0444), 0);
    ASSERT_EQ(writeFile(run, base, {"a"}, "f", "new"), OutputStatus::Ok);
    EXPECT_EQ(readText(out("a/f")), "new");
    EXPECT_EQ(readText(tmp.host("outside/hard")), "old");
    fs::create_directories(out("a/dir"));
    EXPECT_EQ(writeFile(run, base, {"a"}, "dir", "x"), OutputStatus::OpenFailed);

    OutputFile file;
    ASSERT_EQ(file.create(run, base, std::vector<std::string>{"a"}, "gone"), OutputStatus::Ok);
    ASSERT_TRUE(fs::exists(out("a/gone")));
    EXPECT_TRUE(file.closeAndRemove());
    EXPECT_FALSE(fs::exists(out("a/gone")));
}

} // namespace
} // namespace varno::platform
