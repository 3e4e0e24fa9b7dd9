// ArcMethodDecoder: each method against the header's size (exactly that much output, more
// refused, less truncated, squeezed data ending at the size), the method-8 width byte,
// unsupported methods, the caller's options (cap, discarding, progress, cancel), and a
// mutation pass over the public fixtures' members and test-made members of every method.

#include "arc_test_support.hpp"

#include <gtest/gtest.h>

namespace varno {
namespace {

// Packed data of `method` for data, made by the test encoders.
test::EncodedBytes encodeArc(unsigned method, const Bytes& data) {
    // Methods 5 and 6 use the mid-square hash and 7 the multiplicative one, since crunchEncode's
    // second argument picks the multiplicative hash; 6 and 7 crunch run-length output, 5 crunches
    // the raw bytes.
    switch (method) {
    case 1:
    case 2: return data;
    case 3: return test::arcRunLengthEncode(data);
    case 4: return test::squeezeEncode(test::arcRunLengthEncode(data));
    case 5: return test::crunchEncode(data, false);
    case 6: return test::crunchEncode(test::arcRunLengthEncode(data), false);
    case 7: return test::crunchEncode(test::arcRunLengthEncode(data), true);
    case 8: {
        // Method 8 data starts with a width byte, which the decoder accepts only as 12 (see
        // CrunchedDataNamesTwelveBitsFirst); the LZW codes follow it.
        test::EncodedBytes out = {12};
        const test::EncodedBytes codes = test::lzwEncodeCodes(test::arcRunLengthEncode(data), {12, true, 100, {}});
        out.insert(out.end(), codes.begin(), codes.end());
        return out;
    }
    // Within the suite's range this is method 9, plain 13-bit LZW with no run-length stage.
    default: return test::lzwEncodeCodes(data, {13, true, 100, {}});
    }
}

// 158000 bytes: text with random bytes inserted at 40000, a 5000-byte run of 0x90 (the run-length
// marker value) at 1000 and a 3000-byte run of 'r' at 500, so the run-length stages meet long runs
// and the marker.
Bytes sampleData() {
    Bytes data = textBytes(120000, 31);
    const Bytes noise = randomBytes(30000, 32);
    data.insert(data.begin() + 40000, noise.begin(), noise.end());
    data.insert(data.begin() + 1000, 5000, 0x90);
    data.insert(data.begin() + 500, 3000, 'r');
    return data;
}

class ArcMethods : public ::testing::TestWithParam<unsigned> {};

TEST_P(ArcMethods, DecodeToExactlyTheHeaderSize) {
    const unsigned method = GetParam();
    const Bytes data = sampleData();
    const test::EncodedBytes packed = encodeArc(method, data);
    ArcMethodDecoder decoder;

    // Read size 13 splits codes and trees across reads; 65536 covers the usual large reads.
    for (const std::size_t chunk : {std::size_t{13}, std::size_t{65536}}) {
        const ArcDecoded d = decodeArc(decoder, method, data.size(), packed, chunk);
        ASSERT_EQ(d.outcome.result, CodecResult::ok) << "read size " << chunk;
        EXPECT_TRUE(d.bytes == data);
        EXPECT_EQ(d.crc16, arcCrc16(data));
        EXPECT_EQ(d.outcome.packedBytes, packed.size());
    }
    // Headers of the oldest kind carry no unpacked size.
    EXPECT_TRUE(decodeArc(decoder, method, kUnknownSize, packed).bytes == data);

    // A header that promises less: exactly that much is written, the rest refused; squeezed
    // data ends at the size by rule.
    const ArcDecoded shorter = decodeArc(decoder, method, data.size() - 1000, packed);
    EXPECT_EQ(shorter.outcome.result, method == 4 ? CodecResult::ok : CodecResult::outputFull);
    // 157000 bytes, each one the same as the start of the original.
    EXPECT_EQ(shorter.bytes.size(), data.size() - 1000);
    EXPECT_TRUE(std::equal(shorter.bytes.begin(), shorter.bytes.end(), data.begin()));

    // A header that promises more: what is there, and truncated.
    const ArcDecoded longer = decodeArc(decoder, method, data.size() + 1, packed);
    // One byte short of the promise still counts as truncated, though every real byte was written.
    EXPECT_EQ(longer.outcome.result, CodecResult::truncated);
    EXPECT_TRUE(longer.bytes == data);

    // The caller's own cap below the header's size is a refusal for every method.
    DecodeOptions capped;
    // Unlike the smaller header size above, method 4 also reports outputFull here, since this
    // limit comes from the caller and not from the header.
    capped.unpackedLimit = 777;
    const ArcDecoded cap = decodeArc(decoder, method, data.size(), packed, 4096, capped);
    EXPECT_EQ(cap.outcome.result, CodecResult::outputFull);
    EXPECT_EQ(cap.bytes.size(), 777u);
}

TEST_P(ArcMethods, ProgressCancelAndDiscarding) {
    const unsigned method = GetParam();
    const Bytes data = sampleData();
    const test::EncodedBytes packed = encodeArc(method, data);
    ArcMethodDecoder decoder;

    std::vector<unsigned> percents;
    DecodeOptions progress;
    // The total given is the packed length; the callback must report values that never decrease
    // and end at 100.
    progress.progressTotal = packed.size();
    progress.onProgress = [&](unsigned p) { percents.push_back(p); };
    ASSERT_EQ(decodeArc(decoder, method, data.size(), packed, 4096, progress).outcome.result, CodecResult::ok);
    ASSERT_FALSE(percents.empty());
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    EXPECT_EQ(percents.back(), 100u);

    DecodeOptions cancel;
    // Cancel answers true on every check, so decoding stops before all 158000 bytes are out.
    cancel.cancelRequested = [] { return true; };
    const ArcDecoded cancelled = decodeArc(decoder, method, data.size(), packed, 4096, cancel);
    EXPECT_EQ(cancelled.outcome.result, CodecResult::cancelled);
    EXPECT_LT(cancelled.bytes.size(), data.size());

    // Discarding keeps back what was pending when the member failed.
    DecodeOptions discard;
    discard.pendingOnError = PendingOnError::discard;
    // A header size of 20000 is far below the data, so every method but 4 fails with outputFull;
    // method 4 is skipped because squeezed data ends at the size and succeeds.
    const ArcDecoded failed = decodeArc(decoder, method, 20000, packed, 4096, discard);
    if (method != 4) {
        EXPECT_EQ(failed.outcome.result, CodecResult::outputFull);
        // With discarding, output still pending at the failure is dropped, so fewer than the 20000
        // allowed bytes arrive.
        EXPECT_LT(failed.bytes.size(), 20000u);
    }
}

// Range excludes its end, so this covers methods 1 through 9.
INSTANTIATE_TEST_SUITE_P(Methods, ArcMethods, ::testing::Range(1u, 10u),
                         [](const auto& param) { return "method" + std::to_string(param.param); });

TEST(ArcMethodDecoder, UnsupportedMethodsReadAndWriteNothing) {
    ArcMethodDecoder decoder;
    // The first byte is a valid method-8 width, so a refusal has to come before any read; the
    // source position must stay at 0.
    const Bytes packed = {12, 1, 2, 3};
    for (const unsigned method : {0u, 10u, 11u, 20u, 30u, 31u, 255u}) {
        MemorySource source(packed);
        VectorSink sink;
        const DecodeOutcome r = decoder.decode(method, 4, source, sink, {});
        EXPECT_EQ(r.result, CodecResult::unsupportedMethod) << method;
        EXPECT_EQ(source.position(), 0u);
        EXPECT_TRUE(sink.bytes().empty());
    }
}

TEST(ArcMethodDecoder, CrunchedDataNamesTwelveBitsFirst) {
    ArcMethodDecoder decoder;
    const Bytes data = textBytes(3000, 2);
    test::EncodedBytes packed = encodeArc(8, data);
    for (const std::uint8_t width : {0, 9, 11, 13, 16, 255}) {
        packed[0] = width;
        EXPECT_EQ(decodeArc(decoder, 8, data.size(), packed).outcome.result, CodecResult::dataError) << int(width);
    }
    // An empty member has no width byte, which is truncation, not a data error.
    EXPECT_EQ(decodeArc(decoder, 8, 0, {}).outcome.result, CodecResult::truncated);
}

TEST(ArcMethodDecoder, PackedDataEndingInsideARunIsTruncated) {
    ArcMethodDecoder decoder;
    // 0x90 is the run marker; with its count byte missing, the two literals are written and the
    // result is truncated.
    const ArcDecoded d = decodeArc(decoder, 3, kUnknownSize, Bytes{'a', 'b', 0x90});
    EXPECT_EQ(d.outcome.result, CodecResult::truncated);
    EXPECT_EQ(std::string(d.bytes.begin(), d.bytes.end()), "ab");
}

// ---- mutation pass ---------------------------------------------------------------------------

struct MutationMember {
    // Label for SCOPED_TRACE: the fixture and member name, or the encoded method.
    std::string origin;
    unsigned method;
    // The header's size, the bound every mutated decode must stay within.
    std::uint64_t unpackedSize;
    Bytes packed;
};

std::vector<MutationMember> mutationMembers() {
    std::vector<MutationMember> members;
    for (const char* fixture : {"arc/ARC521P.ARC", "arc/ARC601.ARC"}) {
        const Bytes archive = readFile(sharedFixture(fixture));
        for (const ArcMember& m : arcMembers(archive)) {
            // Members over 40000 packed bytes are skipped to keep the prefix and flip loops short.
            if (m.packed.size() > 40000) continue; // the two big ones add time, not paths
            members.push_back({std::string(fixture) + ":" + m.name, m.method, m.unpackedSize,
                               Bytes(m.packed.begin(), m.packed.end())});
        }
    }
    const Bytes data = textBytes(8000, 40);
    // Nine members, one per method, from the same 8000 bytes of text, so the pass runs even when
    // the fixtures add nothing.
    for (unsigned method = 1; method <= 9; ++method)
        members.push_back({"encoded, method " + std::to_string(method), method, data.size(), encodeArc(method, data)});
    return members;
}

TEST(ArcMethodDecoder, TruncatedAndBitFlippedMembersNeverOverrunTheirSize) {
    const std::vector<MutationMember> members = mutationMembers();
    // The nine encoded members alone satisfy this.
    ASSERT_GE(members.size(), 9u);
    ArcMethodDecoder decoder;
    std::uint32_t x = 77;
    for (const MutationMember& m : members) {
        SCOPED_TRACE(m.origin);
        // The step is 1 + size / 23, so about 23 prefixes per member; a 4600-byte member is cut
        // every 201 bytes.
        for (std::size_t cut = 0; cut < m.packed.size(); cut += 1 + m.packed.size() / 23) {
            const ArcDecoded d = decodeArc(decoder, m.method, m.unpackedSize, std::span(m.packed).first(cut));
            ASSERT_LE(d.bytes.size(), m.unpackedSize);
        }
        for (int round = 0; round < 40; ++round) {
            Bytes damaged = m.packed;
            if (damaged.empty()) break;
            // One to four flips per round, from 1 + round % 4.
            for (int f = 0; f < 1 + round % 4; ++f) {
                // The generator state carries over from member to member, so each member gets
                // different flips.
                x = x * 1103515245u + 12345u;
                // Half the flips go to the first bytes, where trees and widths live.
                const std::size_t span = round % 2 == 0 ? std::min<std::size_t>(damaged.size(), 64) : damaged.size();
                // Bits above 8 pick the byte and the low three bits pick which bit to flip.
                damaged[(x >> 8) % span] ^= static_cast<std::uint8_t>(1u << (x % 8));
            }
            // The read size 1 + x % 5000 ranges from 1 to 5000 and changes each round.
            const ArcDecoded d = decodeArc(decoder, m.method, m.unpackedSize, damaged, 1 + x % 5000);
            ASSERT_LE(d.bytes.size(), m.unpackedSize);
            if (d.outcome.ok()) {
                // A member that decodes without error must fill its header's size exactly, not
                // stop short.
                EXPECT_EQ(d.bytes.size(), m.unpackedSize);
            }
        }
    }
}

} // namespace
} // namespace varno
