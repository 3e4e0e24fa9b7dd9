// varno-cli list and kind, run as a user would run them.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "archive/catalogue_builders.hpp"
#include "common/run_program.hpp"
#include "common/scoped_temp_dir.hpp"
#include "common/scratch_folder.hpp"

namespace varno::cli {
namespace {

using test::ProgramResult;
using test::runProgram;
using test::ScopedTempDir;
using namespace varno::testing;

// Times print in local time: the tests fix the zone.
ProgramResult runCli(const std::vector<std::string>& args) {
    // env sets TZ=UTC for the started program alone, so the listed times stay fixed whatever zone
    // the test process runs in.
    std::vector<std::string> all{"TZ=UTC", VARNO_CLI_PATH};
    all.insert(all.end(), args.begin(), args.end());
    return runProgram("/usr/bin/env", all, "</dev/null");
}

std::string fixture(const std::string& name) { return std::string(VARNO_FIXTURES_DIR) + "/catalogue/" + name; }

class ListCommand : public ::testing::Test {
protected:
    std::string write(const std::string& name, const Bytes& bytes) {
        // The ofstream is a temporary, so it is flushed and closed at the end of this statement,
        // before any run reads the file.
        std::ofstream(m_dir.host(name), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return m_dir.host(name);
    }
    // Fails the test when text is not one valid JSON document (checked by Python's parser).
    void expectValidJson(const std::string& text) {
        if (!varno::test::haveTool("python3")) GTEST_SKIP() << "python3 is not installed to check the JSON";
        const std::string path = m_dir.host("output.json");
        std::ofstream(path) << text;
        // The path is single-quoted for the shell, which keeps backslashes and spaces in temporary
        // paths literal.
        EXPECT_TRUE(varno::test::runQuiet("python3 -c 'import json,sys; json.load(open(sys.argv[1]))' '" +
                                                     path + "'"))
            << text;
    }
    ScopedTempDir m_dir;
};

TEST_F(ListCommand, TextRowsTotalsAndType) {
    ZipMember folder{"docs/"};
    // 0x10 is the directory bit of the external attributes. Together with zero sizes and method 0
    // it makes docs/ a folder entry, which the default listing leaves out.
    folder.externalAttr = 0x10;
    folder.packed = folder.original = 0;
    folder.method = 0;
    ZipMember secret{"docs/secret.txt", "private"};
    // Setting bit 0 of the flags is what turns the Encrypted column to Yes for this member.
    secret.flags = 1;
    const std::string zip = write("a.zip", zipArchive({folder, ZipMember{"a.txt"}, secret}));
    const ProgramResult r = runCli({"list", zip});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The percentage is the space saved: packed 3 of unpacked 7 gives 1 - 3/7 = 0.571, shown as
    // 57%. The totals are 7+7=14 and 3+3=6. The folder is split from the name and shown with a
    // backslash.
    EXPECT_EQ(r.out,
              "File Name   Date / Time      Unpacked  Packed    %  Method    Folder  Encrypted  Volume ID  File Comment\n"
              "a.txt       03-05-24  14:30         7       3  57%  DeflateN          No\n"
              "secret.txt  03-05-24  14:30         7       3  57%  DeflateN  docs\\   Yes                   private\n"
              "Files: 2  Unpacked: 14  Packed: 6  Ratio: 57%\n"
              "Type: ZIP\n");

    // With --show-dirs the folder row appears with an empty name, zero sizes and Stored, even
    // though docs/ does not match the pattern. "*.TXT" still selects the two lower-case .txt
    // names.
    const ProgramResult dirs = runCli({"list", "--show-dirs", "--pattern", "*.TXT", zip});
    EXPECT_EQ(dirs.exitCode, 0);
    EXPECT_NE(dirs.out.find("\n            03-05-24  14:30         0       0   0%  Stored    docs\\   No\n"),
              std::string::npos)
        << dirs.out;
    // The folder row is not counted, so the file total stays at 2.
    EXPECT_NE(dirs.out.find("Files: 2  "), std::string::npos);
}

TEST_F(ListCommand, JsonCarriesEveryFieldAndEscapesNames) {
    ZipMember odd{"q\"uo\\te\x01.txt", "line1\nline2"};
    odd.flags = 0x0800;  // UTF-8 names: the bytes pass as they are, invalid ones become U+FFFD
    ZipMember bad{"bad\xff.txt"};
    bad.flags = 0x0800;
    const std::string zip = write("j.zip", zipArchive({odd, bad}, "about"));
    const ProgramResult r = runCli({"list", "--json", zip});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    expectValidJson(r.out);
    for (const char* piece :
         {"\"kind\":\"ZIP\"", "\"kindCode\":22", "\"archiveStart\":1", "\"archiveComment\":\"about\"",
          "\"name\":\"q\\\"uo\\\\te\\u0001.txt\"", "\"comment\":\"line1\\nline2\"", "\"name\":\"bad\\ufffd.txt\"",
          "\"packedSize\":3", "\"unpackedSize\":7", "\"ratio\":57", "\"date\":\"2024-03-05T14:30:20\"",
          "\"crc\":287454020", "\"encrypted\":false", "\"method\":\"DeflateN\"", "\"methodCode\":8",
          "\"versionMadeBy\":798", "\"versionNeeded\":20", "\"internalAttr\":1", "\"externalAttr\":32",
          "\"comment\":null", "\"offset\":0", "\"totals\":{\"files\":2,\"packed\":6,\"unpacked\":14,\"ratio\":57}",
          "\"errors\":[]"})
        EXPECT_NE(r.out.find(piece), std::string::npos) << piece << "\n" << r.out;
}

TEST_F(ListCommand, ControlCharactersInNamesAndCommentsAreShownEscaped) {
    // Bit 11: the bytes are taken as UTF-8, so the C1 control U+009B (a CSI on some
    // terminals) and a stray 0x9B byte reach the listing as they are.
    ZipMember evil{"dir\x1b[2J/ti\x1b]0;owned\x07tle\xc2\x9b\x9b\u202e.txt", "red\x1b[31m\ncomment\x7f"};
    evil.flags = 0x0800;
    const std::string zip = write("evil.zip", zipArchive({evil}, "archive\x1b[0m\ttext"));
    const ProgramResult r = runCli({"list", zip});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    for (char c : r.out) EXPECT_FALSE(c == '\x1b' || c == '\x07' || c == '\x7f') << r.out;
    // U+009B is encoded as C2 9B, so finding no raw 0x9B byte rules out both the C1 control and
    // the stray byte.
    EXPECT_EQ(r.out.find("\x9b"), std::string::npos) << "no C1 control or stray byte passes";
    for (const char* piece : {"ti\\x1b]0;owned\\x07tle\\u009b\\x9b\\u202e.txt  ", "dir\\x1b[2J\\  ",
                              "red\\x1b[31m\\ncomment\\x7f\n", "Comment: archive\\x1b[0m\\ttext\n"})
        EXPECT_NE(r.out.find(piece), std::string::npos) << piece << "\n" << r.out;

    const ProgramResult j = runCli({"list", "--json", zip});
    EXPECT_EQ(j.exitCode, 0) << j.err;
    expectValidJson(j.out);
    EXPECT_NE(j.out.find("\"name\":\"dir\\u001b[2J\\\\ti\\u001b]0;owned\\u0007tle\\u009b\\ufffd\u202e.txt\""),
              std::string::npos)
        << j.out;
    EXPECT_NE(j.out.find("\"comment\":\"red\\u001b[31m\\ncomment\\u007f\""), std::string::npos) << j.out;
    // Only ESC and BEL are checked raw here; DEL's escaped form is checked on the comment just
    // above.
    for (char c : j.out) EXPECT_FALSE(c == '\x1b' || c == '\x07') << j.out;
}

// Rows are written as the reader delivers them: widths come from the first rows, a later
// wider row does not re-align the rows before it, and the totals still come last.
TEST_F(ListCommand, RowsStreamWithTheWidthsOfTheFirstRows) {
    std::vector<ZipMember> members;
    // The 1200 names f1000.txt to f2199.txt are all 9 characters long, and the 44-character name
    // comes last, after the widths are already fixed.
    for (int i = 0; i < 1200; ++i) members.emplace_back("f" + std::to_string(1000 + i) + ".txt");
    members.emplace_back(std::string(40, 'L') + ".txt");
    const std::string zip = write("many.zip", zipArchive(members));
    const ProgramResult r = runCli({"list", zip});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // rfind at position 0 tests that the output starts with this header. "File Name" plus two
    // spaces is the width taken from the 9-character names.
    EXPECT_EQ(r.out.rfind("File Name  Date / Time      Unpacked", 0), 0u) << r.out.substr(0, 200);
    EXPECT_NE(r.out.find("\nf1000.txt  03-05-24  14:30         7"), std::string::npos);
    EXPECT_NE(r.out.find("\n" + std::string(40, 'L') + ".txt  03-05-24  14:30         7       3  57%  DeflateN"),
              std::string::npos);
    // The long name's row is the last row and is followed at once by the totals: 1201*7=8407
    // unpacked and 1201*3=3603 packed.
    EXPECT_NE(r.out.find(".txt  03-05-24  14:30         7       3  57%  DeflateN          No\n"
                         "Files: 1201  Unpacked: 8407  Packed: 3603  Ratio: 57%\nType: ZIP\n"),
              std::string::npos)
        << r.out.substr(r.out.size() - 300);

    const ProgramResult j = runCli({"list", "--json", zip});
    EXPECT_EQ(j.exitCode, 0) << j.err;
    expectValidJson(j.out);
    EXPECT_NE(j.out.find("\"totals\":{\"files\":1201,"), std::string::npos);
}

TEST_F(ListCommand, ArchiveLevelErrorsExitThreeAfterTheErrorLine) {
    // Plain text is not any known archive type, so the run fails before any row is printed.
    const std::string text = write("notes.txt", Bytes{'j', 'u', 's', 't', ' ', 't', 'e', 'x', 't'});
    ProgramResult r = runCli({"list", text});
    EXPECT_EQ(r.exitCode, 3);
    // Only the file's base name appears in the error line, not the temporary path given on the
    // command line.
    EXPECT_EQ(r.err, "error 25202: Unknown file type: notes.txt\n");
    EXPECT_EQ(r.out, "");

    r = runCli({"list", "--json", text});
    EXPECT_EQ(r.exitCode, 3);
    // In JSON the same failure goes into the errors array with the code, the bare message, the
    // base name and volume "0".
    EXPECT_NE(r.out.find("\"errors\":[{\"code\":25202,\"text\":\"Unknown file type\",\"file\":\"notes.txt\",\"volume\":\"0\"}]"),
              std::string::npos)
        << r.out;
    expectValidJson(r.out);

    // A missing file exits 3 as well, with a different error code.
    r = runCli({"list", m_dir.host("missing.zip")});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_NE(r.err.find("error 25134"), std::string::npos) << r.err;
}

TEST_F(ListCommand, DamageAfterTheFirstMembersListsThemAndExitsOne) {
    Bytes lha;
    putLhaMember01(lha, 1, "BEFORE", 1, 1);
    Bytes level3;
    putLhaMember01(level3, 0, "AFTER", 1, 1);
    // Byte 20 of the second member's header is changed to 3, so reading breaks after BEFORE has
    // been listed.
    level3[20] = 3;
    lha.insert(lha.end(), level3.begin(), level3.end());
    const ProgramResult r = runCli({"list", write("l.lzh", lha)});
    // Exit 1 rather than 3: the members read before the damage are listed, the type line is still
    // printed, and the error goes to stderr.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find("BEFORE"), std::string::npos);
    EXPECT_NE(r.out.find("Type: LHA"), std::string::npos);
    EXPECT_EQ(r.err, "error 25108: Bad file header: l.lzh\n");
}

TEST_F(ListCommand, ArjVolumeSetShowsTheLastVolume) {
    const ProgramResult r = runCli({"list", fixture("vol.arj")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // In this volume set, the Volume ID column of ZEROS.BIN holds the path of vol.a02, the last
    // volume, given its full fixture path.
    EXPECT_NE(r.out.find("ZEROS.BIN  03-05-24  14:30     25000   25000  0%  Stored          No         " +
                         fixture("vol.a02")),
              std::string::npos)
        << r.out;
    // Packed equals unpacked (25011), so the saving is 0%.
    EXPECT_NE(r.out.find("Files: 2  Unpacked: 25011  Packed: 25011  Ratio: 0%\nType: ARJ\n"), std::string::npos);
}

TEST_F(ListCommand, BackslashesInTheArchivePathAreNameCharacters) {
    // On this platform a backslash is an ordinary file name character, so this creates a folder
    // literally named we\ird.
    std::filesystem::create_directories(m_dir.host("we\\ird"));
    const std::string zip = write("we\\ird/a\\b.zip", zipArchive({ZipMember{"x.txt"}}));
    ProgramResult r = runCli({"list", zip});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("\nx.txt  "), std::string::npos) << r.out;
    r = runCli({"list", "--json", zip});
    // The JSON volume field holds the full path, with each backslash escaped as \\.
    EXPECT_NE(r.out.find("\"volume\":\"" + std::string(m_dir.host("we\\\\ird/a\\\\b.zip")) + "\""), std::string::npos) << r.out;
}

TEST_F(ListCommand, UsageErrors) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"list"}, {"list", "--pattern"}, {"list", "--bogus", "x"}, {"list", "a", "b"}, {"kind"}}) {
        const ProgramResult r = runCli(args);
        // Only the argument count is printed on failure, which is enough to tell the cases apart.
        EXPECT_EQ(r.exitCode, 2) << args.size();
    }
}

TEST(KindCommand, TextAndJson) {
    ProgramResult r = runCli({"kind", fixture("vol.arj")});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "Type: ARJ\nKind code: 6\nArchive start: 1\n");
    // vol.a02 is also reported as ARJ. The JSON form adds archiveSize and embeddedZipOffset to the
    // fields of the text form.
    r = runCli({"kind", "--json", fixture("vol.a02")});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "{\"file\":\"" + fixture("vol.a02") +
                         "\",\"kind\":\"ARJ\",\"kindCode\":6,\"archiveStart\":1,\"archiveSize\":6650,"
                         "\"embeddedZipOffset\":0}\n");
}

} // namespace
} // namespace varno::cli
