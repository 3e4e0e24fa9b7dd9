// LZX speed: our decoder against cabextract and 7z on the same cabinets.
//
// The corpus (deterministic, 32 MiB: text, machine-code-like bytes full of E8 calls, a share
// of incompressible bytes) is compressed during setup by the tests' LZX compressor into one
// cabinet folder per window size, with call translation on as cabinet compressors write it.
// Setup checks that our decoder and cabextract both give the corpus back, so every rate below
// is for verified output. Rates are uncompressed bytes per second; "ratio" is packed /
// unpacked.
//
// Ours decodes from memory into a sink that only counts; the peers run as processes on the
// cabinet file and write to /dev/null, and their start-up (measured on a cabinet of one
// frame, reported as startupMs) is taken off each run. All rates are CPU time (user +
// system, the peers' through getrusage of the finished children), which other load on the
// machine distorts less than wall-clock time.
// cabextract and 7z verify nothing here either: the data blocks carry no checksums.

#include "codecs/lzx.hpp"

#include "../tests/codecs/lzx_writer.hpp"
#include "bench_corpus.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

using varno::bench::nextRandom;

using Bytes = std::vector<std::uint8_t>;

Bytes makeCorpus(std::size_t n) {
    static const char* const words[] = {
        "the", "of", "and", "to", "in", "a", "is", "that", "for", "it", "as", "was", "with", "be",
        "setup", "install", "file", "cabinet", "folder", "window", "Microsoft", "registry", "value",
        "system32", "driver", "version", "component", "library", "resource", "string", "table"};
    static const std::uint8_t ops[] = {0x55, 0x48, 0x89, 0xE5, 0x8B, 0x45, 0xFC, 0x83, 0xC0, 0x01, 0xC3, 0x0F, 0xB6};
    Bytes b;
    b.reserve(n);
    std::uint32_t x = 2463534242u;
    while (b.size() < n) {
        const std::uint32_t kind = nextRandom(x) % 12;
        if (kind < 5) { // a paragraph of text
            for (int i = 0; i < 200; ++i) {
                for (const char* w = words[nextRandom(x) % std::size(words)]; *w; ++w) b.push_back(static_cast<std::uint8_t>(*w));
                b.push_back(nextRandom(x) % 12 == 0 ? '\n' : ' ');
            }
        } else if (kind < 11) { // a function: opcodes and relative calls
            for (int i = 0; i < 300; ++i) {
                if (nextRandom(x) % 4 == 0) {
                    const auto rel = static_cast<std::uint32_t>(static_cast<std::int32_t>(nextRandom(x) % 60000) - 30000);
                    b.push_back(0xE8);
                    for (int k = 0; k < 4; ++k) b.push_back(static_cast<std::uint8_t>(rel >> (8 * k)));
                } else {
                    b.push_back(ops[nextRandom(x) % std::size(ops)]);
                    if (nextRandom(x) % 3 == 0) b.push_back(static_cast<std::uint8_t>(nextRandom(x) % 32));
                }
            }
        } else { // compressed or random data
            for (int i = 0; i < 1500; ++i) b.push_back(static_cast<std::uint8_t>(nextRandom(x) >> 24));
        }
    }
    b.resize(n);
    return b;
}

bool toolAvailable(const char* tool) {
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

struct Prepared {
    unsigned windowBits = 0;
    Bytes corpus;
    std::vector<varno::test::LzxFrame> frames;
    std::size_t packedBytes = 0;
    std::filesystem::path cabPath;
    std::filesystem::path smallCabPath; // the first frame alone: a peer's start-up cost
    bool cabextractChecked = false;
};

class NullCounter final : public varno::ByteSink {
public:
    bool write(std::span<const std::uint8_t> data) override {
        m_count += data.size();
        return true;
    }
    std::uint64_t m_count = 0;
};

const Prepared& prepared(unsigned windowBits) {
    static std::map<unsigned, Prepared> cache;
    auto it = cache.find(windowBits);
    if (it != cache.end()) return it->second;
    Prepared p;
    p.windowBits = windowBits;
    p.corpus = makeCorpus(32u << 20);
    varno::test::LzxWriterOptions options;
    options.windowBits = windowBits;
    options.translate = true;
    options.maxChain = 16;
    p.frames = varno::test::lzxCompress(p.corpus, options);
    for (const auto& f : p.frames) p.packedBytes += f.packed.size();

    // Our output must be the corpus.
    varno::LzxDecoder lzx(windowBits);
    struct Collect final : varno::ByteSink {
        Bytes bytes;
        bool write(std::span<const std::uint8_t> d) override {
            bytes.insert(bytes.end(), d.begin(), d.end());
            return true;
        }
    } collect;
    for (const auto& f : p.frames)
        if (lzx.decodeBlock(f.packed, f.unpacked, collect) != varno::CodecResult::ok)
            throw std::runtime_error("our decoder failed on the benchmark cabinet");
    if (collect.bytes != p.corpus) throw std::runtime_error("our decoder's output differs from the corpus");

    const Bytes cab = varno::test::makeLzxCabinet(p.frames, windowBits, static_cast<std::uint32_t>(p.corpus.size()));
    p.cabPath = std::filesystem::temp_directory_path() /
                ("varno-bench-lzx" + std::to_string(windowBits) + "-" + std::to_string(getpid()) + ".cab");
    std::ofstream(p.cabPath, std::ios::binary).write(reinterpret_cast<const char*>(cab.data()), static_cast<std::streamsize>(cab.size()));
    const Bytes small = varno::test::makeLzxCabinet({p.frames[0]}, windowBits, static_cast<std::uint32_t>(p.frames[0].unpacked));
    p.smallCabPath = p.cabPath.string() + ".small.cab";
    std::ofstream(p.smallCabPath, std::ios::binary).write(reinterpret_cast<const char*>(small.data()), static_cast<std::streamsize>(small.size()));
    if (toolAvailable("cabextract")) {
        const auto out = p.cabPath.string() + ".out";
        if (std::system(("cabextract -q -p '" + p.cabPath.string() + "' > '" + out + "'").c_str()) != 0)
            throw std::runtime_error("cabextract refused the benchmark cabinet");
        std::ifstream f(out, std::ios::binary);
        const Bytes peer((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        std::filesystem::remove(out);
        if (peer != p.corpus) throw std::runtime_error("cabextract's output differs from the corpus");
        p.cabextractChecked = true;
    }
    return cache.emplace(windowBits, std::move(p)).first->second;
}

void setCounters(benchmark::State& state, const Prepared& p) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * p.corpus.size()));
    state.counters["ratio"] = static_cast<double>(p.packedBytes) / static_cast<double>(p.corpus.size());
    state.counters["cabextractAgrees"] = p.cabextractChecked ? 1 : 0;
}

void BM_LzxOurs(benchmark::State& state) {
    const Prepared& p = prepared(static_cast<unsigned>(state.range(0)));
    varno::LzxDecoder lzx(p.windowBits);
    for (auto _ : state) {
        lzx.reset();
        NullCounter sink;
        for (const auto& f : p.frames)
            if (lzx.decodeBlock(f.packed, f.unpacked, sink) != varno::CodecResult::ok) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(sink.m_count);
    }
    setCounters(state, p);
}

// CPU time (user + system) of finished child processes: comparable with our CPU time on a
// machine whose other load would distort wall-clock times.
double childCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void runPeer(benchmark::State& state, const char* tool, const std::string& commandTail) {
    const Prepared& p = prepared(static_cast<unsigned>(state.range(0)));
    if (!toolAvailable(tool)) {
        state.SkipWithError((std::string(tool) + " is not installed").c_str());
        return;
    }
    const auto command = [&](const std::filesystem::path& cab) {
        return std::string(tool) + " " + commandTail + " '" + cab.string() + "' > /dev/null 2>&1";
    };
    const auto cpuOf = [&](const std::string& cmd) {
        const double before = childCpuSeconds();
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("peer failed");
        return childCpuSeconds() - before;
    };
    // Start-up (loading, reading the cabinet's directory) is not decoding: the smallest of a
    // few runs on the one-frame cabinet is taken off every run.
    double startup = 1e9;
    for (int i = 0; i < 5; ++i) startup = std::min(startup, cpuOf(command(p.smallCabPath)));
    for (auto _ : state) state.SetIterationTime(std::max(1e-6, cpuOf(command(p.cabPath)) - startup));
    state.counters["startupMs"] = startup * 1000;
    setCounters(state, p);
}

void BM_LzxCabextract(benchmark::State& state) { runPeer(state, "cabextract", "-q -p"); }
void BM_Lzx7z(benchmark::State& state) { runPeer(state, "7z", "x -so -mmt1"); }

BENCHMARK(BM_LzxOurs)->Arg(15)->Arg(21)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_LzxCabextract)->Arg(15)->Arg(21)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_Lzx7z)->Arg(15)->Arg(21)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const unsigned bits : {15u, 21u}) {
        const auto cab = std::filesystem::temp_directory_path() /
                         ("varno-bench-lzx" + std::to_string(bits) + "-" + std::to_string(getpid()) + ".cab");
        std::error_code ec;
        std::filesystem::remove(cab, ec);
        std::filesystem::remove(cab.string() + ".small.cab", ec);
    }
    return 0;
}
