// CAB walker and format unit: the public cabinets and cabinets from gcab listed through
// TVevAR against cabextract and 7z, every data block's checksum, reserve areas, files
// continued across cabinets, sets of two and three cabinets, and hostile sets (loops,
// missing members, absurd counts).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "archive/catalogue/header_fields.hpp"
#include "archive/formats/cab.hpp"
#include "catalogue_builders.hpp"
#include "catalogue_test_context.hpp"
#include "common/run_program.hpp"
#include "common/scoped_temp_dir.hpp"
#include "common/scratch_folder.hpp"
#include "platform/datetime.hpp"
#include "vevar_listing.hpp"

namespace varno::testing {
namespace {

using varno::test::ScopedTempDir;
using varno::test::haveTool;
using varno::test::runQuiet;
using varno::test::shellQuote;

// ---- hand-made cabinets ------------------------------------------------------------------

struct CabFileSpec {
    std::string name;
    std::uint32_t size;
    std::uint16_t folderIndex;
};

struct CabSpec {
    std::vector<std::uint16_t> folderTypes{0};
    std::vector<CabFileSpec> files;
    std::string previous, next;  // cabinet names; empty: none
    std::uint16_t headerReserve = 0;
    std::uint8_t folderReserve = 0, dataReserve = 0;
    bool reserveFlag = false;
    std::string blockData = "stored data";
};

// One stored data block per folder, each with its right checksum.
Bytes cabinet(const CabSpec& s) {
    // The reserve fields are written whenever the flag is asked for or any reserve size is
    // nonzero, so reserveFlag alone gives a cabinet that carries the reserve fields with all three
    // sizes zero.
    const bool reserve = s.reserveFlag || s.headerReserve != 0 || s.folderReserve != 0 || s.dataReserve != 0;
    Bytes b;
    putText(b, "MSCF");
    put32(b, 0);
    // Offset 8 holds the cabinet's total size; it is patched once every block is written.
    put32(b, 0);  // cabinet size, patched
    put32(b, 0);
    // Offset 16 points at the first file entry; it is patched once the folders are written, since
    // the names and reserves before it vary in length.
    put32(b, 0);  // first file entry, patched
    put32(b, 0);
    // The tests below expect the minor byte 3 to come back as versionMadeBy and the major byte 1
    // as versionNeeded.
    put8(b, 3);
    put8(b, 1);
    // The folder count is at offset 26 and the file count at offset 28; HostileCountsAndOffsets
    // overwrites these two fields by position.
    put16(b, static_cast<unsigned>(s.folderTypes.size()));
    put16(b, static_cast<unsigned>(s.files.size()));
    // Flag bits: 1 for a previous cabinet, 2 for a next one, 4 for the reserve fields that follow
    // the 36-byte fixed header.
    put16(b, (s.previous.empty() ? 0 : 1) | (s.next.empty() ? 0 : 2) | (reserve ? 4 : 0));
    put16(b, 0x1234);
    // Every cabinet built here carries index 0 in its set, so a walk cannot order a set by this
    // field.
    put16(b, 0);
    if (reserve) {
        put16(b, s.headerReserve);
        put8(b, s.folderReserve);
        put8(b, s.dataReserve);
        // The header reserve is filled with 0xEE so that a walker which fails to skip it reads
        // garbage instead of names.
        b.insert(b.end(), s.headerReserve, 0xEE);
    }
    // The previous cabinet comes before the next, as the flag bits order them; each is a
    // NUL-terminated name and then a disk label "DISK " plus that name, which the missing-cabinet
    // test expects back as volumeId.
    for (const std::string& name : {s.previous, s.next}) {
        if (name.empty()) continue;
        putText(b, name);
        put8(b, 0);
        putText(b, "DISK " + name);
        put8(b, 0);
    }
    // Each folder's offset is kept so that its first-data field can be patched after the file
    // entries are written.
    std::vector<std::size_t> folderAt;
    for (std::uint16_t type : s.folderTypes) {
        folderAt.push_back(b.size());
        put32(b, 0);  // first data block, patched
        // Each folder claims exactly one data block, and the loop at the end writes exactly one.
        put16(b, 1);
        put16(b, type);
        b.insert(b.end(), s.folderReserve, 0xDD);
    }
    // The file entries start right after the last folder, whose reserve bytes (0xDD) are already
    // written.
    set32(b, 16, static_cast<std::uint32_t>(b.size()));
    for (const CabFileSpec& f : s.files) {
        put32(b, f.size);
        // Every file claims offset 0 in its folder's data; the walker is not expected to check
        // this field.
        put32(b, 0);
        put16(b, f.folderIndex);
        // The date and the time halves of kStamp go in as two 16-bit words, the date first.
        put16(b, kStamp >> 16);
        put16(b, kStamp & 0xFFFF);
        put16(b, 0x20);
        putText(b, f.name);
        put8(b, 0);
    }
    // Each folder gets its own copy of blockData, and its first-data field now points at the block
    // about to be written.
    for (std::size_t at : folderAt) {
        set32(b, at, static_cast<std::uint32_t>(b.size()));
        Bytes header;
        put32(header, 0);
        // Compressed and uncompressed sizes are both the length of blockData, since the block is
        // stored as is.
        put16(header, static_cast<unsigned>(s.blockData.size()));
        put16(header, static_cast<unsigned>(s.blockData.size()));
        header.insert(header.end(), s.dataReserve, 0xCC);
        // The checksum is computed only after the sizes and the 0xCC reserve are in place, then
        // written into the first four bytes of the block header.
        set32(header, 0, cab::dataBlockChecksum(header, span(s.blockData)));
        b.insert(b.end(), header.begin(), header.end());
        putText(b, s.blockData);
    }
    set32(b, 8, static_cast<std::uint32_t>(b.size()));
    return b;
}

// Member file names in listed order, so a whole listing can be compared with one vector.
std::vector<std::string> names(const std::vector<CatalogueEntry>& members) {
    std::vector<std::string> out;
    for (const CatalogueEntry& e : members) out.push_back(e.fileName);
    return out;
}

// Every data block of every folder of a cabinet: its checksum, when stored, must match.
int checkAllBlocks(const Bytes& bytes) {
    const formats::ReadAt readAt = formats::memoryReader(bytes);
    const cab::HeaderResult h = cab::readCabinetHeader(readAt, 0);
    EXPECT_EQ(h.status, cab::Status::Ok);
    int checked = 0;
    for (const cab::Folder& f : cab::readFolders(readAt, 0, h.header)) {
        std::uint32_t at = f.firstDataOffset;
        for (int i = 0; i < f.dataBlockCount; ++i) {
            const std::optional<cab::DataBlock> d = cab::readDataBlock(readAt, 0, h.header, at);
            if (!d) {
                ADD_FAILURE() << "block " << i << " cut off";
                return checked;
            }
            const Bytes header(bytes.begin() + d->offset, bytes.begin() + d->dataOffset);
            const std::span<const std::uint8_t> data(bytes.data() + d->dataOffset, d->packedSize);
            if (d->checksum != 0) {
                EXPECT_EQ(cab::dataBlockChecksum(header, data), d->checksum) << "block " << i;
                ++checked;
            }
            at = d->nextOffset;
        }
    }
    return checked;
}

TEST(CabFormat, ChecksumFoldsWordsAndTheTail) {
    // An empty input leaves the seed untouched.
    EXPECT_EQ(cab::checksum(Bytes{}, 0x12345678), 0x12345678u);
    // Whole words are read little-endian: bytes 1, 2, 3, 4 give 0x04030201.
    EXPECT_EQ(cab::checksum(Bytes{1, 2, 3, 4}, 0), 0x04030201u);
    // The three-byte tail is folded with its first byte highest: 5, 6, 7 gives 0x050607, XORed
    // onto the word.
    EXPECT_EQ(cab::checksum(Bytes{1, 2, 3, 4, 5, 6, 7}, 0), 0x04030201u ^ 0x050607u);
    // A lone tail byte 9 XORed with seed 1 gives 8.
    EXPECT_EQ(cab::checksum(Bytes{9}, 1), 8u);
    // Every length and start (the word loop, the 8-byte loop and the tail take their turns)
    // against the words XORed one at a time.
    Bytes data(75);
    // Multiplying by 37 makes neighbouring bytes differ, so a swapped byte order in any loop would
    // change the result.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 37 + 11);
    // Starting at offsets 0 to 3 shifts the data's alignment, and every length up to the end is
    // tried from each.
    for (std::size_t start = 0; start < 4; ++start) {
        for (std::size_t n = 0; start + n <= data.size(); ++n) {
            const std::span<const std::uint8_t> part(data.data() + start, n);
            std::uint32_t expected = 0x5A5A1234u, tail = 0;
            std::size_t i = 0;
            for (; i + 4 <= n; i += 4)
                expected ^= std::uint32_t{part[i]} | std::uint32_t{part[i + 1]} << 8 |
                            std::uint32_t{part[i + 2]} << 16 | std::uint32_t{part[i + 3]} << 24;
            // The reference folds the leftover bytes the same way: for 3 leftover bytes a, b, c it
            // gives a<<16 | b<<8 | c.
            for (; i < n; ++i) tail = tail << 8 | part[i];
            ASSERT_EQ(cab::checksum(part, 0x5A5A1234u), expected ^ tail) << start << "+" << n;
        }
    }
    // A file continued from the previous cabinet belongs to the first folder, and one continued to
    // the next (or both ways) to the last: with 3 folders, that is folder 2. A plain index must be
    // below the folder count, and with no folders nothing resolves.
    EXPECT_EQ(cab::resolveFolderIndex(cab::folderindex::kContinuedFromPrevious, 3), 0u);
    EXPECT_EQ(cab::resolveFolderIndex(cab::folderindex::kContinuedToNext, 3), 2u);
    EXPECT_EQ(cab::resolveFolderIndex(cab::folderindex::kContinuedBoth, 3), 2u);
    EXPECT_EQ(cab::resolveFolderIndex(2, 3), 2u);
    EXPECT_FALSE(cab::resolveFolderIndex(3, 3).has_value());
    EXPECT_FALSE(cab::resolveFolderIndex(0, 0).has_value());
}

// Reserve areas of every kind move the names, folders and blocks; each file takes the
// method of its own folder.
TEST(CabWalker, ReserveAreasAndEachFilesFolder) {
    // The first case sets the reserve flag with all sizes zero; the last uses the largest folder
    // reserve a byte can hold.
    for (const auto& [headerReserve, folderReserve, dataReserve] :
         std::vector<std::tuple<int, int, int>>{{0, 0, 0}, {20, 0, 0}, {0, 5, 0}, {6, 255, 7}}) {
        CabSpec s;
        s.reserveFlag = true;
        s.headerReserve = static_cast<std::uint16_t>(headerReserve);
        s.folderReserve = static_cast<std::uint8_t>(folderReserve);
        s.dataReserve = static_cast<std::uint8_t>(dataReserve);
        s.folderTypes = {0, 1, 0x1503, 0x0F03, 2};
        // File "f" names folder 9 of five, so its method cannot be resolved and is expected as
        // "Unknown".
        s.files = {{"a", 1, 1}, {"dir\\b", 2, 0}, {"c", 3, 2}, {"d", 4, 3}, {"e", 5, 4}, {"f", 6, 9}};
        const Bytes bytes = cabinet(s);
        MemoryCatalogue m(atCAB, bytes, "\\t\\A.CAB");
        ASSERT_TRUE(m.walk());
        // The trace packs the three sizes into one number: {6, 255, 7} shows as 8557.
        SCOPED_TRACE(headerReserve * 1000 + folderReserve * 10 + dataReserve);
        EXPECT_TRUE(m.errors.empty());
        ASSERT_EQ(names(m.members), (std::vector<std::string>{"a", "dir\\b", "c", "d", "e", "f"}));
        // Folder types 1, 0, 0x1503, 0x0F03 and 2 give MSZIP, Stored, LZX, LZX and Quantum; only
        // the low bits pick the method, as both LZX types show.
        const char* methods[] = {"MSZIP", "Stored", "LZX", "LZX", "Quantum", "Unknown"};
        for (int i = 0; i < 6; ++i) EXPECT_EQ(m.members[i].methodName, methods[i]);
        // methodCode keeps the whole 16-bit type, not just the method bits.
        EXPECT_EQ(m.members[2].methodCode, 0x1503);
        EXPECT_EQ(m.members[1].unpackedSize, 2);
        EXPECT_EQ(m.members[1].packedSize, 2);
        EXPECT_EQ(m.members[0].versionMadeBy, 3);
        EXPECT_EQ(m.members[0].versionNeeded, 1);
        // Five folders, each with one block, so all five checksums must be found and verified
        // whatever the reserves are.
        EXPECT_EQ(checkAllBlocks(bytes), 5);
    }
}

// A three-cabinet set: HUGE starts in the first cabinet, fills the second and ends in the
// third; it is listed once, from where it starts.
struct ThreeCabinets {
    ThreeCabinets() {
        CabSpec a;
        // In A, HUGE continues into the next cabinet, so it resolves to A's last (and only)
        // folder.
        a.files = {{"first", 10, 0}, {"HUGE", 500000, cab::folderindex::kContinuedToNext}};
        a.next = "B.CAB";
        CabSpec b;
        b.files = {{"HUGE", 500000, cab::folderindex::kContinuedBoth}};
        b.previous = "A.CAB";
        b.next = "C.CAB";
        CabSpec c;
        // In C, HUGE resolves to folder 0; "last" sits in folder 1 of type 1, which is why the
        // test expects MSZIP for it.
        c.files = {{"HUGE", 500000, cab::folderindex::kContinuedFromPrevious}, {"last", 3, 1}};
        c.previous = "B.CAB";
        c.folderTypes = {0, 1};
        // Keys are full paths in the same folder; the cabinets name each other only by bare names
        // such as "B.CAB".
        volumes["\\t\\A.CAB"] = cabinet(a);
        volumes["\\t\\B.CAB"] = cabinet(b);
        volumes["\\t\\C.CAB"] = cabinet(c);
    }
    // Every call builds a fresh catalogue from the current map, so cabinets erased from volumes
    // afterwards are missing from the next walk.
    MemoryCatalogue walk(const std::string& first) {
        MemoryCatalogue m(atCAB, volumes.at(first), first);
        m.volumes = volumes;
        m.walk();
        return m;
    }
    std::map<std::string, Bytes> volumes;
};

TEST(CabWalker, SetsOfCabinetsListEveryFileOnce) {
    ThreeCabinets set;
    MemoryCatalogue m = set.walk("\\t\\A.CAB");
    EXPECT_TRUE(m.errors.empty());
    ASSERT_EQ(names(m.members), (std::vector<std::string>{"first", "HUGE", "last"}));
    // The size comes from the file entry (500000), not from the few stored bytes each cabinet
    // actually holds.
    EXPECT_EQ(m.members[1].unpackedSize, 500000);
    EXPECT_EQ(m.members[2].methodName, "MSZIP");
    // volumeName is left at the last cabinet the walk opened.
    EXPECT_EQ(m.volumeName, "\\t\\C.CAB");

    // Opened in the middle, the file continued from before is listed there.
    m = set.walk("\\t\\B.CAB");
    EXPECT_EQ(names(m.members), (std::vector<std::string>{"HUGE", "last"}));

    // The last cabinet missing: reported, asked for, and the walk ends with what it found.
    set.volumes.erase("\\t\\C.CAB");
    m = set.walk("\\t\\A.CAB");
    EXPECT_EQ(names(m.members), (std::vector<std::string>{"first", "HUGE"}));
    // The walk asks for the missing cabinet once, reports it by its bare name and B's disk label,
    // and keeps the two members it already found.
    ASSERT_EQ(m.errors.size(), 1u);
    EXPECT_EQ(m.errors[0].code, msg::NextVolumeInSet);
    EXPECT_EQ(m.errors[0].path, "C.CAB");
    EXPECT_EQ(m.errors[0].volumeId, "DISK C.CAB");
    EXPECT_EQ(m.asked.size(), 1u);
}

// A set whose next links come back round must stop once it reaches a cabinet it has already read,
// both for a two-cabinet ring and for a cabinet naming itself.
TEST(CabWalker, LoopsInASetEndTheWalk) {
    CabSpec a;
    a.files = {{"one", 1, 0}};
    a.next = "B.CAB";
    CabSpec b = a;
    b.files = {{"two", 1, 0}};
    b.next = "A.CAB";
    CabSpec self = a;
    self.next = "SELF.CAB";
    MemoryCatalogue m(atCAB, cabinet(a), "\\t\\A.CAB");
    m.volumes["\\t\\B.CAB"] = cabinet(b);
    ASSERT_TRUE(m.walk());
    EXPECT_EQ(names(m.members), (std::vector<std::string>{"one", "two"}));
    // SELF.CAB is not in volumes, but its own bytes are the cabinet it names.
    MemoryCatalogue s(atCAB, cabinet(self), "\\t\\SELF.CAB");
    ASSERT_TRUE(s.walk());
    EXPECT_EQ(names(s.members), std::vector<std::string>{"one"});
}

TEST(CabWalker, HostileCountsAndOffsets) {
    CabSpec s;
    s.files = {{"only", 1, 0}};
    const Bytes good = cabinet(s);

    Bytes manyFiles = good;
    // The file count becomes 65535 while only one entry is stored; reading past it runs into the
    // data block, which may parse as at most one more entry, and an error must be reported.
    manyFiles[28] = 0xFF;  // 65535 file entries, one stored
    manyFiles[29] = 0xFF;
    MemoryCatalogue m(atCAB, manyFiles, "\\t\\A.CAB");
    m.walk();
    EXPECT_LE(m.members.size(), 2u);  // the data block read as an entry, at most
    EXPECT_FALSE(m.errors.empty());

    Bytes manyFolders = good;
    // A folder count of 65535 makes the folder table run over the file entries and data.
    manyFolders[26] = 0xFF;
    manyFolders[27] = 0xFF;
    m = MemoryCatalogue(atCAB, manyFolders, "\\t\\A.CAB");
    m.walk();
    EXPECT_LE(m.members.size(), 1u);

    Bytes farEntries = good;
    // The file-entry offset points far beyond the end of the buffer, so nothing may be listed.
    set32(farEntries, 16, 0xFFFFFFF0u);
    m = MemoryCatalogue(atCAB, farEntries, "\\t\\A.CAB");
    m.walk();
    EXPECT_TRUE(m.members.empty());

    Bytes badSignature = good;
    badSignature[0] = 'X';
    m = MemoryCatalogue(atCAB, badSignature, "\\t\\A.CAB");
    m.walk();
    ASSERT_EQ(m.errors.size(), 1u);
    EXPECT_EQ(m.errors[0].code, msg::BadFileHeader);

    // The name of the next cabinet without its terminator: the header is cut off.
    CabSpec n = s;
    n.next = "N.CAB";
    Bytes unterminated = cabinet(n);
    // 36 bytes of fixed header plus the first 3 characters of "N.CAB", which starts right after it
    // since there is no reserve and no previous name.
    unterminated.resize(36 + 3);
    m = MemoryCatalogue(atCAB, unterminated, "\\t\\A.CAB");
    m.walk();
    EXPECT_TRUE(m.members.empty());
}

// ---- peers -------------------------------------------------------------------------------

struct CabPeerMember {
    std::string name;
    std::int64_t size;
    std::string date;  // DD.MM.YYYY HH:MM:SS
};

// cabextract -l: " size | DD.MM.YYYY HH:MM:SS | name".
std::vector<CabPeerMember> cabextractListing(const std::string& cabinetPath) {
    std::istringstream in(varno::test::runProgram("cabextract", {"-l", cabinetPath}).out);
    std::vector<CabPeerMember> out;
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t bar1 = line.find(" | ");
        const std::size_t bar2 = bar1 == std::string::npos ? bar1 : line.find(" | ", bar1 + 3);
        if (bar2 == std::string::npos || line.find("File size") != std::string::npos) continue;
        out.push_back({catalogue::toComponentName(line.substr(bar2 + 3)), std::stoll(line.substr(0, bar1)),
                       line.substr(bar1 + 3, bar2 - bar1 - 3)});
    }
    return out;
}

// Formats a decoded date in cabextract's DD.MM.YYYY HH:MM:SS layout so the two can be compared as
// text.
std::string cabDate(TDateTime value) {
    const DateTimeParts p = platform::decodeDateTime(value);
    char text[32];
    std::snprintf(text, sizeof text, "%02d.%02d.%04d %02d:%02d:%02d", p.day, p.month, p.year, p.hour, p.minute,
                  p.second);
    return text;
}

// 7z l -slt: the method of each file ("None", "MSZIP", "LZX:21", ...).
std::vector<std::string> sevenZipMethods(const std::string& cabinetPath) {
    std::istringstream in(varno::test::runProgram("7z", {"l", "-slt", cabinetPath}).out);
    std::vector<std::string> out;
    std::string line;
    bool inFiles = false;
    while (std::getline(in, line)) {
        if (line == "----------") inFiles = true;
        if (inFiles && line.rfind("Method = ", 0) == 0) {
            const std::string m = line.substr(9);
            const std::string name = m.substr(0, m.find(':'));
            out.push_back(name == "None" ? "Stored" : name == "MSZip" ? "MSZIP" : name);
        }
    }
    return out;
}

class CabPeer : public ::testing::Test {
protected:
    // Compares our listing with cabextract's entry by entry: names, sizes and dates, plus methods
    // only when 7z is present and returned one per entry. Then it verifies every block's checksum.
    // Slashes become backslashes to form the component path.
    void expectSameAsPeers(const std::string& host, std::size_t expectedMembers) {
        if (!haveTool("cabextract")) GTEST_SKIP() << "cabextract is not installed";
        std::string component = host;
        for (char& c : component)
            if (c == '/') c = '\\';
        const VevarListing ours = listThroughVevar(component);
        ASSERT_TRUE(ours.activated);
        EXPECT_EQ(ours.kind, atCAB);
        EXPECT_TRUE(ours.errors.empty());
        const std::vector<CabPeerMember> peer = cabextractListing(host);
        ASSERT_EQ(ours.members.size(), expectedMembers);
        ASSERT_EQ(ours.members.size(), peer.size());
        std::vector<std::string> methods = haveTool("7z") ? sevenZipMethods(host) : std::vector<std::string>{};
        for (std::size_t i = 0; i < peer.size(); ++i) {
            SCOPED_TRACE(peer[i].name);
            EXPECT_EQ(ours.members[i].fileName, peer[i].name);
            EXPECT_EQ(ours.members[i].unpackedSize, peer[i].size);
            EXPECT_EQ(cabDate(ours.members[i].fileDate), peer[i].date);
            if (methods.size() == peer.size()) { EXPECT_EQ(ours.members[i].methodName, methods[i]); }
        }
        // The count of checked blocks is ignored here; only mismatches fail.
        checkAllBlocks(varno::test::readWholeFile(host));
    }
    // The temporary folder that the set and gcab tests copy or build their cabinets into.
    ScopedTempDir m_dir;
};

TEST_F(CabPeer, PublicCabinets) {
    const std::string root = std::string(VARNO_SHARED_FIXTURES_DIR) + "/cab/";
    const std::vector<std::pair<std::string, std::size_t>> cabinets{
        {"TEST.cab", 2}, {"test_read_format_cab_1.cab", 3}, {"test_read_format_cab_2.cab", 4},
        {"test_read_format_cab_3.cab", 4}, {"test_read_format_cab_lzx_e8.cab", 1}};
    for (const auto& [name, count] : cabinets) {
        SCOPED_TRACE(name);
        expectSameAsPeers(root + name, count);
    }
}

// The two-part set: its one file starts in the first part and ends in the second.
TEST_F(CabPeer, PublicSetListsItsFileOnce) {
    const std::string root = std::string(VARNO_SHARED_FIXTURES_DIR) + "/cab/";
    // Both parts are copied into one folder so that the first part finds the second beside it.
    for (const char* part : {"test_read_format_cab_multi.p1.cab", "test_read_format_cab_multi.p2.cab"})
        std::filesystem::copy_file(root + part, m_dir.host(part));
    const VevarListing l = listThroughVevar(m_dir.component("test_read_format_cab_multi.p1.cab"));
    ASSERT_TRUE(l.activated);
    EXPECT_TRUE(l.errors.empty());
    ASSERT_EQ(l.members.size(), 1u);
    EXPECT_EQ(l.members[0].fileName, "ones");
    EXPECT_EQ(l.members[0].unpackedSize, 512);
    // The file spanning two parts counts once in the totals too.
    EXPECT_EQ(l.totals, 1);
    expectSameAsPeers(m_dir.host("test_read_format_cab_multi.p1.cab"), 1);
}

TEST_F(CabPeer, GcabStoredAndMsZip) {
    if (!haveTool("gcab")) GTEST_SKIP() << "gcab is not installed";
    const std::string src = m_dir.host("src");
    ASSERT_TRUE(runQuiet("mkdir -p " + shellQuote(src + "/sub") + " && cd " + shellQuote(src) +
                         " && seq 1 20000 > numbers.txt && printf tiny > sub/tiny.txt && : > empty"
                         " && head -c 70000 /dev/urandom > sub/random.bin"
                         " && touch -d @1709649020 numbers.txt sub/tiny.txt empty sub/random.bin"));
    // "-c" writes stored folders and "-cz" compresses them with MSZIP, so both method paths are
    // compared with the peers.
    for (const std::string option : {"-c", "-cz"}) {
        SCOPED_TRACE(option);
        const std::string cab = m_dir.host("g" + option + ".cab");
        ASSERT_TRUE(runQuiet("cd " + shellQuote(src) + " && gcab " + option + " " + shellQuote(cab) +
                             " numbers.txt sub/tiny.txt empty sub/random.bin"));
        expectSameAsPeers(cab, 4);
        // numbers.txt and the random file are both larger than one 32 KiB block, so more than one
        // checksummed block is expected.
        EXPECT_GT(checkAllBlocks(varno::test::readWholeFile(cab)), 1);
    }
}

} // namespace
} // namespace varno::testing
