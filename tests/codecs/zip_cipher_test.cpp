#include "codecs/zip_cipher.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "codecs/crc.hpp"
#include "codecs/zip_records.hpp"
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

constexpr std::array<std::uint8_t, 10> kFixedRandom{3, 1, 4, 1, 5, 9, 2, 6, 5, 3};

Bytes sampleData(std::size_t n) {
    Bytes b(n);
    std::uint32_t x = 12345;
    for (std::uint8_t& v : b) {
        x = x * 1103515245u + 12345u;
        v = static_cast<std::uint8_t>(x >> 16);
    }
    return b;
}

// The key schedule from its published definition, written out a second way: if the class
// and this disagree, one of them has a wrong constant or step.
TEST(ZipCipher, KeyScheduleFollowsTheDefinition) {
    std::uint32_t k0 = 0x12345678, k1 = 0x23456789, k2 = 0x34567890;
    auto step = [](std::uint32_t k, std::uint8_t c) { return crc32Table()[(k ^ c) & 0xFF] ^ (k >> 8); };
    const std::string password = "p\xE4ssw0rd";
    for (char ch : password) {
        const auto c = static_cast<std::uint8_t>(ch);
        k0 = step(k0, c);
        k1 = static_cast<std::uint32_t>((static_cast<std::uint64_t>(k1) + (k0 & 0xFF)) * 134775813u + 1);
        k2 = step(k2, static_cast<std::uint8_t>(k1 >> 24));
    }
    const ZipCipherKeys keys(password);
    EXPECT_EQ(keys.keys(), (std::array<std::uint32_t, 3>{k0, k1, k2}));
    const std::uint32_t t = (k2 & 0xFFFF) | 2;
    EXPECT_EQ(keys.keyByte(), static_cast<std::uint8_t>((t * (t ^ 1)) >> 8 & 0xFF));
    EXPECT_EQ(ZipCipherKeys("").keys(), (std::array<std::uint32_t, 3>{0x12345678, 0x23456789, 0x34567890}));
}

TEST(ZipCipher, RoundTripsAndDependsOnEveryPasswordByte) {
    for (std::size_t n : {0u, 1u, 12u, 4097u}) {
        const Bytes plain = sampleData(n);
        Bytes data = plain;
        ZipCipherKeys enc("secret");
        enc.encrypt(data);
        if (n > 8) {
            EXPECT_NE(data, plain);
        }
        ZipCipherKeys dec("secret");
        dec.decrypt(data);
        EXPECT_EQ(data, plain) << n;
        EXPECT_EQ(enc.keys(), dec.keys()) << "both ends stir in the same plain bytes";
    }
    const Bytes plain = sampleData(64);
    Bytes a = plain, b = plain;
    ZipCipherKeys("secret").encrypt(a);
    ZipCipherKeys("secreT").encrypt(b);
    EXPECT_NE(a, b);
}

TEST(ZipCipher, CheckByteRules) {
    // Bit 3 set: the high byte of the DOS time (the low word of the stamp).
    EXPECT_EQ(zipCheckByte(0x0008, 0xABCD1234u, 0x11223344u), 0x12);
    EXPECT_EQ(zipCheckByte(0x0009, 0xABCD1234u, 0x11223344u), 0x12);
    // Otherwise the high byte of the CRC-32.
    EXPECT_EQ(zipCheckByte(0x0001, 0xABCD1234u, 0x11223344u), 0x11);
    EXPECT_EQ(zipCheckByte(0x0000, 0xABCD1234u, 0xFF000000u), 0xFF);
}

TEST(ZipCipher, HeaderAcceptsTheRightPasswordOnly) {
    const std::uint32_t crc = 0xC0FFEE42u;
    ZipCipherKeys writer;
    const auto header = makeZipEncryptionHeader(writer, "right", crc, kFixedRandom);

    ZipCipherKeys reader;
    ASSERT_TRUE(checkZipEncryptionHeader(reader, header, "right", 0xC0));
    EXPECT_EQ(reader.keys(), writer.keys()) << "the reader is ready for the data the writer encrypts next";

    // Decrypted, the header holds the random bytes and then CRC bits 16-23 and 24-31.
    ZipCipherKeys plainView("right");
    Bytes decrypted(header.begin(), header.end());
    plainView.decrypt(decrypted);
    EXPECT_EQ(Bytes(decrypted.begin(), decrypted.begin() + 10), Bytes(kFixedRandom.begin(), kFixedRandom.end()));
    EXPECT_EQ(decrypted[10], 0xFF);
    EXPECT_EQ(decrypted[11], 0xC0);

    EXPECT_FALSE(checkZipEncryptionHeader(reader, header, "", 0xC0)) << "an empty password fails at once";
    EXPECT_FALSE(checkZipEncryptionHeader(reader, header, "right", 0xC1));
    int passed = 0;
    for (int i = 0; i < 2000; ++i) passed += checkZipEncryptionHeader(reader, header, "wrong" + std::to_string(i), 0xC0);
    // One wrong password in 256 passes the one-byte check; far more would mean a broken check.
    EXPECT_LT(passed, 30);

    // Fresh random bytes each time.
    ZipCipherKeys k1, k2;
    EXPECT_NE(makeZipEncryptionHeader(k1, "right", crc), makeZipEncryptionHeader(k2, "right", crc));
}

// Reads in pieces of awkward sizes: the keys must carry across calls.
class DribblingSource final : public ByteSource {
public:
    explicit DribblingSource(std::span<const std::uint8_t> data) : m_data(data) {}
    std::size_t read(std::span<std::uint8_t> out) override {
        const std::size_t n = std::min({out.size(), m_data.size() - m_pos, m_step});
        std::copy_n(m_data.begin() + static_cast<std::ptrdiff_t>(m_pos), n, out.begin());
        m_pos += n;
        m_step = m_step % 7 + 1;
        return n;
    }

private:
    std::span<const std::uint8_t> m_data;
    std::size_t m_pos = 0;
    std::size_t m_step = 1;
};

TEST(ZipCipher, DecryptingSourceAndEncryptingSinkMatchOneShot) {
    const Bytes plain = sampleData(10000);
    ZipCipherKeys writer;
    (void)makeZipEncryptionHeader(writer, "pw", 0, kFixedRandom);
    VectorSink sinkBytes;
    EncryptingSink sink(sinkBytes, writer);
    for (std::size_t at = 0; at < plain.size(); at += 333)
        ASSERT_TRUE(sink.write(std::span<const std::uint8_t>(plain).subspan(at, std::min<std::size_t>(333, plain.size() - at))));
    Bytes oneShot = plain;
    writer.encrypt(oneShot);
    EXPECT_EQ(sinkBytes.bytes(), oneShot);

    ZipCipherKeys reader;
    (void)makeZipEncryptionHeader(reader, "pw", 0, kFixedRandom);
    DribblingSource inner(sinkBytes.bytes());
    DecryptingSource source(inner, reader);
    Bytes got;
    std::array<std::uint8_t, 100> buf;
    for (std::size_t n; (n = source.read(buf)) != 0;) got.insert(got.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_EQ(got, plain);

    VectorSink full(10);
    EncryptingSink refusing(full, writer);
    EXPECT_FALSE(refusing.write(plain)) << "a failing sink below shows through";
}

// One stored member in a ZIP built with our records.
Bytes storedZip(std::string_view name, std::span<const std::uint8_t> payload, std::uint16_t flags,
                std::uint32_t crc, std::uint32_t size, std::uint16_t method = zipmethod::kStored) {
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
    const std::uint32_t crc = crc32(bytesOf(text));
    ZipCipherKeys keys;
    const auto header = makeZipEncryptionHeader(keys, "Open Sesame", crc);
    Bytes payload(header.begin(), header.end());
    Bytes data(text.begin(), text.end());
    keys.encrypt(data);
    payload.insert(payload.end(), data.begin(), data.end());
    dir.write("ours.zip", storedZip("t.txt", payload, zipflag::kEncrypted, crc, static_cast<std::uint32_t>(text.size())));
    ASSERT_TRUE(runQuiet("cd '" + dir.path() + "' && unzip -p -P 'Open Sesame' ours.zip t.txt > out.txt"));
    const Bytes out = readWholeFile(dir.file("out.txt"));
    EXPECT_EQ(std::string(out.begin(), out.end()), text);
    EXPECT_FALSE(runQuiet("cd '" + dir.path() + "' && unzip -p -P 'open sesame' ours.zip t.txt"));
}

struct EncryptedMember {
    ZipCentralHeader central;
    Bytes packed;  // header + data, as stored
};

std::vector<EncryptedMember> membersOf(const Bytes& zip) {
    std::vector<EncryptedMember> members;
    const std::optional<std::size_t> at = findEndRecordSignature(zip);
    if (!at) return members;
    const ZipEndRecord end = decodeEndRecord(std::span<const std::uint8_t>(zip).subspan(*at)).value();
    std::size_t pos = end.centralDirectoryOffset;
    for (int i = 0; i < end.totalEntries; ++i) {
        const auto c = parseCentralRecord(std::span<const std::uint8_t>(zip).subspan(pos));
        if (!c) break;
        const auto l = parseLocalRecord(std::span<const std::uint8_t>(zip).subspan(c->header.localHeaderOffset));
        if (!l) break;
        const std::size_t data = c->header.localHeaderOffset + l->header.recordSize();
        members.push_back({c->header, Bytes(zip.begin() + static_cast<std::ptrdiff_t>(data),
                                            zip.begin() + static_cast<std::ptrdiff_t>(data + c->header.compressedSize))});
        pos += c->header.recordSize();
    }
    return members;
}

// Decrypts a member and wraps the result as a plain member of a new archive, then lets
// unzip check it against the original's content: proves every data byte, whatever the
// method, without a decoder of our own.
std::string plainCopyThroughUnzip(const ScratchFolder& dir, const EncryptedMember& m, std::string_view password) {
    ZipCipherKeys keys;
    const std::span<const std::uint8_t, 12> header(m.packed.data(), 12);
    if (!checkZipEncryptionHeader(keys, header, password, zipCheckByte(m.central.flags, m.central.dosStamp, m.central.crc32)))
        return "<check byte refused>";
    MemorySource inner(std::span<const std::uint8_t>(m.packed).subspan(12));
    DecryptingSource source(inner, keys);
    Bytes plain(m.packed.size() - 12);
    std::size_t got = 0;
    for (std::size_t n; got < plain.size() && (n = source.read(std::span<std::uint8_t>(plain).subspan(got))) != 0;) got += n;
    const std::uint16_t flags = m.central.flags & ~(zipflag::kEncrypted | zipflag::kDataDescriptor);
    dir.write("plain.zip", storedZip("m", plain, flags, m.central.crc32, m.central.uncompressedSize, m.central.method));
    if (!runQuiet("cd '" + dir.path() + "' && unzip -p plain.zip m > m.out")) return "<unzip failed>";
    const Bytes out = readWholeFile(dir.file("m.out"));
    return std::string(out.begin(), out.end());
}

TEST(ZipCipher, DecryptsThePublicArchive) {
    const Bytes zip = readWholeFile(std::string(VARNO_SHARED_FIXTURES_DIR) +
                                    "/zip/test_read_format_zip_traditional_encryption_data.zip");
    if (zip.empty()) GTEST_SKIP() << "public fixtures not found";
    const std::vector<EncryptedMember> members = membersOf(zip);
    ASSERT_EQ(members.size(), 2u);
    for (const EncryptedMember& m : members) {
        ASSERT_NE(m.central.flags & zipflag::kEncrypted, 0);
        ASSERT_NE(m.central.flags & zipflag::kDataDescriptor, 0) << "the check byte comes from the time";
        const std::span<const std::uint8_t, 12> header(m.packed.data(), 12);
        ZipCipherKeys keys;
        EXPECT_TRUE(checkZipEncryptionHeader(keys, header, "12345678", static_cast<std::uint8_t>(m.central.dosStamp >> 8)));
        EXPECT_FALSE(checkZipEncryptionHeader(keys, header, "12345679", static_cast<std::uint8_t>(m.central.dosStamp >> 8)));
    }
    if (!haveTool("unzip")) GTEST_SKIP() << "Info-ZIP unzip is not installed (data bytes not checked)";
    ScratchFolder dir;
    ASSERT_TRUE(dir.ok());
    for (const EncryptedMember& m : members) {
        const std::string text = plainCopyThroughUnzip(dir, m, "12345678");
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
    ASSERT_TRUE(runQuiet("cd '" + dir.path() + "' && zip -q -0 -P 'pa ss' stored.zip a.txt && zip -q -9 -P 'pa ss' deflated.zip a.txt"));
    for (const char* name : {"stored.zip", "deflated.zip"}) {
        const std::vector<EncryptedMember> members = membersOf(readWholeFile(dir.file(name)));
        ASSERT_EQ(members.size(), 1u) << name;
        const EncryptedMember& m = members[0];
        EXPECT_EQ(m.central.method, std::string_view(name) == "stored.zip" ? zipmethod::kStored : zipmethod::kDeflated);
        EXPECT_EQ(m.packed.size(), m.central.compressedSize);
        if (m.central.method == zipmethod::kStored) {
            EXPECT_EQ(m.packed.size(), text.size() + kZipEncryptionHeaderSize);
            ZipCipherKeys keys;
            ASSERT_TRUE(checkZipEncryptionHeader(keys, std::span<const std::uint8_t, 12>(m.packed.data(), 12), "pa ss",
                                                 zipCheckByte(m.central.flags, m.central.dosStamp, m.central.crc32)));
            Bytes data(m.packed.begin() + 12, m.packed.end());
            keys.decrypt(data);
            EXPECT_EQ(std::string(data.begin(), data.end()), text);
        }
        EXPECT_EQ(plainCopyThroughUnzip(dir, m, "pa ss"), text) << name;
    }
}

} // namespace
} // namespace varno
