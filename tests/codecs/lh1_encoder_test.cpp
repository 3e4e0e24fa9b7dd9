// The adaptive-Huffman -lh1- encoder: round trips through decodeLh1 over a table of inputs,
// the bit output's long words, failures, and members extracted by the peers (lhasa, jLHA).

#include "codecs/crc.hpp"
#include "codecs/lh1_encoder.hpp"
#include "codecs/lzh_adaptive.hpp"

#include "lzh_test_support.hpp"

#include <gtest/gtest.h>

namespace varno {
namespace {

using namespace test;

Encoded encodeLh1(std::span<const std::uint8_t> data, std::size_t chunk = 65536) {
    return encodeInChunks(data, chunk, [](ByteSource& source, ByteSink& sink) { return EncodeLh1(source, sink); });
}

Bytes decode(std::span<const std::uint8_t> packed, std::uint64_t unpackedSize) {
    Lh1State state;
    MemorySource source(packed);
    VectorSink sink;
    const DecodeOutcome r = decodeLh1(state, source, sink, unpackedSize, {});
    EXPECT_EQ(r.result, CodecResult::ok);
    return sink.bytes();
}

// Literals with Fibonacci counts (byte k occurs Fib(k + 1) times, shuffled): a steeply
// skewed model that keeps reordering itself through a rebuild.
Bytes fibonacciSkewed() {
    std::vector<std::uint32_t> count(22);
    count[0] = 1;
    count[1] = 1;
    for (std::size_t k = 2; k < count.size(); ++k) count[k] = count[k - 1] + count[k - 2];
    Bytes b;
    std::uint32_t x = 7;
    std::vector<std::uint32_t> left = count;
    std::uint64_t total = 0;
    for (const auto c : count) total += c;
    while (b.size() < total) {
        xorshift32(x);
        std::uint64_t pick = x % (total - b.size());
        std::size_t k = 0;
        while (pick >= left[k]) pick -= left[k++];
        --left[k];
        b.push_back(static_cast<std::uint8_t>(k * 11 + 1));
    }
    return b;
}

std::vector<NamedData> encoderInputs() {
    std::vector<NamedData> v = roundTripData();
    v.push_back({"empty", {}});
    v.push_back({"two", Bytes{'a', 'a'}});          // two bytes that repeat the preset spaces' neighbour: literals
    v.push_back({"spaces", Bytes(5000, ' ')});      // like the preset, which matches never reach
    v.push_back({"run61", Bytes(61, 'r')});         // a run just past the longest match
    v.push_back({"randomLarge", randomBytes(150000, 81)});
    v.push_back({"fibonacci", fibonacciSkewed()});
    for (const std::size_t n : {59, 60, 61, 4035, 4036, 4037, 4095, 4096, 4097})
        v.push_back({"size" + std::to_string(n), textBytes(n, static_cast<std::uint32_t>(n))});
    return v;
}

class Lh1RoundTrip : public ::testing::TestWithParam<NamedData> {};

TEST_P(Lh1RoundTrip, DecodesToTheInputWhateverTheReadSizes) {
    const Bytes& data = GetParam().bytes;
    const Encoded e = encodeLh1(data);
    ASSERT_NO_FATAL_FAILURE(expectFinishedStream(e, data));
    EXPECT_EQ(decode(e.bytes, data.size()), data);
    if (data.size() < 100000) {
        EXPECT_EQ(encodeLh1(data, 3).bytes, e.bytes);
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, Lh1RoundTrip, ::testing::ValuesIn(encoderInputs()),
                         [](const auto& param) { return param.param.name; });

// The model's codes can exceed 16 bits (up to 22); the bit output takes words of any width
// up to 32 and must lay them out exactly as a bit-at-a-time writer does.
TEST(Lh1Encoder, BitOutputTakesWordsUpToThirtyTwoBits) {
    VectorSink sink;
    lzhenc::MsbBitOutput out(sink, nullptr);
    MsbBitWriter reference;
    std::uint32_t x = 99;
    for (int i = 0; i < 20000; ++i) {
        xorshift32(x);
        const unsigned n = x % 33;
        const std::uint32_t value = n == 32 ? x : x & ((1u << n) - 1);
        out.put(value, n);
        reference.bits(value, n);
    }
    ASSERT_TRUE(out.finish());
    EXPECT_EQ(sink.bytes(), reference.finish());
}

TEST(Lh1Encoder, EmptySourceGivesAnEmptyStream) {
    const Encoded e = encodeLh1({});
    EXPECT_EQ(e.outcome.result, CodecResult::ok);
    EXPECT_TRUE(e.bytes.empty());
    EXPECT_EQ(e.outcome.crc16, 0);
}

TEST(Lh1Encoder, RunsBecomeMatchesOfAtMostSixtyBytes) {
    const Bytes data(6000, 'k');
    const Encoded e = encodeLh1(data);
    // A literal, then 100 matches of 60: under two bytes each while the model adapts.
    EXPECT_LT(e.bytes.size(), 200u);
    EXPECT_EQ(decode(e.bytes, data.size()), data);
}

TEST(Lh1Encoder, NoMatchReachesBeforeTheFirstByte) {
    // Readers preset the window differently (LHarc and lhasa with spaces, jLHA with zeros):
    // a stream that starts with spaces must decode the same from a window of zeros, so the
    // first bytes are literals even where the preset spaces would match.
    const Bytes data = concat({Bytes(70, ' '), textBytes(3000, 83)});
    const Encoded e = encodeLh1(data);
    Lh1Writer literalFirst;
    literalFirst.literal(' ');
    const Bytes start = literalFirst.w.finish();
    ASSERT_GE(e.bytes.size(), 2u);
    // The first code is the literal space (9 bits in the starting tree), not a match symbol.
    EXPECT_EQ(e.bytes[0], start[0]);
    EXPECT_EQ(e.bytes[1] & 0x80, start[1] & 0x80);
    EXPECT_EQ(decode(e.bytes, data.size()), data);
}

TEST(Lh1Encoder, ReportsARefusingSinkAndACancel) {
    const Bytes data = textBytes(200000, 82);
    {
        MemorySource source(data);
        FailingSink sink(500);
        EXPECT_EQ(EncodeLh1(source, sink).result, CodecResult::writeError);
    }
    {
        ChunkedSource source(data, 1000);
        VectorSink sink;
        LzhEncodeOptions options;
        unsigned asked = 0;
        options.cancelRequested = [&] { return ++asked == 2; };
        const LzhEncodeOutcome r = EncodeLh1(source, sink, options);
        EXPECT_EQ(r.result, CodecResult::cancelled);
        EXPECT_LT(r.unpackedBytes, data.size());
    }
}

TEST(Lh1Peers, LhasaAndJlhaExtractOurMembers) {
    expectPeersExtract("-lh1-",
                       {NamedData{"text.txt", textBytes(200000, 91)}, NamedData{"mixed.bin", jlhaMixedData()},
                        NamedData{"fib.bin", fibonacciSkewed()}, NamedData{"one.bin", Bytes{'x'}}},
                       [](const Bytes& data) { return encodeLh1(data); });
}

} // namespace
} // namespace varno
