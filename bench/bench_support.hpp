#pragma once
// Pieces the decoder benchmarks share: the generated English-like text the inflate and LZH
// benchmarks decode (one text, so their rates compare; the generator is the corpus's), and how
// a decoder's run is reported.

#include "bench_corpus.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

namespace varno::bench {

// The decoders' text: a larger vocabulary than the compression corpus's filler, with full
// stops.
inline Bytes makeWordText(std::size_t n) {
    static const char* const words[] = {
        "the", "of", "and", "to", "in", "a", "is", "that", "for", "it", "as", "was", "with", "be",
        "by", "on", "not", "he", "this", "are", "or", "his", "from", "at", "which", "but", "have",
        "an", "had", "they", "you", "were", "archive", "member", "compression", "window", "decoder",
        "Huffman", "table", "distance", "length", "literal", "stream", "block", "header", "extract"};
    Bytes b;
    b.reserve(n);
    appendWordText(b, n, {words, true, true});
    return b;
}

// A decoder's rate in unpacked bytes per second, and "ratio", packed / unpacked.
inline void reportDecodeRate(benchmark::State& state, std::size_t unpackedBytes, std::size_t packedBytes) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * unpackedBytes));
    state.counters["ratio"] = static_cast<double>(packedBytes) / static_cast<double>(unpackedBytes);
}

} // namespace varno::bench
