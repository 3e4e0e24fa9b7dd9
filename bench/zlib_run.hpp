#pragma once
// zlib's raw deflate as the deflate benchmarks run it, and the clock they time runs by.

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <stdexcept>
#include <vector>

namespace varno::bench {

// The calling thread's CPU time in seconds: what a run costs, without the time the host
// gives to others.
inline double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// zlib's raw deflate of one input at one level, its stream reset for every run.
class ZlibRun {
public:
    ZlibRun(const std::vector<std::uint8_t>& in, int level) : m_in(in) {
        if (deflateInit2(&m_z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw std::runtime_error("deflateInit2");
        m_out.resize(deflateBound(&m_z, in.size()));
    }
    ~ZlibRun() { deflateEnd(&m_z); }
    ZlibRun(const ZlibRun&) = delete;
    ZlibRun& operator=(const ZlibRun&) = delete;
    // The packed size, 0 on failure.
    std::size_t run() {
        deflateReset(&m_z);
        m_z.next_in = const_cast<Bytef*>(m_in.data());
        m_z.avail_in = static_cast<uInt>(m_in.size());
        m_z.next_out = m_out.data();
        m_z.avail_out = static_cast<uInt>(m_out.size());
        return deflate(&m_z, Z_FINISH) == Z_STREAM_END ? m_z.total_out : 0;
    }
    // The packed bytes of the last run.
    std::vector<std::uint8_t> packed() const {
        return {m_out.begin(), m_out.begin() + static_cast<std::ptrdiff_t>(m_z.total_out)};
    }

private:
    const std::vector<std::uint8_t>& m_in;
    z_stream m_z{};
    std::vector<std::uint8_t> m_out;
};

} // namespace varno::bench
