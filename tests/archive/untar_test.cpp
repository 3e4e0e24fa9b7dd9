// The TAR extractor against GNU tar: gnu, ustar and pax archives with long names, folders,
// empty files, hard links, symbolic links (hostile ones too) and a volume label extract to
// the same tree as `tar x`; damage fails only what it touches.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "archive/extract/untar.hpp"
#include "archive/framework/messages.hpp"
#include "catalogue_builders.hpp"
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

// What a tree holds: per relative path, "f:<bytes>", "d", or "l:<link target>".
std::map<std::string, std::string> treeOf(const std::string& root) {
    std::map<std::string, std::string> out;
    if (!fs::exists(root)) return out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        // Lexically: fs::relative would resolve the links this map is meant to show.
        const std::string rel = it->path().lexically_relative(root).generic_string();
        if (it->is_symlink()) {
            out[rel] = "l:" + fs::read_symlink(it->path()).string();
            it.disable_recursion_pending();
        } else if (it->is_directory()) {
            out[rel] = "d";
        } else {
            const Bytes b = readFile(it->path().string());
            out[rel] = "f:" + std::string(b.begin(), b.end());
        }
    }
    return out;
}

class UnTarTest : public ExtractorEventTest<TUnTAR> {
protected:
    void SetUp() override {
        ExtractorEventTest::SetUp();
        if (HasFatalFailure()) return;
        if (!haveTool("tar")) GTEST_SKIP() << "GNU tar is not installed";
    }
    // The peer's tree of archive, extracted into folder.
    void peerExtract(const std::string& archive, const std::string& folder) {
        fs::create_directories(dir.host(folder));
        ASSERT_TRUE(runQuiet("tar xf " + shellQuote(archive) + " -C " + shellQuote(dir.host(folder))));
    }
    // A source tree with the shapes that matter.
    void makeTree() {
        const std::string root = dir.host("src");
        writeFile(root + "/plain.txt", sampleContent(30000, 2));
        writeFile(root + "/empty.txt", {});
        const std::string longFolder = std::string(120, 'd');
        writeFile(root + "/" + longFolder + "/" + std::string(130, 'n') + ".txt", bytesOf("long name\n"));
        writeFile(root + "/sub/inner.bin", sampleContent(5000, 8));
        // Too long for the name field, short enough for ustar's prefix field.
        writeFile(root + "/" + std::string(60, 'p') + "/" + std::string(60, 'q') + "/short.txt", bytesOf("in the prefix\n"));
        fs::create_directories(root + "/emptydir");
        fs::create_hard_link(root + "/plain.txt", root + "/sub/hard.txt");
        fs::create_symlink("../plain.txt", root + "/sub/link.txt");
        fs::create_symlink("sub", root + "/sublink");
        fs::permissions(root + "/sub/inner.bin", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read);
    }
};

TEST_F(UnTarTest, SameTreeAsGnuTarForEveryFormat) {
    makeTree();
    // ustar cannot hold the 250-byte name; it gets the tree without it.
    const std::string longFolder = std::string(120, 'd');
    struct Writer {
        std::string label, command;  // the command archives "." into $ARCHIVE
    };
    std::vector<Writer> writers;
    for (const std::string format : {"gnu", "ustar", "pax", "posix"})
        writers.push_back({"tar --format=" + format, "tar cf \"$ARCHIVE\" --format=" + format +
                                                         (format == "ustar" ? " --exclude=" + longFolder : "") + " ."});
    if (haveTool("bsdtar")) {
        writers.push_back({"bsdtar", "bsdtar cf \"$ARCHIVE\" ."});
        writers.push_back({"bsdtar --format=gnutar", "bsdtar cf \"$ARCHIVE\" --format=gnutar ."});
        writers.push_back({"bsdtar --format=ustar", "bsdtar cf \"$ARCHIVE\" --format=ustar --exclude " + longFolder + " ."});
    }
    for (const Writer& w : writers) {
        SCOPED_TRACE(w.label);
        const std::string archive = dir.host("made.tar");
        fs::remove(archive);
        ASSERT_TRUE(runQuiet("cd " + shellQuote(dir.host("src")) + " && ARCHIVE=" + shellQuote(archive) + " && " +
                             w.command));
        fs::remove_all(dir.host("peer"));
        fs::remove_all(dir.host("out"));
        peerExtract(archive, "peer");
        extract(archive);
        EXPECT_EQ(runError, 0);
        EXPECT_TRUE(log.errors.empty());
        EXPECT_EQ(treeOf(dir.host("out")), treeOf(dir.host("peer")));
        for (const std::string& line : log.lines) EXPECT_EQ(line.find(" fail"), std::string::npos) << line;
        // Permissions are the stored ones (under the umask).
        const fs::perms p = fs::status(dir.host("out/sub/inner.bin")).permissions();
        EXPECT_EQ(p & fs::perms::owner_exec, fs::perms::owner_exec);
        EXPECT_EQ(p & fs::perms::owner_write, fs::perms::none);
        fs::permissions(dir.host("out/sub/inner.bin"), fs::perms::owner_all, fs::perm_options::add);
    }
}

TEST_F(UnTarTest, VolumeLabelIsSkipped) {
    writeFile(dir.host("src/a.txt"), bytesOf("labelled\n"));
    const std::string archive = dir.host("label.tar");
    ASSERT_TRUE(runQuiet("cd " + shellQuote(dir.host("src")) + " && tar cf " + shellQuote(archive) +
                         " -V 'VOLUME ONE' a.txt"));
    extract(archive);
    EXPECT_EQ(runError, 0);
    EXPECT_EQ(treeOf(dir.host("out")), (std::map<std::string, std::string>{{"a.txt", "f:labelled\n"}}));
}

// Hand-made archives for what no careful writer makes: links out of the target folder,
// names climbing out of it, a hard link to nothing, a bad checksum, cut-off data.
// One ustar member through the TAR builder of the catalogue tests.
void tarBlock(Bytes& out, const std::string& name, char type, const std::string& data, const std::string& link = {}) {
    varno::testing::TarBlock block(name, static_cast<std::int64_t>(data.size()), type);
    block.linkName = link;
    varno::testing::putTarMember(out, block, data);
}

TEST_F(UnTarTest, HostileLinksAndNamesStayInside) {
    Bytes tar;
    tarBlock(tar, "ok.txt", '0', "inside\n");
    tarBlock(tar, "up.txt", '2', "", "../outside.txt");
    tarBlock(tar, "abs.txt", '2', "", "/etc/passwd");
    tarBlock(tar, "dot", '2', "", ".");
    tarBlock(tar, "sneaky", '2', "", "dot/../x");    // ".." after a name: refused
    tarBlock(tar, "d/fine", '2', "", "../ok.txt");   // climbs only to the target folder
    tarBlock(tar, "../escape.txt", '0', "escaped?\n");
    tarBlock(tar, "dot/through.txt", '0', "via link\n");  // never written through the link
    tarBlock(tar, "hard.txt", '1', "", "ok.txt");
    tarBlock(tar, "orphan.txt", '1', "", "missing.txt");
    tarBlock(tar, "after.txt", '0', "");  // empty, still created
    tar.resize(tar.size() + 1024, 0);
    writeFile(dir.host("hostile.tar"), tar);
    fs::create_directories(dir.host("target/out"));
    extract(dir.host("hostile.tar"), "target/out");

    const auto tree = treeOf(dir.host("target"));
    EXPECT_FALSE(fs::exists(dir.host("target/outside.txt")));
    EXPECT_EQ(tree.count("out/up.txt"), 0u);
    EXPECT_EQ(tree.count("out/abs.txt"), 0u);
    EXPECT_EQ(tree.count("out/sneaky"), 0u);
    EXPECT_EQ(tree.at("out/dot"), "l:.");
    EXPECT_EQ(tree.at("out/d/fine"), "l:../ok.txt");
    EXPECT_EQ(tree.at("out/escape.txt"), "f:escaped?\n");  // ".." dropped, kept inside
    EXPECT_EQ(tree.at("out/hard.txt"), "f:inside\n");
    EXPECT_EQ(tree.count("out/orphan.txt"), 0u);
    EXPECT_EQ(tree.at("out/after.txt"), "f:");
    EXPECT_EQ(tree.count("out/through.txt"), 0u);
    EXPECT_EQ(std::count(log.errors.begin(), log.errors.end(), msg::SkippedFile), 3);
    EXPECT_NE(std::find(log.lines.begin(), log.lines.end(), "end orphan.txt fail"), log.lines.end());
}

TEST_F(UnTarTest, DamageEndsOrFailsOnlyWhatItTouches) {
    Bytes tar;
    tarBlock(tar, "first.txt", '0', "first\n");
    const std::size_t second = tar.size();
    tarBlock(tar, "second.txt", '0', std::string(2000, 's'));
    {
        // A bad checksum ends the archive with "Bad file header" after the members before it.
        Bytes bad = tar;
        bad[second + 10] ^= 1;
        writeFile(dir.host("bad.tar"), bad);
        extract(dir.host("bad.tar"));
        EXPECT_EQ(runError, msg::BadFileHeader);
        EXPECT_EQ(treeOf(dir.host("out")), (std::map<std::string, std::string>{{"first.txt", "f:first\n"}}));
    }
    {
        // Data cut off by the end of the file fails its member.
        Bytes cut(tar.begin(), tar.begin() + static_cast<std::ptrdiff_t>(second + 512 + 700));
        writeFile(dir.host("cut.tar"), cut);
        fs::remove_all(dir.host("out"));
        extract(dir.host("cut.tar"));
        EXPECT_NE(std::find(log.lines.begin(), log.lines.end(), "end first.txt pass"), log.lines.end());
        EXPECT_NE(std::find(log.lines.begin(), log.lines.end(), "end second.txt fail"), log.lines.end());
    }
}

} // namespace
} // namespace varno::unzip_test
