#pragma once
// Pieces the decoder benchmarks share: the generated English-like text the inflate and LZH
// benchmarks decode (one generator, so their rates compare), and how a decoder's run is
// reported.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

namespace varno::bench {

using Bytes = std::vector<std::uint8_t>;

// English-like text from a fixed vocabulary with some punctuation and numbers
// (deterministic: a fixed xorshift seed).
inline Bytes makeWordText(std::size_t n) {
    static const char* const words[] = {
        "the", "of", "and", "to", "in", "a", "is", "that", "for", "it", "as", "was", "with", "be",
        "by", "on", "not", "he", "this", "are", "or", "his", "from", "at", "which", "but", "have",
        "an", "had", "they", "you", "were", "archive", "member", "compression", "window", "decoder",
        "Huffman", "table", "distance", "length", "literal", "stream", "block", "header", "extract"};
    Bytes b;
    b.reserve(n);
    std::uint32_t x = 2463534242u;
    while (b.size() < n) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        const char* w = words[x % std::size(words)];
        while (*w) b.push_back(static_cast<std::uint8_t>(*w++));
        const unsigned r = (x >> 8) % 20;
        b.push_back(r == 0 ? '\n' : r == 1 ? ',' : r == 2 ? '.' : ' ');
        if (r == 3) {
            const std::string num = std::to_string((x >> 12) % 10000);
            b.insert(b.end(), num.begin(), num.end());
            b.push_back(' ');
        }
    }
    b.resize(n);
    return b;
}

// A decoder's rate in unpacked bytes per second, and "ratio", packed / unpacked.
inline void reportDecodeRate(benchmark::State& state, std::size_t unpackedBytes, std::size_t packedBytes) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * unpackedBytes));
    state.counters["ratio"] = static_cast<double>(packedBytes) / static_cast<double>(unpackedBytes);
}

} // namespace varno::bench
