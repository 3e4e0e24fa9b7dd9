// libFuzzer target: ARC member data through ArcMethodDecoder, so every method (stored, packed,
// squeezed, the three 12-bit crunches, crunched and squashed) runs with its run-length stage
// and the header-size rules. Build: see fuzz/README.md.
// Input: a control byte (method in the low four bits, read size), a 16-bit unpacked size in
// units of 16 bytes (0xFFFF: no size), the packed data.

#include "codecs/arc_method_decoder.hpp"
#include "fuzz_source.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    static varno::ArcMethodDecoder decoder;
    const std::uint8_t control = data[0];
    const unsigned method = control & 0x0F;
    const unsigned sizeField = data[1] | data[2] << 8;
    const std::uint64_t unpacked = sizeField == 0xFFFF ? varno::kUnknownSize : std::uint64_t{sizeField} * 16;
    varno::fuzz::ChunkedSource source({data + 3, size - 3}, (control & 0x70) == 0 ? 1 : 4096);
    varno::NullSink sink;
    varno::DecodeOptions options;
    options.unpackedLimit = 1u << 24;
    const varno::DecodeOutcome r = decoder.decode(method, unpacked, source, sink, options);
    if (r.unpackedBytes != sink.count() || r.unpackedBytes > options.unpackedLimit) __builtin_trap();
    if (unpacked != varno::kUnknownSize && r.unpackedBytes > unpacked) __builtin_trap();
    if (r.ok() && unpacked != varno::kUnknownSize && r.unpackedBytes != unpacked) __builtin_trap();
    return 0;
}
