// The static-Huffman LZH block encoder: round trips through decodeLzh over a table of
// inputs and dictionaries, the unpackable rule, encipherment, sink and cancel failures, and
// streams extracted by the peers (lhasa, jLHA) from a level-0 -lh5- member.

#include "codecs/crc.hpp"
#include "codecs/lh5_encoder.hpp"
#include "codecs/lzh_static.hpp"

#include "lzh_test_support.hpp"

#include <gtest/gtest.h>

namespace varno {
namespace {

using namespace test;

Encoded encodeLh5(std::span<const std::uint8_t> data, const LzhParams& params = LzhParams::lh5(),
                  bool giveUp = false, std::size_t chunk = 65536) {
    LzhEncodeOptions options;
    options.giveUpWhenNotSmaller = giveUp;
    return encodeInChunks(data, chunk,
                          [&](ByteSource& source, ByteSink& sink) { return EncodeLh5(source, sink, params, options); });
}

Bytes decode(std::span<const std::uint8_t> packed, std::uint64_t unpackedSize, const LzhParams& params) {
    LzhState state;
    MemorySource source(packed);
    VectorSink sink;
    const DecodeOutcome r = decodeLzh(state, source, sink, unpackedSize, {}, params);
    EXPECT_EQ(r.result, CodecResult::ok);
    return sink.bytes();
}

// Inputs that reach every path of the encoder: the trie's move at two dictionaries, the
// 256-byte look-ahead, block ends, single-symbol blocks, incompressible data.
std::vector<NamedData> encoderInputs() {
    std::vector<NamedData> v = roundTripData();
    v.push_back({"empty", {}});
    v.push_back({"two", Bytes{'a', 'b'}});
    v.push_back({"textLarge", textBytes(700000, 31)});
    // One literal and then matches of 256 only: the middle block has one literal/length
    // symbol and one position symbol, sent in the single-symbol form.
    v.push_back({"zeros2M", Bytes(1 + 256 * 8192, 0)});
    v.push_back({"randomLarge", randomBytes(150000, 32)});
    // Around the first read (dic + 256), the first move (2 dic) and the first block (about
    // 14,500 literals).
    for (const std::size_t n : {8191, 8192, 8193, 8447, 8448, 8449, 16383, 16384, 16385, 16639, 16640, 16641,
                                14560, 14563, 14564, 29127, 29128})
        v.push_back({"size" + std::to_string(n), concat({randomBytes(n / 2, static_cast<std::uint32_t>(n)),
                                                         textBytes(n - n / 2, static_cast<std::uint32_t>(n))})});
    return v;
}

class Lh5RoundTrip : public ::testing::TestWithParam<NamedData> {};

TEST_P(Lh5RoundTrip, DecodesToTheInputWhateverTheReadSizes) {
    const Bytes& data = GetParam().bytes;
    const Encoded e = encodeLh5(data);
    ASSERT_NO_FATAL_FAILURE(expectFinishedStream(e, data));
    EXPECT_EQ(e.outcome.crc32, crc32(data));
    EXPECT_EQ(decode(e.bytes, data.size(), LzhParams::lh5()), data);
    // The source's read sizes change nothing.
    if (data.size() < 100000) {
        EXPECT_EQ(encodeLh5(data, LzhParams::lh5(), false, 7).bytes, e.bytes);
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, Lh5RoundTrip, ::testing::ValuesIn(encoderInputs()),
                         [](const auto& param) { return param.param.name; });

TEST(Lh5Encoder, OtherDictionariesRoundTrip) {
    const Bytes data = concat({textBytes(200000, 41), repeatAt(65535, 600, 42), repeatAt(32767, 600, 43),
                               randomBytes(5000, 44), Bytes(3000, 'q')});
    for (const LzhParams params : {LzhParams::lh4(), LzhParams::lh6(), LzhParams::lh7()}) {
        const Encoded e = encodeLh5(data, params);
        ASSERT_EQ(e.outcome.result, CodecResult::ok) << params.dictionaryBits;
        EXPECT_LT(e.bytes.size(), data.size() / 2);
        EXPECT_EQ(decode(e.bytes, data.size(), params), data) << params.dictionaryBits;
    }
}

TEST(Lh5Encoder, RefusesParametersItCannotWrite) {
    const Bytes data = textBytes(1000, 1);
    for (const LzhParams params : {LzhParams{11, 4, 0, nullptr}, LzhParams{17, 5, 0, nullptr},
                                   LzhParams{16, 4, 0, nullptr}, LzhParams::arj()}) {
        const Encoded e = encodeLh5(data, params);
        EXPECT_EQ(e.outcome.result, CodecResult::unsupportedMethod) << params.dictionaryBits;
        EXPECT_TRUE(e.bytes.empty());
    }
}

TEST(Lh5Encoder, LongRepeatsBecomeFewMatches) {
    const Bytes data(100000, 'z');
    const Encoded e = encodeLh5(data);
    EXPECT_LT(e.bytes.size(), 100u); // one literal and 390 matches of one symbol each
    EXPECT_EQ(decode(e.bytes, data.size(), LzhParams::lh5()), data);
}

// ---- the unpackable rule --------------------------------------------------------------------

TEST(Lh5Unpackable, IncompressibleInputGivesUpEarly) {
    const Bytes data = randomBytes(1000000, 51);
    const Encoded e = encodeLh5(data, LzhParams::lh5(), true);
    EXPECT_EQ(e.outcome.result, CodecResult::ok);
    EXPECT_TRUE(e.outcome.unpackable);
    // It stops once the output has caught up with the input read ahead (a dictionary and
    // more), long before the end of the source.
    EXPECT_LT(e.outcome.unpackedBytes, data.size() / 2);
    EXPECT_LT(e.bytes.size(), data.size() / 2);
}

TEST(Lh5Unpackable, TinyInputsAreUnpackableAndCompressibleOnesAreNot) {
    for (const Bytes& tiny : {Bytes{}, Bytes{'x'}, Bytes{'a', 'b', 'c'}}) {
        const Encoded e = encodeLh5(tiny, LzhParams::lh5(), true);
        EXPECT_EQ(e.outcome.result, CodecResult::ok);
        EXPECT_TRUE(e.outcome.unpackable) << tiny.size();
    }
    const Bytes text = textBytes(50000, 52);
    const Encoded e = encodeLh5(text, LzhParams::lh5(), true);
    EXPECT_FALSE(e.outcome.unpackable);
    EXPECT_LT(e.bytes.size(), text.size() / 2);
    EXPECT_EQ(decode(e.bytes, text.size(), LzhParams::lh5()), text);
}

TEST(Lh5Unpackable, AFinishedStreamIsAlwaysSmallerThanItsInput) {
    // Compressible text behind incompressible noise: the output never overtakes the input
    // read so far (reads run ahead), so the whole stream is written and stays smaller.
    const Bytes data = concat({randomBytes(6000, 53), textBytes(60000, 54)});
    const Encoded e = encodeLh5(data, LzhParams::lh5(), true);
    ASSERT_FALSE(e.outcome.unpackable);
    EXPECT_EQ(e.outcome.unpackedBytes, data.size());
    EXPECT_LT(e.bytes.size(), data.size());
    EXPECT_EQ(decode(e.bytes, data.size(), LzhParams::lh5()), data);
}

// ---- encipherment and failures -----------------------------------------------------------

TEST(Lh5Encoder, EnciphersEveryOutputByte) {
    const Bytes data = textBytes(80000, 61);
    const ZipCipherKeys keys("secret");
    LzhParams params = LzhParams::lh5();
    params.cipher = &keys;
    const Encoded plain = encodeLh5(data);
    const Encoded sealed = encodeLh5(data, params);
    ASSERT_EQ(sealed.outcome.result, CodecResult::ok);
    ASSERT_EQ(sealed.bytes.size(), plain.bytes.size());
    EXPECT_NE(sealed.bytes, plain.bytes);
    Bytes opened = sealed.bytes;
    ZipCipherKeys(keys).decrypt(opened);
    EXPECT_EQ(opened, plain.bytes);
    // decodeLzh deciphers with the same keys.
    EXPECT_EQ(decode(sealed.bytes, data.size(), params), data);
}

TEST(Lh5Encoder, ReportsARefusingSinkAndACancel) {
    const Bytes data = textBytes(300000, 62);
    {
        MemorySource source(data);
        FailingSink sink(1000);
        const LzhEncodeOutcome r = EncodeLh5(source, sink, LzhParams::lh5(), {});
        EXPECT_EQ(r.result, CodecResult::writeError);
    }
    {
        MemorySource source(data);
        VectorSink sink;
        LzhEncodeOptions options;
        unsigned asked = 0;
        std::uint64_t lastDone = 0;
        options.progressTotal = data.size();
        options.onProgress = [&](std::uint64_t done, std::uint64_t total) {
            EXPECT_GT(done, lastDone);
            EXPECT_EQ(total, data.size());
            lastDone = done;
        };
        options.cancelRequested = [&] { return ++asked == 3; };
        const LzhEncodeOutcome r = EncodeLh5(source, sink, LzhParams::lh5(), options);
        EXPECT_EQ(r.result, CodecResult::cancelled);
        EXPECT_LT(r.unpackedBytes, data.size());
    }
}

// ---- peers ----------------------------------------------------------------------------------

TEST(Lh5Peers, LhasaAndJlhaExtractOurMembers) {
    expectPeersExtract("-lh5-",
                       {NamedData{"text.txt", textBytes(300000, 71)}, NamedData{"mixed.bin", jlhaMixedData()},
                        NamedData{"edges.bin", concat({repeatAt(8191, 600, 72), repeatAt(8192, 600, 73),
                                                       Bytes(70000, 0), randomBytes(9000, 74)})},
                        NamedData{"one.bin", Bytes{'x'}}},
                       [](const Bytes& data) { return encodeLh5(data); });
}

TEST(Lh5Peers, LhasaExtractsTheOtherDictionaries) {
    if (!toolAvailable("lhasa")) GTEST_SKIP() << "lhasa is not installed";
    const Bytes data = concat({jlhaMixedData(), repeatAt(32769, 600, 75), repeatAt(65535, 600, 76)});
    for (const auto& [method, params] : {std::pair{"-lh4-", LzhParams::lh4()}, std::pair{"-lh6-", LzhParams::lh6()},
                                         std::pair{"-lh7-", LzhParams::lh7()}}) {
        const Encoded e = encodeLh5(data, params);
        const Bytes archive =
            lhaLevel0Archive("d.bin", method, e.bytes, static_cast<std::uint32_t>(data.size()), e.outcome.crc16);
        EXPECT_EQ(extractWithPeer("lhasa x", archive, "d.bin"), data) << method;
    }
}

} // namespace
} // namespace varno
