// The runtime-sized output window: copies across flushes against a plain reference for
// every history size the decoders use, the reach rules (start of output, preset run,
// history size) and the unpacked-size cap.

#include "codecs/lz_window.hpp"

#include "codec_test_support.hpp"

#include <gtest/gtest.h>

namespace varno {
namespace {

class LzWindowHistory : public ::testing::TestWithParam<std::size_t> {};

// Writes 600,000 bytes as a random mix of puts and copies, long enough to pass many flushes, and
// checks each step against a plain vector that appends every copied byte from the given distance
// back.
TEST_P(LzWindowHistory, CopiesAcrossFlushesMatchAPlainReference) {
    const std::size_t history = GetParam();
    LzWindow window;
    VectorSink sink;
    DecodeOptions options;
    LzWindow::Setup setup;
    setup.historyBytes = history;
    setup.unpackedSize = kUnknownSize;
    window.reset(setup, sink, options, {});

    Bytes reference;
    // The seed differs for each history size and is never zero, which would keep xorshift at zero.
    std::uint32_t x = static_cast<std::uint32_t>(history) + 1;
    auto next = [&] { return xorshift32(x); };
    while (reference.size() < 600000) {
        const std::uint32_t r = next();
        // A literal also comes when nothing has been written yet or the history is zero, since
        // then no copy has any reach.
        if (r % 4 == 0 || reference.empty() || history == 0) {
            const auto b = static_cast<std::uint8_t>(r >> 8);
            ASSERT_TRUE(window.put(b));
            reference.push_back(b);
            continue;
        }
        // With no preset run the reach is whichever is smaller, the bytes written so far or the
        // history size.
        const std::size_t reach = std::min(reference.size(), history);
        ASSERT_EQ(window.reach(), reach);
        // Distances near both ends of the reach, lengths up to a few hundred.
        std::size_t distance = 1 + (r >> 3) % reach;
        // Example: a reach of 4096 and (r >> 5) % 4 of 2 give distance 4094, near the oldest byte;
        // a reach of 1 always gives distance 1.
        if (r % 3 == 0) distance = reach - (r >> 5) % std::min<std::size_t>(reach, 4);
        if (r % 5 == 0) distance = 1 + (r >> 7) % std::min<std::size_t>(reach, 16);
        const std::size_t length = 1 + (r >> 12) % 300;
        ASSERT_TRUE(window.copy(distance, length));
        // When the distance is shorter than the length, this reads bytes it has just appended,
        // which is the overlapping copy the window must also make.
        for (std::size_t i = 0; i < length; ++i) reference.push_back(reference[reference.size() - distance]);
    }
    EXPECT_EQ(window.finish(CodecResult::ok).result, CodecResult::ok);
    EXPECT_TRUE(sink.bytes() == reference);
}

INSTANTIATE_TEST_SUITE_P(Sizes, LzWindowHistory, ::testing::Values(0, 4096, 8192, 16384, 26624, 32768, 65536));

TEST(LzWindow, ReachCoversOutputAndPresetRunButNotMore) {
    LzWindow window;
    VectorSink sink;
    DecodeOptions options;
    LzWindow::Setup setup;
    setup.historyBytes = 4096;
    setup.unpackedSize = 100;
    setup.presetBytes = 4036;
    setup.presetValue = ' ';
    window.reset(setup, sink, options, {});
    EXPECT_EQ(window.reach(), 4036u);
    // The preset spaces count toward the reach and are copied out as output, but are never written
    // to the sink themselves.
    EXPECT_TRUE(window.copy(4036, 2)); // the oldest preset byte
    EXPECT_EQ(window.reach(), 4038u);
    EXPECT_TRUE(window.put('x'));
    // Reach is now 4039, so distance 4040 is one byte too far; the error sticks in status() and
    // finish() reports it.
    EXPECT_FALSE(window.copy(4040, 1));
    EXPECT_EQ(window.status(), CodecResult::dataError);
    const DecodeOutcome r = window.finish(CodecResult::ok);
    EXPECT_EQ(r.result, CodecResult::dataError);
    EXPECT_EQ(sink.bytes(), (Bytes{' ', ' ', 'x'})); // kept for the CRC check to judge
}

TEST(LzWindow, CopyStopsAtTheCapAndPutRefusesPastIt) {
    LzWindow window;
    VectorSink sink;
    DecodeOptions options;
    LzWindow::Setup setup;
    setup.historyBytes = 8192;
    setup.unpackedSize = 40000;
    window.reset(setup, sink, options, {});
    // Distance zero is refused.
    EXPECT_FALSE(window.copy(0, 5));
    window.reset(setup, sink, options, {});
    EXPECT_TRUE(window.put('a'));
    // The copy stops at the 40,000-byte cap and still succeeds; only the next put reports
    // outputFull.
    EXPECT_TRUE(window.copy(1, 100000));
    EXPECT_TRUE(window.full());
    EXPECT_EQ(window.total(), 40000u);
    EXPECT_FALSE(window.put('b'));
    EXPECT_EQ(window.status(), CodecResult::outputFull);
    sink.bytes().clear();
    window.reset(setup, sink, options, {});
    EXPECT_TRUE(window.putBytes(Bytes(39999, 'c')));
    // 39,999 plus 2 passes the cap by one byte.
    EXPECT_FALSE(window.putBytes(Bytes(2, 'd')));
    EXPECT_EQ(window.finish(CodecResult::ok).result, CodecResult::outputFull);
}

TEST(LzWindow, ResetForgetsTheLastMembersBytes) {
    LzWindow window;
    VectorSink sink;
    DecodeOptions options;
    LzWindow::Setup setup;
    setup.historyBytes = 4096;
    setup.unpackedSize = kUnknownSize;
    window.reset(setup, sink, options, {});
    ASSERT_TRUE(window.putBytes(Bytes(5000, 0xAA)));
    (void)window.finish(CodecResult::ok);
    window.reset(setup, sink, options, {});
    EXPECT_EQ(window.reach(), 0u);
    // After a reset no byte of the previous member is reachable.
    EXPECT_FALSE(window.copy(1, 1));
}

} // namespace
} // namespace varno
