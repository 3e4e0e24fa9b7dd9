// Deflate encoder: block statistics, Huffman trees, block coding and the bit writer.
//
// A block ends when the tally holds 32,767 entries, or (levels above 2) when at a multiple
// of 4,096 entries fewer than half are matches and the block's estimated coded size is below
// half of its input. Each block is then sent the cheapest way: raw (the whole member, when
// it is the only block and would not shrink), stored, fixed codes or dynamic codes. Trees
// are built with a binary heap ordered by frequency then depth, lengths limited to 15 bits
// (7 for the code-length code) by moving leaves down from the deepest non-full level,
// canonical codes sent bit-reversed. The tree description is run-length coded with codes
// 16, 17 and 18.
//
// The bit writer keeps up to 63 bits in a 64-bit register and stores 8 bytes at a time
// (advancing by the whole bytes), so coding one literal or match costs a table look-up,
// a shift and one store. Codes per block come from tables: a literal's code, a match
// length's code with its extra bits already attached, a distance code.

#include "codecs/deflate.hpp"
#include "codecs/deflate_internal.hpp"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace varno {

using namespace deflate_detail;

namespace {

inline void store64(std::uint8_t* p, std::uint64_t v) { std::memcpy(p, &v, 8); }

// Up to 56 bits may be added after a flush (flush leaves at most 7 pending).
struct BitWriter {
    std::uint8_t* next;
    std::uint64_t bits;
    unsigned count;

    void put(std::uint64_t value, unsigned n) {
        assert(n <= 32 && count + n <= 64);
        assert(n == 32 || (value >> n) == 0);
        bits |= value << count;
        count += n;
    }
    void flush() {
        store64(next, bits);
        const unsigned whole = count & ~7u;
        next += whole >> 3;
        bits = whole == 64 ? 0 : bits >> whole;
        count &= 7;
    }
    // Pads to a byte boundary.
    void align() {
        flush();
        if (count != 0) {
            ++next;
            bits = 0;
            count = 0;
        }
    }
};

// Builds length-limited Huffman code lengths: the heap and depth rules fix the tree exactly,
// so equal input gives equal output everywhere.
class TreeBuilder {
public:
    // Fills lengths[0..elems) for freq[0..elems), limited to maxLength bits. Codes used fewer
    // than two times over are padded with dummies of frequency 1 (a Huffman code needs two
    // leaves). Returns the largest code with a length.
    int build(const std::uint32_t* freqIn, unsigned elems, unsigned maxLength, std::uint8_t* lengths) {
        m_heapLen = 0;
        m_heapMax = kHeapSize;
        int maxCode = -1;
        for (unsigned n = 0; n < elems; ++n) {
            m_freq[n] = freqIn[n];
            m_nodeLength[n] = 0;
            if (freqIn[n] != 0) {
                m_heap[++m_heapLen] = static_cast<std::uint16_t>(n);
                maxCode = static_cast<int>(n);
                m_depth[n] = 0;
            }
            lengths[n] = 0;
        }
        while (m_heapLen < 2) {
            const unsigned dummy = maxCode < 2 ? static_cast<unsigned>(++maxCode) : 0;
            m_heap[++m_heapLen] = static_cast<std::uint16_t>(dummy);
            m_freq[dummy] = 1;
            m_depth[dummy] = 0;
        }
        for (unsigned k = m_heapLen / 2; k >= 1; --k) siftDown(k);

        // Combine the two least frequent nodes until one is left; the removed nodes are kept
        // at the top end of the heap array in order of removal.
        unsigned node = elems;
        do {
            const unsigned n = m_heap[1];
            m_heap[1] = m_heap[m_heapLen--];
            siftDown(1);
            const unsigned m = m_heap[1];
            m_heap[--m_heapMax] = static_cast<std::uint16_t>(n);
            m_heap[--m_heapMax] = static_cast<std::uint16_t>(m);
            m_freq[node] = m_freq[n] + m_freq[m];
            m_depth[node] = static_cast<std::uint8_t>(std::max(m_depth[n], m_depth[m]) + 1);
            m_parent[n] = m_parent[m] = static_cast<std::uint16_t>(node);
            m_heap[1] = static_cast<std::uint16_t>(node++);
            siftDown(1);
        } while (m_heapLen >= 2);
        m_heap[--m_heapMax] = m_heap[1];

        assignLengths(maxCode, maxLength, lengths);
        return maxCode;
    }

    // Leaves per length after build (for the canonical codes).
    const std::array<unsigned, kMaxBits + 1>& lengthCounts() const { return m_lengthCount; }

private:
    bool smaller(unsigned n, unsigned m) const {
        return m_freq[n] < m_freq[m] || (m_freq[n] == m_freq[m] && m_depth[n] <= m_depth[m]);
    }

    void siftDown(unsigned k) {
        const unsigned v = m_heap[k];
        unsigned j = k << 1;
        while (j <= m_heapLen) {
            if (j < m_heapLen && smaller(m_heap[j + 1], m_heap[j])) ++j;
            if (smaller(v, m_heap[j])) break;
            m_heap[k] = m_heap[j];
            k = j;
            j <<= 1;
        }
        m_heap[k] = static_cast<std::uint16_t>(v);
    }

    // Depths from the tree, cut to maxLength. Every node pushed past the limit counts as an
    // overflow; the repair moves a leaf of the deepest non-full level down one level and
    // makes it the brother of an overflowing leaf, until the counts form a valid code; the
    // lengths are then handed out again, longest first to the least frequent leaves.
    void assignLengths(int maxCode, unsigned maxLength, std::uint8_t* lengths) {
        m_lengthCount.fill(0);
        m_nodeLength[m_heap[m_heapMax]] = 0; // the root
        int overflow = 0;
        unsigned h = m_heapMax + 1;
        for (; h < kHeapSize; ++h) {
            const unsigned n = m_heap[h];
            unsigned bits = m_nodeLength[m_parent[n]] + 1u;
            if (bits > maxLength) {
                bits = maxLength;
                ++overflow;
            }
            m_nodeLength[n] = static_cast<std::uint8_t>(bits);
            if (static_cast<int>(n) > maxCode) continue; // an inner node
            ++m_lengthCount[bits];
        }
        if (overflow != 0) {
            do {
                unsigned bits = maxLength - 1;
                while (m_lengthCount[bits] == 0) --bits;
                --m_lengthCount[bits];
                m_lengthCount[bits + 1] += 2;
                --m_lengthCount[maxLength];
                overflow -= 2;
            } while (overflow > 0);
            for (unsigned bits = maxLength; bits != 0; --bits) {
                unsigned n = m_lengthCount[bits];
                while (n != 0) {
                    const unsigned m = m_heap[--h];
                    if (static_cast<int>(m) > maxCode) continue;
                    m_nodeLength[m] = static_cast<std::uint8_t>(bits);
                    --n;
                }
            }
        }
        for (int n = 0; n <= maxCode; ++n) lengths[n] = m_nodeLength[static_cast<unsigned>(n)];
    }

    std::array<std::uint32_t, kHeapSize> m_freq{};
    std::array<std::uint16_t, kHeapSize> m_parent{};
    std::array<std::uint8_t, kHeapSize> m_depth{};
    std::array<std::uint8_t, kHeapSize> m_nodeLength{};
    std::array<std::uint16_t, kHeapSize + 1> m_heap{};
    unsigned m_heapLen = 0;
    unsigned m_heapMax = 0;
    std::array<unsigned, kMaxBits + 1> m_lengthCount{};
};

// Canonical codes for lengths[0..=maxCode], bit-reversed for sending.
void makeCodes(const std::uint8_t* lengths, int maxCode, std::uint16_t* codes) {
    std::array<unsigned, kMaxBits + 1> count{};
    for (int n = 0; n <= maxCode; ++n) ++count[lengths[n]];
    count[0] = 0;
    std::array<unsigned, kMaxBits + 2> next{};
    unsigned code = 0;
    for (unsigned bits = 1; bits <= kMaxBits; ++bits) {
        code = (code + count[bits - 1]) << 1;
        next[bits] = code;
    }
    assert(code + count[kMaxBits] - 1 == (1u << kMaxBits) - 1);
    for (int n = 0; n <= maxCode; ++n) {
        const unsigned len = lengths[n];
        codes[n] = len == 0 ? 0 : reverseBits(next[len]++, len);
    }
}

// Run-length coding of a code-length list (lengths[0..=maxCode]): runs of one value are cut
// at 138 zeros, 6 repeats of the previous run's value or 7 other entries; a run below its
// minimum (3 for zeros and repeats, 4 otherwise) goes entry by entry, a longer one as its
// value once (unless it repeats the run before) and code 16, or codes 17 / 18 for zeros.
// Calls emit(symbol, extraValue, extraBits) per code-length symbol.
template <typename Emit>
void runLengths(const std::uint8_t* lengths, int maxCode, Emit&& emit) {
    int prevLen = -1;
    int nextLen = lengths[0];
    int count = 0;
    int maxCount = nextLen == 0 ? 138 : 7;
    int minCount = nextLen == 0 ? 3 : 4;
    for (int n = 0; n <= maxCode; ++n) {
        const int curLen = nextLen;
        nextLen = n + 1 <= maxCode ? lengths[n + 1] : -1; // a guard that matches nothing
        if (++count < maxCount && curLen == nextLen) continue;
        if (count < minCount) {
            do emit(static_cast<unsigned>(curLen), 0u, 0u);
            while (--count != 0);
        } else if (curLen != 0) {
            if (curLen != prevLen) {
                emit(static_cast<unsigned>(curLen), 0u, 0u);
                --count;
            }
            assert(count >= 3 && count <= 6);
            emit(kRep3To6, static_cast<unsigned>(count - 3), 2u);
        } else if (count <= 10) {
            emit(kRepZero3To10, static_cast<unsigned>(count - 3), 3u);
        } else {
            emit(kRepZero11To138, static_cast<unsigned>(count - 11), 7u);
        }
        count = 0;
        prevLen = curLen;
        if (nextLen == 0) {
            maxCount = 138;
            minCount = 3;
        } else if (curLen == nextLen) {
            maxCount = 6;
            minCount = 3;
        } else {
            maxCount = 7;
            minCount = 4;
        }
    }
}

// Code and bit count of one symbol, extra bits included where the symbol fixes them.
struct Code {
    std::uint32_t bits;
    std::uint32_t count;
};

// The code tables a block is sent with.
struct BlockCodes {
    // Literals by byte (0..255), then match lengths by length - 3 (256..511) with their
    // extra bits attached: one look-up for either kind of entry.
    std::array<Code, 512> literalOrLength;
    std::array<Code, kDCodes> distance; // by distance code, without extra bits
    Code endOfBlock;

    void make(const std::uint16_t* litCode, const std::uint8_t* litLen, const std::uint16_t* distCode,
              const std::uint8_t* distLen) {
        for (unsigned n = 0; n < 256; ++n) literalOrLength[n] = {litCode[n], litLen[n]};
        for (unsigned lc = 0; lc < 256; ++lc) {
            const unsigned code = kTables.lengthCode[lc];
            const unsigned sym = code + kLiterals + 1;
            const unsigned extra = kExtraLengthBits[code];
            literalOrLength[256 + lc] = {litCode[sym] | ((lc - kTables.baseLength[code]) << litLen[sym]),
                                         litLen[sym] + extra};
        }
        for (unsigned d = 0; d < kDCodes; ++d) distance[d] = {distCode[d], distLen[d]};
        endOfBlock = {litCode[kEndBlock], litLen[kEndBlock]};
    }
};

// Codes the block's entries. Literals and matches mix unpredictably, so an entry is coded
// without a branch on its kind: a literal takes a distance part of zero bits.
void sendBlock(BitWriter& w, const BlockCodes& codes, const TallyEntry* entries, unsigned count) {
    std::uint8_t* next = w.next;
    std::uint64_t bits = w.bits;
    unsigned bitCount = w.count;
    for (unsigned i = 0; i < count; ++i) {
        const TallyEntry e = entries[i];
        const unsigned isMatch = e >> 31;
        const Code l = codes.literalOrLength[(isMatch << 8) | (e & 0xFF)];
        bits |= static_cast<std::uint64_t>(l.bits) << bitCount;
        bitCount += l.count;
        const unsigned dcode = (e >> 8) & 0x1F;
        const Code d = codes.distance[dcode];
        const std::uint64_t extra = ((e >> 13) & 0x7FFF) - kTables.baseDist[dcode];
        const std::uint64_t keep = 0 - static_cast<std::uint64_t>(isMatch);
        bits |= ((static_cast<std::uint64_t>(d.bits) | (extra << d.count)) & keep) << bitCount;
        bitCount += (d.count + kExtraDistBits[dcode]) & static_cast<unsigned>(keep);
        store64(next, bits);
        const unsigned whole = bitCount & ~7u;
        next += whole >> 3;
        bits >>= whole; // whole <= 48 + 7 rounded down: never the full 64
        bitCount &= 7;
    }
    w.next = next;
    w.bits = bits;
    w.count = bitCount;
    w.put(codes.endOfBlock.bits, codes.endOfBlock.count);
    w.flush();
}

} // namespace

void DeflateState::Impl::resetBlock() {
    litFreq.fill(0);
    distFreq.fill(0);
    litFreq[kEndBlock] = 1;
    tallyCount = 0;
    matchCount = 0;
}

bool DeflateState::Impl::tallyCheck(unsigned atPosition, unsigned entries, unsigned matchEntries) const {
    if (level <= 2) return false;
    std::uint64_t outLength = static_cast<std::uint64_t>(entries) * 8;
    const std::uint64_t inLength = static_cast<std::uint64_t>(static_cast<long>(atPosition) - blockStart);
    for (unsigned d = 0; d < kDCodes; ++d) outLength += static_cast<std::uint64_t>(distFreq[d]) * (5 + kExtraDistBits[d]);
    outLength >>= 3;
    return matchEntries < entries / 2 && outLength < inLength / 2;
}

void DeflateState::Impl::writeOut(const std::uint8_t* data, std::size_t n) {
    if (n == 0) return;
    if (!sink->write(std::span<const std::uint8_t>(data, n))) throw StopMember{CodecResult::writeError};
    bytesWritten += n;
}

void DeflateState::Impl::flushOut() {
    writeOut(out.get(), outFill);
    outFill = 0;
}

void DeflateState::Impl::flushBlock(bool last) {
    const std::uint64_t storedLength = static_cast<std::uint64_t>(static_cast<long>(position) - blockStart);
    const std::uint8_t* const blockBytes = blockStart >= 0 ? window.get() + blockStart : nullptr;

    if (!classified) {
        // Control and high bytes against printable ASCII, among the first block's literals.
        std::uint64_t binary = 0, ascii = 0;
        for (unsigned n = 0; n < 7; ++n) binary += litFreq[n];
        for (unsigned n = 7; n < 128; ++n) ascii += litFreq[n];
        for (unsigned n = 128; n < kLiterals; ++n) binary += litFreq[n];
        text = !(binary > (ascii >> 2));
        classified = true;
    }

    TreeBuilder builder;
    std::array<std::uint8_t, kLCodes + 2> litLen{};
    std::array<std::uint8_t, kDCodes + 2> distLen{};
    std::array<std::uint8_t, kBLCodes> blLen{};
    const int litMax = builder.build(litFreq.data(), kLCodes, kMaxBits, litLen.data());
    const int distMax = builder.build(distFreq.data(), kDCodes, kMaxBits, distLen.data());

    // The code-length code: statistics of both run-length coded lists.
    std::array<std::uint32_t, kBLCodes> blFreq{};
    auto countSymbol = [&](unsigned sym, unsigned, unsigned) { ++blFreq[sym]; };
    runLengths(litLen.data(), litMax, countSymbol);
    runLengths(distLen.data(), distMax, countSymbol);
    builder.build(blFreq.data(), kBLCodes, kMaxBLBits, blLen.data());
    unsigned blCodes = kBLCodes;
    while (blCodes > 4 && blLen[kBLOrder[blCodes - 1]] == 0) --blCodes;

    // Exact sizes in bits, without the 3 block-type bits.
    std::uint64_t dynamicBits = 5 + 5 + 4 + 3 * static_cast<std::uint64_t>(blCodes);
    std::uint64_t fixedBits = 0;
    for (unsigned n = 0; n < kLCodes; ++n) {
        if (litFreq[n] == 0) continue;
        const unsigned extra = n > kLiterals ? kExtraLengthBits[n - kLiterals - 1] : 0;
        dynamicBits += static_cast<std::uint64_t>(litFreq[n]) * (litLen[n] + extra);
        fixedBits += static_cast<std::uint64_t>(litFreq[n]) * (kTables.fixedLitLen[n] + extra);
    }
    for (unsigned n = 0; n < kDCodes; ++n) {
        if (distFreq[n] == 0) continue;
        dynamicBits += static_cast<std::uint64_t>(distFreq[n]) * (distLen[n] + kExtraDistBits[n]);
        fixedBits += static_cast<std::uint64_t>(distFreq[n]) * (5 + kExtraDistBits[n]);
    }
    for (unsigned n = 0; n < kBLCodes; ++n) dynamicBits += static_cast<std::uint64_t>(blFreq[n]) * (blLen[n] + kExtraBLBits[n]);

    const std::uint64_t dynamicBytes = (dynamicBits + 3 + 7) >> 3;
    const std::uint64_t fixedBytes = (fixedBits + 3 + 7) >> 3;
    const std::uint64_t bestBytes = std::min(dynamicBytes, fixedBytes);

    BitWriter w{out.get() + outFill, bitBuf, bitCount};
    if (last && !emitted && blockBytes != nullptr && storedLength <= bestBytes && options->allowStoreFallback) {
        // The member as it is, no framing: the caller records it as stored.
        assert(outFill == 0 && bitCount == 0);
        writeOut(blockBytes, static_cast<std::size_t>(storedLength));
        storedRaw = true;
        resetBlock();
        return;
    }
    if (blockBytes != nullptr && storedLength + 4 <= bestBytes) {
        assert(storedLength <= 0xFFFF);
        w.put(last ? 1u : 0u, 3);
        w.align();
        const auto len = static_cast<unsigned>(storedLength);
        w.put(len | ((~len & 0xFFFFu) << 16), 32);
        w.flush();
        outFill = static_cast<std::size_t>(w.next - out.get());
        flushOut();
        writeOut(blockBytes, static_cast<std::size_t>(storedLength));
        w.next = out.get();
    } else if (fixedBytes == bestBytes) {
        w.put(2u | (last ? 1u : 0u), 3);
        BlockCodes codes;
        codes.make(kTables.fixedLitCode.data(), kTables.fixedLitLen.data(), kTables.fixedDistCode.data(),
                   std::array<std::uint8_t, kDCodes>{5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5,
                                                     5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5}.data());
        sendBlock(w, codes, tally.get(), tallyCount);
    } else {
        w.put(4u | (last ? 1u : 0u), 3);
        std::array<std::uint16_t, kLCodes + 2> litCode{};
        std::array<std::uint16_t, kDCodes + 2> distCode{};
        std::array<std::uint16_t, kBLCodes> blCode{};
        makeCodes(litLen.data(), litMax, litCode.data());
        makeCodes(distLen.data(), distMax, distCode.data());
        makeCodes(blLen.data(), kBLCodes - 1, blCode.data());
        w.put(static_cast<unsigned>(litMax + 1 - 257), 5);
        w.put(static_cast<unsigned>(distMax + 1 - 1), 5);
        w.put(blCodes - 4, 4);
        w.flush();
        for (unsigned rank = 0; rank < blCodes; ++rank) {
            w.put(blLen[kBLOrder[rank]], 3);
            w.flush();
        }
        auto sendSymbol = [&](unsigned sym, unsigned extra, unsigned extraBits) {
            assert(blLen[sym] != 0);
            w.put(blCode[sym], blLen[sym]);
            w.put(extra, extraBits);
            w.flush();
        };
        runLengths(litLen.data(), litMax, sendSymbol);
        runLengths(distLen.data(), distMax, sendSymbol);
        BlockCodes codes;
        codes.make(litCode.data(), litLen.data(), distCode.data(), distLen.data());
        sendBlock(w, codes, tally.get(), tallyCount);
    }
    emitted = true;
    resetBlock();
    if (last) w.align();
    outFill = static_cast<std::size_t>(w.next - out.get());
    bitBuf = w.bits;
    bitCount = w.count;
    assert(outFill <= kOutCapacity);
    flushOut();
}

} // namespace varno
