// LZH-family decoding speed: the static-Huffman decoder on -lh5-, -lh7- and ARJ -m1
// members written by the peers (lha from jlha-utils, arj) during setup, and the -lh1-
// decoder on the committed jLHA stream.
//
// Rates are unpacked bytes per second; "ratio" is packed / unpacked. The decoders keep no
// CRC (the extractor's sink does), so the CRC-16 of LHA is measured as a separate case
// ("_crc16") to show what an extraction costs in all. A benchmark whose peer is missing
// reports an error instead of a number.

#include "codecs/arj_fastest.hpp"
#include "codecs/crc.hpp"
#include "codecs/lzh_adaptive.hpp"
#include "codecs/lzh_static.hpp"

#include "bench_support.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

Bytes readAll(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

std::uint32_t le32(const std::uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

struct Corpus {
    Bytes plain;
    Bytes packed; // the member's compressed bytes
    bool ok = false;
};

// Packs `plain` with a peer command ({in} and {out} are replaced) and cuts the first
// member's data out of the archive with `locate`.
template <class Locate>
Corpus packWith(const Bytes& plain, const std::string& command, Locate locate) {
    Corpus c{plain, {}, false};
    char tmpl[] = "/tmp/varno-bench-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return c;
    const fs::path dir = tmpl;
    {
        std::ofstream f(dir / "in", std::ios::binary);
        f.write(reinterpret_cast<const char*>(plain.data()), static_cast<std::streamsize>(plain.size()));
    }
    const std::string cmd = "cd '" + dir.string() + "' && (" + command + ") >/dev/null 2>&1";
    if (std::system(cmd.c_str()) == 0) {
        const Bytes archive = readAll(dir / "out");
        if (auto span = locate(archive)) {
            c.packed.assign(archive.begin() + static_cast<std::ptrdiff_t>(span->first),
                            archive.begin() + static_cast<std::ptrdiff_t>(span->first + span->second));
            c.ok = true;
        }
    }
    fs::remove_all(dir);
    return c;
}

// Data of the first member of a level-0 LHA archive: (offset, packed size).
std::optional<std::pair<std::size_t, std::size_t>> lhaLevel0Data(const Bytes& a) {
    if (a.size() < 24 || a[20] != 0) return std::nullopt;
    const std::size_t start = 2 + a[0];
    const std::size_t packed = le32(&a[7]);
    if (start + packed > a.size()) return std::nullopt;
    return std::make_pair(start, packed);
}

// Data of the first member of an ARJ archive: after the main header and the member's
// header with their CRCs and (empty) extended headers.
std::optional<std::pair<std::size_t, std::size_t>> arjFirstData(const Bytes& a) {
    std::size_t pos = 0;
    for (int header = 0; header < 2; ++header) {
        if (pos + 4 > a.size() || a[pos] != 0x60 || a[pos + 1] != 0xEA) return std::nullopt;
        const std::size_t basic = a[pos + 2] | (a[pos + 3] << 8);
        const std::size_t packed = pos + 16 <= a.size() ? le32(&a[pos + 4 + 12]) : 0;
        pos += 4 + basic + 4;
        while (pos + 2 <= a.size()) {
            const std::size_t ext = a[pos] | (a[pos + 1] << 8);
            pos += 2;
            if (ext == 0) break;
            pos += ext + 4;
        }
        if (header == 1) {
            if (pos + packed > a.size()) return std::nullopt;
            return std::make_pair(pos, packed);
        }
    }
    return std::nullopt;
}

const Corpus& lhaCorpus(char method) {
    static const Bytes text = varno::bench::makeWordText(8 << 20);
    static const Corpus lh5 = packWith(text, "lha a0o5 out in && mv out.lzh out 2>/dev/null || true", lhaLevel0Data);
    static const Corpus lh7 = packWith(text, "lha a0o7 out in && mv out.lzh out 2>/dev/null || true", lhaLevel0Data);
    return method == '5' ? lh5 : lh7;
}

const Corpus& arjCorpus(int method) {
    static const Bytes text = varno::bench::makeWordText(8 << 20);
    static const Corpus m1 = packWith(text, "arj a -m1 out.arj in && mv out.arj out", arjFirstData);
    static const Corpus m4 = packWith(text, "arj a -m4 out.arj in && mv out.arj out", arjFirstData);
    return method == 1 ? m1 : m4;
}

void report(benchmark::State& state, const Corpus& c) {
    varno::bench::reportDecodeRate(state, c.plain.size(), c.packed.size());
}

// Keeps the CRC-16 of everything written, as the LHA extractor's sink will.
class Crc16Sink final : public varno::ByteSink {
public:
    bool write(std::span<const std::uint8_t> data) override {
        m_crc = varno::crc16Update(m_crc, data);
        return true;
    }
    std::uint16_t crc() const { return m_crc; }

private:
    std::uint16_t m_crc = 0;
};

void BM_DecodeLzh(benchmark::State& state, const Corpus& c, varno::LzhParams params, bool withCrc) {
    if (!c.ok) {
        state.SkipWithError("the peer packer is missing or failed");
        return;
    }
    varno::LzhState decoder;
    for (auto _ : state) {
        varno::MemorySource source(c.packed);
        varno::NullSink nullSink;
        Crc16Sink crcSink;
        varno::ByteSink& sink = withCrc ? static_cast<varno::ByteSink&>(crcSink) : nullSink;
        const varno::DecodeOutcome r = varno::decodeLzh(decoder, source, sink, c.plain.size(), {}, params);
        if (!r.ok()) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(crcSink.crc());
    }
    report(state, c);
}

void BM_DecodeArjFastest(benchmark::State& state) {
    const Corpus& c = arjCorpus(4);
    if (!c.ok) {
        state.SkipWithError("arj is missing or failed");
        return;
    }
    varno::ArjFastestState decoder;
    for (auto _ : state) {
        varno::MemorySource source(c.packed);
        varno::NullSink sink;
        if (!varno::decodeArjFastest(decoder, source, sink, c.plain.size(), {}).ok()) state.SkipWithError("decode failed");
    }
    report(state, c);
}

// A file of the source tree, looked up from the program (build/ or build/*/ inside the
// tree) or from the folder the benchmark runs in.
Bytes sourceTreeFile(const std::string& relative) {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    for (const fs::path& root : {exe.parent_path().parent_path(), exe.parent_path().parent_path().parent_path(),
                                 fs::current_path()}) {
        if (fs::exists(root / relative, ec)) return readAll(root / relative);
    }
    return {};
}

void BM_DecodeLh1(benchmark::State& state) {
    // The committed jLHA stream: 132,000 bytes of text, random bytes and a run.
    static const Corpus c = [] {
        Corpus k;
        k.packed = sourceTreeFile("tests/fixtures/codecs/lzh/mixed-random.lh1");
        k.plain.resize(132000);
        k.ok = !k.packed.empty();
        return k;
    }();
    if (!c.ok) {
        state.SkipWithError("fixture missing");
        return;
    }
    varno::Lh1State decoder;
    for (auto _ : state) {
        varno::MemorySource source(c.packed);
        varno::NullSink sink;
        if (!varno::decodeLh1(decoder, source, sink, c.plain.size(), {}).ok()) state.SkipWithError("decode failed");
    }
    report(state, c);
}

BENCHMARK_CAPTURE(BM_DecodeLzh, lh5_text, lhaCorpus('5'), varno::LzhParams::lh5(), false);
BENCHMARK_CAPTURE(BM_DecodeLzh, lh5_text_crc16, lhaCorpus('5'), varno::LzhParams::lh5(), true);
BENCHMARK_CAPTURE(BM_DecodeLzh, lh7_text, lhaCorpus('7'), varno::LzhParams::lh7(), false);
BENCHMARK_CAPTURE(BM_DecodeLzh, arj_m1_text, arjCorpus(1), varno::LzhParams::arj(), false);
BENCHMARK(BM_DecodeArjFastest);
BENCHMARK(BM_DecodeLh1);

} // namespace

BENCHMARK_MAIN();
