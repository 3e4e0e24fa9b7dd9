// The deflate A/B comparison (bench/deflate_ab.sh): encoder A, encoder B and zlib at the same
// level on one input, in rotating order, every run timed by the thread's CPU clock. Host load
// on a shared machine moves separate benchmark runs by several percent; here each round
// gives all three the same conditions, and the per-round time ratio B/A is what is reported.
//
//   deflate_ab FILE LEVEL ROUNDS
// prints one line: A_ms B_ms zlib_ms (medians), the median per-round ratio A/B, zlib/A,
// zlib/B, and whether A and B wrote the same bytes.

#include "../zlib_run.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

namespace ab_a {
std::size_t abDeflate(const std::vector<std::uint8_t>& in, std::vector<std::uint8_t>& out, int level);
}
namespace ab_b {
std::size_t abDeflate(const std::vector<std::uint8_t>& in, std::vector<std::uint8_t>& out, int level);
}

namespace {

double threadCpuMs() { return varno::bench::threadCpuSeconds() * 1e3; }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: deflate_ab FILE LEVEL ROUNDS\n");
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    const std::vector<std::uint8_t> in((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const int level = std::atoi(argv[2]);
    const int rounds = std::max(1, std::atoi(argv[3]));
    if (in.empty()) {
        std::fprintf(stderr, "deflate_ab: %s is empty or unreadable\n", argv[1]);
        return 2;
    }

    std::vector<std::uint8_t> outA(in.size() + in.size() / 8 + 1024), outB(outA.size());
    varno::bench::ZlibRun zlib(in, level);
    std::size_t sizeA = 0, sizeB = 0;
    std::vector<double> timeA, timeB, timeZ, ratio;
    for (int round = 0; round < rounds; ++round) {
        double t[3] = {};
        for (int turn = 0; turn < 3; ++turn) {
            const int who = (round + turn) % 3;  // each takes every place in the order
            const double t0 = threadCpuMs();
            if (who == 0) {
                sizeA = ab_a::abDeflate(in, outA, level);
            } else if (who == 1) {
                sizeB = ab_b::abDeflate(in, outB, level);
            } else if (zlib.run() == 0) {
                return 1;
            }
            t[who] = threadCpuMs() - t0;
        }
        timeA.push_back(t[0]);
        timeB.push_back(t[1]);
        timeZ.push_back(t[2]);
        ratio.push_back(t[0] / t[1]);
    }
    if (sizeA == 0 || sizeB == 0) return 1;
    const bool same = sizeA == sizeB && std::equal(outA.begin(), outA.begin() + static_cast<long>(sizeA), outB.begin());
    std::printf("%.2f %.2f %.2f %.4f %.4f %.4f %s %zu %zu\n", median(timeA), median(timeB), median(timeZ), median(ratio),
                median(timeZ) / median(timeA), median(timeZ) / median(timeB), same ? "same" : "differ", sizeA, sizeB);
    return 0;
}
