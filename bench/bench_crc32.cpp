// CRC-32 throughput: our update (the engine the CPU makes it choose, and the portable table
// engine on its own) against zlib's crc32 (and libdeflate's, where it is installed) over one
// 16 MiB buffer of deterministic pseudo-random bytes, plus our update on short pieces, the
// sizes an extractor hands over per small member or buffer refill.
//
// CRC-16 (ARC, LHA, ZOO) the same way; no peer library has it, so the yardstick is the
// classic one-table loop, which is what crc16Update was before it shared the CRC-32 engines.
// On the 2-core reference machine (under load): one-table loop about 370 MB/s; now about
// 9.5-10 GB/s with carry-less multiplication (as CRC-32) and 2.4-2.6 GB/s for the portable
// slicing-by-16 engine. Lost: slicing-by-8 (about 1.6 GB/s) and 16-bit table entries
// (a few per cent under 32-bit ones); see crc.cpp.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <span>
#include <vector>

#ifdef VARNO_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include "codecs/crc.hpp"
#include "codecs/crc_detail.hpp"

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

void BM_Crc32_VarnoPortable(benchmark::State& state) {
    const auto& data = buffer();
    if (~varno::detail::crc32UpdatePortable(0xFFFFFFFFu, data) != zlibCrc(data))
        state.SkipWithError("CRC differs from zlib's");
    for (auto _ : state) benchmark::DoNotOptimize(varno::detail::crc32UpdatePortable(0xFFFFFFFFu, data));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(data.size()));
}

// Many short updates over the start of the buffer: shows the set-up cost of each engine.
void BM_Crc32_VarnoShort(benchmark::State& state) {
    const auto pieceBytes = static_cast<std::size_t>(state.range(0));
    const std::span<const std::uint8_t> data(buffer().data(), pieceBytes * 1024);
    for (auto _ : state) {
        std::uint32_t reg = 0xFFFFFFFFu;
        for (std::size_t at = 0; at < data.size(); at += pieceBytes)
            reg = varno::crc32Update(reg, data.subspan(at, pieceBytes));
        benchmark::DoNotOptimize(reg);
    }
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

// ---- CRC-16 ------------------------------------------------------------------------------

// The one-table loop: one dependent look-up per byte.
std::uint16_t crc16Bytewise(std::uint16_t reg, std::span<const std::uint8_t> data) {
    const auto& table = varno::crc16Table();
    for (const std::uint8_t b : data) reg = static_cast<std::uint16_t>(table[(reg ^ b) & 0xFF] ^ (reg >> 8));
    return reg;
}

void BM_Crc16_Varno(benchmark::State& state) {
    const auto& data = buffer();
    if (varno::crc16Update(0, data) != crc16Bytewise(0, data)) state.SkipWithError("CRC-16 differs from the table loop's");
    for (auto _ : state) benchmark::DoNotOptimize(varno::crc16Update(0, data));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(data.size()));
}

void BM_Crc16_VarnoPortable(benchmark::State& state) {
    const auto& data = buffer();
    if (varno::detail::crc16UpdatePortable(0, data) != crc16Bytewise(0, data))
        state.SkipWithError("CRC-16 differs from the table loop's");
    for (auto _ : state) benchmark::DoNotOptimize(varno::detail::crc16UpdatePortable(0, data));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(data.size()));
}

void BM_Crc16_Bytewise(benchmark::State& state) {
    const auto& data = buffer();
    for (auto _ : state) benchmark::DoNotOptimize(crc16Bytewise(0, data));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(data.size()));
}

void BM_Crc16_VarnoShort(benchmark::State& state) {
    const auto pieceBytes = static_cast<std::size_t>(state.range(0));
    const std::span<const std::uint8_t> data(buffer().data(), pieceBytes * 1024);
    for (auto _ : state) {
        std::uint16_t reg = 0;
        for (std::size_t at = 0; at < data.size(); at += pieceBytes)
            reg = varno::crc16Update(reg, data.subspan(at, pieceBytes));
        benchmark::DoNotOptimize(reg);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(data.size()));
}

BENCHMARK(BM_Crc32_Varno)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Crc32_VarnoPortable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Crc32_Zlib)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Crc32_VarnoShort)->Arg(16)->Arg(24)->Arg(32)->Arg(48)->Arg(63)->Arg(64)->Arg(128)->Arg(256)->Arg(1024);
BENCHMARK(BM_Crc16_Varno)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Crc16_VarnoPortable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Crc16_Bytewise)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Crc16_VarnoShort)->Arg(16)->Arg(32)->Arg(63)->Arg(64)->Arg(128)->Arg(1024);

} // namespace

BENCHMARK_MAIN();
