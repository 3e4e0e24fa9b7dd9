// The extraction run of TUnBase, driven through a fake format (fake_format.hpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "archive/framework/component.hpp"
#include "archive/framework/file_pattern_set.hpp"
#include "archive/framework/helpers.hpp"
#include "archive/framework/messages.hpp"
#include "common/scoped_temp_dir.hpp"
#include "fake_format.hpp"
#include "platform/datetime.hpp"
#include "platform/files.hpp"

namespace varno {
namespace {

using test::FakeMember;
using test::FakeUnArc;
namespace fs = std::filesystem;

// Fixture in which every handler appends one line to log, so a test can compare the whole event
// sequence of a run. Each test gets a fresh temporary folder whose "out" subfolder is the
// extraction folder, with the archive kept outside it as "a.fak".
class ExtractRunTest : public testing::Test {
protected:
    void SetUp() override {
        // TearDown restores this folder, because RelativeExtractDirIsBelowTheCurrentFolder changes
        // the current folder and later tests would otherwise resolve relative paths below "work".
        m_savedCwd = fs::current_path();
        // An ASSERT in SetUp stops the test before any archive is written if the temporary folder
        // is missing.
        ASSERT_TRUE(tmp.valid());
        fs::create_directory(tmp.host("out"));
        // component() gives the path in the form the component takes, with "\\" separators, which
        // rel() relies on; host() gives the path for the host file functions.
        unarc.SetExtractDir(tmp.component("out"));
        unarc.OnActivate = [this](TZipCommon&) { log.push_back("activate"); };
        unarc.OnDeactivate = [this](TZipCommon&) { log.push_back("deactivate"); };
        // The extract flag is left untouched, so every selected member is extracted unless a test
        // installs its own OnBegin.
        unarc.OnBegin = [this](TZipCommon&, const std::string& fn, int rec, bool&) {
            log.push_back("begin " + rel(fn) + " #" + std::to_string(rec));
        };
        unarc.OnEnd = [this](TZipCommon&, const std::string& fn, bool pass) {
            log.push_back("end " + rel(fn) + (pass ? " ok" : " bad"));
        };
        // fn is logged as passed, not through rel(), so expected lines show the bare name the run
        // reports, such as "a.fak", "new.txt" or nothing at all for an empty archive name.
        unarc.OnError = [this](TZipCommon&, const std::string& fn, const std::string&, int code) {
            log.push_back("error " + std::to_string(code) + " " + fn);
        };
    }
    void TearDown() override { fs::current_path(m_savedCwd); }

    // The archive always goes to "a.fak". A second call overwrites it and points the component at
    // it again.
    void makeArchive(const std::vector<FakeMember>& members) {
        test::writeHostFile(tmp.host("a.fak"), test::buildFake(members));
        unarc.SetArchiveFile(tmp.component("a.fak"));
    }
    std::string out(const std::string& relative) const { return tmp.host("out/" + relative); }
    // An output path shown relative to the extraction folder, with "/" for readability.
    std::string rel(const std::string& fn) const {
        // Example: with the prefix component("out") + "\\", an fn of that prefix followed by
        // "dir\\two.txt" becomes "dir/two.txt". A name outside the folder keeps its full text with
        // a leading "!", so a misplaced output fails the log comparison visibly.
        std::string prefix = tmp.component("out") + "\\";
        std::string r = fn.rfind(prefix, 0) == 0 ? fn.substr(prefix.size()) : "!" + fn;
        for (char& c : r)
            if (c == '\\') c = '/';
        return r;
    }
    // Every file below the temporary folder, outside "out" and the archive.
    std::vector<std::string> strayFiles() const {
        // The escape tests use this. Any entry found means a write landed outside the extraction
        // folder.
        std::vector<std::string> found;
        for (const auto& e : fs::recursive_directory_iterator(tmp.host())) {
            const std::string p = e.path().string();
            if (p.rfind(tmp.host("out"), 0) == 0 || p == tmp.host("a.fak")) continue;
            found.push_back(p);
        }
        return found;
    }

    test::ScopedTempDir tmp;
    // Besides the events, the fake exposes headersRead and passwordSources, which some tests
    // check, and rules(), which sets the per-format behaviour that TUnBase follows.
    FakeUnArc unarc;
    std::vector<std::string> log;

private:
    fs::path m_savedCwd;
};

TEST_F(ExtractRunTest, ExtractsMembersWithEventsInOrderDatesAndAttributes) {
    // The second member carries attribute 0x21, which the last assertion treats as the stored
    // read-only attribute.
    makeArchive({{"one.txt", "first member"}, {"dir/two.txt", "second", 0, 0x21}});
    int progressCalls = 0;
    std::uint8_t lastProgress = 0;
    // Only the final value is checked exactly; it must reach 100 after the last member.
    unarc.OnProgress = [&](TZipCommon&, const std::string&, std::uint8_t p) {
        ++progressCalls;
        lastProgress = p;
    };
    unarc.Extract();
    // Record numbers count the extracted members from 1, and every begin is matched by its end
    // before the next member starts.
    EXPECT_EQ(log, (std::vector<std::string>{"activate", "begin one.txt #1", "end one.txt ok",
                                             "begin dir/two.txt #2", "end dir/two.txt ok", "deactivate"}));
    EXPECT_EQ(test::readHostFile(out("one.txt")), "first member");
    EXPECT_EQ(test::readHostFile(out("dir/two.txt")), "second");
    EXPECT_GT(progressCalls, 0);
    EXPECT_EQ(lastProgress, 100);

    struct stat st {};
    ASSERT_EQ(::stat(out("one.txt").c_str(), &st), 0);
    // Under the default date setting, the modification time is the stored stamp converted to Unix
    // time.
    EXPECT_EQ(st.st_mtime, *platform::dosStampToUnixTime(test::kFakeStamp));
    EXPECT_NE(st.st_mode & S_IWUSR, 0u);
    ASSERT_EQ(::stat(out("dir/two.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH), 0u) << "stored read-only attribute";
}

// With CurDate the stored stamp is not applied. The file keeps the time of its writing, which must
// be no earlier than five seconds before Extract was called.
TEST_F(ExtractRunTest, CurDateLeavesTheExtractionTime) {
    makeArchive({{"one.txt", "x"}});
    unarc.SetSetDateTo(CurDate);
    const auto before = std::chrono::system_clock::now() - std::chrono::seconds(5);
    unarc.Extract();
    struct stat st {};
    ASSERT_EQ(::stat(out("one.txt").c_str(), &st), 0);
    EXPECT_GE(st.st_mtime, std::chrono::system_clock::to_time_t(before));
}

// An empty archive name is reported through OnError with code 25140 and an empty name. No
// exception escapes, OnActivate never fires, and OnDeactivate still does.
TEST_F(ExtractRunTest, EmptyArchiveNameReports25140AndReturns) {
    unarc.SetArchiveFile("");
    EXPECT_NO_THROW(unarc.Extract());
    EXPECT_EQ(log, (std::vector<std::string>{"error 25140 ", "deactivate"}));
}

TEST_F(ExtractRunTest, KindNotServedReports25139) {
    // 14 is the full length of the literal. These bytes make ArcType report atZIP, which the fake
    // does not serve, so the run stops with 25139 before OnActivate.
    test::writeHostFile(tmp.host("z.zip"), std::string("PK\x03\x04rest of it", 14));
    unarc.SetArchiveFile(tmp.component("z.zip"));
    ASSERT_EQ(unarc.ArcType(), atZIP);
    unarc.Extract();
    EXPECT_EQ(log, (std::vector<std::string>{"error 25139 z.zip", "deactivate"}));
}

TEST_F(ExtractRunTest, ArchiveThatCannotBeOpenedReports25134) {
    makeArchive({{"one.txt", "x"}});
    // The archive name is set but the file is gone, so the open fails with 25134 before
    // OnActivate.
    fs::remove(tmp.host("a.fak"));
    unarc.Extract();
    EXPECT_EQ(log, (std::vector<std::string>{"error 25134 a.fak", "deactivate"}));
}

TEST_F(ExtractRunTest, MissingFirstHeaderEndsTheRunBeforeOnActivate) {
    // Content without a first header is reported as 25202 under the archive name, again before
    // OnActivate.
    test::writeHostFile(tmp.host("a.fak"), std::string("JUNKJUNKJUNK"));
    unarc.SetArchiveFile(tmp.component("a.fak"));
    unarc.Extract();
    EXPECT_EQ(log, (std::vector<std::string>{"error 25202 a.fak", "deactivate"}));
}

TEST_F(ExtractRunTest, NoOnDeactivateForAnEarlyFailureWhenTheFormatSaysSo) {
    // With this rule false, an early failure produces only the error line and no OnDeactivate.
    unarc.rules().deactivateOnEarlyFailure = false;
    unarc.SetArchiveFile("");
    unarc.Extract();
    EXPECT_EQ(log, (std::vector<std::string>{"error 25140 "}));
}

// A spec that selects nothing still activates, then reports 26999 under the archive name. Rules
// set through rules() stay in force for later runs, and the spec also persists, so the second run
// selects nothing again but stays silent.
TEST_F(ExtractRunTest, NothingExtractedReports26999WithTheArchiveName) {
    makeArchive({{"one.txt", "x"}});
    unarc.SetFileSpec("*.doc");
    unarc.Extract();
    EXPECT_EQ(log, (std::vector<std::string>{"activate", "error 26999 a.fak", "deactivate"}));
    unarc.rules().reportNothingToDo = false;
    log.clear();
    unarc.Extract();
    EXPECT_EQ(log, (std::vector<std::string>{"activate", "deactivate"}));
}

TEST_F(ExtractRunTest, FoldersAndVolumeLabelsAreNotExtractedOrCounted) {
    // Folder and label entries raise no events and take no record number, so "sub/f.txt" is record
    // #1.
    makeArchive({{"sub/", "", test::kFakeFolder}, {"LABEL", "", test::kFakeLabel}, {"sub/f.txt", "f"}});
    unarc.Extract();
    EXPECT_EQ(log, (std::vector<std::string>{"activate", "begin sub/f.txt #1", "end sub/f.txt ok", "deactivate"}));
    EXPECT_FALSE(fs::exists(out("LABEL")));
}

// The damaged member makes the decoder raise after 5 of its 10 bytes. The run ends with no OnEnd,
// no OnError and no exception, and OnDeactivate still fires. The partial output is left in place,
// and later members are never reached.
TEST_F(ExtractRunTest, DecoderRaiseEndsTheRunQuietlyAndStillDeactivates) {
    makeArchive({{"bad.txt", "0123456789", test::kFakeDamaged}, {"next.txt", "n"}});
    EXPECT_NO_THROW(unarc.Extract());
    EXPECT_EQ(log, (std::vector<std::string>{"activate", "begin bad.txt #1", "deactivate"}));
    EXPECT_EQ(test::readHostFile(out("bad.txt")), "01234") << "output is left as far as it was written";
    EXPECT_FALSE(fs::exists(out("next.txt")));
}

TEST_F(ExtractRunTest, DecoderRaiseCanEndOnlyTheMember) {
    // With EndMember, the failing member ends with pass false and the run continues with the next
    // member.
    unarc.rules().decodeFailure = TUnBase::DecodeFailure::EndMember;
    makeArchive({{"bad.txt", "0123456789", test::kFakeDamaged}, {"next.txt", "n"}});
    unarc.Extract();
    EXPECT_EQ(log, (std::vector<std::string>{"activate", "begin bad.txt #1", "end bad.txt bad", "begin next.txt #2",
                                             "end next.txt ok", "deactivate"}));
}

TEST_F(ExtractRunTest, CrcMismatchWithoutOnEndIsReportedPerMemberAndTheRunGoesOn) {
    // The sixth field marks a stored CRC that does not match. a.txt and c.txt carry it; b.txt does
    // not.
    makeArchive({{"a.txt", "a", 0, 0x20, test::kFakeStamp, true}, {"b.txt", "b"},
                 {"c.txt", "c", 0, 0x20, test::kFakeStamp, true}});
    // Without OnEnd, a mismatch is reported through OnError as 25118 for that member alone. b.txt
    // passes without any line, and the run goes on.
    unarc.OnEnd = nullptr;
    unarc.Extract();
    EXPECT_EQ(log, (std::vector<std::string>{"activate", "begin a.txt #1", "error 25118 a.txt", "begin b.txt #2",
                                             "begin c.txt #3", "error 25118 c.txt", "deactivate"}));
    log.clear();
    // With reportCrcMismatch off, a mismatch leaves no trace in the log at all.
    unarc.rules().reportCrcMismatch = false;
    unarc.Extract();
    EXPECT_EQ(log, (std::vector<std::string>{"activate", "begin a.txt #1", "begin b.txt #2", "begin c.txt #3",
                                             "deactivate"}));
}

TEST_F(ExtractRunTest, OtherExceptionsReachTheCallerAfterTheCleanup) {
    makeArchive({{"a.txt", "a"}, {"b.txt", "b"}});
    // The throwing handler replaces the logging one, so no begin line appears. The exception
    // reaches the caller only after OnDeactivate.
    unarc.OnBegin = [](TZipCommon&, const std::string&, int, bool&) { throw std::runtime_error("handler"); };
    EXPECT_THROW(unarc.Extract(), std::runtime_error);
    EXPECT_EQ(log, (std::vector<std::string>{"activate", "deactivate"}));
    // The archive was closed: the next run opens it again and completes.
    unarc.OnBegin = nullptr;
    log.clear();
    unarc.Extract();
    // With OnBegin cleared there are no begin lines, but OnEnd still fires for each member.
    EXPECT_EQ(log, (std::vector<std::string>{"activate", "end a.txt ok", "end b.txt ok", "deactivate"}));
}

TEST_F(ExtractRunTest, ERaiseFromAHandlerEndsTheRunQuietly) {
    makeArchive({{"a.txt", "a"}, {"b.txt", "b"}});
    // An E_RAISE thrown from a handler ends the run without an exception or error report. The
    // throwing OnEnd replaced the logging one, so a.txt shows no end line, and b.txt is never
    // begun.
    unarc.OnEnd = [](TZipCommon&, const std::string&, bool) { throw E_RAISE(25300); };
    EXPECT_NO_THROW(unarc.Extract());
    EXPECT_EQ(log, (std::vector<std::string>{"activate", "begin a.txt #1", "deactivate"}));
}

TEST_F(ExtractRunTest, DecliningAnExistingFileKeepsItAndStillEndsWithCrcPass) {
    makeArchive({{"a.txt", "new a"}, {"b.txt", "new b", 0, 0x20, test::kFakeStamp, true}});
    test::writeHostFile(out("a.txt"), std::string("old a"));
    test::writeHostFile(out("b.txt"), std::string("old b"));
    std::vector<std::string> asked;
    // The handler receives the stored stamp converted to TDateTime, and it records which output
    // names were asked about.
    unarc.OnFileExists = [&](TZipCommon&, const std::string& fn, TDateTime date, bool& accept) {
        asked.push_back(rel(fn));
        EXPECT_DOUBLE_EQ(date, DosStampToDateTime(test::kFakeStamp));
        accept = false;
    };
    unarc.Extract();
    EXPECT_EQ(asked, (std::vector<std::string>{"a.txt", "b.txt"}));
    // Declined members pass their check even when the stored data would not have.
    EXPECT_EQ(log, (std::vector<std::string>{"activate", "end a.txt ok", "end b.txt ok", "error 26999 a.fak",
                                             "deactivate"}));
    EXPECT_EQ(test::readHostFile(out("a.txt")), "old a");
}

TEST_F(ExtractRunTest, WithoutOnFileExistsExistingFilesAreOverwritten) {
    makeArchive({{"a.txt", "new"}});
    test::writeHostFile(out("a.txt"), std::string("old and longer"));
    // Only owner read is left, yet the file is still replaced.
    fs::permissions(out("a.txt"), fs::perms::owner_read);  // read-only files are replaced too
    unarc.Extract();
    EXPECT_EQ(test::readHostFile(out("a.txt")), "new");
}

TEST_F(ExtractRunTest, DecliningInOnBeginSkipsTheMember) {
    makeArchive({{"a.txt", "a"}, {"b.txt", "b"}});
    unarc.OnBegin = [&](TZipCommon&, const std::string& fn, int rec, bool& extract) {
        log.push_back("begin " + rel(fn) + " #" + std::to_string(rec));
        // Record 1 is declined: no file is written, but OnEnd still reports it as passed.
        extract = rec != 1;
    };
    unarc.Extract();
    EXPECT_FALSE(fs::exists(out("a.txt")));
    EXPECT_EQ(test::readHostFile(out("b.txt")), "b");
    EXPECT_EQ(log, (std::vector<std::string>{"activate", "begin a.txt #1", "end a.txt ok", "begin b.txt #2",
                                             "end b.txt ok", "deactivate"}));
}

TEST_F(ExtractRunTest, FormatRulesForRefusedMembers) {
    // The order OnBegin-then-OnFileExists, the 26900 notice and no OnEnd for a refusal.
    unarc.rules().askBeginFirst = true;
    unarc.rules().reportSkipped = true;
    unarc.rules().endEventForDeclined = false;
    makeArchive({{"a.txt", "a"}});
    test::writeHostFile(out("a.txt"), std::string("old"));
    unarc.OnFileExists = [&](TZipCommon&, const std::string&, TDateTime, bool& accept) {
        log.push_back("exists");
        accept = false;
    };
    unarc.Extract();
    EXPECT_EQ(log, (std::vector<std::string>{"activate", "begin a.txt #1", "exists", "error 26900 a.txt",
                                             "error 26999 a.fak", "deactivate"}));
}

TEST_F(ExtractRunTest, SpecWithoutWildcardsStopsAfterTheFirstMatch) {
    // With a spec without wildcards, the run stops after the first matching member. The duplicate
    // "x/a.txt" is not begun, so the output keeps "first".
    makeArchive({{"x/a.txt", "first"}, {"x/a.txt", "second"}, {"x/b.txt", "b"}});
    unarc.SetFileSpec("x/a.txt");
    unarc.Extract();
    EXPECT_EQ(test::readHostFile(out("x/a.txt")), "first");
    EXPECT_EQ(log, (std::vector<std::string>{"activate", "begin x/a.txt #1", "end x/a.txt ok", "deactivate"}));
}

TEST_F(ExtractRunTest, SpecMatchesWholeStoredPaths) {
    makeArchive({{"x/a.txt", "a"}, {"y/a.txt", "a2"}, {"x/b.doc", "b"}});
    // The spec's "\\" matches the stored "/", and the pattern covers the whole stored path, so
    // "y/a.txt" is not selected.
    unarc.SetFileSpec("x\\*.txt");
    unarc.Extract();
    EXPECT_TRUE(fs::exists(out("x/a.txt")));
    EXPECT_FALSE(fs::exists(out("y/a.txt")));
    EXPECT_FALSE(fs::exists(out("x/b.doc")));
}

TEST_F(ExtractRunTest, FirstExtractedRuleSkipsDeclinedMembers) {
    // Under AfterFirstExtracted, a member declined in OnBegin does not end the run. Record 1 is
    // declined, record 2 is written, and the run stops before record 3, so the file holds
    // "second".
    unarc.rules().stopRule = TUnBase::StopRule::AfterFirstExtracted;
    makeArchive({{"a.txt", "first"}, {"a.txt", "second"}, {"a.txt", "third"}});
    unarc.SetFileSpec("a.txt");
    unarc.OnBegin = [](TZipCommon&, const std::string&, int rec, bool& extract) { extract = rec != 1; };
    unarc.Extract();
    EXPECT_EQ(test::readHostFile(out("a.txt")), "second");
}

// ---- a list of patterns (SetFileSpecList) ------------------------------------------------------

TEST_F(ExtractRunTest, SpecListExtractsTheListedMembersInOnePassAndStopsWhenAllAreFound) {
    makeArchive({{"x/a.txt", "first"}, {"x/a.txt", "second"}, {"x/b.txt", "b"}, {"y/a.txt", "ya"},
                 {"c.txt", "c"}, {"d.txt", "d"}, {"e.txt", "e"}});
    // Any case, either separator, a final "." as the matcher reads it.
    unarc.SetFileSpecList({"c.txt.", "X\\B.TXT", "x/a.txt"});
    unarc.Extract();
    // Members come in archive order, not list order. Each line selects only the first member it
    // matches, so the second "x/a.txt" raises no events.
    EXPECT_EQ(log, (std::vector<std::string>{"activate", "begin x/a.txt #1", "end x/a.txt ok", "begin x/b.txt #2",
                                             "end x/b.txt ok", "begin c.txt #3", "end c.txt ok", "deactivate"}));
    EXPECT_EQ(test::readHostFile(out("x/a.txt")), "first") << "a name selects its first member";
    EXPECT_FALSE(fs::exists(out("y/a.txt")));
    // Trace: headers 1 and 2 are the two "x/a.txt", 3 is "x/b.txt", 4 is "y/a.txt" and 5 is
    // "c.txt". Once all three lines are found the walk stops, so "d.txt" and "e.txt" are never
    // read.
    EXPECT_EQ(unarc.headersRead, 5) << "the walk ends at the last listed member";
}

TEST_F(ExtractRunTest, SpecListWithWildcardsWalksToTheEnd) {
    // A wildcard line forces a walk to the end, so all 4 headers are read. The plain "a.txt" line
    // still takes only its first member, while "*.doc" also selects "sub/c.doc", across the folder
    // separator.
    makeArchive({{"a.txt", "a"}, {"b.doc", "b"}, {"a.txt", "again"}, {"sub/c.doc", "c"}});
    unarc.SetFileSpecList({"a.txt", "*.doc"});
    unarc.Extract();
    EXPECT_EQ(log, (std::vector<std::string>{"activate", "begin a.txt #1", "end a.txt ok", "begin b.doc #2",
                                             "end b.doc ok", "begin sub/c.doc #3", "end sub/c.doc ok", "deactivate"}));
    EXPECT_EQ(test::readHostFile(out("a.txt")), "a");
    EXPECT_EQ(unarc.headersRead, 4);
}

// One run over a list does for each member what one run per name did.
TEST_F(ExtractRunTest, SpecListGivesEachMemberTheEventsOfItsOwnRun) {
    const std::vector<FakeMember> members{{"one.txt", "1"}, {"two.txt", "2"}, {"three.txt", "3", 0, 0x21},
                                          {"four.txt", "4"}};
    makeArchive(members);
    // Existing outputs make OnFileExists fire for the first three members. "four.txt" is never
    // listed.
    for (const char* name : {"one.txt", "two.txt", "three.txt"}) test::writeHostFile(out(name), std::string("old"));
    std::vector<std::string> asked;
    // The same answer is used in both phases: "two.txt" is declined, every other name is accepted.
    const auto answer = [&](TZipCommon&, const std::string& fn, TDateTime, bool& accept) {
        asked.push_back(rel(fn));
        accept = rel(fn) != "two.txt";
    };
    unarc.OnFileExists = answer;
    // Record numbers differ between phases, since each per-name run numbers its member #1, so "
    // #n" is cut off before comparing.
    const auto withoutRecNum = [](std::vector<std::string> lines) {
        for (std::string& line : lines)
            if (const auto hash = line.find(" #"); hash != std::string::npos) line.erase(hash);
        return lines;
    };

    // Per-name runs in an order that is not the archive order. The declined "two.txt" run ends
    // with 26999, which is dropped below along with each run's activate and deactivate.
    for (const char* name : {"three.txt", "one.txt", "two.txt"}) {
        unarc.SetFileSpec(name);
        unarc.Extract();
    }
    std::vector<std::string> perName;
    for (const std::string& line : withoutRecNum(log))
        if (line != "activate" && line != "deactivate" && line.rfind("error 26999", 0) != 0) perName.push_back(line);
    const std::vector<std::string> askedPerName = asked;

    // The outputs are reset to "old", so the list run meets the same existing files as the
    // per-name runs did.
    for (const char* name : {"one.txt", "two.txt", "three.txt"}) test::writeHostFile(out(name), std::string("old"));
    log.clear();
    asked.clear();
    unarc.SetFileSpecList({"three.txt", "one.txt", "two.txt"});
    unarc.Extract();
    // Archive order instead of list order; otherwise the same events and answers.
    std::vector<std::string> inOneRun = withoutRecNum(log);
    EXPECT_EQ(inOneRun.front(), "activate");
    EXPECT_EQ(inOneRun.back(), "deactivate");
    // Only the first and last lines are dropped. The list run extracts something, so it has no
    // 26999 line.
    inOneRun = std::vector<std::string>(inOneRun.begin() + 1, inOneRun.end() - 1);
    std::vector<std::string> expected = perName;
    // Both sides are sorted because only the order of members is expected to differ.
    std::sort(expected.begin(), expected.end());
    std::sort(inOneRun.begin(), inOneRun.end());
    EXPECT_EQ(inOneRun, expected);
    // In one run the questions follow archive order; the per-name runs followed the order of the
    // loop.
    EXPECT_EQ(asked, (std::vector<std::string>{"one.txt", "two.txt", "three.txt"}));
    EXPECT_EQ(askedPerName, (std::vector<std::string>{"three.txt", "one.txt", "two.txt"}));
    EXPECT_EQ(test::readHostFile(out("two.txt")), "old");
    EXPECT_EQ(test::readHostFile(out("three.txt")), "3");
    EXPECT_FALSE(fs::exists(out("four.txt")));
}

TEST_F(ExtractRunTest, SpecListFollowsTheFirstExtractedRule) {
    unarc.rules().stopRule = TUnBase::StopRule::AfterFirstExtracted;
    makeArchive({{"a.txt", "first"}, {"a.txt", "second"}, {"a.txt", "third"}, {"b.txt", "b"}});
    unarc.SetFileSpecList({"a.txt", "b.txt"});
    // Declining record 1 makes the run take the next "a.txt" for that line. The other line,
    // "b.txt", is still served in the same walk.
    unarc.OnBegin = [](TZipCommon&, const std::string&, int rec, bool& extract) { extract = rec != 1; };
    unarc.Extract();
    EXPECT_EQ(test::readHostFile(out("a.txt")), "second");
    EXPECT_EQ(test::readHostFile(out("b.txt")), "b");
}

TEST_F(ExtractRunTest, SpecListThatSelectsNothingReports26999AndSetFileSpecDropsTheList) {
    makeArchive({{"a.txt", "a"}, {"b.txt", "b"}});
    // None of the three lines selects anything, the empty line included.
    unarc.SetFileSpecList({"none.txt", "", "*.doc"});
    unarc.Extract();
    EXPECT_EQ(log, (std::vector<std::string>{"activate", "error 26999 a.fak", "deactivate"}));
    // SetFileSpec drops the list, so the next run selects by "b.txt" alone.
    unarc.SetFileSpec("b.txt");
    EXPECT_TRUE(unarc.FileSpecList().empty());
    unarc.Extract();
    EXPECT_TRUE(fs::exists(out("b.txt")));
    EXPECT_FALSE(fs::exists(out("a.txt")));
}

// A line without wildcards selects exactly what MatchWildcards would select with it.
struct ListMatchCase {
    const char* stored;
    const char* line;
};

class FilePatternSetTest : public testing::TestWithParam<ListMatchCase> {};

TEST_P(FilePatternSetTest, ExactLinesMatchAsTheWildcardMatcherDoes) {
    const ListMatchCase& c = GetParam();
    // A set assigned a single line must give the same verdict as MatchWildcards.
    FilePatternSet set;
    set.assign({c.line});
    EXPECT_EQ(set.matches(c.stored), MatchWildcards(c.stored, c.line, false)) << c.stored << " / " << c.line;
}

// The cases cover case and separator differences, a missing folder, trailing dots, an empty line,
// and stored names that themselves contain "*" or "?".
INSTANTIATE_TEST_SUITE_P(
    Table, FilePatternSetTest,
    testing::Values(ListMatchCase{"docs/a.txt", "DOCS\\A.TXT"}, ListMatchCase{"docs\\a.txt", "docs/a.txt"},
                    ListMatchCase{"a.txt", "docs\\a.txt"}, ListMatchCase{"name.", "name"},
                    ListMatchCase{"name", "name."}, ListMatchCase{"name..", "name"}, ListMatchCase{".", "."},
                    ListMatchCase{"a", ""}, ListMatchCase{"\xc3\x89t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
                    ListMatchCase{"*.txt", "a.txt"}, ListMatchCase{"a?c", "abc"}, ListMatchCase{"*", "x"},
                    ListMatchCase{"*.doc", "a.txt"}, ListMatchCase{"abc", "abd"}));

TEST_F(ExtractRunTest, UseStoredDirsFalsePutsEveryMemberIntoExtractDir) {
    // Only the last name part is kept, so "C:\\A\\B.TXT" becomes "B.TXT", and no stored folder
    // such as "d1" is created.
    makeArchive({{"d1/d2/deep.txt", "deep"}, {"C:\\A\\B.TXT", "b"}, {"top.txt", "top"}});
    unarc.SetUseStoredDirs(false);
    unarc.Extract();
    EXPECT_EQ(test::readHostFile(out("deep.txt")), "deep");
    EXPECT_EQ(test::readHostFile(out("B.TXT")), "b");
    EXPECT_EQ(test::readHostFile(out("top.txt")), "top");
    EXPECT_FALSE(fs::exists(out("d1")));
}

TEST_F(ExtractRunTest, UseStoredDirsKeepsFoldersWithoutTheDrive) {
    // The drive and the leading "\\" are removed while the folders below them are kept.
    makeArchive({{"C:\\A\\B.TXT", "b"}, {"\\ROOT\\R.TXT", "r"}});
    unarc.Extract();
    EXPECT_EQ(test::readHostFile(out("A/B.TXT")), "b");
    EXPECT_EQ(test::readHostFile(out("ROOT/R.TXT")), "r");
}

TEST_F(ExtractRunTest, RelativeExtractDirIsBelowTheCurrentFolder) {
    makeArchive({{"one.txt", "1"}});
    fs::create_directory(tmp.host("work"));
    fs::current_path(tmp.host("work"));
    // A relative extraction folder is resolved against the current folder at the time of Extract,
    // here "work".
    unarc.SetExtractDir("rel/out");
    unarc.Extract();
    EXPECT_EQ(test::readHostFile(tmp.host("work/rel/out/one.txt")), "1");
}

// The extraction folder is the user's host path: a "\\" in it is part of a folder name,
// never a separator, so "x\\..\\..\\esc" is one folder below out and nothing lands above it.
TEST_F(ExtractRunTest, BackslashesAndDotsInExtractDirNameOneFolder) {
    makeArchive({{"sub/one.txt", "1"}, {"two.txt", "2"}});
    // The backslashes are literal characters in a host folder name. fromHostPath turns the host
    // path into the component's form.
    const std::string target = tmp.host("out/x\\..\\..\\esc");
    unarc.SetExtractDir(platform::fromHostPath(target));
    unarc.Extract();
    EXPECT_EQ(test::readHostFile(target + "/sub/one.txt"), "1");
    EXPECT_EQ(test::readHostFile(target + "/two.txt"), "2");
    EXPECT_TRUE(strayFiles().empty());
    EXPECT_FALSE(fs::exists(tmp.host("esc")));
    // The run ends normally, with OnDeactivate last.
    EXPECT_EQ(log.back(), "deactivate");
}

struct EscapeCase {
    const char* stored;
    const char* landsAt;  // below ExtractDir with stored folders kept; "" = refused
};

// Each parameter runs with the full ExtractRunTest fixture.
class PathEscapeTest : public ExtractRunTest, public testing::WithParamInterface<EscapeCase> {};

TEST_P(PathEscapeTest, NoMemberLandsOutsideExtractDir) {
    // The extraction folder is two levels down, so "../.." would still be inside tmp.
    fs::create_directories(tmp.host("out/x/y"));
    // In component form the folder is out\\x\\y, matching the host folder created just above.
    unarc.SetExtractDir(tmp.component("out\\x\\y"));
    unarc.SetFileSpec("*");  // matches every name, ".." included
    makeArchive({{GetParam().stored, "payload"}});
    // Both settings must keep every file inside out/x/y. Repeated runs meet the earlier output,
    // which is overwritten because no OnFileExists handler is set.
    for (const bool useStoredDirs : {true, false}) {
        log.clear();
        unarc.SetUseStoredDirs(useStoredDirs);
        unarc.Extract();
        EXPECT_TRUE(strayFiles().empty()) << GetParam().stored;
        for (const auto& e : fs::recursive_directory_iterator(tmp.host("out"))) {
            if (!e.is_regular_file()) continue;
            EXPECT_EQ(e.path().string().rfind(tmp.host("out/x/y/"), 0), 0u) << e.path();
        }
    }
    unarc.SetUseStoredDirs(true);
    log.clear();
    unarc.Extract();
    if (*GetParam().landsAt == 0) {
        // A refused name gives 25140 under its last part, for example fs::path("a/..").filename()
        // is "..", followed by 26999 because nothing was extracted.
        EXPECT_EQ(log, (std::vector<std::string>{"activate", "error 25140 " + fs::path(GetParam().stored).filename().string(),
                                                 "error 26999 a.fak", "deactivate"}));
    } else {
        EXPECT_EQ(test::readHostFile(tmp.host("out/x/y/") + GetParam().landsAt), "payload");
    }
}

// Drives, leading separators, "." and ".." parts are removed rather than resolved. "a/../../evil"
// lands at "a/evil", "\\\\server\\share\\evil" at "server/share/evil", and a name left empty, such
// as "a/..", is refused.
INSTANTIATE_TEST_SUITE_P(
    Names, PathEscapeTest,
    testing::Values(EscapeCase{"../evil", "evil"}, EscapeCase{"..\\..\\evil", "evil"},
                    EscapeCase{"/etc/evil", "etc/evil"}, EscapeCase{"C:\\evil", "evil"},
                    EscapeCase{"a/../../evil", "a/evil"}, EscapeCase{"./a/./b", "a/b"},
                    EscapeCase{"\\\\server\\share\\evil", "server/share/evil"},
                    EscapeCase{"C:..\\..\\evil", "evil"}, EscapeCase{"..", ""}, EscapeCase{"a/..", ""}));

TEST_F(ExtractRunTest, NamesWithNulAreRefused) {
    // The explicit length 8 keeps the embedded NUL in the stored name.
    makeArchive({{std::string("..\0/evil", 8), "x"}});
    unarc.Extract();
    EXPECT_TRUE(strayFiles().empty());
    EXPECT_NE(std::find(log.begin(), log.end(), "error 26999 a.fak"), log.end());
}

TEST_F(ExtractRunTest, NeverWritesThroughASymbolicLink) {
    fs::create_directory(tmp.host("outside"));
    test::writeHostFile(tmp.host("outside/target.txt"), std::string("keep"));
    // Three links point outside: a folder link directly below out, one under a real folder, and a
    // file link.
    fs::create_directory_symlink(tmp.host("outside"), out("linkdir"));
    fs::create_directories(out("real"));
    fs::create_directory_symlink(tmp.host("outside"), out("real/deeper"));
    fs::create_symlink(tmp.host("outside/target.txt"), out("file.txt"));
    makeArchive({{"linkdir/new.txt", "x"}, {"real/deeper/target.txt", "x"}, {"file.txt", "x"}, {"ok.txt", "fine"}});
    unarc.Extract();
    EXPECT_EQ(test::readHostFile(tmp.host("outside/target.txt")), "keep");
    EXPECT_FALSE(fs::exists(tmp.host("outside/new.txt")));
    EXPECT_TRUE(fs::is_symlink(out("file.txt")));
    EXPECT_EQ(test::readHostFile(out("ok.txt")), "fine");
    // Each member reached through a link fails with 25134 under its last name part and gets no
    // OnEnd. The run goes on to "ok.txt", and the file link itself is left in place.
    EXPECT_EQ(log, (std::vector<std::string>{"activate", "begin linkdir/new.txt #1", "error 25134 new.txt",
                                             "begin real/deeper/target.txt #2", "error 25134 target.txt",
                                             "begin file.txt #3", "error 25134 file.txt", "begin ok.txt #4",
                                             "end ok.txt ok", "deactivate"}));
}

TEST_F(ExtractRunTest, ExtractDirItselfMayBeALink) {
    fs::create_directory(tmp.host("real-out"));
    fs::create_directory_symlink(tmp.host("real-out"), tmp.host("out-link"));
    // A link as the extraction folder itself is followed, so the output lands in "real-out".
    unarc.SetExtractDir(tmp.component("out-link"));
    makeArchive({{"d/a.txt", "a"}});
    unarc.Extract();
    EXPECT_EQ(test::readHostFile(tmp.host("real-out/d/a.txt")), "a");
}

TEST_F(ExtractRunTest, OutputThatCannotBeCreatedFollowsTheFormatRule) {
    makeArchive({{"blocked/a.txt", "a"}, {"b.txt", "b"}});
    // A plain file named "blocked" stands where the member's folder must be created, so its output
    // cannot be made.
    test::writeHostFile(out("blocked"), std::string("a file where a folder should be"));
    // Default: the run ends without a report.
    unarc.Extract();
    // Under the default rule the run ends after OnBegin, with no report and no OnEnd, and b.txt is
    // never reached.
    EXPECT_EQ(log, (std::vector<std::string>{"activate", "begin blocked/a.txt #1", "deactivate"}));
    // Reported and skipped.
    log.clear();
    unarc.rules().openFailure = TUnBase::OpenFailure::Report;
    // Under Report the code comes from openFailureCode, the member gets no OnEnd, and the run
    // continues.
    unarc.rules().openFailureCode = 25114;
    unarc.Extract();
    EXPECT_EQ(log, (std::vector<std::string>{"activate", "begin blocked/a.txt #1", "error 25114 a.txt",
                                             "begin b.txt #2", "end b.txt ok", "deactivate"}));
}

TEST_F(ExtractRunTest, TestModeWritesNothingAndChecksEveryMember) {
    makeArchive({{"d/a.txt", "a"}, {"b.txt", "b", 0, 0x20, test::kFakeStamp, true}});
    // Test() writes no output but still decodes and checks every member, so the bad CRC shows as
    // "end b.txt bad".
    unarc.Test();
    EXPECT_TRUE(fs::is_empty(tmp.host("out")));
    EXPECT_EQ(log, (std::vector<std::string>{"activate", "begin d/a.txt #1", "end d/a.txt ok", "begin b.txt #2",
                                             "end b.txt bad", "deactivate"}));
    // Test mode ends with its run, so this Extract writes files again.
    unarc.Extract();  // and the next Extract writes again
    EXPECT_TRUE(fs::exists(out("d/a.txt")));
}

// ---- password protocol ---------------------------------------------------------------

class PasswordTest : public ExtractRunTest {
protected:
    // Both members are encrypted, and each test installs its own OnGetPassword through answer().
    void SetUp() override {
        ExtractRunTest::SetUp();
        makeArchive({{"s1.txt", "secret one", test::kFakeEncrypted}, {"s2.txt", "secret two", test::kFakeEncrypted}});
    }
    // Answers in turn; an answer of "\x01" sets TryAgain false.
    void answer(std::vector<std::string> answers) {
        // The lambda owns its copy of answers and its own counter i, so each call to answer()
        // starts again from the first answer. Past the last answer an empty password is given.
        unarc.OnGetPassword = [this, answers, i = std::size_t(0)](TZipCommon&, const std::string& fn,
                                                                  std::string& password, bool& tryAgain) mutable {
            // TryAgain arrives true on every call. The offered password is logged in brackets,
            // showing what the run prefilled.
            EXPECT_TRUE(tryAgain);
            log.push_back("ask " + rel(fn) + " [" + password + "]");
            const std::string a = i < answers.size() ? answers[i++] : std::string();
            if (a == "\x01")
                tryAgain = false;
            else
                password = a;
        };
    }
};

TEST_F(PasswordTest, AListedPasswordOpensMembersWithoutAsking) {
    // The fake accepts "open sesame", as every passing test shows.
    unarc.SetPasswords({"wrong", "open sesame", "later"});
    answer({});
    unarc.Extract();
    EXPECT_EQ(test::readHostFile(out("s1.txt")), "secret one");
    EXPECT_EQ(test::readHostFile(out("s2.txt")), "secret two");
    // The first member: current (empty), then the list up to the right line; the second
    // member opens with the current password at once.
    EXPECT_EQ(unarc.passwordSources,
              (std::vector<PasswordSource>{PasswordSource::Current, PasswordSource::Listed, PasswordSource::Listed,
                                           PasswordSource::Current}));
    // Listed passwords that are tried are neither reordered nor added to.
    EXPECT_EQ(unarc.Passwords().size(), 3u);
}

TEST_F(PasswordTest, WithoutAHandlerTheRunEndsWith25170) {
    unarc.Extract();
    // With an encrypted member and no handler, the run ends with 25170, before any output is
    // written.
    EXPECT_EQ(log, (std::vector<std::string>{"activate", "begin s1.txt #1", "error 25170 s1.txt", "deactivate"}));
    EXPECT_FALSE(fs::exists(out("s1.txt")));
}

TEST_F(PasswordTest, AskedPasswordIsInsertedFirstAndKeptForTheNextMember) {
    unarc.SetPasswords({"old"});
    answer({"bad guess", "open sesame"});
    unarc.Extract();
    // The first question offers "old", the first listed password. A wrong answer is reported as
    // 26517, and the next question offers an empty password. After "open sesame" succeeds, s2.txt
    // opens without a question.
    EXPECT_EQ(log, (std::vector<std::string>{"activate", "begin s1.txt #1", "ask s1.txt [old]", "error 26517 s1.txt",
                                             "ask s1.txt []", "end s1.txt ok", "begin s2.txt #2", "end s2.txt ok",
                                             "deactivate"}));
    // The accepted answer goes to the front of the list, while the wrong answer is not kept.
    EXPECT_EQ(unarc.Passwords(), (std::vector<std::string>{"open sesame", "old"}));
    EXPECT_EQ(test::readHostFile(out("s2.txt")), "secret two");
}

TEST_F(PasswordTest, GivingUpEndsTheRunWith26522) {
    // "\x01" makes the handler set TryAgain false, which ends the run with 26522.
    answer({"\x01"});
    unarc.Extract();
    EXPECT_EQ(log, (std::vector<std::string>{"activate", "begin s1.txt #1", "ask s1.txt []", "error 26522 s1.txt",
                                             "deactivate"}));
}

TEST_F(PasswordTest, ThreeWrongAnswersThenThe26522) {
    answer({"a", "b", "c", "open sesame"});
    unarc.Extract();
    // After three wrong answers the run gives up with 26522 without asking a fourth time, so "open
    // sesame" is never used.
    EXPECT_EQ(log, (std::vector<std::string>{"activate", "begin s1.txt #1", "ask s1.txt []", "error 26517 s1.txt",
                                             "ask s1.txt []", "error 26517 s1.txt", "ask s1.txt []",
                                             "error 26517 s1.txt", "error 26522 s1.txt", "deactivate"}));
    EXPECT_TRUE(unarc.Passwords().empty());
}

TEST_F(PasswordTest, TheCurrentPasswordDoesNotOutliveTheRun) {
    answer({"open sesame"});
    unarc.SetFileSpec("s1.txt");
    unarc.Extract();
    // The list is emptied, so only a password held over from the previous run could open s1.txt
    // without a question, and the log shows that none is held.
    unarc.SetPasswords({});
    log.clear();
    answer({"\x01"});
    unarc.Extract();
    EXPECT_EQ(log, (std::vector<std::string>{"activate", "begin s1.txt #1", "ask s1.txt []", "error 26522 s1.txt",
                                             "deactivate"}));
}

} // namespace
} // namespace varno
