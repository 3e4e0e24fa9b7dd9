#pragma once
// The traditional PKWARE stream cipher of ZIP (and of BH archives).
//
// Three 32-bit keys start at fixed values and are stirred with every password byte, then
// with every plain byte that passes; each byte is combined with a key byte derived from
// key2. An encrypted member's data starts with a 12-byte encryption header: ten random
// bytes and two bytes of the member's CRC-32, all encrypted. A reader decrypts the header
// and compares its last byte with the check byte (the CRC's high byte, or the DOS time's
// high byte when the member has a data descriptor): a mismatch means a wrong password, a
// match means the password is probably right (1 in 256 wrong ones pass; the CRC check
// after decoding catches those).
//
// The cipher is weak by today's standards; it is kept because the format requires it.
// Passwords are bytes as the caller gives them; nothing here stores or shows them.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "codecs/byte_stream.hpp"
#include "codecs/crc.hpp"

namespace varno {

inline constexpr std::size_t kZipEncryptionHeaderSize = 12;

// The three keys: a copy is the whole cipher state at that point of the stream.
class ZipCipherKeys {
public:
    ZipCipherKeys() = default;
    explicit ZipCipherKeys(std::string_view password) { init(password); }

    // Starts over and stirs in the password.
    void init(std::string_view password);
    // Stirs one plain byte into the keys.
    void update(std::uint8_t plain) {
        const std::array<std::uint32_t, 256>& table = *m_crcTable;
        m_key0 = table[(m_key0 ^ plain) & 0xFF] ^ (m_key0 >> 8);
        m_key1 = (m_key1 + (m_key0 & 0xFF)) * 134775813u + 1;
        m_key2 = table[(m_key2 ^ (m_key1 >> 24)) & 0xFF] ^ (m_key2 >> 8);
    }
    // The byte the next byte of data is combined with.
    std::uint8_t keyByte() const {
        const std::uint32_t t = (m_key2 & 0xFFFF) | 2;
        return static_cast<std::uint8_t>((t * (t ^ 1)) >> 8);
    }

    std::uint8_t decryptByte(std::uint8_t cipher) {
        const std::uint8_t plain = cipher ^ keyByte();
        update(plain);
        return plain;
    }
    std::uint8_t encryptByte(std::uint8_t plain) {
        const std::uint8_t cipher = plain ^ keyByte();
        update(plain);
        return cipher;
    }
    // In place.
    void decrypt(std::span<std::uint8_t> data);
    void encrypt(std::span<std::uint8_t> data);

    std::array<std::uint32_t, 3> keys() const { return {m_key0, m_key1, m_key2}; }

private:
    // The CRC-32 table drives the key schedule; held here so the byte steps inline.
    const std::array<std::uint32_t, 256>* m_crcTable = &crc32Table();
    std::uint32_t m_key0 = 0x12345678;
    std::uint32_t m_key1 = 0x23456789;
    std::uint32_t m_key2 = 0x34567890;
};

// The byte the last decrypted header byte must equal: bits 8-15 of the DOS time when bit 3
// (data descriptor) of the flags is set, else bits 24-31 of the CRC-32. dosStamp holds the
// time in its low word, as the records keep it.
constexpr std::uint8_t zipCheckByte(std::uint16_t flags, std::uint32_t dosStamp, std::uint32_t crc) {
    return (flags & 0x0008) != 0 ? static_cast<std::uint8_t>(dosStamp >> 8) : static_cast<std::uint8_t>(crc >> 24);
}

// Makes the encrypted 12-byte header for a member with this CRC-32 and leaves keys ready to
// encrypt the member's data. The ten leading bytes come from randomBytes (tests pass fixed
// ones); the overload without them draws them from the system's random device.
std::array<std::uint8_t, kZipEncryptionHeaderSize> makeZipEncryptionHeader(
    ZipCipherKeys& keys, std::string_view password, std::uint32_t crc,
    std::span<const std::uint8_t, 10> randomBytes);
std::array<std::uint8_t, kZipEncryptionHeaderSize> makeZipEncryptionHeader(ZipCipherKeys& keys,
                                                                           std::string_view password,
                                                                           std::uint32_t crc);

// Decrypts a copy of the raw header with the password and compares its last byte with
// checkByte. An empty password fails at once. On success keys are ready for the member's
// data; on failure they are unspecified (callers start again from the raw bytes).
bool checkZipEncryptionHeader(ZipCipherKeys& keys, std::span<const std::uint8_t, kZipEncryptionHeaderSize> raw,
                              std::string_view password, std::uint8_t checkByte);

// Decrypts everything read through it, so a decoder can read an encrypted member as if it
// were plain. Give it the keys left by checkZipEncryptionHeader and a source positioned
// after the header (limited to the packed size less 12).
class DecryptingSource final : public ByteSource {
public:
    DecryptingSource(ByteSource& inner, const ZipCipherKeys& keys) : m_inner(inner), m_keys(keys) {}
    std::size_t read(std::span<std::uint8_t> out) override {
        const std::size_t n = m_inner.read(out);
        m_keys.decrypt(out.first(n));
        return n;
    }

private:
    ByteSource& m_inner;
    ZipCipherKeys m_keys;
};

// Encrypts everything written through it (writers put the header first, then the data).
class EncryptingSink final : public ByteSink {
public:
    EncryptingSink(ByteSink& inner, const ZipCipherKeys& keys) : m_inner(inner), m_keys(keys) {}
    bool write(std::span<const std::uint8_t> data) override;

private:
    ByteSink& m_inner;
    ZipCipherKeys m_keys;
};

} // namespace varno
