#pragma once
// A writer of bits most significant first (the LZH family, ARC's 12-bit crunch, pack), for
// hand-made streams and the test encoders. Its first-bit-lowest counterpart is DeflateWriter.

#include <cstdint>
#include <vector>

namespace varno::test {

// Bits most significant first, as the LZH family sends them.
class MsbBitWriter {
public:
    void bits(std::uint32_t value, unsigned n) {
        for (unsigned i = n; i-- > 0;) bit((value >> i) & 1);
    }
    void bit(unsigned b) {
        m_current = static_cast<std::uint8_t>((m_current << 1) | (b & 1));
        if (++m_count == 8) {
            m_out.push_back(m_current);
            m_current = 0;
            m_count = 0;
        }
    }
    std::vector<std::uint8_t> finish() {
        while (m_count != 0) bit(0);
        return m_out;
    }

private:
    std::vector<std::uint8_t> m_out;
    std::uint8_t m_current = 0;
    unsigned m_count = 0;
};

} // namespace varno::test
