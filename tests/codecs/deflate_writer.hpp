#pragma once
// A tiny deflate writer for tests: enough to hand-craft stored, fixed and dynamic blocks,
// including the legal-but-unusual and the malformed ones no real compressor emits.

#include <cstdint>
#include <vector>

namespace varno::test {

class DeflateWriter {
public:
    // value's low n bits, first bit lowest (header fields, extra bits).
    void bits(std::uint32_t value, unsigned n) {
        for (unsigned i = 0; i < n; ++i) bit((value >> i) & 1);
    }
    // A Huffman code of n bits, most significant bit first.
    void code(std::uint32_t code, unsigned n) {
        for (unsigned i = n; i-- > 0;) bit((code >> i) & 1);
    }
    void alignToByte() {
        while (m_bitCount != 0) bit(0);
    }
    void byte(std::uint8_t b) { bits(b, 8); }
    std::vector<std::uint8_t> finish() {
        alignToByte();
        return m_out;
    }

    // Fixed-Huffman literal/length symbol and distance code.
    void fixedSymbol(unsigned s) {
        if (s < 144) code(0x30 + s, 8);
        else if (s < 256) code(0x190 + s - 144, 9);
        else if (s < 280) code(s - 256, 7);
        else code(0xC0 + s - 280, 8);
    }
    void fixedDistance(unsigned d) { code(d, 5); }

    // Canonical codes for a set of lengths (RFC 1951 3.2.2).
    static std::vector<std::uint32_t> canonical(const std::vector<std::uint8_t>& lengths) {
        unsigned count[17] = {};
        for (auto l : lengths) ++count[l];
        count[0] = 0;
        unsigned next[17] = {};
        for (unsigned len = 1, c = 0; len <= 16; ++len) {
            c = (c + count[len - 1]) << 1;
            next[len] = c;
        }
        std::vector<std::uint32_t> codes(lengths.size());
        for (std::size_t s = 0; s < lengths.size(); ++s)
            if (lengths[s]) codes[s] = next[lengths[s]]++;
        return codes;
    }

    // Header of a dynamic block whose code lengths are sent one by one with a code-length
    // code in which symbols 0..15 all have 4 bits. Afterwards dynamicSymbol/dynamicDistance
    // write codes of the given lengths.
    void dynamicHeader(bool final, const std::vector<std::uint8_t>& literalLengths,
                       const std::vector<std::uint8_t>& distanceLengths) {
        bits(final ? 1 : 0, 1);
        bits(2, 2);
        bits(static_cast<std::uint32_t>(literalLengths.size() - 257), 5);
        bits(static_cast<std::uint32_t>(distanceLengths.size() - 1), 5);
        bits(19 - 4, 4);
        static const unsigned order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
        for (unsigned i = 0; i < 19; ++i) bits(order[i] < 16 ? 4 : 0, 3);
        for (auto l : literalLengths) code(l, 4);
        for (auto l : distanceLengths) code(l, 4);
        m_literalLengths = literalLengths;
        m_distanceLengths = distanceLengths;
        m_literalCodes = canonical(literalLengths);
        m_distanceCodes = canonical(distanceLengths);
    }
    void dynamicSymbol(unsigned s) { code(m_literalCodes.at(s), m_literalLengths.at(s)); }
    void dynamicDistance(unsigned d) { code(m_distanceCodes.at(d), m_distanceLengths.at(d)); }

private:
    void bit(unsigned b) {
        if (m_bitCount == 0) m_out.push_back(0);
        m_out.back() |= static_cast<std::uint8_t>(b << m_bitCount);
        m_bitCount = (m_bitCount + 1) & 7;
    }

    std::vector<std::uint8_t> m_out;
    unsigned m_bitCount = 0;
    std::vector<std::uint8_t> m_literalLengths, m_distanceLengths;
    std::vector<std::uint32_t> m_literalCodes, m_distanceCodes;
};

} // namespace varno::test
