// libFuzzer target: the static-Huffman LZH decoder. Build: see fuzz/README.md.
// Byte 0 picks the parameters (bits 0-2: -lh4- to -lh7-, ARJ; bit 3: deciphered input; bit
// 7: SCO's files, ending at an empty block, the size then only a cap) and the read size
// (bits 4-6), bytes 1-2 the unpacked size in units of 16 bytes (little
// endian), the rest is the compressed data.

#include "codecs/lzh_static.hpp"
#include "fuzz_source.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    static varno::LzhState state;
    const std::uint8_t control = data[0];
    const std::uint64_t unpacked = std::uint64_t{16} * (data[1] | (data[2] << 8));
    static const varno::LzhParams kParams[] = {varno::LzhParams::lh4(), varno::LzhParams::lh5(),
                                               varno::LzhParams::lh6(), varno::LzhParams::lh7(),
                                               varno::LzhParams::arj()};
    varno::LzhParams params = kParams[(control & 7) % 5];
    const varno::ZipCipherKeys keys("fuzz");
    if (control & 8) params.cipher = &keys;
    const bool sco = (control & 0x80) != 0;
    if (sco) params.endsAtEmptyBlock = true;
    varno::fuzz::ChunkedSource source({data + 3, size - 3}, (control & 0x70) == 0 ? 1 : 4096);
    varno::NullSink sink;
    const varno::DecodeOutcome r = varno::decodeLzh(state, source, sink, unpacked, {}, params);
    if (r.unpackedBytes != sink.count() || r.unpackedBytes > unpacked) __builtin_trap();
    if (r.result == varno::CodecResult::ok && !sco && r.unpackedBytes != unpacked) __builtin_trap();
    return 0;
}
