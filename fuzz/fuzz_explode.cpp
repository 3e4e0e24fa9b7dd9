// libFuzzer target: explode with every dictionary/tree combination and both programs'
// rules. Build: see fuzz/README.md.
// Input: a control byte (rules, read size, flags), a 16-bit unpacked size, the imploded data.

#include "codecs/explode.hpp"
#include "fuzz_source.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    static varno::ExplodeState state;
    const std::uint8_t control = data[0];
    const std::uint64_t unpacked = static_cast<std::uint64_t>(data[1] | data[2] << 8) * 16;
    varno::fuzz::ChunkedSource source({data + 3, size - 3}, (control & 0x70) == 0 ? 1 : 4096);
    varno::NullSink sink;
    const auto flags = static_cast<std::uint16_t>(control & 0x06);
    const auto rules = (control & 0x01) ? varno::ExplodeRules::zipEngine() : varno::ExplodeRules::archiveManager();
    const varno::DecodeOutcome r = varno::explode(state, source, sink, flags, unpacked, {}, rules);
    if (r.unpackedBytes != sink.count() || r.unpackedBytes > unpacked) __builtin_trap();
    return 0;
}
