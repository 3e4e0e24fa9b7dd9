// Unsqueeze: round trips of the test encoder's trees (short codes, codes far longer than the
// lookup table, every value), streams whose end-of-file code is cut off, and hostile trees:
// sizes and children out of range, loops and shared nodes that must neither hang nor blow up.

#include "codecs/arc_squeeze.hpp"

#include "arc_test_support.hpp"

#include <gtest/gtest.h>

namespace varno {
namespace {

struct Unsqueezed {
    DecodeOutcome outcome;
    Bytes bytes;
};

Unsqueezed runUnsqueeze(std::span<const std::uint8_t> packed, std::size_t chunk = 4096, const DecodeOptions& options = {}) {
    SqueezeState state;
    ChunkedSource source(packed, chunk);
    VectorSink sink;
    Unsqueezed u;
    u.outcome = unsqueeze(state, source, sink, options);
    u.bytes = sink.bytes();
    EXPECT_EQ(u.outcome.unpackedBytes, u.bytes.size());
    return u;
}

// Weights 1, 1, 2, 3, 5, ...: a code per symbol one bit longer than the last, up to 40 bits.
Bytes fibonacciData() {
    Bytes data;
    std::uint64_t a = 1, b = 1;
    for (unsigned s = 0; s < 40; ++s) {
        data.insert(data.end(), static_cast<std::size_t>(std::min<std::uint64_t>(a, 3000)), static_cast<std::uint8_t>(s * 5));
        const std::uint64_t c = a + b;
        a = b;
        b = c;
    }
    return data;
}

TEST(Unsqueeze, TestEncoderTreesRoundTripAtEveryReadSize) {
    Bytes all;
    for (int i = 0; i < 2000; ++i) all.push_back(static_cast<std::uint8_t>(i * 131));
    const std::pair<const char*, Bytes> cases[] = {
        {"empty", {}},
        {"one byte", {7}},
        {"text", textBytes(30000, 2)},
        {"every value", all},
        {"codes longer than the table", fibonacciData()},
    };
    for (const auto& [what, data] : cases) {
        SCOPED_TRACE(what);
        const test::EncodedBytes packed = test::squeezeEncode(data);
        for (const std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{4096}}) {
            const Unsqueezed u = runUnsqueeze(packed, chunk);
            ASSERT_EQ(u.outcome.result, CodecResult::ok) << "read size " << chunk;
            EXPECT_TRUE(u.bytes == data);
            EXPECT_EQ(u.outcome.packedBytes, packed.size());
        }
    }
}

TEST(Unsqueeze, MethodFourIsSqueezeOverRunLength) {
    Bytes data = textBytes(20000, 9);
    data.insert(data.begin() + 5000, 700, 0x90);
    data.insert(data.begin() + 100, 300, 'z');
    const test::EncodedBytes packed = test::squeezeEncode(test::arcRunLengthEncode(data));
    ArcMethodDecoder decoder;
    const ArcDecoded d = decodeArc(decoder, 4, data.size(), packed, 7);
    ASSERT_EQ(d.outcome.result, CodecResult::ok);
    EXPECT_TRUE(d.bytes == data);
}

TEST(Unsqueeze, InputEndingInsideTheLastCodeEndsTheData) {
    const Bytes data = textBytes(3000, 5);
    test::EncodedBytes packed = test::squeezeEncode(data);
    // Cutting into the data gives a prefix of it, never a symbol made of filler bits.
    for (std::size_t keep = packed.size(); keep + 40 > packed.size() && keep > 0; --keep) {
        const Unsqueezed u = runUnsqueeze(std::span<const std::uint8_t>(packed).first(keep));
        ASSERT_EQ(u.outcome.result, CodecResult::ok) << keep;
        ASSERT_LE(u.bytes.size(), data.size());
        EXPECT_TRUE(std::equal(u.bytes.begin(), u.bytes.end(), data.begin()));
    }
}

// A stored tree (node count, then children) followed by data bytes.
Bytes tree(int count, std::initializer_list<std::pair<int, int>> nodes, std::initializer_list<std::uint8_t> data = {}) {
    test::DeflateWriter w;
    w.bits(static_cast<std::uint16_t>(count), 16);
    for (auto [left, right] : nodes) {
        w.bits(static_cast<std::uint16_t>(left), 16);
        w.bits(static_cast<std::uint16_t>(right), 16);
    }
    for (const std::uint8_t b : data) w.byte(b);
    return w.finish();
}

TEST(Unsqueeze, MalformedTrees) {
    // Node 0: bit 0 -> 'a' (-98), bit 1 -> node 1; node 1: bit 0 -> 'b' (-99), bit 1 -> end (-257).
    // "aba" then the end: 0 10 0 11 -> first bit lowest 0b11'0010 = 0x32.
    struct Case {
        const char* what;
        Bytes packed;
        CodecResult result;
        std::string text;
    };
    const Case cases[] = {
        {"valid", tree(2, {{-98, 1}, {-99, -257}}, {0x32}), CodecResult::ok, "aba"},
        {"no nodes: nothing, whatever follows", tree(0, {}, {0xFF, 0xFF}), CodecResult::ok, ""},
        {"empty input", {}, CodecResult::truncated, ""},
        {"node count cut", {0x02}, CodecResult::truncated, ""},
        {"tree cut", tree(2, {{-98, 1}}), CodecResult::truncated, ""},
        {"negative node count", tree(-1, {}), CodecResult::dataError, ""},
        {"node count past 256", tree(257, {}), CodecResult::dataError, ""},
        {"child past the node count", tree(2, {{-98, 2}, {-99, -257}}, {0x32}), CodecResult::dataError, ""},
        {"leaf value past 256", tree(2, {{-98, 1}, {-258, -257}}, {0x32}), CodecResult::dataError, ""},
        {"no end code: the input ends the data", tree(2, {{-98, 1}, {-99, -257}}, {0x02}), CodecResult::ok, "abaaaaa"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::size_t chunk : {std::size_t{1}, std::size_t{4096}}) {
            const Unsqueezed u = runUnsqueeze(c.packed, chunk);
            EXPECT_EQ(u.outcome.result, c.result);
            EXPECT_EQ(std::string(u.bytes.begin(), u.bytes.end()), c.text);
        }
    }
}

TEST(Unsqueeze, LoopingAndSharedTreesEndWithTheInput) {
    const Bytes filler = randomBytes(200000, 3);
    // A loop with no leaf at all, within the table's reach and far beyond it.
    Bytes loopNear = tree(2, {{1, 1}, {0, 0}});
    Bytes loopFar;
    {
        test::DeflateWriter w;
        w.bits(256, 16);
        for (int n = 0; n < 256; ++n) {
            w.bits(static_cast<std::uint16_t>((n + 1) % 256), 16);
            w.bits(static_cast<std::uint16_t>((n + 1) % 256), 16);
        }
        loopFar = w.finish();
    }
    // Every node's two children are the same next node: 2^255 paths to the one leaf pair.
    Bytes shared;
    {
        test::DeflateWriter w;
        w.bits(256, 16);
        for (int n = 0; n < 255; ++n) {
            w.bits(static_cast<std::uint16_t>(n + 1), 16);
            w.bits(static_cast<std::uint16_t>(n + 1), 16);
        }
        w.bits(static_cast<std::uint16_t>(-('s' + 1)), 16);
        w.bits(static_cast<std::uint16_t>(-('t' + 1)), 16);
        shared = w.finish();
    }
    for (Bytes* packed : {&loopNear, &loopFar, &shared}) {
        packed->insert(packed->end(), filler.begin(), filler.end());
        const Unsqueezed u = runUnsqueeze(*packed);
        EXPECT_EQ(u.outcome.result, CodecResult::ok);
        EXPECT_LE(u.bytes.size(), filler.size() * 8 / 256 + 1);
    }
}

TEST(Unsqueeze, OutputCapAndSinkFailure) {
    const Bytes data = textBytes(100000, 6);
    const test::EncodedBytes packed = test::squeezeEncode(data);
    DecodeOptions capped;
    capped.unpackedLimit = 5000;
    const Unsqueezed u = runUnsqueeze(packed, 4096, capped);
    EXPECT_EQ(u.outcome.result, CodecResult::outputFull);
    EXPECT_EQ(u.bytes.size(), 5000u);

    SqueezeState state;
    MemorySource source(packed);
    FailingSink sink(1000);
    EXPECT_EQ(unsqueeze(state, source, sink, {}).result, CodecResult::writeError);
}

} // namespace
} // namespace varno
