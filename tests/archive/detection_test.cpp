/*
 * Tests archive detection end to end. Each case builds a small file in a scratch folder and calls
 * DetectArchive: a bare signature, the same bytes behind a synthetic MZ stub, hand-built TAR
 * blocks, ZIP records from the ZIP unit's writers, or real tool output. It then checks the kind,
 * the 1-based archiveStart, archiveSize, archiveDate, the matching probe and embeddedZipOffset.
 * One signature table drives three tests, so the file-start probe, the image-end probe and
 * ClassifySignature share one set of expectations. The damage test cuts and patches one open file
 * in place, so its steps run in order on shared state.
 */
#include "archive/framework/detection.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cctype>
#include <cstdio>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/registry/registry.hpp"
#include "archive/formats/zip.hpp"
#include "common/scratch_folder.hpp"

namespace varno {
namespace {

using test::haveTool;
using test::readWholeFile;
using test::runQuiet;
using test::ScratchFolder;
using Bytes = std::vector<std::uint8_t>;

// Passed as DetectArchive's comment-buffer size in nearly every call; ZipFoundFromItsEndRecord
// also runs with 0 to show that the ZIP end-record search does not depend on it.
constexpr int kZipCmntBufSize = 2000;

// Reads a whole fixture from the detect folder; callers check the result for emptiness before
// using it.
Bytes fixture(const std::string& name) { return readWholeFile(std::string(VARNO_FIXTURES_DIR) + "/detect/" + name); }
// Returns a path rather than bytes, so PublicArchives can test for the file and skip when it is
// absent.
std::string sharedFixture(const std::string& name) { return std::string(VARNO_SHARED_FIXTURES_DIR) + "/" + name; }

// Takes the first vector by value and appends to that copy, so neither argument the caller passed
// is changed.
Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// Only grows, never truncates: six bytes padded to 64 gain 58 fill bytes, while 100 bytes padded
// to 64 stay 100.
Bytes padTo(Bytes a, std::size_t size, std::uint8_t fill = 0) {
    a.resize(std::max(a.size(), size), fill);
    return a;
}

// An old-style DOS stub: "MZ", bytes in the last page, page count, then filler up to the
// image end the two counts give.
Bytes mzStub(std::size_t imageEnd) {
    Bytes b{'M', 'Z', 0, 0, 0, 0};
    // For imageEnd 1000 this gives 2 pages, with 488 bytes in the last one: (2 - 1) * 512 + 488 =
    // 1000.
    const std::size_t pages = imageEnd / 512 + 1;
    const std::size_t last = imageEnd % 512;
    b[2] = static_cast<std::uint8_t>(last);
    b[3] = static_cast<std::uint8_t>(last >> 8);
    b[4] = static_cast<std::uint8_t>(pages);
    b[5] = static_cast<std::uint8_t>(pages >> 8);
    // Filling with 0xCC up to imageEnd puts whatever the caller appends at file offset imageEnd
    // exactly, after non-zero filler.
    return padTo(b, imageEnd, 0xCC);
}

// ---- the signature table, at the start of a file and behind an executable ----------

struct SignatureCase {
    // Used in failure messages and, made identifier-safe, as the test name.
    const char* name;
    // Bytes written at offset 0, or right after the stub's image end; shorter heads are padded
    // with zeros.
    Bytes head;
    // The kind expected when the head starts the file.
    TArcType atStart;
    // The kind expected behind a stub: atNA for a kind that is recognised there but has no
    // self-extractor, atUnknown for nothing recognised.
    TArcType inside;
    // Zero means the archive starts where the head sits; otherwise detection must report this
    // 1-based start wherever the head lies, as for the two ARC self-extractor marks (7717).
    std::int64_t fixedStart = 0;
};

class Signatures : public testing::TestWithParam<SignatureCase> {};

// The file is padded to 64 bytes because detection rejects files of five bytes or fewer (see
// UnopenableAndShortFilesAreFileErrors), and archiveSize must then be the full 64.
TEST_P(Signatures, AtFileStart) {
    const SignatureCase& c = GetParam();
    ScratchFolder dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir.write("x.bin", padTo(c.head, 64));
    const ArchiveDetection d = DetectArchive(path, kZipCmntBufSize);
    EXPECT_EQ(d.kind, c.atStart) << c.name << ": " << arcTypeDisplayName(d.kind);
    // A head at offset 0 gives the 1-based start 1.
    EXPECT_EQ(d.archiveStart, c.fixedStart != 0 ? c.fixedStart : 1) << c.name;
    EXPECT_EQ(d.archiveSize, 64);
    EXPECT_EQ(d.embeddedZipOffset, 0);
}

// Behind a stub whose MZ header says the image ends at 1000.
TEST_P(Signatures, AtImageEndOfExecutable) {
    // The file is padded to 1100 bytes so that no head is cut off by the end of file, which would
    // make it unrecognised (see ImageEndOutsideTheFileIsIgnored).
    const SignatureCase& c = GetParam();
    ScratchFolder dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir.write("x.exe", padTo(cat(mzStub(1000), c.head), 1100));
    const ArchiveDetection d = DetectArchive(path, kZipCmntBufSize);
    EXPECT_EQ(d.kind, c.inside) << c.name << ": " << arcTypeDisplayName(d.kind);
    // atNA cases pass this guard too: their kind is found at the image end and its position
    // reported, although no self-extractor exists for it.
    if (c.inside != atUnknown) {
        // Offset 1000, where mzStub ends the image, is the 1-based start 1001.
        EXPECT_EQ(d.archiveStart, c.fixedStart != 0 ? c.fixedStart : 1001) << c.name;
        EXPECT_EQ(d.probe, DetectionProbe::ImageEnd);
    }
    EXPECT_EQ(d.embeddedZipOffset, 0);
}

TEST_P(Signatures, ClassifierAgreesWithTheFileProbes) {
    const SignatureCase& c = GetParam();
    const Bytes h = padTo(c.head, 4);
    // Packs the first four bytes little-endian, so "PK\3\4" becomes 0x04034B50; h[3] is widened
    // first because a byte of 0x80 or more shifted 24 bits as an int would overflow.
    const std::uint32_t v = h[0] | h[1] << 8 | h[2] << 16 | static_cast<std::uint32_t>(h[3]) << 24;
    EXPECT_EQ(ClassifySignature(v, SignaturePlace::FileStart).kind, c.atStart) << c.name;
    EXPECT_EQ(ClassifySignature(v, SignaturePlace::InsideExecutable).kind, c.inside) << c.name;
    // The fixed start is checked only at the file start; the image-end test above covers it behind
    // a stub.
    EXPECT_EQ(ClassifySignature(v, SignaturePlace::FileStart).fixedStart, c.fixedStart) << c.name;
}

// The table maps compress, freeze, pack and SCO heads to atGZip but not 0x1F 0x1F. ARC method
// bytes 1 to 9 are ARC at the file start, yet behind a stub only 8 and 9 give atArcExe. Bytes 0
// and 12 after 0x1A give nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, Signatures,
    testing::Values(
        SignatureCase{"zip", {'P', 'K', 3, 4}, atZIP, atZipExe},
        SignatureCase{"cab", {'M', 'S', 'C', 'F'}, atCAB, atNA},
        SignatureCase{"zip250", {0, 0, 0, 0x50}, atZip250, atZip250Exe},
        SignatureCase{"bh", {'B', 'H', 5, 7}, atBH, atBHExe},
        SignatureCase{"ha", {'H', 'A', 2, 0}, atHA, atNA},
        SignatureCase{"gzip", {0x1F, 0x8B, 8, 0}, atGZip, atNA},
        SignatureCase{"compress", {0x1F, 0x9D, 0x90}, atGZip, atNA},
        SignatureCase{"freeze", {0x1F, 0x9E}, atGZip, atNA},
        SignatureCase{"pack", {0x1F, 0x1E}, atGZip, atNA},
        SignatureCase{"sco compress", {0x1F, 0xA0}, atGZip, atNA},
        SignatureCase{"old pack is not taken", {0x1F, 0x1F}, atUnknown, atUnknown},
        SignatureCase{"arj", {0x60, 0xEA, 0x29, 0}, atARJ, atArjExe},
        SignatureCase{"zoo", {'Z', 'O', 'O', ' '}, atZOO, atNA},
        SignatureCase{"lha", {0x22, 0x95, '-', 'l', 'h', '5'}, atLHA, atLhaExe},
        SignatureCase{"rar", {'R', 'a', 'r', '!'}, atRAR, atRarExe},
        SignatureCase{"pak 10", {0x1A, 10, 'A'}, atPAK, atPakExe},
        SignatureCase{"pak 11", {0x1A, 11, 'A'}, atPAK, atPakExe},
        SignatureCase{"arc 30", {0x1A, 30, 'A'}, atARC, atNA},
        SignatureCase{"arc crunched 8", {0x1A, 8, 'A'}, atARC, atArcExe},
        SignatureCase{"arc squashed 9", {0x1A, 9, 'A'}, atARC, atArcExe},
        // Archives whose first member is stored, packed, squeezed or crunched (methods 1-7).
        SignatureCase{"arc old stored 1", {0x1A, 1, 'A'}, atARC, atUnknown},
        SignatureCase{"arc stored 2", {0x1A, 2, 'A'}, atARC, atUnknown},
        SignatureCase{"arc packed 3", {0x1A, 3, 'A'}, atARC, atUnknown},
        SignatureCase{"arc squeezed 4", {0x1A, 4, 'A'}, atARC, atUnknown},
        SignatureCase{"arc crunched 5", {0x1A, 5, 'A'}, atARC, atUnknown},
        SignatureCase{"arc crunched 6", {0x1A, 6, 'A'}, atARC, atUnknown},
        SignatureCase{"arc crunched 7", {0x1A, 7, 'A'}, atARC, atUnknown},
        SignatureCase{"arc end marker only", {0x1A, 0, 0, 0}, atUnknown, atUnknown},
        SignatureCase{"0x1A then 12", {0x1A, 12, 'A'}, atUnknown, atUnknown},
        SignatureCase{"arc sfx B7 92", {0xB7, 0x92}, atArcExe, atArcExe, 7717},
        SignatureCase{"arc sfx B7 DF", {0xB7, 0xDF}, atArcExe, atArcExe, 7717},
        SignatureCase{"FreeArc is not ARC", {'A', 'r', 'C', 1}, atUnknown, atUnknown},
        SignatureCase{"text", {'h', 'e', 'l', 'l', 'o'}, atUnknown, atUnknown},
        // Order matters: "PK" with other bytes is no ZIP, and "-l" at bytes 2-3 wins over
        // "Ra" only when it comes first in the table (it does).
        SignatureCase{"pk 1 2 is not a zip start", {'P', 'K', 1, 2}, atUnknown, atUnknown},
        SignatureCase{"Ra-l is lha", {'R', 'a', '-', 'l'}, atLHA, atLhaExe}),
    [](const testing::TestParamInfo<SignatureCase>& param) {
        // gtest parameter names may hold only letters, digits and underscores, so "pak 10" becomes
        // "pak_10"; the names in the table stay distinct after this.
        std::string n;
        for (const char* p = param.param.name; *p; ++p) n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return n;
    });

// ---- LHA headers whose size and checksum bytes read as another signature -----------

// A level-0 header's first bytes are its size and its checksum: a 31-byte header (a 9-character
// name) whose checksum is 0x8B starts like GZIP, a 26-byte one whose checksum is 8 like ARC. Its
// method id at bytes 2..6 makes it LHA all the same, at the start of a file and behind a stub.
struct LhaLookalike {
    const char* name;
    // The header size byte, put first, so that together with the checksum it forms another kind's
    // two-byte signature.
    std::uint8_t size;
    std::uint8_t checksum;
};

class LhaLookalikes : public testing::TestWithParam<LhaLookalike> {};

TEST_P(LhaLookalikes, AreLhaWhereverTheyAre) {
    const LhaLookalike& c = GetParam();
    // Size, checksum, the method id "-lh5-", then a few more header bytes; both ClassifySignature
    // and the two file probes must see LHA here.
    const Bytes head{c.size, c.checksum, '-', 'l', 'h', '5', '-', 0x10, 0, 0, 0};
    EXPECT_EQ(ClassifySignature(head, SignaturePlace::FileStart).kind, atLHA);
    EXPECT_EQ(ClassifySignature(head, SignaturePlace::InsideExecutable).kind, atLhaExe);
    ScratchFolder dir;
    ASSERT_TRUE(dir.ok());
    const ArchiveDetection plain = DetectArchive(dir.write("x.lzh", padTo(head, 64)), kZipCmntBufSize);
    EXPECT_EQ(plain.kind, atLHA) << arcTypeDisplayName(plain.kind);
    EXPECT_EQ(plain.archiveStart, 1);
    // The same head behind the 1000-byte stub must still be LHA, as atLhaExe at 1-based 1001.
    const ArchiveDetection behind = DetectArchive(dir.write("x.exe", padTo(cat(mzStub(1000), head), 1100)), kZipCmntBufSize);
    EXPECT_EQ(behind.kind, atLhaExe) << arcTypeDisplayName(behind.kind);
    EXPECT_EQ(behind.archiveStart, 1001);
}

// These names are already identifier-safe, so they serve as test names unchanged.
INSTANTIATE_TEST_SUITE_P(
    Table, LhaLookalikes,
    testing::Values(LhaLookalike{"gzip", 0x1F, 0x8B}, LhaLookalike{"compress", 0x1F, 0x9D},
                    LhaLookalike{"freeze", 0x1F, 0x9E}, LhaLookalike{"pack", 0x1F, 0x1E},
                    LhaLookalike{"sco_compress", 0x1F, 0xA0}, LhaLookalike{"arc_crunched", 0x1A, 8},
                    LhaLookalike{"arc_stored", 0x1A, 2}, LhaLookalike{"pak", 0x1A, 10},
                    LhaLookalike{"arc_folder", 0x1A, 30}, LhaLookalike{"arj", 0x60, 0xEA},
                    LhaLookalike{"rar", 'R', 'a'}, LhaLookalike{"ha", 'H', 'A'}, LhaLookalike{"zoo", 'Z', 'O'},
                    LhaLookalike{"arc_sfx", 0xB7, 0x92}),
    [](const testing::TestParamInfo<LhaLookalike>& param) { return std::string(param.param.name); });

// What is no method id stays what the table says: "-l" alone, or a letter or digit missing.
TEST(Detection, OnlyAWholeMethodIdOverridesTheTable) {
    // Each head starts 0x1F 0x8B, so only a complete lowercase "-lXX-" id at bytes 2 to 6 could
    // turn it into LHA.
    const Bytes cases[] = {
        {0x1F, 0x8B, '-', 'l', 'h', '5', 0},    // no closing '-'
        {0x1F, 0x8B, '-', 'l', 'H', '5', '-'},  // not lowercase
        {0x1F, 0x8B, '-', 'l', '5', 'h', '-'},  // a digit where the letter goes
        {0x1F, 0x8B, '-', 'l'},                 // too short to tell
    };
    for (const Bytes& head : cases) EXPECT_EQ(ClassifySignature(head, SignaturePlace::FileStart).kind, atGZip);
}

// ---- file-level rules ---------------------------------------------------------------

TEST(Detection, EmptyPathNeedsNoDisk) {
    // An empty path gives atNA rather than atFileError, with start 1, size 0 and a fixed date, and
    // no file is opened.
    const ArchiveDetection d = DetectArchive("", kZipCmntBufSize);
    EXPECT_EQ(d.kind, atNA);
    EXPECT_EQ(d.archiveStart, 1);
    EXPECT_EQ(d.archiveSize, 0);
    EXPECT_EQ(d.archiveDate, 29221u);
}

// A missing path, a folder and a FIFO must all be file errors; opening the FIFO for reading in
// blocking mode with no writer would hang this test instead of failing it.
TEST(Detection, UnopenableAndShortFilesAreFileErrors) {
    ScratchFolder dir;
    ASSERT_TRUE(dir.ok());
    EXPECT_EQ(DetectArchive(dir.file("missing.zip"), kZipCmntBufSize).kind, atFileError);
    EXPECT_EQ(DetectArchive(dir.path(), kZipCmntBufSize).kind, atFileError) << "a folder";
    ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0600), 0);
    EXPECT_EQ(DetectArchive(dir.file("pipe"), kZipCmntBufSize).kind, atFileError) << "a pipe, without blocking";

    // Five bytes are too few even when they begin with a ZIP signature, yet the size is still
    // reported; six bytes are the smallest length accepted.
    const ArchiveDetection five = DetectArchive(dir.write("five.zip", Bytes{'P', 'K', 3, 4, 0}), kZipCmntBufSize);
    EXPECT_EQ(five.kind, atFileError);
    EXPECT_EQ(five.archiveSize, 5);
    EXPECT_EQ(DetectArchive(dir.write("empty.zip", Bytes{}), kZipCmntBufSize).kind, atFileError);
    const ArchiveDetection six = DetectArchive(dir.write("six.zip", Bytes{'P', 'K', 3, 4, 0, 0}), kZipCmntBufSize);
    EXPECT_EQ(six.kind, atZIP);
    EXPECT_EQ(six.archiveStart, 1);
    EXPECT_EQ(six.probe, DetectionProbe::FileStart);
    EXPECT_FALSE(six.closeFailed);
}

TEST(Detection, ComponentPathsUseBackslashes) {
    ScratchFolder dir;
    ASSERT_TRUE(dir.ok());
    const std::string host = dir.write("a.zip", Bytes{'P', 'K', 3, 4, 0, 0});
    // Every separator in the absolute path becomes a backslash; detection must still open the same
    // file and classify it.
    std::string component = host;
    for (char& c : component)
        if (c == '/') c = '\\';
    EXPECT_EQ(DetectArchive(component, kZipCmntBufSize).kind, atZIP);
}

TEST(Detection, ArchiveDateIsTheFilesLocalDosStamp) {
    ScratchFolder dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir.write("dated.zip", Bytes{'P', 'K', 3, 4, 0, 0});
    // Sets both the access and modification times to a local time, with tm_isdst = -1 so that
    // mktime decides whether DST applies, then returns the stamp detection reports.
    auto stampAt = [&](int year, int month, int day, int hour, int minute, int second) {
        std::tm t{};
        t.tm_year = year - 1900;
        t.tm_mon = month - 1;
        t.tm_mday = day;
        t.tm_hour = hour;
        t.tm_min = minute;
        t.tm_sec = second;
        t.tm_isdst = -1;
        const utimbuf times{std::mktime(&t), std::mktime(&t)};
        EXPECT_EQ(::utime(path.c_str(), &times), 0);
        return DetectArchive(path, kZipCmntBufSize).archiveDate;
    };
    // DOS layout: date = (year - 1980) << 9 | month << 5 | day in the high half, time = hour << 11
    // | minute << 5 | second / 2 in the low half; 2021 gives 41, and 9 seconds give 4.
    EXPECT_EQ(stampAt(2021, 3, 4, 5, 6, 9), (41u << 9 | 3u << 5 | 4u) << 16 | (5u << 11 | 6u << 5 | 4u));
    // 1980-01-01 00:00:00 gives date 0 << 9 | 1 << 5 | 1 = 0x21 and time 0, hence 0x00210000.
    EXPECT_EQ(stampAt(1980, 1, 1, 0, 0, 0), 0x00210000u);
    EXPECT_EQ(stampAt(1975, 6, 1, 12, 0, 0), 0x00210000u) << "before 1980 clamps to its start";
}

// ---- TAR, known by its header checksum and its name -----------------------------------

Bytes tarHeader(const std::string& name, char type, std::size_t size) {
    // A 512-byte header block: name at 0, mode, uid and gid at 100, 108 and 116, size at 124,
    // mtime at 136, type at 156 and magic at 257; zero fill supplies the terminators.
    Bytes h(512, 0);
    std::copy(name.begin(), name.end(), h.begin());
    auto field = [&](std::size_t at, const std::string& text) { std::copy(text.begin(), text.end(), h.begin() + static_cast<std::ptrdiff_t>(at)); };
    field(100, "0000644");
    field(108, "0001750");
    field(116, "0001750");
    char octal[16];
    // The size as eleven octal digits; 5 gives "00000000005".
    std::snprintf(octal, sizeof octal, "%011o", static_cast<unsigned>(size));
    field(124, octal);
    field(136, "14712345670");
    h[156] = static_cast<std::uint8_t>(type);
    field(257, "ustar  ");
    unsigned sum = 0;
    // The checksum sums every byte of the block, counting the eight checksum bytes at 148 to 155
    // as blanks, so it can be computed before that field is written.
    for (std::size_t i = 0; i < 512; ++i) sum += (i >= 148 && i < 156) ? ' ' : h[i];
    std::snprintf(octal, sizeof octal, "%06o", sum);
    // Six octal digits plus snprintf's NUL fill 148 to 154, and the blank at 155 completes the
    // field.
    field(148, octal);
    h[155] = ' ';
    return h;
}

// The result is an optional volume label block, a member header, one data block holding "hello",
// then two zero blocks: 2048 bytes, or 2560 with the label.
Bytes tarArchive(bool volumeLabel) {
    Bytes t;
    if (volumeLabel) t = tarHeader("BACKUP 7", 'V', 0);
    t = cat(t, tarHeader("a.txt", '0', 5));
    t = cat(t, padTo(Bytes{'h', 'e', 'l', 'l', 'o'}, 512));
    return padTo(t, t.size() + 1024);
}

struct TarCase {
    const char* fileName;
    bool volumeLabel;
    TArcType kind;
    std::int64_t start;
};

class TarDetection : public testing::TestWithParam<TarCase> {};

// A folder named d.tar is created first, so "d.tar/inner" tests a file without the extension
// inside a folder that has it; names are matched case-insensitively, and only a final ".tar"
// counts.
TEST_P(TarDetection, NeedsTheExtensionAndAValidChecksum) {
    const TarCase& c = GetParam();
    ScratchFolder dir;
    ASSERT_TRUE(dir.ok());
    std::filesystem::create_directory(dir.file("d.tar"));
    const ArchiveDetection d = DetectArchive(dir.write(c.fileName, tarArchive(c.volumeLabel)), kZipCmntBufSize);
    EXPECT_EQ(d.kind, c.kind) << c.fileName;
    EXPECT_EQ(d.archiveStart, c.start) << c.fileName;
}

// Names are taken from the parameter index, since no name generator is given.
INSTANTIATE_TEST_SUITE_P(Names, TarDetection,
                         testing::Values(TarCase{"X.TAR", false, atTAR, 1}, TarCase{"x.tar", false, atTAR, 1},
                                         TarCase{"x.Tar", true, atTAR, 513}, TarCase{"X.DAT", false, atUnknown, 1},
                                         TarCase{"X.TARX", false, atUnknown, 1}, TarCase{"TAR", false, atUnknown, 1},
                                         TarCase{"d.tar/inner", false, atUnknown, 1},
                                         TarCase{"x.tar.gz", false, atUnknown, 1}));

// Each case keeps the .tar name, so only the block contents decide.
TEST(Detection, TarRefusals) {
    ScratchFolder dir;
    ASSERT_TRUE(dir.ok());
    Bytes bad = tarArchive(false);
    bad[0] ^= 1;  // the checksum no longer matches
    EXPECT_EQ(DetectArchive(dir.write("bad.tar", bad), kZipCmntBufSize).kind, atUnknown);
    Bytes badLabelled = tarArchive(true);
    // Damages the member header after a valid label; the label alone does not make a TAR, and the
    // start falls back to 1.
    badLabelled[512] ^= 1;
    const ArchiveDetection d = DetectArchive(dir.write("badlabel.tar", badLabelled), kZipCmntBufSize);
    EXPECT_EQ(d.kind, atUnknown);
    EXPECT_EQ(d.archiveStart, 1);
    // 512 bytes are not enough: the file must be larger than one block.
    EXPECT_EQ(DetectArchive(dir.write("one.tar", tarHeader("a", '0', 0)), kZipCmntBufSize).kind, atUnknown);
    // A label and nothing after it.
    EXPECT_EQ(DetectArchive(dir.write("label.tar", padTo(tarHeader("L", 'V', 0), 700)), kZipCmntBufSize).kind, atUnknown);
    // A block of zeros sums to 256 (the blanks of the checksum field), not 0.
    EXPECT_EQ(DetectArchive(dir.write("zeros.tar", Bytes(2048, 0)), kZipCmntBufSize).kind, atUnknown);
}

// Runs the real tar and gzip tools; a gzip-compressed tar is reported as GZIP whatever it holds,
// and a tar copied to .dat is not recognised.
TEST(Detection, TarMadeByTar) {
    if (!haveTool("tar")) GTEST_SKIP() << "tar is not installed";
    ScratchFolder dir;
    ASSERT_TRUE(dir.ok());
    dir.write("a.txt", std::string("some text\n"));
    ASSERT_TRUE(runQuiet("cd '" + dir.path() + "' && tar -cf plain.tar a.txt && tar -V 'VOLUME 1' -cf label.TAR a.txt"
                         " && cp plain.tar plain.dat && gzip -c plain.tar > x.tgz"));
    EXPECT_EQ(DetectArchive(dir.file("plain.tar"), kZipCmntBufSize).kind, atTAR);
    EXPECT_EQ(DetectArchive(dir.file("plain.dat"), kZipCmntBufSize).kind, atUnknown);
    EXPECT_EQ(DetectArchive(dir.file("x.tgz"), kZipCmntBufSize).kind, atGZip);
    const ArchiveDetection label = DetectArchive(dir.file("label.TAR"), kZipCmntBufSize);
    EXPECT_EQ(label.kind, atTAR);
    // tar -V writes a label block first, so the first member starts at offset 512, which is
    // 1-based 513.
    EXPECT_EQ(label.archiveStart, 513);
}

// ---- self-extracting executables ------------------------------------------------------

// strings32.exe has string resource 1 "12345" and 2 "hello" (tests/fixtures/detect).
Bytes stubWithArchiveAt12345(const Bytes& archive) {
    // The stub's resource 1 reads "12345", and padding the stub to 12345 bytes puts the archive at
    // that offset, which is 1-based 12346; EXPECT is used because ASSERT cannot appear in a
    // function that returns a value.
    const Bytes stub = fixture("strings32.exe");
    EXPECT_FALSE(stub.empty());
    return cat(padTo(stub, 12345), archive);
}

TEST(DetectionExecutable, ResourceOffsetFindsAnArjArchive) {
    ScratchFolder dir;
    ASSERT_TRUE(dir.ok());
    const Bytes arj = readWholeFile(sharedFixture("arj/t.arj"));
    ASSERT_FALSE(arj.empty());
    const ArchiveDetection d = DetectArchive(dir.write("sfx.exe", stubWithArchiveAt12345(arj)), kZipCmntBufSize);
    EXPECT_EQ(d.kind, atArjExe);
    EXPECT_EQ(d.archiveStart, 12346);
    EXPECT_EQ(d.embeddedZipOffset, 0);
    // Only the resource-offset stage is needed here, and embeddedZipOffset stays 0 for a kind
    // other than ZIP.
    EXPECT_EQ(d.probe, DetectionProbe::ResourceOffset);
}

TEST(DetectionExecutable, ResourceOffsetOfAZipIsRemembered) {
    ScratchFolder dir;
    ASSERT_TRUE(dir.ok());
    const Bytes zip = readWholeFile(sharedFixture("zip/test_read_format_zip_msdos.zip"));
    ASSERT_FALSE(zip.empty());
    const ArchiveDetection d = DetectArchive(dir.write("sfx.exe", stubWithArchiveAt12345(zip)), kZipCmntBufSize);
    EXPECT_EQ(d.kind, atZipExe);
    EXPECT_EQ(d.archiveStart, 12346);
    // For a ZIP found this way, embeddedZipOffset keeps the 0-based 12345 alongside the 1-based
    // start 12346.
    EXPECT_EQ(d.embeddedZipOffset, 12345);
}

TEST(DetectionExecutable, ResourceOffsetAtAKindWithoutSelfExtractorIsNotAvailable) {
    ScratchFolder dir;
    ASSERT_TRUE(dir.ok());
    const ArchiveDetection d =
        DetectArchive(dir.write("sfx.exe", stubWithArchiveAt12345(padTo(Bytes{'M', 'S', 'C', 'F'}, 100))), kZipCmntBufSize);
    // MSCF at the resource offset is recognised but has no self-extracting kind, so atNA is
    // reported with the start still recorded.
    EXPECT_EQ(d.kind, atNA);
    EXPECT_EQ(d.archiveStart, 12346);
}

// Resource 1 points at nothing known, resource 2 is not a number: stage 1 ends, and the
// end scan finds the ZIP appended after the padding (made with absolute offsets).
TEST(DetectionExecutable, FallsThroughTheResourcesToTheOtherProbes) {
    ScratchFolder dir;
    ASSERT_TRUE(dir.ok());
    Bytes zip;
    const Bytes name{'a'};
    // The local header goes at absolute offset 13000, and the central directory follows it; its
    // offset and size are computed from the bytes written so far.
    const std::uint32_t localAt = 13000;
    ZipLocalHeader lh;
    appendLocalRecord(zip, lh, name);
    ZipCentralHeader ch;
    ch.localHeaderOffset = localAt;
    const auto cdAt = static_cast<std::uint32_t>(localAt + zip.size());
    appendCentralRecord(zip, ch, name);
    ZipEndRecord end;
    end.totalEntries = end.entriesOnDisk = 1;
    end.centralDirectoryOffset = cdAt;
    // One central header plus its one-byte name "a".
    end.centralDirectorySize = kZipCentralHeaderSize + 1;
    appendEndRecord(zip, end);
    const Bytes file = cat(padTo(fixture("strings32.exe"), localAt), zip);
    const ArchiveDetection d = DetectArchive(dir.write("sfx.exe", file), kZipCmntBufSize);
    EXPECT_EQ(d.kind, atZipExe);
    EXPECT_EQ(d.archiveStart, localAt + 1);
    // The scan finds the first member at 13000 from the absolute offsets, and embeddedZipOffset
    // stays 0 because the resource offset did not match.
    EXPECT_EQ(d.embeddedZipOffset, 0);
    EXPECT_EQ(d.probe, DetectionProbe::ZipDirectoryScan);
}

TEST(DetectionExecutable, ImageEndSkipsTwoBytesBeforeAnArjHeader) {
    ScratchFolder dir;
    ASSERT_TRUE(dir.ok());
    // Two zero bytes sit between the image end and the ARJ header, so the archive is reported at
    // offset 1002, which is 1-based 1003.
    const Bytes file = padTo(cat(mzStub(1000), Bytes{0, 0, 0x60, 0xEA, 0x29, 0}), 1100);
    const ArchiveDetection d = DetectArchive(dir.write("arj.exe", file), kZipCmntBufSize);
    EXPECT_EQ(d.kind, atArjExe);
    EXPECT_EQ(d.archiveStart, 1003);
}

TEST(DetectionExecutable, ImageEndOutsideTheFileIsIgnored) {
    ScratchFolder dir;
    ASSERT_TRUE(dir.ok());
    Bytes file = padTo(Bytes{'M', 'Z', 0, 0, 0, 0}, 200);  // zero pages: the end lies before the file
    EXPECT_EQ(DetectArchive(dir.write("zero.exe", file), kZipCmntBufSize).kind, atUnknown);
    file[4] = 0xFF;
    file[5] = 0xFF;  // far past the end
    EXPECT_EQ(DetectArchive(dir.write("far.exe", file), kZipCmntBufSize).kind, atUnknown);
    // The stub and "PK" make 1002 bytes, so padTo leaves the length unchanged and the four-byte
    // signature is cut after two bytes.
    file = padTo(cat(mzStub(1000), Bytes{'P', 'K'}), 1002);  // a signature cut by the end of file
    EXPECT_EQ(DetectArchive(dir.write("cut.exe", file), kZipCmntBufSize).kind, atUnknown);
}

TEST(DetectionExecutable, PlainExecutablesAreUnknown) {
    ScratchFolder dir;
    ASSERT_TRUE(dir.ok());
    // Neither a plain executable nor ones carrying string resources may match any stage, and the
    // probe must be None.
    for (const char* name : {"plain32.exe", "strings32.exe", "strings64.exe"}) {
        const ArchiveDetection d = DetectArchive(dir.write(name, fixture(name)), kZipCmntBufSize);
        EXPECT_EQ(d.kind, atUnknown) << name;
        EXPECT_EQ(d.probe, DetectionProbe::None) << name;
    }
}

// A ZIP in an executable is found from its end record by the ZIP format unit's one rule:
// a comment of any length (ZipCmntBufSize does not bound the search), offsets adjusted to
// the stub ("zip -A") or counting from the archive itself.
TEST(DetectionExecutable, ZipFoundFromItsEndRecord) {
    if (!haveTool("zip")) GTEST_SKIP() << "Info-ZIP zip is not installed";
    ScratchFolder dir;
    ASSERT_TRUE(dir.ok());
    dir.write("a.txt", std::string("member text\n"));
    dir.write("stub.exe", fixture("plain32.exe"));
    // A 40000-byte comment, far above the 2000-byte buffer, between the central directory and the
    // search's starting point at the file end.
    const std::string comment(40000, 'c');
    dir.write("comment.txt", comment);
    ASSERT_TRUE(runQuiet("cd '" + dir.path() + "' && zip -q -X bare.zip a.txt && cp bare.zip commented.zip"
                         " && zip -q -z commented.zip < comment.txt"
                         " && cat stub.exe bare.zip > bare.exe && zip -q -A bare.exe"
                         " && cat stub.exe commented.zip > commented.exe && zip -q -A commented.exe"
                         " && cat stub.exe bare.zip > unadjusted.exe"));
    const std::int64_t stubSize = static_cast<std::int64_t>(fixture("plain32.exe").size());

    for (const char* name : {"bare.exe", "commented.exe", "unadjusted.exe"}) {
        // Each file is detected with a buffer of 0 and of 2000; the result must be the same, with
        // the first member right after the stub.
        for (const int bufSize : {0, kZipCmntBufSize}) {
            const ArchiveDetection d = DetectArchive(dir.file(name), bufSize);
            EXPECT_EQ(d.kind, atZipExe) << name;
            EXPECT_EQ(d.archiveStart, stubSize + 1) << name << ": where the first member really starts";
            EXPECT_EQ(d.probe, DetectionProbe::ZipDirectoryScan) << name;
        }
    }
}

// A ZIP directory in a small executable; a file with no end record is no ZIP.
TEST(DetectionExecutable, EndScanOnASmallFile) {
    ScratchFolder dir;
    ASSERT_TRUE(dir.ok());
    Bytes file = padTo(Bytes{'M', 'Z', 0, 0, 0, 0}, 100);
    Bytes zip;
    ZipCentralHeader ch;
    // The central record points at offset 6 inside the MZ filler; no local header is written
    // there, and the expected start 7 is simply that offset made 1-based.
    ch.localHeaderOffset = 6;
    appendCentralRecord(zip, ch, Bytes{'n'});
    ZipEndRecord end;
    end.totalEntries = end.entriesOnDisk = 1;
    // The directory begins right after the 100-byte stub; its size is the one record just
    // appended, 46 + 1 bytes.
    end.centralDirectoryOffset = 100;
    end.centralDirectorySize = static_cast<std::uint32_t>(zip.size());
    appendEndRecord(zip, end);
    file = cat(file, zip);  // 100 + 47 + 22 = 169 bytes
    const ArchiveDetection d = DetectArchive(dir.write("small.exe", file), kZipCmntBufSize);
    EXPECT_EQ(d.kind, atZipExe);
    EXPECT_EQ(d.archiveStart, 7);
    // A 76-byte file that starts with MZ and holds no end record must stay unknown.
    EXPECT_EQ(DetectArchive(dir.write("tiny.exe", padTo(Bytes{'M', 'Z'}, 76)), kZipCmntBufSize).kind, atUnknown);
}

// Damaged executables: every prefix of a self-extractor, and every byte of its headers
// set to 0xFF, must classify without reading outside the file (the sanitizer build checks).
// One file is cut and patched in place: rewriting it for every case would cost more than
// all the detections.
TEST(DetectionExecutable, SurvivesTruncationAndDamage) {
    ScratchFolder dir;
    ASSERT_TRUE(dir.ok());
    const Bytes arj = readWholeFile(sharedFixture("arj/t.arj"));
    const Bytes whole = stubWithArchiveAt12345(arj);
    const std::string path = dir.write("sfx.exe", whole);
    const int fd = ::open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    // Runs from size - 1 down to 0 on the same descriptor, so each step removes one more byte of
    // the file.
    for (std::size_t n = whole.size(); n-- > 0;) {
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(n)), 0);
        const ArchiveDetection d = DetectArchive(path, kZipCmntBufSize);
        // The ARJ marker is read as four bytes at offset 12345, so 12349 bytes are the least that
        // still give atArjExe; shorter files may be unknown or, below six bytes, a file error.
        if (n >= 12345 + 4) {
            EXPECT_EQ(d.kind, atArjExe) << n;
        } else {
            EXPECT_TRUE(d.kind == atUnknown || d.kind == atFileError) << n << " " << arcTypeDisplayName(d.kind);
        }
    }
    // After the truncation loop the file is empty; writing the whole image at 0 restores it before
    // the byte damage starts.
    ASSERT_EQ(::pwrite(fd, whole.data(), whole.size(), 0), static_cast<ssize_t>(whole.size()));
    const std::uint8_t ff = 0xFF;
    // Each of the first 4096 bytes in turn is set to 0xFF, detected and restored; the result is
    // ignored, since only bounds-safe reading is checked.
    for (std::size_t i = 0; i < 4096; ++i) {
        ASSERT_EQ(::pwrite(fd, &ff, 1, static_cast<off_t>(i)), 1);
        (void)DetectArchive(path, kZipCmntBufSize);
        ASSERT_EQ(::pwrite(fd, &whole[i], 1, static_cast<off_t>(i)), 1);
    }
    ::close(fd);
    // The final detection shows that every patched byte was put back.
    EXPECT_EQ(DetectArchive(path, kZipCmntBufSize).kind, atArjExe);
}

// ---- the public archives ----------------------------------------------------------------

struct PublicCase {
    const char* file;
    TArcType kind;
    // Checked only when positive.
    std::int64_t start;  // -1: not checked (meaningless for the kind)
};

class PublicArchives : public testing::TestWithParam<PublicCase> {};

TEST_P(PublicArchives, Detected) {
    const PublicCase& c = GetParam();
    const std::string path = sharedFixture(c.file);
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "public fixture missing: " << c.file;
    const ArchiveDetection d = DetectArchive(path, kZipCmntBufSize);
    EXPECT_EQ(d.kind, c.kind) << c.file << ": " << arcTypeDisplayName(d.kind);
    if (c.start > 0) {
        EXPECT_EQ(d.archiveStart, c.start) << c.file;
    }
    // The reported size must equal the file's size on disk.
    EXPECT_EQ(d.archiveSize, static_cast<std::int64_t>(std::filesystem::file_size(path)));
}

INSTANTIATE_TEST_SUITE_P(
    Shared, PublicArchives,
    testing::Values(PublicCase{"arc/ARC521P.ARC", atARC, 1}, PublicCase{"arc/ARC601.ARC", atARC, 1},
                    PublicCase{"arc/PAK100.PAK", atPAK, 1},
                    // FreeArc, a different format that merely shares the extension.
                    PublicCase{"arc/TESTfree.arc", atUnknown, 1},
                    // First members stored (method 2): recognised only with the mend.
                    PublicCase{"arc/p.arc", atARC, 1}, PublicCase{"arc/t.arc", atARC, 1},
                    PublicCase{"arj/ARJ020B.ARJ", atARJ, 1}, PublicCase{"arj/t.arj", atARJ, 1},
                    PublicCase{"cab/TEST.cab", atCAB, 1}, PublicCase{"cab/test_read_format_cab_multi.p2.cab", atCAB, 1},
                    PublicCase{"compress/test_C1_sco.Z", atGZip, 1}, PublicCase{"compress/test_C1_pack.z", atGZip, 1},
                    PublicCase{"compress/test_C1_old.F", atGZip, 1},
                    PublicCase{"compress/test_C1_pack_old.z", atUnknown, 1},
                    PublicCase{"lzh/LH5.LZH", atLHA, 1}, PublicCase{"lzh/test_read_format_lha_header3.lzh", atLHA, 1},
                    PublicCase{"rar/RAR250.RAR", atRAR, 1}, PublicCase{"rar/test_read_format_rar5_stored.rar", atRAR, 1},
                    PublicCase{"zip/PKZ80A1.ZIP", atZIP, 1},
                    PublicCase{"zip/test_read_format_zip_winzip_aes128.zip", atZIP, 1},
                    PublicCase{"zoo/TEST.zoo", atZOO, 1},
                    // A RAR self-extractor with a Windows stub: no offset in string resources
                    // 1-4, the MZ image end lies inside the PE, and there is no ZIP directory;
                    // the archive is found by its marker.
                    PublicCase{"rar/test_read_format_rar_sfx.exe", atRarExe, 98817},
                    // A ZIP behind 1024 bytes that do not start with "MZ": found from its end
                    // record, data in front.
                    PublicCase{"zip/test_read_format_zip_sfx.exe", atZipExe, 1025}),
    [](const testing::TestParamInfo<PublicCase>& param) {
        // Slashes and dots in the fixture path become underscores, so "arc/ARC601.ARC" names the
        // test arc_ARC601_ARC.
        std::string n;
        for (const char* p = param.param.file; *p; ++p) n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return n;
    });

} // namespace
} // namespace varno
