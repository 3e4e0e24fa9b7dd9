// TVevAR: the run around the walkers — events and their order, the filter, totals, the
// archive-level errors, ARJ volumes on disk, and handlers that cancel or throw.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>

#include "archive/catalogue/vevar.hpp"
#include "archive/registry/registry.hpp"
#include "archive/framework/helpers.hpp"
#include "catalogue_builders.hpp"
#include "common/scoped_temp_dir.hpp"

namespace varno::testing {
namespace {

using varno::test::ScopedTempDir;

// Turns each TVevAR event into a line of text, so a whole run can be compared as one vector.
// OnRead also copies FileName and FileComment while they are set, because FileComment does not
// survive past the handler.
struct Recorder {
    std::vector<std::string> events;
    std::vector<int> errors;
    std::vector<std::string> names;
    std::vector<std::optional<std::string>> comments;

    void attach(TVevAR& r) {
        r.OnActivate = [this](TZipCommon&) { events.push_back("activate"); };
        r.OnDeactivate = [this](TZipCommon&) { events.push_back("deactivate"); };
        r.OnReadBegin = [this](TZipCommon&) { events.push_back("begin"); };
        r.OnReadEnd = [this](TZipCommon&) { events.push_back("end"); };
        // Read lines carry the member number and its offset, for example read 2 @40.
        r.OnRead = [this](TZipCommon& s, std::int64_t offset, int filenum) {
            events.push_back("read " + std::to_string(filenum) + " @" + std::to_string(offset));
            names.push_back(s.FileName);
            comments.push_back(s.FileComment);
        };
        // Totals lines hold the count, then packed over unpacked, for example totals 2 6/14.
        r.OnTotals = [this](TZipCommon& s, int n) {
            events.push_back("totals " + std::to_string(n) + " " + std::to_string(s.TotalPacked) + "/" +
                             std::to_string(s.TotalUnpacked));
        };
        r.OnError = [this](TZipCommon&, const std::string&, const std::string&, int code) {
            errors.push_back(code);
        };
    }
};

class VevAR : public ::testing::Test {
protected:
    // Setting ArchiveFile makes the archive's folder current; the next test must not start
    // inside a folder that is gone.
    void TearDown() override { std::filesystem::current_path(m_startFolder); }

    // Writes the bytes through the host path and returns the component path of the same file,
    // which is the form SetArchiveFile is given throughout.
    std::string write(const std::string& name, const Bytes& bytes) {
        std::ofstream(m_dir.host(name), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return m_dir.component(name);
    }
    ScopedTempDir m_dir;
    // Taken when the fixture is built, before SetArchiveFile moves the current folder.
    std::filesystem::path m_startFolder = std::filesystem::current_path();
};

TEST_F(VevAR, EventsInOrderWithFilenumsOffsetsAndTotals) {
    TVevAR r(makeCatalogueWalker);
    Recorder rec;
    rec.attach(r);
    r.SetArchiveFile(write("a.zip", zipArchive({ZipMember{"one.txt", "c1"}, ZipMember{"two.txt"}})));
    ASSERT_EQ(r.ArcType(), atZIP);
    ASSERT_TRUE(r.Activate());
    // Each member gets its own begin and end around its read. The second local header sits at 40:
    // 30 fixed bytes, the 7-byte name one.txt and the 3 packed bytes of the first member. The
    // totals 6/14 are two members of 3 packed and 7 unpacked bytes each.
    EXPECT_EQ(rec.events, (std::vector<std::string>{"activate", "begin", "read 1 @0", "end", "begin",
                                                   "read 2 @40", "end", "totals 2 6/14", "deactivate"}));
    EXPECT_EQ(rec.comments[0], "c1");
    EXPECT_FALSE(rec.comments[1].has_value());
    EXPECT_FALSE(r.FileComment.has_value());  // valid only during OnRead
    EXPECT_EQ(r.FileName, "two.txt");         // the last member's fields stay
    EXPECT_EQ(r.TotalRatio, CompressionRatio(6, 14));
    EXPECT_TRUE(rec.errors.empty());
}

TEST_F(VevAR, RunLevelChecksReportAndReturnFalse) {
    const std::string zip = write("a.zip", zipArchive({ZipMember{"x"}}));
    {
        TVevAR r(makeCatalogueWalker);  // no OnRead handler
        std::vector<int> errors;
        bool activated = false;
        r.OnError = [&](TZipCommon&, const std::string&, const std::string&, int code) { errors.push_back(code); };
        r.OnActivate = [&](TZipCommon&) { activated = true; };
        r.SetArchiveFile(zip);
        // Without OnRead the run fails before OnActivate fires and reports exactly one error.
        EXPECT_FALSE(r.Activate());
        EXPECT_EQ(errors, std::vector<int>{25170});
        EXPECT_FALSE(activated);
    }
    // Local headers but a directory without entries.
    Bytes noEntries;
    // One local record is followed by an end record that points just past it, so the central
    // directory exists but holds no entries.
    appendLocalRecord(noEntries, ZipLocalHeader{}, span("x"));
    ZipEndRecord end;
    end.centralDirectoryOffset = static_cast<std::uint32_t>(noEntries.size());
    appendEndRecord(noEntries, end);
    struct Case {
        Bytes bytes;
        int code;
        std::vector<std::string> events;
    };
    // Only the case with a recognised directory that has no entries gets as far as activate and
    // deactivate. The first two cases fail before any event, each with its own code.
    const std::vector<Case> cases{
        {Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}, 25202, {}},
        {Bytes{'P', 'K', 3, 4, 0}, 25137, {}},                    // shorter than 6 bytes
        {noEntries, 25108, {"activate", "deactivate"}},
    };
    for (const Case& c : cases) {
        TVevAR r(makeCatalogueWalker);
        Recorder rec;
        rec.attach(r);
        r.SetArchiveFile(write("case.bin", c.bytes));
        EXPECT_FALSE(r.Activate());
        EXPECT_EQ(rec.errors, std::vector<int>{c.code});
        EXPECT_EQ(rec.events, c.events);
    }
    TVevAR empty(makeCatalogueWalker);
    EXPECT_FALSE(empty.Activate());  // no archive name: no events, no error

    // An end record alone is an empty ZIP: it is listed, with nothing in it and no error.
    TVevAR r(makeCatalogueWalker);
    Recorder rec;
    rec.attach(r);
    r.SetArchiveFile(write("empty.zip", zipArchive({})));
    EXPECT_EQ(r.ArcType(), atZIP);
    EXPECT_TRUE(r.Activate());
    EXPECT_TRUE(rec.errors.empty());
    EXPECT_EQ(rec.events, (std::vector<std::string>{"activate", "totals 0 0/0", "deactivate"}));
}

TEST_F(VevAR, FileSpecFiltersNamesInAnyFolderAndFoldersShowOnRequest) {
    ZipMember folder{"docs/"};
    folder.externalAttr = 0x10;
    folder.packed = folder.original = 0;
    const std::string zip = write("a.zip", zipArchive({folder, ZipMember{"docs/read.TXT"}, ZipMember{"main.c"},
                                                       ZipMember{"x/y/notes.txt"}}));
    TVevAR r(makeCatalogueWalker);
    Recorder rec;
    rec.attach(r);
    // Matching ignores case, since notes.txt passes *.TXT, and it applies to the leaf name in any
    // folder. Names come back with backslashes, and the folder entry is not listed by default.
    r.SetFileSpec("*.TXT");
    r.SetArchiveFile(zip);
    ASSERT_TRUE(r.Activate());
    EXPECT_EQ(rec.names, (std::vector<std::string>{"docs\\read.TXT", "x\\y\\notes.txt"}));

    // Folder entries bypass the filter, are not counted and leave the totals alone.
    TVevAR all(makeCatalogueWalker);
    Recorder rec2;
    rec2.attach(all);
    // The folder now comes first, numbered 0, right after activate and its begin. The totals still
    // count only the three files of 3 packed and 7 unpacked bytes, giving 9/21.
    all.SetShowBlankDirs(true);
    all.SetArchiveFile(zip);
    ASSERT_TRUE(all.Activate());
    EXPECT_EQ(rec2.names.front(), "docs\\");
    EXPECT_EQ(rec2.events[2], "read 0 @0");
    EXPECT_EQ(rec2.events.back(), "deactivate");
    EXPECT_EQ(rec2.events[rec2.events.size() - 2], "totals 3 9/21");
}

// Sizes near the 64-bit limit (ZIP64 fields of all ones) add up to totals that stop at the
// limit instead of wrapping.
TEST_F(VevAR, TotalsOfHugeMembersStopAtTheLimit) {
    std::vector<ZipMember> members;
    for (const char* name : {"a", "b", "c"}) {
        ZipMember z{name};
        z.packed = 0;
        // An original size of all ones in the 32-bit field sends the reader to the ZIP64 extra
        // field: id 1, 16 bytes of data, all of them ones.
        z.original = 0xFFFFFFFFu;
        put16(z.extra, 0x0001);
        put16(z.extra, 16);
        for (int i = 0; i < 4; ++i) put32(z.extra, 0xFFFFFFFFu);
        members.push_back(z);
    }
    Bytes bytes = zipArchive(members);
    // The central directory starts after three local headers, each 30 fixed bytes plus a 1-byte
    // name, with no data because packed is 0. Each central header is 46 fixed bytes, the 1-byte
    // name and the 20-byte extra field. Offset 20 in it is the compressed size, set to all ones so
    // the packed size is also read from the extra field.
    std::size_t central = 3 * (30 + 1);
    for (int i = 0; i < 3; ++i, central += 46 + 1 + 20) set32(bytes, central + 20, 0xFFFFFFFFu);
    TVevAR r(makeCatalogueWalker);
    Recorder rec;
    rec.attach(r);
    r.SetArchiveFile(write("big.zip", bytes));
    ASSERT_TRUE(r.Activate());
    EXPECT_TRUE(rec.errors.empty());
    const std::string max = std::to_string(std::numeric_limits<std::int64_t>::max());
    // Both totals stop at the largest int64, and the ratio comes out 0.
    EXPECT_EQ(rec.events[rec.events.size() - 2], "totals 3 " + max + "/" + max);
    EXPECT_EQ(r.TotalRatio, 0);
}

// A ZIP whose entries are all folders, or none of which passes FileSpec, lists nothing and
// is not reported as damaged.
TEST_F(VevAR, ZipWithNothingToListIsNoError) {
    ZipMember folder{"empty/"};
    // 0x10 in the external attributes is the directory bit, and a folder carries no data.
    folder.externalAttr = 0x10;
    folder.packed = folder.original = 0;
    struct Case {
        const char* label;
        Bytes bytes;
        const char* pattern;
    };
    const std::vector<Case> cases{
        {"folders only", zipArchive({folder}), "*.*"},
        {"nothing matches", zipArchive({ZipMember{"a.txt"}, ZipMember{"b.txt"}}), "*.doc"},
    };
    for (const Case& c : cases) {
        TVevAR r(makeCatalogueWalker);
        Recorder rec;
        rec.attach(r);
        r.SetFileSpec(c.pattern);
        r.SetArchiveFile(write("n.zip", c.bytes));
        EXPECT_TRUE(r.Activate()) << c.label;
        EXPECT_TRUE(rec.errors.empty()) << c.label;
        EXPECT_EQ(rec.events, (std::vector<std::string>{"activate", "totals 0 0/0", "deactivate"})) << c.label;
    }
}

// The reader answers the default pattern "*.*" without running the matcher; the two must agree.
TEST(VevARDefaultSpec, AgreesWithTheWildcardMatcher) {
    // The names cover empty input, trailing and leading dots, drive prefixes, trailing backslashes
    // and wildcard characters used as names.
    for (const char* name : {"", "a", "a.b", "A.TXT", "dir\\a", "dir\\", "a.", ".x", "dir\\sub\\", "c:", "c:x",
                             "x\\.", "*", "?", "a b.c d", "\\"}) {
        const std::string n(name);
        for (const char* pattern : {"*.*", "*.TXT", "*"})
            EXPECT_EQ(cataloguePatternMatches(pattern, n), MatchWildcards(pattern, n, true)) << pattern << " " << n;
    }
}

TEST_F(VevAR, HandlerThatCancelsOrThrowsEndsTheRun) {
    const std::string zip = write("a.zip", zipArchive({ZipMember{"a"}, ZipMember{"b"}, ZipMember{"c"}}));
    TVevAR r(makeCatalogueWalker);
    Recorder rec;
    rec.attach(r);
    r.OnRead = [&](TZipCommon& s, std::int64_t, int) {
        rec.names.push_back(s.FileName);
        // Cancelling inside OnRead still lets Activate return true, with only the first member
        // listed.
        s.SetCancel(true);
    };
    r.SetArchiveFile(zip);
    EXPECT_TRUE(r.Activate());
    EXPECT_EQ(rec.names.size(), 1u);

    TVevAR t(makeCatalogueWalker);
    Recorder rec2;
    rec2.attach(t);
    t.OnRead = [](TZipCommon&, std::int64_t, int) { throw std::runtime_error("handler failed"); };
    t.SetArchiveFile(zip);
    // A throwing handler makes Activate return false. The run goes straight from begin to
    // deactivate, with no end and no totals.
    EXPECT_FALSE(t.Activate());
    EXPECT_EQ(rec2.events, (std::vector<std::string>{"activate", "begin", "deactivate"}));
}

// Cancel stops the listing where it is: what was listed stays, and a healthy archive is not
// reported as damaged because its directory was left half read.
TEST_F(VevAR, CancelEndsTheListingQuietly) {
    const std::string zip = write("a.zip", zipArchive({ZipMember{"a"}, ZipMember{"b"}, ZipMember{"c"}}));
    struct Case {
        const char* label;
        bool cancelOnActivate;
        std::size_t listed;
    };
    for (const Case c : {Case{"after the first member", false, 1}, Case{"before the first header", true, 0}}) {
        TVevAR r(makeCatalogueWalker);
        Recorder rec;
        rec.attach(r);
        // Cancelling in OnActivate stops the run before the first member is read.
        if (c.cancelOnActivate) r.OnActivate = [](TZipCommon& s) { s.SetCancel(true); };
        r.OnRead = [&](TZipCommon& s, std::int64_t, int) {
            rec.names.push_back(s.FileName);
            s.SetCancel(true);
        };
        r.SetArchiveFile(zip);
        EXPECT_TRUE(r.Activate()) << c.label;
        EXPECT_EQ(rec.names.size(), c.listed) << c.label;
        EXPECT_TRUE(rec.errors.empty()) << c.label;
        ASSERT_GE(rec.events.size(), 2u);
        // Totals cover only what was listed, 3 packed and 7 unpacked bytes per member; with
        // nothing listed they read totals 0 0/0.
        EXPECT_EQ(rec.events[rec.events.size() - 2], "totals " + std::to_string(c.listed) + " " +
                                                         std::to_string(3 * c.listed) + "/" +
                                                         std::to_string(7 * c.listed))
            << c.label;
    }
}

// BIG.DAT starts in A.ARJ, continues in A.A01 and ends in A.A02.
class VevARArjVolumes : public VevAR {
protected:
    // Flag 4 is set on the pieces that go on in a later volume, and flag 8 on those that continue
    // an earlier one. Each piece holds 100 packed and 150 unpacked bytes.
    void SetUp() override {
        ArjMember first{"BIG.DAT", "", 100, 150, 0};
        first.flags = 4;
        ArjMember middle = first;
        middle.flags = 4 | 8;
        middle.firstHeaderSize = 34;
        ArjMember last = first;
        last.flags = 8;
        last.firstHeaderSize = 34;
        m_first = write("A.ARJ", arjArchive({ArjMember{"SMALL.TXT", "", 5, 5}, first}));
        write("A.A01", arjArchive({middle}));
        write("A.A02", arjArchive({last, ArjMember{"AFTER.TXT", "", 2, 2}}));
    }
    std::string m_first;
};

TEST_F(VevARArjVolumes, MemberOverThreeVolumesWithTheVolumeHandler) {
    TVevAR r(makeCatalogueWalker);
    Recorder rec;
    rec.attach(r);
    int asked = 0;
    std::vector<std::string> volumes;
    // The handler would decline any request, but every volume exists, so it is never called.
    r.OnNextVolume = [&](TZipCommon&, std::string&, std::string&, const std::string&, bool& cancel) {
        ++asked;
        cancel = true;
    };
    r.OnRead = [&](TZipCommon& s, std::int64_t, int) {
        rec.names.push_back(s.FileName);
        volumes.push_back(s.VolumeName);
        if (s.FileName == "BIG.DAT") {
            // The three pieces add up: three times 100 packed and three times 150 unpacked.
            EXPECT_EQ(s.PackedSize, 300);
            EXPECT_EQ(s.UnpackedSize, 450);
        }
    };
    r.SetArchiveFile(m_first);
    ASSERT_EQ(r.ArcType(), atARJ);
    ASSERT_TRUE(r.Activate());
    EXPECT_EQ(asked, 0);  // every volume was there
    EXPECT_EQ(rec.names, (std::vector<std::string>{"SMALL.TXT", "BIG.DAT", "AFTER.TXT"}));
    EXPECT_EQ(volumes[0], m_first);
    // BIG.DAT is reported with the volume that holds its last piece.
    EXPECT_EQ(volumes[1], m_dir.component("A.A02"));
    EXPECT_TRUE(rec.errors.empty());
}

TEST_F(VevARArjVolumes, WithoutTheHandlerTheNextVolumeIsNotFound) {
    TVevAR r(makeCatalogueWalker);
    Recorder rec;
    rec.attach(r);
    r.SetArchiveFile(m_first);
    // Without OnNextVolume the run still succeeds. It lists BIG.DAT, never reaches AFTER.TXT and
    // reports one error.
    ASSERT_TRUE(r.Activate());
    EXPECT_EQ(rec.names, (std::vector<std::string>{"SMALL.TXT", "BIG.DAT"}));
    EXPECT_EQ(rec.errors, std::vector<int>{25132});
}

TEST_F(VevARArjVolumes, MissingVolumeIsAskedForAndMayBeDeclined) {
    // With A.A01 present and A.A02 gone, only the third volume is asked for, by file name and
    // volume id 2. Declining it ends the listing after BIG.DAT.
    std::remove(m_dir.host("A.A02").c_str());
    TVevAR r(makeCatalogueWalker);
    Recorder rec;
    rec.attach(r);
    std::vector<std::string> asked;
    r.OnNextVolume = [&](TZipCommon&, std::string&, std::string& fn, const std::string& volumeId, bool& cancel) {
        asked.push_back(fn + " " + volumeId);
        cancel = true;
    };
    r.SetArchiveFile(m_first);
    ASSERT_TRUE(r.Activate());
    EXPECT_EQ(asked, std::vector<std::string>{"A.A02 2"});
    EXPECT_EQ(rec.names, (std::vector<std::string>{"SMALL.TXT", "BIG.DAT"}));
}

} // namespace
} // namespace varno::testing
