// libFuzzer target: pack files (1F 1E with its code lengths, 1F 1F with its linked tree).
// Build: see fuzz/README.md.
// Input: a control byte (read size), the whole file from its magic.

#include "codecs/unpack.hpp"
#include "fuzz_source.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static varno::UnpackState state;
    varno::fuzz::ChunkedSource source({data + 1, size - 1}, (data[0] & 0x70) == 0 ? 1 : 4096);
    varno::NullSink sink;
    varno::DecodeOptions options;
    options.unpackedLimit = 1u << 24;
    const varno::DecodeOutcome r = varno::unpack(state, source, sink, options);
    if (r.unpackedBytes != sink.count() || r.unpackedBytes > options.unpackedLimit) __builtin_trap();
    return 0;
}
