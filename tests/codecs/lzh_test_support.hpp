#pragma once
// Helpers of the LZH-family codec tests: just enough of the LHA and ARJ headers to hand a
// member's packed bytes to a decoder, and archives made by the installed peers.

#include "codec_test_support.hpp"

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace varno::test {

// One member of an archive: its method, its packed bytes and what it should unpack to.
struct PackedMember {
    std::string name;
    std::string method;          // "-lh5-" for LHA; "1".."4" for ARJ
    std::uint32_t unpackedSize = 0;
    std::uint32_t crc = 0;       // CRC-16 (LHA) or CRC-32 (ARJ)
    std::span<const std::uint8_t> data;
};

// Walks LHA headers of levels 0, 1 and 2 from the start of the buffer until something else
// (or the end marker) appears.
inline std::vector<PackedMember> lhaMembers(std::span<const std::uint8_t> lha) {
    std::vector<PackedMember> members;
    std::size_t pos = 0;
    while (pos + 24 <= lha.size() && lha[pos] != 0) {
        const std::uint8_t* h = &lha[pos];
        if (h[2] != '-' || h[6] != '-') break;
        PackedMember m;
        m.method.assign(reinterpret_cast<const char*>(h + 2), 5);
        std::uint32_t packed = le32(h + 7);
        m.unpackedSize = le32(h + 11);
        const unsigned level = h[20];
        std::size_t dataPos = 0;
        if (level == 0 || level == 1) {
            const std::size_t headerSize = h[0];
            const std::size_t nameLen = h[21];
            if (pos + 2 + headerSize > lha.size() || 22 + nameLen + 2 > 2 + headerSize) break;
            m.name.assign(reinterpret_cast<const char*>(h + 22), nameLen);
            m.crc = le16(h + 22 + nameLen);
            dataPos = pos + 2 + headerSize;
            if (level == 1) {
                // Extended headers follow the base header and count in the packed size.
                std::size_t next = le16(&lha[dataPos - 2]);
                while (next != 0 && dataPos + next <= lha.size() && next <= packed) {
                    packed -= static_cast<std::uint32_t>(next);
                    dataPos += next;
                    next = le16(&lha[dataPos - 2]);
                }
            }
        } else if (level == 2) {
            const std::size_t headerSize = le16(h);
            m.crc = le16(h + 21);
            // The name is in an extended header of type 1.
            std::size_t next = le16(h + 24);
            std::size_t ext = pos + 26;
            while (next != 0 && ext + next <= pos + headerSize) {
                if (lha[ext] == 1) m.name.assign(reinterpret_cast<const char*>(&lha[ext + 1]), next - 3);
                const std::size_t following = le16(&lha[ext + next - 2]);
                ext += next;
                next = following;
            }
            dataPos = pos + headerSize;
        } else {
            break;
        }
        if (dataPos + packed > lha.size()) break;
        m.data = lha.subspan(dataPos, packed);
        members.push_back(m);
        pos = dataPos + packed;
    }
    return members;
}

// Walks ARJ local headers (after the archive's main header) of a plain archive.
inline std::vector<PackedMember> arjMembers(std::span<const std::uint8_t> arj) {
    std::vector<PackedMember> members;
    // Finds the main header at the start, then follows header after header.
    std::size_t pos = 0;
    bool mainHeader = true;
    while (pos + 4 <= arj.size() && arj[pos] == 0x60 && arj[pos + 1] == 0xEA) {
        const std::size_t basicSize = le16(&arj[pos + 2]);
        if (basicSize == 0) break;
        const std::uint8_t* b = &arj[pos + 4];
        if (pos + 4 + basicSize + 4 > arj.size()) break;
        std::size_t next = pos + 4 + basicSize + 4;
        while (next + 2 <= arj.size()) { // extended headers
            const std::size_t extSize = le16(&arj[next]);
            next += 2;
            if (extSize == 0) break;
            next += extSize + 4;
        }
        if (mainHeader) {
            mainHeader = false;
            pos = next;
            continue;
        }
        const std::size_t firstSize = b[0];
        PackedMember m;
        m.method = std::to_string(b[5]);
        const std::uint32_t packed = le32(b + 12);
        m.unpackedSize = le32(b + 16);
        m.crc = le32(b + 20);
        m.name = reinterpret_cast<const char*>(b + firstSize);
        if (next + packed > arj.size()) break;
        m.data = arj.subspan(next, packed);
        members.push_back(m);
        pos = next + packed;
    }
    return members;
}

inline std::filesystem::path sharedFixture(const std::string& relative) {
    return std::filesystem::path(VARNO_SHARED_FIXTURES_DIR) / relative;
}

inline std::filesystem::path codecFixture(const std::string& relative) {
    return std::filesystem::path(VARNO_FIXTURES_DIR) / "codecs" / relative;
}

inline int runQuiet(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str());
}

} // namespace varno::test
