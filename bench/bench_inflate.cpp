// Inflate speed: our decoder against zlib's and libdeflate's on the same deflate streams.
//
// The corpus is generated (deterministic) and compressed with zlib at level 6 during setup.
// Rates are uncompressed bytes per second; "ratio" is packed / unpacked. Our decoder always keeps the running CRC-32 and
// writes through a sink in 32 KiB windows, so the peers are measured twice: bare, and with a
// CRC-32 over their output (zlib's crc32, libdeflate's libdeflate_crc32), which is the fair
// comparison.

#include "codecs/inflate.hpp"

#include "bench_support.hpp"
#include "zlib_run.hpp"

#include <benchmark/benchmark.h>
#include <zlib.h>
#if VARNO_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Executable-like binary: little-endian records, small integers, repeated opcodes, noise.
Bytes makeBinary(std::size_t n) {
    Bytes b;
    b.reserve(n);
    varno::bench::appendGeneratedBinary(b, n);
    return b;
}

Bytes zlibDeflateRaw(const Bytes& in, int level) {
    varno::bench::ZlibRun zlib(in, level);
    if (zlib.run() == 0) throw std::runtime_error("deflate");
    return zlib.packed();
}

struct Corpus {
    Bytes plain;
    Bytes packed;
};

const Corpus& corpus(int which) {
    static const Corpus text = [] {
        Corpus c{varno::bench::makeWordText(8 << 20), {}};
        c.packed = zlibDeflateRaw(c.plain, 6);
        return c;
    }();
    static const Corpus binary = [] {
        Corpus c{makeBinary(8 << 20), {}};
        c.packed = zlibDeflateRaw(c.plain, 6);
        return c;
    }();
    return which == 0 ? text : binary;
}

void report(benchmark::State& state, const Corpus& c) {
    varno::bench::reportDecodeRate(state, c.plain.size(), c.packed.size());
}

void BM_Varno(benchmark::State& state, int which) {
    const Corpus& c = corpus(which);
    varno::InflateState inflater;
    for (auto _ : state) {
        varno::MemorySource source(c.packed);
        varno::NullSink sink;
        const varno::DecodeOutcome r = inflate(inflater, source, sink, {});
        if (!r.ok() || r.unpackedBytes != c.plain.size()) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(r.crc32);
    }
    report(state, c);
}

void BM_Zlib(benchmark::State& state, int which, bool withCrc) {
    const Corpus& c = corpus(which);
    Bytes out(c.plain.size());
    z_stream z{};
    inflateInit2(&z, -15);
    for (auto _ : state) {
        inflateReset(&z);
        z.next_in = const_cast<Bytef*>(c.packed.data());
        z.avail_in = static_cast<uInt>(c.packed.size());
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        if (inflate(&z, Z_FINISH) != Z_STREAM_END) state.SkipWithError("zlib failed");
        if (withCrc) benchmark::DoNotOptimize(crc32(0, out.data(), static_cast<uInt>(out.size())));
        benchmark::ClobberMemory();
    }
    inflateEnd(&z);
    report(state, c);
}

#if VARNO_HAVE_LIBDEFLATE
void BM_Libdeflate(benchmark::State& state, int which, bool withCrc) {
    const Corpus& c = corpus(which);
    Bytes out(c.plain.size());
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    for (auto _ : state) {
        size_t got = 0;
        if (libdeflate_deflate_decompress(d, c.packed.data(), c.packed.size(), out.data(), out.size(), &got) !=
            LIBDEFLATE_SUCCESS)
            state.SkipWithError("libdeflate failed");
        if (withCrc) benchmark::DoNotOptimize(libdeflate_crc32(0, out.data(), out.size()));
        benchmark::ClobberMemory();
    }
    libdeflate_free_decompressor(d);
    report(state, c);
}
#endif

// Each implementation on the text corpus (0) and the binary corpus (1); the peers also
// with a CRC-32 over their output ("_crc"), the work our decoder always does.
BENCHMARK_CAPTURE(BM_Varno, text, 0);
BENCHMARK_CAPTURE(BM_Varno, binary, 1);
BENCHMARK_CAPTURE(BM_Zlib, text, 0, false);
BENCHMARK_CAPTURE(BM_Zlib, binary, 1, false);
BENCHMARK_CAPTURE(BM_Zlib, text_crc, 0, true);
BENCHMARK_CAPTURE(BM_Zlib, binary_crc, 1, true);
#if VARNO_HAVE_LIBDEFLATE
BENCHMARK_CAPTURE(BM_Libdeflate, text, 0, false);
BENCHMARK_CAPTURE(BM_Libdeflate, binary, 1, false);
BENCHMARK_CAPTURE(BM_Libdeflate, text_crc, 0, true);
BENCHMARK_CAPTURE(BM_Libdeflate, binary_crc, 1, true);
#endif

} // namespace

BENCHMARK_MAIN();
