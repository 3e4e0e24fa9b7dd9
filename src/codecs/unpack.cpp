// Unpack: the two `pack` formats.
//
// pack (1F 1E). Header: size (4 bytes, big-endian), the longest code length L (1..25), the
// number of leaves of each length 1..L (one byte each; the count for length L is stored less
// 2), then the leaf bytes, shortest codes first, without the end-of-data leaf, which is the
// last leaf of length L. Codes are read first bit highest. At each length the inner nodes
// take the lowest code values and the leaves follow in stored order; the children of inner
// node i are 2i and 2i + 1 one level down. So decoding needs only the inner-node count per
// length: with value v after l bits, v >= inner[l] is leaf v - inner[l] of that length. The
// counts must describe a complete code (every bit string leads to a leaf); anything else is a
// data error, decided before any data is read.
//
// Old pack (1F 1F). Header: size (two little-endian words, high word first), the tree's byte
// length (little-endian word), the tree. A tree entry is two bytes: an inner node holds the
// forward distances in bytes from itself to its children for bit 0 and bit 1; a leaf has 0
// as its first byte and the value as its second. The root is at offset 0. Data come in
// little-endian 16-bit words, each read from its highest bit; decoding stops at the size.
// A distance of 0 or one leading outside the tree is a data error; distances only go
// forward, so a walk ends within the tree's length.

#include "codecs/unpack.hpp"

namespace varno {
namespace {

constexpr std::uint16_t kEndOfData = 256;

// Bits first-highest over the BitInput's bytes (or little-endian 16-bit words). Past the end
// of the input the BitInput feeds filler; its bits are counted so that consuming one shows.
class MsbBits {
public:
    MsbBits(BitInput& in, bool words) : m_in(in), m_words(words) {}

    // Makes at least 48 bits available, filler included.
    void fill() {
        while (m_count <= 48) {
            if (m_words) {
                const std::uint32_t low = pull();
                const std::uint32_t high = pull();
                m_acc = m_acc << 16 | high << 8 | low;
                m_count += 16;
            } else {
                m_acc = m_acc << 8 | pull();
                m_count += 8;
            }
        }
    }
    std::uint32_t peek(unsigned n) const {
        return static_cast<std::uint32_t>(m_acc >> (m_count - n)) & ((1u << n) - 1);
    }
    void drop(unsigned n) { m_count -= n; }
    // Whether a bit past the end of the input has been consumed.
    bool overrun() const { return m_count < m_fillerBits; }

private:
    std::uint32_t pull() {
        const std::uint32_t byte = m_in.take(8);
        if (m_in.overrun()) m_fillerBits += 8;
        return byte;
    }

    BitInput& m_in;
    const bool m_words;
    std::uint64_t m_acc = 0;
    unsigned m_count = 0;           // valid bits, the next one at bit m_count - 1
    std::uint64_t m_fillerBits = 0; // filler bits pulled in (they are the newest)
};

class Unpacker {
public:
    explicit Unpacker(UnpackState& s) : m_s(s), m_in(s.input) {}

    // Reads the magic, the size and the code; the window is not in use yet.
    CodecResult readHeader();
    CodecResult decode(OutputWindow& out) { return m_old ? decodeOld(out) : decodePack(out); }
    std::uint64_t size() const { return m_size; }

private:
    CodecResult readPackCode();
    CodecResult readOldTree();
    void buildTable();
    CodecResult decodePack(OutputWindow& out);
    CodecResult decodeOld(OutputWindow& out);

    UnpackState& m_s;
    BitInput& m_in;
    bool m_old = false;
    std::uint64_t m_size = 0;
    unsigned m_maxLength = 0;
    unsigned m_tableBits = 0;
};

CodecResult Unpacker::readHeader() {
    const std::uint32_t magic0 = m_in.take(8);
    const std::uint32_t magic1 = m_in.take(8);
    if (m_in.overrun()) return CodecResult::truncated;
    if (magic0 != kPackMagic[0] || (magic1 != kPackMagic[1] && magic1 != kOldPackMagic[1])) return CodecResult::dataError;
    m_old = magic1 == kOldPackMagic[1];
    if (m_old) {
        const std::uint32_t high = m_in.take(16);
        const std::uint32_t low = m_in.take(16);
        m_size = std::uint64_t{high} << 16 | low;
        return readOldTree();
    }
    for (int i = 0; i < 4; ++i) m_size = m_size << 8 | m_in.take(8);
    return readPackCode();
}

CodecResult Unpacker::readPackCode() {
    m_maxLength = m_in.take(8);
    if (m_in.overrun()) return CodecResult::truncated;
    if (m_maxLength == 0 || m_maxLength > UnpackState::kMaxLength) return CodecResult::dataError;
    std::uint32_t total = 0;
    for (unsigned l = 1; l <= m_maxLength; ++l) {
        m_s.leaves[l] = m_in.take(8) + (l == m_maxLength ? 2 : 0);
        total += m_s.leaves[l];
    }
    if (m_in.overrun()) return CodecResult::truncated;
    // Every length must hold no more leaves than there are nodes, and the last length must
    // use up all of them: a complete code.
    std::uint32_t nodes = 2;
    for (unsigned l = 1; l <= m_maxLength; ++l) {
        if (m_s.leaves[l] > nodes) return CodecResult::dataError;
        m_s.inner[l] = nodes - m_s.leaves[l];
        nodes = 2 * m_s.inner[l];
    }
    if (nodes != 0 || total > m_s.symbols.size()) return CodecResult::dataError;

    std::uint32_t index = 0;
    for (unsigned l = 1; l <= m_maxLength; ++l) {
        m_s.firstLeaf[l] = index;
        index += m_s.leaves[l];
    }
    for (std::uint32_t i = 0; i + 1 < total; ++i) m_s.symbols[i] = static_cast<std::uint16_t>(m_in.take(8));
    m_s.symbols[total - 1] = kEndOfData;
    if (m_in.overrun()) return CodecResult::truncated;
    buildTable();
    return CodecResult::ok;
}

void Unpacker::buildTable() {
    m_tableBits = m_maxLength < UnpackState::kTableBits ? m_maxLength : UnpackState::kTableBits;
    const unsigned t = m_tableBits;
    for (unsigned l = 1; l <= t; ++l) {
        const unsigned spread = t - l;
        for (std::uint32_t j = 0; j < m_s.leaves[l]; ++j) {
            const std::uint32_t code = m_s.inner[l] + j;
            for (std::uint32_t k = 0; k < (1u << spread); ++k) {
                m_s.tableEntry[code << spread | k] = static_cast<std::uint16_t>(m_s.firstLeaf[l] + j);
                m_s.tableLength[code << spread | k] = static_cast<std::uint8_t>(l);
            }
        }
    }
    for (std::uint32_t i = 0; i < m_s.inner[t]; ++i) {
        m_s.tableEntry[i] = static_cast<std::uint16_t>(i);
        m_s.tableLength[i] = 0;
    }
}

CodecResult Unpacker::decodePack(OutputWindow& out) {
    MsbBits bits(m_in, false);
    const unsigned t = m_tableBits;
    for (;;) {
        bits.fill();
        const std::uint32_t index = bits.peek(t);
        std::uint32_t leaf = m_s.tableEntry[index];
        const unsigned length = m_s.tableLength[index];
        if (length != 0) {
            bits.drop(length);
        } else {
            // An inner node at the table width; at most 25 - 12 more bits, within the 48 filled.
            bits.drop(t);
            std::uint32_t node = leaf;
            unsigned level = t;
            for (;;) {
                ++level;
                node = 2 * node + bits.peek(1);
                bits.drop(1);
                if (node >= m_s.inner[level]) break;
            }
            leaf = m_s.firstLeaf[level] + node - m_s.inner[level];
        }
        if (bits.overrun()) return CodecResult::truncated;
        const std::uint16_t value = m_s.symbols[leaf];
        if (value == kEndOfData) break;
        if (!out.put(static_cast<std::uint8_t>(value))) return out.status();
    }
    return out.total() == m_size ? CodecResult::ok : CodecResult::dataError;
}

CodecResult Unpacker::readOldTree() {
    const std::uint32_t treeBytes = m_in.take(16);
    if (m_in.overrun()) return CodecResult::truncated;
    m_s.tree.resize(treeBytes);
    for (auto& b : m_s.tree) b = static_cast<std::uint8_t>(m_in.take(8));
    if (m_in.overrun()) return CodecResult::truncated;
    if (m_size != 0 && (treeBytes < 2 || m_s.tree[0] == 0)) return CodecResult::dataError;
    return CodecResult::ok;
}

CodecResult Unpacker::decodeOld(OutputWindow& out) {
    MsbBits bits(m_in, true);
    const std::uint8_t* tree = m_s.tree.data();
    const std::size_t treeBytes = m_s.tree.size();
    while (out.total() < m_size) {
        std::size_t node = 0;
        do {
            bits.fill();
            const std::size_t step = tree[node + bits.peek(1)];
            bits.drop(1);
            if (step == 0 || node + step + 1 >= treeBytes) return CodecResult::dataError;
            node += step;
        } while (tree[node] != 0);
        if (bits.overrun()) return CodecResult::truncated;
        if (!out.put(tree[node + 1])) return out.status();
    }
    return CodecResult::ok;
}

} // namespace

DecodeOutcome unpack(UnpackState& state, ByteSource& source, ByteSink& sink, const DecodeOptions& options) {
    state.input.reset(source);
    Unpacker decoder(state);
    const CodecResult header = decoder.readHeader();
    // Output is capped at the stored size, so damaged data cannot grow past it.
    DecodeOptions capped = options;
    if (header == CodecResult::ok && decoder.size() < capped.unpackedLimit) capped.unpackedLimit = decoder.size();
    state.window.reset(sink, capped, state.input);
    return state.window.finish(header == CodecResult::ok ? decoder.decode(state.window) : header);
}

} // namespace varno
