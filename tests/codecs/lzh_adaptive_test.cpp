// The adaptive-Huffman -lh1- decoder and its model: LHarc's and jLHA's streams, the model's
// invariants through rebuilds, the fixed position code, and hostile input.

#include "codecs/crc.hpp"
#include "codecs/lzh_adaptive.hpp"

#include "lzh_test_support.hpp"

#include <gtest/gtest.h>

namespace varno {
namespace {

using namespace test;

Decoded runLh1(std::span<const std::uint8_t> input, std::uint64_t unpackedSize, std::size_t chunk = 4096) {
    Lh1State state;
    return decodeInChunks(input, unpackedSize, chunk, [&](ByteSource& source, ByteSink& sink) {
        return decodeLh1(state, source, sink, unpackedSize, {});
    });
}

TEST(Lh1Peers, LharcMembersMatchTheirCrc) {
    const Bytes archive = readFile(sharedFixture("lzh/LH113.LZH"));
    const auto members = lhaMembers(archive);
    ASSERT_EQ(members.size(), 3u);
    for (const PackedMember& m : members) {
        ASSERT_EQ(m.method, "-lh1-");
        for (const std::size_t chunk : {std::size_t{1}, std::size_t{5}, std::size_t{32768}}) {
            const Decoded d = runLh1(m.data, m.unpackedSize, chunk);
            EXPECT_EQ(d.result, CodecResult::ok) << m.name;
            EXPECT_EQ(d.bytes.size(), m.unpackedSize) << m.name;
            EXPECT_EQ(crc16Update(0, d.bytes), m.crc) << m.name;
        }
    }
}

TEST(Lh1Peers, JlhaStreamsThroughTreeRebuildsDecodeToTheirInput) {
    Bytes expected = jlhaMixedData();
    const Bytes tail = randomBytes(24000, 4);
    expected.insert(expected.end(), tail.begin(), tail.end());
    const Decoded d = runLh1(readFile(codecFixture("lzh/mixed-random.lh1")), expected.size(), 3);
    EXPECT_EQ(d.result, CodecResult::ok);
    EXPECT_TRUE(d.bytes == expected);
    const Decoded tiny = runLh1(readFile(codecFixture("lzh/tiny.lh1")), 2, 1);
    EXPECT_EQ(tiny.result, CodecResult::ok);
    EXPECT_EQ(tiny.bytes, (Bytes{'a', 'b'}));
}

// Checks what the encoder and decoder rely on: frequencies in order, each inner node the
// sum of its pair of children, parent links that agree with the son links, and every
// symbol's code walking back down to that symbol.
void expectConsistent(const lh1::AdaptiveHuffmanTree& tree) {
    using lh1::kNodes;
    for (unsigned i = 0; i + 1 < kNodes; ++i) ASSERT_LE(tree.frequency(i), tree.frequency(i + 1)) << i;
    for (unsigned s = 0; s < lh1::kSymbols; ++s) {
        const auto code = tree.codeOf(s);
        ASSERT_GE(code.length, 1u);
        ASSERT_LE(code.length, 22u);
        unsigned node = tree.firstChildOfRoot();
        unsigned parentFrequency = tree.frequency(lh1::kRoot);
        for (unsigned i = code.length; i-- > 0;) {
            ASSERT_FALSE(lh1::AdaptiveHuffmanTree::isLeaf(node));
            ASSERT_EQ(tree.frequency(node) + tree.frequency(node + 1), parentFrequency);
            const unsigned bit = (code.bits >> i) & 1;
            parentFrequency = tree.frequency(node + bit);
            node = tree.child(node, bit);
        }
        ASSERT_TRUE(lh1::AdaptiveHuffmanTree::isLeaf(node));
        ASSERT_EQ(lh1::AdaptiveHuffmanTree::symbolOf(node), s);
    }
}

TEST(Lh1Model, TreeStaysConsistentThroughUpdatesAndRebuilds) {
    lh1::AdaptiveHuffmanTree tree;
    expectConsistent(tree);
    EXPECT_EQ(tree.codeOf(0).length, 9u); // 314 symbols of equal weight: 8 or 9 bits
    std::uint32_t x = 1;
    // 100,000 updates pass the rebuild at a root frequency of 0x8000 three times; a skewed
    // choice of symbols makes the tree deep.
    for (int i = 0; i < 100000; ++i) {
        x = x * 1103515245u + 12345u;
        const unsigned r = (x >> 16) % 1000;
        const unsigned symbol = r < 700 ? 'e' : r < 900 ? (x >> 8) % 16 : r < 990 ? 256 + (x >> 4) % 8 : (x >> 6) % 314;
        tree.update(symbol);
        ASSERT_LE(tree.frequency(lh1::kRoot), lh1::kRebuildFrequency);
        if (i % 9973 == 0) expectConsistent(tree);
    }
    expectConsistent(tree);
    EXPECT_LE(tree.codeOf('e').length, 2u);
}

TEST(Lh1Model, PositionCodeIsTheFixedPrefixCode) {
    const auto& t = lh1::kPositionCode;
    EXPECT_EQ(t.length[0], 3);
    EXPECT_EQ(t.code[0], 0x00);        // 000
    EXPECT_EQ(t.length[1], 4);
    EXPECT_EQ(t.code[1], 0x20);        // 0010
    EXPECT_EQ(t.length[4], 5);
    EXPECT_EQ(t.length[12], 6);
    EXPECT_EQ(t.length[24], 7);
    EXPECT_EQ(t.length[48], 8);
    EXPECT_EQ(t.code[63], 0xFF);       // eight 1 bits
    for (unsigned u = 0; u < 64; ++u) {
        const unsigned span = 1u << (8 - t.length[u]);
        for (unsigned i = 0; i < span; ++i) {
            EXPECT_EQ(t.upper[t.code[u] + i], u);
            EXPECT_EQ(t.lengthOf[t.code[u] + i], t.length[u]);
        }
    }
}

TEST(Lh1Decoder, MatchesReachIntoThePresetSpacesButNoFurther) {
    {
        Lh1Writer w;
        w.match(10, 4035); // starts 4,036 bytes back: the first preset space
        w.literal('x');
        const Decoded d = runLh1(w.w.finish(), 11);
        EXPECT_EQ(d.result, CodecResult::ok);
        EXPECT_EQ(d.bytes, concat({Bytes(10, ' '), Bytes{'x'}}));
    }
    {
        Lh1Writer w;
        w.match(10, 4036); // one byte before the preset spaces
        EXPECT_EQ(runLh1(w.w.finish(), 10).result, CodecResult::dataError);
    }
    {
        // After 60 bytes the whole window is spaces and output: 4,096 back is the first
        // space.
        Lh1Writer w;
        for (int i = 0; i < 60; ++i) w.literal('a');
        w.match(60, 4095);
        const Decoded d = runLh1(w.w.finish(), 120);
        EXPECT_EQ(d.result, CodecResult::ok);
        EXPECT_EQ(d.bytes, concat({Bytes(60, 'a'), Bytes(60, ' ')}));
    }
}

TEST(Lh1Decoder, LongestMatchesAndOverlappingCopies) {
    Lh1Writer w;
    w.literal('a');
    w.literal('b');
    w.match(60, 1); // "ab" repeated: overlapping copy
    w.match(3, 0);
    const Decoded d = runLh1(w.w.finish(), 65, 1);
    EXPECT_EQ(d.result, CodecResult::ok);
    Bytes expected;
    for (int i = 0; i < 31; ++i) expected.insert(expected.end(), {'a', 'b'});
    expected.insert(expected.end(), 3, 'b');
    EXPECT_EQ(d.bytes, expected);
}

TEST(Lh1Decoder, TruncationAndAbsurdSizesEndWithBoundedOutput) {
    const Bytes archive = readFile(sharedFixture("lzh/LH113.LZH"));
    const PackedMember m = lhaMembers(archive).at(2);
    for (std::size_t cut = 0; cut < m.data.size(); cut += cut < 40 ? 1 : 397) {
        const Decoded d = runLh1(m.data.first(cut), m.unpackedSize);
        EXPECT_TRUE(d.result == CodecResult::truncated || d.result == CodecResult::dataError) << cut;
    }
    const Decoded d = runLh1(m.data, std::uint64_t{1} << 40);
    EXPECT_TRUE(d.result == CodecResult::truncated || d.result == CodecResult::dataError);
    // The last byte of the stream holds a few padding bits, which may start one more code.
    EXPECT_LE(d.bytes.size(), m.unpackedSize + lh1::kMaxMatch);
    EXPECT_TRUE(std::equal(d.bytes.begin(), d.bytes.begin() + m.unpackedSize, runLh1(m.data, m.unpackedSize).bytes.begin()));
}

TEST(Lh1Decoder, FlippedBitsNeverEscapeTheBuffers) {
    const Bytes packed = readFile(codecFixture("lzh/mixed-random.lh1"));
    std::uint32_t x = 7;
    for (int round = 0; round < 100; ++round) {
        Bytes damaged = packed;
        for (int k = 0; k < 1 + round % 3; ++k) {
            x = x * 1103515245u + 12345u;
            damaged[(x >> 8) % damaged.size()] ^= static_cast<std::uint8_t>(1u << ((x >> 4) % 8));
        }
        (void)runLh1(damaged, 132000);
    }
}

} // namespace
} // namespace varno
