// The traditional cipher against whole archives: what we encrypt, unzip decrypts; what zip
// encrypts (and a public archive), our cipher decrypts. The archives are read and built
// with the ZIP format unit's records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/formats/zip.hpp"
#include "codecs/crc.hpp"
#include "codecs/zip_cipher.hpp"
#include "common/scratch_folder.hpp"

namespace varno {
namespace {

using test::haveTool;
using test::readWholeFile;
using test::runQuiet;
using test::ScratchFolder;
using Bytes = std::vector<std::uint8_t>;

// A view of the string's characters as bytes. It is valid only while the string lives.
std::span<const std::uint8_t> bytesOf(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// One stored member in a ZIP built with our records.
Bytes storedZip(std::string_view name, std::span<const std::uint8_t> payload, std::uint16_t flags,
                std::uint32_t crc, std::uint32_t size, std::uint16_t method = zipmethod::kStored) {
    // The local record, the payload and the central record carry the same flags, method, stamp,
    // CRC and sizes. compressedSize is the payload length, which for an encrypted member includes
    // its 12-byte header.
    Bytes zip;
    ZipLocalHeader lh;
    lh.flags = flags;
    lh.method = method;
    lh.dosStamp = 0x59216000;  // 2024-09-01 12:00
    lh.crc32 = crc;
    lh.compressedSize = static_cast<std::uint32_t>(payload.size());
    lh.uncompressedSize = size;
    appendLocalRecord(zip, lh, bytesOf(name));
    zip.insert(zip.end(), payload.begin(), payload.end());
    ZipCentralHeader ch;
    ch.flags = flags;
    ch.method = method;
    ch.dosStamp = lh.dosStamp;
    ch.crc32 = crc;
    ch.compressedSize = lh.compressedSize;
    ch.uncompressedSize = size;
    // The central directory starts right after the payload. The end record points at it and gives
    // its size, measured after appending.
    const auto cdAt = static_cast<std::uint32_t>(zip.size());
    appendCentralRecord(zip, ch, bytesOf(name));
    ZipEndRecord end;
    end.entriesOnDisk = end.totalEntries = 1;
    end.centralDirectoryOffset = cdAt;
    end.centralDirectorySize = static_cast<std::uint32_t>(zip.size() - cdAt);
    appendEndRecord(zip, end);
    return zip;
}

// What we encrypt, Info-ZIP's unzip decrypts: header (with the CRC check byte, bit 3 clear)
// and data.
TEST(ZipCipher, UnzipReadsWhatWeEncrypt) {
    if (!haveTool("unzip")) GTEST_SKIP() << "Info-ZIP unzip is not installed";
    ScratchFolder dir;
    ASSERT_TRUE(dir.ok());
    std::string text;
    for (int i = 0; i < 200; ++i) text += "line " + std::to_string(i) + "\n";
    // The CRC of the plain text goes into both headers and into the encryption header. With bit 3
    // clear, the check byte comes from the CRC.
    const std::uint32_t crc = crc32(bytesOf(text));
    ZipCipherKeys keys;
    const auto header = makeZipEncryptionHeader(keys, "Open Sesame", crc);
    Bytes payload(header.begin(), header.end());
    Bytes data(text.begin(), text.end());
    // keys carries on from the state that making the header left. The data must therefore be
    // encrypted after the header, in one pass.
    keys.encrypt(data);
    payload.insert(payload.end(), data.begin(), data.end());
    dir.write("ours.zip", storedZip("t.txt", payload, zipflag::kEncrypted, crc, static_cast<std::uint32_t>(text.size())));
    // unzip runs inside the folder so the archive name and the redirected output resolve there.
    ASSERT_TRUE(runQuiet("cd '" + dir.path() + "' && unzip -p -P 'Open Sesame' ours.zip t.txt > out.txt"));
    const Bytes out = readWholeFile(dir.file("out.txt"));
    EXPECT_EQ(std::string(out.begin(), out.end()), text);
    // A password that differs only in letter case must make unzip fail.
    EXPECT_FALSE(runQuiet("cd '" + dir.path() + "' && unzip -p -P 'open sesame' ours.zip t.txt"));
}

struct EncryptedMember {
    ZipCentralHeader central;
    Bytes packed;  // header + data, as stored
};

// Finds the end record, then walks the central directory totalEntries times. It returns an empty
// list when no end record is found and stops at the first record it cannot parse, keeping those
// already read.
std::vector<EncryptedMember> membersOf(const Bytes& zip) {
    std::vector<EncryptedMember> members;
    const std::optional<std::size_t> at = chooseZipEndRecord(zip);
    if (!at) return members;
    const ZipEndRecord end = decodeEndRecord(std::span<const std::uint8_t>(zip).subspan(*at)).value();
    std::size_t pos = end.centralDirectoryOffset;
    for (int i = 0; i < end.totalEntries; ++i) {
        const auto c = parseCentralRecord(std::span<const std::uint8_t>(zip).subspan(pos));
        if (!c) break;
        const auto l = parseLocalRecord(std::span<const std::uint8_t>(zip).subspan(c->header.localHeaderOffset));
        if (!l) break;
        // Data starts after the local record, whose length is taken from the local header itself.
        // Its name and extra field may differ in length from the central one's.
        const std::size_t data = c->header.localHeaderOffset + l->header.recordSize();
        members.push_back({c->header, Bytes(zip.begin() + static_cast<std::ptrdiff_t>(data),
                                            zip.begin() + static_cast<std::ptrdiff_t>(data + c->header.compressedSize))});
        // The next central record follows this one, whatever its name, extra and comment lengths.
        pos += c->header.recordSize();
    }
    return members;
}

// Decrypts a member and wraps the result as a plain member of a new archive, then lets
// unzip check it against the original's content: proves every data byte, whatever the
// method, without a decoder of our own.
std::string plainCopyThroughUnzip(const ScratchFolder& dir, const EncryptedMember& m, std::string_view password) {
    ZipCipherKeys keys;
    // The first 12 packed bytes are the encryption header, and the rest is encrypted data. This
    // requires the member to hold at least 12 bytes.
    const std::span<const std::uint8_t, 12> header(m.packed.data(), 12);
    // A refused header returns a marker string instead of text. The caller's comparison then fails
    // and shows the reason.
    if (!checkZipEncryptionHeader(keys, header, password, zipCheckByte(m.central.flags, m.central.dosStamp, m.central.crc32)))
        return "<check byte refused>";
    MemorySource inner(std::span<const std::uint8_t>(m.packed).subspan(12));
    DecryptingSource source(inner, keys);
    Bytes plain(m.packed.size() - 12);
    std::size_t got = 0;
    // read may return fewer bytes than asked for. The loop continues until plain is full or the
    // source returns 0.
    for (std::size_t n; got < plain.size() && (n = source.read(std::span<std::uint8_t>(plain).subspan(got))) != 0;) got += n;
    // The copy is not encrypted and its sizes are in the headers, so both bits are cleared. The
    // method is kept so unzip inflates a deflated member and checks the original CRC.
    const std::uint16_t flags = m.central.flags & ~(zipflag::kEncrypted | zipflag::kDataDescriptor);
    dir.write("plain.zip", storedZip("m", plain, flags, m.central.crc32, m.central.uncompressedSize, m.central.method));
    if (!runQuiet("cd '" + dir.path() + "' && unzip -p plain.zip m > m.out")) return "<unzip failed>";
    const Bytes out = readWholeFile(dir.file("m.out"));
    return std::string(out.begin(), out.end());
}

TEST(ZipCipher, DecryptsThePublicArchive) {
    const Bytes zip = readWholeFile(std::string(VARNO_SHARED_FIXTURES_DIR) +
                                    "/zip/test_read_format_zip_traditional_encryption_data.zip");
    // readWholeFile gives an empty buffer when the fixture is absent, and the test is then
    // skipped.
    if (zip.empty()) GTEST_SKIP() << "public fixtures not found";
    const std::vector<EncryptedMember> members = membersOf(zip);
    ASSERT_EQ(members.size(), 2u);
    for (const EncryptedMember& m : members) {
        ASSERT_NE(m.central.flags & zipflag::kEncrypted, 0);
        ASSERT_NE(m.central.flags & zipflag::kDataDescriptor, 0) << "the check byte comes from the time";
        const std::span<const std::uint8_t, 12> header(m.packed.data(), 12);
        ZipCipherKeys keys;
        // With bit 3 set, the check byte is bits 8 to 15 of the stamp. A password that differs
        // only in its last character is refused.
        EXPECT_TRUE(checkZipEncryptionHeader(keys, header, "12345678", static_cast<std::uint8_t>(m.central.dosStamp >> 8)));
        EXPECT_FALSE(checkZipEncryptionHeader(keys, header, "12345679", static_cast<std::uint8_t>(m.central.dosStamp >> 8)));
    }
    if (!haveTool("unzip")) GTEST_SKIP() << "Info-ZIP unzip is not installed (data bytes not checked)";
    ScratchFolder dir;
    ASSERT_TRUE(dir.ok());
    for (const EncryptedMember& m : members) {
        const std::string text = plainCopyThroughUnzip(dir, m, "12345678");
        // Each member must decrypt to 495 bytes whose CRC matches the central record's.
        EXPECT_EQ(text.size(), 495u) << text.substr(0, 40);
        EXPECT_EQ(crc32(bytesOf(text)), m.central.crc32);
    }
}

// zip -P writes the header (with bit 3 and the time check byte) and encrypts the data; our
// reader must get the original bytes back from a stored and from a deflated member.
TEST(ZipCipher, DecryptsWhatZipEncrypts) {
    if (!haveTool("zip") || !haveTool("unzip")) GTEST_SKIP() << "Info-ZIP zip and unzip are needed";
    ScratchFolder dir;
    ASSERT_TRUE(dir.ok());
    std::string text;
    for (int i = 0; i < 300; ++i) text += "row " + std::to_string(i * 7) + "\n";
    dir.write("a.txt", text);
    // Single quotes keep the space in the password. -0 stores and -9 deflates, giving one member
    // of each method.
    ASSERT_TRUE(runQuiet("cd '" + dir.path() + "' && zip -q -0 -P 'pa ss' stored.zip a.txt && zip -q -9 -P 'pa ss' deflated.zip a.txt"));
    for (const char* name : {"stored.zip", "deflated.zip"}) {
        const std::vector<EncryptedMember> members = membersOf(readWholeFile(dir.file(name)));
        ASSERT_EQ(members.size(), 1u) << name;
        const EncryptedMember& m = members[0];
        EXPECT_EQ(m.central.method, std::string_view(name) == "stored.zip" ? zipmethod::kStored : zipmethod::kDeflated);
        EXPECT_EQ(m.packed.size(), m.central.compressedSize);
        if (m.central.method == zipmethod::kStored) {
            // Only the stored member can be checked without a decoder: its packed size is the text
            // plus the 12-byte header, and decrypting the rest gives the text directly.
            EXPECT_EQ(m.packed.size(), text.size() + kZipEncryptionHeaderSize);
            ZipCipherKeys keys;
            ASSERT_TRUE(checkZipEncryptionHeader(keys, std::span<const std::uint8_t, 12>(m.packed.data(), 12), "pa ss",
                                                 zipCheckByte(m.central.flags, m.central.dosStamp, m.central.crc32)));
            Bytes data(m.packed.begin() + 12, m.packed.end());
            keys.decrypt(data);
            EXPECT_EQ(std::string(data.begin(), data.end()), text);
        }
        // Both the stored and the deflated member are also checked through unzip.
        EXPECT_EQ(plainCopyThroughUnzip(dir, m, "pa ss"), text) << name;
    }
}

} // namespace
} // namespace varno
