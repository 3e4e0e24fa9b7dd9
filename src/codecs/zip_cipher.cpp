// Traditional PKWARE encryption. The key schedule steps CRC-32 registers with the same
// table the checksums use.
#include "codecs/zip_cipher.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <stdexcept>

#include <sys/random.h>

namespace varno {

void ZipCipherKeys::init(std::string_view password) {
    m_key0 = 0x12345678;
    m_key1 = 0x23456789;
    m_key2 = 0x34567890;
    for (char c : password) update(static_cast<std::uint8_t>(c));
}

void ZipCipherKeys::decrypt(std::span<std::uint8_t> data) {
    for (std::uint8_t& b : data) b = decryptByte(b);
}

void ZipCipherKeys::encrypt(std::span<std::uint8_t> data) {
    for (std::uint8_t& b : data) b = encryptByte(b);
}

std::array<std::uint8_t, kZipEncryptionHeaderSize> makeZipEncryptionHeader(
    ZipCipherKeys& keys, std::string_view password, std::uint32_t crc,
    std::span<const std::uint8_t, 10> randomBytes) {
    std::array<std::uint8_t, kZipEncryptionHeaderSize> header{};
    std::copy(randomBytes.begin(), randomBytes.end(), header.begin());
    header[10] = static_cast<std::uint8_t>(crc >> 16);
    header[11] = static_cast<std::uint8_t>(crc >> 24);
    keys.init(password);
    keys.encrypt(header);
    return header;
}

std::array<std::uint8_t, kZipEncryptionHeaderSize> makeZipEncryptionHeader(ZipCipherKeys& keys,
                                                                           std::string_view password,
                                                                           std::uint32_t crc) {
    // The leading bytes hide the key stream's start from anyone who knows the plain text;
    // they come from the kernel's random source (getrandom), fresh for every member. Not
    // std::random_device: which source it uses is the library's choice.
    std::array<std::uint8_t, 10> random{};
    std::size_t filled = 0;
    while (filled < random.size()) {
        const ssize_t got = ::getrandom(random.data() + filled, random.size() - filled, 0);
        if (got > 0) {
            filled += static_cast<std::size_t>(got);
        } else if (got < 0 && errno != EINTR) {
            // No random source: an encryption header must never be predictable.
            throw std::runtime_error("no random source for the encryption header");
        }
    }
    return makeZipEncryptionHeader(keys, password, crc, random);
}

bool checkZipEncryptionHeader(ZipCipherKeys& keys, std::span<const std::uint8_t, kZipEncryptionHeaderSize> raw,
                              std::string_view password, std::uint8_t checkByte) {
    if (password.empty()) return false;
    keys.init(password);
    std::uint8_t last = 0;
    for (std::uint8_t b : raw) last = keys.decryptByte(b);
    return last == checkByte;
}

bool EncryptingSink::write(std::span<const std::uint8_t> data) {
    std::array<std::uint8_t, 4096> buffer;
    while (!data.empty()) {
        const std::size_t n = std::min(data.size(), buffer.size());
        for (std::size_t i = 0; i < n; ++i) buffer[i] = m_keys.encryptByte(data[i]);
        if (!m_inner.write(std::span<const std::uint8_t>(buffer.data(), n))) return false;
        data = data.subspan(n);
    }
    return true;
}

} // namespace varno
