// compress (.Z) framing around the dynamic LZW decoder. The codes start right after the
// three header bytes; their groups of eight count from there.

#include "codecs/unix_compress.hpp"

namespace varno {
namespace {

constexpr std::uint8_t kMaxBitsMask = 0x1F;
constexpr std::uint8_t kBlockMode = 0x80;

CodecResult readHeaderAndDecode(LzwState& state) {
    BitInput& in = state.input;
    const std::uint32_t magic0 = in.take(8);
    const std::uint32_t magic1 = in.take(8);
    const std::uint32_t flags = in.take(8);
    if (in.overrun()) return CodecResult::truncated;
    if (magic0 != kCompressMagic[0] || magic1 != kCompressMagic[1]) return CodecResult::dataError;
    const unsigned maxBits = flags & kMaxBitsMask;
    if (maxBits > LzwState::kMaxBits) return CodecResult::unsupportedMethod;
    if (maxBits < 9) return CodecResult::dataError;
    return runLzw(state, LzwFormat{maxBits, (flags & kBlockMode) != 0});
}

} // namespace

DecodeOutcome uncompressZ(LzwState& state, ByteSource& source, ByteSink& sink, const DecodeOptions& options) {
    state.input.reset(source);
    resetLzwWindow(state, sink, options, options.unpackedLimit);
    return state.window.finish(readHeaderAndDecode(state));
}

} // namespace varno
