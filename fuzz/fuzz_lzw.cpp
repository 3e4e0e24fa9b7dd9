// libFuzzer target: the dynamic LZW, bare (ARC's crunch and squash widths, any width with or
// without a clear code) or framed as a compress (.Z) file. Build: see fuzz/README.md.
// Input: a control byte (bit 0: .Z file, then bits 1..3 + 9 the widest code, bit 7 clear
// code, read size), then the codes or the whole .Z file.

#include "codecs/unix_compress.hpp"
#include "fuzz_source.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static varno::LzwState state;
    const std::uint8_t control = data[0];
    varno::fuzz::ChunkedSource source({data + 1, size - 1}, (control & 0x70) == 0 ? 1 : 4096);
    varno::NullSink sink;
    varno::DecodeOptions options;
    options.unpackedLimit = 1u << 24;
    const varno::DecodeOutcome r =
        (control & 0x01) ? varno::uncompressZ(state, source, sink, options)
                         : varno::decodeLzw(state, source, sink, options,
                                            {9u + ((control >> 1) & 0x07), (control & 0x80) != 0});
    if (r.unpackedBytes != sink.count() || r.unpackedBytes > options.unpackedLimit) __builtin_trap();
    return 0;
}
