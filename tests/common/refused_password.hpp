#pragma once
// Wrong passwords that a given encryption header is sure to refuse.
//
// The traditional cipher's header check compares one byte, and its other bytes are random,
// so any fixed "wrong" password passes the check of one archive in 256. A test that needs a
// refusal takes the first of base, base + "1", base + "2", ... that this archive's header
// refuses, and its outcome no longer depends on the random bytes.

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "archive/formats/archive_bytes.hpp"
#include "archive/formats/bh.hpp"
#include "archive/formats/zip.hpp"
#include "codecs/zip_cipher.hpp"

namespace varno::test {

// An encrypted member's 12-byte header and the byte its check compares with.
struct EncryptionHeader {
    std::array<std::uint8_t, kZipEncryptionHeaderSize> raw{};
    std::uint8_t checkByte = 0;
};

inline std::string passwordRefusedByAll(const std::vector<EncryptionHeader>& headers, const std::string& base) {
    for (int n = 0;; ++n) {
        const std::string candidate = n == 0 ? base : base + std::to_string(n);
        bool refused = true;
        for (const EncryptionHeader& h : headers) {
            ZipCipherKeys keys;
            if (checkZipEncryptionHeader(keys, h.raw, candidate, h.checkByte)) refused = false;
        }
        if (refused) return candidate;
    }
}

// Refused by every encrypted member of a ZIP archive. Every local header signature is
// tried, so members behind data descriptors count too (a signature met by chance inside data
// only adds a header to refuse).
inline std::string zipPasswordRefused(const std::vector<std::uint8_t>& archive, const std::string& base) {
    std::vector<EncryptionHeader> headers;
    for (std::size_t at = 0; at + 4 <= archive.size(); ++at) {
        if (archive[at] != 'P' || archive[at + 1] != 'K' || archive[at + 2] != 3 || archive[at + 3] != 4) continue;
        const std::span<const std::uint8_t> rest(archive.data() + at, archive.size() - at);
        const std::optional<ZipLocalRecord> local = parseLocalRecord(rest);
        if (!local || (local->header.flags & zipflag::kEncrypted) == 0) continue;
        const std::size_t body = kZipLocalHeaderSize + local->name.size() + local->extra.size();
        if (rest.size() < body + kZipEncryptionHeaderSize) continue;
        EncryptionHeader h;
        std::copy_n(rest.data() + body, h.raw.size(), h.raw.begin());
        h.checkByte = zipCheckByte(local->header.flags, local->header.dosStamp, local->header.crc32);
        headers.push_back(h);
    }
    return passwordRefusedByAll(headers, base);
}

// Refused by every encrypted member of a BH archive that starts at offset 0.
inline std::string bhPasswordRefused(const std::vector<std::uint8_t>& archive, const std::string& base) {
    MemoryBytes bytes(archive);
    std::vector<EncryptionHeader> headers;
    for (std::int64_t at = 0;;) {
        const bh::ReadResult r = bh::readHeader(bytes, at);
        if (!r.ok()) break;
        EncryptionHeader h;
        if (r.header.encrypted() && bytes.readExactly(r.header.bodyOffset(), h.raw)) {
            h.checkByte = r.header.checkByte();
            headers.push_back(h);
        }
        at = r.header.nextHeaderOffset();
    }
    return passwordRefusedByAll(headers, base);
}

} // namespace varno::test
