// Hand-made shrunk, reduced and imploded streams for the cases the fixtures do not reach:
// the rarer valid paths and every hostile-input mend.

#include "codecs/explode.hpp"
#include "codecs/unreduce.hpp"
#include "codecs/unshrink.hpp"

#include "codec_test_support.hpp"
#include "deflate_writer.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace varno {
namespace {

using test::DeflateWriter;

struct Decoded {
    CodecResult result;
    std::string text;
};

std::string asText(const Bytes& b) { return std::string(b.begin(), b.end()); }

// ---- unshrink -------------------------------------------------------------------------------

// Codes of the given widths; 256 is the control code.
Bytes shrunk(std::initializer_list<std::pair<unsigned, unsigned>> codesAndWidths) {
    DeflateWriter w;
    for (auto [code, width] : codesAndWidths) w.bits(code, width);
    return w.finish();
}

Decoded runUnshrink(const Bytes& input, const UnshrinkRules& rules = UnshrinkRules::archiveManager(),
                    std::size_t chunk = 1, DecodeOptions options = {}) {
    UnshrinkState state;
    ChunkedSource source(input, chunk);
    VectorSink sink;
    const DecodeOutcome r = unshrink(state, source, sink, options, rules);
    EXPECT_EQ(r.unpackedBytes, sink.bytes().size());
    return {r.result, asText(sink.bytes())};
}

TEST(UnshrinkTest, CodeDefinedByItsOwnUseDecodes) {
    // 'a', then 257 before it exists: the previous string plus its own first byte.
    const Decoded d = runUnshrink(shrunk({{'a', 9}, {257, 9}, {257, 9}}));
    EXPECT_EQ(d.result, CodecResult::ok);
    EXPECT_EQ(d.text, "aaaaa");
}

TEST(UnshrinkTest, PartialClearFreesLeavesAndReusesTheSmallestCodeFirst) {
    // a b -> 257 "ab"; 257 -> 258 "ba"; c -> 259 "abc" (257 now has a child); d -> 260 "cd".
    // The clear frees 258, 259 and 260 but keeps 257. Then e -> 258 "de" (the smallest
    // freed code), and 258 and 257 are used.
    const Bytes input = shrunk({{'a', 9}, {'b', 9}, {257, 9}, {'c', 9}, {'d', 9}, {256, 9}, {2, 9},
                                {'e', 9}, {258, 9}, {257, 9}});
    for (const auto& rules : {UnshrinkRules::archiveManager(), UnshrinkRules::zipEngine()}) {
        const Decoded d = runUnshrink(input, rules);
        EXPECT_EQ(d.result, CodecResult::ok);
        EXPECT_EQ(d.text, "ababcdedeab");
    }
}

TEST(UnshrinkTest, ControlCodeWidensCodesUpTo13BitsAndNoFurther) {
    const Decoded wider = runUnshrink(shrunk({{'a', 9}, {256, 9}, {1, 9}, {'b', 10}, {257, 10}}));
    EXPECT_EQ(wider.result, CodecResult::ok);
    EXPECT_EQ(wider.text, "abab");

    const Decoded tooWide = runUnshrink(shrunk({{'a', 9}, {256, 9}, {1, 9}, {256, 10}, {1, 10}, {256, 11}, {1, 11},
                                                {256, 12}, {1, 12}, {'b', 13}, {256, 13}, {1, 13}, {'c', 14}}));
    EXPECT_EQ(tooWide.result, CodecResult::invalidCode);
    EXPECT_EQ(messageCode(tooWide.result), 25111);
    EXPECT_EQ(tooWide.text, "ab");
}

TEST(UnshrinkTest, UnknownControlCodeFailsForTheManagerAndIsSkippedByTheEngine) {
    const Bytes input = shrunk({{'a', 9}, {256, 9}, {3, 9}, {'b', 9}});
    const Decoded manager = runUnshrink(input, UnshrinkRules::archiveManager());
    EXPECT_EQ(manager.result, CodecResult::badBlock);
    EXPECT_EQ(manager.text, "a");
    const Decoded engine = runUnshrink(input, UnshrinkRules::zipEngine());
    EXPECT_EQ(engine.result, CodecResult::ok);
    EXPECT_EQ(engine.text, "ab");
}

TEST(UnshrinkTest, ChainThatLoopsEndsWithStackOverflow) {
    // 257 = "aa"; the clear frees it while it is the previous code; 258 then refers to the
    // previous string, which refers to itself: only a stack limit stops the walk.
    const Decoded d = runUnshrink(shrunk({{'a', 9}, {257, 9}, {256, 9}, {2, 9}, {258, 9}, {'z', 9}}));
    EXPECT_EQ(d.result, CodecResult::stackOverflow);
    EXPECT_EQ(messageCode(d.result), 25196);
    EXPECT_EQ(d.text, "aaa");
}

TEST(UnshrinkTest, EmptyInputIsAnEmptyMemberAndAStringFirstCodeIsRefused) {
    EXPECT_EQ(runUnshrink({}).result, CodecResult::ok);
    EXPECT_EQ(runUnshrink({}).text, "");
    EXPECT_EQ(runUnshrink(shrunk({{300, 9}, {'a', 9}})).result, CodecResult::badBlock);
}

TEST(UnshrinkTest, OutputPastTheUnpackedSizeIsRefused) {
    DecodeOptions o;
    o.unpackedLimit = 3;
    const Decoded d = runUnshrink(shrunk({{'a', 9}, {257, 9}, {257, 9}}), UnshrinkRules::archiveManager(), 4096, o);
    EXPECT_EQ(d.result, CodecResult::outputFull);
    EXPECT_EQ(d.text, "aaa");
}

// ---- unreduce -------------------------------------------------------------------------------

// Follower sets (unlisted sets are empty), then whatever `body` writes.
Bytes reduced(const std::map<unsigned, Bytes>& sets, const std::function<void(DeflateWriter&)>& body) {
    DeflateWriter w;
    for (int set = 255; set >= 0; --set) {
        const auto it = sets.find(static_cast<unsigned>(set));
        const Bytes followers = it == sets.end() ? Bytes{} : it->second;
        w.bits(static_cast<std::uint32_t>(followers.size()), 6);
        for (auto f : followers) w.bits(f, 8);
    }
    body(w);
    return w.finish();
}

Decoded runUnreduce(const Bytes& input, unsigned factor, std::uint64_t size,
                    const UnreduceRules& rules = UnreduceRules::archiveManager(), std::size_t chunk = 1) {
    UnreduceState state;
    ChunkedSource source(input, chunk);
    VectorSink sink;
    const DecodeOutcome r = unreduce(state, source, sink, factor, size, {}, rules);
    EXPECT_LE(sink.bytes().size(), size);
    return {r.result, asText(sink.bytes())};
}

TEST(UnreduceTest, LiteralsEscapedDleAndACopyFromBeforeTheStartGivingZeros) {
    // With every set empty each byte is 8 plain bits. Factor 4: DLE 0xF2 0xFF copies
    // (0xF2 & 15) + 3 = 5 bytes from ((0xF2 >> 4) * 256 + 0xFF) + 1 = 4096 bytes back.
    const Bytes input = reduced({}, [](DeflateWriter& w) {
        for (unsigned b : {unsigned{'a'}, unsigned{'b'}, 144u, 0u, 144u, 0xF2u, 0xFFu}) w.bits(b, 8);
    });
    const Decoded d = runUnreduce(input, 4, 8);
    ASSERT_EQ(d.result, CodecResult::ok);
    EXPECT_EQ(d.text, std::string("ab\x90", 3) + std::string(5, '\0'));
}

TEST(UnreduceTest, CopyWithExtraLengthByteRepeatsThePattern) {
    // Factor 1: DLE 0x7F (length 127, so an extra length byte 10 follows), distance byte 1:
    // (0 * 256 + 1) + 1 = 2 back, 127 + 10 + 3 bytes of "xy" repeated.
    const Bytes input = reduced({}, [](DeflateWriter& w) {
        for (unsigned b : {unsigned{'x'}, unsigned{'y'}, 144u, 0x7Fu, 10u, 1u}) w.bits(b, 8);
    });
    const Decoded d = runUnreduce(input, 1, 142);
    ASSERT_EQ(d.result, CodecResult::ok);
    std::string expected;
    while (expected.size() < 142) expected += "xy";
    EXPECT_EQ(d.text, expected);
}

TEST(UnreduceTest, FollowersAreIndexedWithJustEnoughBitsToTheLastByte) {
    // Every byte b has the single follower b + 1: two bits per symbol (a 0 flag, a 1-bit
    // index). Ten symbols end two bits into the third byte; all ten must come out.
    std::map<unsigned, Bytes> sets;
    for (unsigned b = 0; b < 255; ++b) sets[b] = {static_cast<std::uint8_t>(b + 1)};
    sets[0] = {'x', 'y', 'z'}; // three followers: a 2-bit index
    const Bytes input = reduced(sets, [](DeflateWriter& w) {
        w.bits(0, 1);
        w.bits(2, 2); // 'z'
        for (int i = 0; i < 9; ++i) w.bits(0, 2);
    });
    const Decoded d = runUnreduce(input, 2, 10);
    ASSERT_EQ(d.result, CodecResult::ok);
    EXPECT_EQ(d.text, "z{|}~\x7f\x80\x81\x82\x83");
}

TEST(UnreduceTest, FortyFollowersDecodeForTheEngineAndAreADataErrorForTheManager) {
    Bytes forty;
    for (unsigned i = 0; i < 40; ++i) forty.push_back(static_cast<std::uint8_t>('A' + i));
    const Bytes input = reduced({{0, forty}}, [](DeflateWriter& w) {
        w.bits(0, 1);
        w.bits(39, 6);
    });
    const Decoded engine = runUnreduce(input, 3, 1, UnreduceRules::zipEngine());
    ASSERT_EQ(engine.result, CodecResult::ok);
    EXPECT_EQ(engine.text, std::string(1, static_cast<char>('A' + 39)));
    EXPECT_EQ(runUnreduce(input, 3, 1, UnreduceRules::archiveManager()).result, CodecResult::dataError);
}

TEST(UnreduceTest, TruncatedInputAndABadFactorFail) {
    const Bytes input = reduced({}, [](DeflateWriter& w) {
        for (char c : std::string("hello")) w.bits(static_cast<unsigned char>(c), 8);
    });
    const Decoded cut = runUnreduce(input, 2, 6);
    EXPECT_EQ(cut.result, CodecResult::truncated);
    EXPECT_EQ(cut.text, "hello");
    EXPECT_EQ(runUnreduce(Bytes(8, 0), 2, 1).result, CodecResult::truncated); // sets cut short
    // An empty member needs no data at all, not even the follower sets.
    EXPECT_EQ(runUnreduce({}, 2, 0).result, CodecResult::ok);
    EXPECT_EQ(runUnreduce(input, 5, 5).result, CodecResult::unsupportedMethod);
}

// ---- explode --------------------------------------------------------------------------------

// A tree description: pairs of (symbol count 1..16, bit length 1..16).
void treeDescription(DeflateWriter& w, const std::vector<std::pair<unsigned, unsigned>>& runs) {
    w.bits(static_cast<std::uint32_t>(runs.size() - 1), 8);
    for (auto [count, len] : runs) w.bits(((count - 1) << 4) | (len - 1), 8);
}

// 64 symbols of 6 bits: symbol s has code 63 - s (codes go from the last symbol up).
void flatTree64(DeflateWriter& w) { treeDescription(w, {{16, 6}, {16, 6}, {16, 6}, {16, 6}}); }
void flatTree256(DeflateWriter& w) {
    std::vector<std::pair<unsigned, unsigned>> runs(16, {16, 8});
    treeDescription(w, runs);
}

Decoded runExplode(const Bytes& input, std::uint16_t flags, std::uint64_t size,
                   const ExplodeRules& rules = ExplodeRules::archiveManager(), std::size_t chunk = 1) {
    ExplodeState state;
    ChunkedSource source(input, chunk);
    VectorSink sink;
    const DecodeOutcome r = explode(state, source, sink, flags, size, {}, rules);
    EXPECT_LE(sink.bytes().size(), size);
    return {r.result, asText(sink.bytes())};
}

TEST(ExplodeTest, TwoTreesLongestLengthIs63Plus255PlusMinimum) {
    DeflateWriter w;
    flatTree64(w); // lengths
    flatTree64(w); // distances
    w.bits(1, 1);
    w.bits('A', 8);
    w.bits(0, 1);
    w.bits(0, 6);     // low distance bits
    w.code(63 - 0, 6); // distance symbol 0: distance 1
    w.code(63 - 63, 6); // length symbol 63: 8 more bits
    w.bits(255, 8);
    const Bytes input = w.finish();
    for (const auto& rules : {ExplodeRules::archiveManager(), ExplodeRules::zipEngine()}) {
        const Decoded d = runExplode(input, 0, 1 + 63 + 255 + 2, rules);
        ASSERT_EQ(d.result, CodecResult::ok);
        EXPECT_EQ(d.text, std::string(321, 'A'));
    }
}

TEST(ExplodeTest, ThreeTreesEightKilobyteDictionaryReadsZerosBeforeTheStart) {
    DeflateWriter w;
    flatTree256(w);
    flatTree64(w);
    flatTree64(w);
    w.bits(1, 1);
    w.code(255 - 'B', 8);
    w.bits(0, 1);
    w.bits(127, 7);     // low bits 127
    w.code(63 - 63, 6); // high 63: (127 + 63 * 128) & 0x1FFF = 8191, distance 8192
    w.code(63 - 1, 6);  // length symbol 1 + minimum 3
    const Decoded d = runExplode(w.finish(), 0x06, 5);
    ASSERT_EQ(d.result, CodecResult::ok);
    EXPECT_EQ(d.text, std::string("B\0\0\0\0", 5));
}

struct TreeCase {
    const char* name;
    std::function<void(DeflateWriter&)> lengthTree;
    CodecResult manager;
    CodecResult engine;
};

const TreeCase kTreeCases[] = {
    {"moreSymbolsThanTheTreeHas", [](DeflateWriter& w) { treeDescription(w, {{16, 6}, {16, 6}, {16, 6}, {16, 6}, {16, 6}}); },
     CodecResult::ambiguousTree, CodecResult::ambiguousTree},
    {"collidingCodes", [](DeflateWriter& w) { treeDescription(w, {{3, 1}}); },
     CodecResult::ambiguousTree, CodecResult::ambiguousTree},
    // Two one-bit codes: complete, but only 2 of the 64 length symbols described.
    {"fewerSymbolsThanTheTreeHas", [](DeflateWriter& w) { treeDescription(w, {{2, 1}}); },
     CodecResult::ok, CodecResult::ambiguousTree},
    // 64 seven-bit codes fill half the code space (all begin with 0); the stream sends a 1.
    {"incompleteCodeUsed", [](DeflateWriter& w) { treeDescription(w, {{16, 7}, {16, 7}, {16, 7}, {16, 7}}); },
     CodecResult::ambiguousTree, CodecResult::ambiguousTree},
};

class ExplodeTrees : public ::testing::TestWithParam<TreeCase> {};

TEST_P(ExplodeTrees, DescriptionsAreCheckedAsTheRulesSay) {
    DeflateWriter w;
    GetParam().lengthTree(w);
    flatTree64(w);
    w.bits(1, 1);
    w.bits('q', 8);
    w.bits(0, 1);
    w.bits(0, 6);
    w.code(63, 6);      // distance 1
    w.code(1, 1);       // length: symbol 0 of a one-bit code, or a missing code
    w.code(0xFFFF, 16); // filler so no result is mistaken for running out of input
    w.bits(0xFFFF, 16);
    const Bytes input = w.finish();
    EXPECT_EQ(runExplode(input, 0, 4, ExplodeRules::archiveManager()).result, GetParam().manager);
    EXPECT_EQ(runExplode(input, 0, 4, ExplodeRules::zipEngine()).result, GetParam().engine);
}

INSTANTIATE_TEST_SUITE_P(Trees, ExplodeTrees, ::testing::ValuesIn(kTreeCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(ExplodeTest, LiteralTreeOfMoreThan256SymbolsIsRefused) {
    DeflateWriter w;
    std::vector<std::pair<unsigned, unsigned>> runs(17, {16, 9});
    treeDescription(w, runs);
    flatTree64(w);
    flatTree64(w);
    w.bits(0, 32);
    const Decoded d = runExplode(w.finish(), 0x04, 10);
    EXPECT_EQ(d.result, CodecResult::ambiguousTree);
    EXPECT_EQ(messageCode(d.result), 25192);
}

TEST(ExplodeTest, InputEndingBeforeTheUnpackedSizeIsTruncationAndAnEmptyMemberNeedsNoInput) {
    EXPECT_EQ(runExplode({}, 0x06, 0).result, CodecResult::ok);
    DeflateWriter w;
    flatTree64(w);
    flatTree64(w);
    for (char c : std::string("abc")) {
        w.bits(1, 1);
        w.bits(static_cast<unsigned char>(c), 8);
    }
    const Decoded d = runExplode(w.finish(), 0, 100);
    EXPECT_EQ(d.result, CodecResult::truncated);
    EXPECT_EQ(d.text, "abc");
}

} // namespace
} // namespace varno
