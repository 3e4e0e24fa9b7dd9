// CRC-32 throughput: our slicing-by-8 update against zlib's crc32 (and libdeflate's, where
// it is installed) over one 16 MiB buffer of deterministic pseudo-random bytes.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <span>
#include <vector>

#ifdef VARNO_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include "codecs/crc.hpp"

namespace {

constexpr std::size_t kBufferBytes = 16u << 20;

const std::vector<std::uint8_t>& buffer() {
    static const std::vector<std::uint8_t> data = [] {
        std::vector<std::uint8_t> bytes(kBufferBytes);
        std::uint64_t state = 0x9E3779B97F4A7C15ull;  // xorshift64: same bytes on every run
        for (auto& b : bytes) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            b = static_cast<std::uint8_t>(state >> 24);
        }
        return bytes;
    }();
    return data;
}

std::uint32_t zlibCrc(std::span<const std::uint8_t> data) {
    // zlib takes a uInt length; 16 MiB fits in one call.
    return static_cast<std::uint32_t>(::crc32(0L, data.data(), static_cast<uInt>(data.size())));
}

void checkAgreement(benchmark::State& state) {
    if (varno::crc32(buffer()) != zlibCrc(buffer())) state.SkipWithError("CRC differs from zlib's");
}

void BM_Crc32_Varno(benchmark::State& state) {
    const auto& data = buffer();
    checkAgreement(state);
    for (auto _ : state) benchmark::DoNotOptimize(varno::crc32(data));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(data.size()));
}

void BM_Crc32_Zlib(benchmark::State& state) {
    const auto& data = buffer();
    checkAgreement(state);
    for (auto _ : state) benchmark::DoNotOptimize(zlibCrc(data));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(data.size()));
}

#ifdef VARNO_HAVE_LIBDEFLATE
void BM_Crc32_Libdeflate(benchmark::State& state) {
    const auto& data = buffer();
    if (libdeflate_crc32(0, data.data(), data.size()) != varno::crc32(data))
        state.SkipWithError("CRC differs from libdeflate's");
    for (auto _ : state) benchmark::DoNotOptimize(libdeflate_crc32(0, data.data(), data.size()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(data.size()));
}
BENCHMARK(BM_Crc32_Libdeflate)->Unit(benchmark::kMillisecond);
#endif

BENCHMARK(BM_Crc32_Varno)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Crc32_Zlib)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
