// Every member of the public ZIP fixtures (shrunk, reduced with factors 1..4, imploded with
// both dictionaries and with and without the literal tree, stored, deflated) decodes to the
// size the manifest lists and the CRC its local header records, under both programs' rules
// and at several read sizes. Then the same members, truncated and bit-flipped, must fail
// cleanly.

#include "codecs/zip_method_decoder.hpp"

#include "codec_test_support.hpp"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

namespace varno {
namespace {

// Member sizes the shared manifest lists for one fixture file.
std::map<std::string, std::uint64_t> manifestSizes(const std::string& fixture) {
    // Yields an empty map when the manifest is missing or lists nothing for this fixture; the size
    // comparison is then skipped for every member.
    std::map<std::string, std::uint64_t> sizes;
    std::ifstream f(std::filesystem::path(VARNO_SHARED_FIXTURES_DIR) / "MANIFEST.tsv");
    std::string line;
    while (std::getline(f, line)) {
        std::istringstream fields(line);
        std::string file, member, type, size;
        std::getline(fields, file, '\t');
        std::getline(fields, member, '\t');
        std::getline(fields, type, '\t');
        std::getline(fields, size, '\t');
        // Each line holds the fixture path, member name, type and size, separated by tabs; only
        // file rows ("f") of zip/<fixture> are kept, and std::stoull throws on a non-numeric size.
        if (file == "zip/" + fixture && type == "f") sizes[member] = std::stoull(size);
    }
    return sizes;
}

// The members are parsed from file and are kept in the same value as it.
struct Loaded {
    Bytes file;
    std::vector<ZipMember> members;
};

Loaded load(const std::string& fixture) {
    Loaded l;
    // An empty result is what both suites below treat as a missing fixture and skip.
    l.file = readFile(sharedZipFixture(fixture));
    l.members = zipMembers(l.file);
    return l;
}

// Feeds the member's packed bytes to the decoder in reads of at most chunk bytes, so decoder state
// carried between reads is exercised.
DecodeOutcome decodeMember(ZipMethodDecoder& d, const ZipMember& m, std::size_t chunk, ByteSink& sink,
                           const DecodeOptions& options = {}) {
    ChunkedSource source(m.data, chunk);
    return d.decode(m.method, m.flags, m.unpackedSize, source, sink, options);
}

// Both the decoding suite and the damage suite run over this list.
const char* const kFixtures[] = {"PKZ80A1.ZIP",  "PKZ80B1.ZIP",   "PKZ80B2.ZIP",   "PKZ80B3.ZIP",
                                 "PKZ90B4.ZIP",  "PKZ110EI.ZIP",  "HWSHRINK.ZIP",  "HWREDUCE.ZIP",
                                 "HWIMPODE.ZIP", "example-s.zip", "example-r.zip", "example-i.zip"};

class ZipFixtureMembers : public ::testing::TestWithParam<std::tuple<const char*, DecoderRules>> {};

TEST_P(ZipFixtureMembers, DecodeToManifestSizeAndHeaderCrc) {
    const std::string fixture = std::get<0>(GetParam());
    const Loaded zip = load(fixture);
    if (zip.file.empty()) GTEST_SKIP() << "fixture " << fixture << " not found";
    ASSERT_FALSE(zip.members.empty());
    const auto sizes = manifestSizes(fixture);
    ZipMethodDecoder decoders(std::get<1>(GetParam()));
    for (const ZipMember& m : zip.members) {
        // Names ending in "/" are folders, which have no data to decode.
        if (m.name.back() == '/') continue;
        // Members under 100000 bytes are also read one byte at a time and larger ones seven bytes
        // at a time; every member is read at 4096 too.
        const std::size_t chunks[] = {m.unpackedSize < 100000 ? std::size_t{1} : std::size_t{7}, 4096};
        for (const std::size_t chunk : chunks) {
            SCOPED_TRACE(m.name + " (method " + std::to_string(m.method) + ", flags " + std::to_string(m.flags) +
                         ", read size " + std::to_string(chunk) + ")");
            NullSink sink;
            const DecodeOutcome r = decodeMember(decoders, m, chunk, sink);
            ASSERT_EQ(r.result, CodecResult::ok);
            EXPECT_EQ(r.unpackedBytes, m.unpackedSize);
            // Matching the header's CRC checks the decoded bytes themselves, not only their count.
            EXPECT_EQ(r.crc32, m.crc);
            // Members the manifest does not list are checked only against their header size.
            if (sizes.count(m.name)) {
                EXPECT_EQ(r.unpackedBytes, sizes.at(m.name));
            }
        }
    }
}

// Runs every fixture under both rule sets; the generated name turns, for example, PKZ80A1.ZIP with
// archiveManager into PKZ80A1_ZIP_manager, because test names allow only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Fixtures, ZipFixtureMembers,
                         ::testing::Combine(::testing::ValuesIn(kFixtures),
                                            ::testing::Values(DecoderRules::archiveManager, DecoderRules::zipEngine)),
                         [](const auto& p) {
                             std::string name = std::get<0>(p.param);
                             for (auto& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name + (std::get<1>(p.param) == DecoderRules::archiveManager ? "_manager" : "_engine");
                         });

// Truncated at many points and with flipped bits, the members of the older methods must
// end cleanly: no crash, no hang, no output past the unpacked size. Run under the
// sanitizer build this also proves nothing reads or writes outside its tables.
class ZipFixtureDamage : public ::testing::TestWithParam<const char*> {};

TEST_P(ZipFixtureDamage, TruncationAndBitFlipsFailCleanly) {
    const Loaded zip = load(GetParam());
    if (zip.file.empty()) GTEST_SKIP() << "fixture not found";
    for (const DecoderRules rules : {DecoderRules::archiveManager, DecoderRules::zipEngine}) {
        ZipMethodDecoder decoders(rules);
        for (const ZipMember& m : zip.members) {
            // Skips stored members (method 0), members with under 4 packed bytes and members over
            // 100000 unpacked bytes.
            if (m.method == 0 || m.data.size() < 4 || m.unpackedSize > 100000) continue;
            SCOPED_TRACE(m.name);
            // Gives about 61 cut points per member: for 6100 bytes, step 100 yields cuts at 0,
            // 100, ..., 6000.
            const std::size_t step = std::max<std::size_t>(1, m.data.size() / 61);
            for (std::size_t cut = 0; cut < m.data.size(); cut += step) {
                ZipMember cutMember = m;
                cutMember.data = m.data.first(cut);
                VectorSink sink;
                const DecodeOutcome r = decodeMember(decoders, cutMember, 4096, sink);
                // Whatever the result, the output may never exceed the declared unpacked size.
                ASSERT_LE(sink.bytes().size(), m.unpackedSize);
                // Shrunk data simply ends; the others must notice.
                if (m.method != 1) {
                    ASSERT_NE(r.result, CodecResult::ok) << "cut at " << cut;
                } else {
                    // For method 1 a cut stream may still return ok, but its CRC must then differ
                    // from the header's.
                    ASSERT_TRUE(r.result != CodecResult::ok || r.crc32 != m.crc) << "cut at " << cut;
                }
            }
            // 240 noise bytes, seeded by the packed length, give 120 bit positions to flip, one
            // per pair.
            const Bytes noise = randomBytes(240, static_cast<std::uint32_t>(m.data.size()));
            for (std::size_t i = 0; i + 1 < noise.size(); i += 2) {
                Bytes damaged(m.data.begin(), m.data.end());
                // Two noise bytes form a 16-bit value, which is scaled by 7919 and reduced modulo
                // the member's bit count; value 1 on a 100-byte member picks bit 7919 % 800 = 719,
                // that is, byte 89, bit 7.
                const std::size_t bit = (noise[i] << 8 | noise[i + 1]) * 7919u % (damaged.size() * 8);
                damaged[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
                ZipMember flipped = m;
                flipped.data = damaged;
                VectorSink sink;
                // Every fourth flip is decoded with 7-byte reads; the result is ignored, because
                // only the output bound and finishing without a crash are required.
                decodeMember(decoders, flipped, i % 4 == 0 ? 7 : 4096, sink);
                ASSERT_LE(sink.bytes().size(), m.unpackedSize);
            }
        }
    }
}

// Names are made identifier-safe, so example-s.zip becomes example_s_zip.
INSTANTIATE_TEST_SUITE_P(Fixtures, ZipFixtureDamage, ::testing::ValuesIn(kFixtures), [](const auto& p) {
    std::string name = p.param;
    for (auto& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
});

TEST(ZipMethodDecoderTest, RefusesUnknownMethodsAndThoseOutsideTheBuild) {
    // Two arbitrary bytes; each unsupported method must be refused before any output is written.
    const Bytes data{0x03, 0x00};
    for (const unsigned method : {7u, 9u, 12u, 14u, 99u}) {
        ZipMethodDecoder all(DecoderRules::archiveManager);
        MemorySource source(data);
        VectorSink sink;
        const DecodeOutcome r = all.decode(method, 0, 0, source, sink, {});
        EXPECT_EQ(r.result, CodecResult::unsupportedMethod);
        EXPECT_EQ(messageCode(r.result), 25200);
        EXPECT_TRUE(sink.bytes().empty());
    }
    // The second argument limits which methods this decoder takes; accepts() reports 1 and 6
    // refused and 8 accepted.
    ZipMethodDecoder gzipBuild(DecoderRules::archiveManager, {0, 8});
    EXPECT_FALSE(gzipBuild.accepts(1));
    EXPECT_FALSE(gzipBuild.accepts(6));
    EXPECT_TRUE(gzipBuild.accepts(8));
    MemorySource source(data);
    VectorSink sink;
    // Unlike the refused methods, method 8 passes the method check and decodes these bytes to ok
    // with an unpacked size of 0.
    EXPECT_EQ(gzipBuild.decode(8, 0, 0, source, sink, {}).result, CodecResult::ok);
}

TEST(ZipMethodDecoderTest, StoredDataIsCopiedWithCrcAndCappedAtItsSize) {
    // 70000 bytes read 3 at a time exercise many small reads of stored data.
    const Bytes data = randomBytes(70000, 21);
    ZipMethodDecoder d(DecoderRules::zipEngine);
    {
        ChunkedSource source(data, 3);
        VectorSink sink;
        const DecodeOutcome r = d.decode(0, 0, data.size(), source, sink, {});
        ASSERT_EQ(r.result, CodecResult::ok);
        EXPECT_EQ(r.crc32, crc32(data));
        EXPECT_TRUE(sink.bytes() == data);
    }
    {
        MemorySource source(data);
        VectorSink sink;
        // The declared size is 1000 while 70000 bytes are available: copying stops at the size and
        // reports outputFull.
        EXPECT_EQ(d.decode(0, 0, 1000, source, sink, {}).result, CodecResult::outputFull);
    }
    {
        MemorySource source(std::span<const std::uint8_t>(data).first(500));
        VectorSink sink;
        // Only 500 of the declared 1000 bytes are present, which gives truncated.
        EXPECT_EQ(d.decode(0, 0, 1000, source, sink, {}).result, CodecResult::truncated);
    }
}

} // namespace
} // namespace varno
