// libFuzzer target: round trips of the LZH encoders. Build: see fuzz/README.md.
// The first input byte picks the method (low 3 bits: 0 -lh1-, 1 -lh5-, 2 -lh4-, 3 -lh6-,
// 4 -lh7-, 5 -lh5- enciphered, others -lh5-), 0x10 the unpackable rule, 0x20 one-byte reads;
// the rest is the data. Our decoders must give the data back with the CRCs and counts the
// encoder reported, and a stream not given up must say whether it came out smaller.

#include "codecs/crc.hpp"
#include "codecs/lh1_encoder.hpp"
#include "codecs/lh5_encoder.hpp"
#include "codecs/lzh_adaptive.hpp"
#include "codecs/lzh_static.hpp"
#include "fuzz_source.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static varno::LzhState lzh;
    static varno::Lh1State lh1;
    const std::uint8_t control = data[0];
    const std::span<const std::uint8_t> plain(data + 1, size - 1);
    varno::fuzz::ChunkedSource source(plain, (control & 0x20) ? 1 : 65536);
    varno::VectorSink packed;
    varno::LzhEncodeOptions options;
    options.giveUpWhenNotSmaller = (control & 0x10) != 0;
    const unsigned method = control & 7;
    const varno::ZipCipherKeys keys("fuzz");
    varno::LzhParams params = method == 2   ? varno::LzhParams::lh4()
                              : method == 3 ? varno::LzhParams::lh6()
                              : method == 4 ? varno::LzhParams::lh7()
                                            : varno::LzhParams::lh5();
    if (method == 5) params.cipher = &keys;
    const varno::LzhEncodeOutcome r = method == 0 ? varno::EncodeLh1(source, packed, options)
                                                  : varno::EncodeLh5(source, packed, params, options);
    if (!r.ok() || r.packedBytes != packed.bytes().size()) __builtin_trap();
    // Given up: the caller stores the member and throws the output away.
    if (r.unpackable && method != 0 && options.giveUpWhenNotSmaller) return 0;
    if (r.unpackable != (r.packedBytes >= r.unpackedBytes)) __builtin_trap();
    if (r.unpackedBytes != plain.size() || r.crc32 != varno::crc32(plain) || r.crc16 != varno::crc16Update(0, plain))
        __builtin_trap();
    varno::MemorySource input(packed.bytes());
    varno::VectorSink unpacked;
    const varno::DecodeOutcome d = method == 0 ? varno::decodeLh1(lh1, input, unpacked, plain.size(), {})
                                               : varno::decodeLzh(lzh, input, unpacked, plain.size(), {}, params);
    if (!d.ok() || unpacked.bytes().size() != plain.size() ||
        (!plain.empty() && std::memcmp(unpacked.bytes().data(), plain.data(), plain.size()) != 0))
        __builtin_trap();
    return 0;
}
