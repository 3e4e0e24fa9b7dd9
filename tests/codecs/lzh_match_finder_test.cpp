// The match finder of the LZH encoders against a brute-force search: at every position of
// inputs several dictionaries long (so the text slides and leaves, inner nodes and merges
// all turn over), the longest match within the dictionary, at a position that holds it.
// (Which of several equally long matches it names depends on how far the latest positions
// have been pushed up the trie, so only a recent one, not the most recent, is promised.)

#include "codecs/lzh_match_finder.hpp"

#include "lzh_test_support.hpp"

#include <gtest/gtest.h>

namespace varno {
namespace {

using namespace test;

// Common prefix of data[a..] and data[b..], at most limit bytes.
std::size_t commonPrefix(const Bytes& data, std::size_t a, std::size_t b, std::size_t limit) {
    std::size_t n = 0;
    while (n < limit && data[a + n] == data[b + n]) ++n;
    return n;
}

// Runs the finder over data the way the encoders do (every position inserted) and checks
// each result; counts in matches the positions with a match of 3 bytes or more.
template <class Node, unsigned MaxMatch>
void checkAgainstBruteForce(const Bytes& data, unsigned dictionaryBits, std::size_t& matches) {
    lzhenc::PatriciaMatchFinder<Node, MaxMatch> f(dictionaryBits);
    const std::size_t dic = std::size_t{1} << dictionaryBits;
    std::size_t next = 0; // bytes of data given to the finder
    auto fill = [&](std::span<std::uint8_t> out) {
        const std::size_t n = std::min(out.size(), data.size() - next);
        std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(next), n, out.begin());
        next += n;
    };
    fill(f.firstFill());
    f.matchLength = 0;
    matches = 0;
    for (std::size_t at = 0; at < data.size(); ++at) {
        if (at > 0) {
            const std::span<std::uint8_t> refill = f.step();
            if (!refill.empty()) fill(refill);
            f.remove();
        }
        f.insert();

        const std::size_t limit = std::min<std::size_t>(MaxMatch, data.size() - at);
        std::size_t best = 0;
        for (std::size_t from = at > dic - 1 ? at - (dic - 1) : 0; from < at; ++from)
            best = std::max(best, commonPrefix(data, from, at, limit));
        const std::size_t found = std::min<std::size_t>(f.matchLength, limit);
        if (best < 3) {
            ASSERT_LT(found, 3u) << "at " << at;
            continue;
        }
        ++matches;
        ASSERT_EQ(found, best) << "at " << at;
        const std::size_t distance = f.pos - f.matchPosition;
        ASSERT_GE(distance, 1u) << "at " << at;
        ASSERT_LE(distance, std::min(at, dic - 1)) << "at " << at;
        ASSERT_EQ(commonPrefix(data, at - distance, at, limit), best) << "at " << at;
    }
}

struct FinderCase {
    std::string name;
    Bytes data;
};

// Random bytes with stretches copied from just inside the 1 KiB dictionary (1,023 bytes
// back, the farthest it reaches) and from just beyond it (1,024 and 1,100 back).
Bytes edgeCopies() {
    Bytes b = randomBytes(5000, 24);
    const std::size_t copies[][3] = {{0, 1023, 300}, {1500, 2523, 40}, {2000, 3024, 200}, {3000, 4100, 300}};
    for (const auto& c : copies)
        std::copy_n(b.begin() + static_cast<std::ptrdiff_t>(c[0]), c[2], b.begin() + static_cast<std::ptrdiff_t>(c[1]));
    return b;
}

std::vector<FinderCase> finderCases() {
    return {
        {"text", textBytes(9000, 21)},
        {"runs", concat({Bytes(500, 'a'), textBytes(1500, 22), Bytes(300, 'a'), Bytes(600, 0), textBytes(3000, 23)})},
        {"edgeCopies", edgeCopies()},
        {"random", randomBytes(5000, 28)},
    };
}

class LzhMatchFinder : public ::testing::TestWithParam<FinderCase> {};

TEST_P(LzhMatchFinder, FindsTheLongestMatchLikeABruteForceSearch) {
    const Bytes& data = GetParam().data;
    // The -lh5- shape (16-bit nodes, matches up to 256) and the -lh1- shape (matches up to
    // 60), each over a 1 KiB dictionary so the inputs slide through it several times; and
    // 32-bit nodes as the large dictionaries use them.
    std::size_t lh5 = 0, lh1 = 0, wide = 0;
    checkAgainstBruteForce<std::uint16_t, 256>(data, 10, lh5);
    checkAgainstBruteForce<std::uint16_t, 60>(data, 10, lh1);
    checkAgainstBruteForce<std::uint32_t, 256>(data, 10, wide);
    if (GetParam().name != "random" && GetParam().name != "edgeCopies") {
        EXPECT_GT(lh5, data.size() / 4);
        EXPECT_GT(lh1, data.size() / 4);
    }
    EXPECT_EQ(lh5, wide);
}

INSTANTIATE_TEST_SUITE_P(Inputs, LzhMatchFinder, ::testing::ValuesIn(finderCases()),
                         [](const auto& param) { return param.param.name; });

} // namespace
} // namespace varno
