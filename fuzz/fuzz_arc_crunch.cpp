// libFuzzer target: uncrunch (ARC methods 5..7, 12-bit codes in a hashed table) with both
// hashes. Build: see fuzz/README.md.
// Input: a control byte (hash, read size), the crunched codes.

#include "codecs/arc_crunch.hpp"
#include "fuzz_source.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static varno::CrunchState state;
    const std::uint8_t control = data[0];
    varno::fuzz::ChunkedSource source({data + 1, size - 1}, (control & 0x70) == 0 ? 1 : 4096);
    varno::NullSink sink;
    varno::DecodeOptions options;
    options.unpackedLimit = 1u << 24;
    const auto hash = (control & 0x01) ? varno::CrunchHash::multiplicative : varno::CrunchHash::midSquare;
    const varno::DecodeOutcome r = varno::uncrunch(state, source, sink, options, hash);
    if (r.unpackedBytes != sink.count() || r.unpackedBytes > options.unpackedLimit) __builtin_trap();
    return 0;
}
