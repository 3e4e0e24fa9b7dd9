// ZOO LZW: 13-bit codes at most, a clear and an end code, no code groups. ZOO's encoder
// always starts with a clear; the decoder takes the first code as if one preceded it, so the
// two readings agree on every stream it writes. Once all 8,192 codes are taken no more
// strings are added until the encoder clears the table (ZOO's encoder always does;
// continuing without adding keeps a hostile stream inside the table).

#include "codecs/zoo_lzw.hpp"

namespace varno {

DecodeOutcome decodeZooLzw(ZooLzwState& state, ByteSource& source, ByteSink& sink, std::uint64_t unpackedSize,
                           const DecodeOptions& options) {
    state.input.reset(source);
    resetLzwWindow(state, sink, options, unpackedSize);
    CodecResult result = runLzw(state, LzwFormat{13, true, true, false});
    // The end code must come exactly at the unpacked size.
    if (result == CodecResult::ok && unpackedSize != kUnknownSize && state.window.total() != unpackedSize)
        result = CodecResult::dataError;
    return state.window.finish(result);
}

} // namespace varno
