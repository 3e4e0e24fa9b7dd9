// Cross-checks of the catalogue walkers against the peer tools' own listings: archives made
// here by zip, arj, lha and arc, and the public fixtures. Names, sizes, CRCs, dates and
// methods must agree. A test whose peer is missing is skipped with a message.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "catalogue_test_context.hpp"
#include "common/fixture_manifest.hpp"
#include "common/run_program.hpp"
#include "common/scoped_temp_dir.hpp"
#include "common/scratch_folder.hpp"
#include "platform/datetime.hpp"

namespace varno::testing {
namespace {

using varno::test::ScopedTempDir;
using varno::test::haveTool;
using varno::test::readWholeFile;
using varno::test::runQuiet;

// What a peer says about one member; unset fields are not compared.
struct PeerMember {
    std::string name;  // component form ("\" separators)
    // -1 leaves a size uncompared, so a peer that shows only one size fills only that one.
    std::int64_t packed = -1, unpacked = -1;
    std::optional<std::uint32_t> crc;
    std::optional<int> methodCode;
    std::string methodName;  // our name for the peer's method, when the peer names it
    // A year of 0 skips the whole date; with a year set, month and day are always compared and
    // each time part only when it is not -1.
    int year = 0, month = 0, day = 0, hour = -1, minute = -1, second = -1;
    std::optional<bool> encrypted;
    std::optional<std::string> comment;
};

// Runs the command through /bin/sh so pipes and quoting work, and returns only its standard
// output.
std::string shell(const std::string& command) {
    return varno::test::runProgram("/bin/sh", {"-c", command}).out;
}

std::string toComponent(std::string s) {
    // Turns a host path or peer name into component form, e.g. sub/b.txt becomes sub\b.txt.
    std::replace(s.begin(), s.end(), '/', '\\');
    return s;
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Maps a three-letter English month to 1-12, e.g. Mar to 3; anything else, including another
// letter case, gives 0.
int monthNumber(const std::string& mon) {
    static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (int i = 0; i < 12; ++i)
        if (mon == kMonths[i]) return i + 1;
    return 0;
}

void expectSame(const std::vector<CatalogueEntry>& ours, const std::vector<PeerMember>& peer,
                bool caseInsensitiveNames = false) {
    // Counts must match first; members are then paired by position, so our order must equal the
    // peer's.
    ASSERT_EQ(ours.size(), peer.size());
    for (std::size_t i = 0; i < ours.size(); ++i) {
        const CatalogueEntry& o = ours[i];
        const PeerMember& p = peer[i];
        SCOPED_TRACE(p.name);
        // caseInsensitiveNames lowers both sides, for peers that print names in another case.
        EXPECT_EQ(caseInsensitiveNames ? lower(o.fileName) : o.fileName,
                  caseInsensitiveNames ? lower(p.name) : p.name);
        if (p.packed >= 0) { EXPECT_EQ(o.packedSize, p.packed); }
        if (p.unpacked >= 0) { EXPECT_EQ(o.unpackedSize, p.unpacked); }
        if (p.crc) { EXPECT_EQ(o.fileCrc, *p.crc); }
        if (p.methodCode) { EXPECT_EQ(o.methodCode, *p.methodCode); }
        if (!p.methodName.empty()) { EXPECT_EQ(o.methodName, p.methodName); }
        if (p.encrypted) { EXPECT_EQ(o.encrypted, *p.encrypted); }
        // A member without a comment on our side counts as having an empty comment.
        if (p.comment) { EXPECT_EQ(o.comment.value_or(""), *p.comment); }
        if (p.year != 0) {
            const DateTimeParts d = platform::decodeDateTime(o.fileDate);
            EXPECT_EQ(d.year, p.year);
            EXPECT_EQ(d.month, p.month);
            EXPECT_EQ(d.day, p.day);
            if (p.hour >= 0) { EXPECT_EQ(d.hour, p.hour); }
            if (p.minute >= 0) { EXPECT_EQ(d.minute, p.minute); }
            if (p.second >= 0) { EXPECT_EQ(d.second, p.second); }
        }
    }
}

std::vector<CatalogueEntry> walkFile(TArcType kind, const std::string& hostPath,
                                     std::vector<ReportedError>* errors = nullptr) {
    // Walks the whole file from memory under its component path; the walk's own result is ignored
    // and errors are copied out only when asked for.
    MemoryCatalogue m(kind, readWholeFile(hostPath), toComponent(hostPath));
    m.walk();
    if (errors) *errors = m.errors;
    return m.members;
}

// ---- peer listings ---------------------------------------------------------------------

std::string valueAfterColon(const std::string& line) {
    // Returns the text after the first colon with leading spaces removed, e.g. "  compressed size:
    // 123" gives "123"; a line with no colon gives an empty string.
    const std::size_t colon = line.find(':');
    std::string v = colon == std::string::npos ? "" : line.substr(colon + 1);
    v.erase(0, v.find_first_not_of(' '));
    return v;
}

// zipinfo -v: one block per central directory entry.
std::vector<PeerMember> zipinfoListing(const std::string& archive) {
    std::istringstream in(shell("zipinfo -v '" + archive + "'"));
    std::vector<PeerMember> out;
    std::string line, method;
    bool inComment = false, expectName = false;
    while (std::getline(in, line)) {
        // Each "Central directory entry #" line opens a new member; lines before the first one are
        // skipped.
        if (line.rfind("Central directory entry #", 0) == 0) {
            out.emplace_back();
            expectName = true;
            continue;
        }
        if (out.empty()) continue;
        PeerMember& p = out.back();
        if (expectName) {
            // The name is the first later line indented by two spaces, skipping zipinfo's note
            // about extra bytes.
            if (line.rfind("  ", 0) != 0 || line.find("There are an extra") != std::string::npos) continue;
            p.name = toComponent(line.substr(2));
            expectName = false;
        } else if (line.find("file comment begins") != std::string::npos) {
            inComment = true;
            p.comment = "";
        } else if (line.find("file comment ends") != std::string::npos) {
            inComment = false;
        } else if (inComment) {
            *p.comment += (p.comment->empty() ? "" : "\n") + line;
        } else if (line.find("compression method:") != std::string::npos) {
            method = valueAfterColon(line);
            // deflated maps to DeflateN until a sub-type line refines it; any other method maps to
            // "?".
            p.methodName = method == "none (stored)" ? "Stored" : method == "deflated" ? "DeflateN" : "?";
        } else if (line.find("compression sub-type (deflation):") != std::string::npos) {
            const std::string sub = valueAfterColon(line);
            // The maximum, fast and superfast sub-types give DeflateX, DeflateF and DeflateS;
            // anything else gives DeflateN.
            p.methodName = sub == "maximum" ? "DeflateX" : sub == "fast" ? "DeflateF" : sub == "superfast" ? "DeflateS" : "DeflateN";
        } else if (line.find("file security status:") != std::string::npos) {
            p.encrypted = valueAfterColon(line) == "encrypted";
        } else if (line.find("(DOS date/time):") != std::string::npos) {
            // The date follows "):" as year, month name, day and an H:M:S time.
            std::istringstream d(line.substr(line.find("):") + 2));
            std::string mon, time;
            d >> p.year >> mon >> p.day >> time;
            p.month = monthNumber(mon);
            std::sscanf(time.c_str(), "%d:%d:%d", &p.hour, &p.minute, &p.second);
        } else if (line.find("32-bit CRC value (hex):") != std::string::npos) {
            p.crc = static_cast<std::uint32_t>(std::stoul(valueAfterColon(line), nullptr, 16));
        } else if (line.find("  compressed size:") != std::string::npos) {
            // The two leading spaces in this label keep it from matching the uncompressed size
            // line, which is tested only after it.
            p.packed = std::stoll(valueAfterColon(line));
        } else if (line.find("uncompressed size:") != std::string::npos) {
            p.unpacked = std::stoll(valueAfterColon(line));
        }
    }
    // Members with no comment block get an empty comment, so ours must be empty too.
    for (PeerMember& p : out)
        if (!p.comment) p.comment = "";
    return out;
}

// arj v: a name line "001) name" and a line with sizes, date, time and the method digit.
// The CRC comes from 7z, which lists ARJ members with theirs.
std::vector<PeerMember> arjListing(const std::string& archive) {
    std::istringstream in(shell("arj v '" + archive + "'"));
    std::vector<PeerMember> out;
    std::string line;
    bool next = false;
    std::size_t flagsColumn = std::string::npos;  // the B, P, M, G, S flag letters
    while (std::getline(in, line)) {
        // The flags header line fixes the column of the M and G letters read below for the method
        // digit and the encryption mark.
        if (line.find("BPMGS") != std::string::npos) flagsColumn = line.find("BPMGS");
        // A name line starts with a digit and has ") " at columns 3 and 4, as in "001) name".
        if (line.size() > 5 && std::isdigit(static_cast<unsigned char>(line[0])) && line.substr(3, 2) == ") ") {
            out.emplace_back();
            out.back().name = toComponent(line.substr(5));
            next = true;
        } else if (next) {
            next = false;
            std::istringstream f(line);
            std::vector<std::string> t;
            for (std::string w; f >> w;) t.push_back(w);
            // Lines with fewer than eight fields are skipped, leaving the member with only its
            // name.
            if (t.size() < 8) continue;
            PeerMember& p = out.back();
            // Field 2 is the original size, field 3 the packed size, field 5 the date as yy-mm-dd
            // and field 6 the time.
            p.unpacked = std::stoll(t[2]);
            p.packed = std::stoll(t[3]);
            std::sscanf(t[5].c_str(), "%d-%d-%d", &p.year, &p.month, &p.day);
            // Two-digit years below 80 are read as 20xx, the rest as 19xx: 24 gives 2024, 95 gives
            // 1995.
            p.year += p.year < 80 ? 2000 : 1900;
            std::sscanf(t[6].c_str(), "%d:%d:%d", &p.hour, &p.minute, &p.second);
            if (flagsColumn != std::string::npos && line.size() > flagsColumn + 3) {
                // The character under M is the method digit; any non-blank character under G marks
                // the member encrypted.
                p.methodCode = line[flagsColumn + 2] - '0';
                p.encrypted = line[flagsColumn + 3] != ' ';
            }
        }
    }
    if (haveTool("7z")) {
        std::istringstream s(shell("7z l -slt '" + archive + "'"));
        std::size_t i = 0;
        // CRCs from 7z -slt go to the members in listing order, one per "CRC = " line; lines
        // beyond the member count are ignored.
        while (std::getline(s, line))
            if (line.rfind("CRC = ", 0) == 0 && i < out.size() && line.size() > 6)
                out[i++].crc = static_cast<std::uint32_t>(std::stoul(line.substr(6), nullptr, 16));
    }
    return out;
}

// lhasa v: "perm [uid/gid] packed size ratio method crc Mon DD HH:MM|YYYY name".
std::vector<PeerMember> lhasaListing(const std::string& archive) {
    std::istringstream in(shell("lhasa v '" + archive + "'"));
    std::vector<PeerMember> out;
    std::string line;
    int rule = 0;
    while (std::getline(in, line)) {
        // Dashed rules frame the member lines; only lines after the first rule and before the
        // second are read.
        if (line.rfind("----------", 0) == 0) {
            ++rule;
            continue;
        }
        if (rule != 1) continue;
        std::istringstream f(line);
        std::vector<std::string> t;
        for (std::string w; f >> w;) t.push_back(w);
        // A symbolic link shows as "name -> target".
        if (t.size() > 2 && t[t.size() - 2] == "->") t.resize(t.size() - 2);
        if (t.size() < 9) continue;
        // Fields are counted from the end, since the permission and owner columns before them
        // vary.
        const std::size_t n = t.size();
        PeerMember p;
        p.name = toComponent(t[n - 1]);
        p.month = monthNumber(t[n - 4]);
        p.day = std::stoi(t[n - 3]);
        // Only an HH:MM time fills hour and minute; a year in that column leaves them uncompared.
        if (t[n - 2].find(':') != std::string::npos) std::sscanf(t[n - 2].c_str(), "%d:%d", &p.hour, &p.minute);
        p.crc = static_cast<std::uint32_t>(std::stoul(t[n - 5], nullptr, 16));
        const std::string& method = t[n - 6];
        // -lh0- is Stored and -lhN- with N from 1 to 5 is Frozen-N; -lh6-, -lzs- and the rest are
        // Unknown, as the walker names them.
        p.methodName = method == "-lh0-" ? "Stored" : method.size() == 5 && method[3] >= '1' && method[3] <= '5' && method[2] == 'h'
                                                          ? "Frozen-" + std::string(1, method[3])
                                                          : "Unknown";
        // Field n-8 is the original size and n-9 the stored packed size.
        p.unpacked = std::stoll(t[n - 8]);
        // lhasa shows the stored packed size; the catalogue never lists more than the original.
        p.packed = std::min<std::int64_t>(std::stoll(t[n - 9]), p.unpacked);
        out.push_back(p);
    }
    return out;
}

// nomarch -lv: "name <tab>N (Method)<tab> packed original YYYY-MM-DD HH:MM CRC".
std::vector<PeerMember> nomarchListing(const std::string& archive) {
    // Only lines holding a tab are taken as member lines.
    std::istringstream in(shell("nomarch -lv '" + archive + "'"));
    std::vector<PeerMember> out;
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        PeerMember p;
        // The name ends at the first space or tab.
        p.name = line.substr(0, line.find_first_of(" \t"));
        std::istringstream f(line.substr(tab + 1));
        std::string methodName, date, time, crc;
        int method = 0;
        // The method name in parentheses is read and dropped; the numeric method is compared
        // instead.
        f >> method >> methodName >> p.packed >> p.unpacked >> date >> time >> crc;
        p.methodCode = method;
        std::sscanf(date.c_str(), "%d-%d-%d", &p.year, &p.month, &p.day);
        std::sscanf(time.c_str(), "%d:%d", &p.hour, &p.minute);
        p.crc = static_cast<std::uint32_t>(std::stoul(crc, nullptr, 16));
        out.push_back(p);
    }
    return out;
}

// ---- archives made here ------------------------------------------------------------------

class PeerArchives : public ::testing::Test {
protected:
    // Builds the source tree: a.txt holds 6 bytes, sub/b.txt the numbers 1 to 3000,
    // sub/deeper/c.txt 5000 x's, r.bin 600 eight-byte records (4800 bytes) and empty.txt nothing.
    void SetUp() override {
        ASSERT_TRUE(m_dir.valid());
        m_src = m_dir.host("src");
        ASSERT_TRUE(runQuiet("mkdir -p '" + m_src + "/sub/deeper' && cd '" + m_src +
                             "' && echo hello > a.txt && seq 1 3000 > sub/b.txt && "
                             "head -c 5000 /dev/zero | tr '\\0' x > sub/deeper/c.txt && "
                             "printf 'rnd%05d' $(seq 1 600) > r.bin && : > empty.txt"));
    }
    // Host path inside the temporary folder, beside src, where the commands' ../ outputs land.
    std::string in(const std::string& name) const { return m_dir.host(name); }
    // Runs command in the source folder.
    bool make(const std::string& command) const { return runQuiet("cd '" + m_src + "' && " + command); }

    ScopedTempDir m_dir;
    std::string m_src;
};

struct ZipCase {
    const char* label;
    const char* command;  // run in the source folder; makes ../t.zip
};

class ZipPeer : public PeerArchives, public ::testing::WithParamInterface<ZipCase> {};

// The walker must report no error and agree with zipinfo member by member.
TEST_P(ZipPeer, ListingAgreesWithZipinfo) {
    if (!haveTool("zip") || !haveTool("zipinfo")) GTEST_SKIP() << "zip or zipinfo is not installed";
    ASSERT_TRUE(make(GetParam().command)) << GetParam().command;
    std::vector<ReportedError> errors;
    const auto ours = walkFile(atZIP, in("t.zip"), &errors);
    EXPECT_TRUE(errors.empty());
    expectSame(ours, zipinfoListing(in("t.zip")));
}

// stored uses -0; the -1, -9 and -6 levels show up as the fast, maximum and normal sub-types; -c
// takes one comment line per named file from standard input and -z the archive comment; -D leaves
// out folder entries before two are added by name; zip - - reads standard input and writes
// standard output.
INSTANTIATE_TEST_SUITE_P(Variants, ZipPeer, ::testing::Values(
    ZipCase{"stored", "zip -q -0 -r ../t.zip ."},
    ZipCase{"deflated_levels", "zip -q -1 ../t.zip a.txt r.bin && zip -q -9 ../t.zip sub/b.txt && zip -q -6 ../t.zip sub/deeper/c.txt"},
    ZipCase{"encrypted", "zip -q -P secret -r ../t.zip ."},
    ZipCase{"comments", "zip -q -r ../t.zip . && printf 'one\\ntwo\\nthree\\nfour\\nfive\\nsix\\nseven\\n' | zip -q -c ../t.zip a.txt r.bin sub/b.txt && printf 'archive note\\n' | zip -q -z ../t.zip"},
    ZipCase{"folders_only_dirs", "zip -q -r -D ../t.zip . && zip -q ../t.zip sub sub/deeper"},
    ZipCase{"streamed_descriptor", "cat sub/b.txt | zip -q - - | cat > ../t.zip"},
    ZipCase{"utf8_names", "cp a.txt 'gr\xc3\xbc\xc3\x9f.txt' && zip -q ../t.zip 'gr\xc3\xbc\xc3\x9f.txt' a.txt"}),
    [](const ::testing::TestParamInfo<ZipCase>& param) { return std::string(param.param.label); });

TEST_F(PeerArchives, StreamedZipHasDataDescriptors) {
    if (!haveTool("zip") || !haveTool("zipinfo")) GTEST_SKIP() << "zip or zipinfo is not installed";
    // echo x gives a 2-byte member, and zip names a member read from standard input "-".
    ASSERT_TRUE(make("echo x | zip -q - - | cat > ../t.zip"));
    // zipinfo must confirm the data descriptor before the listings are compared.
    ASSERT_NE(shell("zipinfo -v '" + in("t.zip") + "'").find("extended local header:                          yes"),
              std::string::npos);
    const auto ours = walkFile(atZIP, in("t.zip"));
    ASSERT_EQ(ours.size(), 1u);
    EXPECT_EQ(ours[0].fileName, "-");
    EXPECT_EQ(ours[0].unpackedSize, 2);
    expectSame(ours, zipinfoListing(in("t.zip")));
}

// A self-extractor: an MZ stub in front, offsets adjusted by zip -A.
TEST_F(PeerArchives, SelfExtractingZipWithAdjustedOffsets) {
    if (!haveTool("zip") || !haveTool("zipinfo")) GTEST_SKIP() << "zip or zipinfo is not installed";
    // The stub is "MZ" plus 4094 zeros, 4096 bytes in all, and zip -A rewrites the archive's
    // offsets to count from the stub's start.
    ASSERT_TRUE(make("zip -q -r ../plain.zip . && { printf 'MZ'; head -c 4094 /dev/zero; } > ../t.zip && "
                     "cat ../plain.zip >> ../t.zip && zip -q -A ../t.zip"));
    const auto ours = walkFile(atZipExe, in("t.zip"));
    const auto peer = zipinfoListing(in("t.zip"));
    expectSame(ours, peer);
    ASSERT_FALSE(ours.empty());
    // The first local header lies after the 4096-byte stub.
    EXPECT_GE(ours[0].offset, 4096);
    // Without -A the offsets count from the archive's own start; the walker finds the shift.
    ASSERT_TRUE(make("{ printf 'MZ'; head -c 4094 /dev/zero; } > ../u.zip && cat ../plain.zip >> ../u.zip"));
    // Same stub and archive with unadjusted offsets; the listed offsets must equal the adjusted
    // ones.
    const auto unadjusted = walkFile(atZipExe, in("u.zip"));
    ASSERT_EQ(unadjusted.size(), ours.size());
    for (std::size_t i = 0; i < ours.size(); ++i) { EXPECT_EQ(unadjusted[i].offset, ours[i].offset); }
}

class ArjPeer : public PeerArchives, public ::testing::WithParamInterface<int> {};

TEST_P(ArjPeer, EachMethodAgreesWithArj) {
    if (!haveTool("arj")) GTEST_SKIP() << "arj is not installed";
    const std::string method = std::to_string(GetParam());
    // The parameter picks arj's -m method, 0 to 4, for the same five files.
    ASSERT_TRUE(make("arj a -m" + method + " -r ../t.arj a.txt sub/b.txt sub/deeper/c.txt r.bin empty.txt"));
    const auto ours = walkFile(atARJ, in("t.arj"));
    expectSame(ours, arjListing(in("t.arj")));
    // Only members whose packed size differs from the original must carry the requested method;
    // the others are exempt.
    for (const CatalogueEntry& e : ours)
        if (e.packedSize != e.unpackedSize) { EXPECT_EQ(e.methodCode, GetParam()); }
}

INSTANTIATE_TEST_SUITE_P(Methods, ArjPeer, ::testing::Values(0, 1, 2, 3, 4));

TEST_F(PeerArchives, ArjMemberOverThreeVolumes) {
    if (!haveTool("arj")) GTEST_SKIP() << "arj is not installed";
    // 40000 random bytes stored with -m0 in volumes of 15000 bytes need the first file and at
    // least .a01 and .a02.
    ASSERT_TRUE(make("head -c 40000 /dev/urandom > big.bin && arj a -m0 -v15000 -y ../t.arj a.txt big.bin"));
    ASSERT_TRUE(runQuiet("test -f '" + in("t.a02") + "'")) << "arj made fewer than three volumes";
    MemoryCatalogue m(atARJ, readWholeFile(in("t.arj")), toComponent(in("t.arj")));
    for (const char* ext : {"a01", "a02", "a03"}) {
        const std::string path = in(std::string("t.") + ext);
        // Volumes that exist are handed to the catalogue keyed by their component paths.
        if (runQuiet("test -f '" + path + "'")) m.volumes[toComponent(path)] = readWholeFile(path);
    }
    ASSERT_TRUE(m.walk());
    ASSERT_EQ(m.members.size(), 2u);
    EXPECT_EQ(m.members[1].fileName, "big.bin");
    EXPECT_EQ(m.members[1].unpackedSize, 40000);
    // Stored, so the packed size is the full 40000 across the volumes.
    EXPECT_EQ(m.members[1].packedSize, 40000);
    // The walk ends with the .a02 volume as the current one.
    EXPECT_EQ(m.volumeName, toComponent(in("t.a02")));
}

class LhaPeer : public PeerArchives, public ::testing::WithParamInterface<int> {};

TEST_P(LhaPeer, EachHeaderLevelAgreesWithLhasa) {
    if (!haveTool("lha") || !haveTool("lhasa")) GTEST_SKIP() << "lha (jlha) or lhasa is not installed";
    // The parameter becomes the header level in the lha command letters, e.g. "lha a2q" for level
    // 2.
    const std::string level = std::to_string(GetParam());
    ASSERT_TRUE(make("lha a" + level + "q ../t.lzh a.txt sub/b.txt sub/deeper/c.txt r.bin"));
    const auto ours = walkFile(atLHA, in("t.lzh"));
    expectSame(ours, lhasaListing(in("t.lzh")));
}

INSTANTIATE_TEST_SUITE_P(Levels, LhaPeer, ::testing::Values(0, 1, 2));

TEST_F(PeerArchives, ArcAgreesWithNomarch) {
    if (!haveTool("arc") || !haveTool("nomarch")) GTEST_SKIP() << "arc or nomarch is not installed";
    // b.txt is copied to the top folder so no member name has a folder part; names are compared
    // ignoring case.
    ASSERT_TRUE(make("arc a ../t.arc a.txt r.bin empty.txt && cp sub/b.txt b.txt && arc a ../t.arc b.txt"));
    const auto ours = walkFile(atARC, in("t.arc"));
    expectSame(ours, nomarchListing(in("t.arc")), true);
}

// ---- the public fixtures -------------------------------------------------------------------

struct FixtureCase {
    const char* file;
    TArcType kind;
    const char* peer;  // "zipinfo", "arj", "lhasa", "nomarch" or "" (MANIFEST only)
};

// Each case names a shared fixture, the archive kind to walk it as and the peer that lists it.
class PublicFixture : public ::testing::TestWithParam<FixtureCase> {};

// The files of MANIFEST.tsv for fixture, in component form with their sizes.
std::vector<std::pair<std::string, std::int64_t>> manifestFiles(const std::string& fixture) {
    // Folder entries are dropped; only files and their sizes are kept.
    std::vector<std::pair<std::string, std::int64_t>> out;
    for (const varno::test::ManifestMember& m : varno::test::manifestMembers(fixture))
        if (!m.folder) out.emplace_back(toComponent(m.name), m.size);
    return out;
}

TEST_P(PublicFixture, AgreesWithManifestAndPeer) {
    const FixtureCase c = GetParam();
    const std::string path = std::string(VARNO_SHARED_FIXTURES_DIR) + "/" + c.file;
    // A fixture absent on this machine skips the test rather than failing it.
    if (!runQuiet("test -r '" + path + "'")) GTEST_SKIP() << "fixture missing: " << path;
    std::vector<ReportedError> errors;
    const auto ours = walkFile(c.kind, path, &errors);
    EXPECT_TRUE(errors.empty());

    // Every file of the manifest is listed with its size (folders may be listed besides).
    const auto expected = manifestFiles(c.file);
    // An empty list would make the loop below check nothing, so it fails the test.
    ASSERT_FALSE(expected.empty());
    for (const auto& [name, size] : expected) {
        // Manifest files are looked up by name ignoring case, in any order.
        const auto it = std::find_if(ours.begin(), ours.end(),
                                     [&](const CatalogueEntry& e) { return lower(e.fileName) == lower(name); });
        ASSERT_NE(it, ours.end()) << name;
        EXPECT_EQ(it->unpackedSize, size) << name;
    }

    const std::string peer = c.peer;
    // An empty peer means the manifest check alone.
    if (peer.empty()) return;
    if (!haveTool(peer == "zipinfo" ? "zipinfo" : peer)) GTEST_SKIP() << peer << " is not installed";
    // lhasa and nomarch listings compare names ignoring case; zipinfo and arj compare them
    // exactly.
    if (peer == "zipinfo") expectSame(ours, zipinfoListing(path));
    else if (peer == "arj") expectSame(ours, arjListing(path));
    else if (peer == "lhasa") expectSame(ours, lhasaListing(path), true);
    else if (peer == "nomarch") expectSame(ours, nomarchListing(path), true);
}

INSTANTIATE_TEST_SUITE_P(Shared, PublicFixture, ::testing::Values(
    FixtureCase{"zip/test_read_format_zip_comment_stored_1.zip", atZIP, "zipinfo"},
    FixtureCase{"zip/test_read_format_zip_length_at_end.zip", atZIP, "zipinfo"},
    FixtureCase{"zip/test_read_format_zip_msdos.zip", atZIP, "zipinfo"},
    FixtureCase{"zip/test_read_format_zip_traditional_encryption_data.zip", atZIP, "zipinfo"},
    FixtureCase{"zip/test_read_format_zip_sfx.exe", atZipExe, "zipinfo"},
    FixtureCase{"zip/PKZ110EI.ZIP", atZIP, ""},
    FixtureCase{"zip/PKZ80B1.ZIP", atZIP, ""},
    FixtureCase{"zip/HWREDUCE.ZIP", atZIP, ""},
    FixtureCase{"arj/ARJ020B.ARJ", atARJ, "arj"},
    FixtureCase{"arj/t.arj", atARJ, "arj"},
    FixtureCase{"arj/p.arj", atARJ, "arj"},
    FixtureCase{"lzh/LH0.LZH", atLZH, "lhasa"},
    FixtureCase{"lzh/LH113.LZH", atLZH, "lhasa"},
    FixtureCase{"lzh/LH5.LZH", atLZH, "lhasa"},
    FixtureCase{"lzh/t.lzh", atLZH, "lhasa"},
    FixtureCase{"lzh/test_read_format_lha_header0.lzh", atLHA, "lhasa"},
    FixtureCase{"lzh/test_read_format_lha_header1.lzh", atLHA, "lhasa"},
    FixtureCase{"lzh/test_read_format_lha_header2.lzh", atLHA, "lhasa"},
    FixtureCase{"lzh/test_read_format_lha_withjunk.lzh", atLHA, "lhasa"},
    FixtureCase{"arc/ARC521P.ARC", atARC, "nomarch"},
    FixtureCase{"arc/ARC601.ARC", atARC, "nomarch"},
    FixtureCase{"arc/PAK100.PAK", atPAK, "nomarch"},
    FixtureCase{"arc/t.arc", atARC, "nomarch"},
    FixtureCase{"zoo/TEST.zoo", atZOO, ""},
    FixtureCase{"zoo/t.zoo", atZOO, ""}),
    [](const ::testing::TestParamInfo<FixtureCase>& param) {
        // Test names are the fixture path with every non-alphanumeric character replaced by '_',
        // e.g. zip/PKZ110EI.ZIP becomes zip_PKZ110EI_ZIP.
        std::string n = param.param.file;
        for (char& ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

// Level 3 headers are not walked: the walk ends with a report and lists nothing before.
TEST(PublicFixtureLevel3, EndsWithBadFileHeader) {
    const std::string path = std::string(VARNO_SHARED_FIXTURES_DIR) + "/lzh/test_read_format_lha_header3.lzh";
    if (!runQuiet("test -r '" + path + "'")) GTEST_SKIP() << "fixture missing: " << path;
    std::vector<ReportedError> errors;
    // The fixture's first header is level 3, so the walk stops before listing anything, with the
    // same code 25108 as the built case.
    const auto ours = walkFile(atLHA, path, &errors);
    EXPECT_TRUE(ours.empty());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].code, 25108);
}

} // namespace
} // namespace varno::testing
