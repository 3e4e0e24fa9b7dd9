#pragma once
// The encoder benchmarks' sink: copies into a buffer sized once, like the peers' output
// buffers, and refuses what does not fit.

#include "codecs/byte_stream.hpp"

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace varno::bench {

class BufferSink final : public ByteSink {
public:
    explicit BufferSink(std::vector<std::uint8_t>& buffer) : m_buffer(buffer) {}
    bool write(std::span<const std::uint8_t> data) override {
        if (data.size() > m_buffer.size() - m_size) return false;
        std::memcpy(m_buffer.data() + m_size, data.data(), data.size());
        m_size += data.size();
        return true;
    }
    std::size_t size() const { return m_size; }

private:
    std::vector<std::uint8_t>& m_buffer;
    std::size_t m_size = 0;
};

} // namespace varno::bench
