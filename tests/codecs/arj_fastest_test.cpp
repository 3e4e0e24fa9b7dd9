// ARJ method 4: members written by arj, hand-made codes at every prefix length, and
// hostile input.

#include "codecs/arj_fastest.hpp"
#include "codecs/crc.hpp"

#include "lzh_test_support.hpp"

#include <gtest/gtest.h>

namespace varno {
namespace {

using namespace test;

// One ArjFastestState serves every refill of one call; decodeInChunks also checks that the
// reported count matches the sink and stays within unpackedSize.
Decoded runFastest(std::span<const std::uint8_t> input, std::uint64_t unpackedSize, std::size_t chunk = 4096) {
    ArjFastestState state;
    return decodeInChunks(input, unpackedSize, chunk, [&](ByteSource& source, ByteSink& sink) {
        return decodeArjFastest(state, source, sink, unpackedSize, {});
    });
}

// The method's codes, written as the format defines them.
class FastestWriter {
public:
    // A literal is a 0 flag bit and then the byte, first bit highest: 9 bits in all.
    void literal(std::uint8_t b) {
        w.bit(0);
        w.bits(b, 8);
    }
    // The length is sent as value = length - 2 (lengths 3..256): n one-bits, a closing zero unless
    // n is 7, then n bits of value - (2^n - 1). Length 5 gives value 3 and n = 2, so 110 then 00;
    // length 256 gives seven ones and 7 bits of 127.
    void match(unsigned length, unsigned distance) {
        const unsigned value = length - 2;    // 1..254
        unsigned n = 0;
        while (((2u << n) - 1) <= value && n < 7) ++n; // value in [2^n - 1, 2^(n+1) - 1)
        for (unsigned i = 0; i < n; ++i) w.bit(1);
        if (n < 7) w.bit(0);
        w.bits(value - ((1u << n) - 1), n);
        // The position is distance - 1: m one-bits (0..4), a zero unless m is 4, then 9 + m bits
        // of the offset into its range. The ranges are 0..511, 512..1535, 1536..3583, 3584..7679
        // and 7680..15871. Distance 513 gives 10 and then ten zero bits.
        const unsigned position = distance - 1;
        unsigned m = 0;
        while (m < 4 && position >= (1u << (10 + m)) - 512) ++m;
        for (unsigned i = 0; i < m; ++i) w.bit(1);
        if (m < 4) w.bit(0);
        w.bits(position - ((1u << (9 + m)) - 512), 9 + m);
    }
    MsbBitWriter w;
};

// The archive is asked for method 4; members arj stored (method 0) are skipped. The odd chunk of
// 333 bytes splits codes across reads.
TEST(ArjFastestPeers, MembersWrittenByArjComeBackBitForBit) {
    if (!toolAvailable("arj")) GTEST_SKIP() << "arj is not installed";
    TempDir dir;
    const auto sets = roundTripData();
    std::vector<std::string> names;
    for (const NamedData& set : sets) {
        writeFile(dir.path / set.name, set.bytes);
        names.push_back(set.name);
    }
    const auto archive = arjArchive(dir, names, 4);
    ASSERT_TRUE(archive.has_value());
    unsigned compressed = 0;
    for (const PackedMember& m : arjMembers(*archive)) {
        if (m.method == "0") continue;
        ASSERT_EQ(m.method, "4") << m.name;
        const Decoded d = runFastest(m.data, m.unpackedSize, 333);
        EXPECT_EQ(d.result, CodecResult::ok) << m.name;
        EXPECT_EQ(d.bytes.size(), m.unpackedSize) << m.name;
        EXPECT_EQ(crc32(d.bytes), m.crc) << m.name;
        ++compressed;
    }
    EXPECT_GE(compressed, 5u);
}

// The 16000 random literals come first, so that even the largest distance, 15872, reaches into
// bytes already written. The expected output copies byte by byte, so overlapping matches such as
// distance 1 repeat as a decoder would.
TEST(ArjFastestDecoder, EveryPrefixLengthOfLengthsAndPositions) {
    FastestWriter f;
    Bytes expected;
    const Bytes seed = randomBytes(16000, 5);
    for (const std::uint8_t b : seed) f.literal(b);
    expected = seed;
    // Lengths 3..256 hit all eight length prefixes; distances all five position prefixes,
    // including both ends of each range.
    const unsigned lengths[] = {3, 4, 5, 6, 8, 9, 16, 17, 32, 33, 64, 65, 128, 129, 255, 256};
    const unsigned distances[] = {1, 2, 512, 513, 1536, 1537, 3584, 3585, 7680, 7681, 15872};
    std::size_t k = 0;
    for (const unsigned len : lengths) {
        for (const unsigned dist : distances) {
            f.match(len, dist);
            for (unsigned i = 0; i < len; ++i) expected.push_back(expected[expected.size() - dist]);
            // The first condition increments k and the second reads the new value, so the literal
            // and its expected byte stay paired after every third match.
            if (++k % 3 == 0) f.literal(static_cast<std::uint8_t>(k));
            if (k % 3 == 0) expected.push_back(static_cast<std::uint8_t>(k));
        }
    }
    const Bytes input = f.w.finish();
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
        const Decoded d = runFastest(input, expected.size(), chunk);
        EXPECT_EQ(d.result, CodecResult::ok);
        EXPECT_TRUE(d.bytes == expected) << chunk;
    }
}

TEST(ArjFastestDecoder, HostileInput) {
    {
        FastestWriter f;
        f.literal('a');
        f.match(3, 2);
        // The match asks for distance 2 when only one byte exists.
        EXPECT_EQ(runFastest(f.w.finish(), 4).result, CodecResult::dataError) << "before the first byte";
    }
    {
        FastestWriter f;
        f.literal('a');
        f.match(256, 1);
        const Decoded d = runFastest(f.w.finish(), 100);
        // The match of 256 would pass the declared size of 100, so the output stops at exactly 100
        // bytes of 'a'.
        EXPECT_EQ(d.result, CodecResult::ok) << "a match crossing the size is cut";
        EXPECT_EQ(d.bytes, Bytes(100, 'a'));
    }
    {
        FastestWriter f;
        for (int i = 0; i < 10; ++i) f.literal('b');
        const Decoded d = runFastest(f.w.finish(), 1000);
        EXPECT_EQ(d.result, CodecResult::truncated) << "input ends early";
        EXPECT_LE(d.bytes.size(), 16u); // ten literals and what the padding bits can say
    }
    {
        // All-ones input: longest length and position codes, each reaching before the start.
        EXPECT_EQ(runFastest(Bytes(64, 0xFF), 1 << 20).result, CodecResult::dataError);
        // All-zero input: literals of 0 until the input ends.
        const Decoded d = runFastest(Bytes(90, 0), std::uint64_t{1} << 40);
        // Zero bits read as flag 0 plus a zero byte each time, and the output size is huge, so
        // only the input's end stops the decoding.
        EXPECT_EQ(d.result, CodecResult::truncated);
        // 90 bytes are 720 bits, which make 80 whole 9-bit literals.
        EXPECT_EQ(d.bytes.size(), 80u); // 720 bits of 9-bit literals
    }
    // A linear congruential step picks pseudo-random start offsets into random data; only a clean
    // return is required, so the results are dropped.
    std::uint32_t x = 3;
    const Bytes random = randomBytes(5000, 8);
    for (int round = 0; round < 200; ++round) {
        x = x * 1103515245u + 12345u;
        (void)runFastest(std::span(random).subspan(x % 4000), 20000);
    }
}

} // namespace
} // namespace varno
