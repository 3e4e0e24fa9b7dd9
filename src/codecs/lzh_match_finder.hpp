#pragma once
// The match finder of the LZH encoders (-lh5- and relatives, -lh1-): the longest match of
// every position in a sliding dictionary, up to MaxMatch bytes, at a recent position among
// equally long ones.
//
// A Patricia trie (path-compressed suffix trie) over the window.
//   * text holds two dictionary halves plus MaxMatch bytes of look-ahead. Positions run over
//     [dic, 2 dic); when the position reaches 2 dic the upper half and the look-ahead move
//     down by dic and the position starts again at dic. A leaf is named by its position, so
//     a leaf's name stays valid across the move: a stored position at or above the current
//     one means "dic bytes earlier".
//   * Nodes: 0 is none; 1..dic-1 inner nodes (kept on a free list); leaves dic..2 dic-1;
//     2 dic..2 dic+255 the roots, one per first byte (level 1).
//   * An inner node at level L stands for L bytes shared by everything below it, and keeps
//     the most recent position seen through it. Inserting the current position walks down
//     from its root comparing only the bytes between levels, so it yields the longest match
//     (at most MaxMatch bytes) and its most recent position in one descent. Positions are pushed
//     up lazily: a node on the path gets the new position with a percolate flag, and the
//     flag is resolved on the next pass through its ancestors.
//   * Children are found through a multiplicative hash of (parent, byte) into 4 dic chain
//     heads; chains are doubly linked through prev/next (the heads sit in next above the
//     roots, so unlinking needs no special case), and a child on a chain belongs to parent
//     q when its parent entry is q. (The classic hash, parent + byte x dic / 512 over
//     1.6 dic heads, made long chains and cost a quarter of the time.)
//   * Before each insertion the position dic bytes back leaves the trie; an inner node left
//     with one child is merged away.
//   * After a match of length L at position p, the next position matches p + 1 for at least
//     L - 1 bytes: the search then starts from that leaf's ancestor of level < L - 1 instead
//     of the root.

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace varno::lzhenc {

// Eight bytes in memory order, the first in the low byte.
inline std::uint64_t load64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    return v;
}

// Node is the type of node numbers and positions: 16 bits up to 13 dictionary bits (every
// number, position and chain head stays below 2^16 and positions below 2^15, leaving the
// top bit for the percolate flag), which halves the trie's cache footprint; 32 bits above.
template <class Node, unsigned MaxMatch>
class PatriciaMatchFinder {
    static constexpr unsigned kMaxMatch = MaxMatch;
    static_assert(kMaxMatch <= 256, "an inner node's level must fit in a byte");
    static constexpr unsigned kPercolate = 1u << (8 * sizeof(Node) - 1); // position still to be pushed up

public:
    explicit PatriciaMatchFinder(unsigned dictionaryBits)
        : m_dic(1u << dictionaryBits), m_hashShift(32 - (dictionaryBits + 2)),
          // 8 bytes of slack behind the look-ahead for the word-wise comparison
          text(2 * std::size_t{m_dic} + kMaxMatch + 8, 0),
          m_node(2 * std::size_t{m_dic} + 256),
          m_prev(2 * std::size_t{m_dic} + 256, 0),
          // chain heads at 2 dic + 256 + hash, hash < 4 dic
          m_next(6 * std::size_t{m_dic} + 256, 0) {
        for (unsigned c = 0; c < 256; ++c) m_node[rootOf(c)].level = 1;
        for (unsigned n = 1; n < m_dic - 1; ++n) m_next[n] = n + 1;
        m_next[m_dic - 1] = 0;
        m_free = 1;
        pos = m_dic;
    }

    unsigned dictionarySize() const { return m_dic; }

    // Where the first read goes: the upper half and the look-ahead.
    std::span<std::uint8_t> firstFill() { return std::span<std::uint8_t>(text).subspan(m_dic, m_dic + kMaxMatch); }

    // Moves pos on by one. At the end of the upper half the upper half and the look-ahead
    // move down by dic and pos starts again at dic; the bytes that then follow the
    // look-ahead are returned for the caller to fill (empty otherwise). Call remove() and
    // insert() for the new position next.
    std::span<std::uint8_t> step() {
        if (++pos < 2 * m_dic) return {};
        std::memmove(text.data(), text.data() + m_dic, std::size_t{m_dic} + kMaxMatch);
        pos = m_dic;
        return std::span<std::uint8_t>(text).subspan(std::size_t{m_dic} + kMaxMatch, m_dic);
    }

    // Adds the current position to the trie and leaves its longest match (length, and the
    // text index where it starts: below pos, possibly below dic) in matchLength and
    // matchPosition. Uses the previous match to skip the top of the descent.
    void insert() {
        unsigned q, r;
        if (matchLength >= 4) {
            --matchLength;
            r = (matchPosition + 1) | m_dic;
            // A leaf replaced by a newer equal one points to it through next.
            while ((q = m_node[r].parent) == 0) r = m_next[r];
            while (m_node[q].level >= matchLength) {
                r = q;
                q = m_node[q].parent;
            }
            unsigned t = q;
            while (m_node[t].position & kPercolate) {
                m_node[t].position = pos;
                t = m_node[t].parent;
            }
            if (t < m_dic) m_node[t].position = pos | kPercolate;
        } else {
            q = rootOf(text[pos]);
            const unsigned c = text[pos + 1];
            r = child(q, c);
            if (r == 0) {
                makeChild(q, c, pos);
                matchLength = 1;
                return;
            }
            matchLength = 2;
        }
        const std::uint8_t* here = &text[pos];
        for (;;) {
            unsigned depth;
            if (r >= m_dic) {
                depth = kMaxMatch;
                matchPosition = r;
            } else {
                depth = m_node[r].level;
                matchPosition = m_node[r].position & ~kPercolate;
            }
            if (matchPosition >= pos) matchPosition -= m_dic;
            const std::uint8_t* there = &text[matchPosition];
            // Eight bytes at a time; the slack behind the look-ahead covers the last word.
            while (matchLength < depth) {
                const std::uint64_t diff = load64(here + matchLength) ^ load64(there + matchLength);
                if (diff != 0) {
                    matchLength += static_cast<unsigned>(std::countr_zero(diff)) / 8;
                    if (matchLength < depth) {
                        split(r);
                        return;
                    }
                    matchLength = depth;
                    break;
                }
                matchLength += 8;
            }
            matchLength = std::min(matchLength, depth);
            if (matchLength >= kMaxMatch) break;
            m_node[r].position = pos;
            q = r;
            const unsigned c = here[matchLength];
            r = child(q, c);
            if (r == 0) {
                makeChild(q, c, pos);
                return;
            }
            ++matchLength;
        }
        // 256 equal bytes: the current position replaces leaf r, which points to it.
        unsigned t = m_prev[r];
        m_prev[pos] = t;
        m_next[t] = pos;
        t = m_next[r];
        m_next[pos] = t;
        m_prev[t] = pos;
        m_node[pos].parent = q;
        m_node[q].childSum = static_cast<Node>(m_node[q].childSum + pos - r);
        m_node[r].parent = 0;
        m_next[r] = pos;
    }

    // Takes the leaf of the current position (the position dic bytes back) out of the trie.
    void remove() {
        if (m_node[pos].parent == 0) return;
        unsigned r = m_prev[pos];
        unsigned s = m_next[pos];
        m_next[r] = s;
        m_prev[s] = r;
        r = m_node[pos].parent;
        m_node[pos].parent = 0;
        m_node[r].childSum = static_cast<Node>(m_node[r].childSum - pos);
        if (r >= m_dic || --m_node[r].childCount != 1) return;
        // r is an inner node with one child left: settle the positions pending above it,
        // then let the child take its place.
        unsigned t = m_node[r].position & ~kPercolate;
        if (t >= pos) t -= m_dic;
        s = t;
        unsigned q = m_node[r].parent;
        unsigned u;
        while ((u = m_node[q].position) & kPercolate) {
            u &= ~kPercolate;
            if (u >= pos) u -= m_dic;
            if (u > s) s = u;
            m_node[q].position = s | m_dic;
            q = m_node[q].parent;
        }
        if (q < m_dic) {
            if (u >= pos) u -= m_dic;
            if (u > s) s = u;
            m_node[q].position = s | m_dic | kPercolate;
        }
        s = m_node[r].childSum; // the one child left
        t = m_prev[s];
        u = m_next[s];
        m_next[t] = u;
        m_prev[u] = t;
        t = m_prev[r];
        m_next[t] = s;
        m_prev[s] = t;
        t = m_next[r];
        m_prev[t] = s;
        m_next[s] = t;
        q = m_node[r].parent;
        m_node[s].parent = static_cast<Node>(q);
        m_node[q].childSum = static_cast<Node>(m_node[q].childSum + s - r);
        m_node[r].parent = 0;
        m_next[r] = m_free;
        m_free = r;
    }

private:
    const unsigned m_dic;
    const unsigned m_hashShift;

public:
    std::vector<std::uint8_t> text;
    unsigned pos;                 // current position, dic..2 dic-1
    unsigned matchLength = 0;
    unsigned matchPosition = 0;

private:
    unsigned rootOf(unsigned byte) const { return 2 * m_dic + byte; }

    unsigned hash(unsigned q, unsigned c) const {
        return (((q << 8) | c) * 2654435761u >> m_hashShift) + 2 * m_dic + 256;
    }

    unsigned child(unsigned q, unsigned c) {
        unsigned r = m_next[hash(q, c)];
        m_node[0].parent = q; // sentinel: the chain ends at node 0
        while (m_node[r].parent != q) r = m_next[r];
        return r;
    }

    void makeChild(unsigned q, unsigned c, unsigned r) {
        const unsigned h = hash(q, c);
        const unsigned t = m_next[h];
        m_next[h] = r;
        m_next[r] = t;
        m_prev[t] = r;
        m_prev[r] = h;
        m_node[r].parent = q;
        ++m_node[q].childCount;
        m_node[q].childSum = static_cast<Node>(m_node[q].childSum + r);
    }

    // Puts a new inner node at the current match length above old, with old and the
    // current position as its two children.
    void split(unsigned old) {
        const unsigned n = m_free;
        // A trie of at most dic leaves has fewer than dic inner nodes below its roots.
        assert(n != 0);
        m_free = m_next[n];
        m_node[n].childCount = 0;
        m_node[n].childSum = 0;
        unsigned t = m_prev[old];
        m_prev[n] = t;
        m_next[t] = n;
        t = m_next[old];
        m_next[n] = t;
        m_prev[t] = n;
        const unsigned above = m_node[old].parent;
        m_node[n].parent = static_cast<Node>(above);
        m_node[above].childSum = static_cast<Node>(m_node[above].childSum + n - old);
        m_node[n].level = static_cast<std::uint8_t>(matchLength);
        m_node[n].position = pos;
        makeChild(n, text[matchPosition + matchLength], old);
        makeChild(n, text[pos + matchLength], pos);
    }

    // A node's fields but its chain links share one record (8 bytes up to 13 dictionary
    // bits): one cache line per node visited instead of one per field.
    struct Record {
        Node parent = 0;              // inner nodes and leaves; node 0's is the child() sentinel
        Node position = 0;            // inner nodes and roots: latest position, kPercolate
        // Inner nodes and roots: the sum of the children's numbers (modulo the width of Node),
        // so the last child of a node is known without a search when its sibling leaves.
        Node childSum = 0;
        // Inner nodes and roots: bytes shared below it. An inner node is split off below a
        // leaf's MaxMatch bytes, so its level is at most 255.
        std::uint8_t level = 0;
        // Inner nodes: the children, 2..256, modulo 256. Once a child has left, the count is
        // 1..255, so "one child left" reads right. (The roots' counts are never read.)
        std::uint8_t childCount = 0;
    };
    std::vector<Record> m_node;              // inner nodes, leaves, then the roots
    std::vector<Node> m_prev;                // inner nodes and leaves: previous on the hash chain
    std::vector<Node> m_next;                // next on the hash chain / free list; chain heads above the roots
    unsigned m_free = 0;                     // first free inner node
};

} // namespace varno::lzhenc
