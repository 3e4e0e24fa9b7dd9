#pragma once
// Helpers of the LZH-family codec tests: just enough of the LHA and ARJ headers to hand a
// member's packed bytes to a decoder, and archives made by the installed peers.

#include "codec_test_support.hpp"
#include "deflate_writer.hpp"
#include "msb_bit_writer.hpp"

#include "codecs/lzh_adaptive_model.hpp"
#include "codecs/lzh_encoding.hpp"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace varno::test {

inline std::filesystem::path codecFixture(const std::string& relative) {
    return std::filesystem::path(VARNO_FIXTURES_DIR) / "codecs" / relative;
}

inline int runQuiet(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str());
}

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


// Walks the chain of ZOO directory entries; the entry whose next offset is 0 ends it.
inline std::vector<PackedMember> zooMembers(std::span<const std::uint8_t> zoo) {
    std::vector<PackedMember> members;
    if (zoo.size() < 34) return members;
    std::size_t pos = le32(&zoo[24]);
    while (pos + 51 <= zoo.size() && le32(&zoo[pos]) == 0xFDC4A7DCu) {
        const std::uint8_t* e = &zoo[pos];
        const std::size_t next = le32(e + 6);
        if (next == 0) break;
        PackedMember m;
        m.method = std::to_string(e[5]);
        m.crc = le16(e + 18);
        m.unpackedSize = le32(e + 20);
        const std::uint32_t packed = le32(e + 24);
        const std::size_t dataPos = le32(e + 10);
        m.name = std::string(reinterpret_cast<const char*>(e + 38), strnlen(reinterpret_cast<const char*>(e + 38), 13));
        if (dataPos + packed > zoo.size()) break;
        m.data = zoo.subspan(dataPos, packed);
        members.push_back(m);
        pos = next;
    }
    return members;
}

// Lengths of a complete code over the given symbols (at least two): as flat as possible.
inline std::vector<std::uint8_t> flatLengths(std::initializer_list<unsigned> symbols, std::size_t alphabet) {
    std::vector<std::uint8_t> lengths(alphabet, 0);
    const std::size_t m = symbols.size();
    unsigned bitsNeeded = 0;
    while ((std::size_t{1} << bitsNeeded) < m) ++bitsNeeded;
    const std::size_t shorter = (std::size_t{1} << bitsNeeded) - m; // these get one bit less
    std::size_t i = 0;
    for (const unsigned s : symbols) lengths[s] = static_cast<std::uint8_t>(i++ < shorter ? bitsNeeded - 1 : bitsNeeded);
    return lengths;
}

// Hand-made static-LZH blocks: headers from code lengths the test chooses (sent one length
// at a time with a fixed code-length code), then literals and matches with those codes.
// Nothing is checked, so malformed blocks are as easy to write as good ones.
class LzhBlockWriter {
public:
    LzhBlockWriter(unsigned positionCodes, unsigned positionBits)
        : m_positionSymbols(positionCodes), m_positionBits(positionBits) {}

    // Code lengths of the code-length code: symbols 0..12 of 4 bits, 13..18 of 5 bits.
    static std::vector<std::uint8_t> codeLengthLengths() {
        std::vector<std::uint8_t> l(19, 4);
        for (unsigned s = 13; s < 19; ++s) l[s] = 5;
        return l;
    }

    // The lengths of a small code set: a count, then 3-bit lengths with 7 extended by 1 bits
    // and a 0; after specialIndex entries a 2-bit zero run (always 0 here).
    void shortLengths(const std::vector<std::uint8_t>& lengths, unsigned countBits, int specialIndex) {
        std::size_t count = lengths.size();
        while (count > 0 && lengths[count - 1] == 0) --count;
        w.bits(static_cast<std::uint32_t>(count), countBits);
        for (std::size_t i = 0; i < count; ++i) {
            shortLength(lengths[i]);
            if (static_cast<int>(i) + 1 == specialIndex) w.bits(0, 2);
        }
    }
    void shortLength(unsigned len) {
        if (len < 7) {
            w.bits(len, 3);
        } else {
            w.bits(7, 3);
            for (unsigned k = 7; k < len; ++k) w.bit(1);
            w.bit(0);
        }
    }
    // A literal/length length sent with the fixed code-length code: 0 or n + 2.
    void literalLengthSymbol(unsigned symbol) {
        const auto t = codeLengthLengths();
        const auto codes = DeflateWriter::canonical(t);
        w.bits(codes[symbol], t[symbol]);
    }

    void header(std::uint32_t count, const std::vector<std::uint8_t>& literalLengths,
                const std::vector<std::uint8_t>& positionLengths) {
        w.bits(count, 16);
        shortLengths(codeLengthLengths(), 5, 3);
        std::size_t n = literalLengths.size();
        while (n > 0 && literalLengths[n - 1] == 0) --n;
        w.bits(static_cast<std::uint32_t>(n), 9);
        for (std::size_t i = 0; i < n; ++i) literalLengthSymbol(literalLengths[i] == 0 ? 0 : literalLengths[i] + 2u);
        shortLengths(positionLengths, m_positionBits, -1);
        m_literalLengths = literalLengths;
        m_literalCodes = DeflateWriter::canonical(literalLengths);
        m_positionLengths = positionLengths;
        m_positionCodeValues = DeflateWriter::canonical(positionLengths);
    }
    // A header whose three code sets each stand for one symbol, sent in no bits.
    void singleSymbolHeader(std::uint32_t count, unsigned literalSymbol, unsigned positionSymbol) {
        w.bits(count, 16);
        w.bits(0, 5);
        w.bits(0, 5);
        w.bits(0, 9);
        w.bits(literalSymbol, 9);
        w.bits(0, m_positionBits);
        w.bits(positionSymbol, m_positionBits);
        m_literalLengths.assign(510, 0);
        m_literalCodes.assign(510, 0);
        m_positionLengths.assign(m_positionSymbols, 0);
        m_positionCodeValues.assign(m_positionSymbols, 0);
    }

    void symbol(unsigned s) { w.bits(m_literalCodes[s], m_literalLengths[s]); }
    void literal(std::uint8_t b) { symbol(b); }
    void match(unsigned length, std::uint32_t distance) {
        symbol(length - 3 + 256);
        position(distance);
    }
    void position(std::uint32_t distance) {
        const std::uint32_t v = distance - 1;
        unsigned p = 0;
        while ((v >> p) != 0) ++p;
        w.bits(m_positionCodeValues[p], m_positionLengths[p]);
        if (p >= 2) w.bits(v & ((1u << (p - 1)) - 1), p - 1);
    }

    MsbBitWriter w;

private:
    unsigned m_positionSymbols;
    unsigned m_positionBits;
    std::vector<std::uint8_t> m_literalLengths;
    std::vector<std::uint32_t> m_literalCodes;
    std::vector<std::uint8_t> m_positionLengths;
    std::vector<std::uint32_t> m_positionCodeValues;
};

// Hand-made -lh1- streams, coded with the adaptive model exactly as the decoder follows it.
class Lh1Writer {
public:
    void literal(std::uint8_t b) { symbol(b); }
    // A match of length 3..60 starting position + 1 bytes back (position 0..4095).
    void match(unsigned length, unsigned position) {
        symbol(lh1::matchSymbol(length));
        const unsigned upper = position >> 6;
        const unsigned len = lh1::kPositionCode.length[upper];
        w.bits(lh1::kPositionCode.code[upper] >> (8 - len), len);
        w.bits(position & 63, 6);
    }
    void symbol(unsigned s) {
        const auto code = m_tree.codeOf(s);
        w.bits(code.bits, code.length);
        m_tree.update(s);
    }
    MsbBitWriter w;

private:
    lh1::AdaptiveHuffmanTree m_tree;
};

// ZOO's LZW scheme as its encoder writes it: a clear code first, then greedy longest
// matches with codes as wide as the decoder will read them, a clear whenever the table of
// 8,192 strings is full (or, with clearWhenFull false, a table that simply stops growing),
// and the end code.
inline Bytes zooLzwEncode(std::span<const std::uint8_t> data, bool clearWhenFull = true, bool leadingClear = true) {
    DeflateWriter out; // least significant bit first, as ZOO packs codes
    std::map<std::uint32_t, unsigned> strings; // (prefix code << 8 | byte) -> code
    unsigned next = 258;                        // the encoder's next free code
    unsigned width = 9, decoderFree = 258, limit = 512;
    bool afterClear = true;
    auto emit = [&](unsigned code) {
        out.bits(code, width);
        // Follow the decoder, which defines a string one code later than the encoder.
        if (afterClear) {
            afterClear = false;
        } else if (decoderFree < 8192 && ++decoderFree == limit && width < 13) {
            ++width;
            limit <<= 1;
        }
    };
    auto clear = [&] {
        out.bits(256, width);
        strings.clear();
        next = 258;
        width = 9;
        decoderFree = 258;
        limit = 512;
        afterClear = true;
    };
    if (leadingClear) out.bits(256, 9);
    if (!data.empty()) {
        unsigned current = data[0];
        for (std::size_t i = 1; i < data.size(); ++i) {
            const std::uint32_t key = (current << 8) | data[i];
            if (auto it = strings.find(key); it != strings.end()) {
                current = it->second;
                continue;
            }
            emit(current);
            if (next < 8192) strings[key] = next++;
            current = data[i];
            if (clearWhenFull && next == 8192) clear();
        }
        emit(current);
    }
    out.bits(257, width);
    return out.finish();
}

// Runs a peer tool; false when it failed.
inline bool runTool(const std::string& command) { return runQuiet(command) == 0; }

// A one-member LHA archive with a level-0 header (no extended headers), the end byte
// behind it: just enough for a peer to extract an encoder's stream.
inline Bytes lhaLevel0Archive(const std::string& name, const char* method, std::span<const std::uint8_t> packed,
                              std::uint32_t unpackedSize, std::uint16_t crc16) {
    Bytes a;
    auto le = [&a](std::uint32_t v, unsigned bytes) {
        for (unsigned i = 0; i < bytes; ++i) a.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    a.push_back(static_cast<std::uint8_t>(22 + name.size())); // header size after these two bytes
    a.push_back(0);                                           // checksum, below
    a.insert(a.end(), method, method + 5);
    le(static_cast<std::uint32_t>(packed.size()), 4);
    le(unpackedSize, 4);
    le(0x50210000u, 4); // 2020-01-01 00:00:00, time in the low word
    a.push_back(0x20);  // archive attribute
    a.push_back(0);     // level 0
    a.push_back(static_cast<std::uint8_t>(name.size()));
    a.insert(a.end(), name.begin(), name.end());
    le(crc16, 2);
    unsigned sum = 0;
    for (std::size_t i = 2; i < a.size(); ++i) sum += a[i];
    a[1] = static_cast<std::uint8_t>(sum);
    a.insert(a.end(), packed.begin(), packed.end());
    a.push_back(0);
    return a;
}

// Extracts member `name` of an LHA archive with a peer command ("lhasa x" or "lha x") in
// a fresh folder; nullopt when the tool failed or wrote nothing.
inline std::optional<Bytes> extractWithPeer(const std::string& command, std::span<const std::uint8_t> archive,
                                            const std::string& name) {
    TempDir dir;
    writeFile(dir.path / "t.lzh", archive);
    std::filesystem::create_directory(dir.path / "out");
    if (!runTool("cd '" + (dir.path / "out").string() + "' && " + command + " ../t.lzh")) return std::nullopt;
    if (!std::filesystem::exists(dir.path / "out" / name)) return std::nullopt;
    return readFile(dir.path / "out" / name);
}

// An LHA archive of the files written by the lha peer (jlha) with a method digit (5, 6, 7)
// and a header level (0, 1, 2); nullopt when the tool is missing or failed.
inline std::optional<Bytes> lhaArchive(const TempDir& dir, const std::vector<std::string>& files, char method,
                                       int level) {
    std::string cmd = "cd '" + dir.path.string() + "' && rm -f out.lzh && lha a" + std::to_string(level) + "o" +
                      std::string(1, method) + " out.lzh";
    for (const auto& f : files) cmd += " '" + f + "'";
    if (!runTool(cmd)) return std::nullopt;
    return readFile(dir.path / "out.lzh");
}

// An ARJ archive of the files written by arj with method 1..4.
inline std::optional<Bytes> arjArchive(const TempDir& dir, const std::vector<std::string>& files, int method) {
    std::string cmd = "cd '" + dir.path.string() + "' && rm -f out.arj && arj a -m" + std::to_string(method) + " out.arj";
    for (const auto& f : files) cmd += " '" + f + "'";
    if (!runTool(cmd)) return std::nullopt;
    return readFile(dir.path / "out.arj");
}

// Data sets for round trips through the peers: named, deterministic, each aimed at a path
// of the decoders (long runs, incompressible blocks, repeats at the window's edges).
struct NamedData {
    std::string name;
    Bytes bytes;
};

inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const auto& p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
}

// A random block, then itself again `distance` bytes after its start. The zeros behind
// make the whole compressible, so that packers do not store it.
inline Bytes repeatAt(std::size_t distance, std::size_t blockBytes, std::uint32_t seed) {
    Bytes b = randomBytes(distance, seed);
    const Bytes head(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(blockBytes));
    b.insert(b.end(), head.begin(), head.end());
    b.insert(b.end(), distance, 0);
    return b;
}

inline std::vector<NamedData> roundTripData() {
    return {
        {"one", Bytes{'x'}},
        {"text", textBytes(300000, 11)},
        {"random", randomBytes(20000, 12)},
        {"runs", concat({Bytes(70000, 0), Bytes(300, 'a'), textBytes(5000, 13), Bytes(1000, 0xFF)})},
        {"edge4k", concat({repeatAt(4095, 600, 14), repeatAt(4096, 600, 15), repeatAt(4097, 600, 16)})},
        {"edge8k", concat({repeatAt(8191, 600, 17), repeatAt(8192, 600, 18), repeatAt(8193, 600, 19)})},
        {"edge26k", concat({repeatAt(26623, 600, 20), repeatAt(26624, 600, 21), repeatAt(26625, 600, 22)})},
        {"edge32k", concat({repeatAt(32767, 600, 23), repeatAt(32768, 600, 24), repeatAt(32769, 600, 25)})},
        {"edge64k", concat({repeatAt(65535, 600, 26), repeatAt(65536, 600, 27), repeatAt(65537, 600, 28)})},
    };
}

// The mixed data of the committed jLHA streams (tests/fixtures/codecs/README.md).
inline Bytes jlhaMixedData() {
    return concat({textBytes(60000, 1), randomBytes(3000, 2), Bytes(5000, 'a'), textBytes(40000, 3)});
}

// ---- encoders -------------------------------------------------------------------------------

// An encoder's outcome and the stream it wrote.
struct Encoded {
    LzhEncodeOutcome outcome;
    Bytes bytes;
};

// Runs encode(source, sink) over data handed out `chunk` bytes per read; the packed count
// it reports must be what reached the sink.
template <class Encode>
Encoded encodeInChunks(std::span<const std::uint8_t> data, std::size_t chunk, Encode encode) {
    ChunkedSource source(data, chunk);
    VectorSink sink;
    const LzhEncodeOutcome r = encode(source, sink);
    EXPECT_EQ(r.packedBytes, sink.bytes().size());
    return {r, sink.bytes()};
}

// What a finished stream owes its input: ok, every byte read, the input's CRC-16, and
// "unpackable" exactly when the stream is not smaller than the input.
inline void expectFinishedStream(const Encoded& e, std::span<const std::uint8_t> data) {
    ASSERT_EQ(e.outcome.result, CodecResult::ok);
    EXPECT_EQ(e.outcome.unpackedBytes, data.size());
    EXPECT_EQ(e.outcome.crc16, crc16Update(0, data));
    EXPECT_EQ(e.outcome.unpackable, e.bytes.size() >= data.size());
}

// lhasa and jLHA (each that is installed) extract every input from a level-0 member whose
// data is encode's stream for it; skips when neither is installed.
template <class Encode>
void expectPeersExtract(const char* method, std::initializer_list<NamedData> inputs, Encode encode) {
    const bool lhasa = toolAvailable("lhasa");
    const bool jlha = toolAvailable("lha");
    if (!lhasa && !jlha) GTEST_SKIP() << "neither lhasa nor lha (jlha-utils) is installed";
    for (const NamedData& d : inputs) {
        const Encoded e = encode(d.bytes);
        const Bytes archive =
            lhaLevel0Archive(d.name, method, e.bytes, static_cast<std::uint32_t>(d.bytes.size()), e.outcome.crc16);
        if (lhasa) {
            EXPECT_EQ(extractWithPeer("lhasa x", archive, d.name), d.bytes) << "lhasa " << d.name;
        }
        if (jlha) {
            EXPECT_EQ(extractWithPeer("lha x", archive, d.name), d.bytes) << "jlha " << d.name;
        }
    }
}

} // namespace varno::test
