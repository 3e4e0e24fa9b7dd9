// libFuzzer target: the LZX decoder over a folder of data blocks. Build: see fuzz/README.md.
// Input: one byte choosing the window (15 + byte % 7 bits), then blocks, each a 16-bit
// little-endian packed size, a 16-bit little-endian uncompressed size (taken as it is, so
// 0 and sizes above 32 KiB are fuzzed too) and the packed bytes (fewer when the input ends).

#include "codecs/lzx.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace {

// Counts what arrives and checks that no write exceeds the block being decoded.
class CheckingSink final : public varno::ByteSink {
public:
    bool write(std::span<const std::uint8_t> data) override {
        m_block += data.size();
        if (m_block > m_limit) __builtin_trap();
        m_total += data.size();
        return true;
    }
    void startBlock(std::size_t limit) {
        m_block = 0;
        m_limit = limit;
    }
    std::uint64_t total() const { return m_total; }

private:
    std::size_t m_block = 0;
    std::size_t m_limit = 0;
    std::uint64_t m_total = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // One decoder per window size, reset per input like a run resets it per folder.
    static std::array<std::unique_ptr<varno::LzxDecoder>, 7> decoders;
    const unsigned pick = data[0] % 7;
    if (!decoders[pick]) decoders[pick] = std::make_unique<varno::LzxDecoder>(15 + pick);
    varno::LzxDecoder& lzx = *decoders[pick];
    lzx.reset();
    CheckingSink sink;
    std::size_t pos = 1;
    while (pos + 4 <= size) {
        const std::size_t packed = data[pos] | (data[pos + 1] << 8);
        const std::size_t unpacked = data[pos + 2] | (data[pos + 3] << 8);
        pos += 4;
        const std::size_t n = packed < size - pos ? packed : size - pos;
        sink.startBlock(unpacked);
        const varno::CodecResult r = lzx.decodeBlock({data + pos, n}, unpacked, sink);
        pos += n;
        if (r != varno::CodecResult::ok) {
            if (lzx.decodeBlock({data, 0}, 1, sink) != r) __builtin_trap(); // errors stick
            break;
        }
    }
    if (sink.total() != lzx.totalOutput()) __builtin_trap();
    return 0;
}
