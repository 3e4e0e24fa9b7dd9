// ARC members made by the peers and the public fixtures, through ArcMethodDecoder: every
// member decodes to its header's size and CRC-16, and to the bytes the original file or the
// manifest's sha256 says, at tiny and large read sizes.
//
// arc 5.21 picks the method per member: stored, packed, squeezed or crunched (method 8), or
// with "aq" squashed instead of crunched. The inputs are shaped so that every one of those
// methods turns up (the test checks that it did). Methods 5, 6 and 7 are no longer written by
// any peer: the test encoder makes them, and arc (and nomarch, which knows 5 and 6) must
// decode its output too.

#include "arc_test_support.hpp"

#include <gtest/gtest.h>

#include <set>

namespace varno {
namespace {

// Deterministic inputs that steer arc's choice of method.
struct PeerInput {
    std::string name;
    Bytes data;
};

std::vector<PeerInput> peerInputs() {
    std::vector<PeerInput> inputs;
    std::uint32_t x = 12345;
    auto next = [&] { return xorshift32(x); };
    // Skewed bytes with no repeated strings: Huffman wins (squeezed).
    Bytes skew;
    for (int i = 0; i < 30000; ++i) {
        unsigned v = 0;
        while (v < 60 && (next() & 3) != 0) ++v;
        skew.push_back(static_cast<std::uint8_t>(v));
    }
    inputs.push_back({"SKEW.BIN", skew});
    // Runs of random bytes, 0x90 among them: run-length coding alone (packed) wins when the
    // file is small enough for a Huffman tree to cost too much.
    Bytes runs;
    while (runs.size() < 10000) {
        const std::uint8_t b = (next() % 40 == 0) ? 0x90 : static_cast<std::uint8_t>(next() >> 24);
        runs.insert(runs.end(), 3 + next() % 58, b);
    }
    inputs.push_back({"RUNS.BIN", runs});
    // Text, large enough for the 12- and 13-bit tables to fill and the encoder to clear them.
    Bytes text = textBytes(300000, 7);
    const Bytes noise = randomBytes(60000, 3);
    text.insert(text.begin() + 150000, noise.begin(), noise.end());
    inputs.push_back({"TEXT.TXT", text});
    inputs.push_back({"RANDOM.BIN", randomBytes(5000, 9)});
    inputs.push_back({"DLE.BIN", Bytes(3000, 0x90)});
    inputs.push_back({"EMPTY.TXT", {}});
    inputs.push_back({"ONE.TXT", {'x'}});
    return inputs;
}

// Runs arc with the command on the inputs; the archive's bytes, or empty when arc is missing.
Bytes arcArchiveOf(const std::string& command, const std::vector<PeerInput>& inputs) {
    if (!toolAvailable("arc")) return {};
    TempDir dir;
    std::vector<std::string> args = {command, (dir.path / "T.ARC").string()};
    for (const PeerInput& in : inputs) {
        writeFile(dir.path / in.name, in.data);
        args.push_back((dir.path / in.name).string());
    }
    const test::ProgramResult r = test::runProgram("arc", args, "</dev/null >/dev/null");
    if (r.exitCode != 0) return {};
    return readFile(dir.path / "T.ARC");
}

TEST(ArcPeerArchives, EveryMethodArcWritesDecodesToTheOriginal) {
    const std::vector<PeerInput> inputs = peerInputs();
    std::set<unsigned> methods;
    for (const char* command : {"a", "aq"}) {
        const Bytes archive = arcArchiveOf(command, inputs);
        if (archive.empty()) GTEST_SKIP() << "arc is not installed";
        const std::vector<ArcMember> members = arcMembers(archive);
        ASSERT_EQ(members.size(), inputs.size()) << command;
        ArcMethodDecoder decoder;
        for (const ArcMember& m : members) {
            const auto in = std::find_if(inputs.begin(), inputs.end(), [&](const PeerInput& p) { return p.name == m.name; });
            ASSERT_NE(in, inputs.end()) << m.name;
            methods.insert(m.method);
            for (const std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{65536}}) {
                if (chunk == 1 && m.packed.size() > 20000) continue;
                SCOPED_TRACE("arc " + std::string(command) + ": " + m.name + ", method " + std::to_string(m.method) +
                             ", read size " + std::to_string(chunk));
                const ArcDecoded d = decodeArc(decoder, m.method, m.unpackedSize, m.packed, chunk);
                ASSERT_EQ(d.outcome.result, CodecResult::ok);
                EXPECT_EQ(d.outcome.packedBytes, m.packed.size());
                EXPECT_EQ(d.crc16, m.crc16);
                EXPECT_TRUE(d.bytes == in->data);
            }
        }
    }
    EXPECT_EQ(methods, (std::set<unsigned>{2, 3, 4, 8, 9})) << "the inputs no longer steer arc to every method";
}

struct FixtureCase {
    const char* file;
    std::size_t members;
};

class ArcPublicFixtures : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(ArcPublicFixtures, MembersMatchHeaderCrcAndManifest) {
    const std::string fixture = std::string("arc/") + GetParam().file;
    const Bytes archive = readFile(sharedFixture(fixture));
    if (archive.empty()) GTEST_SKIP() << fixture << " not found";
    const auto sums = manifestSha256(fixture);
    const std::vector<ArcMember> members = arcMembers(archive);
    ASSERT_EQ(members.size(), GetParam().members);
    ArcMethodDecoder decoder;
    for (const ArcMember& m : members) {
        SCOPED_TRACE(m.name + ", method " + std::to_string(m.method));
        const ArcDecoded d = decodeArc(decoder, m.method, m.unpackedSize, m.packed, m.packed.size() < 5000 ? 1 : 4096);
        ASSERT_EQ(d.outcome.result, CodecResult::ok);
        EXPECT_EQ(d.outcome.unpackedBytes, m.unpackedSize);
        EXPECT_EQ(d.crc16, m.crc16);
        ASSERT_EQ(sums.count(m.name), 1u);
        const std::string sum = sha256Of(d.bytes);
        if (!sum.empty()) {
            EXPECT_EQ(sum, sums.at(m.name));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ArcPublicFixtures,
                         ::testing::Values(FixtureCase{"ARC521P.ARC", 15}, FixtureCase{"ARC601.ARC", 3},
                                           FixtureCase{"t.arc", 2}),
                         [](const auto& param) {
                             std::string n = param.param.file;
                             std::replace(n.begin(), n.end(), '.', '_');
                             return n;
                         });

TEST(ArcPublicFixtures, PakCrushedMembersAreUnsupportedAndWriteNothing) {
    const Bytes archive = readFile(sharedFixture("arc/PAK100.PAK"));
    if (archive.empty()) GTEST_SKIP() << "PAK100.PAK not found";
    const std::vector<ArcMember> members = arcMembers(archive);
    ASSERT_EQ(members.size(), 3u);
    ArcMethodDecoder decoder;
    for (const ArcMember& m : members) {
        EXPECT_EQ(m.method, 10u);
        const ArcDecoded d = decodeArc(decoder, m.method, m.unpackedSize, m.packed);
        EXPECT_EQ(d.outcome.result, CodecResult::unsupportedMethod);
        EXPECT_EQ(messageCode(d.outcome.result), 25200);
        EXPECT_TRUE(d.bytes.empty());
        EXPECT_EQ(d.outcome.packedBytes, 0u);
    }
}

// ---- methods 5, 6, 7: the test encoder, checked by nomarch and arc -----------------------------

struct OldCrunchInput {
    std::string name;
    Bytes data;
};

std::vector<OldCrunchInput> oldCrunchInputs() {
    Bytes zeros(5000, 0); // byte 0's slot is where the two readings of "no predecessor" differ
    Bytes mixed = textBytes(20000, 4);
    for (std::size_t i = 0; i < mixed.size(); i += 97) mixed[i] = 0;
    Bytes big = textBytes(150000, 11); // fills the table: later strings are never inserted
    const Bytes noise = randomBytes(20000, 5);
    big.insert(big.begin() + 60000, noise.begin(), noise.end());
    Bytes runs;
    for (int i = 0; i < 400; ++i) runs.insert(runs.end(), static_cast<std::size_t>(1 + i % 37), static_cast<std::uint8_t>(i * 7));
    return {{"ZEROS", zeros}, {"MIXED", mixed}, {"BIG", big}, {"RUNS", runs}, {"ONE", {'q'}}, {"TWO", {'q', 'q'}}};
}

// Packed data of method 5 (crunch), 6 (run-length, then crunch) or 7 (the same, other hash).
test::EncodedBytes oldCrunch(unsigned method, const Bytes& data) {
    const Bytes stage = method == 5 ? data : test::arcRunLengthEncode(data);
    return test::crunchEncode(stage, method == 7);
}

TEST(ArcOldCrunch, EncoderOutputDecodesHereAndInBothPeers) {
    std::vector<test::ArcTestMember> members;
    std::vector<Bytes> originals;
    ArcMethodDecoder decoder;
    for (const unsigned method : {5u, 6u, 7u}) {
        for (const OldCrunchInput& in : oldCrunchInputs()) {
            const std::string name = in.name + "." + std::to_string(method);
            SCOPED_TRACE(name);
            const test::EncodedBytes packed = oldCrunch(method, in.data);
            for (const std::size_t chunk : {std::size_t{1}, std::size_t{5}, std::size_t{4096}}) {
                if (chunk == 1 && packed.size() > 20000) continue;
                const ArcDecoded d = decodeArc(decoder, method, in.data.size(), packed, chunk);
                ASSERT_EQ(d.outcome.result, CodecResult::ok);
                EXPECT_TRUE(d.bytes == in.data);
            }
            members.push_back(arcTestMember(name, method, in.data, packed));
            originals.push_back(in.data);
        }
    }
    const Bytes archive = test::arcArchive(members);

    // nomarch decodes methods 5 and 6 and refuses 7, which it never learned.
    if (toolAvailable("nomarch")) {
        for (std::size_t i = 0; i < members.size(); ++i) {
            SCOPED_TRACE("nomarch: " + members[i].name);
            const std::optional<Bytes> out = peerDecode("nomarch", {"-p", "-U"}, archive, "T.ARC", {members[i].name});
            if (members[i].method == 7) continue;
            ASSERT_TRUE(out.has_value());
            EXPECT_TRUE(*out == originals[i]) << "nomarch wrote " << out->size() << " bytes";
        }
    }
    // arc decodes all three ("arc p" adds a form feed after each file: extract instead).
    if (!toolAvailable("arc")) GTEST_SKIP() << "arc is not installed";
    TempDir dir;
    writeFile(dir.path / "T.ARC", archive);
    const test::ProgramResult r = test::runProgram("sh", {"-c", "cd \"$1\" && arc x T.ARC", "sh", dir.path.string()},
                                                   "</dev/null >/dev/null");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (std::size_t i = 0; i < members.size(); ++i) {
        SCOPED_TRACE("arc: " + members[i].name);
        EXPECT_TRUE(readFile(dir.path / members[i].name) == originals[i]);
    }
}

} // namespace
} // namespace varno
