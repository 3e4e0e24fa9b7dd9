#include "codecs/lzh_adaptive_model.hpp"

namespace varno::lh1 {

void AdaptiveHuffmanTree::reset() {
    for (unsigned s = 0; s < kSymbols; ++s) {
        m_frequency[s] = 1;
        m_son[s] = static_cast<std::uint16_t>(s + kNodes);
        m_parent[s + kNodes] = static_cast<std::uint16_t>(s);
    }
    for (unsigned i = 0, j = kSymbols; j < kNodes; i += 2, ++j) {
        m_frequency[j] = static_cast<std::uint16_t>(m_frequency[i] + m_frequency[i + 1]);
        m_son[j] = static_cast<std::uint16_t>(i);
        m_parent[i] = m_parent[i + 1] = static_cast<std::uint16_t>(j);
    }
    m_frequency[kNodes] = 0xFFFF;
    m_parent[kRoot] = 0;
}

void AdaptiveHuffmanTree::rebuild() {
    // Leaves first, in node order, with halved frequencies.
    unsigned j = 0;
    for (unsigned i = 0; i < kNodes; ++i) {
        if (m_son[i] >= kNodes) {
            m_frequency[j] = static_cast<std::uint16_t>((m_frequency[i] + 1) / 2);
            m_son[j] = m_son[i];
            ++j;
        }
    }
    // Then each pair's parent, inserted where the order wants it.
    for (unsigned i = 0; j < kNodes; i += 2, ++j) {
        const std::uint16_t f = static_cast<std::uint16_t>(m_frequency[i] + m_frequency[i + 1]);
        unsigned k = j;
        while (k > 0 && f < m_frequency[k - 1]) --k;
        for (unsigned m = j; m > k; --m) {
            m_frequency[m] = m_frequency[m - 1];
            m_son[m] = m_son[m - 1];
        }
        m_frequency[k] = f;
        m_son[k] = static_cast<std::uint16_t>(i);
    }
    for (unsigned i = 0; i < kNodes; ++i) {
        const unsigned k = m_son[i];
        m_parent[k] = static_cast<std::uint16_t>(i);
        if (k < kNodes) m_parent[k + 1] = static_cast<std::uint16_t>(i);
    }
}

void AdaptiveHuffmanTree::update(unsigned symbol) {
    if (m_frequency[kRoot] == kRebuildFrequency) rebuild();
    unsigned n = m_parent[symbol + kNodes];
    do {
        const std::uint16_t k = ++m_frequency[n];
        if (k > m_frequency[n + 1]) {
            // The last node whose frequency is still below k takes n's place; the sentinel
            // above the root stops the search.
            unsigned l = n + 1;
            while (k > m_frequency[l + 1]) ++l;
            m_frequency[n] = m_frequency[l];
            m_frequency[l] = k;

            const unsigned sonN = m_son[n];
            m_parent[sonN] = static_cast<std::uint16_t>(l);
            if (sonN < kNodes) m_parent[sonN + 1] = static_cast<std::uint16_t>(l);
            const unsigned sonL = m_son[l];
            m_parent[sonL] = static_cast<std::uint16_t>(n);
            if (sonL < kNodes) m_parent[sonL + 1] = static_cast<std::uint16_t>(n);
            m_son[n] = static_cast<std::uint16_t>(sonL);
            m_son[l] = static_cast<std::uint16_t>(sonN);
            n = l;
        }
        n = m_parent[n];
    } while (n != 0);
}

AdaptiveHuffmanTree::Code AdaptiveHuffmanTree::codeOf(unsigned symbol) const {
    Code c{0, 0};
    // The slot's parity is the branch taken into it; walking up gives the bits last first.
    // The depth bound (see the header) keeps the walk within 32 bits.
    unsigned node = m_parent[symbol + kNodes];
    do {
        c.bits |= static_cast<std::uint32_t>(node & 1) << (c.length & 31);
        ++c.length;
        node = m_parent[node];
    } while (node != kRoot);
    return c;
}

} // namespace varno::lh1
