/*
 * Tests for inflate, run through inflateChunked, which decodes a byte span with a fresh
 * InflateState and collects the output in a VectorSink. The groups cover gzip-made streams checked
 * against gzip's trailer, committed fixtures with a recorded length and CRC, hand-built streams
 * from DeflateWriter that are rare but valid, a table of malformed streams with the CodecResult
 * each must give, and the window's duties: limit, sink failure, pending bytes, progress and
 * cancel. Most cases repeat over several read sizes, and the same stream must give the same bytes
 * at each of them. Tests that need the gzip tool skip when it is absent.
 */
#include "codecs/inflate.hpp"

#include "codec_test_support.hpp"
#include "deflate_writer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

namespace varno {
namespace {

using test::DeflateWriter;

// The result of one decode: the outcome inflate returned and every byte that reached the sink.
struct Decoded {
    DecodeOutcome outcome;
    Bytes bytes;
};

// Runs inflate on input fed by a ChunkedSource made from chunk. Rules default to archiveManager,
// so tests of the ZIP engine must pass its rules explicitly. The sink's bytes are moved out after
// inflate returns.
Decoded inflateChunked(std::span<const std::uint8_t> input, std::size_t chunk, const DecodeOptions& options = {},
                       const InflateRules& rules = InflateRules::archiveManager()) {
    InflateState state;
    ChunkedSource source(input, chunk);
    VectorSink sink;
    Decoded d;
    d.outcome = inflate(state, source, sink, options, rules);
    d.bytes = std::move(sink.bytes());
    return d;
}

// Read sizes for each decode. 1 << 20 is 1,048,576 bytes, larger than any stream generated in this
// file, so the list runs from byte-at-a-time reads up to a single read.
const std::size_t kChunks[] = {1, 3, 7, 4096, 1 << 20};

// ---- streams made by gzip: decoded length and CRC must match gzip's own trailer ----------

struct CorpusCase {
    std::string name;
    std::function<Bytes()> make;
};

// Repeats one random unit of period bytes, seeded with the period itself, and cuts the last copy
// short. For period 32767 and total 100000, three full copies give 98,301 bytes, then 1,699 more
// bytes finish the data.
Bytes repeatedRandom(std::size_t period, std::size_t total) {
    const Bytes unit = randomBytes(period, static_cast<std::uint32_t>(period));
    Bytes b;
    while (b.size() < total) b.insert(b.end(), unit.begin(), unit.begin() + static_cast<std::ptrdiff_t>(std::min(period, total - b.size())));
    return b;
}

// Each make builds its data only when a test instance runs it, so the table stays cheap to
// construct.
const CorpusCase kCorpus[] = {
    {"empty", [] { return Bytes{}; }},
    {"oneByte", [] { return Bytes{0x41}; }},
    {"run", [] { return Bytes(300000, 'a'); }},
    {"text", [] { return textBytes(200000, 1); }},
    {"random", [] { return randomBytes(100000, 2); }},
    {"smallAlphabet", [] {
         Bytes b = randomBytes(150000, 3);
         // Keeping only the low four bits leaves 16 distinct byte values.
         for (auto& c : b) c &= 0x0F;
         return b;
     }},
    // Matches at the window's edge: period 32767 and 32768 are reachable, 32769 is not.
    {"period32767", [] { return repeatedRandom(32767, 100000); }},
    {"period32768", [] { return repeatedRandom(32768, 100000); }},
    {"period32769", [] { return repeatedRandom(32769, 100000); }},
};

// Parameter: an index into kCorpus and a gzip compression level.
class InflateGzipCorpus : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(InflateGzipCorpus, MatchesGzipTrailerAtEveryReadSize) {
    if (!toolAvailable("gzip")) GTEST_SKIP() << "gzip is not installed";
    const auto& c = kCorpus[std::get<0>(GetParam())];
    const int level = std::get<1>(GetParam());
    const Bytes data = c.make();
    // gzipDeflate gives the raw deflate data together with the length and CRC from gzip's own
    // trailer, which the decode is checked against.
    const auto gz = gzipDeflate(data, level);
    ASSERT_TRUE(gz.has_value());
    for (const std::size_t chunk : kChunks) {
        SCOPED_TRACE("read size " + std::to_string(chunk));
        const Decoded d = inflateChunked(gz->deflate, chunk);
        ASSERT_EQ(d.outcome.result, CodecResult::ok);
        EXPECT_EQ(d.outcome.unpackedBytes, gz->size);
        EXPECT_EQ(d.outcome.crc32, gz->crc);
        // packedBytes equal to the stream's length shows the decoder consumed exactly the deflate
        // data.
        EXPECT_EQ(d.outcome.packedBytes, gz->deflate.size());
        ASSERT_TRUE(d.bytes == data);
    }
}

// Every corpus case runs at levels 1, 6 and 9. With nine cases that makes 27 instances, named like
// "period32768_level9".
INSTANTIATE_TEST_SUITE_P(Corpus, InflateGzipCorpus,
                         ::testing::Combine(::testing::Range(0, static_cast<int>(std::size(kCorpus))),
                                            ::testing::Values(1, 6, 9)),
                         [](const auto& p) {
                             return kCorpus[std::get<0>(p.param)].name + "_level" +
                                    std::to_string(std::get<1>(p.param));
                         });

// ---- committed fixtures: {stream, expected length, CRC} ----------------------------------

struct FixtureCase {
    const char* file;
    std::uint32_t size;
    std::uint32_t crc;
};

class InflateFixture : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(InflateFixture, DecodesToRecordedLengthAndCrc) {
    // Fixtures are read from the codecs folder under VARNO_FIXTURES_DIR.
    const Bytes input = readFile(std::filesystem::path(VARNO_FIXTURES_DIR) / "codecs" / GetParam().file);
    // An empty read cannot be a valid stream, so it stops the test before any decode.
    ASSERT_FALSE(input.empty());
    for (const std::size_t chunk : kChunks) {
        SCOPED_TRACE("read size " + std::to_string(chunk));
        const Decoded d = inflateChunked(input, chunk);
        ASSERT_EQ(d.outcome.result, CodecResult::ok);
        EXPECT_EQ(d.outcome.unpackedBytes, GetParam().size);
        EXPECT_EQ(d.outcome.crc32, GetParam().crc);
        // The CRC is also computed over the bytes actually written, so a correct reported checksum
        // cannot hide wrong output.
        EXPECT_EQ(crc32(d.bytes), GetParam().crc);
    }
}

// The empty fixture expects CRC 0, which is the CRC-32 of zero bytes.
INSTANTIATE_TEST_SUITE_P(Fixtures, InflateFixture,
                         ::testing::Values(FixtureCase{"empty.deflate", 0, 0x00000000u},
                                           FixtureCase{"short-fixed.deflate", 45, 0xEB50CC6Au},
                                           FixtureCase{"text-dynamic.deflate", 70000, 0x695F5FAAu},
                                           FixtureCase{"multi-block.deflate", 172000, 0x3F72851Du},
                                           FixtureCase{"stored.deflate", 20000, 0xE213F5F7u}));

// ---- hand-made streams: rare but valid ------------------------------------------------------

std::vector<std::uint8_t> literalLengths288() {
    // 256 nine-bit and 32 six-bit codes: complete, and every one of the 288 symbols has a code.
    std::vector<std::uint8_t> l(288, 9);
    // Code space used: 256 × 2^-9 = 1/2 plus 32 × 2^-6 = 1/2, exactly 1.
    std::fill(l.begin() + 256, l.end(), 6);
    return l;
}

// A final dynamic block using the 288 literal lengths above and distanceCodes five-bit distance
// codes. 32 codes fill the space exactly (32 × 2^-5 = 1); 30 leave it incomplete.
Bytes helloWithAllCodes(unsigned distanceCodes) {
    DeflateWriter w;
    w.dynamicHeader(true, literalLengths288(), std::vector<std::uint8_t>(distanceCodes, 5));
    for (char c : std::string("hello")) w.dynamicSymbol(static_cast<unsigned char>(c));
    // Symbol 257 means length 3 and has no extra bits.
    w.dynamicSymbol(257); // length 3
    w.dynamicDistance(4); // distance 5 (+ one extra bit of 0): "hel"
    // The extra bit for distance code 4: 0 keeps the distance at 5, which reaches back to the 'h'
    // of "hello".
    w.bits(0, 1);
    w.dynamicSymbol(256);
    return w.finish();
}

// The same bytes decode under archiveManager rules but give badLengths under zipEngine rules.
TEST(InflateRulesTest, ArchiveManagerAccepts288And32CodesTheZipEngineDoesNot) {
    const Bytes stream = helloWithAllCodes(32);
    const Decoded am = inflateChunked(stream, 3);
    ASSERT_EQ(am.outcome.result, CodecResult::ok);
    EXPECT_EQ(std::string(am.bytes.begin(), am.bytes.end()), "hellohel");
    EXPECT_EQ(inflateChunked(stream, 3, {}, InflateRules::zipEngine()).outcome.result, CodecResult::badLengths);
    // 288 literal codes but 30 distance codes: still too many literal codes for the ZIP engine.
    EXPECT_EQ(inflateChunked(helloWithAllCodes(30), 3, {}, InflateRules::zipEngine()).outcome.result,
              CodecResult::badLengths);
}

TEST(InflateEdgeTest, StoredBlockOfLengthZeroWritesNothingAndDecodingGoesOn) {
    // A non-final stored block with LEN 0 and NLEN 0xFFFF (its ones' complement), followed by a
    // final fixed block holding "ok".
    DeflateWriter w;
    w.bits(0, 1);
    w.bits(0, 2);
    // Stored blocks begin on a byte boundary, so the 3 header bits are padded before LEN.
    w.alignToByte();
    w.bits(0, 16);
    w.bits(0xFFFF, 16);
    w.bits(1, 1);
    w.bits(1, 2);
    w.fixedSymbol('o');
    w.fixedSymbol('k');
    w.fixedSymbol(256);
    // Read size 1 makes each header field arrive in a separate read.
    const Decoded d = inflateChunked(w.finish(), 1);
    ASSERT_EQ(d.outcome.result, CodecResult::ok);
    EXPECT_EQ(std::string(d.bytes.begin(), d.bytes.end()), "ok");
}

// A stored block of 40,000 random bytes, then fixed-block matches at distance 1 and at the
// full 32,768, reaching back across a window flush.
TEST(InflateEdgeTest, DistanceOneAndFullWindowDistanceAcrossAFlush) {
    const Bytes head = randomBytes(40000, 9);
    DeflateWriter w;
    // Writes two non-final stored blocks of 20,000 bytes each. NLEN is the ones' complement of
    // LEN, kept to 16 bits.
    for (std::size_t off = 0; off < head.size(); off += 20000) {
        w.bits(0, 1);
        w.bits(0, 2);
        w.alignToByte();
        w.bits(20000, 16);
        w.bits(~20000u & 0xFFFF, 16);
        for (std::size_t i = 0; i < 20000; ++i) w.byte(head[off + i]);
    }
    w.bits(1, 1);
    w.bits(1, 2);
    // Code 285 means length 258 and has no extra bits. Distance code 0 repeats the last byte.
    w.fixedSymbol(285); // length 258
    w.fixedDistance(0); // distance 1
    w.fixedSymbol(285);
    // Distance code 29 has base 24577 and 13 extra bits. 32768 − 24577 = 8191, the largest 13-bit
    // value, so the distance is the full 32,768.
    w.fixedDistance(29); // distance 24577 + 13 extra bits
    w.bits(32768 - 24577, 13);
    w.fixedSymbol(256);
    Bytes expected = head;
    for (int i = 0; i < 258; ++i) expected.push_back(head.back());
    // expected grows inside the loop, so each copy reads the byte exactly 32,768 back from its own
    // position, overlapping byte by byte just as the decoder copies. The first copy reads index
    // 40,258 − 32,768 = 7,490, which lies in head.
    for (int i = 0; i < 258; ++i) expected.push_back(expected[expected.size() - 32768]);
    const Bytes stream = w.finish();
    for (const std::size_t chunk : kChunks) {
        const Decoded d = inflateChunked(stream, chunk);
        ASSERT_EQ(d.outcome.result, CodecResult::ok);
        ASSERT_TRUE(d.bytes == expected) << "read size " << chunk;
    }
}

// Longest matches that fill the window's pending half exactly (2 + 127 * 258 = 32,768 bytes),
// then literals: the byte after a full half must go to a flushed window, not past its end.
TEST(InflateEdgeTest, LiteralRightAfterAMatchThatFillsTheWindow) {
    DeflateWriter w;
    w.bits(1, 1);
    w.bits(1, 2);
    // Two literals followed by 127 matches of 258 give 2 + 32,766 = 32,768 bytes of output.
    Bytes expected = {'b', 'a'};
    w.fixedSymbol('b');
    w.fixedSymbol('a');
    for (int i = 0; i < 127; ++i) {
        w.fixedSymbol(285); // length 258
        w.fixedDistance(0); // distance 1
        expected.insert(expected.end(), 258, 'a');
    }
    for (int i = 0; i < 40; ++i) {
        // Cycles 'z' down to 'a', then wraps around to 'z' again.
        const auto c = static_cast<std::uint8_t>('z' - i % 26);
        w.fixedSymbol(c);
        expected.push_back(c);
    }
    w.fixedSymbol(256);
    const Bytes stream = w.finish();
    for (const std::size_t chunk : kChunks) {
        const Decoded d = inflateChunked(stream, chunk);
        ASSERT_EQ(d.outcome.result, CodecResult::ok) << "read size " << chunk;
        ASSERT_TRUE(d.bytes == expected) << "read size " << chunk;
    }
}

TEST(InflateEdgeTest, SingleOneBitDistanceCodeAndEmptyDistanceCodeAreAccepted) {
    // Literal lengths: 'a' gets 1 bit, symbols 256 and 257 get 2 bits each. 1/2 + 1/4 + 1/4 = 1,
    // so the literal code is complete, and the vector has 258 entries.
    std::vector<std::uint8_t> lit(257, 0);
    lit['a'] = 1;
    lit[256] = 2;
    lit.push_back(2); // 257: length 3
    {
        DeflateWriter w;
        std::vector<std::uint8_t> dist(1, 1); // one distance code of one bit: incomplete, allowed
        w.dynamicHeader(true, lit, dist);
        w.dynamicSymbol('a');
        w.dynamicSymbol(257);
        // After 'a', length 3 at distance 1 repeats it three times, giving "aaaa".
        w.dynamicDistance(0);
        w.dynamicSymbol(256);
        const Decoded d = inflateChunked(w.finish(), 7);
        ASSERT_EQ(d.outcome.result, CodecResult::ok);
        EXPECT_EQ(std::string(d.bytes.begin(), d.bytes.end()), "aaaa");
    }
    {
        DeflateWriter w;
        // Zero distance codes are accepted here because the block holds no match.
        w.dynamicHeader(true, lit, std::vector<std::uint8_t>(1, 0)); // no distance code at all
        w.dynamicSymbol('a');
        w.dynamicSymbol(256);
        const Decoded d = inflateChunked(w.finish(), 7);
        ASSERT_EQ(d.outcome.result, CodecResult::ok);
        EXPECT_EQ(std::string(d.bytes.begin(), d.bytes.end()), "a");
    }
}

// ---- malformed streams and the result each must give --------------------------------------

struct MalformedCase {
    // Name used for the instantiated test.
    const char* name;
    std::function<Bytes()> make;
    CodecResult expected;
    // Defaults to archiveManager, so only cases about the ZIP engine set it.
    InflateRules rules = InflateRules::archiveManager();
};

// BFINAL 1 and BTYPE 1 (fixed Huffman).
void fixedHeader(DeflateWriter& w) {
    w.bits(1, 1);
    w.bits(1, 2);
}

Bytes padded(DeflateWriter& w) {
    // Enough trailing bytes that no error is mistaken for running out of input.
    for (int i = 0; i < 8; ++i) w.byte(0);
    return w.finish();
}

// blockType3: 0x07 sets BFINAL and the reserved BTYPE 3, and 0xFF does the same.
// storedLengthMismatch: LEN 5 with NLEN 0xF0FA, not the 0xFFFA that would match.
// endsInsideStoredBlock: LEN 16 and a matching NLEN, but only 2 data bytes.
// endsInsideDynamicHeader: 0x05 starts a final dynamic block whose header is cut off.
// noFinalBlock: a non-final fixed block that ends at once, and nothing follows it.
const MalformedCase kMalformed[] = {
    {"blockType3", [] { return Bytes{0x07, 0, 0, 0, 0, 0, 0, 0}; }, CodecResult::badBlock},
    {"allOnes", [] { return Bytes(16, 0xFF); }, CodecResult::badBlock},
    {"storedLengthMismatch", [] { return Bytes{0x01, 0x05, 0x00, 0xFA, 0xF0, 'a', 'b', 'c', 'd', 'e'}; },
     CodecResult::badBlock},
    {"fixedLiteral286", [] {
         DeflateWriter w;
         fixedHeader(w);
         // fixedSymbol has an eight-bit code for 286, but 286 is not a valid literal/length
         // symbol.
         w.fixedSymbol(286);
         return padded(w);
     }, CodecResult::badBlock},
    {"fixedDistance30", [] {
         DeflateWriter w;
         fixedHeader(w);
         w.fixedSymbol('x');
         w.fixedSymbol(257);
         // Five-bit codes 30 and 31 exist in the fixed distance code but are not valid distances.
         w.fixedDistance(30);
         return padded(w);
     }, CodecResult::badBlock},
    {"distanceBeforeStart", [] {
         DeflateWriter w;
         fixedHeader(w);
         w.fixedSymbol('x');
         w.fixedSymbol(257);
         w.fixedDistance(1); // distance 2, one byte produced
         return padded(w);
     }, CodecResult::badBlock},
    {"matchAsFirstSymbol", [] {
         DeflateWriter w;
         fixedHeader(w);
         // A match before any output has nothing to copy from.
         w.fixedSymbol(257);
         w.fixedDistance(0);
         return padded(w);
     }, CodecResult::badBlock},
    {"dynamicMatchWithEmptyDistanceCode", [] {
         DeflateWriter w;
         std::vector<std::uint8_t> lit(258, 0);
         lit['a'] = 1;
         lit[256] = 2;
         lit[257] = 2;
         w.dynamicHeader(true, lit, std::vector<std::uint8_t>(1, 0));
         w.dynamicSymbol('a');
         // A length symbol whose distance must come from a distance code with no codes at all.
         w.dynamicSymbol(257);
         return padded(w);
     }, CodecResult::incompleteCodeSet},
    {"dynamicUsesLiteral287", [] {
         DeflateWriter w;
         w.dynamicHeader(true, literalLengths288(), std::vector<std::uint8_t>(30, 5));
         // 287 has a code in this complete set but is not a valid symbol, and the expected result
         // is incompleteCodeSet.
         w.dynamicSymbol(287);
         return padded(w);
     }, CodecResult::incompleteCodeSet},
    {"dynamicUsesDistance31", [] {
         DeflateWriter w;
         w.dynamicHeader(true, literalLengths288(), std::vector<std::uint8_t>(32, 5));
         w.dynamicSymbol('a');
         w.dynamicSymbol(257);
         // Distance 31 likewise has a code among the 32 five-bit codes.
         w.dynamicDistance(31);
         return padded(w);
     }, CodecResult::incompleteCodeSet},
    {"incompleteLiteralCode", [] {
         DeflateWriter w;
         std::vector<std::uint8_t> lit(257, 0);
         lit['a'] = 2;
         lit[256] = 2; // two codes of two bits: half the code space unused
         w.dynamicHeader(true, lit, std::vector<std::uint8_t>(1, 1));
         return padded(w);
     }, CodecResult::incompleteCodeSet},
    {"oversubscribedLiteralCode", [] {
         DeflateWriter w;
         std::vector<std::uint8_t> lit(257, 0);
         // Three one-bit codes need 3 × 1/2 = 1.5 of the code space.
         lit['a'] = lit['b'] = lit[256] = 1;
         w.dynamicHeader(true, lit, std::vector<std::uint8_t>(1, 1));
         return padded(w);
     }, CodecResult::incompleteCodeSet},
    {"incompleteDistanceCode", [] {
         DeflateWriter w;
         std::vector<std::uint8_t> lit(257, 0);
         lit['a'] = lit[256] = 1;
         // Three two-bit codes fill 3/4 of the space. A single one-bit distance code was accepted
         // earlier, but this one is expected to fail.
         w.dynamicHeader(true, lit, std::vector<std::uint8_t>{2, 2, 2});
         return padded(w);
     }, CodecResult::incompleteCodeSet},
    {"emptyCodeLengthCode", [] {
         DeflateWriter w;
         // HLIT 0 and HDIST 0 mean 257 literal codes and 1 distance code, and HCLEN 0 means 4
         // code-length lengths. The 12 zero bits give all four a length of 0.
         w.bits(1, 1);
         w.bits(2, 2);
         w.bits(0, 5);
         w.bits(0, 5);
         w.bits(0, 4);
         w.bits(0, 12); // four code-length code lengths of 0
         return padded(w);
     }, CodecResult::incompleteCodeSet},
    {"repeatPastTheEnd", [] {
         DeflateWriter w;
         w.bits(1, 1);
         w.bits(2, 2);
         w.bits(0, 5);  // 257 literal codes
         w.bits(0, 5);  // 1 distance code
         w.bits(15, 4); // 19 code-length lengths
         const unsigned order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
         // Symbols 1 and 18 get one bit each: 1 = '0', 18 = '1'.
         for (unsigned s : order) w.bits(s == 18 || s == 1 ? 1 : 0, 3);
         // Code '1' is symbol 18, repeat a zero length; its 7 extra bits of 127 give 11 + 127 =
         // 138 zeros.
         w.code(1, 1);
         w.bits(127, 7); // 138 zeros
         w.code(1, 1);
         // Two repeats give 276 lengths, but only 257 + 1 = 258 are declared.
         w.bits(127, 7); // 276 > 258
         return padded(w);
     }, CodecResult::incompleteCodeSet},
    {"zipEngineRefuses287LiteralCodes", [] {
         DeflateWriter w;
         // 287 literal lengths, sent as HLIT 30.
         std::vector<std::uint8_t> lit(287, 0);
         lit['a'] = lit[256] = 1;
         w.dynamicHeader(true, lit, std::vector<std::uint8_t>(1, 1));
         w.dynamicSymbol('a');
         w.dynamicSymbol(256);
         return w.finish();
     }, CodecResult::badLengths, InflateRules::zipEngine()},
    {"zipEngineRefuses31DistanceCodes", [] {
         DeflateWriter w;
         std::vector<std::uint8_t> lit(257, 0);
         lit['a'] = lit[256] = 1;
         // Only the first of 31 distance codes has a length.
         std::vector<std::uint8_t> dist(31, 0);
         dist[0] = 1;
         w.dynamicHeader(true, lit, dist);
         return w.finish();
     }, CodecResult::badLengths, InflateRules::zipEngine()},
    // Input that ends inside a block: the filler past the end must not keep the block going.
    {"endsInsideFixedBlock", [] {
         DeflateWriter w;
         fixedHeader(w);
         // 20 literals with no end-of-block code.
         for (int i = 0; i < 20; ++i) w.fixedSymbol('z');
         return w.finish();
     }, CodecResult::truncated},
    {"endsInsideStoredBlock", [] { return Bytes{0x01, 0x10, 0x00, 0xEF, 0xFF, 'a', 'b'}; }, CodecResult::truncated},
    {"endsInsideDynamicHeader", [] { return Bytes{0x05, 0x00}; }, CodecResult::truncated},
    {"noFinalBlock", [] { return Bytes{0x02, 0x00}; }, CodecResult::truncated},
    {"emptyInput", [] { return Bytes{}; }, CodecResult::truncated},
};

class InflateMalformed : public ::testing::TestWithParam<MalformedCase> {};

// Every malformed case must give its expected result both with one-byte reads and with a 4096-byte
// read.
TEST_P(InflateMalformed, FailsWithItsResult) {
    const Bytes input = GetParam().make();
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{4096}}) {
        const Decoded d = inflateChunked(input, chunk, {}, GetParam().rules);
        EXPECT_EQ(d.outcome.result, GetParam().expected) << "read size " << chunk;
        // Even on failure, the reported unpacked count must equal the bytes that reached the sink.
        EXPECT_EQ(d.outcome.unpackedBytes, d.bytes.size());
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, InflateMalformed, ::testing::ValuesIn(kMalformed),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(InflateHostileTest, TruncatedInputEndsTheMemberWithTheBytesDecodedSoFar) {
    DeflateWriter w;
    fixedHeader(w);
    for (int i = 0; i < 20; ++i) w.fixedSymbol('z');
    // The comment below covers the bit count: 3 + 20 × 8 = 163 bits, padded to 21 bytes.
    const Decoded d = inflateChunked(w.finish(), 1);
    EXPECT_EQ(d.outcome.result, CodecResult::truncated);
    // 20 eight-bit codes after a 3-bit header fill 163 of 168 bits: all 20 arrive, and the
    // next code would need filler.
    EXPECT_EQ(d.bytes, Bytes(20, 'z'));
}

// ---- the window's own duties: limit, sink failure, pending bytes, progress, cancel --------

class InflateWindow : public ::testing::Test {
protected:
    void SetUp() override {
        if (!toolAvailable("gzip")) GTEST_SKIP() << "gzip is not installed";
        // 300,000 bytes of text at level 6. The window tests below rely on 32,768-byte window
        // writes.
        m_data = textBytes(300000, 5);
        auto gz = gzipDeflate(m_data, 6);
        ASSERT_TRUE(gz.has_value());
        m_stream = gz->deflate;
    }
    Bytes m_data;
    Bytes m_stream;
};

TEST_F(InflateWindow, OutputBeyondTheLimitFailsAndStopsExactlyAtIt) {
    DecodeOptions o;
    // The limit is one byte past 100,000, so stopping exactly at it is observable.
    o.unpackedLimit = 100001;
    const Decoded d = inflateChunked(m_stream, 4096, o);
    EXPECT_EQ(d.outcome.result, CodecResult::outputFull);
    EXPECT_EQ(messageCode(d.outcome.result), 25114);
    ASSERT_EQ(d.bytes.size(), 100001u);
    EXPECT_TRUE(std::equal(d.bytes.begin(), d.bytes.end(), m_data.begin()));
    // A limit equal to the full length is not exceeded, so the decode succeeds.
    o.unpackedLimit = m_data.size();
    EXPECT_EQ(inflateChunked(m_stream, 4096, o).outcome.result, CodecResult::ok);
}

TEST_F(InflateWindow, WritesWholeWindowsAndAFailingSinkEndsTheMember) {
    struct CountingSink final : ByteSink {
        std::vector<std::size_t> writes;
        bool write(std::span<const std::uint8_t> data) override {
            writes.push_back(data.size());
            return true;
        }
    } sink;
    // The same state is reused for the second inflate call below.
    InflateState state;
    MemorySource source(m_stream);
    ASSERT_EQ(inflate(state, source, sink, {}).result, CodecResult::ok);
    // 9 full windows hold 294,912 bytes, so the tenth write carries the remaining 5,088.
    ASSERT_EQ(sink.writes.size(), 10u);
    for (std::size_t i = 0; i + 1 < sink.writes.size(); ++i) EXPECT_EQ(sink.writes[i], 32768u);
    EXPECT_EQ(sink.writes.back(), 300000u - 9 * 32768u);

    FailingSink failing(100000);
    MemorySource again(m_stream);
    const DecodeOutcome r = inflate(state, again, failing, {});
    EXPECT_EQ(r.result, CodecResult::writeError);
    // The expected count is three whole windows, 98,304 bytes, which is below the 100,000 given to
    // FailingSink.
    EXPECT_EQ(r.unpackedBytes, 3u * 32768u);
}

TEST_F(InflateWindow, PendingBytesAreKeptOrDroppedOnErrorAsTheRulesSay) {
    Bytes damaged = m_stream;
    // Half the stream ends inside a block, so both decodes end as truncated.
    damaged.resize(damaged.size() / 2);
    DecodeOptions keep;
    const Decoded kept = inflateChunked(damaged, 4096, keep);
    DecodeOptions drop;
    drop.pendingOnError = PendingOnError::discard;
    const Decoded dropped = inflateChunked(damaged, 4096, drop);
    EXPECT_EQ(kept.outcome.result, CodecResult::truncated);
    EXPECT_EQ(dropped.outcome.result, CodecResult::truncated);
    // With discard, only whole windows are written; keep also writes the partial window pending at
    // the error, so it yields more bytes.
    EXPECT_EQ(dropped.bytes.size() % 32768, 0u);
    EXPECT_GT(kept.bytes.size(), dropped.bytes.size());
    EXPECT_TRUE(std::equal(kept.bytes.begin(), kept.bytes.end(), m_data.begin()));
}

TEST_F(InflateWindow, ProgressRisesInPercentStepsToOneHundred) {
    for (const ProgressBasis basis : {ProgressBasis::packedInput, ProgressBasis::unpackedOutput}) {
        std::vector<unsigned> seen;
        DecodeOptions o;
        o.progressBasis = basis;
        // The total is in the same unit as the basis: packed stream size or unpacked data size.
        o.progressTotal = basis == ProgressBasis::packedInput ? m_stream.size() : m_data.size();
        o.onProgress = [&](unsigned p) { seen.push_back(p); };
        ASSERT_EQ(inflateChunked(m_stream, 4096, o).outcome.result, CodecResult::ok);
        ASSERT_GE(seen.size(), 3u);
        EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
        // Together with the sort check, this means the percentages strictly rise.
        EXPECT_TRUE(std::adjacent_find(seen.begin(), seen.end()) == seen.end()) << "a percentage repeated";
        EXPECT_EQ(seen.back(), 100u);
    }
}

TEST_F(InflateWindow, CancelStopsAtTheNextCheck) {
    int asked = 0;
    DecodeOptions o;
    // Returns true on the second query only.
    o.cancelRequested = [&] { return ++asked == 2; };
    const Decoded d = inflateChunked(m_stream, 4096, o);
    EXPECT_EQ(d.outcome.result, CodecResult::cancelled);
    // The count stays at 2, so once cancelled the decoder asks no more.
    EXPECT_EQ(asked, 2);
    EXPECT_LT(d.bytes.size(), m_data.size());
}

// ---- damaged input: every prefix and many bit flips; no crash, hang or overrun ------------

TEST(InflateDamageTest, EveryPrefixFailsCleanly) {
    if (!toolAvailable("gzip")) GTEST_SKIP() << "gzip is not installed";
    const Bytes data = textBytes(8000, 11);
    const auto gz = gzipDeflate(data, 9);
    ASSERT_TRUE(gz.has_value());
    for (std::size_t cut = 0; cut < gz->deflate.size(); ++cut) {
        // Every prefix from empty up to one byte short must fail, and any bytes already written
        // must match the data's start.
        const Decoded d = inflateChunked(std::span(gz->deflate).first(cut), 7);
        ASSERT_NE(d.outcome.result, CodecResult::ok) << "cut at " << cut;
        ASSERT_TRUE(std::equal(d.bytes.begin(), d.bytes.end(), data.begin())) << "cut at " << cut;
    }
}

TEST(InflateDamageTest, BitFlipsNeverEscapeTheBuffers) {
    if (!toolAvailable("gzip")) GTEST_SKIP() << "gzip is not installed";
    const Bytes data = textBytes(50000, 12);
    const auto gz = gzipDeflate(data, 6);
    ASSERT_TRUE(gz.has_value());
    const Bytes noise = randomBytes(3000, 13);
    for (std::size_t i = 0; i + 1 < noise.size(); i += 2) {
        Bytes damaged = gz->deflate;
        // Two noise bytes give a value up to 65,535, which is scaled and reduced modulo the
        // stream's bit count. For bytes 0x01 and 0x02, 258 × 7919 = 2,043,102, taken modulo size ×
        // 8.
        const std::size_t bit = (noise[i] << 8 | noise[i + 1]) * 7919u % (damaged.size() * 8);
        damaged[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        DecodeOptions o;
        // Caps the output from a corrupted stream at four times the real length.
        o.unpackedLimit = 4 * data.size();
        // Every third flip is decoded with one-byte reads, the rest with 4096-byte reads.
        const Decoded d = inflateChunked(damaged, i % 3 == 0 ? 1 : 4096, o);
        ASSERT_EQ(d.outcome.unpackedBytes, d.bytes.size());
        ASSERT_LE(d.bytes.size(), o.unpackedLimit);
    }
}

} // namespace
} // namespace varno
