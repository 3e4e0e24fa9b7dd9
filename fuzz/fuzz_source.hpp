#pragma once
// Shared by the libFuzzer targets: a source that hands out at most `chunk` bytes per read,
// so every refill path of the decoders is fuzzed as well.

#include "codecs/byte_stream.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

namespace varno::fuzz {

class ChunkedSource final : public ByteSource {
public:
    ChunkedSource(std::span<const std::uint8_t> data, std::size_t chunk) : m_data(data), m_chunk(chunk) {}
    std::size_t read(std::span<std::uint8_t> out) override {
        std::size_t n = out.size() < m_chunk ? out.size() : m_chunk;
        if (n > m_data.size()) n = m_data.size();
        for (std::size_t i = 0; i < n; ++i) out[i] = m_data[i];
        m_data = m_data.subspan(n);
        return n;
    }

private:
    std::span<const std::uint8_t> m_data;
    std::size_t m_chunk;
};

} // namespace varno::fuzz
