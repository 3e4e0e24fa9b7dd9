#include "archive/formats/zip.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "codecs/crc.hpp"
#include "common/scratch_folder.hpp"

namespace varno {
namespace {

using test::haveTool;
using test::readWholeFile;
using test::runQuiet;
using test::ScratchFolder;
using Bytes = std::vector<std::uint8_t>;

std::span<const std::uint8_t> bytesOf(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
std::string textOf(std::span<const std::uint8_t> b) { return std::string(b.begin(), b.end()); }

ZipReadAt memoryReader(const Bytes& file) {
    return [&file](std::uint64_t offset, std::span<std::uint8_t> out) -> std::size_t {
        if (offset >= file.size()) return 0;
        const std::size_t n = std::min<std::size_t>(out.size(), file.size() - offset);
        std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(offset), n, out.begin());
        return n;
    };
}

// The record's fixed part, encoded from fields whose bytes count up from `first` in file
// order, must be its signature followed by exactly those bytes; decoding them and encoding
// again must give the same bytes. The decoded record is returned for further checks.
template <class Record, class Encode, class Decode>
std::optional<Record> expectFieldsInFileOrder(const Record& record, std::size_t size, std::uint8_t first,
                                              Encode encode, Decode decode) {
    Bytes expected;
    for (int i = 0; i < 4; ++i) expected.push_back(static_cast<std::uint8_t>(record.signature >> (8 * i)));
    while (expected.size() < size) expected.push_back(first++);
    Bytes out(size);
    EXPECT_TRUE(encode(record, out));
    EXPECT_EQ(out, expected);
    const std::optional<Record> back = decode(out);
    if (!back) {
        ADD_FAILURE() << "the encoded record does not decode";
        return std::nullopt;
    }
    Bytes again(size);
    EXPECT_TRUE(encode(*back, again));
    EXPECT_EQ(again, expected);
    return back;
}

// The end record of a whole archive, found as readers find it: in the tail the record and
// the longest comment can span. at receives its offset in the archive.
std::optional<ZipEndRecordWithComment> findEndRecord(const Bytes& zip, std::uint64_t* at = nullptr) {
    const std::size_t tailSize = std::min(zip.size(), kZipEndRecordSearchSpan);
    const std::span<const std::uint8_t> tail = std::span<const std::uint8_t>(zip).last(tailSize);
    const std::optional<std::size_t> found = chooseZipEndRecord(tail);
    if (!found) return std::nullopt;
    if (at != nullptr) *at = zip.size() - tailSize + *found;
    return parseEndRecord(tail.subspan(*found));
}

// Every field gets a value whose bytes differ from every other field's, so a field written
// at the wrong place or width cannot go unnoticed.
ZipCentralHeader distinctCentralHeader() {
    ZipCentralHeader h;
    h.versionMadeBy = 0x0B0A;
    h.versionNeeded = 0x0D0C;
    h.flags = 0x0F0E;
    h.method = 0x1110;
    h.dosStamp = 0x15141312;
    h.crc32 = 0x19181716;
    h.compressedSize = 0x1D1C1B1A;
    h.uncompressedSize = 0x21201F1E;
    h.nameLength = 0x2322;
    h.extraLength = 0x2524;
    h.commentLength = 0x2726;
    h.diskNumberStart = 0x2928;
    h.internalAttributes = 0x2B2A;
    h.externalAttributes = 0x2F2E2D2C;
    h.localHeaderOffset = 0x33323130;
    return h;
}

TEST(ZipRecords, CentralHeaderBytesAreInFileOrder) {
    const std::optional<ZipCentralHeader> back = expectFieldsInFileOrder(
        distinctCentralHeader(), kZipCentralHeaderSize, 0x0A, encodeCentralHeader, decodeCentralHeader);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->localHeaderOffset, 0x33323130u);
    EXPECT_EQ(dosTimeOf(back->dosStamp), 0x1312);
    EXPECT_EQ(dosDateOf(back->dosStamp), 0x1514);
}

TEST(ZipRecords, LocalHeaderDescriptorAndEndRecordBytesAreInFileOrder) {
    ZipLocalHeader h;
    h.versionNeeded = 0x0504;
    h.flags = 0x0706;
    h.method = 0x0908;
    h.dosStamp = 0x0D0C0B0A;
    h.crc32 = 0x11100F0E;
    h.compressedSize = 0x15141312;
    h.uncompressedSize = 0x19181716;
    h.nameLength = 0x1B1A;
    h.extraLength = 0x1D1C;
    const std::optional<ZipLocalHeader> localBack =
        expectFieldsInFileOrder(h, kZipLocalHeaderSize, 0x04, encodeLocalHeader, decodeLocalHeader);
    ASSERT_TRUE(localBack);
    EXPECT_EQ(localBack->uncompressedSize, 0x19181716u);
    EXPECT_EQ(localBack->extraLength, 0x1D1C);
    EXPECT_EQ(localBack->recordSize(), 30u + 0x1B1A + 0x1D1C);

    ZipDataDescriptor d{kZipDataDescriptorSignature, 0x07060504, 0x0B0A0908, 0x0F0E0D0C};
    const std::optional<ZipDataDescriptor> descBack =
        expectFieldsInFileOrder(d, kZipDataDescriptorSize, 0x04, encodeDataDescriptor, decodeDataDescriptor);
    ASSERT_TRUE(descBack);
    EXPECT_EQ(descBack->compressedSize, 0x0B0A0908u);

    ZipEndRecord e;
    e.diskNumber = 0x0504;
    e.centralDirectoryDisk = 0x0706;
    e.entriesOnDisk = 0x0908;
    e.totalEntries = 0x0B0A;
    e.centralDirectorySize = 0x0F0E0D0C;
    e.centralDirectoryOffset = 0x13121110;
    e.commentLength = 0x1514;
    const std::optional<ZipEndRecord> endBack =
        expectFieldsInFileOrder(e, kZipEndRecordSize, 0x04, encodeEndRecord, decodeEndRecord);
    ASSERT_TRUE(endBack);
    EXPECT_EQ(endBack->centralDirectoryOffset, 0x13121110u);
}

TEST(ZipRecords, FixedPartsRefuseShortSpans) {
    const Bytes big(64, 0);
    for (std::size_t n = 0; n < kZipCentralHeaderSize; ++n) {
        const std::span<const std::uint8_t> cut(big.data(), n);
        EXPECT_EQ(decodeCentralHeader(cut).has_value(), false) << n;
        EXPECT_EQ(decodeLocalHeader(cut).has_value(), n >= kZipLocalHeaderSize) << n;
        EXPECT_EQ(decodeEndRecord(cut).has_value(), n >= kZipEndRecordSize) << n;
        EXPECT_EQ(decodeDataDescriptor(cut).has_value(), n >= kZipDataDescriptorSize) << n;
    }
    Bytes small(kZipCentralHeaderSize - 1, 0xAA);
    EXPECT_FALSE(encodeCentralHeader(ZipCentralHeader{}, small));
    EXPECT_TRUE(std::all_of(small.begin(), small.end(), [](std::uint8_t b) { return b == 0xAA; }));
    EXPECT_FALSE(encodeLocalHeader(ZipLocalHeader{}, std::span<std::uint8_t>(small).first(29)));
    EXPECT_FALSE(encodeEndRecord(ZipEndRecord{}, std::span<std::uint8_t>(small).first(21)));
    EXPECT_FALSE(encodeDataDescriptor(ZipDataDescriptor{}, std::span<std::uint8_t>(small).first(15)));
}

// Whole records with their variable parts: a cut anywhere, a wrong signature, or a length
// field that runs past the data is refused; the exact record parses.
TEST(ZipRecords, WholeRecordsRoundTripAndRefuseEveryTruncation) {
    Bytes central;
    ASSERT_TRUE(appendCentralRecord(central, distinctCentralHeader(), bytesOf("dir/name.txt"), bytesOf("EXTRA"),
                                    bytesOf("a comment")));
    Bytes local;
    ZipLocalHeader lh;
    lh.crc32 = 0xDEADBEEF;
    ASSERT_TRUE(appendLocalRecord(local, lh, bytesOf("dir/name.txt"), bytesOf("XY")));
    Bytes end;
    ASSERT_TRUE(appendEndRecord(end, ZipEndRecord{}, bytesOf("archive comment")));

    const std::optional<ZipCentralRecord> c = parseCentralRecord(central);
    ASSERT_TRUE(c);
    EXPECT_EQ(textOf(c->name), "dir/name.txt");
    EXPECT_EQ(textOf(c->extra), "EXTRA");
    EXPECT_EQ(textOf(c->comment), "a comment");
    EXPECT_EQ(c->header.nameLength, 12);
    EXPECT_EQ(c->header.recordSize(), central.size());
    EXPECT_EQ(c->header.localHeaderOffset, 0x33323130u);

    const std::optional<ZipLocalRecord> l = parseLocalRecord(local);
    ASSERT_TRUE(l);
    EXPECT_EQ(textOf(l->name), "dir/name.txt");
    EXPECT_EQ(textOf(l->extra), "XY");
    EXPECT_EQ(l->header.crc32, 0xDEADBEEFu);

    const std::optional<ZipEndRecordWithComment> e = parseEndRecord(end);
    ASSERT_TRUE(e);
    EXPECT_EQ(textOf(e->comment), "archive comment");

    for (std::size_t n = 0; n < central.size(); ++n)
        EXPECT_FALSE(parseCentralRecord(std::span<const std::uint8_t>(central).first(n))) << n;
    for (std::size_t n = 0; n < local.size(); ++n)
        EXPECT_FALSE(parseLocalRecord(std::span<const std::uint8_t>(local).first(n))) << n;
    for (std::size_t n = 0; n < end.size(); ++n)
        EXPECT_FALSE(parseEndRecord(std::span<const std::uint8_t>(end).first(n))) << n;

    for (Bytes* record : {&central, &local, &end}) {
        Bytes wrong = *record;
        wrong[3] ^= 0x01;
        EXPECT_FALSE(parseCentralRecord(wrong));
        EXPECT_FALSE(parseLocalRecord(wrong));
        EXPECT_FALSE(parseEndRecord(wrong));
    }
    // A record of one kind is never taken for another.
    EXPECT_FALSE(parseLocalRecord(central));
    EXPECT_FALSE(parseCentralRecord(local));

    // Hostile lengths: the largest values each field can hold.
    Bytes hostile = central;
    hostile[30] = hostile[31] = 0xFF;  // extra field length
    EXPECT_FALSE(parseCentralRecord(hostile));
    hostile = end;
    hostile[20] = hostile[21] = 0xFF;
    EXPECT_FALSE(parseEndRecord(hostile));
}

TEST(ZipRecords, AppendRefusesPartsLongerThanTheirLengthField) {
    const Bytes tooLong(0x10000, 'a');
    const Bytes justRight(0xFFFF, 'a');
    Bytes out{1, 2, 3};
    EXPECT_FALSE(appendLocalRecord(out, {}, tooLong));
    EXPECT_FALSE(appendCentralRecord(out, {}, bytesOf("n"), {}, tooLong));
    EXPECT_FALSE(appendEndRecord(out, {}, tooLong));
    EXPECT_EQ(out, (Bytes{1, 2, 3}));
    EXPECT_TRUE(appendEndRecord(out, {}, justRight));
    EXPECT_EQ(out.size(), 3 + kZipEndRecordSize + 0xFFFF);
    EXPECT_EQ(parseEndRecord(std::span<const std::uint8_t>(out).subspan(3))->record.commentLength, 0xFFFF);
}

// The end record rule: of the records whose comment reaches the end of the file, the one
// farthest from the end; without such a record, the one nearest the end.
TEST(ZipEndRecordRule, TakesTheOutermostRecordThatReachesTheEnd) {
    Bytes inner;  // a record whose comment reaches the end too, hidden in the outer comment
    ASSERT_TRUE(appendEndRecord(inner, ZipEndRecord{}, bytesOf("tail")));
    Bytes tail(40, 'x');
    ZipEndRecord outer;
    outer.commentLength = static_cast<std::uint16_t>(inner.size() + 3);
    const std::size_t outerAt = tail.size();
    tail.resize(tail.size() + kZipEndRecordSize);
    encodeEndRecord(outer, std::span<std::uint8_t>(tail).subspan(outerAt));
    tail.insert(tail.end(), {'a', 'b', 'c'});
    tail.insert(tail.end(), inner.begin(), inner.end());
    EXPECT_EQ(chooseZipEndRecord(tail), std::optional<std::size_t>(outerAt));

    // A record in the comment that does not reach the end is not taken either.
    Bytes notReaching;
    ASSERT_TRUE(appendEndRecord(notReaching, ZipEndRecord{}, bytesOf("PK\x05\x06 and eighteen more bytes, long")));
    EXPECT_EQ(chooseZipEndRecord(notReaching), std::optional<std::size_t>(0));

    Bytes exact;
    ASSERT_TRUE(appendEndRecord(exact, ZipEndRecord{}));
    EXPECT_EQ(chooseZipEndRecord(exact), std::optional<std::size_t>(0));
    EXPECT_EQ(chooseZipEndRecord(std::span<const std::uint8_t>(exact).first(21)), std::nullopt);
    // Bytes appended after the archive: the record nearest the end.
    Bytes appended = exact;
    appended.insert(appended.end(), 100, 'z');
    EXPECT_EQ(chooseZipEndRecord(appended), std::optional<std::size_t>(0));
    // A signature in the last 21 bytes cannot start a whole record and is not taken.
    Bytes late(30, 0);
    late[25] = 'P';
    late[26] = 'K';
    late[27] = 5;
    late[28] = 6;
    EXPECT_EQ(chooseZipEndRecord(late), std::nullopt);
}

TEST(ZipRecords, MethodNamesAndFlags) {
    const std::pair<std::uint16_t, std::string_view> names[] = {
        {0, "STOR"}, {1, "SHR"}, {2, "RED1"}, {3, "RED2"}, {4, "RED3"}, {5, "RED4"},
        {6, "IMP"},  {7, "TOK"}, {8, "DEF"},  {9, ""},     {12, ""},    {0xFFFF, ""}};
    for (const auto& [code, name] : names) EXPECT_EQ(zipMethodShortName(code), name) << code;
    EXPECT_TRUE(zipNameIsUtf8(0x0800));
    EXPECT_TRUE(zipNameIsUtf8(0x0809));
    EXPECT_FALSE(zipNameIsUtf8(0x0009));
}

// Names: without bit 11 the stored bytes are CP437; with it they are UTF-8 and pass as
// they are. Writing picks CP437 when it holds the name exactly, UTF-8 and bit 11 otherwise.
TEST(ZipRecords, NamesBetweenCodePages) {
    EXPECT_EQ(zipNameToUtf8(bytesOf("caf\x82\\x.txt"), 0, 0), "caf\xC3\xA9\\x.txt");
    EXPECT_EQ(zipNameToUtf8(bytesOf("caf\xC3\xA9"), zipflag::kUtf8Names, 0), "caf\xC3\xA9");
    EXPECT_EQ(zipNameToUtf8(bytesOf("\xC3\xA9"), 0, 0), "\xE2\x94\x9C\xE2\x8C\x90") << "the same bytes read as CP437";

    bool utf8 = true;
    EXPECT_EQ(zipNameFromUtf8("dir/plain.txt", utf8), "dir/plain.txt");
    EXPECT_FALSE(utf8);
    EXPECT_EQ(zipNameFromUtf8("caf\xC3\xA9", utf8), "caf\x82");
    EXPECT_FALSE(utf8);
    EXPECT_EQ(zipNameFromUtf8("\xE6\x97\xA5\xE6\x9C\xAC.txt", utf8), "\xE6\x97\xA5\xE6\x9C\xAC.txt");
    EXPECT_TRUE(utf8) << "CP437 has no CJK characters";
}

struct MadeArchive {
    Bytes bytes;
    std::string aText, bText;
};

// Info-ZIP's zip writes the archive; our reader must find every field where zip put it:
// end record with comment, central entries with and without extra fields, local headers
// at the offsets the central entries give, and the member data right after them.
TEST(ZipRecords, ReadsAnArchiveMadeByZip) {
    if (!haveTool("zip")) GTEST_SKIP() << "Info-ZIP zip is not installed";
    ScratchFolder dir;
    ASSERT_TRUE(dir.ok());
    const std::string aText = "hello\n";
    std::string bText;
    for (int i = 0; i < 100; ++i) bText += "some text line\n";
    dir.write("a.txt", aText);
    std::filesystem::create_directory(dir.file("sub"));
    dir.write("sub/b.txt", bText);
    ASSERT_TRUE(runQuiet("cd '" + dir.path() + "' && zip -q -0 -X plain.zip a.txt && zip -q -9 -r arch.zip a.txt sub"
                         " && echo 'archive note' | zip -q -z arch.zip && cat plain.zip arch.zip > joined.zip"));
    const Bytes zip = readWholeFile(dir.file("arch.zip"));

    std::uint64_t endOffset = 0;
    const std::optional<ZipEndRecordWithComment> end = findEndRecord(zip, &endOffset);
    ASSERT_TRUE(end);
    EXPECT_EQ(textOf(end->comment), "archive note");
    EXPECT_EQ(end->record.totalEntries, 3);
    EXPECT_EQ(end->record.entriesOnDisk, 3);
    EXPECT_EQ(end->record.diskNumber, 0);
    const std::optional<ZipLocation> located = locateZipArchive(memoryReader(zip), zip.size());
    ASSERT_TRUE(located);
    EXPECT_EQ(located->endRecordOffset, endOffset);
    EXPECT_EQ(located->prefix, 0u);
    EXPECT_TRUE(located->directoryFound);
    EXPECT_EQ(endOffset + end->record.recordSize(), zip.size());

    std::size_t pos = end->record.centralDirectoryOffset;
    std::vector<std::string> names;
    for (int i = 0; i < end->record.totalEntries; ++i) {
        const std::optional<ZipCentralRecord> c = parseCentralRecord(std::span<const std::uint8_t>(zip).subspan(pos));
        ASSERT_TRUE(c) << i;
        const std::string name = textOf(c->name);
        names.push_back(name);
        EXPECT_GT(c->header.extraLength, 0) << "zip adds time and owner fields unless told not to";
        const std::optional<ZipLocalRecord> l =
            parseLocalRecord(std::span<const std::uint8_t>(zip).subspan(c->header.localHeaderOffset));
        ASSERT_TRUE(l) << name;
        EXPECT_EQ(textOf(l->name), name);
        EXPECT_EQ(l->header.crc32, c->header.crc32);
        EXPECT_EQ(l->header.compressedSize, c->header.compressedSize);
        EXPECT_EQ(l->header.method, c->header.method);
        EXPECT_EQ(l->header.dosStamp, c->header.dosStamp);
        if (name == "a.txt") {
            EXPECT_EQ(c->header.method, zipmethod::kStored);  // too small to shrink
            EXPECT_EQ(c->header.crc32, crc32(bytesOf(aText)));
            EXPECT_EQ(c->header.uncompressedSize, aText.size());
            const std::size_t data = c->header.localHeaderOffset + l->header.recordSize();
            EXPECT_EQ(std::string(zip.begin() + static_cast<std::ptrdiff_t>(data),
                                  zip.begin() + static_cast<std::ptrdiff_t>(data + aText.size())),
                      aText);
        } else if (name == "sub/b.txt") {
            EXPECT_EQ(c->header.method, zipmethod::kDeflated);
            EXPECT_EQ(c->header.flags & (zipflag::kOption1 | zipflag::kOption2), zipflag::kOption1);
            EXPECT_EQ(c->header.crc32, crc32(bytesOf(bText)));
            EXPECT_EQ(c->header.uncompressedSize, bText.size());
            EXPECT_LT(c->header.compressedSize, bText.size());
        } else {
            EXPECT_EQ(name, "sub/");
            EXPECT_EQ(c->header.externalAttributes >> 16 & 0170000, 0040000u) << "a Unix folder";
        }
        pos += c->header.recordSize();
    }
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "sub/", "sub/b.txt"}));
    EXPECT_EQ(pos, end->record.centralDirectoryOffset + end->record.centralDirectorySize);

    // The same archive behind another file: its offsets no longer count the bytes in front.
    const Bytes joined = readWholeFile(dir.file("joined.zip"));
    const std::size_t front = readWholeFile(dir.file("plain.zip")).size();
    ASSERT_EQ(joined.size(), front + zip.size());
    const std::optional<ZipLocation> joinedAt = locateZipArchive(memoryReader(joined), joined.size());
    ASSERT_TRUE(joinedAt);
    EXPECT_TRUE(joinedAt->directoryFound);
    EXPECT_EQ(joinedAt->prefix, front);
}

// A member zip wrote to a pipe: it cannot seek back, so it sets bit 3 and puts the CRC and
// sizes in a data descriptor after the data.
TEST(ZipRecords, ReadsTheDataDescriptorOfAStreamedMember) {
    if (!haveTool("zip")) GTEST_SKIP() << "Info-ZIP zip is not installed";
    ScratchFolder dir;
    ASSERT_TRUE(dir.ok());
    ASSERT_TRUE(runQuiet("cd '" + dir.path() + "' && printf hello | zip -q -fz- - - | cat > s.zip"));
    const Bytes zip = readWholeFile(dir.file("s.zip"));
    const std::optional<ZipLocalRecord> l = parseLocalRecord(zip);
    ASSERT_TRUE(l);
    ASSERT_NE(l->header.flags & zipflag::kDataDescriptor, 0);
    EXPECT_EQ(l->header.crc32, 0u);
    const std::optional<std::size_t> at = chooseZipEndRecord(zip);
    ASSERT_TRUE(at);
    const ZipEndRecord end = decodeEndRecord(std::span<const std::uint8_t>(zip).subspan(*at)).value();
    const ZipCentralRecord c =
        parseCentralRecord(std::span<const std::uint8_t>(zip).subspan(end.centralDirectoryOffset)).value();
    const std::size_t descriptorAt = l->header.recordSize() + c.header.compressedSize;
    const std::optional<ZipDataDescriptor> d =
        decodeDataDescriptor(std::span<const std::uint8_t>(zip).subspan(descriptorAt));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->signature, kZipDataDescriptorSignature);
    EXPECT_EQ(d->crc32, crc32(bytesOf("hello")));
    EXPECT_EQ(d->crc32, c.header.crc32);
    EXPECT_EQ(d->compressedSize, c.header.compressedSize);
    EXPECT_EQ(d->uncompressedSize, 5u);
    EXPECT_EQ(descriptorAt + kZipDataDescriptorSize, end.centralDirectoryOffset);
}

// A public archive whose comment holds a stored archive-like tail.
TEST(ZipRecords, PublicArchiveWithComment) {
    const Bytes zip = readWholeFile(std::string(VARNO_SHARED_FIXTURES_DIR) + "/zip/test_read_format_zip_comment_stored_1.zip");
    if (zip.empty()) GTEST_SKIP() << "public fixtures not found";
    const std::optional<ZipEndRecordWithComment> end = findEndRecord(zip);
    ASSERT_TRUE(end);
    std::size_t pos = end->record.centralDirectoryOffset;
    for (int i = 0; i < end->record.totalEntries; ++i) {
        const std::optional<ZipCentralRecord> c = parseCentralRecord(std::span<const std::uint8_t>(zip).subspan(pos));
        ASSERT_TRUE(c);
        ASSERT_TRUE(parseLocalRecord(std::span<const std::uint8_t>(zip).subspan(c->header.localHeaderOffset)));
        pos += c->header.recordSize();
    }
}

} // namespace
} // namespace varno
