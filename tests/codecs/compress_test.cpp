// compress (.Z) files: the peer's output at every code width decodes byte for byte as
// uncompress decodes it, tables that fill and clear included; the test encoder's streams
// (no block mode, clears at chosen codes) agree with uncompress too; malformed headers and
// codes fail with their results; truncation never grows the output.

#include "codecs/unix_compress.hpp"

#include "arc_test_support.hpp"

#include <gtest/gtest.h>

namespace varno {
namespace {

struct Unz {
    DecodeOutcome outcome;
    Bytes bytes;
    std::uint64_t clears = 0;
};

Unz runUncompress(std::span<const std::uint8_t> z, std::size_t chunk = 65536, const DecodeOptions& options = {}) {
    LzwState state;
    ChunkedSource source(z, chunk);
    VectorSink sink;
    Unz u;
    u.outcome = uncompressZ(state, source, sink, options);
    u.bytes = sink.bytes();
    u.clears = state.clearCodes;
    EXPECT_EQ(u.outcome.unpackedBytes, u.bytes.size());
    return u;
}

// Text, then noise that fills any table and makes compress clear it, then text again.
Bytes mixedData() {
    Bytes data = textBytes(200000, 21);
    const Bytes noise = randomBytes(100000, 22);
    const Bytes more = textBytes(150000, 23);
    data.insert(data.end(), noise.begin(), noise.end());
    data.insert(data.end(), more.begin(), more.end());
    return data;
}

std::optional<Bytes> peerCompress(const Bytes& data, unsigned bits) {
    if (!toolAvailable("compress")) return std::nullopt;
    TempDir dir;
    writeFile(dir.path / "in", data);
    const test::ProgramResult r =
        test::runProgram("compress", {"-c", "-b", std::to_string(bits), (dir.path / "in").string()}, "</dev/null");
    if (r.exitCode != 0 && r.exitCode != 2) return std::nullopt; // 2: "no savings", still written
    return Bytes(r.out.begin(), r.out.end());
}

std::optional<Bytes> peerUncompress(const Bytes& z) { return peerDecode("uncompress", {"-c"}, z, "in.Z"); }

// What uncompress writes before it stops, and whether it accepted the file.
struct PeerRun {
    Bytes out;
    bool ok = false;
};

std::optional<PeerRun> peerUncompressAnyway(const Bytes& z) {
    if (!toolAvailable("uncompress")) return std::nullopt;
    TempDir dir;
    writeFile(dir.path / "in.Z", z);
    const test::ProgramResult r = test::runProgram("uncompress", {"-c", (dir.path / "in.Z").string()}, "</dev/null");
    return PeerRun{Bytes(r.out.begin(), r.out.end()), r.exitCode == 0};
}

class CompressWidths : public ::testing::TestWithParam<unsigned> {};

// Byte for byte what uncompress writes, and the same verdict. At 9 bits that includes a
// refusal: ncompress's compress -b9 keeps 9-bit codes once its table is full, while
// uncompress (and gzip -d, and this decoder) move on to 10-bit codes there, as the original
// programs did; such a file decodes up to the first full table and then fails. Files that
// follow the original rule at 9 bits come from the test encoder below.
TEST_P(CompressWidths, PeerFileDecodesAsUncompressDoesAndClearsItsTable) {
    const unsigned bits = GetParam();
    const Bytes data = mixedData();
    const std::optional<Bytes> z = peerCompress(data, bits);
    if (!z) GTEST_SKIP() << "compress is not installed";
    ASSERT_GE(z->size(), 3u);
    EXPECT_EQ((*z)[2] & 0x1F, static_cast<int>(bits));
    const std::optional<PeerRun> reference = peerUncompressAnyway(*z);
    if (!reference) GTEST_SKIP() << "uncompress is not installed";
    if (bits > 9) {
        ASSERT_TRUE(reference->ok);
        ASSERT_TRUE(reference->out == data);
    }

    for (const std::size_t chunk : {std::size_t{7}, std::size_t{65536}}) {
        SCOPED_TRACE("read size " + std::to_string(chunk));
        const Unz u = runUncompress(*z, chunk);
        EXPECT_EQ(u.outcome.ok(), reference->ok);
        EXPECT_TRUE(u.bytes == reference->out) << u.bytes.size() << " bytes here, " << reference->out.size()
                                               << " from uncompress";
        if (!reference->ok) continue;
        EXPECT_EQ(u.outcome.packedBytes, z->size());
        EXPECT_GT(u.clears, 0u) << "the table never filled and cleared";
    }
}

INSTANTIATE_TEST_SUITE_P(Bits, CompressWidths, ::testing::Range(9u, 17u));

TEST(Compress, SmallPeerFilesDecodeAtEveryReadSize) {
    for (const Bytes& data : {Bytes{}, Bytes{'a'}, Bytes(1000, 'a'), textBytes(5000, 1), randomBytes(3000, 2)}) {
        const std::optional<Bytes> z = peerCompress(data, 16);
        if (!z) GTEST_SKIP() << "compress is not installed";
        for (const std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{4096}}) {
            const Unz u = runUncompress(*z, chunk);
            ASSERT_EQ(u.outcome.result, CodecResult::ok) << data.size() << " bytes, read size " << chunk;
            EXPECT_TRUE(u.bytes == data);
        }
    }
}

// The test encoder's streams, checked by uncompress: block mode off (256 is an ordinary
// code), and clears placed right after width changes, inside groups and at group ends.
TEST(Compress, HandPlacedClearsAndNoBlockModeAgreeWithUncompress) {
    const Bytes data = mixedData();
    struct Case {
        const char* what;
        test::LzwEncodeOptions options;
    };
    const Case cases[] = {
        {"no block mode, 16 bits", {16, false, 0, {}}},
        {"no block mode, 9 bits", {9, false, 0, {}}},
        {"clears at odd codes, 12 bits", {12, true, 0, {1, 2, 255, 256, 257, 600, 1799, 1800, 5003, 20000}}},
        {"clear after the first code, 9 bits", {9, true, 0, {1, 9, 17, 30}}},
        {"clear soon after filling, 9 bits", {9, true, 300, {}}},
        {"clear soon after filling, 13 bits", {13, true, 50, {}}},
        {"clear soon after filling, 16 bits", {16, true, 1, {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const test::EncodedBytes z = test::compressEncode(data, c.options);
        const Unz u = runUncompress(z, 5);
        ASSERT_EQ(u.outcome.result, CodecResult::ok);
        EXPECT_TRUE(u.bytes == data);
        if (c.options.clearCode) {
            EXPECT_GT(u.clears, 0u);
        }
        const std::optional<Bytes> reference = peerUncompress(z);
        if (!reference && !toolAvailable("uncompress")) continue;
        ASSERT_TRUE(reference.has_value());
        EXPECT_TRUE(*reference == data);
    }
}

// Codes written by hand: a .Z header, then (code, width) pairs.
Bytes zCodes(std::uint8_t flags, std::initializer_list<std::pair<unsigned, unsigned>> codes) {
    test::DeflateWriter w;
    for (const std::uint8_t b : {std::uint8_t{0x1F}, std::uint8_t{0x9D}, flags}) w.byte(b);
    for (auto [code, width] : codes) w.bits(code, width);
    return w.finish();
}

TEST(Compress, MalformedStreams) {
    struct Case {
        const char* what;
        Bytes z;
        CodecResult result;
        std::string text;
    };
    const Case cases[] = {
        {"empty file", {}, CodecResult::truncated, ""},
        {"magic only", {0x1F, 0x9D}, CodecResult::truncated, ""},
        {"wrong magic", {0x1F, 0x8B, 0x90, 'a'}, CodecResult::dataError, ""},
        {"17-bit codes", {0x1F, 0x9D, 0x91, 'a', 0}, CodecResult::unsupportedMethod, ""},
        {"8-bit codes", {0x1F, 0x9D, 0x88, 'a', 0}, CodecResult::dataError, ""},
        {"header only", {0x1F, 0x9D, 0x90}, CodecResult::ok, ""},
        {"code used in its own step", zCodes(0x90, {{'a', 9}, {257, 9}, {258, 9}}), CodecResult::ok, "aaaaaa"},
        {"code past the next free one", zCodes(0x90, {{'a', 9}, {258, 9}}), CodecResult::dataError, "a"},
        {"first code a string", zCodes(0x90, {{300, 9}}), CodecResult::dataError, ""},
        {"first code the clear", zCodes(0x90, {{256, 9}, {0, 32}, {0, 31}, {'a', 9}}), CodecResult::ok, "a"},
        {"string right after a clear", zCodes(0x90, {{'a', 9}, {'b', 9}, {256, 9}, {0, 27}, {0, 18}, {257, 9}}),
         CodecResult::dataError, "ab"},
        {"clear code in no block mode is a string", zCodes(0x10, {{'a', 9}, {'b', 9}, {256, 9}}), CodecResult::ok, "abab"},
        {"bits left over shorter than a code", zCodes(0x90, {{'a', 9}, {'b', 9}, {0x3F, 6}}), CodecResult::ok, "ab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::size_t chunk : {std::size_t{1}, std::size_t{4096}}) {
            const Unz u = runUncompress(c.z, chunk);
            EXPECT_EQ(u.outcome.result, c.result);
            EXPECT_EQ(std::string(u.bytes.begin(), u.bytes.end()), c.text);
        }
    }
}

// A 9-bit table fills after 257 codes (no block mode: strings from 256), the reader moves on
// to 10-bit codes, and 512 (the code a full table would define next) names nothing.
TEST(Compress, FullNineBitTableDefinesNoFurtherCode) {
    auto file = [](unsigned lastCode) {
        test::DeflateWriter w;
        for (const std::uint8_t b : {std::uint8_t{0x1F}, std::uint8_t{0x9D}, std::uint8_t{0x09}}) w.byte(b);
        for (unsigned i = 0; i < 257; ++i) w.bits(i % 251, 9);
        w.bits(0, 32); // the rest of the last 9-bit group: 7 codes
        w.bits(0, 31);
        w.bits(lastCode, 10);
        return w.finish();
    };
    const Unz good = runUncompress(file(300));
    EXPECT_EQ(good.outcome.result, CodecResult::ok);
    EXPECT_EQ(good.bytes.size(), 257u + 2u); // 300 is the string 2C 2D
    const Unz past = runUncompress(file(512));
    EXPECT_EQ(past.outcome.result, CodecResult::dataError);
    EXPECT_EQ(past.bytes.size(), 257u);
    if (const std::optional<PeerRun> reference = peerUncompressAnyway(file(300))) {
        EXPECT_TRUE(reference->ok);
        EXPECT_TRUE(reference->out == good.bytes);
    }
}

TEST(Compress, TruncatedFilesDecodeToAPrefixAndDamagedOnesStayBounded) {
    const Bytes data = textBytes(20000, 5);
    const test::EncodedBytes z = test::compressEncode(data, {12, true, 0, {700, 1500}});
    for (std::size_t cut = 0; cut < z.size(); cut += 1 + cut / 16) {
        const Unz u = runUncompress(std::span<const std::uint8_t>(z).first(cut), 3);
        ASSERT_TRUE(u.outcome.result == CodecResult::ok || u.outcome.result == CodecResult::truncated) << cut;
        ASSERT_LE(u.bytes.size(), data.size());
        EXPECT_TRUE(std::equal(u.bytes.begin(), u.bytes.end(), data.begin())) << "cut at " << cut;
    }
    DecodeOptions capped;
    capped.unpackedLimit = 1u << 20;
    std::uint32_t x = 99;
    for (int round = 0; round < 300; ++round) {
        Bytes damaged(z.begin(), z.end());
        for (int flips = 0; flips < 1 + round % 4; ++flips) {
            x = x * 1103515245u + 12345u;
            const std::size_t at = 3 + (x >> 8) % (damaged.size() - 3);
            damaged[at] ^= static_cast<std::uint8_t>(1u << ((x >> 4) % 8));
        }
        const Unz u = runUncompress(damaged, 4096, capped);
        ASSERT_LE(u.bytes.size(), capped.unpackedLimit);
    }
}

TEST(Compress, OutputCapSinkFailureProgressAndCancel) {
    const Bytes data = textBytes(300000, 8);
    const test::EncodedBytes z = test::compressEncode(data, {16, true, 0, {}});

    DecodeOptions capped;
    capped.unpackedLimit = 100000;
    const Unz full = runUncompress(z, 4096, capped);
    EXPECT_EQ(full.outcome.result, CodecResult::outputFull);
    EXPECT_EQ(full.bytes.size(), 100000u);
    EXPECT_TRUE(std::equal(full.bytes.begin(), full.bytes.end(), data.begin()));

    {
        LzwState state;
        MemorySource source(z);
        FailingSink sink(40000);
        EXPECT_EQ(uncompressZ(state, source, sink, {}).result, CodecResult::writeError);
    }

    std::vector<unsigned> percents;
    DecodeOptions progress;
    progress.progressTotal = z.size();
    progress.onProgress = [&](unsigned p) { percents.push_back(p); };
    EXPECT_EQ(runUncompress(z, 4096, progress).outcome.result, CodecResult::ok);
    ASSERT_FALSE(percents.empty());
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    EXPECT_EQ(percents.back(), 100u);

    int asked = 0;
    DecodeOptions cancel;
    cancel.cancelRequested = [&] { return ++asked == 3; };
    const Unz cancelled = runUncompress(z, 4096, cancel);
    EXPECT_EQ(cancelled.outcome.result, CodecResult::cancelled);
    EXPECT_LT(cancelled.bytes.size(), data.size());
}

} // namespace
} // namespace varno
