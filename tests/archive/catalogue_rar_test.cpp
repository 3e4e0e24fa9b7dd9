// RAR walker and format unit: every public RAR archive (RAR 2.0, 2.9, 4 and 5; solid,
// multi-volume, self-extracting, encrypted members and headers; DOS, Windows and Unix hosts)
// listed through TVevAR against `7z l -slt`, and hand-made blocks for what the fixtures do
// not hold: every block type skipped by its own sizes, large files, Unicode names, volume
// sets, and hostile sizes.
#include <gtest/gtest.h>

#include <sstream>

#include "archive/catalogue/header_fields.hpp"
#include "archive/formats/rar.hpp"
#include "catalogue_builders.hpp"
#include "catalogue_test_context.hpp"
#include "codecs/crc.hpp"
#include "common/run_program.hpp"
#include "common/scoped_temp_dir.hpp"
#include "common/scoped_time_zone.hpp"
#include "common/scratch_folder.hpp"
#include "platform/datetime.hpp"
#include "vevar_listing.hpp"

namespace varno::testing {
namespace {

using varno::test::ScopedTempDir;
using varno::test::haveTool;

// ---- hand-made RAR 1.5-4 blocks ---------------------------------------------------------

Bytes rarBlock(int type, unsigned flags, const Bytes& body, std::size_t dataBytes = 0) {
    // Builds one RAR 1.5-4 block: a 7-byte header (two CRC bytes, type, 16-bit flags, 16-bit
    // header size), then the body, then dataBytes filler bytes of 0x5A. The header size counts
    // only the 7 header bytes and the body, not the filler, so an empty body gives a size of 7.
    Bytes b;
    put16(b, 0);  // CRC, patched
    put8(b, type);
    put16(b, flags);
    put16(b, static_cast<unsigned>(7 + body.size()));
    b.insert(b.end(), body.begin(), body.end());
    // The CRC covers everything from the type byte to the end of the body, and only its low 16
    // bits are stored, little-endian, in the first two bytes.
    const std::uint32_t crc = crc32(std::span<const std::uint8_t>(b).subspan(2));
    b[0] = static_cast<std::uint8_t>(crc);
    b[1] = static_cast<std::uint8_t>(crc >> 8);
    // The filler stands for the packed data that follows a header. Its length is whatever the
    // caller declares in the body, for example a file block's packed size.
    b.insert(b.end(), dataBytes, 0x5A);
    return b;
}

// One file header to build. The defaults give a stored-CRC value the tests can recognise, method
// 0x33 (expected as "Normal") and attribute 0x20.
struct Rar4File {
    Rar4File(std::string n, std::uint64_t p, std::uint64_t u, unsigned f = 0)
        : name(std::move(n)), packed(p), unpacked(u), flags(f) {}
    std::string name;  // raw name field
    std::uint64_t packed, unpacked;
    unsigned flags;
    std::uint32_t crc = 0xC0FFEE11;
    int method = 0x33;
    std::uint32_t attributes = 0x20;
    bool withData = true;
};

// Lays out the 25 fixed bytes of a file header: packed and unpacked sizes, host 2, CRC, stamp,
// version 29, method, name length and attributes. With kLarge, the high halves of both sizes
// follow, then the raw name. Bit 0x8000 is always ORed into the flags.
Bytes rar4FileBlock(const Rar4File& f) {
    Bytes body;
    // Only the low 32 bits go here; sizes above 4 GiB rely on the kLarge high halves written
    // below.
    put32(body, static_cast<std::uint32_t>(f.packed));
    put32(body, static_cast<std::uint32_t>(f.unpacked));
    put8(body, 2);  // Win32
    put32(body, f.crc);
    put32(body, kStamp);
    put8(body, 29);
    put8(body, f.method);
    put16(body, static_cast<unsigned>(f.name.size()));
    put32(body, f.attributes);
    if (f.flags & rar::flag15::kLarge) {
        put32(body, static_cast<std::uint32_t>(f.packed >> 32));
        put32(body, static_cast<std::uint32_t>(f.unpacked >> 32));
    }
    putText(body, f.name);
    // With withData false the header still claims its packed size but no bytes follow. This lets
    // sizes far larger than memory be described.
    return rarBlock(0x74, 0x8000 | f.flags, body, f.withData ? static_cast<std::size_t>(f.packed) : 0);
}

// Assembles the 7-byte marker and a main header (type 0x73) whose body is 6 zero bytes plus
// mainExtra, then the given blocks in order. With no extra bytes the main header takes 13 bytes,
// which the offsets in the hostile-size test rely on.
Bytes rar4Archive(const std::vector<Bytes>& blocks, unsigned mainFlags = 0, const Bytes& mainExtra = {}) {
    Bytes b{'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};
    Bytes main(6, 0);
    main.insert(main.end(), mainExtra.begin(), mainExtra.end());
    const Bytes m = rarBlock(0x73, mainFlags, main);
    b.insert(b.end(), m.begin(), m.end());
    for (const Bytes& block : blocks) b.insert(b.end(), block.begin(), block.end());
    return b;
}

// End-of-archive block (0x7B) with flag 0x4000 and no body. The volume test passes flag 1 on
// volumes that are followed by another.
Bytes rar4End(unsigned flags = 0) { return rarBlock(0x7B, 0x4000 | flags, {}); }

// Collects member names in walk order so that a whole listing can be compared in one assertion.
std::vector<std::string> names(const std::vector<CatalogueEntry>& members) {
    std::vector<std::string> out;
    for (const CatalogueEntry& e : members) out.push_back(e.fileName);
    return out;
}

TEST(RarFormat, UnicodeNamesDecodeEveryForm) {
    const Bytes oem{'a', 'b', 'c', 'd', 'e', 'f', 'g'};
    // a (byte), U+0431 (byte + high byte 04), U+20AC (two bytes), then "de" copied from the
    // DOS name, then 'f' + 1 and 'g' + 1 with the correction form (high byte kept).
    const Bytes encoded{0x04, 0b00011011, 'a', 0x31, 0xAC, 0x20, 0x00, 0b11000000, 0x80, 0x01};
    // The expected text is the UTF-8 form of the characters listed in the comment above, for
    // example U+0431 as D0 B1 and U+20AC as E2 82 AC.
    EXPECT_EQ(rar::decodeUnicodeName(oem, encoded), "a\xD0\xB1\xE2\x82\xAC" "de" "\xD1\xA7\xD1\xA8");
    // Cut anywhere, the decoder stops without reading past its input.
    for (std::size_t n = 0; n < encoded.size(); ++n)
        (void)rar::decodeUnicodeName(oem, std::span<const std::uint8_t>(encoded).first(n));
    // With an empty DOS name and a flag byte of 0xFF, every form is the one that copies from or
    // corrects the DOS name, so nothing is produced.
    EXPECT_EQ(rar::decodeUnicodeName({}, Bytes{0, 0xFF, 0xFF, 0xFF, 0xFF}), "");
}

// readVint takes 7 bits per byte, low group first, continuing while the top bit is set. For
// example, 0xFF 0x01 gives 0x7F + (1 << 7) = 255.
TEST(RarFormat, VariableLengthIntegersAndVolumeNames) {
    std::size_t pos = 0;
    const Bytes v{0x05, 0xFF, 0x01, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01};
    EXPECT_EQ(rar::readVint(v, pos), 5u);
    EXPECT_EQ(rar::readVint(v, pos), 255u);
    EXPECT_FALSE(rar::readVint(v, pos).has_value());  // eleven bytes
    pos = 0;
    // The last byte still has its continuation bit set and the input ends, so no value is
    // returned.
    EXPECT_FALSE(rar::readVint(Bytes{0x80, 0x80}, pos).has_value());
    // With new naming, the digit run before ".rar" is incremented with carry and keeps its width:
    // 0009 becomes 0010, while 99 becomes 100.
    EXPECT_EQ(rar::nextVolumeName("\\d\\x.part1.rar", true), "\\d\\x.part2.rar");
    EXPECT_EQ(rar::nextVolumeName("x.part0009.rar", true), "x.part0010.rar");
    EXPECT_EQ(rar::nextVolumeName("x.part99.rar", true), "x.part100.rar");
    // With old naming, ".rar" becomes ".r00" in the name's own case, the digits count up, and
    // ".r99" rolls over to ".s00". A name with no extension gives an empty string.
    EXPECT_EQ(rar::nextVolumeName("X.RAR", false), "X.R00");
    EXPECT_EQ(rar::nextVolumeName("x.r09", false), "x.r10");
    EXPECT_EQ(rar::nextVolumeName("x.r99", false), "x.s00");
    EXPECT_EQ(rar::nextVolumeName("x", false), "");
    // The input is in 100-nanosecond FILETIME ticks. The constant is the 1601-to-1970 offset, so
    // one day (864000000000 ticks) past it maps to Unix time 86400.
    EXPECT_EQ(rar::fileTimeToUnix(116444736000000000ull + 10000000ull * 86400), 86400);
}

// Old comment, sub-block, recovery and service blocks are skipped by their own sizes; a RAR 2
// main-header comment shows as the fixed text; large files keep their high sizes; a stored
// file comment is shown.
TEST(RarWalker, EveryBlockTypeIsSkippedByItsOwnSizes) {
    // Both sizes are above 4 GiB, so they survive only through the kLarge high halves. No data is
    // appended because 5 GiB cannot be materialised.
    Rar4File big{"BIG.ISO", (std::uint64_t{5} << 32) + 7, (std::uint64_t{6} << 32) + 9, rar::flag15::kLarge};
    big.withData = false;
    Rar4File plain{"DIR\\PLAIN.TXT", 10, 20};
    Rar4File folder{"DIR", 0, 0, rar::flag15::kDirectoryMask};
    folder.method = 0x30;
    folder.attributes = 0x10;
    Rar4File secret{"SECRET", 16, 5, rar::flag15::kEncrypted};
    // With kUnicodeName, the name field holds the DOS name "abc", a zero byte, then the encoded
    // form. Here that is high byte 0x04 and flag 0x10, giving forms 00, 01, 00: 'a', 0x31 with
    // high byte 04 (U+0431), and 'c'.
    Rar4File unicode{std::string("abc\0", 4) + std::string("\x04\x10" "a\x31" "c", 5), 1, 1, rar::flag15::kUnicodeName};
    // kUnicodeName is set but there is no zero byte, and the expected name is these same bytes
    // unchanged.
    Rar4File utf8{"caf\xC3\xA9", 1, 1, rar::flag15::kUnicodeName};
    Rar4File commented{"NOTE", 2, 2, rar::flag15::kFileComment};
    Bytes comment;  // the RAR 2 comment sub-block: 13 bytes, then the text, stored
    put16(comment, 0);
    put8(comment, 0x75);
    put16(comment, 0);
    // The sub-block's header size is its 13 fixed bytes plus the 5 text bytes. The next field is
    // the text's length, 5.
    put16(comment, 13 + 5);
    put16(comment, 5);
    put8(comment, 15);
    put8(comment, 0x30);
    put16(comment, 0);
    putText(comment, "hello");
    Bytes commentedBlock = rar4FileBlock(commented);
    // The sub-block goes after the header's 7 bytes, the 25 fixed bytes and the 4 bytes of "NOTE",
    // which puts it between the name and the data.
    commentedBlock.insert(commentedBlock.begin() + 7 + 25 + 4, comment.begin(), comment.end());
    // Only the low byte of the header size is patched (54 fits), and the CRC is not recomputed
    // after the insertion.
    commentedBlock[5] = static_cast<std::uint8_t>(7 + 25 + 4 + comment.size());

    Bytes oldComment(10, 'c');
    Bytes subBlock;
    // The sub-block's body declares 40 data bytes, which the block is then given as filler.
    put32(subBlock, 40);  // its data
    put16(subBlock, 0x100);
    Bytes service;  // a RAR 3 service header ("CMT"), with packed data
    put32(service, 12);
    put32(service, 12);
    put8(service, 2);
    put32(service, 0);
    put32(service, 0);
    put8(service, 29);
    put8(service, 0x30);
    put16(service, 3);
    put32(service, 0);
    putText(service, "CMT");
    // The main header carries kMainComment and 9 'z' bytes. Only the file blocks among the list
    // are expected to become members; the 0x75, 0x77, 0x78 and 0x7A blocks must be stepped over.
    const Bytes archive = rar4Archive(
        {rarBlock(0x75, 0, oldComment), rar4FileBlock(plain), rarBlock(0x77, 0x8000, subBlock, 40),
         rar4FileBlock(folder), rarBlock(0x78, 0x8000, Bytes{8, 0, 0, 0}, 8), rarBlock(0x7A, 0x8000, service, 12),
         rar4FileBlock(secret), rar4FileBlock(unicode), rar4FileBlock(utf8), commentedBlock, rar4FileBlock(big),
         rar4End()},
        rar::flag15::kMainComment, Bytes(9, 'z'));
    // Walks the archive from memory under the given path, collecting members, errors and the
    // archive comment.
    MemoryCatalogue m(atRAR, archive, "\\t\\A.RAR");
    ASSERT_TRUE(m.walk());
    EXPECT_TRUE(m.errors.empty());
    // With the main-comment flag set, the fixed text is reported rather than the 9 'z' bytes.
    EXPECT_EQ(m.archiveComment, "Archive Comment encrypted...");
    ASSERT_EQ(names(m.members),
              (std::vector<std::string>{"DIR\\PLAIN.TXT", "DIR", "SECRET", "a\xD0\xB1" "c", "caf\xC3\xA9", "NOTE", "BIG.ISO"}));
    EXPECT_EQ(m.members[0].methodName, "Normal");
    EXPECT_EQ(m.members[0].fileCrc, 0xC0FFEE11u);
    EXPECT_EQ(m.members[0].versionMadeBy, 29);
    EXPECT_TRUE(m.members[1].isFolder);
    EXPECT_EQ(m.members[1].methodName, "Stored");
    EXPECT_TRUE(m.members[2].encrypted);
    EXPECT_FALSE(m.members[0].encrypted);
    EXPECT_EQ(m.members[5].comment, "hello");
    EXPECT_EQ(m.members[6].packedSize, static_cast<std::int64_t>((std::uint64_t{5} << 32) + 7));
    EXPECT_EQ(m.members[6].unpackedSize, static_cast<std::int64_t>((std::uint64_t{6} << 32) + 9));
}

TEST(RarWalker, EncryptedHeadersAreReportedAsPasswordProtected) {
    // 64 bytes of 0x99 follow a main header flagged kEncryptedHeaders. The walk must list nothing
    // and report exactly one PasswordProtected error.
    MemoryCatalogue m(atRAR, rar4Archive({Bytes(64, 0x99)}, rar::flag15::kEncryptedHeaders), "\\t\\A.RAR");
    m.walk();
    EXPECT_TRUE(m.members.empty());
    ASSERT_EQ(m.errors.size(), 1u);
    EXPECT_EQ(m.errors[0].code, msg::PasswordProtected);
}

// A member split over three volumes is listed once with the packed sizes of its parts and
// the last part's CRC; the files after it in the last volume follow.
TEST(RarWalker, VolumeSetsAreWalkedThrough) {
    // Every volume's main header carries both flags. The end blocks of the first two volumes pass
    // flag 1, and the last volume's end block does not.
    const unsigned volume = rar::flag15::kVolume | rar::flag15::kNewVolumeNaming;
    Rar4File first{"FIRST", 3, 3};
    Rar4File part1{"SPLIT", 100, 1000, rar::flag15::kSplitAfter};
    Rar4File part2{"SPLIT", 200, 1000, rar::flag15::kSplitBefore | rar::flag15::kSplitAfter};
    Rar4File part3{"SPLIT", 50, 1000, rar::flag15::kSplitBefore};
    part3.crc = 0x12345678;
    Rar4File last{"LAST", 4, 4};
    std::map<std::string, Bytes> set{
        {"\\v\\S.part1.rar", rar4Archive({rar4FileBlock(first), rar4FileBlock(part1), rar4End(1)}, volume)},
        {"\\v\\S.part2.rar", rar4Archive({rar4FileBlock(part2), rar4End(1)}, volume)},
        {"\\v\\S.part3.rar", rar4Archive({rar4FileBlock(part3), rar4FileBlock(last), rar4End()}, volume)},
    };
    // The walk starts from the first volume, and m.volumes supplies the bytes of each volume by
    // name when the walker asks for it.
    MemoryCatalogue m(atRAR, set.begin()->second, "\\v\\S.part1.rar");
    m.volumes = set;
    ASSERT_TRUE(m.walk());
    ASSERT_EQ(names(m.members), (std::vector<std::string>{"FIRST", "SPLIT", "LAST"}));
    // The packed size is the sum of the three parts, 100 + 200 + 50 = 350. The unpacked size is
    // the 1000 every part declares.
    EXPECT_EQ(m.members[1].packedSize, 350);
    EXPECT_EQ(m.members[1].unpackedSize, 1000);
    EXPECT_EQ(m.members[1].fileCrc, 0x12345678u);
    // After the walk, volumeName names the last volume that was read.
    EXPECT_EQ(m.volumeName, "\\v\\S.part3.rar");

    // The middle volume missing: asked for once, declined, the member listed as far as seen.
    MemoryCatalogue gap(atRAR, set.begin()->second, "\\v\\S.part1.rar");
    gap.volumes = set;
    gap.volumes.erase("\\v\\S.part2.rar");
    ASSERT_TRUE(gap.walk());
    EXPECT_EQ(names(gap.members), (std::vector<std::string>{"FIRST", "SPLIT"}));
    EXPECT_EQ(gap.members[1].packedSize, 100);
    // The walk still succeeds, but LAST is not reached and SPLIT keeps only its first part's 100
    // bytes.
    EXPECT_EQ(gap.asked.size(), 1u);
}

TEST(RarWalker, HostileSizesEndTheWalkQuietly) {
    Rar4File ok{"OK", 1, 1};
    Bytes zeroSize = rar4Archive({rar4FileBlock(ok), rarBlock(0x74, 0x8000, Bytes(30, 0)), rar4FileBlock(ok)});
    // The offset adds the marker (7), the main header (13), the first file header (7 + 25 + 2 name
    // bytes) and its 1 data byte, giving 55. Bytes 5 and 6 from there are the second block's
    // header size.
    const std::size_t second = 7 + 13 + (32 + 2) + 1;  // marker, main header, "OK" and its byte
    zeroSize[second + 5] = 0;  // the second file header's size: 0
    zeroSize[second + 6] = 0;
    MemoryCatalogue m(atRAR, zeroSize, "\\t\\A.RAR");
    m.walk();
    // A zero header size stops the walk, so the third block, a valid "OK" file, is not listed
    // either.
    EXPECT_EQ(names(m.members), std::vector<std::string>{"OK"});

    // A packed size of all ones, carried through kLarge, points past any end. Not even this member
    // is listed, nor the valid block after it.
    Rar4File pastEnd{"FAR", 0xFFFFFFFFu, 1, rar::flag15::kLarge};
    pastEnd.packed = ~std::uint64_t{0};
    pastEnd.withData = false;
    m = MemoryCatalogue(atRAR, rar4Archive({rar4FileBlock(pastEnd), rar4FileBlock(ok)}), "\\t\\A.RAR");
    m.walk();
    EXPECT_TRUE(m.members.empty());

    Rar4File longName{"N", 1, 1};
    Bytes nameTooLong = rar4Archive({rar4FileBlock(longName), rar4End()});
    // The block starts at 7 + 13, and the name-length field sits 26 bytes into it (7 header + 19
    // fixed). Setting its low byte to 0xFF claims a name longer than the header.
    nameTooLong[7 + 13 + 26] = 0xFF;  // a name size past the header
    m = MemoryCatalogue(atRAR, nameTooLong, "\\t\\A.RAR");
    m.walk();
    EXPECT_TRUE(m.members.empty());

    // RAR 5: a header size past the file, and one of 0.
    for (const Bytes& tail : {Bytes{0, 0, 0, 0, 0xFF, 0xFF, 0x7F}, Bytes{0, 0, 0, 0, 0x00, 1, 0, 0}}) {
        Bytes r5{'R', 'a', 'r', '!', 0x1A, 0x07, 0x01, 0x00};
        r5.insert(r5.end(), tail.begin(), tail.end());
        // Twenty zero bytes pad the file, so the failure comes from the size rather than from the
        // input running out at once.
        r5.resize(r5.size() + 20, 0);
        m = MemoryCatalogue(atRAR, r5, "\\t\\A.RAR");
        EXPECT_FALSE(m.walk());  // no main header: raised
        EXPECT_TRUE(m.members.empty());
    }
}

// ---- peers -------------------------------------------------------------------------------

struct SevenZipMember {
    std::string name;
    bool folder = false, encrypted = false;
    // A value of -1 stays when 7z prints no such line for the member.
    std::int64_t size = -1, packed = -1;
    std::string modified, crc;
};

// Runs `7z l -slt` and parses its key = value lines. Everything before the "----------" line
// describes the archive and is skipped, and each "Path" line starts a new member. Keys seen before
// any Path are dropped, and Modified is cut to its first 19 characters, "YYYY-MM-DD HH:MM:SS".
std::vector<SevenZipMember> sevenZipListing(const std::string& archive) {
    std::istringstream in(varno::test::runProgram("7z", {"l", "-slt", archive}).out);
    std::vector<SevenZipMember> out;
    std::string line;
    bool inFiles = false;
    while (std::getline(in, line)) {
        // The separator line has no " = ", so it only switches on parsing and is then skipped
        // below.
        if (line == "----------") inFiles = true;
        if (!inFiles) continue;
        const std::size_t eq = line.find(" = ");
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 3);
        if (key == "Path") {
            out.emplace_back();
            // The path is turned into the same component-name form that the walker reports, so the
            // names can be compared directly.
            out.back().name = catalogue::toComponentName(value);
        }
        if (out.empty()) continue;
        SevenZipMember& m = out.back();
        if (key == "Folder") m.folder = value == "+";
        if (key == "Encrypted") m.encrypted = value == "+";
        if (key == "Size") m.size = std::stoll(value);
        if (key == "Packed Size") m.packed = std::stoll(value);
        if (key == "Modified") m.modified = value.substr(0, 19);
        if (key == "CRC") m.crc = value;
    }
    return out;
}

// Formats a date in the same 19-character form kept from 7z's Modified line.
std::string isoDate(TDateTime value) {
    const DateTimeParts p = platform::decodeDateTime(value);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", p.year, p.month, p.day, p.hour, p.minute,
                  p.second);
    return text;
}

struct RarFixture {
    std::string file;
    std::vector<std::string> volumes;  // later volumes to copy beside it
    // The member count the listing must reach, checked apart from 7z's count so a misparse of 7z
    // cannot hide a shortfall.
    std::size_t members;
};

class RarPeer : public ::testing::TestWithParam<RarFixture> {};

TEST_P(RarPeer, ListsWhat7zLists) {
    if (!haveTool("7z")) GTEST_SKIP() << "7z is not installed";
    // RAR 5 times are UTC and DOS stamps local: in UTC both read as 7z prints them.
    varno::test::ScopedTimeZone utc("UTC0");
    const RarFixture& f = GetParam();
    ScopedTempDir dir;
    const std::string root = std::string(VARNO_SHARED_FIXTURES_DIR) + "/rar/";
    std::filesystem::copy_file(root + f.file, dir.host(f.file));
    for (const std::string& v : f.volumes) std::filesystem::copy_file(root + v, dir.host(v));
    const VevarListing ours = listThroughVevar(dir.component(f.file), true);
    ASSERT_TRUE(ours.activated);
    // Self-extracting fixtures are expected to be detected as atRarExe rather than atRAR.
    EXPECT_TRUE(ours.kind == atRAR || ours.kind == atRarExe);
    EXPECT_TRUE(ours.errors.empty());
    const std::vector<SevenZipMember> peer = sevenZipListing(dir.host(f.file));
    ASSERT_EQ(ours.members.size(), f.members);
    ASSERT_EQ(ours.members.size(), peer.size());
    for (std::size_t i = 0; i < peer.size(); ++i) {
        const CatalogueEntry& o = ours.members[i];
        const SevenZipMember& p = peer[i];
        SCOPED_TRACE(p.name);
        EXPECT_EQ(o.fileName, p.name);
        EXPECT_EQ(o.unpackedSize, p.size);
        EXPECT_EQ(o.packedSize, p.packed);
        EXPECT_EQ(o.encrypted, p.encrypted);
        // 7z prints no CRC for some members, and those skip the check. The CRC is parsed as
        // hexadecimal.
        if (!p.crc.empty()) { EXPECT_EQ(o.fileCrc, std::stoul(p.crc, nullptr, 16)); }
        // DOS stamps keep even seconds; 7z shows the finer time RAR 3 keeps beside them.
        const std::string ourDate = isoDate(o.fileDate);
        // The first 17 characters cover everything up to the minutes and their colon. The seconds
        // may then differ by one, to absorb the even-second DOS stamps.
        EXPECT_EQ(ourDate.substr(0, 17), p.modified.substr(0, 17));
        EXPECT_LE(std::abs(std::stoi(ourDate.substr(17)) - std::stoi(p.modified.substr(17))), 1);
    }
}

// Each fixture gives the file to open, the later volumes to copy beside it, and the member count
// expected from both listings.
INSTANTIATE_TEST_SUITE_P(
    Public, RarPeer,
    ::testing::Values(RarFixture{"TEST.rar", {}, 4}, RarFixture{"RAR250.RAR", {}, 3}, RarFixture{"t.rar", {}, 2},
                      RarFixture{"p.rar", {}, 2}, RarFixture{"test_read_format_rar.rar", {}, 5},
                      RarFixture{"test_read_format_rar4_encrypted.rar", {}, 4},
                      RarFixture{"test_read_format_rar5_compressed.rar", {}, 1},
                      RarFixture{"test_read_format_rar5_encrypted.rar", {}, 4},
                      RarFixture{"test_read_format_rar5_solid.rar", {}, 7},
                      RarFixture{"test_read_format_rar5_stored.rar", {}, 1},
                      RarFixture{"test_read_format_rar_compress_normal.rar", {}, 6},
                      RarFixture{"test_read_format_rar_encryption_data.rar", {}, 2},
                      RarFixture{"test_read_format_rar_encryption_partially.rar", {}, 2},
                      RarFixture{"test_read_format_rar_subblock.rar", {}, 1},
                      RarFixture{"test_read_format_rar_windows.rar", {}, 5},
                      RarFixture{"test_read_format_rar_sfx.exe", {}, 5},
                      RarFixture{"test_read_format_rar_multivolume.part0001.rar",
                                 {"test_read_format_rar_multivolume.part0002.rar",
                                  "test_read_format_rar_multivolume.part0003.rar",
                                  "test_read_format_rar_multivolume.part0004.rar"},
                                 7}),
    [](const ::testing::TestParamInfo<RarFixture>& fixture) {
        // Test names may hold only letters, digits and underscores, so for example "TEST.rar"
        // becomes "TEST_rar".
        std::string name = fixture.param.file;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

// This test does not call 7z. It requires no members and exactly one error, PasswordProtected.
TEST(RarPeer, EncryptedHeadersListNothingAndSaySo) {
    ScopedTempDir dir;
    const std::string file = "test_read_format_rar_encryption_header.rar";
    std::filesystem::copy_file(std::string(VARNO_SHARED_FIXTURES_DIR) + "/rar/" + file, dir.host(file));
    const VevarListing ours = listThroughVevar(dir.component(file));
    EXPECT_TRUE(ours.members.empty());
    EXPECT_EQ(ours.errors, std::vector<int>{msg::PasswordProtected});
}

} // namespace
} // namespace varno::testing
