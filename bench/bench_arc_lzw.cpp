// Decoding speed of the ARC and older single-file decoders: compress (.Z) at 12 and 16 bits,
// ARC crunched (method 8, LZW then run-length), squashed (9), the 12-bit hashed crunch
// (5 and 7), squeezed (4) and pack.
//
// Inputs are generated (deterministic: English-like text and executable-like binary, 4 MiB
// each) and encoded during setup by the test encoders, which the codec tests check against
// the peers (compress/uncompress, arc, nomarch, gzip -d). Rates are decoded bytes per second
// of CPU time; "ratio" is packed / unpacked. Every decoder writes through its sink in 32 KiB
// blocks into a sink that only counts, as an extractor's file sink would receive them.
//
// The peers have no library to link; to compare, time them on the same kind of data, e.g.
//   compress -c -b16 < file > file.Z;  time gzip -dc file.Z > /dev/null;  time uncompress -c file.Z > /dev/null

#include "codecs/arc_method_decoder.hpp"
#include "codecs/unix_compress.hpp"
#include "codecs/unpack.hpp"

#include "../tests/codecs/arc_test_encoders.hpp"
#include "bench_support.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using varno::bench::nextRandom;
using varno::test::EncodedBytes;

constexpr std::size_t kSize = 4u << 20;

// Text with numbers and indentation: runs for the run-length stage.
Bytes makeText(std::size_t n) {
    static const char* const words[] = {
        "the", "of", "and", "to", "in", "a", "is", "that", "for", "it", "as", "was", "with", "be",
        "by", "on", "not", "he", "this", "are", "or", "his", "from", "at", "which", "but", "have",
        "an", "had", "they", "you", "were", "archive", "member", "crunched", "squashed", "table",
        "code", "string", "prefix", "suffix", "clear", "width", "header", "extract", "Huffman"};
    Bytes b;
    b.reserve(n);
    varno::bench::appendWordText(b, n, {words, true, true, 24, 100000, true});
    return b;
}

Bytes makeBinary(std::size_t n) {
    static const std::uint8_t ops[] = {0x55, 0x48, 0x89, 0xE5, 0x8B, 0x45, 0xFC, 0x83, 0xC0, 0x01, 0xC3, 0x90};
    Bytes b;
    b.reserve(n);
    std::uint32_t x = 88172645u;
    std::uint32_t counter = 0;
    while (b.size() < n) {
        const std::uint32_t r = nextRandom(x);
        switch (r % 4) {
        case 0:
            for (const std::uint32_t v : {counter++, (r >> 8) & 0xFFFu, (r >> 20) & 0x7u})
                for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
            break;
        case 1:
            for (std::size_t i = 0, k = 3 + (r >> 8) % 8; i < k; ++i) b.push_back(ops[(i + (r >> 16)) % std::size(ops)]);
            break;
        case 2: b.insert(b.end(), 4 + (r >> 8) % 60, 0); break;
        default:
            for (int i = 0; i < 6; ++i) b.push_back(static_cast<std::uint8_t>(nextRandom(x) >> 24));
        }
    }
    b.resize(n);
    return b;
}

const Bytes& corpus(bool text) {
    static const Bytes t = makeText(kSize);
    static const Bytes b = makeBinary(kSize);
    return text ? t : b;
}

class CountingSink final : public varno::ByteSink {
public:
    bool write(std::span<const std::uint8_t> data) override {
        m_count += data.size();
        return true;
    }
    std::uint64_t count() const { return m_count; }

private:
    std::uint64_t m_count = 0;
};

// Runs decode() over `packed` until done; reports the decoded rate and the ratio.
void run(benchmark::State& state, const EncodedBytes& packed, std::size_t unpacked,
         const std::function<varno::DecodeOutcome(varno::ByteSource&, varno::ByteSink&)>& decode) {
    for (auto _ : state) {
        varno::MemorySource source(packed);
        CountingSink sink;
        const varno::DecodeOutcome r = decode(source, sink);
        if (!r.ok() || sink.count() != unpacked) state.SkipWithError("decoding failed");
        benchmark::DoNotOptimize(sink.count());
    }
    varno::bench::reportDecodeRate(state, unpacked, packed.size());
}

// ---- compress ------------------------------------------------------------------------------

void BM_UncompressZ(benchmark::State& state) {
    const bool text = state.range(0) != 0;
    const auto bits = static_cast<unsigned>(state.range(1));
    const Bytes& data = corpus(text);
    // Clear when the table fills, as compress does when its ratio drops.
    const EncodedBytes z = varno::test::compressEncode(data, {bits, true, 4000, {}});
    varno::LzwState lzw;
    run(state, z, data.size(), [&](varno::ByteSource& in, varno::ByteSink& out) {
        return varno::uncompressZ(lzw, in, out, {});
    });
}
BENCHMARK(BM_UncompressZ)->ArgNames({"text", "bits"})->Args({1, 12})->Args({1, 16})->Args({0, 16})->Unit(benchmark::kMillisecond);

// ---- ARC -----------------------------------------------------------------------------------

EncodedBytes arcPacked(unsigned method, const Bytes& data) {
    using namespace varno::test;
    switch (method) {
    case 4: return squeezeEncode(arcRunLengthEncode(data));
    case 5: return crunchEncode(data, false);
    case 7: return crunchEncode(arcRunLengthEncode(data), true);
    case 8: {
        EncodedBytes out = {12};
        const EncodedBytes codes = lzwEncodeCodes(arcRunLengthEncode(data), {12, true, 4000, {}});
        out.insert(out.end(), codes.begin(), codes.end());
        return out;
    }
    default: return lzwEncodeCodes(data, {13, true, 4000, {}});
    }
}

void BM_ArcMethod(benchmark::State& state) {
    const auto method = static_cast<unsigned>(state.range(0));
    const bool text = state.range(1) != 0;
    const Bytes& data = corpus(text);
    const EncodedBytes packed = arcPacked(method, data);
    varno::ArcMethodDecoder decoder;
    run(state, packed, data.size(), [&](varno::ByteSource& in, varno::ByteSink& out) {
        return decoder.decode(method, data.size(), in, out, {});
    });
}
BENCHMARK(BM_ArcMethod)
    ->ArgNames({"method", "text"})
    ->Args({8, 1})
    ->Args({8, 0})
    ->Args({9, 1})
    ->Args({9, 0})
    ->Args({5, 1})
    ->Args({7, 1})
    ->Args({4, 1})
    ->Unit(benchmark::kMillisecond);

// ---- pack ----------------------------------------------------------------------------------

void BM_Unpack(benchmark::State& state) {
    const Bytes& data = corpus(state.range(0) != 0);
    const EncodedBytes file = varno::test::packEncode(data);
    varno::UnpackState unpack;
    run(state, file, data.size(), [&](varno::ByteSource& in, varno::ByteSink& out) {
        return varno::unpack(unpack, in, out, {});
    });
}
BENCHMARK(BM_Unpack)->ArgNames({"text"})->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
