// The writer run of TCompBase, driven through the fake format (fake_format.hpp), and
// ReplaceDecision, GatherFiles, ReadExistingHeaders.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "archive/framework/component.hpp"
#include "archive/framework/helpers.hpp"
#include "common/scoped_temp_dir.hpp"
#include "fake_format.hpp"
#include "platform/files.hpp"

namespace varno {
namespace {

namespace fs = std::filesystem;
using test::FakeWriter;

// Each test gets a fresh scratch folder holding src/a.txt, src/b.txt, src/c.doc and src/sub/d.txt,
// and a FakeWriter whose events are appended to log as short strings. A test can then compare the
// whole event sequence of a run with one EXPECT_EQ.
class WriterRunTest : public testing::Test {
protected:
    void SetUp() override {
        // Saved here and put back in TearDown, so a run that changes the current folder does not
        // affect the tests that follow it.
        m_savedCwd = fs::current_path();
        ASSERT_TRUE(tmp.valid());
        fs::create_directories(tmp.host("src/sub"));
        test::writeHostFile(tmp.host("src/a.txt"), std::string("alpha"));
        test::writeHostFile(tmp.host("src/b.txt"), std::string("bravo"));
        test::writeHostFile(tmp.host("src/c.doc"), std::string("charlie"));
        test::writeHostFile(tmp.host("src/sub/d.txt"), std::string("delta"));
        fs::create_directory(tmp.host("arc"));
        // Loaded is called before anything else is set. Then come the default folder and the
        // handlers, and the archive name is set last.
        writer.Loaded();
        // Component paths use "\" separators. The host forms from tmp.host, with "/", are used
        // only where the tests touch the file system directly.
        writer.SetDefaultDir(tmp.component("src"));
        writer.OnActivate = [this](TZipCommon&) { log.push_back("activate"); };
        writer.OnDeactivate = [this](TZipCommon&) { log.push_back("deactivate"); };
        // rec is logged so tests can check how the writer numbers members. It is one more than the
        // number of members written so far, so a file that fails or is refused does not use up a
        // number.
        writer.OnBegin = [this](TZipCommon&, const std::string& fn, int rec, bool&) {
            log.push_back("begin " + fn + " #" + std::to_string(rec));
        };
        writer.OnEnd = [this](TZipCommon&, const std::string& fn, bool pass) {
            log.push_back("end " + fn + (pass ? " ok" : " bad"));
        };
        writer.OnError = [this](TZipCommon&, const std::string& fn, const std::string&, int code) {
            log.push_back("error " + std::to_string(code) + " " + fn);
        };
        // The archive sits in arc/, apart from the sources, so leftovers() can see any temporary
        // file a run leaves beside it.
        writer.SetArchiveFile(archive());
    }
    void TearDown() override { fs::current_path(m_savedCwd); }

    // archive() is the name the writer is given. archiveHost() names the same file for
    // std::filesystem.
    std::string archive() const { return tmp.component("arc\\new.fak"); }
    std::string archiveHost() const { return tmp.host("arc/new.fak"); }

    // The members of the archive on disk, by extracting it with the fake extractor.
    std::vector<std::string> members() {
        std::vector<std::string> names;
        test::FakeUnArc unarc;
        unarc.SetArchiveFile(archive());
        // extract is set to false, so each member is only named and nothing is written. Names come
        // in archive order and without their folders.
        unarc.OnBegin = [&](TZipCommon&, const std::string& fn, int, bool& extract) {
            names.push_back(fileNamePart(fn));
            extract = false;
        };
        unarc.Extract();
        return names;
    }
    // Files in the archive's folder other than the archive: temporary files left behind.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> found;
        for (const auto& e : fs::directory_iterator(tmp.host("arc")))
            if (e.path().filename() != "new.fak") found.push_back(e.path().filename().string());
        return found;
    }
    // Sets the add mode and replaces the whole spec list, so calling it again between runs starts
    // a new spec.
    void add(std::vector<std::string> patterns) {
        writer.SetSwitch(swAdd);
        writer.SetFileSpec(patterns);
    }

    test::ScopedTempDir tmp;
    FakeWriter writer;
    std::vector<std::string> log;

private:
    fs::path m_savedCwd;
};

TEST_F(WriterRunTest, AddsFilesToANewArchiveInOneRun) {
    // Recursion is off, so only src/a.txt and src/b.txt match. src/sub/d.txt and c.doc are not
    // taken.
    add({"*.txt"});
    EXPECT_TRUE(writer.Compress());
    EXPECT_EQ(log, (std::vector<std::string>{"activate", "begin a.txt #1", "end a.txt ok", "begin b.txt #2",
                                             "end b.txt ok", "deactivate"}));
    EXPECT_EQ(members(), (std::vector<std::string>{"a.txt", "b.txt"}));
    EXPECT_TRUE(leftovers().empty());
    // The new archive gets the user's usual permissions, not the temporary file's 0600.
    EXPECT_NE(fs::status(archiveHost()).permissions() & fs::perms::owner_write, fs::perms::none);
}

// The template runs the per-file sequence; the format only writes members.
TEST_F(WriterRunTest, AMemberTheFormatCannotWriteEndsFalseAndIsLeftOut) {
    add({"*.txt"});
    // The fake writer fails this member, yet the run still succeeds. b.txt gets number 1 because
    // a.txt was not written.
    writer.unreadable = "a.txt";
    EXPECT_TRUE(writer.Compress());
    EXPECT_EQ(log, (std::vector<std::string>{"activate", "begin a.txt #1", "end a.txt bad", "begin b.txt #1",
                                             "end b.txt ok", "deactivate"}));
    EXPECT_EQ(members(), (std::vector<std::string>{"b.txt"}));
}

TEST_F(WriterRunTest, AFileRefusedInOnBeginIsNotWrittenAndGetsNoEnd) {
    add({"*.txt"});
    writer.OnBegin = [this](TZipCommon&, const std::string& fn, int rec, bool& take) {
        log.push_back("begin " + fn + " #" + std::to_string(rec));
        // Refusing a.txt means it gets no end event, and b.txt again gets number 1.
        take = fn != "a.txt";
    };
    EXPECT_TRUE(writer.Compress());
    EXPECT_EQ(log, (std::vector<std::string>{"activate", "begin a.txt #1", "begin b.txt #1", "end b.txt ok",
                                             "deactivate"}));
    EXPECT_EQ(members(), (std::vector<std::string>{"b.txt"}));
}

TEST_F(WriterRunTest, KeepsOldMembersInOrderAndAddsNewOnesAfterThem) {
    add({"a.txt", "c.doc"});
    ASSERT_TRUE(writer.Compress());
    test::writeHostFile(tmp.host("src/a.txt"), std::string("alpha, changed"));
    // The second run names b.txt before a.txt, and the new members appear in that order after the
    // kept c.doc.
    add({"b.txt", "a.txt"});
    log.clear();
    ASSERT_TRUE(writer.Compress());
    // a.txt changed, so it is replaced: the old copy goes, the new one follows the kept c.doc.
    EXPECT_EQ(members(), (std::vector<std::string>{"c.doc", "b.txt", "a.txt"}));
}

TEST_F(WriterRunTest, AddingUnchangedFilesAgainIsNothingToDoAndLeavesTheArchive) {
    add({"*.txt"});
    ASSERT_TRUE(writer.Compress());
    const std::string before = test::readHostFile(archiveHost());
    log.clear();
    // Both files equal the archive's copies, so the run returns false. It reports the error under
    // the archive's file name and leaves the bytes on disk identical.
    EXPECT_FALSE(writer.Compress());
    EXPECT_EQ(log, (std::vector<std::string>{"activate", "error 26999 new.fak", "deactivate"}));
    EXPECT_EQ(test::readHostFile(archiveHost()), before);
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(WriterRunTest, RecurseDirsWalksSubfoldersAndReportsThem) {
    add({"*.txt"});
    // With recursion on, each subfolder entered is reported through OnRecurseDir by its component
    // path. c.doc still does not match the pattern.
    writer.SetRecurseDirs(true);
    writer.SetStoreDirs(true);
    std::vector<std::string> dirs;
    writer.OnRecurseDir = [&](TZipCommon&, const std::string& d) { dirs.push_back(d); };
    ASSERT_TRUE(writer.Compress());
    EXPECT_EQ(dirs, (std::vector<std::string>{tmp.component("src\\sub")}));
    EXPECT_EQ(members(), (std::vector<std::string>{"a.txt", "b.txt", "d.txt"}));
}

TEST_F(WriterRunTest, SpecLineWithAFolderScansThatFolder) {
    writer.SetSwitch(swAdd);
    // The folder in the spec line replaces the default folder for that line, so only d.txt is
    // found.
    writer.AddFileSpec(tmp.component("src\\sub\\*.txt"));
    ASSERT_TRUE(writer.Compress());
    EXPECT_EQ(members(), (std::vector<std::string>{"d.txt"}));
}

TEST_F(WriterRunTest, AttributeMaskDecidesWhichFilesAreTaken) {
    test::writeHostFile(tmp.host("src/.hidden.txt"), std::string("h"));
    fs::permissions(tmp.host("src/b.txt"), fs::perms::owner_read);  // read-only: attributes 33
    add({"*.txt"});
    // With the archive flag cleared, a file counts only if its attributes fit the mask. The second
    // run, with ftArchive and ftHidden both set, keeps b.txt and adds the other two after it.
    writer.FileAttribute().SetftArchive(false);
    ASSERT_TRUE(writer.Compress());
    // a.txt has only the archive attribute and is skipped; the read-only file is taken;
    // the hidden file needs ftHidden.
    EXPECT_EQ(members(), (std::vector<std::string>{"b.txt"}));
    writer.FileAttribute().SetftArchive(true);
    writer.FileAttribute().SetftHidden(true);
    ASSERT_TRUE(writer.Compress());
    EXPECT_EQ(members(), (std::vector<std::string>{"b.txt", ".hidden.txt", "a.txt"}));
}

TEST_F(WriterRunTest, DeleteOnAMissingArchiveReportsNothingToDoAndCreatesNothing) {
    // No archive exists yet, so the run stops before OnActivate. Only the error is logged, and
    // arc/ stays empty.
    writer.SetSwitch(swDelete);
    writer.SetFileSpec({"*.*"});
    EXPECT_FALSE(writer.Compress());
    EXPECT_EQ(log, (std::vector<std::string>{"error 26999 new.fak"}));
    EXPECT_TRUE(fs::is_empty(tmp.host("arc")));
}

TEST_F(WriterRunTest, DeleteFiresBeginAndEndWithTheMatchingSpecLine) {
    add({"*.txt", "*.doc"});
    ASSERT_TRUE(writer.Compress());
    log.clear();
    writer.SetSwitch(swDelete);
    // Events follow the archive's member order, b.txt before c.doc. Each event names the spec line
    // that matched and its index in FileSpec: B.TXT matches b.txt regardless of case and has index
    // 1, and *.doc has index 0.
    writer.SetFileSpec({"*.doc", "B.TXT"});
    EXPECT_TRUE(writer.Compress());
    EXPECT_EQ(log, (std::vector<std::string>{"activate", "begin B.TXT #1", "end B.TXT ok", "begin *.doc #0",
                                             "end *.doc ok", "deactivate"}));
    EXPECT_EQ(members(), (std::vector<std::string>{"a.txt"}));
}

TEST_F(WriterRunTest, DeletingEveryMemberRemovesTheArchive) {
    add({"*.txt"});
    ASSERT_TRUE(writer.Compress());
    writer.SetSwitch(swDelete);
    // With no member left, the archive file is deleted and ArchiveFile becomes empty. It is not
    // rewritten as an empty archive.
    writer.SetFileSpec({"*.*"});
    EXPECT_TRUE(writer.Compress());
    EXPECT_FALSE(fs::exists(archiveHost()));
    EXPECT_EQ(writer.ArchiveFile(), "");
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(WriterRunTest, DeleteMatchingNothingRewritesTheSameArchive) {
    add({"*.txt"});
    ASSERT_TRUE(writer.Compress());
    const std::string before = test::readHostFile(archiveHost());
    log.clear();
    writer.SetSwitch(swDelete);
    // Nothing matches, yet the run returns true, fires only activate and deactivate, and leaves
    // the archive's bytes unchanged.
    writer.SetFileSpec({"*.none"});
    EXPECT_TRUE(writer.Compress());
    EXPECT_EQ(log, (std::vector<std::string>{"activate", "deactivate"}));
    EXPECT_EQ(test::readHostFile(archiveHost()), before);
}

TEST_F(WriterRunTest, CancelDuringDeleteLeavesTheArchiveWhole) {
    add({"*.txt", "*.doc"});
    ASSERT_TRUE(writer.Compress());
    const std::string before = test::readHostFile(archiveHost());
    writer.SetSwitch(swDelete);
    writer.SetFileSpec({"a.txt"});
    // This handler replaces the logging one, so the log is not checked here. Cancelling from
    // OnBegin makes Compress return false without touching the archive.
    writer.OnBegin = [&](TZipCommon& sender, const std::string&, int, bool&) { sender.SetCancel(true); };
    EXPECT_FALSE(writer.Compress());
    EXPECT_EQ(test::readHostFile(archiveHost()), before);
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(WriterRunTest, AFailureMidRunLeavesTheOldArchiveAndNoTemporaryFiles) {
    add({"a.txt"});
    ASSERT_TRUE(writer.Compress());
    const std::string before = test::readHostFile(archiveHost());
    log.clear();
    // The failure comes after b.txt has been written, so its end event still reports ok before the
    // error on the archive.
    writer.failCopy = true;
    add({"b.txt"});
    EXPECT_FALSE(writer.Compress());
    EXPECT_EQ(log, (std::vector<std::string>{"activate", "begin b.txt #1", "end b.txt ok", "error 25197 new.fak",
                                             "deactivate"}));
    EXPECT_EQ(test::readHostFile(archiveHost()), before);
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(WriterRunTest, AFailedFinalRenameIsReportedAndLeavesWhatIsThere) {
    add({"a.txt"});
    ASSERT_TRUE(writer.Compress());
    log.clear();
    // A move: its sources may go only once the new archive is in place.
    writer.SetSwitch(swMove);
    writer.SetFileSpec({"b.txt"});
    // While the run builds the new archive, the archive's name is taken by a folder that
    // holds a file, so the new archive cannot be renamed into place.
    writer.OnEnd = [this](TZipCommon&, const std::string& fn, bool) {
        log.push_back("end " + fn);
        // The old archive goes to the scratch folder's root, outside arc/, so leftovers() does not
        // list it. The folder created at the archive's name is skipped by leftovers() because it
        // has the archive's name.
        fs::rename(archiveHost(), tmp.host("moved.fak"));
        fs::create_directory(archiveHost());
        test::writeHostFile(archiveHost() + "/keep.txt", std::string("kept"));
    };
    std::vector<std::string> reads;
    // No member is expected here, since the only file's end came before a failed rename.
    writer.OnRead = [&](TZipCommon& s, std::int64_t, int) { reads.push_back(s.FileName); };
    EXPECT_FALSE(writer.Compress());
    EXPECT_EQ(log, (std::vector<std::string>{"activate", "begin b.txt #1", "end b.txt", "error 25114 new.fak",
                                             "deactivate"}));
    EXPECT_TRUE(reads.empty()) << "no member is reported as added";
    EXPECT_EQ(test::readHostFile(archiveHost() + "/keep.txt"), "kept");
    EXPECT_TRUE(leftovers().empty()) << "the temporary file is gone";
    EXPECT_EQ(test::readHostFile(tmp.host("src/b.txt")), "bravo") << "the source of the move is kept";
}

TEST_F(WriterRunTest, AnExceptionFromAHandlerStillCleansUp) {
    add({"a.txt"});
    // Throwing from OnEnd skips the end log entry, yet deactivate is still logged and neither the
    // archive nor a temporary file remains.
    writer.OnEnd = [](TZipCommon&, const std::string&, bool) { throw std::runtime_error("handler"); };
    EXPECT_THROW(writer.Compress(), std::runtime_error);
    EXPECT_EQ(log, (std::vector<std::string>{"activate", "begin a.txt #1", "deactivate"}));
    EXPECT_FALSE(fs::exists(archiveHost()));
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(WriterRunTest, ExistingArchiveThatIsNotPlainIsRefusedWith25114) {
    add({"a.txt"});
    ASSERT_TRUE(writer.Compress());
    // With only read permission on the existing archive, the run refuses it before OnActivate. It
    // uses the same code as the failed rename.
    fs::permissions(archiveHost(), fs::perms::owner_read);
    log.clear();
    add({"b.txt"});
    EXPECT_FALSE(writer.Compress());
    EXPECT_EQ(log, (std::vector<std::string>{"error 25114 new.fak"}));
}

TEST_F(WriterRunTest, EmptyNameOrEmptySpecDoesNothing) {
    // A name made only of blanks counts as empty, and so does an empty spec list. Neither run
    // fires any event or creates the archive.
    writer.SetArchiveFile("   ");
    add({"*.txt"});
    EXPECT_FALSE(writer.Compress());
    writer.SetArchiveFile(archive());
    writer.SetFileSpec({});
    EXPECT_FALSE(writer.Compress());
    EXPECT_TRUE(log.empty());
    EXPECT_FALSE(fs::exists(archiveHost()));
}

TEST_F(WriterRunTest, ExistingArchivePermissionsAreKept) {
    add({"a.txt"});
    ASSERT_TRUE(writer.Compress());
    // Permissions set on an existing archive must survive a rewrite. The comparison masks the
    // result to plain permission bits.
    fs::permissions(archiveHost(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    add({"b.txt"});
    ASSERT_TRUE(writer.Compress());
    EXPECT_EQ(fs::status(archiveHost()).permissions() & fs::perms::mask,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(WriterRunTest, MoveDeletesTheSourcesOfAddedMembers) {
    writer.SetSwitch(swMove);
    writer.SetFileSpec({"*.txt"});
    // Only added members lose their source: b.txt is refused here, and c.doc never matched.
    writer.OnBegin = [](TZipCommon&, const std::string& fn, int, bool& extract) { extract = fn != "b.txt"; };
    ASSERT_TRUE(writer.Compress());
    EXPECT_EQ(members(), (std::vector<std::string>{"a.txt"}));
    EXPECT_FALSE(fs::exists(tmp.host("src/a.txt")));
    EXPECT_TRUE(fs::exists(tmp.host("src/b.txt"))) << "not added, so not moved";
    EXPECT_TRUE(fs::exists(tmp.host("src/c.doc")));
}

TEST_F(WriterRunTest, AddedMembersAreReportedThroughOnRead) {
    add({"a.txt"});
    // The OnRead handler is set only after this run, so only the member added by the second run is
    // reported.
    ASSERT_TRUE(writer.Compress());
    std::vector<std::string> reads;
    writer.OnRead = [&](TZipCommon& s, std::int64_t offset, int filenum) {
        reads.push_back(s.FileName + "@" + std::to_string(offset) + "#" + std::to_string(filenum));
    };
    add({"b.txt"});
    // b.txt's record starts at 4 + 2 + 5 + 17 + 5 = 33, and it is member #2 after a.txt.
    ASSERT_TRUE(writer.Compress());
    // a.txt's record: 2 + 5 + 17 + 5 bytes after the 4-byte magic.
    EXPECT_EQ(reads, (std::vector<std::string>{"b.txt@33#2"}));
}

TEST_F(WriterRunTest, ReadSwitchListsEveryMember) {
    add({"*.txt"});
    ASSERT_TRUE(writer.Compress());
    std::vector<std::string> reads;
    writer.OnRead = [&](TZipCommon& s, std::int64_t, int filenum) {
        reads.push_back(s.FileName + "#" + std::to_string(filenum));
    };
    // swRead only lists. Members are numbered from 1 in archive order, and no activate or
    // deactivate event fires.
    writer.SetSwitch(swRead);
    log.clear();
    EXPECT_TRUE(writer.Compress());
    EXPECT_EQ(reads, (std::vector<std::string>{"a.txt#1", "b.txt#2"}));
    EXPECT_TRUE(log.empty()) << "no OnActivate / OnDeactivate for a listing";
}

// ---- ReplaceDecision ----------------------------------------------------------------------

struct ReplaceCase {
    // Labels the case in failure messages.
    const char* what;
    bool newArchive;
    const char* name;
    std::uint32_t attr, stamp;
    std::int64_t size;
    int handler;  // -1 none, 0 answers false, 1 answers true
    bool expected;
    // Whether OnReplaceFile must run. A file equal in stamp, size and attributes is decided
    // without asking it.
    bool handlerCalled;
};

class ReplaceDecisionTest : public testing::TestWithParam<ReplaceCase> {};

TEST_P(ReplaceDecisionTest, FollowsTheTable) {
    const ReplaceCase& c = GetParam();
    FakeWriter w;
    // The archive holds one member, Old.Txt, with stamp 0x50000000, attributes 0x20 and size 100.
    // Each case varies one of these against it.
    TCompObjectList existing;
    TCompObject old;
    old.stamp = 0x50000000;
    old.externalAttr = 0x20;
    old.unpackedSize = 100;
    existing.add("Old.Txt", old);
    bool called = false;
    if (c.handler >= 0) {
        w.OnReplaceFile = [&](TZipCommon&, const std::string& fn, TDateTime oldDate, TDateTime newDate,
                              std::int64_t oldSize, std::int64_t newSize, int oldAttr, int newAttr, bool& replace) {
            called = true;
            // The handler is offered true as the default answer, and its own answer then becomes
            // the decision.
            EXPECT_TRUE(replace);
            EXPECT_EQ(fn, c.name);
            EXPECT_DOUBLE_EQ(oldDate, DosStampToDateTime(0x50000000));
            EXPECT_DOUBLE_EQ(newDate, DosStampToDateTime(c.stamp));
            EXPECT_EQ(oldSize, 100);
            EXPECT_EQ(newSize, c.size);
            EXPECT_EQ(oldAttr, 0x20);
            EXPECT_EQ(newAttr, static_cast<int>(c.attr));
            replace = c.handler == 1;
        };
    }
    // Names are matched regardless of case, so "OLD.TXT" finds the member stored as "Old.Txt".
    EXPECT_EQ(w.ReplaceDecision(c.newArchive, existing, c.attr, c.stamp, c.size, c.name), c.expected) << c.what;
    EXPECT_EQ(called, c.handlerCalled) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReplaceDecisionTest,
    testing::Values(ReplaceCase{"new archive", true, "old.txt", 0x20, 0x50000000, 100, 0, true, false},
                    ReplaceCase{"not in the archive", false, "other.txt", 0x20, 0x50000000, 100, 0, true, false},
                    ReplaceCase{"unchanged (any case)", false, "OLD.TXT", 0x20, 0x50000000, 100, 1, false, false},
                    ReplaceCase{"newer, no handler", false, "old.txt", 0x20, 0x50000002, 100, -1, true, false},
                    ReplaceCase{"other size, handler says no", false, "old.txt", 0x20, 0x50000000, 101, 0, false,
                                true},
                    ReplaceCase{"other attributes, handler says yes", false, "old.txt", 0x21, 0x50000000, 100, 1,
                                true, true}));

} // namespace
} // namespace varno
