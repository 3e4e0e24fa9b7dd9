#include "codecs/deflate.hpp"

#include "codecs/crc.hpp"
#include "codecs/inflate.hpp"
#include "codecs/zip_cipher.hpp"
#include "codec_test_support.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

namespace varno {
namespace {

struct Deflated {
    DeflateOutcome outcome;
    Bytes bytes;
};

Deflated deflateBytes(DeflateState& state, std::span<const std::uint8_t> data, DeflateOptions options,
                      std::size_t chunk = static_cast<std::size_t>(-1)) {
    ChunkedSource source(data, chunk);
    VectorSink sink;
    Deflated d;
    d.outcome = DeflateMember(state, source, sink, options);
    d.bytes = std::move(sink.bytes());
    return d;
}

Deflated deflateBytes(std::span<const std::uint8_t> data, int level, bool allowStoreFallback = false,
                      std::size_t chunk = static_cast<std::size_t>(-1)) {
    DeflateState state;
    DeflateOptions options;
    options.level = level;
    options.allowStoreFallback = allowStoreFallback;
    return deflateBytes(state, data, options, chunk);
}

// Through our own decoder, with the ZIP engine's stricter rules (286/30 codes), which every
// stream we write must satisfy.
Bytes inflateBytes(std::span<const std::uint8_t> packed, ByteSource* through = nullptr) {
    InflateState state;
    MemorySource memory(packed);
    VectorSink sink;
    const DecodeOutcome r = inflate(state, through ? *through : memory, sink, {}, InflateRules::zipEngine());
    EXPECT_EQ(r.result, CodecResult::ok);
    return std::move(sink.bytes());
}

// Every byte value once, in an order in which no 3 bytes repeat, then more of the same kind:
// data with nothing to match.
Bytes distinctBytes(unsigned from, unsigned count) {
    Bytes b;
    for (unsigned i = 0; i < count; ++i) b.push_back(static_cast<std::uint8_t>(from + i));
    return b;
}

// Text, runs, noise and copies of earlier stretches near and far: every kind of block.
Bytes mixedBytes(std::size_t n, std::uint32_t seed) {
    Bytes b;
    std::uint32_t x = seed * 2654435761u + 7;
    while (b.size() < n) {
        const std::uint32_t r = xorshift32(x);
        switch (r % 5) {
        case 0: {
            const Bytes t = textBytes(20 + (r >> 8) % 200, r);
            b.insert(b.end(), t.begin(), t.end());
            break;
        }
        case 1:
            b.insert(b.end(), 1 + (r >> 8) % 700, static_cast<std::uint8_t>(r >> 20));
            break;
        case 2:
            for (unsigned i = 0; i < 1 + (r >> 8) % 60; ++i) b.push_back(static_cast<std::uint8_t>(xorshift32(x)));
            break;
        default:
            if (b.size() > 10) {
                const std::size_t from = (r >> 8) % b.size();
                const std::size_t len = std::min<std::size_t>(3 + (r >> 3) % 300, b.size() - from);
                for (std::size_t i = 0; i < len; ++i) b.push_back(b[from + i]);
            }
        }
    }
    b.resize(n);
    return b;
}

// Lines like a C header's: "#define" lines whose names share long prefixes, and indented
// declarations. Hundreds of positions share their first 8 to 20 bytes, so searches at levels
// 7 to 9 run into the chain budget instead of the chain's end.
Bytes headerLikeBytes(std::size_t n, std::uint32_t seed) {
    static const char* const kWords[] = {"TEXTURE", "BUFFER", "COLOR", "VERTEX", "ATTRIB", "ARRAY", "POINTER", "BINDING"};
    std::uint32_t x = seed * 2654435761u + 11;
    std::string text;
    while (text.size() < n) {
        const std::uint32_t r = xorshift32(x);
        if (r % 4 != 0) {
            text += "#define GL_";
            text += kWords[r % 8];
            text += '_';
            text += kWords[(r >> 3) % 8];
            text += "_" + std::to_string((r >> 6) % 40) + " 0x" + std::to_string(8000 + (r >> 12) % 2000) + "\n";
        } else {
            text += "        GLAPI void APIENTRY gl" + std::string(kWords[(r >> 4) % 8]) + std::to_string((r >> 8) % 100) +
                    " (GLenum target, GLuint index);\n";
        }
    }
    text.resize(n);
    return Bytes(text.begin(), text.end());
}

// "abcd" (not at position 0, which no match may use), then 5,000 strings "abc" with other
// fourth bytes, then "abcd" again: at the last "abcd" the newest match of 4 bytes lies beyond
// every level's chain budget while a 3-byte match lies within it, so the search must settle
// for 3 bytes.
Bytes fourByteMatchBeyondBudget() {
    std::string text = "start abcd~";
    for (unsigned i = 0; i < 5000; ++i) {
        text += "abc";
        text += static_cast<char>('e' + i % 20);
        text += static_cast<char>('A' + i / 20 % 26);
        text += static_cast<char>('A' + i / 520);
    }
    text += "#abcd! end";
    return Bytes(text.begin(), text.end());
}

// "xyz", filler without "xyz" (and with few repeats of its own), then "xyz!": a 3-byte match
// exactly `distance` back, the only one. Matches of 3 bytes count up to 4,096 bytes back.
Bytes threeByteMatchAt(std::size_t distance) {
    Bytes b = {'-', 'x', 'y', 'z'};
    for (std::size_t i = 0; b.size() < distance + 1; ++i)
        b.push_back(static_cast<std::uint8_t>(i % 2 == 0 ? (i / 2) & 0xFF : 0x80 + (i / 2 >> 8)));
    for (char c : std::string_view("xyz! end")) b.push_back(static_cast<std::uint8_t>(c));
    return b;
}

struct InputCase {
    std::string name;
    std::function<Bytes()> make;
};

const InputCase kInputs[] = {
    {"empty", [] { return Bytes{}; }},
    {"one_byte", [] { return Bytes{0x41}; }},
    {"three_bytes", [] { return Bytes{'a', 'b', 'c'}; }},
    {"zero_run_100k", [] { return Bytes(100000, 0); }},
    {"text_200k", [] { return textBytes(200000, 1); }},
    {"random_50k", [] { return randomBytes(50000, 2); }},
    {"mixed_32767", [] { return mixedBytes(32767, 3); }},
    {"mixed_32768", [] { return mixedBytes(32768, 3); }},
    {"mixed_32769", [] { return mixedBytes(32769, 3); }},
    {"mixed_65274", [] { return mixedBytes(65274, 4); }},
    {"mixed_65275", [] { return mixedBytes(65275, 4); }},
    {"mixed_65535", [] { return mixedBytes(65535, 5); }},
    {"mixed_65536", [] { return mixedBytes(65536, 5); }},
    {"mixed_65537", [] { return mixedBytes(65537, 5); }},
    {"mixed_300k", [] { return mixedBytes(300000, 6); }},
    {"header_like_120k", [] { return headerLikeBytes(120000, 8); }},
    {"two_letters_140k", [] { // long chains of one hash, matches into the bytes past the end
         Bytes b = randomBytes(140000, 7);
         for (auto& c : b) c = (c & 1) ? 'a' : 'b';
         return b;
     }},
};

class DeflateRoundTrip : public ::testing::TestWithParam<std::tuple<InputCase, int>> {};

// Every level, every kind of input, the window's edges: what goes in comes out of the decoder
// with the CRC and counts the encoder reported.
TEST_P(DeflateRoundTrip, InflatesToTheInput) {
    const auto& [input, level] = GetParam();
    const Bytes data = input.make();
    const Deflated d = deflateBytes(data, level);
    ASSERT_EQ(d.outcome.result, CodecResult::ok);
    EXPECT_FALSE(d.outcome.storedRaw);
    EXPECT_EQ(d.outcome.unpackedBytes, data.size());
    EXPECT_EQ(d.outcome.packedBytes, d.bytes.size());
    EXPECT_EQ(d.outcome.crc32, crc32(data));
    EXPECT_EQ(d.outcome.flagBits, deflateFlagBits(level));
    EXPECT_EQ(inflateBytes(d.bytes), data);
}

INSTANTIATE_TEST_SUITE_P(AllLevels, DeflateRoundTrip,
                         ::testing::Combine(::testing::ValuesIn(kInputs), ::testing::Range(0, 10)),
                         [](const auto& param) {
                             return std::get<0>(param.param).name + "_level" + std::to_string(std::get<1>(param.param));
                         });

// The classic algorithm with the same level table gives gzip's output byte for byte: the
// strongest check of window, hashing, chain budgets, lazy rules, block cuts and trees.
TEST(Deflate, EqualsGzipByteForByteAtEveryLevel) {
    if (!toolAvailable("gzip")) GTEST_SKIP() << "gzip is not installed";
    std::vector<Bytes> inputs = {textBytes(150000, 11), mixedBytes(200000, 12), mixedBytes(65537, 13),
                                 randomBytes(70000, 14), headerLikeBytes(180000, 15), fourByteMatchBeyondBudget(),
                                 threeByteMatchAt(4096), threeByteMatchAt(4097)};
    // Two letters: long chains and matches that run into the bytes past the input's end.
    for (std::size_t size : {65536u, 131072u}) {
        Bytes b = randomBytes(size, static_cast<std::uint32_t>(size));
        for (auto& c : b) c = (c & 1) ? 'a' : 'b';
        inputs.push_back(std::move(b));
    }
    for (const Bytes& data : inputs) {
        for (int level = 1; level <= 9; ++level) {
            SCOPED_TRACE("size " + std::to_string(data.size()) + " level " + std::to_string(level));
            const auto gz = gzipDeflate(data, level);
            ASSERT_TRUE(gz.has_value());
            const Deflated ours = deflateBytes(data, level);
            EXPECT_EQ(ours.bytes.size(), gz->deflate.size());
            EXPECT_TRUE(ours.bytes == gz->deflate);
            EXPECT_EQ(ours.outcome.crc32, gz->crc);
        }
    }
}

// gzip never writes level 0 (unlimited chains, first improvement taken) or stored blocks of a
// whole member: the peer must read those too.
TEST(Deflate, GzipDecodesLevelZeroAndStoredBlocks) {
    if (!toolAvailable("gzip")) GTEST_SKIP() << "gzip is not installed";
    const Bytes inputs[] = {mixedBytes(150000, 21), randomBytes(100000, 22)};
    for (const Bytes& data : inputs) {
        for (int level : {0, 6}) {
            const Deflated d = deflateBytes(data, level);
            Bytes gz = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3};
            gz.insert(gz.end(), d.bytes.begin(), d.bytes.end());
            for (std::uint32_t v : {d.outcome.crc32, static_cast<std::uint32_t>(data.size())})
                for (int i = 0; i < 4; ++i) gz.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
            TempDir dir;
            writeFile(dir.path / "x.gz", gz);
            const std::string cmd = "gzip -dc '" + (dir.path / "x.gz").string() + "' > '" + (dir.path / "x").string() + "'";
            ASSERT_EQ(std::system(cmd.c_str()), 0) << "level " << level;
            EXPECT_TRUE(readFile(dir.path / "x") == data) << "level " << level;
        }
    }
}

// However the source splits its reads (down to one byte), the output is the same.
TEST(Deflate, OutputDoesNotDependOnReadSizes) {
    const Bytes data = mixedBytes(180000, 31);
    for (int level : {0, 2, 3, 7, 9}) {
        const Deflated whole = deflateBytes(data, level);
        for (std::size_t chunk : {1u, 7u, 4096u, 32769u}) {
            const Deflated split = deflateBytes(data, level, false, chunk);
            EXPECT_TRUE(split.bytes == whole.bytes) << "level " << level << " chunk " << chunk;
            EXPECT_EQ(split.outcome.crc32, whole.outcome.crc32);
        }
    }
}

// One state serves a whole run: each member's output equals a fresh state's, whatever the
// members before it were (window contents, chains, block statistics, a cancelled member).
TEST(Deflate, StateReusedAcrossMembersGivesFreshOutput) {
    const Bytes a = mixedBytes(100000, 41);
    const Bytes b = textBytes(70000, 42);
    const Bytes c = Bytes(5, 'x');
    DeflateState run;
    struct Step {
        const Bytes* data;
        int level;
    };
    const Step steps[] = {{&a, 9}, {&b, 2}, {&c, 7}, {&b, 9}, {&a, 0}, {&a, 9}};
    for (const Step& step : steps) {
        DeflateOptions options;
        options.level = step.level;
        const Deflated reused = deflateBytes(run, *step.data, options);
        const Deflated fresh = deflateBytes(*step.data, step.level, true);
        EXPECT_TRUE(reused.bytes == fresh.bytes) << "level " << step.level << " size " << step.data->size();
        EXPECT_EQ(reused.outcome.storedRaw, fresh.outcome.storedRaw);
        EXPECT_EQ(reused.outcome.text, fresh.outcome.text);
    }
    // A member cut short by the sink leaves the state fit for the next one.
    FailingSink full(100);
    MemorySource source(a);
    DeflateOptions options;
    options.level = 9;
    EXPECT_EQ(DeflateMember(run, source, full, options).result, CodecResult::writeError);
    EXPECT_TRUE(deflateBytes(run, b, options).bytes == deflateBytes(b, 9, true).bytes);
}

// A member that fits one block and does not shrink is written as it is (method 0); the empty
// member too, as 0 bytes. Larger incompressible members become stored blocks instead.
TEST(Deflate, StoreFallback) {
    struct Case {
        Bytes data;
        bool raw;
    };
    const Case cases[] = {
        {Bytes{}, true},
        {Bytes{'a', 'b', 'c'}, true},
        {randomBytes(1000, 51), true},
        {randomBytes(30000, 52), true},
        {randomBytes(100000, 53), false}, // three blocks
        {textBytes(1000, 54), false},
    };
    for (const Case& c : cases) {
        for (int level : {0, 2, 6, 9}) {
            SCOPED_TRACE("size " + std::to_string(c.data.size()) + " level " + std::to_string(level));
            const Deflated d = deflateBytes(c.data, level, true);
            ASSERT_EQ(d.outcome.result, CodecResult::ok);
            EXPECT_EQ(d.outcome.storedRaw, c.raw);
            EXPECT_EQ(d.outcome.crc32, crc32(c.data));
            if (c.raw) {
                EXPECT_TRUE(d.bytes == c.data);
            } else {
                EXPECT_EQ(inflateBytes(d.bytes), c.data);
                // Stored blocks cost 5 bytes per block at most.
                EXPECT_LE(d.bytes.size(), c.data.size() + 5 * (c.data.size() / 32767 + 1));
            }
        }
    }
    // Without the fallback the same members are deflate streams.
    const Deflated small = deflateBytes(randomBytes(1000, 51), 6, false);
    EXPECT_FALSE(small.outcome.storedRaw);
    EXPECT_EQ(inflateBytes(small.bytes), randomBytes(1000, 51));
    const Deflated empty = deflateBytes(Bytes{}, 6, false);
    EXPECT_EQ(empty.bytes, (Bytes{0x03, 0x00})); // one empty fixed block
}

// Binary when bytes 0..6 and 128..255 make more than a quarter of 7..127, among the first
// block's literals. The inputs have no 3 repeated bytes, so every byte is a literal.
TEST(Deflate, TextBinaryClassificationAtTheQuarter) {
    Bytes atQuarter = distinctBytes(7, 100);            // 100 printable
    const Bytes high = distinctBytes(128, 26);
    atQuarter.insert(atQuarter.end(), high.begin(), high.begin() + 25); // 25 = 100 / 4: still text
    EXPECT_TRUE(deflateBytes(atQuarter, 6).outcome.text);
    Bytes overQuarter = atQuarter;
    overQuarter.push_back(high[25]);
    EXPECT_FALSE(deflateBytes(overQuarter, 6).outcome.text);
    Bytes control = distinctBytes(7, 100);
    const Bytes low = distinctBytes(0, 7);
    control.insert(control.end(), low.begin(), low.end());
    control.insert(control.end(), high.begin(), high.begin() + 19); // 7 + 19 = 26
    EXPECT_FALSE(deflateBytes(control, 2).outcome.text);
    EXPECT_TRUE(deflateBytes(Bytes{}, 6).outcome.text);
    EXPECT_TRUE(deflateBytes(textBytes(100000, 61), 9).outcome.text);
    EXPECT_FALSE(deflateBytes(randomBytes(100000, 62), 9).outcome.text);
}

TEST(Deflate, LevelsAndFlagBits) {
    EXPECT_EQ(deflateLevel(dtDeflateF), 2);
    EXPECT_EQ(deflateLevel(dtDeflateN), 7);
    EXPECT_EQ(deflateLevel(dtDeflateX), 9);
    const std::uint16_t expected[] = {4, 4, 4, 0, 0, 0, 0, 0, 2, 2};
    for (int level = 0; level <= 9; ++level) EXPECT_EQ(deflateFlagBits(level), expected[level]) << level;
    // Out-of-range levels are clamped.
    const Bytes data = textBytes(20000, 71);
    EXPECT_TRUE(deflateBytes(data, 12).bytes == deflateBytes(data, 9).bytes);
    EXPECT_TRUE(deflateBytes(data, -3).bytes == deflateBytes(data, 0).bytes);
}

// The output enciphered with the caller's keys: the reader checks the header and inflates
// through the decrypting source. The store fallback is enciphered too.
TEST(Deflate, EnciphersOutputWithTheCallersKeys) {
    const std::array<std::uint8_t, 10> random{9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
    for (const Bytes& data : {mixedBytes(120000, 81), randomBytes(2000, 82)}) {
        const std::uint32_t crc = crc32(data);
        ZipCipherKeys keys;
        const auto header = makeZipEncryptionHeader(keys, "s3cret", crc, random);
        DeflateOptions options;
        options.level = 7;
        options.cipher = &keys;
        DeflateState state;
        const Deflated enc = deflateBytes(state, data, options);
        const Deflated plain = deflateBytes(data, 7, true);
        ASSERT_EQ(enc.outcome.storedRaw, plain.outcome.storedRaw);
        ASSERT_EQ(enc.bytes.size(), plain.bytes.size());
        EXPECT_FALSE(enc.bytes == plain.bytes);

        ZipCipherKeys readKeys;
        ASSERT_TRUE(checkZipEncryptionHeader(readKeys, header, "s3cret", static_cast<std::uint8_t>(crc >> 24)));
        MemorySource packed(enc.bytes);
        DecryptingSource decrypting(packed, readKeys);
        if (enc.outcome.storedRaw) {
            Bytes out(enc.bytes.size());
            ASSERT_EQ(decrypting.read(out), out.size());
            EXPECT_TRUE(out == data);
        } else {
            EXPECT_EQ(inflateBytes({}, &decrypting), data);
        }
    }
}

// Progress after every read, up to the whole size; cancel ends the member at once.
TEST(Deflate, ProgressPerReadAndCancel) {
    const Bytes data = mixedBytes(200000, 91);
    DeflateState state;
    DeflateOptions options;
    options.level = 9;
    options.progressTotal = data.size();
    std::vector<std::uint64_t> done;
    options.onProgress = [&](std::uint64_t d, std::uint64_t total) {
        EXPECT_EQ(total, data.size());
        done.push_back(d);
    };
    const Deflated d = deflateBytes(state, data, options, 10000);
    ASSERT_EQ(d.outcome.result, CodecResult::ok);
    ASSERT_GE(done.size(), 20u);
    EXPECT_TRUE(std::adjacent_find(done.begin(), done.end(), std::greater_equal<>()) == done.end());
    EXPECT_EQ(done.back(), data.size());

    int asked = 0;
    options.onProgress = nullptr;
    options.cancelRequested = [&] { return ++asked == 3; };
    const Deflated cancelled = deflateBytes(state, data, options, 10000);
    EXPECT_EQ(cancelled.outcome.result, CodecResult::cancelled);
    EXPECT_EQ(cancelled.outcome.unpackedBytes, 30000u);
    EXPECT_EQ(asked, 3);
}

} // namespace
} // namespace varno
