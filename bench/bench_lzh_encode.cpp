// LZH encoding speed and size: the -lh5- block encoder and the adaptive -lh1- encoder on the
// text and binary corpus of the compression benchmarks (bench_corpus.hpp).
//
// Rates are uncompressed bytes per second; counters: "packed" (compressed bytes) and
// "ratio". The encoders also keep the CRC-16 and CRC-32 of their input. -lh5- runs with the
// unpackable rule off, so the whole corpus is always encoded.
//
// Other modes, for bench/lh5_vs_jlha.sh:
//   bench_lzh_encode --write-corpus DIR          writes DIR/text.bin and DIR/binary.bin
//   bench_lzh_encode --lha lh5|lh1 FILE OUT      writes OUT, a level-0 LHA archive holding
//                                                FILE (by its base name) with that method

#include "bench_corpus.hpp"
#include "buffer_sink.hpp"
#include "codecs/lh1_encoder.hpp"
#include "codecs/lh5_encoder.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

using namespace varno::bench;

const Bytes& corpus(int which) {
    static const Bytes text = makeTextCorpus();
    static const Bytes binary = makeBinaryCorpus();
    return which == 0 ? text : binary;
}

varno::LzhEncodeOutcome encode(bool lh5, varno::ByteSource& source, varno::ByteSink& sink) {
    varno::LzhEncodeOptions options;
    options.giveUpWhenNotSmaller = false;
    return lh5 ? varno::EncodeLh5(source, sink, varno::LzhParams::lh5(), options)
               : varno::EncodeLh1(source, sink, options);
}

void BM_Encode(benchmark::State& state, bool lh5, int which) {
    const Bytes& in = corpus(which);
    Bytes out(in.size() + in.size() / 4 + 1024);
    std::size_t packed = 0;
    for (auto _ : state) {
        varno::MemorySource source(in);
        BufferSink sink(out);
        const varno::LzhEncodeOutcome r = encode(lh5, source, sink);
        if (!r.ok()) state.SkipWithError("encoding failed");
        packed = sink.size();
        benchmark::DoNotOptimize(r.crc16);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
    state.counters["packed"] = static_cast<double>(packed);
    state.counters["ratio"] = static_cast<double>(packed) / static_cast<double>(in.size());
}

int writeCorpus(const fs::path& dir) {
    fs::create_directories(dir);
    const char* const names[] = {"text.bin", "binary.bin"};
    for (int which = 0; which < 2; ++which) {
        std::ofstream f(dir / names[which], std::ios::binary);
        const Bytes& bytes = corpus(which);
        f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!f) return 1;
    }
    return 0;
}

class FileSource final : public varno::ByteSource {
public:
    explicit FileSource(std::FILE* f) : m_file(f) {}
    std::size_t read(std::span<std::uint8_t> out) override { return std::fread(out.data(), 1, out.size(), m_file); }

private:
    std::FILE* m_file;
};

class FileSink final : public varno::ByteSink {
public:
    explicit FileSink(std::FILE* f) : m_file(f) {}
    bool write(std::span<const std::uint8_t> data) override {
        return std::fwrite(data.data(), 1, data.size(), m_file) == data.size();
    }

private:
    std::FILE* m_file;
};

// A level-0 LHA archive of one member, enough for lhasa and jlha to extract and list it.
// The file streams through the encoder (only the encoder's buffers are in memory), behind
// a header that is written again once the sizes are known.
int writeLha(const std::string& method, const fs::path& file, const fs::path& outPath) {
    const bool lh5 = method == "lh5";
    if (!lh5 && method != "lh1") return 2;
    const std::string name = file.filename().string().substr(0, 200);
    auto header = [&](std::uint32_t packed, std::uint32_t unpacked, std::uint16_t crc) {
        Bytes a;
        auto le = [&a](std::uint32_t v, unsigned bytes) {
            for (unsigned i = 0; i < bytes; ++i) a.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        };
        a.push_back(static_cast<std::uint8_t>(22 + name.size()));
        a.push_back(0);
        const std::string id = lh5 ? "-lh5-" : "-lh1-";
        a.insert(a.end(), id.begin(), id.end());
        le(packed, 4);
        le(unpacked, 4);
        le(0x50210000u, 4); // 2020-01-01
        a.push_back(0x20);
        a.push_back(0);
        a.push_back(static_cast<std::uint8_t>(name.size()));
        a.insert(a.end(), name.begin(), name.end());
        le(crc, 2);
        unsigned sum = 0;
        for (std::size_t i = 2; i < a.size(); ++i) sum += a[i];
        a[1] = static_cast<std::uint8_t>(sum);
        return a;
    };
    std::FILE* in = std::fopen(file.c_str(), "rb");
    std::FILE* out = std::fopen(outPath.c_str(), "wb");
    bool ok = in != nullptr && out != nullptr;
    if (ok) {
        const Bytes placeholder = header(0, 0, 0);
        ok = std::fwrite(placeholder.data(), 1, placeholder.size(), out) == placeholder.size();
        FileSource source(in);
        FileSink sink(out);
        const varno::LzhEncodeOutcome r = encode(lh5, source, sink);
        const Bytes real =
            header(static_cast<std::uint32_t>(r.packedBytes), static_cast<std::uint32_t>(r.unpackedBytes), r.crc16);
        ok = ok && r.ok() && std::fputc(0, out) != EOF && std::fseek(out, 0, SEEK_SET) == 0 &&
             std::fwrite(real.data(), 1, real.size(), out) == real.size();
    }
    if (in) std::fclose(in);
    if (out && std::fclose(out) != 0) ok = false;
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--write-corpus") return writeCorpus(argv[2]);
    if (argc == 5 && std::string(argv[1]) == "--lha") return writeLha(argv[2], argv[3], argv[4]);
    const char* const names[] = {"text", "binary"};
    for (int which = 0; which < 2; ++which) {
        benchmark::RegisterBenchmark((std::string("Lh5/") + names[which]).c_str(), BM_Encode, true, which)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("Lh1/") + names[which]).c_str(), BM_Encode, false, which)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
