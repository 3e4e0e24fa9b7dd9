// libFuzzer target: unshrink under both programs' rules. Build: see fuzz/README.md.
// The first input byte picks the rules and the read size, the rest is the shrunk data.

#include "codecs/unshrink.hpp"
#include "fuzz_source.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static varno::UnshrinkState state;
    const std::uint8_t control = data[0];
    varno::fuzz::ChunkedSource source({data + 1, size - 1}, (control & 0x70) == 0 ? 1 : 4096);
    varno::NullSink sink;
    varno::DecodeOptions options;
    options.unpackedLimit = 1u << 24;
    const auto rules = (control & 0x01) ? varno::UnshrinkRules::zipEngine() : varno::UnshrinkRules::archiveManager();
    const varno::DecodeOutcome r = varno::unshrink(state, source, sink, options, rules);
    if (r.unpackedBytes != sink.count() || r.unpackedBytes > options.unpackedLimit) __builtin_trap();
    return 0;
}
