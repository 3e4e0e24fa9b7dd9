#pragma once
// Shared pieces of the ZIP extractor tests: an in-memory ZIP builder (stored or raw deflate
// data, traditional encryption, data descriptors, odd attributes and names, a stub in
// front), a recorder of TUnZIP's events, a SHA-256 for manifest checks, and a guard for
// the current folder (naming an archive makes its folder current).

#include <array>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "archive/extract/unzip.hpp"
#include "codecs/crc.hpp"
#include "codecs/zip_cipher.hpp"
#include "archive/formats/zip.hpp"
#include "platform/files.hpp"

namespace varno::unzip_test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

inline Bytes readFile(const std::string& hostPath) {
    std::ifstream in(hostPath, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline void writeFile(const std::string& hostPath, const Bytes& bytes) {
    std::filesystem::create_directories(std::filesystem::path(hostPath).parent_path());
    std::ofstream out(hostPath, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Text whose bytes are easy to tell apart in a failure message and long enough to span
// several 32 KiB windows when asked for.
inline Bytes sampleContent(std::size_t size, std::uint32_t seed = 1) {
    Bytes out(size);
    std::uint32_t x = seed * 2654435761u + 12345u;
    for (std::size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        out[i] = static_cast<std::uint8_t>((i % 61 == 60) ? '\n' : 'a' + ((x >> 16) % 26));
    }
    return out;
}

// Deflate stream made of stored blocks: valid method-8 data without a compressor.
inline Bytes deflateStored(const Bytes& data) {
    Bytes out;
    std::size_t at = 0;
    do {
        const std::size_t n = std::min<std::size_t>(data.size() - at, 65535);
        const bool final = at + n == data.size();
        out.push_back(final ? 1 : 0);
        out.push_back(static_cast<std::uint8_t>(n));
        out.push_back(static_cast<std::uint8_t>(n >> 8));
        out.push_back(static_cast<std::uint8_t>(~n));
        out.push_back(static_cast<std::uint8_t>(~n >> 8));
        out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                   data.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
    } while (at < data.size());
    return out;
}

// 2020-05-17 12:34:56 as a DOS stamp (time low word, date high word).
inline constexpr std::uint32_t kStamp = ((40u << 9 | 5u << 5 | 17u) << 16) | (12u << 11 | 34u << 5 | 28u);

struct TestMember {
    TestMember() = default;
    TestMember(std::string memberName, Bytes memberContent)
        : name(std::move(memberName)), content(std::move(memberContent)) {}

    std::string name;
    Bytes content;                     // the member's plain bytes (the CRC is theirs)
    std::uint16_t method = 0;          // 0 stores content; any other method stores `packed`
    Bytes packed;                      // the data as stored for methods other than 0
    std::uint16_t flags = 0;           // bit 3 adds a data descriptor
    std::uint32_t attributes = 0x20;   // external attributes (DOS bits in the low byte)
    std::uint32_t stamp = kStamp;
    std::optional<std::uint32_t> crc;  // a CRC other than the content's
    std::string password;              // non-empty: traditional encryption
    std::string comment;
};

struct BuiltZip {
    Bytes bytes;
    std::vector<std::uint64_t> localOffsets;  // where each local header starts
    std::uint64_t directoryOffset = 0;
};

// Lays out members, central directory and end record; offsets count from the start of the
// archive proper, or from the start of the file when adjustOffsets is set (a "zip -A" SFX).
inline BuiltZip buildZip(const std::vector<TestMember>& members, const Bytes& prefix = {},
                         const std::string& archiveComment = {}, bool adjustOffsets = false) {
    BuiltZip zip;
    Bytes& out = zip.bytes;
    out = prefix;
    const std::uint64_t base = adjustOffsets ? 0 : prefix.size();
    std::vector<ZipCentralHeader> centrals;
    for (const TestMember& m : members) {
        const std::uint32_t crc = m.crc.value_or(crc32(m.content));
        Bytes data = m.method == 0 ? m.content : m.packed;
        std::uint16_t flags = m.flags;
        if (!m.password.empty()) {
            flags |= zipflag::kEncrypted;
            ZipCipherKeys keys(m.password);
            std::array<std::uint8_t, kZipEncryptionHeaderSize> header{};
            for (std::size_t i = 0; i < 10; ++i) header[i] = static_cast<std::uint8_t>(i * 37 + 11);
            header[10] = static_cast<std::uint8_t>(crc >> 16);
            header[11] = zipCheckByte(flags, m.stamp, crc);
            keys.encrypt(header);
            keys.encrypt(data);
            data.insert(data.begin(), header.begin(), header.end());
        }
        const bool descriptor = (flags & zipflag::kDataDescriptor) != 0;
        ZipLocalHeader local;
        local.flags = flags;
        local.method = m.method;
        local.dosStamp = m.stamp;
        local.crc32 = descriptor ? 0 : crc;
        local.compressedSize = descriptor ? 0 : static_cast<std::uint32_t>(data.size());
        local.uncompressedSize = descriptor ? 0 : static_cast<std::uint32_t>(m.content.size());
        zip.localOffsets.push_back(out.size());
        const std::uint64_t localAt = out.size() - base;
        appendLocalRecord(out, local, bytesOf(m.name));
        out.insert(out.end(), data.begin(), data.end());
        if (descriptor) appendDataDescriptor(out, {kZipDataDescriptorSignature, crc, static_cast<std::uint32_t>(data.size()),
                                                   static_cast<std::uint32_t>(m.content.size())});
        ZipCentralHeader c;
        c.flags = flags;
        c.method = m.method;
        c.dosStamp = m.stamp;
        c.crc32 = crc;
        c.compressedSize = static_cast<std::uint32_t>(data.size());
        c.uncompressedSize = static_cast<std::uint32_t>(m.content.size());
        c.externalAttributes = m.attributes;
        c.localHeaderOffset = static_cast<std::uint32_t>(localAt);
        centrals.push_back(c);
    }
    zip.directoryOffset = out.size();
    const std::uint64_t directoryAt = out.size() - base;
    for (std::size_t i = 0; i < members.size(); ++i)
        appendCentralRecord(out, centrals[i], bytesOf(members[i].name), {}, bytesOf(members[i].comment));
    ZipEndRecord end;
    end.entriesOnDisk = end.totalEntries = static_cast<std::uint16_t>(members.size());
    end.centralDirectorySize = static_cast<std::uint32_t>(out.size() - zip.directoryOffset);
    end.centralDirectoryOffset = static_cast<std::uint32_t>(directoryAt);
    appendEndRecord(out, end, bytesOf(archiveComment));
    return zip;
}

// A DOS executable header whose image is exactly `size` bytes (so detection finds an
// archive appended right after it), padded with bytes that hold no archive signature.
inline Bytes mzStub(std::size_t size) {
    Bytes stub(size, 0xCC);
    stub[0] = 'M';
    stub[1] = 'Z';
    const std::size_t pages = (size + 511) / 512;
    const std::size_t last = size % 512 == 0 ? 512 : size % 512;
    stub[2] = static_cast<std::uint8_t>(last);
    stub[3] = static_cast<std::uint8_t>(last >> 8);
    stub[4] = static_cast<std::uint8_t>(pages);
    stub[5] = static_cast<std::uint8_t>(pages >> 8);
    return stub;
}

// ---- the events of one extractor -------------------------------------------------------

// Records what an extractor (TUnZIP, TUnLHA, ...) tells its owner, as short lines ("activate", "begin 1 a.txt",
// "end a.txt pass", "error 25202 x.zip", ...). Member names are shown relative to the
// extraction folder with "/" between folders.
class EventLog {
public:
    std::vector<std::string> lines;
    std::vector<int> progress;           // OnProgress percentages, all members together
    std::vector<std::string> messages;   // texts of the notification hook (message boxes)
    std::vector<int> errors;             // OnError codes in order

    // Answers for OnGetPassword, in order; nullopt answers TryAgain = false. When empty the
    // handler answers TryAgain = false.
    std::deque<std::optional<std::string>> passwordAnswers;
    std::function<bool(const std::string& name)> acceptExisting;  // unset: accept
    std::function<bool(const std::string& name)> acceptBegin;     // unset: accept

    void attach(TUnBase& z, const std::string& targetComponent, bool withEnd = true, bool withPassword = true) {
        m_target = targetComponent;
        if (!m_target.empty() && m_target.back() != '\\') m_target += '\\';
        z.OnActivate = [this](TZipCommon&) { lines.push_back("activate"); };
        z.OnDeactivate = [this](TZipCommon&) { lines.push_back("deactivate"); };
        z.OnFileExists = [this](TZipCommon&, const std::string& FN, TDateTime, bool& Accept) {
            const std::string name = relative(FN);
            if (acceptExisting) Accept = acceptExisting(name);
            lines.push_back("exists " + name + (Accept ? "" : " declined"));
        };
        z.OnBegin = [this](TZipCommon&, const std::string& FN, int RecNum, bool& Extract) {
            const std::string name = relative(FN);
            if (acceptBegin) Extract = acceptBegin(name);
            lines.push_back("begin " + std::to_string(RecNum) + " " + name + (Extract ? "" : " declined"));
        };
        if (withEnd)
            z.OnEnd = [this](TZipCommon&, const std::string& FN, bool pass) {
                lines.push_back("end " + relative(FN) + (pass ? " pass" : " fail"));
            };
        z.OnProgress = [this](TZipCommon&, const std::string&, std::uint8_t p) { progress.push_back(p); };
        z.OnError = [this](TZipCommon&, const std::string& FN, const std::string& volume, int code) {
            errors.push_back(code);
            lines.push_back("error " + std::to_string(code) + " " + FN + (volume == "0" ? "" : " volume " + volume));
        };
        if (withPassword)
            z.OnGetPassword = [this](TZipCommon&, const std::string& FN, std::string& Password, bool& TryAgain) {
                lines.push_back("password " + relative(FN));
                if (passwordAnswers.empty()) {
                    TryAgain = false;
                    return;
                }
                const std::optional<std::string> answer = passwordAnswers.front();
                passwordAnswers.pop_front();
                if (answer)
                    Password = *answer;
                else
                    TryAgain = false;
            };
        ProgramHooks hooks;
        hooks.notify = [this](const std::string& text) { messages.push_back(text); };
        z.setProgramHooks(hooks);
    }

    std::string relative(const std::string& path) const {
        std::string name = path.rfind(m_target, 0) == 0 ? path.substr(m_target.size()) : path;
        return platform::toHostPath(name);
    }

private:
    std::string m_target;
};

// Keeps the process's current folder across a test: setting ArchiveFile changes it.
class CurrentFolderGuard {
public:
    CurrentFolderGuard() : m_saved(std::filesystem::current_path()) {}
    ~CurrentFolderGuard() {
        std::error_code ec;
        std::filesystem::current_path(m_saved, ec);
    }
    CurrentFolderGuard(const CurrentFolderGuard&) = delete;
    CurrentFolderGuard& operator=(const CurrentFolderGuard&) = delete;

private:
    std::filesystem::path m_saved;
};

// ---- SHA-256 (FIPS 180-4), for comparing extracted files with a manifest ---------------

inline std::string sha256Hex(const Bytes& data) {
    static constexpr std::uint32_t k[64] = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
        0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
        0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
        0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
        0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
        0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
        0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
    std::uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                          0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    Bytes msg = data;
    const std::uint64_t bits = static_cast<std::uint64_t>(data.size()) * 8;
    msg.push_back(0x80);
    while (msg.size() % 64 != 56) msg.push_back(0);
    for (int i = 7; i >= 0; --i) msg.push_back(static_cast<std::uint8_t>(bits >> (i * 8)));
    const auto rotr = [](std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); };
    for (std::size_t block = 0; block < msg.size(); block += 64) {
        std::uint32_t w[64];
        for (int i = 0; i < 16; ++i)
            w[i] = static_cast<std::uint32_t>(msg[block + 4 * i]) << 24 | msg[block + 4 * i + 1] << 16 |
                   msg[block + 4 * i + 2] << 8 | msg[block + 4 * i + 3];
        for (int i = 16; i < 64; ++i) {
            const std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
        for (int i = 0; i < 64; ++i) {
            const std::uint32_t t1 = hh + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
            const std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            hh = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += hh;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (const std::uint32_t word : h)
        for (int i = 28; i >= 0; i -= 4) hex += kHex[(word >> i) & 0xF];
    return hex;
}

} // namespace varno::unzip_test
