// libFuzzer target: ARJ method 4. Build: see fuzz/README.md.
// Byte 0 picks the read size, bytes 1-2 the unpacked size in units of 16 bytes (little
// endian), the rest is the compressed data.

#include "codecs/arj_fastest.hpp"
#include "fuzz_source.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    static varno::ArjFastestState state;
    const std::uint64_t unpacked = std::uint64_t{16} * (data[1] | (data[2] << 8));
    varno::fuzz::ChunkedSource source({data + 3, size - 3}, (data[0] & 0x70) == 0 ? 1 : 4096);
    varno::NullSink sink;
    const varno::DecodeOutcome r = varno::decodeArjFastest(state, source, sink, unpacked, {});
    if (r.unpackedBytes != sink.count() || r.unpackedBytes > unpacked) __builtin_trap();
    if (r.result == varno::CodecResult::ok && r.unpackedBytes != unpacked) __builtin_trap();
    return 0;
}
