#pragma once
// Helpers shared by the codec tests: a source that hands out few bytes per read, files,
// deterministic data, gzip-made deflate streams and a minimal ZIP local-header walker.

#include "codecs/byte_stream.hpp"
#include "codecs/codec_result.hpp"
#include "codecs/crc.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace varno {

inline void PrintTo(CodecResult r, std::ostream* os) { *os << describe(r); }

using Bytes = std::vector<std::uint8_t>;

// Gives at most `chunk` bytes per read, to exercise every refill path.
class ChunkedSource final : public ByteSource {
public:
    ChunkedSource(std::span<const std::uint8_t> data, std::size_t chunk) : m_data(data), m_chunk(chunk) {}
    std::size_t read(std::span<std::uint8_t> out) override {
        const std::size_t n = std::min({out.size(), m_chunk, m_data.size() - m_pos});
        std::copy_n(m_data.begin() + static_cast<std::ptrdiff_t>(m_pos), n, out.begin());
        m_pos += n;
        return n;
    }

private:
    std::span<const std::uint8_t> m_data;
    std::size_t m_chunk;
    std::size_t m_pos = 0;
};

// What a decoder gave: its result and the bytes that reached the sink.
struct Decoded {
    CodecResult result;
    Bytes bytes;
};

// Runs decode(source, sink) over input handed out `chunk` bytes per read, into a sink that
// keeps everything. Checks what every decoder owes its caller: the count it reports is what
// reached the sink, and never more than unpackedSize (when that is known).
template <class Decode>
Decoded decodeInChunks(std::span<const std::uint8_t> input, std::uint64_t unpackedSize, std::size_t chunk,
                       Decode decode) {
    ChunkedSource source(input, chunk);
    VectorSink sink;
    const DecodeOutcome r = decode(source, sink);
    EXPECT_EQ(r.unpackedBytes, sink.bytes().size());
    if (unpackedSize != kUnknownSize) {
        EXPECT_LE(r.unpackedBytes, unpackedSize);
    }
    return {r.result, sink.bytes()};
}

// A sink that fails once more than `allowed` bytes have been offered.
class FailingSink final : public ByteSink {
public:
    explicit FailingSink(std::size_t allowed) : m_allowed(allowed) {}
    bool write(std::span<const std::uint8_t> data) override {
        if (data.size() > m_allowed - m_taken) return false;
        m_taken += data.size();
        return true;
    }

private:
    std::size_t m_allowed;
    std::size_t m_taken = 0;
};

inline Bytes readFile(const std::filesystem::path& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::filesystem::path& path, std::span<const std::uint8_t> data) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

inline std::uint32_t le32(const std::uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

// The next value of a xorshift generator (state x, never 0): deterministic test data.
inline std::uint32_t xorshift32(std::uint32_t& x) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

inline Bytes randomBytes(std::size_t n, std::uint32_t seed) {
    Bytes b(n);
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& c : b) c = static_cast<std::uint8_t>(xorshift32(x) >> 24);
    return b;
}

inline Bytes textBytes(std::size_t n, std::uint32_t seed) {
    static const char* const words[] = {"the ", "archive ", "member ", "window ", "of ", "and ",
                                        "deflate ", "a ", "is ", "to ", "\n", "data, ", "CRC ",
                                        "Huffman ", "32768 ", "block. "};
    Bytes b;
    std::uint32_t x = seed + 12345;
    while (b.size() < n) {
        x = x * 1103515245u + 12345u;
        const char* w = words[(x >> 16) % 16];
        while (*w && b.size() < n) b.push_back(static_cast<std::uint8_t>(*w++));
    }
    return b;
}

inline bool toolAvailable(const char* tool) {
    const std::string cmd = std::string("command -v ") + tool + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

struct TempDir {
    std::filesystem::path path;
    TempDir() {
        char tmpl[] = "/tmp/varno-codecs-XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

// A raw deflate stream made by the system gzip at the given level, with the length and
// CRC its trailer claims. Empty when gzip is missing or failed.
struct GzipDeflate {
    Bytes deflate;
    std::uint32_t crc = 0;
    std::uint32_t size = 0;
};

inline std::optional<GzipDeflate> gzipDeflate(std::span<const std::uint8_t> data, int level) {
    TempDir dir;
    const auto in = dir.path / "in";
    const auto out = dir.path / "in.gz";
    writeFile(in, data);
    const std::string cmd = "gzip -n -" + std::to_string(level) + " -c '" + in.string() + "' > '" + out.string() + "'";
    if (std::system(cmd.c_str()) != 0) return std::nullopt;
    const Bytes gz = readFile(out);
    // -n leaves no name, time or extra field: a 10-byte header and an 8-byte trailer.
    if (gz.size() < 18 || gz[0] != 0x1F || gz[1] != 0x8B || gz[3] != 0) return std::nullopt;
    GzipDeflate r;
    r.deflate.assign(gz.begin() + 10, gz.end() - 8);
    r.crc = le32(&gz[gz.size() - 8]);
    r.size = le32(&gz[gz.size() - 4]);
    return r;
}

// One member of a ZIP file, from its local header.
struct ZipMember {
    std::string name;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t crc = 0;
    std::uint32_t packedSize = 0;
    std::uint32_t unpackedSize = 0;
    std::span<const std::uint8_t> data;
};

// Walks local headers from the start of the file until something else appears.
inline std::vector<ZipMember> zipMembers(std::span<const std::uint8_t> zip) {
    std::vector<ZipMember> members;
    std::size_t pos = 0;
    while (pos + 30 <= zip.size() && le32(&zip[pos]) == 0x04034B50u) {
        ZipMember m;
        m.flags = le16(&zip[pos + 6]);
        m.method = le16(&zip[pos + 8]);
        m.crc = le32(&zip[pos + 14]);
        m.packedSize = le32(&zip[pos + 18]);
        m.unpackedSize = le32(&zip[pos + 22]);
        const std::size_t nameLen = le16(&zip[pos + 26]);
        const std::size_t extraLen = le16(&zip[pos + 28]);
        const std::size_t dataPos = pos + 30 + nameLen + extraLen;
        if (dataPos + m.packedSize > zip.size()) break;
        m.name.assign(reinterpret_cast<const char*>(&zip[pos + 30]), nameLen);
        m.data = zip.subspan(dataPos, m.packedSize);
        members.push_back(m);
        pos = dataPos + m.packedSize;
    }
    return members;
}

// A file of the shared public fixtures ("lzh/LH113.LZH").
inline std::filesystem::path sharedFixture(const std::string& relative) {
    return std::filesystem::path(VARNO_SHARED_FIXTURES_DIR) / relative;
}

inline std::filesystem::path sharedZipFixture(const std::string& name) {
    return std::filesystem::path(VARNO_SHARED_FIXTURES_DIR) / "zip" / name;
}

} // namespace varno
