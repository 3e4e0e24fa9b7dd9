#pragma once
// Damage of an archive on disk, in place, for the mutation passes: the file is written once
// and kept open, and each run sees the next damaged state of it (one bit flipped and put
// back, or the file cut shorter). Positions come from a small deterministic generator, so
// every run of the suite damages the same places.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace varno::testing {

class Positions {
public:
    explicit Positions(std::uint64_t seed) : m_state(seed | 1) {}
    std::size_t below(std::size_t n) {
        m_state ^= m_state << 13;
        m_state ^= m_state >> 7;
        m_state ^= m_state << 17;
        return n == 0 ? 0 : static_cast<std::size_t>(m_state % n);
    }

private:
    std::uint64_t m_state;
};

class DamagedCopy {
public:
    DamagedCopy() = default;
    DamagedCopy(const DamagedCopy&) = delete;
    DamagedCopy& operator=(const DamagedCopy&) = delete;
    ~DamagedCopy() {
        if (m_fd >= 0) ::close(m_fd);
    }

    // Writes the whole archive to path (a host path) and keeps it open.
    void create(const std::string& path, const std::vector<std::uint8_t>& whole) {
        m_whole = &whole;
        m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(m_fd, 0);
        ASSERT_EQ(::pwrite(m_fd, whole.data(), whole.size(), 0), static_cast<ssize_t>(whole.size()));
    }

    // At each position in turn one bit (picked by random) is flipped, visit() runs, and the
    // byte is put back.
    void flipEach(const std::vector<std::size_t>& positions, Positions& random, const std::function<void()>& visit) {
        const std::vector<std::uint8_t>& whole = *m_whole;
        for (const std::size_t at : positions) {
            const std::uint8_t damaged = whole[at] ^ static_cast<std::uint8_t>(1u << random.below(8));
            ASSERT_EQ(::pwrite(m_fd, &damaged, 1, static_cast<off_t>(at)), 1);
            visit();
            ASSERT_EQ(::pwrite(m_fd, &whole[at], 1, static_cast<off_t>(at)), 1);
        }
    }

    // The file is cut to each length shorter than the whole, longest first (each cut only
    // shortens it further), and visit(length) runs after each.
    void cutEach(std::vector<std::size_t> lengths, const std::function<void(std::size_t)>& visit) {
        std::sort(lengths.rbegin(), lengths.rend());
        lengths.erase(std::unique(lengths.begin(), lengths.end()), lengths.end());
        for (const std::size_t length : lengths) {
            if (length >= m_whole->size()) continue;
            ASSERT_EQ(::ftruncate(m_fd, static_cast<off_t>(length)), 0);
            visit(length);
        }
    }

private:
    const std::vector<std::uint8_t>* m_whole = nullptr;
    int m_fd = -1;
};

} // namespace varno::testing
