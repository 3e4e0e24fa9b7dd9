// libFuzzer target: ARC run-length expansion fed in pieces of varying size, against a cap.
// Build: see fuzz/README.md.
// Input: a control byte (piece size), a 16-bit cap, the packed bytes.

#include "codecs/arc_rle.hpp"
#include "fuzz_source.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const std::size_t piece = 1 + data[0];
    const std::uint64_t cap = data[1] | data[2] << 8;
    varno::NullSink sink;
    varno::ArcRunLengthSink expand(sink, cap);
    for (std::size_t at = 3; at < size; at += piece) {
        const std::size_t n = size - at < piece ? size - at : piece;
        if (!expand.write({data + at, n})) break;
    }
    expand.flush();
    // Each input byte yields at most 254 bytes.
    if (sink.count() != expand.flushedBytes() || sink.count() > cap || sink.count() > size * 254) __builtin_trap();
    return 0;
}
