// TZip against the peers: archives it writes pass unzip, 7z and bsdtar and give back the
// files byte for byte; archives written by Info-ZIP (streamed members with data
// descriptors, extra fields, a comment, a stub in front) keep every member it does not
// touch byte for byte; delete, move, replace, and the password check before deleting an
// encrypted member.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "archive/compress/zip.hpp"
#include "archive/formats/zip.hpp"
#include "archive/framework/helpers.hpp"
#include "archive/framework/messages.hpp"
#include "common/refused_password.hpp"
#include "common/run_program.hpp"
#include "common/scratch_folder.hpp"
#include "platform/files.hpp"
#include "writer_test_support.hpp"

namespace varno {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::filesBelow;
using test::noise;
using test::readWholeFile;
using test::shellQuote;
using test::text;
using test::writeFile;

bool sh(const std::string& command) { return test::runQuiet(command); }

bool havePeers() { return test::haveTool("unzip") && test::haveTool("7z") && test::haveTool("bsdtar"); }

class ZipWriterTest : public test::WriterTest<TZip> {
protected:
    ZipWriterTest() : WriterTest("test.zip") {}

    // unzip -t, 7z t and bsdtar -tf accept the archive, and unzip gives back expected.
    void expectPeersRead(const std::map<std::string, Bytes>& expected, const std::string& password = {}) {
        const std::string a = shellQuote(archivePath());
        const std::string p = password.empty() ? "" : " -P " + shellQuote(password);
        EXPECT_TRUE(sh("unzip -tq" + p + " " + a)) << "unzip -t";
        EXPECT_TRUE(sh("7z t -p" + shellQuote(password) + " " + a)) << "7z t";
        const test::ProgramResult listed = test::runProgram("bsdtar", {"-tf", archivePath()});
        EXPECT_EQ(listed.exitCode, 0) << "bsdtar -tf: " << listed.err;
        EXPECT_EQ(static_cast<std::size_t>(std::count(listed.out.begin(), listed.out.end(), '\n')), expected.size());
        const std::string out = tmp.file("out");
        fs::remove_all(out);
        ASSERT_TRUE(sh("unzip -qo" + p + " " + a + " -d " + shellQuote(out))) << "unzip";
        const auto got = filesBelow(out);
        ASSERT_EQ(got.size(), expected.size());
        for (const auto& [name, bytes] : expected) {
            ASSERT_TRUE(got.count(name)) << name;
            EXPECT_TRUE(got.at(name) == bytes) << name << " differs";
        }
    }
};

// ---- archives we write ---------------------------------------------------------------------

struct WriteCase {
    const char* name;
    TDeflateType level;
    TCompressMethod method;
    const char* password;
    enum Tree { Mixed, Folders, LongAndUtf8Names, Thousands } tree;
};

class ZipWriterPeers : public ZipWriterTest, public testing::WithParamInterface<WriteCase> {};

TEST_P(ZipWriterPeers, PeersReadWhatWeWrite) {
    if (!havePeers()) GTEST_SKIP() << "unzip, 7z or bsdtar is not installed";
    const WriteCase& c = GetParam();
    std::map<std::string, Bytes> expected;  // stored name -> bytes
    auto zip = makeWriter();
    zip->SetDeflateType(c.level);
    zip->SetCompressMethod(c.method);
    zip->SetPassword(c.password);
    const std::string root = src();
    // With stored folders a name is the file's whole path without its leading "/".
    const auto storedWithDirs = [](const std::string& path) { return path.substr(1); };
    switch (c.tree) {
    case WriteCase::Mixed:
        for (const auto& [name, bytes] : std::map<std::string, Bytes>{{"text.txt", text(200000, 4)},
                                                                      {"noise.bin", noise(70000, 9)},
                                                                      {"small.bin", noise(40, 3)},
                                                                      {"runs.txt", Bytes(100000, 'a')},
                                                                      {"empty.txt", {}}}) {
            writeFile(src(name), bytes);
            expected[name] = bytes;
        }
        break;
    case WriteCase::Folders:
        zip->SetStoreDirs(true);
        zip->SetRecurseDirs(true);
        for (const char* name : {"top.txt", "dir/one.txt", "dir/nested/deep.txt", "dir/nested/empty"}) {
            const Bytes bytes = std::string_view(name).ends_with("empty") ? Bytes{} : text(3000, 7);
            writeFile(src(name), bytes);
            expected[storedWithDirs(src(name))] = bytes;
        }
        break;
    case WriteCase::LongAndUtf8Names: {
        zip->SetStoreDirs(true);
        zip->SetRecurseDirs(true);
        // Three folders of 100 bytes: a stored name of over 300 bytes.
        const std::string deep = std::string(100, 'd') + "/" + std::string(100, 'e') + "/" + std::string(100, 'f');
        for (const std::string& name : {deep + "/long.txt", std::string("Gr\xC3\xBC\xC3\x9F\x65 \xE6\x97\xA5\xE6\x9C\xAC.txt"),
                                       std::string("caf\xC3\xA9/na\xC3\xAFve.txt")}) {
            writeFile(src(name), text(500, 2));
            expected[storedWithDirs(src(name))] = text(500, 2);
        }
        EXPECT_GT(storedWithDirs(src(deep + "/long.txt")).size(), 300u);
        break;
    }
    case WriteCase::Thousands:
        for (int i = 0; i < 3000; ++i) {
            const std::string name = "f" + std::to_string(i) + ".txt";
            const Bytes bytes = text(static_cast<std::size_t>(i % 50), static_cast<std::uint32_t>(i));
            writeFile(src(name), bytes);
            expected[name] = bytes;
        }
        break;
    }
    ASSERT_TRUE(run(*zip, {"*.*"})) << "errors: " << errors.size();
    EXPECT_TRUE(errors.empty());
    expectPeersRead(expected, c.password);

    // Version needed 10 for stored members, 20 for deflated or encrypted ones, in both
    // headers; names with other than ASCII carry bit 11.
    const Bytes archive = readWholeFile(archivePath());
    const ZipReadAt readAt = [&archive](std::uint64_t offset, std::span<std::uint8_t> out) -> std::size_t {
        if (offset >= archive.size()) return 0;
        const std::size_t n = std::min<std::size_t>(out.size(), archive.size() - offset);
        std::copy_n(archive.begin() + static_cast<std::ptrdiff_t>(offset), n, out.begin());
        return n;
    };
    const auto at = locateZipArchive(readAt, archive.size());
    ASSERT_TRUE(at && at->directoryFound);
    ZipEntry entry;
    std::vector<std::uint8_t> scratch;
    std::uint64_t position = at->directoryStart();
    for (std::uint64_t n = 0; readZipDirectoryEntry(readAt, *at, position, n, entry, scratch) == ZipDirectoryStep::Entry;
         ++n) {
        position = entry.next;
        const ZipMemberData data = readZipMemberData(readAt, archive.size(), *at, entry);
        ASSERT_TRUE(data.usable);
        const bool needs20 = entry.header.method == zipmethod::kDeflated || entry.encrypted();
        EXPECT_EQ(entry.header.versionNeeded, needs20 ? 20 : 10) << entry.name;
        EXPECT_EQ(data.local.versionNeeded, entry.header.versionNeeded) << entry.name;
        const bool ascii = std::all_of(entry.rawName.begin(), entry.rawName.end(), [](auto b) { return b < 0x80; });
        EXPECT_EQ((entry.header.flags & zipflag::kUtf8Names) != 0, !ascii) << entry.name;
        if (entry.header.uncompressedSize == 0) {
            EXPECT_FALSE(entry.encrypted()) << "an empty file is never encrypted";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ZipWriterPeers,
    testing::Values(WriteCase{"fast", dtDeflateF, mtDeflate, "", WriteCase::Mixed},
                    WriteCase{"normal", dtDeflateN, mtDeflate, "", WriteCase::Mixed},
                    WriteCase{"max", dtDeflateX, mtDeflate, "", WriteCase::Mixed},
                    WriteCase{"stored", dtDeflateN, mtStore, "", WriteCase::Mixed},
                    WriteCase{"encrypted", dtDeflateX, mtDeflate, "s3cret pass", WriteCase::Mixed},
                    WriteCase{"encryptedStored", dtDeflateN, mtStore, "pw", WriteCase::Mixed},
                    WriteCase{"folders", dtDeflateN, mtDeflate, "", WriteCase::Folders},
                    WriteCase{"longAndUtf8Names", dtDeflateN, mtDeflate, "", WriteCase::LongAndUtf8Names},
                    WriteCase{"thousands", dtDeflateF, mtDeflate, "", WriteCase::Thousands}),
    [](const testing::TestParamInfo<WriteCase>& p) { return std::string(p.param.name); });

// ---- archives Info-ZIP wrote ------------------------------------------------------------------

// zipinfo -v's block of each central entry, without the line that moves with the member.
std::vector<std::string> entryBlocks(const std::string& archive) {
    const test::ProgramResult r = test::runProgram("zipinfo", {"-v", archive});
    std::vector<std::string> blocks;
    std::istringstream in(r.out);
    std::string line;
    bool offsetValue = false;
    while (std::getline(in, line)) {
        if (line.rfind("Central directory entry #", 0) == 0) {
            blocks.emplace_back();
            continue;
        }
        // The offset's label and, on the next line, its value.
        const bool skip = offsetValue || line.find("offset of local header") != std::string::npos;
        offsetValue = line.find("offset of local header") != std::string::npos;
        if (blocks.empty() || skip) continue;
        if (line.find("There is no") != std::string::npos || line.rfind("There are", 0) == 0) continue;
        blocks.back() += line + "\n";
    }
    return blocks;
}

std::string archiveComment(const std::string& archive) {
    return test::runProgram("unzip", {"-z", archive}).out;
}

TEST_F(ZipWriterTest, UpdatingAnInfoZipArchiveKeepsTheOtherMembersByteForByte) {
    if (!havePeers() || !test::haveTool("zip") || !test::haveTool("zipinfo")) GTEST_SKIP() << "zip or zipinfo is missing";
    writeFile(src("a.txt"), text(50000, 1));
    writeFile(src("b.bin"), noise(3000, 2));
    writeFile(src("c.txt"), text(20000, 3));
    writeFile(src("new.txt"), text(9000, 5));
    const std::string a = shellQuote(archivePath());
    const std::string inSrc = "cd " + shellQuote(src()) + " && ";
    // Written to a pipe, zip cannot go back to a local header: every member, the one read
    // from stdin too, gets a data descriptor (any later update by zip would remove them).
    // Written to a file, members carry Info-ZIP's extra fields; then an archive comment.
    const struct {
        const char* name;
        std::vector<std::string> commands;
        bool descriptors;
    } variants[] = {
        {"streamed", {inSrc + "cat c.txt | zip -q -fz- - a.txt b.bin - | cat > " + a}, true},
        {"commented", {inSrc + "zip -q -9 " + a + " a.txt b.bin c.txt", "echo 'the archive comment' | zip -q -z " + a}, false},
    };
    for (const auto& v : variants) {
        SCOPED_TRACE(v.name);
        fs::remove(archivePath());
        for (const std::string& command : v.commands) ASSERT_TRUE(sh(command)) << command;
        const Bytes before = readWholeFile(archivePath());
        const auto blocksBefore = entryBlocks(archivePath());
        const std::string commentBefore = archiveComment(archivePath());
        ASSERT_EQ(blocksBefore.size(), 3u);
        for (const std::string& block : blocksBefore)
            EXPECT_EQ(block.find("extended local header:                          yes") != std::string::npos,
                      v.descriptors);

        auto zip = makeWriter();
        ASSERT_TRUE(run(*zip, {"new.txt"}));
        EXPECT_TRUE(errors.empty());
        EXPECT_TRUE(sh("unzip -tq " + a));
        EXPECT_TRUE(sh("7z t " + a));
        // The old members come first, in their order, with every byte (local headers, data,
        // descriptors) as Info-ZIP wrote them: the new file starts with the old one's
        // members, which end where its directory starts.
        const ZipReadAt readAt = [&](std::uint64_t offset, std::span<std::uint8_t> out) -> std::size_t {
            if (offset >= before.size()) return 0;
            const std::size_t n = std::min<std::size_t>(out.size(), before.size() - offset);
            std::copy_n(before.begin() + static_cast<std::ptrdiff_t>(offset), n, out.begin());
            return n;
        };
        const auto old = locateZipArchive(readAt, before.size());
        ASSERT_TRUE(old);
        const Bytes after = readWholeFile(archivePath());
        ASSERT_GE(after.size(), old->directoryStart());
        EXPECT_TRUE(std::equal(before.begin(), before.begin() + static_cast<std::ptrdiff_t>(old->directoryStart()),
                               after.begin()));
        auto blocksAfter = entryBlocks(archivePath());
        ASSERT_EQ(blocksAfter.size(), 4u);
        for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(blocksAfter[i], blocksBefore[i]) << "entry " << i;
        EXPECT_EQ(archiveComment(archivePath()), commentBefore);

        // Deleting one keeps the others as they were too.
        zip->SetSwitch(swDelete);
        zip->SetFileSpec({"b.bin"});
        ASSERT_TRUE(zip->Compress());
        EXPECT_TRUE(sh("unzip -tq " + a));
        blocksAfter = entryBlocks(archivePath());
        ASSERT_EQ(blocksAfter.size(), 3u);
        EXPECT_EQ(blocksAfter[0], blocksBefore[0]);
        EXPECT_EQ(blocksAfter[1], blocksBefore[2]);
        EXPECT_EQ(archiveComment(archivePath()), commentBefore);
    }
}

TEST_F(ZipWriterTest, AStubInFrontIsKept) {
    if (!havePeers() || !test::haveTool("zip")) GTEST_SKIP() << "zip is missing";
    const Bytes stub = noise(5000, 77);
    writeFile(src("old.txt"), text(10000, 1));
    writeFile(src("new.txt"), text(10000, 2));
    // With offsets that count the stub (zip -A), and with offsets that do not (a stub put in
    // front afterwards): either way ours count from the start of the file.
    for (const bool adjusted : {true, false}) {
        SCOPED_TRACE(adjusted ? "offsets adjusted" : "stub only prepended");
        const std::string plain = tmp.file("plain.zip");
        fs::remove(plain);
        ASSERT_TRUE(sh("cd " + shellQuote(src()) + " && zip -q " + shellQuote(plain) + " old.txt"));
        Bytes whole = stub;
        const Bytes body = readWholeFile(plain);
        whole.insert(whole.end(), body.begin(), body.end());
        writeFile(archivePath(), whole);
        if (adjusted) {
            ASSERT_TRUE(sh("zip -q -A " + shellQuote(archivePath())));
        }
        auto zip = makeWriter();
        ASSERT_TRUE(run(*zip, {"new.txt"}));
        const Bytes after = readWholeFile(archivePath());
        ASSERT_GT(after.size(), stub.size());
        EXPECT_TRUE(std::equal(stub.begin(), stub.end(), after.begin()));
        const test::ProgramResult t = test::runProgram("unzip", {"-t", archivePath()});
        EXPECT_EQ(t.exitCode, 0) << t.out << t.err;  // 0: not even a warning about the stub
        EXPECT_TRUE(sh("7z t " + shellQuote(archivePath())));
    }
}

// ---- replace, delete, move ------------------------------------------------------------------------

std::vector<std::string> memberNames(const std::string& archive) {
    const test::ProgramResult r = test::runProgram("zipinfo", {"-1", archive});
    std::vector<std::string> names;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) names.push_back(line);
    return names;
}

TEST_F(ZipWriterTest, ReplaceDeleteAndMove) {
    if (!havePeers() || !test::haveTool("zipinfo")) GTEST_SKIP() << "zipinfo is missing";
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) writeFile(src(name), text(4000, name[0]));
    auto zip = makeWriter();
    ASSERT_TRUE(run(*zip, {"*.txt"}));
    EXPECT_EQ(memberNames(archivePath()), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));

    // The same files again: nothing was written, the archive is as it was.
    const Bytes first = readWholeFile(archivePath());
    EXPECT_FALSE(run(*zip, {"*.txt"}));
    EXPECT_EQ(errors, std::vector<int>{msg::NothingToDo});
    EXPECT_TRUE(readWholeFile(archivePath()) == first);
    errors.clear();

    // A changed file replaces its member, which moves behind the kept ones.
    writeFile(src("a.txt"), text(5000, 9));
    ASSERT_TRUE(run(*zip, {"*.txt"}));
    EXPECT_EQ(memberNames(archivePath()), (std::vector<std::string>{"b.txt", "c.txt", "a.txt"}));
    EXPECT_TRUE(sh("unzip -tq " + shellQuote(archivePath())));

    // Move: added files leave the disk.
    writeFile(src("m.dat"), noise(100, 1));
    ASSERT_TRUE(run(*zip, {"m.dat"}, swMove));
    EXPECT_FALSE(fs::exists(src("m.dat")));
    EXPECT_EQ(memberNames(archivePath()).back(), "m.dat");

    // Delete by wildcard on name parts; deleting all members removes the archive.
    zip->SetSwitch(swDelete);
    zip->SetFileSpec({"?.txt"});
    ASSERT_TRUE(zip->Compress());
    EXPECT_EQ(memberNames(archivePath()), std::vector<std::string>{"m.dat"});
    EXPECT_TRUE(sh("unzip -tq " + shellQuote(archivePath())));
    zip->SetFileSpec({"*.*"});
    ASSERT_TRUE(zip->Compress());
    EXPECT_FALSE(fs::exists(archivePath()));
    EXPECT_TRUE(zip->ArchiveFile().empty());
    EXPECT_TRUE(errors.empty());
}

TEST_F(ZipWriterTest, AFileThatIsNoArchiveIsNotWrittenOver) {
    const Bytes junk = noise(4000, 5);
    writeFile(archivePath(), junk);
    writeFile(src("a.txt"), text(100, 1));
    auto zip = makeWriter();
    EXPECT_FALSE(run(*zip, {"a.txt"}));
    EXPECT_EQ(errors, std::vector<int>{msg::StreamError});
    EXPECT_TRUE(readWholeFile(archivePath()) == junk);
}

// Flipped bytes and cut-off tails: the writer reads the damaged archive through the same
// bounds-checked unit; a run either writes a whole new archive or leaves the file as it was.
TEST_F(ZipWriterTest, DamagedArchivesAreRewrittenWholeOrLeftAlone) {
    writeFile(src("a.txt"), text(3000, 1));
    writeFile(src("b.txt"), noise(500, 2));
    {
        auto zip = makeWriter();
        ASSERT_TRUE(run(*zip, {"*.txt"}));
    }
    const Bytes base = readWholeFile(archivePath());
    std::uint32_t x = 12345;
    const auto next = [&x] { return (x = x * 1664525u + 1013904223u) >> 8; };
    for (int i = 0; i < 240; ++i) {
        Bytes damaged = base;
        if (i % 3 == 0) {
            damaged.resize(next() % base.size());
        } else {
            for (int k = 0; k < 1 + i % 4; ++k) damaged[next() % damaged.size()] ^= static_cast<std::uint8_t>(1 + next() % 255);
        }
        writeFile(archivePath(), damaged);
        writeFile(src("c.txt"), text(100 + static_cast<std::size_t>(i), 3));
        auto zip = makeWriter();
        zip->SetSwitch(i % 2 ? swAdd : swDelete);
        zip->SetFileSpec({i % 2 ? "c.txt" : "a.txt"});
        if (!zip->Compress() && fs::exists(archivePath())) {
            EXPECT_TRUE(readWholeFile(archivePath()) == damaged) << "run " << i;
        }
    }
}

// ---- the password check before deleting an encrypted member -------------------------------

struct DeleteCase {
    const char* name;
    std::vector<std::string> listed;   // Passwords
    bool handler;                      // OnGetPassword assigned
    std::vector<std::string> answers;  // its answers in turn; past them TryAgain is false
    bool deleted;
    std::vector<int> errors;
};

class ZipWriterDelete : public ZipWriterTest, public testing::WithParamInterface<DeleteCase> {};

TEST_P(ZipWriterDelete, AnEncryptedMemberGoesOnlyWithItsPassword) {
    const DeleteCase& c = GetParam();
    writeFile(src("secret.txt"), text(3000, 1));
    writeFile(src("plain.txt"), text(3000, 2));
    auto zip = makeWriter();
    zip->SetPassword("right");
    ASSERT_TRUE(run(*zip, {"secret.txt"}));
    zip->SetPassword("");
    ASSERT_TRUE(run(*zip, {"plain.txt"}));
    const Bytes before = readWholeFile(archivePath());

    // Wrong passwords are ones this archive's random encryption header refuses (a fixed one
    // passes its one-byte check once in 256).
    const auto refused = [&](const std::string& password) {
        return password == "right" ? password : test::zipPasswordRefused(before, password);
    };
    std::vector<std::string> listed, answers;
    for (const std::string& p : c.listed) listed.push_back(refused(p));
    for (const std::string& p : c.answers) answers.push_back(refused(p));

    zip->SetPasswords(listed);
    std::size_t asked = 0;
    if (c.handler)
        zip->OnGetPassword = [&](TZipCommon&, const std::string& fn, std::string& password, bool& tryAgain) {
            EXPECT_EQ(fn, "secret.txt");
            if (asked < answers.size())
                password = answers[asked];
            else
                tryAgain = false;
            ++asked;
        };
    zip->SetSwitch(swDelete);
    zip->SetFileSpec({"*.txt"});
    EXPECT_EQ(zip->Compress(), c.deleted);
    EXPECT_EQ(errors, c.errors);
    if (c.deleted) {
        EXPECT_FALSE(fs::exists(archivePath()));  // both members went
        if (c.handler && !c.answers.empty()) {
            EXPECT_EQ(zip->Passwords().front(), "right");
        }
    } else {
        EXPECT_TRUE(readWholeFile(archivePath()) == before) << "a refused delete leaves the archive as it was";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ZipWriterDelete,
    testing::Values(DeleteCase{"listed", {"wrong", "right"}, false, {}, true, {}},
                    DeleteCase{"askedSecondTime", {}, true, {"nope", "right"}, true, {msg::InvalidPassword}},
                    DeleteCase{"threeWrongAnswers", {}, true, {"a", "b", "c", "right"}, false,
                               {msg::InvalidPassword, msg::InvalidPassword, msg::InvalidPassword}},
                    DeleteCase{"userGivesUp", {"wrong"}, true, {}, false, {}},
                    DeleteCase{"noHandler", {"wrong"}, false, {}, false, {msg::RequiredEventMissing}}),
    [](const testing::TestParamInfo<DeleteCase>& p) { return std::string(p.param.name); });

// ---- ZIP64 fields ----------------------------------------------------------------------------------

TEST(Zip64Fields, WrittenValuesReadBackAndOtherFieldsStay) {
    // A central entry whose sizes and offset overflowed reads its values back from the field.
    ZipCentralHeader h;
    h.uncompressedSize = h.compressedSize = h.localHeaderOffset = kZip32Overflow;
    const Bytes other = {0x55, 0x54, 0x05, 0x00, 0x03, 0x01, 0x02, 0x03, 0x04};  // "UT", 5 bytes
    const Zip64Values values{0x123456789ull, 0x100000000ull, 0x2000000000ull, std::nullopt};
    const Bytes extra = withZip64ExtraField(other, values);
    const ZipEntrySizes sizes = zipEntrySizes(h, extra);
    EXPECT_EQ(sizes.unpackedSize, 0x123456789ull);
    EXPECT_EQ(sizes.packedSize, 0x100000000ull);
    EXPECT_EQ(sizes.localHeaderOffset, 0x2000000000ull);
    ASSERT_EQ(extra.size(), 4u + 24u + other.size());
    EXPECT_TRUE(std::equal(other.begin(), other.end(), extra.end() - static_cast<std::ptrdiff_t>(other.size())));

    // Only the offset: it is the first value of the field. Replacing keeps the field's place.
    h.uncompressedSize = h.compressedSize = 10;
    const Bytes offsetOnly = withZip64ExtraField(extra, Zip64Values{std::nullopt, std::nullopt, 0x1FFFFFFFFull, std::nullopt});
    EXPECT_EQ(zipEntrySizes(h, offsetOnly).localHeaderOffset, 0x1FFFFFFFFull);
    EXPECT_EQ(offsetOnly.size(), 4u + 8u + other.size());
    // No values: the field goes, the rest stays.
    EXPECT_TRUE(withZip64ExtraField(extra, Zip64Values{}) == other);
}

} // namespace
} // namespace varno
