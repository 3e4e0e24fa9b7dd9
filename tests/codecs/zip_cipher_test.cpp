/*
 * Tests ZipCipherKeys, the password-keyed stream cipher, and the helpers around it. The key
 * schedule is recomputed independently and compared with the class. Encryption and decryption are
 * round-tripped at several sizes. The check-byte rule and the 12-byte encryption header are tested
 * with right and wrong passwords. The streaming EncryptingSink and DecryptingSource wrappers are
 * compared with one-shot encryption. The keys are stateful: a writer and a reader agree only after
 * both have processed the same header and data in the same order.
 */
#include "codecs/zip_cipher.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "codecs/crc.hpp"

namespace varno {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Passed as the ten header bytes that makeZipEncryptionHeader otherwise draws at random, so a
// header built with it is reproducible and its decrypted contents can be compared.
constexpr std::array<std::uint8_t, 10> kFixedRandom{3, 1, 4, 1, 5, 9, 2, 6, 5, 3};

// Deterministic pseudo-random bytes: one 32-bit linear congruential step per byte, keeping bits
// 16..23 of the state, so the same n always yields the same data.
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
    // One CRC-32 table step: the entry indexed by the low byte of k xor c, xored with k shifted
    // right by 8.
    auto step = [](std::uint32_t k, std::uint8_t c) { return crc32Table()[(k ^ c) & 0xFF] ^ (k >> 8); };
    // Includes a byte above 0x7F, so the class's handling of a char with its high bit set is
    // covered.
    const std::string password = "p\xE4ssw0rd";
    for (char ch : password) {
        const auto c = static_cast<std::uint8_t>(ch);
        k0 = step(k0, c);
        // The sum is widened to 64 bits before the multiply and then truncated, so the result is
        // the product modulo 2^32.
        k1 = static_cast<std::uint32_t>((static_cast<std::uint64_t>(k1) + (k0 & 0xFF)) * 134775813u + 1);
        // k2 is stirred with the top byte of the freshly updated k1, so the three updates must run
        // in this order.
        k2 = step(k2, static_cast<std::uint8_t>(k1 >> 24));
    }
    const ZipCipherKeys keys(password);
    EXPECT_EQ(keys.keys(), (std::array<std::uint32_t, 3>{k0, k1, k2}));
    // Expected keystream byte: bits 8..15 of t * (t ^ 1), where t is the low 16 bits of k2 with
    // bit 1 forced on.
    const std::uint32_t t = (k2 & 0xFFFF) | 2;
    EXPECT_EQ(keys.keyByte(), static_cast<std::uint8_t>((t * (t ^ 1)) >> 8 & 0xFF));
    // With no password, the keys keep their initial values.
    EXPECT_EQ(ZipCipherKeys("").keys(), (std::array<std::uint32_t, 3>{0x12345678, 0x23456789, 0x34567890}));
}

TEST(ZipCipher, RoundTripsAndDependsOnEveryPasswordByte) {
    for (std::size_t n : {0u, 1u, 12u, 4097u}) {
        const Bytes plain = sampleData(n);
        Bytes data = plain;
        ZipCipherKeys enc("secret");
        enc.encrypt(data);
        // Short outputs are not compared, because a few encrypted bytes can equal the plain ones
        // by chance.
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
    // Only the case of the last character differs, so a changed ciphertext shows that the final
    // password byte reaches the keys.
    ZipCipherKeys("secreT").encrypt(b);
    EXPECT_NE(a, b);
}

TEST(ZipCipher, CheckByteRules) {
    // Bit 3 set: the high byte of the DOS time (the low word of the stamp).
    EXPECT_EQ(zipCheckByte(0x0008, 0xABCD1234u, 0x11223344u), 0x12);
    // Setting bit 0 beside bit 3 does not change the choice; the stamp 0xABCD1234 has low word
    // 0x1234, whose high byte is 0x12.
    EXPECT_EQ(zipCheckByte(0x0009, 0xABCD1234u, 0x11223344u), 0x12);
    // Otherwise the high byte of the CRC-32.
    EXPECT_EQ(zipCheckByte(0x0001, 0xABCD1234u, 0x11223344u), 0x11);
    // With bit 3 clear, CRC 0xFF000000 gives 0xFF: the check byte is bits 24..31 of the CRC.
    EXPECT_EQ(zipCheckByte(0x0000, 0xABCD1234u, 0xFF000000u), 0xFF);
}

TEST(ZipCipher, HeaderAcceptsTheRightPasswordOnly) {
    // 0xC0FFEE42 has 0xFF in bits 16..23 and 0xC0 in bits 24..31; the latter is the check byte
    // passed below.
    const std::uint32_t crc = 0xC0FFEE42u;
    ZipCipherKeys writer;
    // The writer's keys end up advanced past the 12 header bytes, which is what the reader's keys
    // are compared with after a successful check.
    const auto header = makeZipEncryptionHeader(writer, "right", crc, kFixedRandom);

    ZipCipherKeys reader;
    ASSERT_TRUE(checkZipEncryptionHeader(reader, header, "right", 0xC0));
    EXPECT_EQ(reader.keys(), writer.keys()) << "the reader is ready for the data the writer encrypts next";

    // Decrypted, the header holds the random bytes and then CRC bits 16-23 and 24-31.
    ZipCipherKeys plainView("right");
    // Decrypting the whole header with fresh keys from the password exposes its plain bytes.
    Bytes decrypted(header.begin(), header.end());
    plainView.decrypt(decrypted);
    EXPECT_EQ(Bytes(decrypted.begin(), decrypted.begin() + 10), Bytes(kFixedRandom.begin(), kFixedRandom.end()));
    EXPECT_EQ(decrypted[10], 0xFF);
    EXPECT_EQ(decrypted[11], 0xC0);

    EXPECT_FALSE(checkZipEncryptionHeader(reader, header, "", 0xC0)) << "an empty password fails at once";
    // The right password with a different check byte must be refused, which shows the last header
    // byte is really compared.
    EXPECT_FALSE(checkZipEncryptionHeader(reader, header, "right", 0xC1));
    int passed = 0;
    // About 2000 / 256, or roughly 8, candidates are expected to pass; the bound of 30 leaves room
    // for chance but catches a check that accepts far more.
    for (int i = 0; i < 2000; ++i) passed += checkZipEncryptionHeader(reader, header, "wrong" + std::to_string(i), 0xC0);
    // One wrong password in 256 passes the one-byte check; far more would mean a broken check.
    EXPECT_LT(passed, 30);

    // Fresh random bytes each time.
    ZipCipherKeys k1, k2;
    // Without a fixed random argument the header bytes are drawn afresh, so two headers for the
    // same password and CRC differ.
    EXPECT_NE(makeZipEncryptionHeader(k1, "right", crc), makeZipEncryptionHeader(k2, "right", crc));
}

// Reads in pieces of awkward sizes: the keys must carry across calls.
class DribblingSource final : public ByteSource {
public:
    // Keeps only a view, so the data must outlive the source.
    explicit DribblingSource(std::span<const std::uint8_t> data) : m_data(data) {}
    std::size_t read(std::span<std::uint8_t> out) override {
        // Each call returns at most m_step bytes, further limited by the caller's buffer and by
        // what remains; it returns 0 only at the end.
        const std::size_t n = std::min({out.size(), m_data.size() - m_pos, m_step});
        std::copy_n(m_data.begin() + static_cast<std::ptrdiff_t>(m_pos), n, out.begin());
        m_pos += n;
        // The piece size cycles 1, 2, ..., 7, then back to 1 (7 % 7 + 1), so pieces rarely line up
        // with the reader's 100-byte buffer.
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
    // Both sides run the header with the same fixed random bytes, so their keys agree before the
    // data starts.
    ZipCipherKeys writer;
    (void)makeZipEncryptionHeader(writer, "pw", 0, kFixedRandom);
    VectorSink sinkBytes;
    EncryptingSink sink(sinkBytes, writer);
    // Writes in 333-byte pieces; the last piece is 10 bytes, because 10000 = 30 * 333 + 10.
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
    // Reads until the source returns 0, appending only the n bytes each call produced.
    for (std::size_t n; (n = source.read(buf)) != 0;) got.insert(got.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_EQ(got, plain);

    // A sink built with 10 cannot accept all 10000 bytes, and the encrypting wrapper must report
    // that refusal as false.
    VectorSink full(10);
    EncryptingSink refusing(full, writer);
    EXPECT_FALSE(refusing.write(plain)) << "a failing sink below shows through";
}

} // namespace
} // namespace varno
