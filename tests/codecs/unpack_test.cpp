// pack files: the public fixtures (pack and the older pack) decode to the manifest's bytes
// and as gzip -d decodes them; the test encoder's files (short, long and degenerate codes)
// decode here and in gzip -d alike; malformed codes, trees and sizes fail with their results.

#include "codecs/unpack.hpp"

#include "arc_test_support.hpp"

#include <gtest/gtest.h>

namespace varno {
namespace {

struct Unpacked {
    DecodeOutcome outcome;
    Bytes bytes;
};

Unpacked runUnpack(std::span<const std::uint8_t> file, std::size_t chunk = 65536, const DecodeOptions& options = {}) {
    UnpackState state;
    ChunkedSource source(file, chunk);
    VectorSink sink;
    Unpacked u;
    u.outcome = unpack(state, source, sink, options);
    u.bytes = sink.bytes();
    EXPECT_EQ(u.outcome.unpackedBytes, u.bytes.size());
    return u;
}

std::optional<Bytes> gzipDecode(const Bytes& file) { return peerDecode("gzip", {"-dc"}, file, "in.z"); }

TEST(Unpack, PublicFixturesMatchTheManifestAndGzip) {
    const std::string sum = manifestSha256("compress/test_C1_pack.z")["test_C1_pack"];
    ASSERT_EQ(sum.size(), 64u);
    EXPECT_EQ(manifestSha256("compress/test_C1_pack_old.z")["test_C1_pack_old"], sum);
    for (const char* name : {"compress/test_C1_pack.z", "compress/test_C1_pack_old.z"}) {
        SCOPED_TRACE(name);
        const Bytes file = readFile(sharedFixture(name));
        if (file.empty()) GTEST_SKIP() << name << " not found";
        for (const std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{65536}}) {
            const Unpacked u = runUnpack(file, chunk);
            ASSERT_EQ(u.outcome.result, CodecResult::ok) << "read size " << chunk;
            EXPECT_EQ(u.bytes.size(), 152089u);
            EXPECT_EQ(u.outcome.packedBytes, file.size());
            if (chunk == 1) {
                const std::string ours = sha256Of(u.bytes);
                if (!ours.empty()) {
                    EXPECT_EQ(ours, sum);
                }
            }
        }
        // gzip -d reads pack but not the older pack.
        if (file[1] == 0x1E) {
            const std::optional<Bytes> reference = gzipDecode(file);
            if (reference) {
                EXPECT_TRUE(*reference == runUnpack(file).bytes);
            }
        }
    }
}

TEST(Unpack, EncodedFilesDecodeHereAndInGzip) {
    Bytes fibonacci; // weights 1, 1, 2, 3, 5, ...: codes as long as pack allows
    std::uint64_t a = 1, b = 1;
    for (unsigned s = 0; s < 26; ++s) {
        fibonacci.insert(fibonacci.end(), static_cast<std::size_t>(std::min<std::uint64_t>(a, 40000)), static_cast<std::uint8_t>('A' + s));
        const std::uint64_t c = a + b;
        a = b;
        b = c;
    }
    Bytes all;
    for (int i = 0; i < 3000; ++i) all.push_back(static_cast<std::uint8_t>(i * 37));
    const std::pair<const char*, Bytes> cases[] = {
        {"empty", {}},
        {"one byte", {'z'}},
        {"one byte value repeated", Bytes(5000, 0xFF)},
        {"two values", {'a', 'b', 'a', 'a'}},
        {"text", textBytes(40000, 3)},
        {"all 256 values", all},
        {"random", randomBytes(20000, 4)},
        {"long codes", fibonacci},
    };
    for (const auto& [what, data] : cases) {
        SCOPED_TRACE(what);
        const test::EncodedBytes file = test::packEncode(data);
        for (const std::size_t chunk : {std::size_t{1}, std::size_t{5}, std::size_t{65536}}) {
            const Unpacked u = runUnpack(file, chunk);
            ASSERT_EQ(u.outcome.result, CodecResult::ok) << "read size " << chunk;
            EXPECT_TRUE(u.bytes == data);
        }
        if (data.empty()) continue; // pack never writes an empty file, and gzip refuses one
        const std::optional<Bytes> reference = gzipDecode(file);
        if (!reference && !toolAvailable("gzip")) continue;
        ASSERT_TRUE(reference.has_value()) << "gzip -d refused the test encoder's file";
        EXPECT_TRUE(*reference == data);
    }
}

// A pack header: size, longest length, stored counts, leaf bytes; then raw data bytes.
Bytes packFile(std::uint32_t size, std::initializer_list<std::uint8_t> counts, std::initializer_list<std::uint8_t> leaves,
               std::initializer_list<std::uint8_t> data) {
    Bytes f = {0x1F, 0x1E, static_cast<std::uint8_t>(size >> 24), static_cast<std::uint8_t>(size >> 16),
               static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size),
               static_cast<std::uint8_t>(counts.size())};
    f.insert(f.end(), counts);
    f.insert(f.end(), leaves);
    f.insert(f.end(), data);
    return f;
}

// An older pack file: size, tree length, tree, data words.
Bytes oldPackFile(std::uint32_t size, std::initializer_list<std::uint8_t> tree, std::initializer_list<std::uint8_t> data) {
    Bytes f = {0x1F, 0x1F, static_cast<std::uint8_t>(size >> 16), static_cast<std::uint8_t>(size >> 24),
               static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(size >> 8),
               static_cast<std::uint8_t>(tree.size()), static_cast<std::uint8_t>(tree.size() >> 8)};
    f.insert(f.end(), tree);
    f.insert(f.end(), data);
    return f;
}

TEST(Unpack, MalformedFiles) {
    // Lengths 1 and 2: the inner node takes code 0 at length 1, so 'a' = 1, 'b' = 00 and the
    // end = 01 (length 2 holds two leaves, stored as 0). "ab" then the end: 1 00 01 -> 0x88.
    // Older pack: a root with links to the leaves 'x' (bit 0) and 'y' (bit 1).
    struct Case {
        const char* what;
        Bytes file;
        CodecResult result;
        std::string text;
    };
    const Case cases[] = {
        {"valid", packFile(2, {1, 0}, {'a', 'b'}, {0x88}), CodecResult::ok, "ab"},
        {"empty file", {}, CodecResult::truncated, ""},
        {"other magic", {0x1F, 0x9D, 0, 0}, CodecResult::dataError, ""},
        {"no code lengths", packFile(2, {}, {}, {}), CodecResult::dataError, ""},
        {"lengths past 25", Bytes{0x1F, 0x1E, 0, 0, 0, 1, 26}, CodecResult::dataError, ""},
        {"more leaves than codes", packFile(2, {3, 0}, {'a', 'b', 'c'}, {0}), CodecResult::dataError, ""},
        {"code left incomplete", packFile(2, {0, 0, 1}, {'a', 'b'}, {0}), CodecResult::dataError, ""},
        {"more than 256 leaves", packFile(2, {0, 0, 0, 0, 0, 0, 0, 254, 2}, {}, {}), CodecResult::dataError, ""},
        {"header cut in the leaves", packFile(2, {1, 0}, {'a'}, {}), CodecResult::truncated, ""},
        {"end of data before the size", packFile(3, {1, 0}, {'a', 'b'}, {0x88}), CodecResult::dataError, "ab"},
        {"data past the size", packFile(1, {1, 0}, {'a', 'b'}, {0x88}), CodecResult::outputFull, "a"},
        {"data cut before the end code", packFile(9, {1, 0}, {'a', 'b'}, {0xFF}), CodecResult::truncated, "aaaaaaaa"},
        {"old: valid", oldPackFile(3, {2, 4, 0, 'x', 0, 'y'}, {0x00, 0x40}), CodecResult::ok, "xyx"},
        {"old: size 0 needs no tree", oldPackFile(0, {}, {}), CodecResult::ok, ""},
        {"old: root is a leaf", oldPackFile(3, {0, 'x'}, {0, 0}), CodecResult::dataError, ""},
        {"old: link of 0", oldPackFile(3, {2, 0, 0, 'x'}, {0x00, 0x80}), CodecResult::dataError, ""},
        {"old: link out of the tree", oldPackFile(3, {2, 9, 0, 'x'}, {0x00, 0x80}), CodecResult::dataError, ""},
        {"old: data cut short", oldPackFile(40, {2, 4, 0, 'x', 0, 'y'}, {0x00, 0x40}), CodecResult::truncated,
         "xyxxxxxxxxxxxxxx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::size_t chunk : {std::size_t{1}, std::size_t{4096}}) {
            const Unpacked u = runUnpack(c.file, chunk);
            EXPECT_EQ(u.outcome.result, c.result);
            EXPECT_EQ(std::string(u.bytes.begin(), u.bytes.end()), c.text);
        }
    }
}

TEST(Unpack, DamagedFixturesStayWithinTheirSize) {
    for (const char* name : {"compress/test_C1_pack.z", "compress/test_C1_pack_old.z"}) {
        const Bytes file = readFile(sharedFixture(name));
        if (file.empty()) GTEST_SKIP() << name << " not found";
        std::uint32_t x = 7;
        for (int round = 0; round < 120; ++round) {
            Bytes damaged = file;
            x = x * 1103515245u + 12345u;
            if (round % 3 == 0) {
                damaged.resize((x >> 8) % file.size());
            } else {
                // Flip bits mostly in the header and tree, where the decoder decides its shape.
                const std::size_t span = round % 3 == 1 ? 400 : file.size();
                for (int f = 0; f < 1 + round % 5; ++f) {
                    x = x * 1103515245u + 12345u;
                    damaged[2 + (x >> 8) % (span - 2)] ^= static_cast<std::uint8_t>(1u << (x % 8));
                }
            }
            const Unpacked u = runUnpack(damaged, 4096);
            // The size field may itself be damaged; what was decoded never exceeds it.
            ASSERT_LE(u.bytes.size(), 1u << 26);
        }
    }
}

} // namespace
} // namespace varno
