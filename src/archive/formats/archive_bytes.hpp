#pragma once
// Random access to the bytes of one archive volume, the one thing a format unit reads
// through. The catalogue's walk context, an extractor's archive file, detection's probe
// file and a buffer in memory all offer it, so one parser serves them all.
//
// The format units (this folder) use only the standard library, codecs and platform: every
// layer of the archive library can read through them, detection included.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>

namespace varno {

class ArchiveBytes {
public:
    virtual ~ArchiveBytes() = default;

    // Reads up to out.size() bytes at a 0-based offset and returns how many came: fewer at
    // the end of the volume, 0 past it or at a negative offset. Whether an I/O failure
    // returns short or raises is the implementation's rule.
    virtual std::size_t readAt(std::int64_t offset, std::span<std::uint8_t> out) = 0;
    // Size of the volume in bytes.
    virtual std::int64_t volumeSize() const = 0;

    // True when all of out could be read at offset.
    bool readExactly(std::int64_t offset, std::span<std::uint8_t> out) {
        return readAt(offset, out) == out.size();
    }
};

// A volume held in memory (tests, and callers that already hold the bytes).
class MemoryBytes final : public ArchiveBytes {
public:
    explicit MemoryBytes(std::span<const std::uint8_t> data) : m_data(data) {}

    std::size_t readAt(std::int64_t offset, std::span<std::uint8_t> out) override {
        if (offset < 0 || static_cast<std::uint64_t>(offset) >= m_data.size()) return 0;
        const std::size_t n = std::min(out.size(), m_data.size() - static_cast<std::size_t>(offset));
        if (n != 0) std::memcpy(out.data(), m_data.data() + offset, n);
        return n;
    }
    std::int64_t volumeSize() const override { return static_cast<std::int64_t>(m_data.size()); }

private:
    std::span<const std::uint8_t> m_data;
};

} // namespace varno
