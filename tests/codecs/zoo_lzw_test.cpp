// ZOO's LZW: round trips through the test encoder of the scheme (no ZOO writer is
// installable), the table's growth and resets, and hostile input.

#include "codecs/zoo_lzw.hpp"

#include "lzh_test_support.hpp"

#include <gtest/gtest.h>

namespace varno {
namespace {

using namespace test;

// Each call starts from fresh state and feeds the input through decodeInChunks in reads of chunk
// bytes; the lambda reuses that one state across reads.
Decoded runLzw(std::span<const std::uint8_t> input, std::uint64_t unpackedSize, std::size_t chunk = 4096) {
    ZooLzwState state;
    return decodeInChunks(input, unpackedSize, chunk, [&](ByteSource& source, ByteSink& sink) {
        return decodeZooLzw(state, source, sink, unpackedSize, {});
    });
}

// Packs (code, width) pairs with DeflateWriter's bit writer, so code streams can be built by hand;
// the bit order is whatever that writer uses.
Bytes codes(std::initializer_list<std::pair<unsigned, unsigned>> codesAndWidths) {
    DeflateWriter w;
    for (auto [code, width] : codesAndWidths) w.bits(code, width);
    return w.finish();
}

struct LzwRoundTrip {
    const char* name;
    Bytes data;
};

std::vector<LzwRoundTrip> lzwData() {
    return {
        {"empty", {}},
        {"one byte", {'z'}},
        {"text", textBytes(200000, 31)},         // the table fills and is cleared many times
        {"random", randomBytes(60000, 32)},      // wide codes from the first clear on
        {"run", Bytes(100000, 'r')},             // strings growing by one byte: deep chains
        {"mixed", concat({textBytes(30000, 33), randomBytes(9000, 34), Bytes(20000, 0), textBytes(30000, 35)})},
    };
}

TEST(ZooLzwDecoder, RoundTripsThroughTheSchemesEncoder) {
    for (const LzwRoundTrip& c : lzwData()) {
        const Bytes packed = zooLzwEncode(c.data);
        // One-byte and three-byte reads split codes across reads, because 9-bit and wider codes do
        // not align with bytes.
        for (const std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{4092}}) {
            const Decoded d = runLzw(packed, c.data.size(), chunk);
            EXPECT_EQ(d.result, CodecResult::ok) << c.name << " chunk " << chunk;
            EXPECT_TRUE(d.bytes == c.data) << c.name << " chunk " << chunk;
        }
        // With kUnknownSize the stream itself must stop decoding at the right length.
        EXPECT_EQ(runLzw(packed, kUnknownSize).bytes.size(), c.data.size()) << c.name;
    }
}

TEST(ZooLzwDecoder, FullTableWithoutClearStopsGrowingAndStaysCorrect) {
    for (const LzwRoundTrip& c : lzwData()) {
        // The encoder does not clear when the table fills, so the decoder must go on using the
        // full table unchanged.
        const Bytes packed = zooLzwEncode(c.data, /*clearWhenFull=*/false);
        const Decoded d = runLzw(packed, c.data.size());
        EXPECT_EQ(d.result, CodecResult::ok) << c.name;
        EXPECT_TRUE(d.bytes == c.data) << c.name;
    }
}

TEST(ZooLzwDecoder, StreamWithoutALeadingClearDecodesAlike) {
    const Bytes text = textBytes(50000, 36);
    const Decoded d = runLzw(zooLzwEncode(text, true, /*leadingClear=*/false), text.size());
    EXPECT_EQ(d.result, CodecResult::ok);
    EXPECT_TRUE(d.bytes == text);
}

TEST(ZooLzwDecoder, CodeDefinedByItsOwnUse) {
    // 'a', then 258 before it exists: "a" + 'a'; then 259 likewise: "aa" + 'a'.
    const Decoded d = runLzw(codes({{256, 9}, {'a', 9}, {258, 9}, {259, 9}, {257, 9}}), 6);
    // The counts add up: 'a' gives 1 byte, 258 gives 2 and 259 gives 3, for 6 in total, and 257
    // then ends the stream.
    EXPECT_EQ(d.result, CodecResult::ok);
    EXPECT_EQ(d.bytes, Bytes(6, 'a'));
}

struct HostileCase {
    const char* name;
    Bytes input;
    std::uint64_t unpackedSize;
    CodecResult expected;
};

TEST(ZooLzwDecoder, HostileStreamsGiveTheirResult) {
    const Bytes text = textBytes(20000, 37);
    const Bytes good = zooLzwEncode(text);
    // After clear 256 and 'a', the next free code is 258, so 259 is out of range; 257 ends the
    // stream, which is ok at size 0 but a data error before the declared size is reached.
    const std::vector<HostileCase> cases = {
        {"code above the next free one", codes({{256, 9}, {'a', 9}, {259, 9}}), 10, CodecResult::dataError},
        {"first code after a clear is not a byte", codes({{256, 9}, {300, 9}}), 10, CodecResult::dataError},
        {"end code right after a clear", codes({{256, 9}, {257, 9}}), 0, CodecResult::ok},
        {"end code before the unpacked size", codes({{256, 9}, {'a', 9}, {257, 9}}), 2, CodecResult::dataError},
        {"more output than the unpacked size", good, text.size() - 1, CodecResult::outputFull},
        {"no end code", Bytes(good.begin(), good.end() - 2), text.size(),
         CodecResult::truncated},
        {"nothing at all", {}, 10, CodecResult::truncated},
    };
    for (const HostileCase& c : cases) {
        // One-byte reads make each stream arrive in the smallest steps.
        EXPECT_EQ(runLzw(c.input, c.unpackedSize, 1).result, c.expected) << c.name;
    }
}

TEST(ZooLzwDecoder, TruncationAndDamageNeverEscapeTheBuffers) {
    const Bytes data = concat({textBytes(40000, 38), randomBytes(5000, 39)});
    const Bytes packed = zooLzwEncode(data);
    // Cuts at each of the first 40 positions, then every 503 bytes; cut stays below size - 1, so
    // at least the last two bytes are always missing.
    for (std::size_t cut = 0; cut + 1 < packed.size(); cut += cut < 40 ? 1 : 503) {
        const Decoded d = runLzw(std::span(packed).first(cut), data.size());
        EXPECT_TRUE(d.result == CodecResult::truncated || d.result == CodecResult::dataError) << cut;
    }
    // Each round flips one pseudo-random bit and also decodes 3000 random bytes of unknown size;
    // the results are discarded, so only a crash or a hang fails the test.
    std::uint32_t x = 11;
    for (int round = 0; round < 200; ++round) {
        Bytes damaged = packed;
        x = x * 1103515245u + 12345u;
        damaged[(x >> 8) % damaged.size()] ^= static_cast<std::uint8_t>(1u << ((x >> 4) % 8));
        (void)runLzw(damaged, data.size());
        (void)runLzw(randomBytes(3000, x), kUnknownSize);
    }
}

} // namespace
} // namespace varno
