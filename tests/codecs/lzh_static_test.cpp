// The static-Huffman LZH decoder: members written by peers (LHA, ARJ, ZOO, jLHA) checked
// against their originals, hand-made blocks for the rare valid paths, and a table of
// malformed streams with the result each must give.

#include "codecs/crc.hpp"
#include "codecs/lzh_format.hpp"
#include "codecs/lzh_static.hpp"

#include "common/run_program.hpp"
#include "lzh_test_support.hpp"

#include <gtest/gtest.h>

namespace varno {
namespace {

using namespace test;

// One LzhState lives outside the lambda, so every call decodeInChunks makes to it resumes from the
// same decoder state rather than starting a new stream. The read size defaults to 4096 and the
// options to their defaults.
Decoded runLzh(std::span<const std::uint8_t> input, std::uint64_t unpackedSize, const LzhParams& params,
               std::size_t chunk = 4096, const DecodeOptions& options = {}) {
    LzhState state;
    return decodeInChunks(input, unpackedSize, chunk, [&](ByteSource& source, ByteSink& sink) {
        return decodeLzh(state, source, sink, unpackedSize, options, params);
    });
}

// Only the four LHA methods -lh4- to -lh7- map to parameters. Any other method string, such as a
// stored -lh0- member, gives nullopt, and the caller skips that member.
std::optional<LzhParams> lhaParams(const std::string& method) {
    if (method == "-lh4-") return LzhParams::lh4();
    if (method == "-lh5-") return LzhParams::lh5();
    if (method == "-lh6-") return LzhParams::lh6();
    if (method == "-lh7-") return LzhParams::lh7();
    return std::nullopt;
}

// ---- members written by peers ---------------------------------------------------------------

TEST(LzhStaticPeers, PublicLhaMembersMatchTheirLengthAndCrc) {
    // This counts members, not decodes: each member is decoded three times but counted once.
    unsigned decoded = 0;
    for (const char* name : {"LH5.LZH", "test_read_format_lha_header0.lzh", "test_read_format_lha_header1.lzh",
                             "test_read_format_lha_header2.lzh", "test_read_format_lha_lh6.lzh",
                             "test_read_format_lha_lh7.lzh"}) {
        const Bytes archive = readFile(sharedFixture(std::string("lzh/") + name));
        ASSERT_FALSE(archive.empty()) << name;
        for (const PackedMember& m : lhaMembers(archive)) {
            const auto params = lhaParams(m.method);
            if (!params) continue;
            // The read sizes are one byte, an odd size that splits codes across reads, and a large
            // one. Each must give the same bytes.
            for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{32768}}) {
                const Decoded d = runLzh(m.data, m.unpackedSize, *params, chunk);
                EXPECT_EQ(d.result, CodecResult::ok) << name << " " << m.name;
                EXPECT_EQ(d.bytes.size(), m.unpackedSize) << name << " " << m.name;
                // The CRC-16 is started from 0 over the whole output and compared with the value
                // in the member's header.
                EXPECT_EQ(crc16Update(0, d.bytes), m.crc) << name << " " << m.name << " chunk " << chunk;
            }
            ++decoded;
        }
    }
    EXPECT_EQ(decoded, 13u); // 3 in LH5.LZH, 2 in each of the others
}

// ARJ method 1 streams use the arj parameters and are checked with the header's CRC-32 instead of
// LHA's CRC-16, read five bytes at a time.
TEST(LzhStaticPeers, PublicArjMethodOneMembersMatchTheirCrc) {
    const Bytes archive = readFile(sharedFixture("arj/ARJ020B.ARJ"));
    const auto members = arjMembers(archive);
    ASSERT_EQ(members.size(), 3u);
    for (const PackedMember& m : members) {
        ASSERT_EQ(m.method, "1");
        const Decoded d = runLzh(m.data, m.unpackedSize, LzhParams::arj(), 5);
        EXPECT_EQ(d.result, CodecResult::ok) << m.name;
        EXPECT_EQ(crc32(d.bytes), m.crc) << m.name;
    }
}

TEST(LzhStaticPeers, PublicZooLh5MemberMatchesItsCrc) {
    const Bytes archive = readFile(sharedFixture("zoo/TEST.zoo"));
    const auto members = zooMembers(archive);
    ASSERT_EQ(members.size(), 1u);
    const PackedMember& m = members[0];
    // The ZOO member's method 2 is decoded with the -lh5- parameters.
    ASSERT_EQ(m.method, "2");
    const Decoded d = runLzh(m.data, m.unpackedSize, LzhParams::lh5(), 3);
    EXPECT_EQ(d.result, CodecResult::ok);
    EXPECT_EQ(d.bytes.size(), 2680u);
    EXPECT_EQ(crc16Update(0, d.bytes), m.crc);
}

TEST(LzhStaticPeers, JlhaLh4StreamsDecodeToTheirInput) {
    const Bytes mixed = jlhaMixedData();
    const Decoded d = runLzh(readFile(codecFixture("lzh/mixed.lh4")), mixed.size(), LzhParams::lh4(), 9);
    EXPECT_EQ(d.result, CodecResult::ok);
    EXPECT_TRUE(d.bytes == mixed);
    // A two-byte stream read one byte at a time exercises a block that ends almost as soon as it
    // starts.
    const Decoded tiny = runLzh(readFile(codecFixture("lzh/tiny.lh4")), 2, LzhParams::lh4(), 1);
    EXPECT_EQ(tiny.result, CodecResult::ok);
    EXPECT_EQ(tiny.bytes, (Bytes{'a', 'b'}));
}

// Writes the round-trip data sets into a folder, for a peer to pack.
std::vector<std::string> writeRoundTripFiles(const TempDir& dir, const std::vector<NamedData>& sets) {
    std::vector<std::string> names;
    for (const NamedData& set : sets) {
        writeFile(dir.path / set.name, set.bytes);
        names.push_back(set.name);
    }
    return names;
}

const Bytes* originalOf(const std::vector<NamedData>& sets, const std::string& name) {
    // Matches by suffix, so a member whose stored name carries a folder prefix still finds its
    // data set. A name shorter than a set's name never matches, and nullptr comes back when no set
    // matches.
    for (const NamedData& set : sets)
        if (name.size() >= set.name.size() && name.compare(name.size() - set.name.size(), std::string::npos, set.name) == 0)
            return &set.bytes;
    return nullptr;
}

// The method digit is spliced into "-lh?-" and the lha command line, and the level selects the
// header level.
struct LhaCase {
    char method;
    int level;
};

class LzhLhaRoundTrip : public ::testing::TestWithParam<LhaCase> {};

TEST_P(LzhLhaRoundTrip, EveryCompressedMemberComesBackBitForBit) {
    if (!toolAvailable("lha")) GTEST_SKIP() << "lha (jlha-utils) is not installed";
    // The archive is rebuilt for every parameter in a fresh folder, so runs never see each other's
    // files.
    const auto [method, level] = GetParam();
    TempDir dir;
    const auto sets = roundTripData();
    const auto archive = lhaArchive(dir, writeRoundTripFiles(dir, sets), method, level);
    ASSERT_TRUE(archive.has_value()) << "lha failed";
    // With method '5', for example, the wanted string is "-lh5-"; every member that is not stored
    // must carry exactly this method.
    const std::string wanted = std::string("-lh") + method + "-";
    unsigned compressed = 0;
    for (const PackedMember& m : lhaMembers(*archive)) {
        const Bytes* original = originalOf(sets, m.name);
        ASSERT_NE(original, nullptr) << m.name;
        if (m.method == "-lh0-") continue; // stored: lha found nothing to gain
        ASSERT_EQ(m.method, wanted) << m.name;
        // lhaParams has a value here because the assert above pinned the method to "-lh5-",
        // "-lh6-" or "-lh7-". The read size 4093 is not a power of two, so reads end at varying
        // points of the stream.
        const Decoded d = runLzh(m.data, m.unpackedSize, *lhaParams(m.method), 4093);
        EXPECT_EQ(d.result, CodecResult::ok) << m.name;
        EXPECT_TRUE(d.bytes == *original) << m.name;
        ++compressed;
    }
    EXPECT_GE(compressed, 7u); // all but the one-byte and random sets (stored)
}

std::string lhaCaseName(const ::testing::TestParamInfo<LhaCase>& p) {
    return std::string("lh") + p.param.method + "_level" + std::to_string(p.param.level);
}

// -lh5- appears at levels 0 and 2, so the same method is read from behind different header
// layouts.
INSTANTIATE_TEST_SUITE_P(Methods, LzhLhaRoundTrip,
                         ::testing::Values(LhaCase{'5', 0}, LhaCase{'6', 1}, LhaCase{'7', 2}, LhaCase{'5', 2}),
                         lhaCaseName);

class LzhArjRoundTrip : public ::testing::TestWithParam<int> {};

TEST_P(LzhArjRoundTrip, EveryCompressedMemberComesBackBitForBit) {
    if (!toolAvailable("arj")) GTEST_SKIP() << "arj is not installed";
    TempDir dir;
    const auto sets = roundTripData();
    const auto archive = arjArchive(dir, writeRoundTripFiles(dir, sets), GetParam());
    ASSERT_TRUE(archive.has_value()) << "arj failed";
    unsigned compressed = 0;
    for (const PackedMember& m : arjMembers(*archive)) {
        const Bytes* original = originalOf(sets, m.name);
        ASSERT_NE(original, nullptr) << m.name;
        // Method "0" members are stored and carry no LZH stream to decode.
        if (m.method == "0") continue;
        ASSERT_EQ(m.method, std::to_string(GetParam())) << m.name;
        const Decoded d = runLzh(m.data, m.unpackedSize, LzhParams::arj(), 777);
        EXPECT_EQ(d.result, CodecResult::ok) << m.name;
        EXPECT_TRUE(d.bytes == *original) << m.name;
        // Besides the byte comparison, the decoded output must reproduce the CRC-32 arj wrote in
        // the local header.
        EXPECT_EQ(crc32(d.bytes), m.crc) << m.name;
        ++compressed;
    }
    EXPECT_GE(compressed, 7u);
}

std::string arjCaseName(const ::testing::TestParamInfo<int>& p) { return "m" + std::to_string(p.param); }

// arj's methods 1, 2 and 3 are all decoded with the same LzhParams::arj().
INSTANTIATE_TEST_SUITE_P(Methods, LzhArjRoundTrip, ::testing::Values(1, 2, 3), arjCaseName);

TEST(LzhStaticDecoder, ReadSizesFromOneByteUpGiveTheSameBytes) {
    const Bytes packed = readFile(codecFixture("lzh/mixed.lh4"));
    const Bytes mixed = jlhaMixedData();
    // The sizes include one byte, small odd sizes, and sizes just past 4096 and 32768, so reads
    // end at many different bit offsets.
    for (const std::size_t chunk : {1, 2, 3, 8, 9, 255, 4097, 32769}) {
        const Decoded d = runLzh(packed, mixed.size(), LzhParams::lh4(), chunk);
        EXPECT_EQ(d.result, CodecResult::ok) << chunk;
        EXPECT_TRUE(d.bytes == mixed) << chunk;
    }
}

// ---- hand-made blocks: rare valid paths ---------------------------------------------------

TEST(LzhStaticDecoder, CodeSetsOfOneSymbolTakeNoBits) {
    // Fourteen position symbols with 4-bit position counts is the -lh5- shape the decoder is given
    // below.
    LzhBlockWriter b(14, 4);
    b.singleSymbolHeader(5, 'x', 0); // five literals 'x'
    for (int i = 0; i < 5; ++i) b.literal('x');
    // Position symbol 0 stands for distance 1 with no extra bits, so each match repeats the last
    // byte.
    b.singleSymbolHeader(3, lzh::matchSymbol(256), 0); // three matches of 256 at distance 1
    for (int i = 0; i < 3; ++i) b.symbol(lzh::matchSymbol(256));
    const Bytes input = b.w.finish();
    EXPECT_EQ(input.size(), 13u); // two headers of 16 + 5 + 5 + 9 + 9 + 4 + 4 bits, no codes
    // The unpacked size is 5 literals plus 3 × 256 match bytes, 773 in all, read one byte at a
    // time.
    const Decoded d = runLzh(input, 5 + 768, LzhParams::lh5(), 1);
    EXPECT_EQ(d.result, CodecResult::ok);
    EXPECT_EQ(d.bytes, Bytes(773, 'x'));
}

TEST(LzhStaticDecoder, ZeroRunEndingAtTheLastEntryIsAccepted) {
    LzhBlockWriter b(14, 4);
    // The block holds two codes, matching the two bits at the end.
    b.w.bits(2, 16);
    b.shortLengths(LzhBlockWriter::codeLengthLengths(), 5, 3);
    // All 510 literal/length entries are sent, so the zero run must stop exactly at the table's
    // end.
    b.w.bits(510, 9);
    b.literalLengthSymbol(3); // 'a'-less: symbols 0 and 1 of length 1
    b.literalLengthSymbol(3);
    b.literalLengthSymbol(2); // 20 + 488 zeros: entries 2..509
    // The 9 extra bits give the run's length beyond 20, here 488.
    b.w.bits(488, 9);
    // A position count of 0 means the next 4 bits name the only position symbol.
    b.w.bits(0, 4);
    b.w.bits(0, 4); // one position symbol, never used
    // Symbols 0 and 1 both have length 1, so canonically bit 1 decodes symbol 1 and bit 0 symbol
    // 0, giving the bytes {1, 0}.
    b.w.bits(1, 1);
    b.w.bits(0, 1);
    const Decoded d = runLzh(b.w.finish(), 2, LzhParams::lh5());
    EXPECT_EQ(d.result, CodecResult::ok);
    EXPECT_EQ(d.bytes, (Bytes{1, 0}));
}

TEST(LzhStaticDecoder, MatchCrossingTheUnpackedSizeIsCutThere) {
    LzhBlockWriter b(14, 4);
    // Each flat code here has two symbols of one bit each. Distance 1 is position symbol 0, which
    // takes no extra bits.
    b.header(2, flatLengths({'a', lzh::matchSymbol(200)}, 510), flatLengths({0, 1}, 14));
    b.literal('a');
    b.match(200, 1);
    // 'a' plus a 200-byte copy of it would be 201 bytes, but only 50 are due. Output stops at 50
    // and the result is still ok.
    const Decoded d = runLzh(b.w.finish(), 50, LzhParams::lh5());
    EXPECT_EQ(d.result, CodecResult::ok);
    EXPECT_EQ(d.bytes, Bytes(50, 'a'));
}

TEST(LzhStaticDecoder, EmptyMemberReadsNothing) {
    LzhState state;
    // With nothing to read and 0 bytes due, both byte counts must stay at zero.
    MemorySource source({});
    VectorSink sink;
    const DecodeOutcome r = decodeLzh(state, source, sink, 0, {}, LzhParams::lh5());
    EXPECT_EQ(r.result, CodecResult::ok);
    EXPECT_EQ(r.unpackedBytes, 0u);
    EXPECT_EQ(r.packedBytes, 0u);
}

TEST(LzhStaticDecoder, EncipheredInputIsDecipheredWithACopyOfTheKeys) {
    const Bytes mixed = jlhaMixedData();
    Bytes packed = readFile(codecFixture("lzh/mixed.lh4"));
    ZipCipherKeys keys("secret");
    const auto before = keys.keys();
    // Encrypting with a copy leaves keys in their starting state for the decoder.
    ZipCipherKeys encrypting = keys;
    encrypting.encrypt(packed);
    LzhParams params = LzhParams::lh4();
    params.cipher = &keys;
    const Decoded d = runLzh(packed, mixed.size(), params, 1000);
    EXPECT_EQ(d.result, CodecResult::ok);
    EXPECT_TRUE(d.bytes == mixed);
    // The caller's keys are unchanged after the decode, so the decoder advanced only its own copy
    // of them.
    EXPECT_EQ(keys.keys(), before);
    // Without the keys the same bytes are noise.
    EXPECT_NE(runLzh(packed, mixed.size(), LzhParams::lh4()).result, CodecResult::ok);
}

TEST(LzhStaticDecoder, SinkFailureCancelAndProgressStopOrReportAtFlushes) {
    const Bytes packed = readFile(codecFixture("lzh/mixed.lh4"));
    const std::uint64_t size = jlhaMixedData().size();
    {
        LzhState state;
        MemorySource source(packed);
        // The failing sink must turn into writeError rather than a data or truncation result.
        FailingSink sink(40000);
        EXPECT_EQ(decodeLzh(state, source, sink, size, {}, LzhParams::lh4()).result, CodecResult::writeError);
    }
    {
        LzhState state;
        MemorySource source(packed);
        NullSink sink;
        DecodeOptions options;
        int asked = 0;
        // Cancellation is asked for on the second poll, so decoding stops after some output but
        // before all of it.
        options.cancelRequested = [&] { return ++asked == 2; };
        const DecodeOutcome r = decodeLzh(state, source, sink, size, options, LzhParams::lh4());
        EXPECT_EQ(r.result, CodecResult::cancelled);
        EXPECT_LT(sink.count(), size);
    }
    for (const ProgressBasis basis : {ProgressBasis::packedInput, ProgressBasis::unpackedOutput}) {
        LzhState state;
        MemorySource source(packed);
        NullSink sink;
        DecodeOptions options;
        options.progressBasis = basis;
        // The total is set in the unit of the chosen basis: packed bytes for packedInput, unpacked
        // bytes for unpackedOutput.
        options.progressTotal = basis == ProgressBasis::packedInput ? packed.size() : size;
        std::vector<unsigned> seen;
        options.onProgress = [&](unsigned p) { seen.push_back(p); };
        EXPECT_EQ(decodeLzh(state, source, sink, size, options, LzhParams::lh4()).result, CodecResult::ok);
        ASSERT_FALSE(seen.empty());
        // Reported percentages never go down and the last one is 100, whichever basis counts them.
        EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
        EXPECT_EQ(seen.back(), 100u);
    }
}

// ---- malformed streams -----------------------------------------------------------------------

// A block header up to (not including) the literal lengths, with the fixed code-length code.
LzhBlockWriter upToLiteralLengths(std::uint32_t count = 10) {
    // This writes the 16-bit code count, then the fixed code-length code with a 5-bit count and
    // the zero-run field after its third entry. The literal/length count comes next.
    LzhBlockWriter b(14, 4);
    b.w.bits(count, 16);
    b.shortLengths(LzhBlockWriter::codeLengthLengths(), 5, 3);
    return b;
}

// A header of literals 'a', 'b' and match length 3, and every position symbol.
void usableHeader(LzhBlockWriter& b, std::uint32_t count, unsigned positionCodes) {
    std::vector<std::uint8_t> positions(positionCodes, 0);
    // Two lengths of 3 and twelve of 4 fill the code exactly: 2/8 + 12/16 = 1.
    if (positionCodes == 14) {
        for (unsigned p = 0; p < 14; ++p) positions[p] = p < 2 ? 3 : 4; // complete
    } else {
        // For 17 symbols flatLengths picks 5 bits. The first 15 symbols get 4 bits and the last 2
        // get 5, since 15/16 + 2/32 = 1.
        positions = flatLengths({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, 17);
    }
    // Over three symbols, 'a' gets one bit, and 'b' and the length-3 match get two bits each.
    b.header(count, flatLengths({'a', 'b', lzh::matchSymbol(3)}, 510), positions);
}

LzhBlockWriter usableBlock(std::uint32_t count) {
    LzhBlockWriter b(14, 4);
    usableHeader(b, count, 14);
    return b;
}

struct MalformedCase {
    const char* name;
    Bytes input;
    std::uint64_t unpackedSize;
    LzhParams params;
    CodecResult expected;
};

std::vector<MalformedCase> malformedCases() {
    std::vector<MalformedCase> cases;
    auto add = [&](const char* name, LzhBlockWriter& b, std::uint64_t size, CodecResult expected,
                   LzhParams params = LzhParams::lh5()) {
        // Finishing the writer pads the bits out to whole bytes for the case's input. Cases
        // without their own params are decoded as -lh5-.
        cases.push_back({name, b.w.finish(), size, params, expected});
    };
    {
        LzhBlockWriter b(14, 4);
        // A block that announces no codes while 10 bytes are still due counts as damage, not as an
        // end.
        b.w.bits(0, 16);
        add("block of no codes before the end", b, 10, CodecResult::dataError);
    }
    {
        LzhBlockWriter b(14, 4);
        b.w.bits(10, 16);
        // The code-length count has 5 bits, so 20 fits in the field but exceeds the 19 entries the
        // table has.
        b.w.bits(20, 5);
        add("code-length count beyond 19", b, 10, CodecResult::dataError);
    }
    {
        LzhBlockWriter b(14, 4);
        b.w.bits(10, 16);
        // A count of 0 means a single symbol follows, and 19 lies past the last code-length
        // symbol, 18.
        b.w.bits(0, 5);
        b.w.bits(19, 5);
        add("single code-length symbol beyond 18", b, 10, CodecResult::dataError);
    }
    {
        LzhBlockWriter b(14, 4);
        b.w.bits(10, 16);
        b.w.bits(2, 5);
        // Seven is written as 7 followed by ten 1 bits and a 0, giving 17.
        b.shortLength(17);
        b.shortLength(1);
        add("code length of 17 bits", b, 10, CodecResult::dataError);
    }
    {
        LzhBlockWriter b(14, 4);
        b.w.bits(10, 16);
        // Three one-bit codes cannot coexist: their Kraft sum is 3/2.
        b.shortLengths({1, 1, 1}, 5, 3);
        add("over-subscribed code-length code", b, 10, CodecResult::dataError);
    }
    {
        LzhBlockWriter b(14, 4);
        b.w.bits(10, 16);
        // Three two-bit codes leave a quarter of the code space unused.
        b.shortLengths({2, 2, 2}, 5, 3);
        add("incomplete code-length code", b, 10, CodecResult::dataError);
    }
    {
        LzhBlockWriter b = upToLiteralLengths();
        b.w.bits(511, 9);
        add("literal/length count beyond 510", b, 10, CodecResult::dataError);
    }
    {
        LzhBlockWriter b = upToLiteralLengths();
        b.w.bits(0, 9);
        // With the count 0, the 9 bits after it name the only literal/length symbol, and 510 is
        // one past the last.
        b.w.bits(510, 9);
        add("single literal/length symbol beyond 509", b, 10, CodecResult::dataError);
    }
    {
        LzhBlockWriter b = upToLiteralLengths();
        b.w.bits(510, 9);
        b.literalLengthSymbol(3);
        // Entry 0 gets length 1, then the run of 20 + 511 zeros starting at entry 1 would end far
        // past entry 509.
        b.literalLengthSymbol(2); // 20 + 511 zeros from entry 1
        b.w.bits(511, 9);
        add("zero run past the 510th literal/length entry", b, 10, CodecResult::dataError);
    }
    {
        LzhBlockWriter b = upToLiteralLengths();
        b.w.bits(3, 9);
        // Symbol 3 means length 1 and symbol 4 means length 2, so the lengths 1, 2, 2 sum to 1/2 +
        // 1/4 + 1/4. The case wants no output, so its result comes from the header alone.
        b.literalLengthSymbol(3);
        b.literalLengthSymbol(4);
        b.literalLengthSymbol(4);
        b.w.bits(0, 4);
        b.w.bits(0, 4);
        add("complete literal/length code checked: 1, 2, 2 bits is fine", b, 0, CodecResult::ok);
    }
    {
        LzhBlockWriter b = upToLiteralLengths();
        b.w.bits(2, 9);
        // Two two-bit codes use only half the code space.
        b.literalLengthSymbol(4);
        b.literalLengthSymbol(4);
        add("incomplete literal/length code", b, 10, CodecResult::dataError);
    }
    {
        LzhBlockWriter b = upToLiteralLengths();
        b.w.bits(2, 9);
        b.literalLengthSymbol(3);
        b.literalLengthSymbol(3);
        // The position count 15 fits the 4-bit field but exceeds the 14 -lh5- position symbols.
        b.w.bits(15, 4);
        add("position count beyond 14 (lh5)", b, 10, CodecResult::dataError);
    }
    {
        LzhBlockWriter b = upToLiteralLengths();
        b.w.bits(2, 9);
        b.literalLengthSymbol(3);
        b.literalLengthSymbol(3);
        b.w.bits(0, 4);
        // After a count of 0, symbol 14 is one past the last -lh5- position symbol, 13.
        b.w.bits(14, 4);
        add("single position symbol beyond 13 (lh5)", b, 10, CodecResult::dataError);
    }
    {
        LzhBlockWriter b = usableBlock(3);
        b.literal('a');
        // After one byte of output, distance 2 points one byte before the start.
        b.match(3, 2);
        add("match reaching before the first byte", b, 10, CodecResult::dataError);
    }
    {
        LzhBlockWriter b = usableBlock(3);
        b.literal('a');
        b.literal('b');
        // After two bytes, distance 2 reaches the first byte exactly, and 2 + 3 gives the 5 bytes
        // due.
        b.match(3, 2);
        add("match reaching exactly the first byte", b, 5, CodecResult::ok);
    }
    {
        LzhBlockWriter b = usableBlock(100);
        for (int i = 0; i < 10; ++i) b.literal('a');
        // Ten literals end the input while 90 codes are still announced, so the result is
        // truncated rather than a data error.
        add("block announcing more codes than the input holds", b, 100, CodecResult::truncated);
    }
    // About `run` bytes made by blocks whose codes take no bits, then a match of a given
    // distance.
    auto farMatch = [&](const char* name, std::uint32_t run, std::uint32_t distance, LzhParams params,
                        unsigned positionCodes, unsigned positionBits, CodecResult expected) {
        // With run 5000, (5000 − 1) / 256 gives 19 matches of 256, so 4865 bytes precede the far
        // match and 4868 are due.
        LzhBlockWriter b(positionCodes, positionBits);
        b.singleSymbolHeader(1, 'z', 0);
        b.literal('z');
        const std::uint32_t runs = (run - 1) / 256;
        // Each 256-byte match copies 'z' at distance 1, letting blocks that take no bits per code
        // fill the window quickly.
        b.singleSymbolHeader(runs, lzh::matchSymbol(256), 0); // distance 1
        for (std::uint32_t i = 0; i < runs; ++i) b.symbol(lzh::matchSymbol(256));
        usableHeader(b, 1, positionCodes);
        // Distance 4097 gives v = 4096 and position symbol 13 with 12 extra bits. Distance 65536
        // needs symbol 16, so those cases use 17 position codes.
        b.match(3, distance);
        cases.push_back({name, b.w.finish(), 1 + runs * 256ull + 3, params, expected});
    };
    farMatch("lh4: match within the 4 KiB window", 5000, 4096, LzhParams::lh4(), 14, 4, CodecResult::ok);
    farMatch("lh4: match beyond the 4 KiB window", 5000, 4097, LzhParams::lh4(), 14, 4, CodecResult::dataError);
    farMatch("lh5: the same match within 8 KiB", 5000, 4097, LzhParams::lh5(), 14, 4, CodecResult::ok);
    farMatch("arj: match within 26,624 bytes", 30000, 26624, LzhParams::arj(), 17, 5, CodecResult::ok);
    farMatch("arj: match beyond 26,624 bytes", 30000, 26625, LzhParams::arj(), 17, 5, CodecResult::dataError);
    farMatch("lh7: match of 65,536 bytes", 70000, 65536, LzhParams::lh7(), 17, 5, CodecResult::ok);
    return cases;
}

TEST(LzhStaticDecoder, MalformedStreamsGiveTheirResult) {
    // Every case must give its result both when read one byte at a time and when read 4096 bytes
    // at a time.
    for (const MalformedCase& c : malformedCases()) {
        for (const std::size_t chunk : {std::size_t{1}, std::size_t{4096}}) {
            const Decoded d = runLzh(c.input, c.unpackedSize, c.params, chunk);
            EXPECT_EQ(d.result, c.expected) << c.name << ", chunk " << chunk;
        }
    }
}

TEST(LzhStaticDecoder, ParametersOutsideTheFormatAreUnsupported) {
    const Bytes input(16, 0);
    // Each of these five parameter sets must be turned down with unsupportedMethod, whatever the
    // 16 zero bytes would decode to.
    for (const LzhParams p : {LzhParams{11, 4, 0, nullptr, false}, LzhParams{17, 5, 0, nullptr, false}, LzhParams{13, 3, 0, nullptr, false},
                              LzhParams{13, 6, 0, nullptr, false}, LzhParams{16, 5, 65537, nullptr, false}}) {
        EXPECT_EQ(runLzh(input, 10, p).result, CodecResult::unsupportedMethod);
    }
}

// ---- truncation, absurd sizes, damage ------------------------------------------------------

TEST(LzhStaticDecoder, TruncatedStreamsFailOnceWithBoundedOutput) {
    const Bytes packed = readFile(codecFixture("lzh/mixed.lh4"));
    const std::uint64_t size = jlhaMixedData().size();
    // Every cut is tried for the first 64 bytes, then one every 211 bytes. No prefix may end as
    // ok.
    for (std::size_t cut = 0; cut < packed.size(); cut += cut < 64 ? 1 : 211) {
        const Decoded d = runLzh(std::span(packed).first(cut), size, LzhParams::lh4(), 4096);
        EXPECT_TRUE(d.result == CodecResult::truncated || d.result == CodecResult::dataError)
            << "cut at " << cut << ": " << describe(d.result);
    }
}

TEST(LzhStaticDecoder, AbsurdUnpackedSizeEndsAtTheEndOfTheInput) {
    const Bytes packed = readFile(codecFixture("lzh/mixed.lh4"));
    const Bytes mixed = jlhaMixedData();
    // 2^40 bytes are announced. The real output must come back in full, and then the result is
    // truncated.
    const Decoded d = runLzh(packed, std::uint64_t{1} << 40, LzhParams::lh4());
    EXPECT_EQ(d.result, CodecResult::truncated);
    EXPECT_TRUE(d.bytes == mixed); // everything real, nothing made of filler
}

TEST(LzhStaticDecoder, FlippedBitsNeverEscapeTheBuffers) {
    const Bytes packed = readFile(codecFixture("lzh/mixed.lh4"));
    const std::uint64_t size = jlhaMixedData().size();
    std::uint32_t x = 99;
    for (int round = 0; round < 300; ++round) {
        Bytes damaged = packed;
        for (int k = 0; k < 1 + round % 4; ++k) {
            // A fixed-seed linear congruential generator makes every run flip the same bits. Each
            // round flips 1 to 4 bits, choosing the byte from the high bits of x and the bit from
            // bits 4 to 6.
            x = x * 1103515245u + 12345u;
            damaged[(x >> 8) % damaged.size()] ^= static_cast<std::uint8_t>(1u << ((x >> 4) % 8));
        }
        // Odd rounds decode as -lh4- and even rounds as arj, so both window sizes see damage.
        const LzhParams params = round % 2 ? LzhParams::lh4() : LzhParams::arj();
        (void)runLzh(damaged, size, params, 4096); // bounds and sizes are checked inside
    }
}

} // namespace
} // namespace varno

namespace varno {
namespace {

// SCO's LZH files (1F A0): -lh5- blocks after the magic, ended by a block of no codes, no
// size stored. The public fixture decodes to the manifest's bytes (gzip -d's) with no size
// given, and to the same bytes as plain -lh5- told the size; without its end block it is cut
// short; plain -lh5- takes the end block for damage when more output is due.
TEST(LzhStaticDecoder, ScoFilesEndAtAnEmptyBlock) {
    const auto path = sharedFixture("compress/test_C1_sco.Z");
    std::ifstream in(path, std::ios::binary);
    const Bytes file{std::istreambuf_iterator<char>(in), {}};
    ASSERT_GT(file.size(), 2u) << path;
    // The stream starts after the file's two magic bytes.
    const std::span<const std::uint8_t> stream(file.data() + 2, file.size() - 2);

    // kUnknownSize leaves the end block as the only way the SCO parameters can finish.
    const Decoded sco = runLzh(stream, kUnknownSize, LzhParams::scoLzh(), 1000);
    ASSERT_EQ(sco.result, CodecResult::ok);
    EXPECT_EQ(sco.bytes.size(), 152089u);
    const test::ProgramResult peer = test::runProgram("gzip", {"-dc", path.string()});
    // gzip's output is compared only when it ran and succeeded.
    if (peer.exitCode == 0) {
        EXPECT_TRUE(sco.bytes == Bytes(peer.out.begin(), peer.out.end()));
    }

    const Decoded sized = runLzh(stream, sco.bytes.size(), LzhParams::lh5());
    EXPECT_EQ(sized.result, CodecResult::ok);
    EXPECT_TRUE(sized.bytes == sco.bytes);
    // Asking plain -lh5- for one byte more makes it read the end block while output is still due,
    // and that gives dataError.
    EXPECT_EQ(runLzh(stream, sco.bytes.size() + 1, LzhParams::lh5()).result, CodecResult::dataError);
    // Dropping the last 3 bytes removes the end block, so the SCO decode runs out of input and
    // reports truncated.
    EXPECT_EQ(runLzh(stream.first(stream.size() - 3), kUnknownSize, LzhParams::scoLzh()).result,
              CodecResult::truncated);
}

} // namespace
} // namespace varno
