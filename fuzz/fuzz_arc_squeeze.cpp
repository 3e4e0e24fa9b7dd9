// libFuzzer target: unsqueeze (ARC method 4 before its run-length stage): hostile trees, loops,
// shared nodes, cut codes. Build: see fuzz/README.md.
// Input: a control byte (read size), the squeezed data.

#include "codecs/arc_squeeze.hpp"
#include "fuzz_source.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static varno::SqueezeState state;
    varno::fuzz::ChunkedSource source({data + 1, size - 1}, (data[0] & 0x70) == 0 ? 1 : 4096);
    varno::NullSink sink;
    varno::DecodeOptions options;
    options.unpackedLimit = 1u << 24;
    const varno::DecodeOutcome r = varno::unsqueeze(state, source, sink, options);
    // A symbol takes at least one bit.
    if (r.unpackedBytes != sink.count() || r.unpackedBytes > (size - 1) * 8) __builtin_trap();
    return 0;
}
