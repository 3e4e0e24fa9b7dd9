// ARC run-length expansion: the coding's cases, state kept across writes split anywhere, the
// output cap, and the inner sink failing.

#include "codecs/arc_rle.hpp"

#include "arc_test_support.hpp"

#include <gtest/gtest.h>

namespace varno {
namespace {

// One coding case: the packed bytes and what they must expand to.
struct RleCase {
    const char* what;
    Bytes packed;
    Bytes expanded;
};

// Inputs use 0x90 as the marker and the following byte as a count; the run cases show that the
// byte repeated is the last literal, which starts as 0 and which a literal marker does not
// replace.
const RleCase kCases[] = {
    {"plain bytes", {'a', 'b', 'c'}, {'a', 'b', 'c'}},
    {"marker then 0 is one marker byte", {'a', 0x90, 0x00}, {'a', 0x90}},
    {"marker then n repeats n - 1 more", {'a', 0x90, 0x05}, {'a', 'a', 'a', 'a', 'a'}},
    {"marker then 1 adds nothing", {'a', 0x90, 0x01, 'b'}, {'a', 'b'}},
    {"a run at the start repeats 0", {0x90, 0x03}, {0, 0}},
    {"a literal marker is not remembered", {'a', 0x90, 0x00, 0x90, 0x03}, {'a', 0x90, 'a', 'a'}},
    {"the longest run", {'x', 0x90, 0xFF}, Bytes(255, 'x')},
    {"runs of the marker value itself", {0x90, 0x00, 0x90, 0x00, 0x90, 0x00}, {0x90, 0x90, 0x90}},
    {"marker as a count", {'q', 0x90, 0x90}, Bytes(0x90, 'q')},
};

// Cuts must ascend and stay within packed, and the pieces between them go to separate writes. The
// status and the produced count are checked, and insideRun optionally reports whether a marker
// still waits for its count.
Bytes expandInPieces(const Bytes& packed, const std::vector<std::size_t>& cuts, bool* insideRun = nullptr) {
    VectorSink out;
    ArcRunLengthSink expand(out);
    std::size_t from = 0;
    for (std::size_t cut : cuts) {
        EXPECT_TRUE(expand.write(std::span<const std::uint8_t>(packed).subspan(from, cut - from)));
        from = cut;
    }
    EXPECT_TRUE(expand.write(std::span<const std::uint8_t>(packed).subspan(from)));
    EXPECT_TRUE(expand.flush());
    EXPECT_EQ(expand.status(), CodecResult::ok);
    EXPECT_EQ(expand.produced(), out.bytes().size());
    if (insideRun) *insideRun = expand.insideRun();
    return out.bytes();
}

TEST(ArcRunLength, CasesDecodeWhereverTheWritesAreSplit) {
    for (const RleCase& c : kCases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(expandInPieces(c.packed, {}) == c.expanded);
        // Every pair a <= b, empty pieces included, covers each split into at most three writes; a
        // 3-byte input gives 10 pairs.
        for (std::size_t a = 0; a <= c.packed.size(); ++a)
            for (std::size_t b = a; b <= c.packed.size(); ++b) ASSERT_TRUE(expandInPieces(c.packed, {a, b}) == c.expanded);
    }
}

TEST(ArcRunLength, RoundTripsTheTestEncoderAcrossBufferBoundaries) {
    Bytes data;
    std::uint32_t x = 5;
    while (data.size() < 200000) { // runs long and short, the marker value among them
        x = x * 1103515245u + 12345u;
        // One run in 16 has the marker value, and run lengths of 1 to 700 go past the 255 a single
        // count can reach.
        const std::uint8_t b = (x >> 28) == 0 ? 0x90 : static_cast<std::uint8_t>(x >> 20);
        data.insert(data.end(), 1 + (x >> 8) % 700, b);
    }
    const test::EncodedBytes packed = test::arcRunLengthEncode(data);
    std::vector<std::size_t> cuts;
    // The step is 1 + c % 4099, so the cuts fall at irregular offsets up to about 4 KiB apart.
    for (std::size_t c = 1; c < packed.size(); c += 1 + c % 4099) cuts.push_back(c);
    bool insideRun = true;
    EXPECT_TRUE(expandInPieces(packed, cuts, &insideRun) == data);
    // A complete stream must not end with a marker still waiting for its count.
    EXPECT_FALSE(insideRun);
}

TEST(ArcRunLength, AMarkerWithoutItsCountIsReported) {
    bool insideRun = false;
    EXPECT_TRUE(expandInPieces({'a', 0x90}, {}, &insideRun) == Bytes{'a'});
    EXPECT_TRUE(insideRun);
}

TEST(ArcRunLength, OutputStopsExactlyAtTheLimit) {
    // Each write expands to 257 bytes (255 'a', then 'b' and 'c'), so 400 writes would give
    // 102800, more than any limit here.
    for (const std::uint64_t limit : {0u, 1u, 3u, 40000u, 70000u}) {
        SCOPED_TRACE(limit);
        VectorSink out;
        ArcRunLengthSink expand(out, limit);
        const Bytes packed = {'a', 0x90, 0xFF, 'b', 'c'};
        bool ok = true;
        for (int i = 0; i < 400 && ok; ++i) ok = expand.write(packed);
        EXPECT_FALSE(ok);
        EXPECT_EQ(expand.status(), CodecResult::outputFull);
        EXPECT_FALSE(expand.write(packed)) << "a refused sink stays refused";
        // outputFull still lets flush succeed, and exactly the limit reaches the inner sink.
        EXPECT_TRUE(expand.flush());
        EXPECT_EQ(out.bytes().size(), limit);
        EXPECT_EQ(expand.flushedBytes(), limit);
    }
}

TEST(ArcRunLength, InnerSinkFailureIsAWriteError) {
    FailingSink inner(40000);
    ArcRunLengthSink expand(inner);
    const Bytes run = {'a', 0x90, 0xFF};
    bool ok = true;
    // Each write asks for 255 bytes, so 1000 writes would far pass the 40000 the inner sink takes,
    // as the final check bounds.
    for (int i = 0; i < 1000 && ok; ++i) ok = expand.write(run);
    EXPECT_FALSE(ok);
    EXPECT_EQ(expand.status(), CodecResult::writeError);
    // Unlike outputFull, a write error also makes flush fail.
    EXPECT_FALSE(expand.flush());
    EXPECT_LE(expand.flushedBytes(), 40000u);
}

} // namespace
} // namespace varno
