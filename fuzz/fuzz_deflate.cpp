// libFuzzer target: deflate round trip. Build: see fuzz/README.md.
// The first input byte picks the level (low nibble, 10..15 clamp to 9), the store fallback and
// the read size; the rest is the data. Our inflate must give the data back with the CRC and
// counts the encoder reported, and a raw (stored) member must be the data itself.

#include "codecs/crc.hpp"
#include "codecs/deflate.hpp"
#include "codecs/inflate.hpp"
#include "fuzz_source.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static varno::DeflateState deflater; // reused like a run reuses it
    static varno::InflateState inflater;
    const std::uint8_t control = data[0];
    const std::span<const std::uint8_t> plain(data + 1, size - 1);
    varno::fuzz::ChunkedSource source(plain, (control & 0x20) ? 1 : 65536);
    varno::VectorSink packed;
    varno::DeflateOptions options;
    options.level = control & 0x0F;
    options.allowStoreFallback = (control & 0x10) != 0;
    const varno::DeflateOutcome r = varno::DeflateMember(deflater, source, packed, options);
    if (!r.ok() || r.unpackedBytes != plain.size() || r.packedBytes != packed.bytes().size() ||
        r.crc32 != varno::crc32(plain))
        __builtin_trap();
    if (r.storedRaw) {
        if (!options.allowStoreFallback || packed.bytes().size() != plain.size() ||
            (size > 1 && std::memcmp(packed.bytes().data(), plain.data(), plain.size()) != 0))
            __builtin_trap();
        return 0;
    }
    varno::MemorySource input(packed.bytes());
    varno::VectorSink unpacked;
    const varno::DecodeOutcome d =
        varno::inflate(inflater, input, unpacked, {}, varno::InflateRules::zipEngine());
    if (!d.ok() || unpacked.bytes().size() != plain.size() ||
        (size > 1 && std::memcmp(unpacked.bytes().data(), plain.data(), plain.size()) != 0))
        __builtin_trap();
    return 0;
}
