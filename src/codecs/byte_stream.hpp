#pragma once
// The two small abstractions every codec, walker and extractor moves bytes through.
//
// ByteSource::read fills at most out.size() bytes and returns how many it gave; 0 means the
// source is exhausted (or failed: a source that can fail says so through its own accessor).
// A short read is not the end: callers loop until read returns 0.
//
// ByteSink::write takes all of data or fails: it returns false when not every byte could
// be stored, and the sink's contents are then unspecified.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace varno {

class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual std::size_t read(std::span<std::uint8_t> out) = 0;
};

class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual bool write(std::span<const std::uint8_t> data) = 0;
};

// Reads from a buffer the caller keeps alive.
class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::span<const std::uint8_t> data) : m_data(data) {}
    std::size_t read(std::span<std::uint8_t> out) override {
        const std::size_t n = std::min(out.size(), m_data.size() - m_pos);
        if (n != 0) std::memcpy(out.data(), m_data.data() + m_pos, n);
        m_pos += n;
        return n;
    }
    std::size_t position() const { return m_pos; }

private:
    std::span<const std::uint8_t> m_data;
    std::size_t m_pos = 0;
};

// Passes at most `limit` bytes of another source: a decoder given a member's packed size
// can then never read into the next member.
class LimitedSource final : public ByteSource {
public:
    LimitedSource(ByteSource& inner, std::uint64_t limit) : m_inner(inner), m_left(limit) {}
    std::size_t read(std::span<std::uint8_t> out) override {
        if (m_left == 0) return 0;
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), m_left));
        const std::size_t got = m_inner.read(out.first(want));
        m_left -= got;
        return got;
    }
    std::uint64_t remaining() const { return m_left; }

private:
    ByteSource& m_inner;
    std::uint64_t m_left;
};

// Appends everything to a vector; optionally refuses to grow past a cap.
class VectorSink final : public ByteSink {
public:
    explicit VectorSink(std::size_t cap = static_cast<std::size_t>(-1)) : m_cap(cap) {}
    bool write(std::span<const std::uint8_t> data) override {
        if (data.size() > m_cap - m_bytes.size()) return false;
        m_bytes.insert(m_bytes.end(), data.begin(), data.end());
        return true;
    }
    const std::vector<std::uint8_t>& bytes() const { return m_bytes; }
    std::vector<std::uint8_t>& bytes() { return m_bytes; }

private:
    std::size_t m_cap;
    std::vector<std::uint8_t> m_bytes;
};

// Swallows everything (testing an archive, skipping a member).
class NullSink final : public ByteSink {
public:
    bool write(std::span<const std::uint8_t> data) override {
        m_count += data.size();
        return true;
    }
    std::uint64_t count() const { return m_count; }

private:
    std::uint64_t m_count = 0;
};

} // namespace varno
