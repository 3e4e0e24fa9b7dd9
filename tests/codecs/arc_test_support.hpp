#pragma once
// Shared by the ARC, compress and pack decoder tests: just enough of the ARC header to hand a
// member's packed bytes to the decoders, a sink that keeps the bytes and their CRC-16, the
// public fixtures with their manifest, and the peer tools.

#include "codecs/arc_method_decoder.hpp"
#include "codecs/crc.hpp"

#include "arc_test_encoders.hpp"
#include "codec_test_support.hpp"
#include "common/run_program.hpp"

#include <map>
#include <sstream>
#include <string>

namespace varno {

// One member of an ARC archive: 29-byte headers (25 for method 1, which has no unpacked
// size), stopping at the end marker or anything that is not a header. Subdirectory entries
// (method 30) hold an archive of their own; the walk goes into them.
struct ArcMember {
    std::string name;
    unsigned method = 0;
    std::uint64_t unpackedSize = kUnknownSize;
    std::uint16_t crc16 = 0;
    std::span<const std::uint8_t> packed;
};

inline std::vector<ArcMember> arcMembers(std::span<const std::uint8_t> arc) {
    std::vector<ArcMember> members;
    std::size_t pos = 0;
    while (pos + 2 <= arc.size() && arc[pos] == 0x1A) {
        const unsigned method = arc[pos + 1];
        if (method == 0) break;
        if (method == 31) { // end of a subdirectory
            pos += 2;
            continue;
        }
        const std::size_t headerBytes = method == 1 ? 25 : 29;
        if (pos + headerBytes > arc.size()) break;
        ArcMember m;
        m.method = method;
        const char* name = reinterpret_cast<const char*>(&arc[pos + 2]);
        m.name.assign(name, strnlen(name, 13));
        const std::uint32_t packedSize = le32(&arc[pos + 15]);
        m.crc16 = le16(&arc[pos + 23]);
        if (method != 1) m.unpackedSize = le32(&arc[pos + 25]);
        pos += headerBytes;
        if (method == 30) continue; // its members follow
        if (packedSize > arc.size() - pos) break;
        m.packed = arc.subspan(pos, packedSize);
        members.push_back(m);
        pos += packedSize;
    }
    return members;
}

// Keeps what it is given and its CRC-16 (preset 0, as ARC checks it).
class Crc16Sink final : public ByteSink {
public:
    bool write(std::span<const std::uint8_t> data) override {
        m_crc = crc16Update(m_crc, data);
        m_bytes.insert(m_bytes.end(), data.begin(), data.end());
        ++m_writes;
        return true;
    }
    std::uint16_t crc() const { return m_crc; }
    const Bytes& bytes() const { return m_bytes; }
    std::size_t writes() const { return m_writes; }

private:
    std::uint16_t m_crc = 0;
    Bytes m_bytes;
    std::size_t m_writes = 0;
};

inline std::uint16_t arcCrc16(std::span<const std::uint8_t> data) { return crc16Update(0, data); }

inline test::ArcTestMember arcTestMember(const std::string& name, unsigned method, const Bytes& original,
                                         test::EncodedBytes packed) {
    return {name, method, std::move(packed), static_cast<std::uint32_t>(original.size()), arcCrc16(original)};
}

// sha256 per member name of one fixture file, from the shared manifest.
inline std::map<std::string, std::string> manifestSha256(const std::string& fixture) {
    std::map<std::string, std::string> sums;
    std::ifstream f(sharedFixture("MANIFEST.tsv"));
    std::string line;
    while (std::getline(f, line)) {
        std::istringstream fields(line);
        std::string file, member, type, size, sha;
        std::getline(fields, file, '\t');
        std::getline(fields, member, '\t');
        std::getline(fields, type, '\t');
        std::getline(fields, size, '\t');
        std::getline(fields, sha, '\t');
        if (file == fixture && type == "f") sums[member] = sha;
    }
    return sums;
}

// SHA-256 by the system's sha256sum (coreutils); empty when it could not run.
inline std::string sha256Of(const Bytes& data) {
    TempDir dir;
    const auto path = dir.path / "data";
    writeFile(path, data);
    const test::ProgramResult r = test::runProgram("sha256sum", {path.string()});
    if (r.exitCode != 0 || r.out.size() < 64) return {};
    return r.out.substr(0, 64);
}

// stdout of a peer that decodes `input` (written to a file named `name` in a fresh folder),
// or nullopt when the peer is missing or failed.
inline std::optional<Bytes> peerDecode(const std::string& tool, const std::vector<std::string>& argsBeforeFile,
                                       const Bytes& input, const std::string& name = "input",
                                       const std::vector<std::string>& argsAfterFile = {}) {
    if (!toolAvailable(tool.c_str())) return std::nullopt;
    TempDir dir;
    const auto path = dir.path / name;
    writeFile(path, input);
    std::vector<std::string> args = argsBeforeFile;
    args.push_back(path.string());
    args.insert(args.end(), argsAfterFile.begin(), argsAfterFile.end());
    const test::ProgramResult r = test::runProgram(tool, args, "</dev/null");
    if (r.exitCode != 0) return std::nullopt;
    return Bytes(r.out.begin(), r.out.end());
}

struct ArcDecoded {
    DecodeOutcome outcome;
    Bytes bytes;
    std::uint16_t crc16 = 0;
};

inline ArcDecoded decodeArc(ArcMethodDecoder& decoder, unsigned method, std::uint64_t unpackedSize,
                            std::span<const std::uint8_t> packed, std::size_t chunk = 4096,
                            const DecodeOptions& options = {}) {
    ChunkedSource source(packed, chunk);
    Crc16Sink sink;
    ArcDecoded d;
    d.outcome = decoder.decode(method, unpackedSize, source, sink, options);
    d.bytes = sink.bytes();
    d.crc16 = sink.crc();
    EXPECT_EQ(d.outcome.unpackedBytes, d.bytes.size());
    return d;
}

} // namespace varno
