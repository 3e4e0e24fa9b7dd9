// Member names are outside input: extraction must stay inside the target folder whatever
// they say, and must never write through a symbolic link found (or planted) there.

#include <gtest/gtest.h>

#include <filesystem>
#include <algorithm>
#include <set>

#include "archive/framework/messages.hpp"
#include "common/scoped_temp_dir.hpp"
#include "unzip_test_support.hpp"

namespace varno::unzip_test {
namespace {

namespace fs = std::filesystem;

// Everything below root, as paths relative to it (links are listed, not followed).
std::set<std::string> listTree(const std::string& root) {
    std::set<std::string> found;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
        found.insert(fs::relative(it->path(), root).generic_string());
    return found;
}

class UnzipSafety : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.valid());
        fs::create_directories(dir.host("out"));
        fs::create_directories(dir.host("outside"));
        writeFile(dir.host("outside/victim"), bytesOf("original"));
    }
    void extract(const std::vector<TestMember>& members) {
        writeFile(dir.host("a.zip"), buildZip(members).bytes);
        log.attach(zip, dir.component("out"));
        zip.SetArchiveFile(dir.component("a.zip"));
        zip.SetExtractDir(dir.component("out"));
        zip.Extract();
    }
    // Nothing but the archive, the target folder and what the test put outside.
    void expectNothingOutsideTarget(const std::set<std::string>& outsideExtra = {}) {
        std::set<std::string> expected{"a.zip", "out", "outside", "outside/victim"};
        expected.insert(outsideExtra.begin(), outsideExtra.end());
        std::set<std::string> top;
        for (const std::string& p : listTree(dir.host()))
            if (p.rfind("out/", 0) != 0) top.insert(p);
        EXPECT_EQ(top, expected);
        EXPECT_EQ(readFile(dir.host("outside/victim")), bytesOf("original"));
    }

    test::ScopedTempDir dir;
    CurrentFolderGuard cwd;
    TUnZIP zip;
    EventLog log;
};

struct EvilName {
    const char* stored;
    const char* landsAt;  // relative to the target folder; empty: refused
};

class UnzipEvilNames : public UnzipSafety, public ::testing::WithParamInterface<EvilName> {};

TEST_P(UnzipEvilNames, StayInsideTheTargetFolder) {
    const std::string stored = GetParam().stored;
    const std::string landsAt = GetParam().landsAt;
    extract({TestMember(stored, bytesOf("payload")), TestMember("after.txt", bytesOf("after"))});
    expectNothingOutsideTarget();
    if (landsAt.empty()) {
        // Refused (25140), or not even selected: the DOS matcher drops final dots, so
        // "*.*" does not take every one of these names.
        EXPECT_TRUE(log.errors.empty() || log.errors == std::vector<int>{msg::InvalidFileName});
        EXPECT_EQ(listTree(dir.host("out")), (std::set<std::string>{"after.txt"}));
    } else {
        EXPECT_TRUE(log.errors.empty());
        EXPECT_EQ(readFile(dir.host("out/" + landsAt)), bytesOf("payload"));
    }
    EXPECT_EQ(readFile(dir.host("out/after.txt")), bytesOf("after"));
}

INSTANTIATE_TEST_SUITE_P(Names, UnzipEvilNames,
                         ::testing::Values(EvilName{"../evil", "evil"}, EvilName{"..\\..\\evil", "evil"},
                                           EvilName{"/etc/evil", "etc/evil"}, EvilName{"C:\\evil", "evil"},
                                           EvilName{"C:/evil", "evil"}, EvilName{"C:evil", "evil"},
                                           EvilName{"a/../../evil", "a/evil"}, EvilName{"./.././x/./evil", "x/evil"},
                                           EvilName{"\\\\server\\share\\evil", "server/share/evil"},
                                           EvilName{"..", ""}, EvilName{"a/..", ""}, EvilName{"a/.", ""}));

TEST_F(UnzipSafety, ANameWithANulByteIsRefused) {
    extract({TestMember(std::string("a\0/../../evil", 13), bytesOf("payload")), TestMember("ok.txt", bytesOf("ok"))});
    expectNothingOutsideTarget();
    EXPECT_EQ(log.errors, (std::vector<int>{msg::InvalidFileName}));
    EXPECT_EQ(listTree(dir.host("out")), (std::set<std::string>{"ok.txt"}));
}

// A link planted in the target folder: as a folder of the member's path, as the member's
// own name (pointing at a file outside, or at nothing yet), and deeper down.
TEST_F(UnzipSafety, PlantedLinksAreNeverWrittenThrough) {
    fs::create_directory_symlink(dir.host("outside"), dir.host("out/linkdir"));
    fs::create_symlink(dir.host("outside/victim"), dir.host("out/victim"));
    fs::create_symlink(dir.host("outside/created"), dir.host("out/dangling"));
    fs::create_directories(dir.host("out/a"));
    fs::create_directory_symlink(dir.host("outside"), dir.host("out/a/b"));
    extract({TestMember("linkdir/evil", bytesOf("x")), TestMember("victim", bytesOf("x")),
             TestMember("dangling", bytesOf("x")), TestMember("a/b/c.txt", bytesOf("x")),
             TestMember("fine.txt", bytesOf("fine"))});

    expectNothingOutsideTarget();
    EXPECT_EQ(log.errors, (std::vector<int>(4, msg::OpenError)));
    // The links are left as they were, and the run went on to the last member.
    EXPECT_TRUE(fs::is_symlink(dir.host("out/victim")));
    EXPECT_TRUE(fs::is_symlink(dir.host("out/dangling")));
    EXPECT_EQ(readFile(dir.host("out/fine.txt")), bytesOf("fine"));
    EXPECT_EQ(log.lines.back(), "deactivate");
    EXPECT_EQ(std::count(log.lines.begin(), log.lines.end(), "end fine.txt pass"), 1);
}

// A hard link in the target folder is replaced, not written through: the file it shares
// with stays as it was.
TEST_F(UnzipSafety, AHardLinkedFileIsReplacedNotWrittenThrough) {
    fs::create_hard_link(dir.host("outside/victim"), dir.host("out/shared"));
    extract({TestMember("shared", bytesOf("new contents"))});
    expectNothingOutsideTarget();
    EXPECT_EQ(readFile(dir.host("out/shared")), bytesOf("new contents"));
}

} // namespace
} // namespace varno::unzip_test
