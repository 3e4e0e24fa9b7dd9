// DecodeMember on its own: which methods each build takes, which failures are shown through
// the notification hook and which stay silent for the CRC check, decryption, and a refused
// output.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "archive/extract/decode_member.hpp"
#include "common/scoped_temp_dir.hpp"
#include "unzip_test_support.hpp"

namespace varno::unzip_test {
namespace {

// Tests MemberDecoder::DecodeMember in isolation. Each parameter case writes packed bytes to a
// temporary file and opens it as the archive of a bare TUnZIP. It then checks the end code, the
// messages caught by the notify hook and, for decoded members, the run's CRC and unpacked size. A
// separate test checks a member's encryption header by hand and then decodes the member with the
// keys that check produced. The helper here builds a shrink stream in which the control code 256
// is followed by 3.
Bytes shrinkWithBadControlCode() {
    // 9-bit codes, least significant bit first: 'A', the control code 256, then 3.
    Bytes out;
    // Bit accumulator: the pending bits sit at the bottom, and count says how many of them are
    // valid.
    std::uint32_t bits = 0;
    unsigned count = 0;
    for (const std::uint32_t code : {65u, 256u, 3u}) {
        bits |= code << count;
        // After each 9-bit code is added, whole bytes are emitted low byte first. Trace: 65 gives
        // byte 0x41 and leaves 1 bit; 256 shifted by 1 gives byte 0x00 and leaves 2; 3 shifted by
        // 2 gives byte 0x0E and leaves 3 bits.
        for (count += 9; count >= 8; count -= 8) {
            out.push_back(static_cast<std::uint8_t>(bits));
            bits >>= 8;
        }
    }
    // Flushes the last 3 pending bits (value 0), so the 27 bits fill 4 bytes: 41 00 0E 00.
    out.push_back(static_cast<std::uint8_t>(bits));
    return out;
}

struct DecodeCase {
    const char* label;
    MemberMethodFilter filter;
    std::uint16_t method;
    Bytes packed;
    Bytes expected;  // the plain bytes whose CRC a decoded member must show
    MemberDecodeEnd end;
    std::vector<std::string> messages;
    // False skips opening an output file, so the decoder's first write has nowhere to go.
    bool outputOpen = true;
};

class DecodeMemberTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeMemberTest, EndsAsExpected) {
    const DecodeCase& c = GetParam();
    test::ScopedTempDir dir;
    ASSERT_TRUE(dir.valid());
    writeFile(dir.host("data"), c.packed);

    TUnZIP component;  // any component: DecodeMember uses its run I/O and hooks
    std::vector<std::string> messages;
    ProgramHooks hooks;
    // Collects every text DecodeMember shows, so each case can check which failures are shown and
    // which stay silent.
    hooks.notify = [&](const std::string& text) { messages.push_back(text); };
    component.setProgramHooks(hooks);
    RunIO& io = component.io();
    ASSERT_TRUE(io.OpenArchiveFile(dir.component("data")));
    // Success is judged from the run's CRC and byte count, never from a written file.
    io.outputMode = OutputMode::Discard;
    if (c.outputOpen) {
        ASSERT_TRUE(io.OpenOutputFile(dir.component(""), {}, "out"));
    }

    MemberDecoder decoder(c.filter);
    // Record fields are method, flags (none), packed size and unpacked size. In refused or failing
    // cases, expected only supplies the unpacked size, for example 4 for "AAAA".
    const MemberRecord record{c.method, 0, static_cast<std::int64_t>(c.packed.size()), c.expected.size()};
    // No cipher keys are passed, since none of these members is encrypted.
    const MemberDecodeResult r = decoder.DecodeMember(component, record, nullptr);
    EXPECT_EQ(r.end, c.end) << describe(r.codec);
    EXPECT_EQ(messages, c.messages);
    if (c.end == MemberDecodeEnd::Decoded) {
        EXPECT_TRUE(io.crcMatches(CrcKind::Crc32, crc32(c.expected)));
        EXPECT_EQ(r.unpackedBytes, c.expected.size());
    }
}

// Serves as both the packed and the expected bytes for stored members.
const Bytes kText = sampleContent(70000, 8);

Bytes truncated(Bytes bytes, std::size_t size) {
    bytes.resize(size);
    return bytes;
}

// The Gzip filter refuses methods 1 and 6, and the Zip filter refuses 9, each with one message.
// The Zip filter does take method 1, and its bad control code is shown as "Bad block". A deflate
// block of type 3 (0x07) and a stream cut to 1000 bytes both end silently as DataError.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeMemberTest,
    ::testing::Values(
        DecodeCase{"ZipStored", MemberMethodFilter::Zip, 0, kText, kText, MemberDecodeEnd::Decoded, {}},
        DecodeCase{"ZipDeflated", MemberMethodFilter::Zip, 8, deflateStored(kText), kText, MemberDecodeEnd::Decoded,
                   {}},
        DecodeCase{"GzipStored", MemberMethodFilter::Gzip, 0, kText, kText, MemberDecodeEnd::Decoded, {}},
        DecodeCase{"GzipDeflated", MemberMethodFilter::Gzip, 8, deflateStored(kText), kText,
                   MemberDecodeEnd::Decoded, {}},
        DecodeCase{"GzipRefusesShrunk", MemberMethodFilter::Gzip, 1, shrinkWithBadControlCode(), bytesOf("A"),
                   MemberDecodeEnd::Unsupported, {"Unsupported compression method"}},
        DecodeCase{"GzipRefusesImploded", MemberMethodFilter::Gzip, 6, bytesOf("xx"), bytesOf("x"),
                   MemberDecodeEnd::Unsupported, {"Unsupported compression method"}},
        DecodeCase{"ZipRefusesMethod9", MemberMethodFilter::Zip, 9, bytesOf("xx"), bytesOf("x"),
                   MemberDecodeEnd::Unsupported, {"Unsupported compression method"}},
        DecodeCase{"ShrinkErrorIsShown", MemberMethodFilter::Zip, 1, shrinkWithBadControlCode(), bytesOf("AAAA"),
                   MemberDecodeEnd::MessageShown, {"Bad block"}},
        DecodeCase{"BadDeflateBlockIsSilent", MemberMethodFilter::Zip, 8, {0x07, 0, 0, 0}, bytesOf("x"),
                   MemberDecodeEnd::DataError, {}},
        DecodeCase{"TruncatedDeflateIsSilent", MemberMethodFilter::Zip, 8,
                   truncated(deflateStored(kText), 1000), kText,
                   MemberDecodeEnd::DataError, {}},
        DecodeCase{"RefusedOutputIsShown", MemberMethodFilter::Zip, 0, kText, kText, MemberDecodeEnd::WriteFailed,
                   {"Error writing to file"}, false}),
    [](const ::testing::TestParamInfo<DecodeCase>& p) { return std::string(p.param.label); });

TEST(DecodeMember, DecryptsWithTheKeysOfTheAcceptedCheck) {
    test::ScopedTempDir dir;
    ASSERT_TRUE(dir.valid());
    TestMember secret("s.txt", sampleContent(5000, 3));
    secret.password = "pw";
    const BuiltZip zip = buildZip({secret});
    // The member data starts after the fixed 30-byte local header and the 5-byte name "s.txt".
    const std::size_t dataAt = zip.localOffsets[0] + 30 + 5;
    writeFile(dir.host("a.zip"), zip.bytes);

    TUnZIP component;
    RunIO& io = component.io();
    ASSERT_TRUE(io.OpenArchiveFile(dir.component("a.zip")));
    io.outputMode = OutputMode::Discard;
    ASSERT_TRUE(io.OpenOutputFile(dir.component(""), {}, "out"));
    std::array<std::uint8_t, kZipEncryptionHeaderSize> header{};
    std::copy_n(zip.bytes.begin() + static_cast<std::ptrdiff_t>(dataAt), header.size(), header.begin());
    ZipCipherKeys keys;
    // With flags 0, the expected check byte comes from the member's CRC. A passing check leaves
    // the keys ready to decrypt the data that follows.
    ASSERT_TRUE(checkZipEncryptionHeader(keys, header, "pw", zipCheckByte(0, kStamp, crc32(secret.content))));
    // Positions the archive past the encryption header, where DecodeMember starts reading
    // ciphertext.
    io.archive().seek(dataAt + kZipEncryptionHeaderSize);

    MemberDecoder decoder;
    // The packed size also counts the 12-byte encryption header, although the archive is already
    // positioned past it.
    const MemberRecord record{0, zipflag::kEncrypted, static_cast<std::int64_t>(secret.content.size() + 12),
                              secret.content.size()};
    // Decoding succeeds only if the keys left by the accepted check turn the data into bytes whose
    // CRC matches.
    EXPECT_TRUE(decoder.DecodeMember(component, record, &keys).decoded());
    EXPECT_TRUE(io.crcMatches(CrcKind::Crc32, crc32(secret.content)));
}

} // namespace
} // namespace varno::unzip_test
