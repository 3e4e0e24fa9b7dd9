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
// (The old format's words are assembled from the first-bit-highest byte input.)
// A distance of 0 or one leading outside the tree is a data error; distances only go
// forward, so a walk ends within the tree's length.

#include "codecs/unpack.hpp"

namespace varno {
namespace {

constexpr std::uint16_t kEndOfData = 256;

class Unpacker {
public:
    explicit Unpacker(UnpackState& s) : m_s(s), m_in(s.input) {}

    // Reads the magic, the size and the code; the window is not in use yet.
    CodecResult readHeader();
    CodecResult decode(LzWindow& out) { return m_old ? decodeOld(out) : decodePack(out); }
    std::uint64_t size() const { return m_size; }

private:
    CodecResult readPackCode();
    CodecResult readOldTree();
    void buildTable();
    CodecResult decodePack(LzWindow& out);
    CodecResult decodeOld(LzWindow& out);
    // A little-endian 16-bit word of the old format.
    std::uint32_t word() {
        const std::uint32_t low = m_in.take(8);
        return low | m_in.take(8) << 8;
    }

    UnpackState& m_s;
    MsbBitInput& m_in;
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
        const std::uint32_t high = word();
        const std::uint32_t low = word();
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

CodecResult Unpacker::decodePack(LzWindow& out) {
    const unsigned t = m_tableBits;
    for (;;) {
        // A whole code, at most kMaxLength bits, is in the bit buffer after this.
        m_in.need(UnpackState::kMaxLength);
        const std::uint32_t index = m_in.peek(t);
        std::uint32_t leaf = m_s.tableEntry[index];
        const unsigned length = m_s.tableLength[index];
        if (length != 0) {
            m_in.drop(length);
        } else {
            // An inner node at the table width: one bit per level until a leaf.
            m_in.drop(t);
            std::uint32_t node = leaf;
            unsigned level = t;
            for (;;) {
                ++level;
                node = 2 * node + m_in.peek(1);
                m_in.drop(1);
                if (node >= m_s.inner[level]) break;
            }
            leaf = m_s.firstLeaf[level] + node - m_s.inner[level];
        }
        if (m_in.overrun()) return CodecResult::truncated;
        const std::uint16_t value = m_s.symbols[leaf];
        if (value == kEndOfData) break;
        if (!out.put(static_cast<std::uint8_t>(value))) return out.status();
    }
    return out.total() == m_size ? CodecResult::ok : CodecResult::dataError;
}

CodecResult Unpacker::readOldTree() {
    const std::uint32_t treeBytes = word();
    if (m_in.overrun()) return CodecResult::truncated;
    m_s.tree.resize(treeBytes);
    for (auto& b : m_s.tree) b = static_cast<std::uint8_t>(m_in.take(8));
    if (m_in.overrun()) return CodecResult::truncated;
    if (m_size != 0 && (treeBytes < 2 || m_s.tree[0] == 0)) return CodecResult::dataError;
    return CodecResult::ok;
}

CodecResult Unpacker::decodeOld(LzWindow& out) {
    const std::uint8_t* tree = m_s.tree.data();
    const std::size_t treeBytes = m_s.tree.size();
    std::uint32_t bits = 0;     // the current word, its next bit in bit 15
    unsigned bitsLeft = 0;      // bits of it not yet used
    while (out.total() < m_size) {
        std::size_t node = 0;
        do {
            if (bitsLeft == 0) {
                bits = word();
                bitsLeft = 16;
            }
            const std::size_t step = tree[node + ((bits >> 15) & 1)];
            bits <<= 1;
            --bitsLeft;
            if (step == 0 || node + step + 1 >= treeBytes) return CodecResult::dataError;
            node += step;
        } while (tree[node] != 0);
        // A word that reached past the input (even partly) ends the data.
        if (m_in.overrun()) return CodecResult::truncated;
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
    std::uint64_t cap = options.unpackedLimit;
    if (header == CodecResult::ok && decoder.size() < cap) cap = decoder.size();
    LzWindow::Setup setup;
    setup.historyBytes = 0;
    setup.unpackedSize = cap;
    state.window.reset(setup, sink, options, [&input = state.input] { return input.consumedBytes(); });
    return state.window.finish(header == CodecResult::ok ? decoder.decode(state.window) : header);
}

} // namespace varno
