// Static-Huffman LZH block encoder (-lh5- and relatives, BH fused members).
//
// LZ77 with a dictionary of 2^dictionaryBits bytes (8 KiB for -lh5-), matches of 3 to 256
// bytes, evaluated lazily by one position: a match is taken only when the match found at
// the next position is not longer; otherwise a literal goes out and the next position is
// tried. Codes are gathered in a buffer measured in the classic flag-byte code buffer's
// bytes (one per code, two more per match, one flag byte per eight codes). At kBlockBytes
// the point is marked; at twice that the buffer goes out as one block, or as the part up
// to the mark when two blocks would take fewer bits than one (the rest stays and grows).
// Each block is sent with its own three Huffman codes (lzh_format.hpp describes it). A
// fixed 16 KiB block (tried first) came out 0.1-0.4% larger on text and programs; the
// choice costs three counts of the block's bits (header and code lengths written to a bit
// counter, the codes counted from their frequencies) per block.
//
// Matches come from the Patricia trie of lzh_match_finder.hpp: the longest match of each
// position, at a recent position among equally long ones.
//
// Huffman codes are limited to 16 bits: leaves deeper than 16 are counted at 16, and while
// the Kraft sum exceeds the code space one leaf of length 16 goes and one leaf of the
// longest shorter length moves down a level; the least frequent symbols get the longest
// codes.
//
// Unpackable: with giveUpWhenNotSmaller the encoder stops after any block that leaves the
// output no smaller than the input read so far (reads run a dictionary ahead), and the
// whole stream is unpackable when it ends up no smaller than the input.
//
// What it trusts: nothing from the source steers an index; every table size follows from
// the dictionary size (see the match finder's constructor).

#include "codecs/lh5_encoder.hpp"

#include "codecs/lzh_format.hpp"
#include "codecs/lzh_match_finder.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <memory>
#include <optional>
#include <type_traits>

namespace varno {
namespace {

using namespace lzh;

constexpr unsigned kMaxPositionCodesAll = kMaxPositionCodes;
// The mark in the code buffer, in bytes of the classic layout (a literal takes 1, a match 3,
// every 8 codes a flag byte); a block holds at most twice this, well under the 65,535 codes
// its count field allows.
constexpr std::size_t kBlockBytes = 16384;

// ---- Huffman codes -------------------------------------------------------------------------

// A code set of up to kLiteralCodes symbols.
struct CodeSet {
    std::array<std::uint8_t, kLiteralCodes> length{};
    std::array<std::uint16_t, kLiteralCodes> code{};
    unsigned used = 0;  // symbols with a non-zero frequency
    unsigned only = 0;  // with used < 2: the single symbol (0 when none)
};

// Builds code lengths (at most 16 bits) and canonical codes for the first n frequencies.
void buildCode(std::span<const std::uint32_t> freq, CodeSet& set) {
    const std::size_t n = freq.size();
    std::array<std::uint16_t, kLiteralCodes> sorted{};
    unsigned m = 0;
    for (std::size_t s = 0; s < n; ++s)
        if (freq[s] != 0) sorted[m++] = static_cast<std::uint16_t>(s);
    set.used = m;
    std::fill_n(set.length.begin(), n, std::uint8_t{0});
    std::fill_n(set.code.begin(), n, std::uint16_t{0});
    if (m < 2) {
        set.only = m == 1 ? sorted[0] : 0;
        return;
    }
    std::stable_sort(sorted.begin(), sorted.begin() + m,
                     [&](std::uint16_t a, std::uint16_t b) { return freq[a] < freq[b]; });

    // Two queues: leaves in frequency order, inner nodes in the order they are made (which
    // is also frequency order). Nodes 0..m-1 are the sorted leaves, m.. the inner nodes.
    std::array<std::uint64_t, 2 * kLiteralCodes> weight{};
    std::array<std::uint16_t, 2 * kLiteralCodes> parent{};
    for (unsigned i = 0; i < m; ++i) weight[i] = freq[sorted[i]];
    unsigned nextLeaf = 0, nextInner = m, made = m;
    auto takeSmallest = [&] {
        if (nextLeaf < m && (nextInner == made || weight[nextLeaf] <= weight[nextInner])) return nextLeaf++;
        return nextInner++;
    };
    while (made < 2 * m - 1) {
        const unsigned a = takeSmallest();
        const unsigned b = takeSmallest();
        weight[made] = weight[a] + weight[b];
        parent[a] = parent[b] = static_cast<std::uint16_t>(made);
        ++made;
    }
    std::array<std::uint8_t, 2 * kLiteralCodes> depth{};
    std::array<unsigned, kMaxCodeLength + 1> count{};
    depth[2 * m - 2] = 0;
    for (unsigned i = 2 * m - 2; i-- > 0;) {
        const unsigned d = depth[parent[i]] + 1u;
        depth[i] = static_cast<std::uint8_t>(std::min(d, 255u));
    }
    for (unsigned i = 0; i < m; ++i) ++count[std::min<unsigned>(depth[i], kMaxCodeLength)];

    // Depths clamped at 16 overfill the code space; give it back one unit at a time.
    std::uint32_t kraft = 0;
    for (unsigned len = 1; len <= kMaxCodeLength; ++len) kraft += count[len] << (kMaxCodeLength - len);
    while (kraft > (1u << kMaxCodeLength)) {
        --count[kMaxCodeLength];
        for (unsigned len = kMaxCodeLength - 1; len >= 1; --len) {
            if (count[len] != 0) {
                --count[len];
                count[len + 1] += 2;
                break;
            }
        }
        --kraft;
    }
    // The least frequent symbols take the longest codes.
    unsigned i = 0;
    for (unsigned len = kMaxCodeLength; len >= 1; --len)
        for (unsigned k = 0; k < count[len]; ++k) set.length[sorted[i++]] = static_cast<std::uint8_t>(len);
    canonicalCodes(std::span<const std::uint8_t>(set.length.data(), n), std::span<std::uint16_t>(set.code.data(), n));
}

// ---- the encoder ---------------------------------------------------------------------------

template <class Node>
class Lh5Encoder {
    using Finder = lzhenc::PatriciaMatchFinder<Node, kMaxMatch>;

public:
    Lh5Encoder(const LzhParams& params, lzhenc::EncoderInput& input, lzhenc::MsbBitOutput& out,
               const LzhEncodeOptions& options)
        : m_finder(params.dictionaryBits), m_positionCodes(positionCodeCount(params.dictionaryBits)),
          m_positionBits(params.positionBits), m_in(input), m_out(out),
          m_giveUp(options.giveUpWhenNotSmaller) {
        m_symbols.reserve(2 * kBlockBytes);
        m_distances.reserve(2 * kBlockBytes / 3 + 1);
    }

    // Returns whether it gave up (unpackable).
    bool run() {
        Finder& f = m_finder;
        const unsigned dic = f.dictionarySize();
        std::int64_t remainder = static_cast<std::int64_t>(
            m_in.fill(f.firstFill()));
        f.matchLength = 0;
        f.insert();
        capMatch(remainder);
        while (remainder > 0) {
            const unsigned lastLength = f.matchLength;
            const unsigned lastPosition = f.matchPosition;
            advance(remainder);
            capMatch(remainder);
            if (f.matchLength > lastLength || lastLength < kMinMatch) {
                literal(f.text[f.pos - 1]);
            } else {
                match(lastLength, (f.pos - lastPosition - 2) & (dic - 1));
                for (unsigned k = 1; k < lastLength; ++k) advance(remainder);
                capMatch(remainder);
            }
            if (m_gaveUp || m_out.failed()) return m_gaveUp;
        }
        flushBuffer(true);
        return m_gaveUp;
    }

private:
    void capMatch(std::int64_t remainder) {
        if (m_finder.matchLength > remainder)
            m_finder.matchLength = static_cast<unsigned>(std::max<std::int64_t>(remainder, 0));
    }

    // Moves to the next position: drops the oldest one from the trie and inserts the new.
    void advance(std::int64_t& remainder) {
        Finder& f = m_finder;
        --remainder;
        const std::span<std::uint8_t> refill = f.step();
        if (!refill.empty()) remainder += static_cast<std::int64_t>(m_in.fill(refill));
        f.remove();
        f.insert();
    }

    void literal(std::uint8_t byte) {
        m_symbols.push_back(byte);
        ++m_literalFreq[byte];
        m_blockBytes += 1;
        endOfCode();
    }

    void match(unsigned length, std::uint32_t distanceValue) {
        const unsigned symbol = matchSymbol(length);
        m_symbols.push_back(static_cast<std::uint16_t>(symbol));
        m_distances.push_back(distanceValue);
        ++m_literalFreq[symbol];
        ++m_positionFreq[static_cast<unsigned>(std::bit_width(distanceValue))];
        m_blockBytes += 3;
        endOfCode();
    }

    // A flag byte opens every group of eight codes. When the buffer reaches kBlockBytes the
    // point is marked; at twice that (or at the end) the buffer goes out as one block or as
    // two split at the mark, whichever takes fewer bits, and in the second case the part
    // behind the mark stays and keeps growing.
    void endOfCode() {
        if (m_symbols.size() % 8 != 0) return;
        if (!m_half && m_blockBytes + 1 + 24 > kBlockBytes) {
            m_half = Mark{m_symbols.size(), m_distances.size(), m_blockBytes, m_literalFreq, m_positionFreq};
        }
        if (m_blockBytes + 1 + 24 > 2 * kBlockBytes || m_symbols.size() + 8 > 0xFFFF) flushBuffer(false);
        else m_blockBytes += 1;
    }

    void flushBuffer(bool last) {
        if (m_half && m_half->symbols < m_symbols.size()) {
            const Block first{std::span<const std::uint16_t>(m_symbols).first(m_half->symbols),
                              std::span<const std::uint32_t>(m_distances).first(m_half->distances),
                              m_half->literalFreq, m_half->positionFreq};
            std::array<std::uint32_t, kLiteralCodes> restLiteral = m_literalFreq;
            std::array<std::uint32_t, kMaxPositionCodesAll> restPosition = m_positionFreq;
            for (unsigned i = 0; i < kLiteralCodes; ++i) restLiteral[i] -= first.literalFreq[i];
            for (unsigned i = 0; i < kMaxPositionCodesAll; ++i) restPosition[i] -= first.positionFreq[i];
            const Block rest{std::span<const std::uint16_t>(m_symbols).subspan(m_half->symbols),
                             std::span<const std::uint32_t>(m_distances).subspan(m_half->distances), restLiteral,
                             restPosition};
            const Block whole{m_symbols, m_distances, m_literalFreq, m_positionFreq};
            if (blockBits(first) + blockBits(rest) < blockBits(whole)) {
                sendBlock(first);
                m_symbols.erase(m_symbols.begin(), m_symbols.begin() + static_cast<std::ptrdiff_t>(m_half->symbols));
                m_distances.erase(m_distances.begin(),
                                  m_distances.begin() + static_cast<std::ptrdiff_t>(m_half->distances));
                m_literalFreq = restLiteral;
                m_positionFreq = restPosition;
                m_blockBytes = m_blockBytes - m_half->bytes + 1;
                m_half.reset();
                if (!last) return;
            }
        }
        if (!m_symbols.empty()) sendBlock(Block{m_symbols, m_distances, m_literalFreq, m_positionFreq});
        m_symbols.clear();
        m_distances.clear();
        m_literalFreq.fill(0);
        m_positionFreq.fill(0);
        m_blockBytes = 1;
        m_half.reset();
    }

    // The codes of one block and their frequencies.
    struct Block {
        std::span<const std::uint16_t> symbols;
        std::span<const std::uint32_t> distances;
        const std::array<std::uint32_t, kLiteralCodes>& literalFreq;
        const std::array<std::uint32_t, kMaxPositionCodesAll>& positionFreq;
    };

    // Counts the bits a block would take instead of sending them.
    struct BitCounter {
        std::uint64_t bits = 0;
        void put(std::uint32_t, unsigned n) { bits += n; }
    };

    std::uint64_t blockBits(const Block& block) {
        BitCounter counter;
        writeBlock(counter, block);
        return counter.bits;
    }

    void sendBlock(const Block& block) {
        writeBlock(m_out, block);
        if (m_giveUp && m_out.bytesSoFar() >= m_in.bytesRead()) m_gaveUp = true;
    }

    // Code lengths of a small set (code-length or position code): a count, then 3-bit
    // lengths with 7 and up as unary continuations; after index `special` a 2-bit count of
    // the zero lengths that follow (up to 3).
    template <class Out>
    static void sendShortLengths(Out& out, const CodeSet& set, unsigned n, unsigned countBits, int special) {
        while (n > 0 && set.length[n - 1] == 0) --n;
        out.put(n, countBits);
        unsigned i = 0;
        while (i < n) {
            const unsigned len = set.length[i++];
            if (len <= 6)
                out.put(len, 3);
            else
                out.put((1u << (len - 3)) - 2, len - 3);
            if (static_cast<int>(i) == special) {
                unsigned zeros = 0;
                while (i < n && i < 6 && set.length[i] == 0) {
                    ++i;
                    ++zeros;
                }
                out.put(zeros, 2);
            }
        }
    }

    // Runs of the literal/length lengths as code-length symbols, counted (send == false) or
    // sent with `lengthsCode`.
    template <class Emit>
    static void forEachLengthSymbol(const CodeSet& literals, Emit emit) {
        unsigned n = kLiteralCodes;
        while (n > 0 && literals.length[n - 1] == 0) --n;
        unsigned i = 0;
        while (i < n) {
            const unsigned len = literals.length[i++];
            if (len != 0) {
                emit(len + 2, 0, 0);
                continue;
            }
            unsigned run = 1;
            while (i < n && literals.length[i] == 0) {
                ++i;
                ++run;
            }
            if (run <= 2) {
                for (unsigned k = 0; k < run; ++k) emit(0, 0, 0);
            } else if (run <= 18) {
                emit(1, run - 3, 4);
            } else if (run == 19) {
                emit(0, 0, 0);
                emit(1, 15, 4);
            } else {
                emit(2, run - 20, kLiteralCountBits);
            }
        }
    }

    template <class Out>
    void writeBlock(Out& out, const Block& block) {
        out.put(static_cast<std::uint32_t>(block.symbols.size()), kBlockCountBits);

        buildCode(block.literalFreq, m_literals);
        if (m_literals.used >= 2) {
            std::array<std::uint32_t, kCodeLengthCodes> lengthFreq{};
            forEachLengthSymbol(m_literals, [&](unsigned s, unsigned, unsigned) { ++lengthFreq[s]; });
            buildCode(lengthFreq, m_lengthsCode);
            if (m_lengthsCode.used >= 2) {
                sendShortLengths(out, m_lengthsCode, kCodeLengthCodes, kCodeLengthCountBits,
                                 static_cast<int>(kCodeLengthSpecialIndex));
            } else {
                out.put(0, kCodeLengthCountBits);
                out.put(m_lengthsCode.only, kCodeLengthCountBits);
            }
            unsigned n = kLiteralCodes;
            while (n > 0 && m_literals.length[n - 1] == 0) --n;
            out.put(n, kLiteralCountBits);
            forEachLengthSymbol(m_literals, [&](unsigned s, unsigned extra, unsigned extraBits) {
                out.put(m_lengthsCode.code[s], m_lengthsCode.length[s]);
                out.put(extra, extraBits);
            });
        } else {
            out.put(0, kCodeLengthCountBits);
            out.put(0, kCodeLengthCountBits);
            out.put(0, kLiteralCountBits);
            out.put(m_literals.only, kLiteralCountBits);
        }

        buildCode(std::span<const std::uint32_t>(block.positionFreq.data(), m_positionCodes), m_positions);
        if (m_positions.used >= 2) {
            sendShortLengths(out, m_positions, m_positionCodes, m_positionBits, -1);
        } else {
            out.put(0, m_positionBits);
            out.put(m_positions.only, m_positionBits);
        }

        if constexpr (std::is_same_v<Out, BitCounter>) {
            // What the loop below would send, from the frequencies: no pass over the codes.
            for (unsigned s = 0; s < kLiteralCodes; ++s)
                out.bits += std::uint64_t{block.literalFreq[s]} * m_literals.length[s];
            for (unsigned p = 0; p < m_positionCodes; ++p)
                out.bits += std::uint64_t{block.positionFreq[p]} * (m_positions.length[p] + (p >= 2 ? p - 1 : 0));
            return;
        }
        std::size_t d = 0;
        for (const std::uint16_t s : block.symbols) {
            out.put(m_literals.code[s], m_literals.length[s]);
            if (s >= 256) {
                const std::uint32_t v = block.distances[d++];
                const unsigned p = static_cast<unsigned>(std::bit_width(v));
                out.put(m_positions.code[p], m_positions.length[p]);
                if (p >= 2) out.put(v & ((1u << (p - 1)) - 1), p - 1);
            }
        }
    }

    Finder m_finder;
    const unsigned m_positionCodes;
    const unsigned m_positionBits;
    lzhenc::EncoderInput& m_in;
    lzhenc::MsbBitOutput& m_out;
    const bool m_giveUp;
    bool m_gaveUp = false;

    // The block being gathered.
    std::vector<std::uint16_t> m_symbols;       // literal/length symbols in order
    std::vector<std::uint32_t> m_distances;     // distance - 1 of each match, in order
    std::array<std::uint32_t, kLiteralCodes> m_literalFreq{};
    std::array<std::uint32_t, kMaxPositionCodesAll> m_positionFreq{};
    std::size_t m_blockBytes = 1;               // the classic code buffer's fill, first flag byte included
    // Where the buffer reached kBlockBytes, with the frequencies up to there.
    struct Mark {
        std::size_t symbols, distances, bytes;
        std::array<std::uint32_t, kLiteralCodes> literalFreq;
        std::array<std::uint32_t, kMaxPositionCodesAll> positionFreq;
    };
    std::optional<Mark> m_half;
    CodeSet m_literals, m_lengthsCode, m_positions;
};

bool supported(const LzhParams& params) {
    if (params.dictionaryBits < 12 || params.dictionaryBits > kMaxDictionaryBits) return false;
    if (params.positionBits < 4 || params.positionBits > 5) return false;
    if ((1u << params.positionBits) <= positionCodeCount(params.dictionaryBits)) return false;
    return params.windowBytes == 0 || params.windowBytes >= (1u << params.dictionaryBits);
}

} // namespace

LzhEncodeOutcome EncodeLh5(ByteSource& source, ByteSink& sink, const LzhParams& params,
                           const LzhEncodeOptions& options) {
    LzhEncodeOutcome outcome;
    if (!supported(params)) {
        outcome.result = CodecResult::unsupportedMethod;
        return outcome;
    }
    lzhenc::EncoderInput input(source, options);
    lzhenc::MsbBitOutput out(sink, params.cipher);
    const bool gaveUp = params.dictionaryBits <= 13
                            ? std::make_unique<Lh5Encoder<std::uint16_t>>(params, input, out, options)->run()
                            : std::make_unique<Lh5Encoder<std::uint32_t>>(params, input, out, options)->run();
    const bool written = gaveUp || out.finish();
    input.report(outcome);
    outcome.packedBytes = out.bytesWritten();
    outcome.unpackable = gaveUp || outcome.packedBytes >= outcome.unpackedBytes;
    if (!written) outcome.result = CodecResult::writeError;
    return outcome;
}

} // namespace varno
