// Uncrunch (ARC methods 5..7) on hand-made codes: the self-referencing code is accepted only at
// the slot its string will take, other unused slots and an unused first code are data errors,
// a stray half code at the end is ignored; truncation and damage stay bounded.

#include "codecs/arc_crunch.hpp"

#include "arc_test_support.hpp"

#include <gtest/gtest.h>

namespace varno {
namespace {

struct Uncrunched {
    DecodeOutcome outcome;
    Bytes bytes;
};

Uncrunched runUncrunch(std::span<const std::uint8_t> packed, CrunchHash hash, std::size_t chunk = 4096,
                       const DecodeOptions& options = {}) {
    CrunchState state;
    ChunkedSource source(packed, chunk);
    VectorSink sink;
    Uncrunched u;
    u.outcome = uncrunch(state, source, sink, options, hash);
    u.bytes = sink.bytes();
    EXPECT_EQ(u.outcome.unpackedBytes, u.bytes.size());
    return u;
}

Bytes codes12(std::initializer_list<unsigned> codes) {
    test::MsbBitWriter w;
    for (unsigned c : codes) w.bits(c, 12);
    return w.finish();
}

class UncrunchHashes : public ::testing::TestWithParam<bool> {};

TEST_P(UncrunchHashes, SelfReferenceOnlyAtTheSlotItsStringTakes) {
    const bool multiplicative = GetParam();
    const CrunchHash hash = multiplicative ? CrunchHash::multiplicative : CrunchHash::midSquare;
    test::CrunchTable table(multiplicative);
    const auto a = static_cast<unsigned>(table.find(-1, 'a'));
    const auto b = static_cast<unsigned>(table.find(-1, 'b'));
    // "aa" lands where the table puts it; using that slot right away is the previous string
    // plus its own first byte.
    test::CrunchTable after(multiplicative);
    after.insert(static_cast<int>(a), 'a');
    const auto aa = static_cast<unsigned>(after.find(static_cast<int>(a), 'a'));
    unsigned stray = 0;
    while (after.used(stray)) ++stray;

    struct Case {
        const char* what;
        Bytes packed;
        CodecResult result;
        std::string text;
    };
    const Case cases[] = {
        {"nothing", {}, CodecResult::ok, ""},
        {"one code", codes12({a}), CodecResult::ok, "a"},
        {"self reference", codes12({a, aa}), CodecResult::ok, "aaa"},
        {"unused slot that is not the next string's", codes12({a, stray}), CodecResult::dataError, "a"},
        {"unused first code", codes12({stray, a}), CodecResult::dataError, ""},
        {"half a code left at the end", [&] { Bytes p = codes12({a, b}); p.push_back(0xAB); return p; }(), CodecResult::ok, "ab"},
        {"a lone byte", {0x12}, CodecResult::ok, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::size_t chunk : {std::size_t{1}, std::size_t{4096}}) {
            const Uncrunched u = runUncrunch(c.packed, hash, chunk);
            EXPECT_EQ(u.outcome.result, c.result);
            EXPECT_EQ(std::string(u.bytes.begin(), u.bytes.end()), c.text);
        }
    }
}

TEST_P(UncrunchHashes, TruncatedAndDamagedStreamsStayBounded) {
    const bool multiplicative = GetParam();
    const CrunchHash hash = multiplicative ? CrunchHash::multiplicative : CrunchHash::midSquare;
    Bytes data = textBytes(60000, 12); // long enough to fill the table
    const Bytes noise = randomBytes(8000, 13);
    data.insert(data.begin() + 3000, noise.begin(), noise.end());
    const test::EncodedBytes packed = test::crunchEncode(data, multiplicative);
    ASSERT_TRUE(runUncrunch(packed, hash).bytes == data);
    for (std::size_t cut = 0; cut < packed.size(); cut += 1 + cut / 8) {
        const Uncrunched u = runUncrunch(std::span<const std::uint8_t>(packed).first(cut), hash, 1000);
        ASSERT_EQ(u.outcome.result, CodecResult::ok);
        ASSERT_TRUE(u.bytes.size() <= data.size() && std::equal(u.bytes.begin(), u.bytes.end(), data.begin())) << cut;
    }
    std::uint32_t x = 3;
    for (int round = 0; round < 200; ++round) {
        Bytes damaged(packed.begin(), packed.end());
        for (int f = 0; f < 1 + round % 3; ++f) {
            x = x * 1103515245u + 12345u;
            damaged[(x >> 8) % damaged.size()] ^= static_cast<std::uint8_t>(1u << (x % 8));
        }
        const Uncrunched u = runUncrunch(damaged, hash);
        // No code can name a string longer than the table's chain of 3,841 bytes.
        ASSERT_LE(u.bytes.size(), (packed.size() * 2 / 3 + 1) * 3841);
    }
}

INSTANTIATE_TEST_SUITE_P(Hashes, UncrunchHashes, ::testing::Bool(), [](const auto& param) {
    return std::string(param.param ? "multiplicative" : "midSquare");
});

} // namespace
} // namespace varno
