// One side of the deflate A/B comparison (bench/deflate_ab.sh). The script compiles this
// file and the encoder's sources of one source tree with -Dvarno=<side>, which puts the
// whole encoder in a namespace of its own, so two trees' encoders link into one program.

#include "codecs/byte_stream.hpp"
#include "codecs/deflate.hpp"

#include "../buffer_sink.hpp"

#include <memory>
#include <vector>

namespace varno {

// Raw deflate of `in` at `level` into `out` (sized by the caller); the bytes written, 0 on
// failure. The state is kept between calls, as a run of the ZIP writer keeps it.
std::size_t abDeflate(const std::vector<std::uint8_t>& in, std::vector<std::uint8_t>& out, int level) {
    static const auto state = std::make_unique<DeflateState>();
    MemorySource source(in);
    bench::BufferSink sink(out);
    DeflateOptions options;
    options.level = level;
    options.allowStoreFallback = false;
    return DeflateMember(*state, source, sink, options).ok() ? sink.size() : 0;
}

} // namespace varno
