#pragma once
// How the format units read an archive: through a function that reads at an offset, so the
// same parsing serves the catalogue (over its context), the extractors (over their open
// archive file), detection and tests (over bytes in memory).
//
// Every length a format unit takes from an archive is checked against what was actually
// read before it is used; a unit never asks for more than kMaxRecordBytes at once, so a
// hostile length can cost a short read but never a huge allocation.

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace varno::formats {

// Reads up to out.size() bytes at a 0-based offset and returns how many came (fewer at the
// end of the data, 0 past it or at a negative offset).
using ReadAt = std::function<std::size_t(std::int64_t offset, std::span<std::uint8_t> out)>;

// The largest variable-length record (a name, a comment, a header) a unit reads whole.
inline constexpr std::size_t kMaxRecordBytes = 1u << 20;

// Up to `count` bytes at offset (never more than kMaxRecordBytes); the vector holds what
// came, so its size tells whether the record was whole.
inline std::vector<std::uint8_t> readBytes(const ReadAt& readAt, std::int64_t offset, std::size_t count) {
    std::vector<std::uint8_t> out(count < kMaxRecordBytes ? count : kMaxRecordBytes);
    out.resize(offset < 0 ? 0 : readAt(offset, out));
    return out;
}

// A ReadAt over bytes held in memory.
inline ReadAt memoryReader(std::span<const std::uint8_t> bytes) {
    return [bytes](std::int64_t offset, std::span<std::uint8_t> out) -> std::size_t {
        if (offset < 0 || static_cast<std::uint64_t>(offset) >= bytes.size()) return 0;
        const std::size_t at = static_cast<std::size_t>(offset);
        const std::size_t n = out.size() < bytes.size() - at ? out.size() : bytes.size() - at;
        for (std::size_t i = 0; i < n; ++i) out[i] = bytes[at + i];
        return n;
    };
}

} // namespace varno::formats
