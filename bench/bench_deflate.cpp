// Deflate speed and size: our encoder against zlib's deflate and libdeflate at levels 1..9,
// on a text corpus and a binary corpus, in one run.
//
// Corpus (deterministic on a given machine): "text" is the regular files under /usr/include
// in sorted path order, "binary" the ELF programs of /usr/bin in sorted order, at most 1 MiB
// of each, both cut at 4 MiB. Where those folders give less, generated text and binary data
// fill up (the same generators as the inflate benchmark), so the run never lacks input.
// Rates are uncompressed bytes per second; counters: "packed" (compressed bytes) and "ratio".
// Our encoder also keeps the CRC-32 of its input (the peers here do not); it writes into a
// preallocated buffer through its sink, as zlib and libdeflate write into theirs.
//
// "Speedup" runs ours and zlib in the same iterations (levels 2, 7 and 9, the targets) and
// reports zlib's time over ours.
//
// Other modes, for bench/deflate_vs_gzip.sh:
//   bench_deflate --write-corpus DIR       writes DIR/text.bin and DIR/binary.bin
//   bench_deflate --deflate-raw LEVEL FILE writes FILE as a raw deflate stream to stdout

#include "bench_corpus.hpp"
#include "buffer_sink.hpp"
#include "zlib_run.hpp"
#include "codecs/deflate.hpp"

#include <benchmark/benchmark.h>
#if VARNO_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using namespace varno::bench;

const Bytes& corpus(int which) {
    static const Bytes text = makeTextCorpus();
    static const Bytes binary = makeBinaryCorpus();
    return which == 0 ? text : binary;
}

void report(benchmark::State& state, const Bytes& in, std::size_t packed) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
    state.counters["packed"] = static_cast<double>(packed);
    state.counters["ratio"] = static_cast<double>(packed) / static_cast<double>(in.size());
}

// Our encoder over the corpus into a buffer sized once; returns the packed size (0: failed).
class OursRun {
public:
    OursRun(const Bytes& in, int level) : m_in(in), m_out(in.size() + in.size() / 8 + 1024) {
        m_options.level = level;
        m_options.allowStoreFallback = false;
    }
    std::size_t run() {
        varno::MemorySource source(m_in);
        BufferSink sink(m_out);
        const varno::DeflateOutcome r = varno::DeflateMember(m_deflater, source, sink, m_options);
        benchmark::DoNotOptimize(r.crc32);
        return r.ok() ? sink.size() : 0;
    }

private:
    const Bytes& m_in;
    Bytes m_out;
    varno::DeflateState m_deflater;
    varno::DeflateOptions m_options;
};

template <class Run>
void BM_Run(benchmark::State& state, int which, int level) {
    const Bytes& in = corpus(which);
    Run encoder(in, level);
    std::size_t packed = 0;
    for (auto _ : state) {
        packed = encoder.run();
        if (packed == 0) state.SkipWithError("deflate failed");
    }
    report(state, in, packed);
}

// Ours and zlib back to back in every iteration, in turns first, each timed by the thread's
// CPU clock: both meet the same state of a shared machine, so "speedup" (zlib's time / ours)
// moves far less from run to run than the ratio of two separate benchmarks. The counters are
// per iteration: "ours_ms", "zlib_ms", "speedup".
void BM_Speedup(benchmark::State& state, int which, int level) {
    const Bytes& in = corpus(which);
    OursRun ours(in, level);
    ZlibRun zlib(in, level);
    double oursSeconds = 0;
    double zlibSeconds = 0;
    bool oursFirst = true;
    for (auto _ : state) {
        for (int turn = 0; turn < 2; ++turn) {
            const bool mine = (turn == 0) == oursFirst;
            const double t0 = threadCpuSeconds();
            if ((mine ? ours.run() : zlib.run()) == 0) state.SkipWithError("deflate failed");
            (mine ? oursSeconds : zlibSeconds) += threadCpuSeconds() - t0;
        }
        oursFirst = !oursFirst;
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["ours_ms"] = oursSeconds * 1e3 / n;
    state.counters["zlib_ms"] = zlibSeconds * 1e3 / n;
    state.counters["speedup"] = oursSeconds > 0 ? zlibSeconds / oursSeconds : 0;
}

#if VARNO_HAVE_LIBDEFLATE
void BM_Libdeflate(benchmark::State& state, int which, int level) {
    const Bytes& in = corpus(which);
    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
    Bytes out(libdeflate_deflate_compress_bound(c, in.size()));
    std::size_t packed = 0;
    for (auto _ : state) {
        packed = libdeflate_deflate_compress(c, in.data(), in.size(), out.data(), out.size());
        if (packed == 0) state.SkipWithError("libdeflate failed");
        benchmark::ClobberMemory();
    }
    libdeflate_free_compressor(c);
    report(state, in, packed);
}
#endif

void registerAll() {
    const char* const names[] = {"text", "binary"};
    for (int which = 0; which < 2; ++which) {
        for (int level = 1; level <= 9; ++level) {
            const std::string suffix = std::string("/") + names[which] + "/" + std::to_string(level);
            benchmark::RegisterBenchmark(("Varno" + suffix).c_str(), BM_Run<OursRun>, which, level)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("Zlib" + suffix).c_str(), BM_Run<ZlibRun>, which, level)
                ->Unit(benchmark::kMillisecond);
            if (level == 2 || level == 7 || level == 9)
                benchmark::RegisterBenchmark(("Speedup" + suffix).c_str(), BM_Speedup, which, level)
                    ->Unit(benchmark::kMillisecond);
#if VARNO_HAVE_LIBDEFLATE
            benchmark::RegisterBenchmark(("Libdeflate" + suffix).c_str(), BM_Libdeflate, which, level)
                ->Unit(benchmark::kMillisecond);
#endif
        }
    }
}

class FileSource final : public varno::ByteSource {
public:
    explicit FileSource(std::FILE* f) : m_file(f) {}
    std::size_t read(std::span<std::uint8_t> out) override { return std::fread(out.data(), 1, out.size(), m_file); }

private:
    std::FILE* m_file;
};

class StdoutSink final : public varno::ByteSink {
public:
    bool write(std::span<const std::uint8_t> data) override {
        return std::fwrite(data.data(), 1, data.size(), stdout) == data.size();
    }
};

int writeCorpus(const fs::path& dir) {
    fs::create_directories(dir);
    const char* const names[] = {"text.bin", "binary.bin"};
    for (int which = 0; which < 2; ++which) {
        std::ofstream f(dir / names[which], std::ios::binary);
        f.write(reinterpret_cast<const char*>(corpus(which).data()), static_cast<std::streamsize>(corpus(which).size()));
        if (!f) return 1;
    }
    return 0;
}

int deflateRaw(int level, const char* path) {
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return 1;
    FileSource source(f);
    StdoutSink sink;
    varno::DeflateState state;
    varno::DeflateOptions options;
    options.level = level;
    options.allowStoreFallback = false;
    const varno::DeflateOutcome r = varno::DeflateMember(state, source, sink, options);
    std::fclose(f);
    return r.ok() && std::fflush(stdout) == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--write-corpus") return writeCorpus(argv[2]);
    if (argc == 4 && std::string(argv[1]) == "--deflate-raw") return deflateRaw(std::atoi(argv[2]), argv[3]);
    registerAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
