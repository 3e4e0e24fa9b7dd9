// LZX decoder: the public LZX cabinet against its manifest and cabextract; cabinets of every
// window size and block shape from the test compressor, each checked by cabextract before
// our decoder is; hand-made streams that break one rule each; truncation and bit flips.

#include "codecs/lzx.hpp"

#include "codec_test_support.hpp"
#include "lzx_writer.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

namespace varno {
namespace {

using test::LzxBitWriter;
using test::LzxBlockKind;
using test::LzxBlockPlan;
using test::LzxFrame;
using test::LzxWriterOptions;

// ---- just enough of a cabinet to feed a folder's data blocks to the decoder --------------

struct CabBlock {
    // A view into the buffer passed to readCabinet, so that buffer must outlive every block taken
    // from it.
    std::span<const std::uint8_t> data;
    // The data block's uncompressed size field, handed to decodeBlock as the size of the frame it
    // must produce.
    std::size_t unpacked = 0;
};
struct CabFolder {
    // The folder's compression word. The public-fixture test expects 3 in its low four bits for
    // LZX, and decodeFolder takes the window bits from bits 8 to 12.
    std::uint16_t compression = 0;
    std::vector<CabBlock> blocks;
};
struct CabFile {
    std::string name;
    std::uint32_t size = 0;
    // Position of the file inside its folder's decompressed stream; the fixture test slices the
    // decoded folder from offset to offset + size.
    std::uint32_t offset = 0;
    std::uint16_t folder = 0;
};
struct Cabinet {
    std::vector<CabFolder> folders;
    std::vector<CabFile> files;
};

// Parses only what the decoder needs from a cabinet image. The header is 36 bytes: folder count at
// 26, file count at 28, flags at 30, and the file table's offset at 16. Flag 4 adds reserve sizes.
// Flags 1 and 2 each add two null-terminated strings, which are skipped. Any field that would run
// past the buffer gives nullopt rather than a partial cabinet.
std::optional<Cabinet> readCabinet(std::span<const std::uint8_t> cab) {
    // Anything shorter than the fixed header, or not starting with the cabinet signature, is
    // rejected before any field is read.
    if (cab.size() < 36 || le32(cab.data()) != 0x4643534Du) return std::nullopt;
    const unsigned folderCount = le16(&cab[26]);
    const unsigned fileCount = le16(&cab[28]);
    const unsigned flags = le16(&cab[30]);
    std::size_t pos = 36;
    unsigned folderReserve = 0, dataReserve = 0;
    // Flag 4 inserts a 2-byte header reserve size and one byte each for folder and data reserve.
    // The header reserve is skipped, and the other two widen every folder and data record read
    // below.
    if (flags & 4) {
        if (pos + 4 > cab.size()) return std::nullopt;
        const unsigned headerReserve = le16(&cab[pos]);
        folderReserve = cab[pos + 2];
        dataReserve = cab[pos + 3];
        pos += 4 + headerReserve;
    }
    const auto skipString = [&] {
        while (pos < cab.size() && cab[pos] != 0) ++pos;
        ++pos;
    };
    // Each skipString stops at a zero byte or the end of the buffer and then steps over the
    // terminator. So pos may pass the end here; the folder loop's bounds check then returns
    // nullopt.
    if (flags & 1) skipString(), skipString();
    if (flags & 2) skipString(), skipString();
    Cabinet c;
    // Folder records are 8 bytes plus the folder reserve. Each gives the offset of its first data
    // block, its block count and its compression word.
    for (unsigned i = 0; i < folderCount; ++i, pos += 8 + folderReserve) {
        if (pos + 8 > cab.size()) return std::nullopt;
        CabFolder f;
        std::size_t blockPos = le32(&cab[pos]);
        const unsigned blocks = le16(&cab[pos + 4]);
        f.compression = le16(&cab[pos + 6]);
        for (unsigned b = 0; b < blocks; ++b) {
            // A data block header is 8 bytes: a checksum, which is never read, then 16-bit packed
            // and unpacked sizes, then dataReserve bytes before the payload.
            if (blockPos + 8 + dataReserve > cab.size()) return std::nullopt;
            const std::size_t packed = le16(&cab[blockPos + 4]);
            const std::size_t unpacked = le16(&cab[blockPos + 6]);
            const std::size_t dataPos = blockPos + 8 + dataReserve;
            if (dataPos + packed > cab.size()) return std::nullopt;
            f.blocks.push_back({cab.subspan(dataPos, packed), unpacked});
            // A folder's data blocks lie back to back, so the next header starts right after this
            // payload.
            blockPos = dataPos + packed;
        }
        c.folders.push_back(std::move(f));
    }
    // The file table is located from the header's own offset, not from where the folder records
    // ended, so reserve or string skipping above cannot shift it.
    pos = le32(&cab[16]);
    for (unsigned i = 0; i < fileCount; ++i) {
        if (pos + 16 > cab.size()) return std::nullopt;
        CabFile f;
        f.size = le32(&cab[pos]);
        f.offset = le32(&cab[pos + 4]);
        f.folder = le16(&cab[pos + 8]);
        pos += 16;
        while (pos < cab.size() && cab[pos] != 0) f.name.push_back(static_cast<char>(cab[pos++]));
        ++pos;
        c.files.push_back(f);
    }
    return c;
}

// Outcome of decoding a run of blocks. result is ok or the first failing block's result, and bytes
// is whatever reached the sink up to that point.
struct Decoded {
    CodecResult result = CodecResult::ok;
    Bytes bytes;
};

// Feeds the blocks in order to one decoder and one sink, because an LZX folder's history and trees
// carry across its data blocks. The loop stops at the first result other than ok.
Decoded decodeFrames(LzxDecoder& lzx, const std::vector<CabBlock>& blocks) {
    VectorSink sink;
    Decoded d;
    for (const CabBlock& b : blocks) {
        d.result = lzx.decodeBlock(b.data, b.unpacked, sink);
        if (d.result != CodecResult::ok) break;
    }
    // Output from before a failure is kept, so the damage tests can check that it never exceeds
    // the input.
    d.bytes = std::move(sink.bytes());
    return d;
}

Decoded decodeFolder(const CabFolder& folder) {
    // Window bits come from bits 8..12 of the compression word. For example, 0x1103 gives (0x1103
    // >> 8) & 0x1F = 17.
    LzxDecoder lzx((folder.compression >> 8) & 0x1F);
    return decodeFrames(lzx, folder.blocks);
}

// The blocks view each frame's packed bytes in place, so the frames vector must stay alive and
// unchanged while the returned blocks are in use.
std::vector<CabBlock> viewOf(const std::vector<LzxFrame>& frames) {
    std::vector<CabBlock> blocks;
    for (const auto& f : frames) blocks.push_back({f.packed, f.unpacked});
    return blocks;
}

// The whole output of cabextract for a cabinet (all files in order), or nullopt.
std::optional<Bytes> cabextractOutput(std::span<const std::uint8_t> cab) {
    // cabextract reads the cabinet from a temporary file. With -p it writes every member to stdout
    // in cabinet order, and stdout is redirected into a second file that is then read back.
    TempDir dir;
    writeFile(dir.path / "t.cab", cab);
    const std::string cmd = "cabextract -q -p '" + (dir.path / "t.cab").string() + "' > '" +
                            (dir.path / "out").string() + "' 2>/dev/null";
    // A nonzero exit status from the shell, including cabextract rejecting the cabinet, gives
    // nullopt.
    if (std::system(cmd.c_str()) != 0) return std::nullopt;
    return readFile(dir.path / "out");
}

// ---- data ----------------------------------------------------------------------------------

// Machine-code-like bytes: relative calls (E8 + 32-bit operand) among opcodes and text.
Bytes callBytes(std::size_t n, std::uint32_t seed) {
    Bytes b;
    // Multiplying the seed spreads neighbouring seeds apart before xorshift takes over, so mixed()
    // gets a different stream per part.
    std::uint32_t x = seed * 2654435761u + 7;
    const Bytes text = textBytes(4096, seed);
    while (b.size() < n) {
        xorshift32(x);
        // x % 5 splits the output roughly into two fifths calls, one fifth opcode runs, one fifth
        // text slices and one fifth single random bytes.
        switch (x % 5) {
        case 0:
        case 1: { // call rel32 to a nearby "function"
            // rel lies in [-10000, 9999] and is written little-endian after E8. For example, rel =
            // -3 gives E8 FD FF FF FF.
            const auto rel = static_cast<std::int32_t>((x >> 8) % 20000) - 10000;
            b.push_back(0xE8);
            for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(rel) >> (8 * i)));
            break;
        }
        case 2: {
            static const std::uint8_t ops[] = {0x55, 0x48, 0x89, 0xE5, 0x8B, 0x45, 0xFC, 0x83, 0xC0, 0x01, 0xC3};
            // Writes 3 to 8 bytes, walking the opcode table cyclically from a start taken from the
            // high bits of x.
            for (std::size_t i = 0; i < 3 + (x >> 9) % 6; ++i) b.push_back(ops[(i + (x >> 16)) % std::size(ops)]);
            break;
        }
        case 3: { // a string
            // at < 4000 and the slice length is 5..44, so the slice ends by 4043 and always stays
            // inside the 4096-byte text.
            const std::size_t at = (x >> 7) % 4000;
            b.insert(b.end(), text.begin() + static_cast<std::ptrdiff_t>(at), text.begin() + static_cast<std::ptrdiff_t>(at + 5 + (x >> 20) % 40));
            break;
        }
        default:
            b.push_back(static_cast<std::uint8_t>(x >> 24));
        }
    }
    // The last piece can overshoot n by up to 44 bytes, so the result is trimmed to exactly n.
    b.resize(n);
    return b;
}

// Repeats one random unit until total bytes exist, cutting the last copy short. Every byte then
// equals the one period bytes earlier: period 4 and total 10 give u0 u1 u2 u3 u0 u1 u2 u3 u0 u1.
Bytes periodic(std::size_t period, std::size_t total, std::uint32_t seed) {
    const Bytes unit = randomBytes(period, seed);
    Bytes b;
    while (b.size() < total)
        b.insert(b.end(), unit.begin(), unit.begin() + static_cast<std::ptrdiff_t>(std::min(period, total - b.size())));
    return b;
}

// Seeds 1, 2, 3, … pick text (seed % 3 == 1, 20000 bytes), calls (seed % 3 == 2, 15000 bytes) or
// random (seed % 3 == 0, 7000 bytes). The input therefore alternates between compressible and
// incompressible stretches, and no two parts are alike.
Bytes mixed(std::size_t n) {
    Bytes b;
    for (std::uint32_t seed = 1; b.size() < n; ++seed) {
        const Bytes part = seed % 3 == 0 ? randomBytes(7000, seed) : seed % 3 == 1 ? textBytes(20000, seed) : callBytes(15000, seed);
        b.insert(b.end(), part.begin(), part.end());
    }
    b.resize(n);
    return b;
}

// ---- the public fixture ---------------------------------------------------------------------

std::map<std::string, std::pair<std::uint64_t, std::string>> manifest(const std::string& fixture) {
    // Maps member name to (size, sha256 hex) for one fixture. A missing manifest file gives an
    // empty map, and a repeated member keeps its last row.
    std::map<std::string, std::pair<std::uint64_t, std::string>> rows;
    std::ifstream f(std::filesystem::path(VARNO_SHARED_FIXTURES_DIR) / "MANIFEST.tsv");
    std::string line;
    while (std::getline(f, line)) {
        std::istringstream fields(line);
        std::string file, member, type, size, sha;
        std::getline(fields, file, '\t');
        std::getline(fields, member, '\t');
        std::getline(fields, type, '\t');
        std::getline(fields, size, '\t');
        std::getline(fields, sha, '\t');
        // Only rows of type "f" are kept. std::stoull throws if a kept row's size field is not a
        // number.
        if (file == fixture && type == "f") rows[member] = {std::stoull(size), sha};
    }
    return rows;
}

// Hashes through the sha256sum tool. Its output starts with the 64 hex digits, so only those are
// read and the file name after them is ignored.
std::string sha256Of(const Bytes& data) {
    TempDir dir;
    writeFile(dir.path / "f", data);
    const std::string cmd = "sha256sum '" + (dir.path / "f").string() + "'";
    std::FILE* p = popen(cmd.c_str(), "r");
    // If the pipe cannot be opened, the empty string returned cannot equal any manifest hash, so
    // the comparison fails.
    if (p == nullptr) return {};
    char buf[65] = {};
    const std::size_t n = std::fread(buf, 1, 64, p);
    pclose(p);
    return std::string(buf, n);
}

TEST(LzxPublicFixture, E8CabinetMatchesManifestAndCabextract) {
    const auto path = std::filesystem::path(VARNO_SHARED_FIXTURES_DIR) / "cab" / "test_read_format_cab_lzx_e8.cab";
    const Bytes file = readFile(path);
    ASSERT_FALSE(file.empty()) << path;
    const auto cab = readCabinet(file);
    ASSERT_TRUE(cab.has_value());
    ASSERT_EQ(cab->folders.size(), 1u);
    // Only an LZX folder is decoded here; the window bits still come from the same compression
    // word.
    ASSERT_EQ(cab->folders[0].compression & 0xF, 3);
    const Decoded d = decodeFolder(cab->folders[0]);
    ASSERT_EQ(d.result, CodecResult::ok);

    const auto rows = manifest("cab/test_read_format_cab_lzx_e8.cab");
    // Each manifest row must be a member of the cabinet and vice versa; the counts catch extras on
    // either side.
    ASSERT_EQ(rows.size(), cab->files.size());
    for (const CabFile& f : cab->files) {
        SCOPED_TRACE(f.name);
        ASSERT_TRUE(rows.count(f.name));
        // The member's range is checked before slicing, so a wrong offset fails the assertion
        // instead of reading past the decoded bytes.
        ASSERT_LE(std::uint64_t{f.offset} + f.size, d.bytes.size());
        const Bytes member(d.bytes.begin() + f.offset, d.bytes.begin() + f.offset + f.size);
        EXPECT_EQ(member.size(), rows.at(f.name).first);
        if (toolAvailable("sha256sum")) {
            EXPECT_EQ(sha256Of(member), rows.at(f.name).second);
        }
    }
    // The member's calls: one at 0 with target 0, one past the translation size, one at 15
    // translated to +255, and one in the last 10 bytes left alone.
    EXPECT_EQ(d.bytes[0], 0xE8);
    // The call at 15 has its operand at bytes 16..19.
    EXPECT_EQ(le32(&d.bytes[16]), 0xFFu);
    EXPECT_EQ(le32(&d.bytes[21]), 0x78563412u);

    // The cabextract comparison comes last, so the manifest and hash checks still run when the
    // tool is missing.
    if (!toolAvailable("cabextract")) GTEST_SKIP() << "cabextract is not installed";
    const auto peer = cabextractOutput(file);
    ASSERT_TRUE(peer.has_value());
    // Compares the whole folder against cabextract's concatenated members.
    EXPECT_TRUE(*peer == d.bytes);
}

// ---- cabinets from the test compressor: cabextract first, then ours ------------------------

struct RoundTripCase {
    // Becomes the test's name through the instantiation's name generator.
    std::string name;
    unsigned windowBits;
    std::function<Bytes()> make;
    // May be empty: the test leaves the writer's defaults alone then, apart from windowBits.
    std::function<void(LzxWriterOptions&)> tune;
};

const RoundTripCase kRoundTrips[] = {
    {"text_w15_moreThanSixWindows", 15, [] { return textBytes(220000, 1); }, {}},
    {"text_w16_verbatim", 16, [] { return textBytes(150000, 2); },
     [](auto& o) { o.blocks = {{LzxBlockKind::verbatim, 40000}}; }},
    {"calls_w17_aligned_translated", 17, [] { return callBytes(300000, 3); },
     [](auto& o) {
         o.blocks = {{LzxBlockKind::aligned, 100000}};
         o.translate = true;
     }},
    {"random_w15_uncompressedSpansFrames", 15, [] { return randomBytes(100001, 4); }, {}},
    {"mixed_w18_tinyAndOddBlocks", 18, [] { return mixed(140000); },
     [](auto& o) {
         // The sizes sit around the frame size: 32767 and 32769 end blocks one byte before and
         // after a 32768-byte frame edge, and the 1- and 2-byte blocks test the smallest cases.
         o.blocks = {{LzxBlockKind::verbatim, 1},      {LzxBlockKind::uncompressed, 1},
                     {LzxBlockKind::aligned, 7},       {LzxBlockKind::uncompressed, 333},
                     {LzxBlockKind::verbatim, 32767},  {LzxBlockKind::uncompressed, 32769},
                     {LzxBlockKind::aligned, 5},       {LzxBlockKind::uncompressed, 2},
                     {LzxBlockKind::automatic, 9999}};
     }},
    // The longest distance a window allows (window - 3), and one period just past it.
    {"period32765_w15_longestDistance", 15, [] { return periodic(32765, 140000, 5); }, {}},
    {"period32766_w15_beyondWindow", 15, [] { return periodic(32766, 100000, 6); }, {}},
    {"period131069_w17_longestDistance", 17, [] { return periodic(131069, 400000, 7); }, {}},
    {"mixed_w19", 19, [] { return mixed(700000); }, {}},
    {"mixed_w20_translated", 20, [] { return mixed(1200000); }, [](auto& o) { o.translate = true; }},
    // More than two windows: the history moves at least once.
    {"text_w21_history_moves", 21, [] { return textBytes(4400000, 8); }, [](auto& o) { o.maxChain = 4; }},
    {"zeros_w16_longestMatches", 16, [] { return Bytes(400000, 0); }, {}},
    {"text_w16_noRunCodesNoRepeats", 16, [] { return textBytes(90000, 9); },
     [](auto& o) {
         // The writer is told to use neither run symbols in the trees nor repeated offsets, so the
         // decoder's plain paths are covered on their own.
         o.runCodes = false;
         o.repeats = false;
     }},
    {"text_w15_twoByteMatches", 15, [] { return textBytes(70000, 10); }, [](auto& o) { o.minMatch = 2; }},
    {"oneByte", 15, [] { return Bytes{0xE8}; }, [](auto& o) { o.translate = true; }},
    // Calls translated against a small translation size reach both of its branches.
    {"calls_w16_smallTranslationSize", 16, [] { return callBytes(200000, 11); },
     [](auto& o) {
         o.translate = true;
         // 40000 lies well inside the 200000-byte input, so calls fall both below and beyond the
         // translation size.
         o.translationSize = 40000;
     }},
    // Short last frames: 11 bytes are translated (one call at 0), 10 bytes are not.
    {"calls_lastFrame11", 15, [] { return callBytes(2 * 32768 + 11, 12); }, [](auto& o) { o.translate = true; }},
    {"calls_lastFrame10", 15, [] { return callBytes(2 * 32768 + 10, 13); }, [](auto& o) { o.translate = true; }},
    {"calls_lastFrame1", 15, [] { return callBytes(32768 + 1, 14); }, [](auto& o) { o.translate = true; }},
};

class LzxRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(LzxRoundTrip, CabextractAndOursGiveTheInput) {
    const RoundTripCase& c = GetParam();
    // The input is rebuilt per test from its generator, so every case is deterministic.
    const Bytes data = c.make();
    LzxWriterOptions options;
    options.windowBits = c.windowBits;
    // The tune hook runs after windowBits is set, so it sees, and could override, the case's
    // window.
    if (c.tune) c.tune(options);
    const auto frames = test::lzxCompress(data, options);
    // The cabinet declares one file of data.size() bytes, which is what cabextract must reproduce.
    const Bytes cab = test::makeLzxCabinet(frames, c.windowBits, static_cast<std::uint32_t>(data.size()));

    // The cabinet goes through readCabinet too, so the test also checks that the parser finds the
    // compressor's frames again.
    const auto parsed = readCabinet(cab);
    ASSERT_TRUE(parsed.has_value());
    const Decoded d = decodeFolder(parsed->folders[0]);
    ASSERT_EQ(d.result, CodecResult::ok);
    // The size is asserted before the content, so a short or long result reports its size rather
    // than a bare mismatch.
    ASSERT_EQ(d.bytes.size(), data.size());
    ASSERT_TRUE(d.bytes == data);

    // Our decoder has already passed by this point; a missing tool only loses the external check
    // of the cabinet.
    if (!toolAvailable("cabextract")) GTEST_SKIP() << "cabextract is not installed: the cabinet is unchecked";
    const auto peer = cabextractOutput(cab);
    ASSERT_TRUE(peer.has_value()) << "cabextract refused the test compressor's cabinet";
    ASSERT_TRUE(*peer == data) << "cabextract reads the test compressor's cabinet differently";
}

// gtest requires unique parameter names made of letters, digits and underscores, which the case
// names follow.
INSTANTIATE_TEST_SUITE_P(Cabinets, LzxRoundTrip, ::testing::ValuesIn(kRoundTrips),
                         [](const auto& p) { return p.param.name; });

// One decoder serves folder after folder; reset forgets everything of the previous one.
TEST(LzxDecoder, ResetStartsEachFolderAfresh) {
    // a is compressed with call translation and b without, so a translation state left over from a
    // would corrupt b.
    const Bytes a = callBytes(80000, 21), b = textBytes(50000, 22);
    LzxWriterOptions translated;
    translated.translate = true;
    const auto fa = test::lzxCompress(a, translated);
    const auto fb = test::lzxCompress(b, LzxWriterOptions{});
    LzxDecoder lzx(16);
    Decoded d = decodeFrames(lzx, viewOf(fa));
    ASSERT_EQ(d.result, CodecResult::ok);
    EXPECT_TRUE(d.bytes == a);
    // Without reset, the second stream's leading translation bit, its trees and its repeated
    // offsets would be read as a continuation of the first folder.
    lzx.reset();
    d = decodeFrames(lzx, viewOf(fb));
    ASSERT_EQ(d.result, CodecResult::ok);
    EXPECT_TRUE(d.bytes == b);
    // totalOutput counts from the last reset: b.size(), not a.size() + b.size().
    EXPECT_EQ(lzx.totalOutput(), b.size());
}

// The stream runs on across data blocks: bytes moved from the head of one block to the tail
// of the one before are read in the same order, by us and by cabextract.
TEST(LzxDecoder, BytesMovedAcrossBlockBoundariesDecodeTheSame) {
    const Bytes data = mixed(200000);
    LzxWriterOptions o;
    // Uncompressed blocks of odd size put byte-aligned data in the stream, so moving bytes also
    // moves the raw-data parts across block edges.
    o.blocks = {{LzxBlockKind::automatic, 30000}, {LzxBlockKind::uncompressed, 4001}};
    const auto frames = test::lzxCompress(data, o);
    for (const std::size_t shift : {1u, 2u, 3u, 100u}) {
        SCOPED_TRACE("shift " + std::to_string(shift));
        std::vector<LzxFrame> moved = frames;
        // Moves the first n bytes of each frame onto the end of the frame before it. With shift 3
        // and three frames of sizes A, B, C, they become A+3, B, C-3, and each frame keeps its
        // unpacked size.
        for (std::size_t i = 0; i + 1 < moved.size(); ++i) {
            auto& next = moved[i + 1].packed;
            // A frame shorter than the shift gives up all its bytes rather than more than it has.
            const std::size_t n = std::min(shift, next.size());
            moved[i].packed.insert(moved[i].packed.end(), next.begin(), next.begin() + static_cast<std::ptrdiff_t>(n));
            next.erase(next.begin(), next.begin() + static_cast<std::ptrdiff_t>(n));
        }
        LzxDecoder lzx(16);
        const Decoded d = decodeFrames(lzx, viewOf(moved));
        ASSERT_EQ(d.result, CodecResult::ok);
        ASSERT_TRUE(d.bytes == data);
        // Only one shift goes through cabextract, keeping the external tool to a single run.
        if (shift == 3 && toolAvailable("cabextract")) {
            const auto peer = cabextractOutput(test::makeLzxCabinet(moved, 16, static_cast<std::uint32_t>(data.size())));
            ASSERT_TRUE(peer.has_value());
            EXPECT_TRUE(*peer == data);
        }
    }
}

TEST(LzxDecoder, PositionSlotsPerWindowSize) {
    // 0 marks window sizes outside 15..21; the contract test shows 14 and 22 refused with
    // unsupportedMethod.
    const std::pair<unsigned, unsigned> expected[] = {{14, 0},  {15, 30}, {16, 32}, {17, 34}, {18, 36},
                                                      {19, 38}, {20, 42}, {21, 50}, {22, 0}};
    for (const auto& [bits, slots] : expected) EXPECT_EQ(LzxDecoder::positionSlots(bits), slots) << bits;
}

// ---- contract of decodeBlock ---------------------------------------------------------------

TEST(LzxDecoder, BlockSizesOutsideTheFrameRuleAreRefused) {
    // 33000 bytes make one full 32768-byte frame and a short last frame of 232 bytes.
    auto frames = test::lzxCompress(textBytes(33000, 30), LzxWriterOptions{});
    ASSERT_EQ(frames.size(), 2u);
    // A copy of the short frame follows it, to feed a frame after the folder should have ended.
    frames.push_back(frames[1]);
    NullSink sink;
    {
        LzxDecoder lzx(16);
        // An unpacked size of 0 is refused. The next call, with a valid size, is refused as well,
        // because the failure stays with the decoder.
        EXPECT_EQ(lzx.decodeBlock(frames[0].packed, 0, sink), CodecResult::dataError);
        EXPECT_EQ(lzx.decodeBlock(frames[0].packed, 32768, sink), CodecResult::dataError) << "errors stick";
    }
    {
        LzxDecoder lzx(16);
        // No frame may be larger than 32768 bytes.
        EXPECT_EQ(lzx.decodeBlock(frames[0].packed, 32769, sink), CodecResult::dataError);
    }
    {
        // A short frame ends the folder.
        LzxDecoder lzx(16);
        EXPECT_EQ(lzx.decodeBlock(frames[0].packed, 32768, sink), CodecResult::ok);
        EXPECT_EQ(lzx.decodeBlock(frames[1].packed, frames[1].unpacked, sink), CodecResult::ok);
        // Once a frame shorter than 32768 bytes has been decoded, a further frame is a data error.
        EXPECT_EQ(lzx.decodeBlock(frames[2].packed, frames[2].unpacked, sink), CodecResult::dataError);
        lzx.reset();
        EXPECT_EQ(lzx.decodeBlock(frames[0].packed, 32768, sink), CodecResult::ok) << "reset clears the error";
    }
    {
        // Both unsupported window sizes construct a decoder; the refusal comes from valid() and
        // from every decodeBlock call.
        LzxDecoder bad(22);
        EXPECT_FALSE(bad.valid());
        EXPECT_EQ(bad.decodeBlock(frames[0].packed, 32768, sink), CodecResult::unsupportedMethod);
        LzxDecoder tooSmall(14);
        EXPECT_EQ(tooSmall.decodeBlock(frames[0].packed, 32768, sink), CodecResult::unsupportedMethod);
    }
}

TEST(LzxDecoder, RefusedWriteEndsTheFolder) {
    const auto frames = test::lzxCompress(textBytes(70000, 31), LzxWriterOptions{});
    LzxDecoder lzx(16);
    FailingSink sink(40000);
    // The sink takes the first frame's write, refuses the second, and the write error then stays
    // for the third frame too.
    EXPECT_EQ(lzx.decodeBlock(frames[0].packed, frames[0].unpacked, sink), CodecResult::ok);
    EXPECT_EQ(lzx.decodeBlock(frames[1].packed, frames[1].unpacked, sink), CodecResult::writeError);
    EXPECT_EQ(lzx.decodeBlock(frames[2].packed, frames[2].unpacked, sink), CodecResult::writeError);
}

TEST(LzxDecoder, AHugeUnreadRestIsNoFrame) {
    auto frames = test::lzxCompress(textBytes(70000, 32), LzxWriterOptions{});
    // Frame 0 gets 70000 zero bytes appended. The decoder refuses a block that leaves that much
    // input unread after its frame.
    frames[0].packed.resize(frames[0].packed.size() + 70000, 0);
    LzxDecoder lzx(16);
    NullSink sink;
    EXPECT_EQ(lzx.decodeBlock(frames[0].packed, frames[0].unpacked, sink), CodecResult::dataError);
}

// ---- hand-made streams: each breaks one rule (or bends one the reference decoder allows) ----

constexpr unsigned kBits = 15;
// 256 literals plus 8 length headers for each of the 30 position slots of a 15-bit window.
constexpr unsigned kMainSymbols = 256 + 8 * 30;

using Lengths = std::vector<std::uint8_t>;

// Symbols with codes of their lengths, for writing block bodies by hand.
struct Code {
    Lengths lengths;
    std::vector<std::uint32_t> codes;
    // Codes are built canonically from the lengths. A symbol of length 0 has no code and must not
    // be put.
    explicit Code(Lengths l) : lengths(std::move(l)), codes(test::canonicalCodes(lengths)) {}
    void put(LzxBitWriter& w, unsigned symbol) const { w.bits(codes[symbol], lengths[symbol]); }
};

// Main symbol for a match: 256 + slot × 8 + length header, with the header capped at 7. For
// example, slot 3, length 2 gives 280; slot 0, length 9 gives 263, and the length tree then sends
// the rest.
unsigned matchSymbol(unsigned slot, unsigned length) { return 256 + slot * 8 + std::min(length - 2, 7u); }

// Main code: 'a', 'b' and the given match symbols, all of one length where possible.
Lengths mainLengthsWith(std::initializer_list<unsigned> symbols) {
    std::vector<std::uint32_t> freq(kMainSymbols, 0);
    freq['a'] = freq['b'] = 1;
    for (unsigned s : symbols) freq[s] = 1;
    // Every chosen symbol gets frequency 1 and the rest 0, so unused symbols get length 0. With
    // only 'a' and 'b', each gets a 1-bit code.
    return test::huffmanLengths(freq, 16);
}

// A verbatim block header whose trees are sent against the given previous lengths (those of
// the block before, zeros at the start of a folder).
void verbatimHeader(LzxBitWriter& w, std::uint32_t size, const Lengths& main, const Lengths& length = Lengths(249, 0),
                    const Lengths& previousMain = Lengths(kMainSymbols, 0),
                    const Lengths& previousLength = Lengths(249, 0)) {
    // Block type 1 (verbatim) in 3 bits, then the block's uncompressed size in 24 bits.
    w.bits(1, 3);
    w.bits(size, 24);
    // The main tree goes in two runs, literals 0..255 and then the match symbols, each as
    // differences from the previous lengths.
    test::lzxWriteLengths(w, previousMain, main, 0, 256);
    test::lzxWriteLengths(w, previousMain, main, 256, kMainSymbols);
    // An all-zero length tree is allowed only while no match needs a length symbol.
    test::lzxWriteLengths(w, previousLength, length, 0, 249);
}

struct MalformedCase {
    std::string name;
    std::function<void(LzxBitWriter&)> write; // after the translation header bit (0)
    // The unpacked size given to decodeBlock, which is the frame's size and may differ from the
    // block size written in the stream.
    std::size_t expectedOutput;
    CodecResult expected;
};

const MalformedCase kMalformed[] = {
    {"blockType0", [](auto& w) { w.bits(0, 3), w.bits(100, 24), w.bits(0, 32); }, 100, CodecResult::badBlock},
    {"blockType4", [](auto& w) { w.bits(4, 3), w.bits(100, 24), w.bits(0, 32); }, 100, CodecResult::badBlock},
    {"blockType7", [](auto& w) { w.bits(7, 3), w.bits(100, 24), w.bits(0, 32); }, 100, CodecResult::badBlock},
    {"pretreeOversubscribed",
     [](auto& w) {
         w.bits(1, 3), w.bits(100, 24);
         // Twenty pretree lengths of 1: twenty one-bit codes where only two fit.
         for (int i = 0; i < 20; ++i) w.bits(1, 4);
         // Zero padding ensures the failure comes from the code set itself and not from running
         // out of input.
         w.bits(0, 64);
     },
     100, CodecResult::incompleteCodeSet},
    {"pretreeSingleCode",
     [](auto& w) {
         w.bits(1, 3), w.bits(100, 24);
         w.bits(1, 4);
         // One code of length 1 fills only half the code space.
         for (int i = 1; i < 20; ++i) w.bits(0, 4);
         w.bits(0, 64);
     },
     100, CodecResult::incompleteCodeSet},
    {"pretreeEmpty",
     [](auto& w) {
         w.bits(1, 3), w.bits(100, 24);
         // 20 × 4 bits of zeros: every pretree length is 0.
         w.bits(0, 80);
         w.bits(0, 64);
     },
     100, CodecResult::incompleteCodeSet},
    {"pretree19ThenRunSymbol",
     [](auto& w) {
         w.bits(1, 3), w.bits(100, 24);
         // Pretree: 17 and 19 get one-bit codes (17 -> 0, 19 -> 1).
         for (int i = 0; i < 20; ++i) w.bits(i == 17 || i == 19 ? 1 : 0, 4);
         // A run of 19 must be followed by a difference symbol 0..16; a run symbol there is
         // refused with badLengths.
         w.bits(1, 1), w.bits(0, 1), w.bits(0, 1); // 19, run bit, then 17 as its length
         w.bits(0, 64);
     },
     100, CodecResult::badLengths},
    {"mainTreeIncomplete",
     [](auto& w) {
         Lengths main(kMainSymbols, 0);
         // Lengths 1 and 2 fill 1/2 + 1/4 = 3/4 of the code space.
         main['a'] = 1, main['b'] = 2;
         verbatimHeader(w, 100, main);
         w.bits(0, 64);
     },
     100, CodecResult::incompleteCodeSet},
    {"mainTreeOversubscribed",
     [](auto& w) {
         Lengths main(kMainSymbols, 0);
         // Three one-bit codes need 3/2 of the code space.
         main['a'] = main['b'] = main['c'] = 1;
         verbatimHeader(w, 100, main);
         w.bits(0, 64);
     },
     100, CodecResult::incompleteCodeSet},
    {"mainTreeEmptyButUsed",
     [](auto& w) {
         // A 100-byte block whose main tree has no symbols at all cannot decode even one byte.
         verbatimHeader(w, 100, Lengths(kMainSymbols, 0));
         w.bits(0, 64);
     },
     100, CodecResult::incompleteCodeSet},
    {"lengthTreeSingleCode",
     [](auto& w) {
         Lengths length(249, 0);
         // The main tree has no match symbols, yet the one-code length tree is still refused, so
         // the length tree is checked even when unused.
         length[3] = 1;
         verbatimHeader(w, 100, mainLengthsWith({}), length);
         w.bits(0, 64);
     },
     100, CodecResult::incompleteCodeSet},
    {"alignedTreeOversubscribed",
     [](auto& w) {
         w.bits(2, 3), w.bits(100, 24);
         // Block type 2 (aligned) starts with eight 3-bit aligned lengths; eight one-bit codes
         // oversubscribe.
         for (int i = 0; i < 8; ++i) w.bits(1, 3);
         w.bits(0, 64);
     },
     100, CodecResult::incompleteCodeSet},
    {"alignedTreeIncomplete",
     [](auto& w) {
         w.bits(2, 3), w.bits(100, 24);
         // Lengths 1 and 2 and six zeros leave a quarter of the aligned code space unfilled.
         w.bits(1, 3), w.bits(2, 3);
         for (int i = 2; i < 8; ++i) w.bits(0, 3);
         w.bits(0, 64);
     },
     100, CodecResult::incompleteCodeSet},
    {"matchBeforeAnyOutput",
     [](auto& w) {
         const Code main(mainLengthsWith({matchSymbol(3, 2)}));
         verbatimHeader(w, 100, main.lengths);
         main.put(w, matchSymbol(3, 2)); // distance 1, nothing produced yet
         w.bits(0, 64);
     },
     100, CodecResult::dataError},
    {"repeatedOffsetBeforeAnyOutput",
     [](auto& w) {
         const Code main(mainLengthsWith({matchSymbol(0, 3)}));
         verbatimHeader(w, 100, main.lengths);
         // Slot 0 uses R0, which starts a folder at 1, so with no output yet there is nothing to
         // copy.
         main.put(w, matchSymbol(0, 3)); // R0 = 1
         w.bits(0, 64);
     },
     100, CodecResult::dataError},
    {"distanceBeyondOutput",
     [](auto& w) {
         const Code main(mainLengthsWith({matchSymbol(5, 2)}));
         verbatimHeader(w, 100, main.lengths);
         main.put(w, 'a'), main.put(w, 'b');
         main.put(w, matchSymbol(5, 2)); // slot 5: distance 4 + 1 extra bit
         // The extra bit 0 keeps the distance at 4, while only 'a' and 'b' exist.
         w.bits(0, 1);
         w.bits(0, 64);
     },
     100, CodecResult::dataError},
    {"matchPastFrameEnd",
     [](auto& w) {
         const Code main(mainLengthsWith({matchSymbol(3, 4)}));
         verbatimHeader(w, 100, main.lengths);
         main.put(w, 'a');
         // The block allows 100 bytes, but the frame given to decodeBlock is only 3.
         main.put(w, matchSymbol(3, 4)); // 1 + 4 > the frame's 3 bytes
         w.bits(0, 64);
     },
     3, CodecResult::dataError},
    {"matchPastBlockEnd",
     [](auto& w) {
         const Code main(mainLengthsWith({matchSymbol(3, 4)}));
         // Here the frame allows 100 bytes and the block itself is only 3.
         verbatimHeader(w, 3, main.lengths);
         main.put(w, 'a');
         main.put(w, matchSymbol(3, 4)); // 1 + 4 > the block's 3 bytes
         w.bits(0, 64);
     },
     100, CodecResult::dataError},
    {"uncompressedBeyondInput",
     [](auto& w) {
         w.bits(3, 3), w.bits(1000, 24);
         // The uncompressed header is padded to a 16-bit boundary, then R0, R1 and R2 follow as
         // 32-bit little-endian values.
         w.padToWordAtLeastOneBit();
         for (int i = 0; i < 3; ++i) w.le32(1);
         // Ten raw bytes are given for a 1000-byte block.
         for (int i = 0; i < 10; ++i) w.byte('x');
     },
     1000, CodecResult::truncated},
    {"uncompressedWithoutOffsets",
     [](auto& w) {
         w.bits(3, 3), w.bits(4, 24);
         w.padToWordAtLeastOneBit();
         // Only R0 is present; R1, R2 and the data are missing.
         w.le32(1);
     },
     4, CodecResult::truncated},
    {"storedZeroOffsetUsed",
     [](auto& w) {
         w.bits(3, 3), w.bits(4, 24);
         w.padToWordAtLeastOneBit();
         // R0 is stored as 0, then four literal bytes follow. The 10-byte verbatim block after
         // them uses R0, and a zero distance is refused.
         w.le32(0), w.le32(1), w.le32(1);
         for (char c : std::string("abcd")) w.byte(static_cast<std::uint8_t>(c));
         const Code main(mainLengthsWith({matchSymbol(0, 2)}));
         verbatimHeader(w, 10, main.lengths);
         main.put(w, matchSymbol(0, 2));
         w.bits(0, 64);
     },
     14, CodecResult::dataError},
    {"truncatedTranslationHeader", [](auto& w) { w.bits(0, 0); }, 100, CodecResult::truncated},
    {"truncatedInTrees",
     [](auto& w) {
         w.bits(1, 3), w.bits(100, 24);
         // Sixteen codes of length 4 fill the pretree exactly; the input then ends before any main
         // tree length.
         for (int i = 0; i < 20; ++i) w.bits(i < 16 ? 4 : 0, 4); // complete, then nothing
     },
     100, CodecResult::truncated},
};

class LzxMalformed : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(LzxMalformed, FailsWithItsResult) {
    const MalformedCase& c = GetParam();
    LzxBitWriter w;
    // Bit 0 says the folder has no call translation and no translation size follows.
    if (c.name != "truncatedTranslationHeader") w.bit(0);
    c.write(w);
    // Fills to a whole 16-bit word, the unit the decoder reads.
    w.alignWord();
    LzxDecoder lzx(kBits);
    VectorSink sink;
    EXPECT_EQ(lzx.decodeBlock(w.bytes(), c.expectedOutput, sink), c.expected);
    // A failed frame writes nothing, even when bytes were decoded before the failure, as in
    // matchPastFrameEnd's leading 'a'.
    EXPECT_TRUE(sink.bytes().empty());
}

INSTANTIATE_TEST_SUITE_P(Streams, LzxMalformed, ::testing::ValuesIn(kMalformed),
                         [](const auto& p) { return p.param.name; });

// A repeated offset stored by an uncompressed block may reach exactly one window back, not
// further, even when more than a window of output exists to reach into.
TEST(LzxDecoder, StoredOffsetsReachOneWindowBack) {
    const Bytes raw = randomBytes(65536, 40);
    for (const std::uint32_t offset : {32768u, 32769u}) {
        SCOPED_TRACE("offset " + std::to_string(offset));
        LzxBitWriter first, second, third;
        first.bit(0);
        // One 65536-byte uncompressed block spans two frames. The second frame holds only the
        // block's remaining raw bytes, with no header.
        first.bits(3, 3), first.bits(65536, 24);
        first.padToWordAtLeastOneBit();
        // R0 is the offset under test; R1 and R2 are 1.
        first.le32(offset), first.le32(1), first.le32(1);
        for (std::size_t i = 0; i < 32768; ++i) first.byte(raw[i]);
        for (std::size_t i = 32768; i < 65536; ++i) second.byte(raw[i]);
        const Code main(mainLengthsWith({matchSymbol(0, 2)}));
        // The third frame's verbatim block copies two bytes at distance R0.
        verbatimHeader(third, 2, main.lengths);
        main.put(third, matchSymbol(0, 2));
        third.alignWord();
        const std::vector<LzxFrame> frames{{first.bytes(), 32768}, {second.bytes(), 32768}, {third.bytes(), 2}};
        LzxDecoder lzx(kBits);
        const Decoded d = decodeFrames(lzx, viewOf(frames));
        // 32769 is one past the 32768-byte window and must be refused, although 65536 bytes of
        // output exist.
        if (offset > 32768) {
            EXPECT_EQ(d.result, CodecResult::dataError);
            continue;
        }
        ASSERT_EQ(d.result, CodecResult::ok);
        Bytes expected = raw;
        // At output position 65536, offset 32768 points at position 32768, so the copy yields
        // raw[32768] and raw[32769].
        expected.push_back(raw[32768]);
        expected.push_back(raw[32769]);
        ASSERT_TRUE(d.bytes == expected);
        if (toolAvailable("cabextract")) {
            const auto peer = cabextractOutput(test::makeLzxCabinet(frames, kBits, 65538));
            ASSERT_TRUE(peer.has_value());
            EXPECT_TRUE(*peer == expected);
        }
    }
}

// Calls are translated in the first 32,768 frames of a folder only. Every frame here is E8,
// 00, then distance-1 matches: its call operand 0 becomes minus the frame's position while
// translation lasts. (cabextract gives the same bytes at both frames; the suite does not run
// it over the gigabyte.)
TEST(LzxDecoder, CallTranslationEndsAfter32768Frames) {
    const unsigned longRepeat = matchSymbol(0, 9); // slot 0 (R0 = 1), length from the length code
    Lengths main(kMainSymbols, 0), length(249, 0);
    // Lengths 2, 2 and 1 fill 1/4 + 1/4 + 1/2 of the code space, a complete main tree.
    main[0xE8] = 2, main[0] = 2, main[longRepeat] = 1;
    // A match length is 9 plus the length symbol once the header is 7. So symbol 248 gives 257 and
    // symbol 118 gives 127, each with a one-bit code.
    length[257 - 9] = 1, length[127 - 9] = 1;
    const Code mainCode(main), lengthCode(length);
    const auto frame = [&](LzxBitWriter& w, const Lengths& previousMain, const Lengths& previousLength) {
        verbatimHeader(w, 32768, main, length, previousMain, previousLength);
        mainCode.put(w, 0xE8), mainCode.put(w, 0);
        for (int i = 0; i < 127; ++i) mainCode.put(w, longRepeat), lengthCode.put(w, 257 - 9);
        mainCode.put(w, longRepeat), lengthCode.put(w, 127 - 9); // 2 + 127 x 257 + 127 = 32768
        w.alignWord();
    };
    LzxBitWriter first, rest;
    // Header bit 1 turns translation on; the 32-bit translation size follows as a high and a low
    // 16-bit half.
    first.bit(1), first.bits(12000000 >> 16, 16), first.bits(12000000 & 0xFFFF, 16);
    frame(first, Lengths(kMainSymbols, 0), Lengths(249, 0));
    // The later frames send their trees against identical previous lengths, so one encoded frame
    // serves for every frame after the first.
    frame(rest, main, length);

    // Keeps the first bytes of every frame written.
    struct FrameStarts final : ByteSink {
        std::vector<std::array<std::uint8_t, 5>> starts;
        // Copies five bytes from each write, which assumes every write carries at least five.
        bool write(std::span<const std::uint8_t> data) override {
            std::array<std::uint8_t, 5> a{};
            std::copy_n(data.begin(), 5, a.begin());
            starts.push_back(a);
            // Only full 32768-byte writes succeed, so a short frame write would fail the decode.
            return data.size() == 32768;
        }
    } sink;
    LzxDecoder lzx(kBits);
    ASSERT_EQ(lzx.decodeBlock(first.bytes(), 32768, sink), CodecResult::ok);
    // 32768 more frames, making 32769 in all; the last one has index 32768, the first not
    // translated.
    for (int i = 1; i <= 32768; ++i) ASSERT_EQ(lzx.decodeBlock(rest.bytes(), 32768, sink), CodecResult::ok) << i;
    ASSERT_EQ(sink.starts.size(), 32769u);
    const auto translated = [](std::uint32_t frameIndex) {
        // A call at position p whose absolute target is 0 is written out with operand 0 − p. Frame
        // 1, p = 32768, gives 0xFFFF8000, bytes 00 80 FF FF.
        const std::uint32_t v = 0u - frameIndex * 32768u;
        return std::array<std::uint8_t, 5>{0xE8, static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                                           static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
    };
    EXPECT_EQ(sink.starts[0], translated(0));
    EXPECT_EQ(sink.starts[1], translated(1));
    EXPECT_EQ(sink.starts[32767], translated(32767));
    EXPECT_EQ(sink.starts[32768], (std::array<std::uint8_t, 5>{0xE8, 0, 0, 0, 0}));
}

// ---- hand-made streams the format allows, checked against cabextract as well --------------

struct UnusualCase {
    // The write hook gets the writer after the no-translation header bit.
    std::string name;
    std::function<Bytes(LzxBitWriter&)> write; // returns the expected output
};

const UnusualCase kUnusual[] = {
    {"emptyBlocksBeforeData",
     [](auto& w) {
         const Code main(mainLengthsWith({}));
         // A zero-size verbatim block, then a zero-size uncompressed block with its three offsets,
         // all before any data.
         verbatimHeader(w, 0, main.lengths);
         w.bits(3, 3), w.bits(0, 24); // an empty uncompressed block
         w.padToWordAtLeastOneBit();
         for (int i = 0; i < 3; ++i) w.le32(1);
         // The last block's trees are sent as differences from the first block's main lengths,
         // which the empty blocks carried over unchanged.
         verbatimHeader(w, 3, main.lengths, Lengths(249, 0), main.lengths);
         main.put(w, 'a'), main.put(w, 'b'), main.put(w, 'a');
         return Bytes{'a', 'b', 'a'};
     }},
    {"lastBlockLongerThanTheData",
     [](auto& w) {
         const Code main(mainLengthsWith({matchSymbol(3, 8), matchSymbol(4, 2)}));
         // 0xFFFFFF is the largest 24-bit block size; the frame ends after 12 bytes, well before
         // the block would.
         verbatimHeader(w, 0xFFFFFF, main.lengths);
         main.put(w, 'a'), main.put(w, 'b');
         // Slot 4 with one extra bit of 0 gives distance 2.
         main.put(w, matchSymbol(4, 2)), w.bits(0, 1); // distance 2: "ab"
         // Distance 1 repeats the last 'b' for 8 bytes: 2 + 2 + 8 = 12.
         main.put(w, matchSymbol(3, 8));               // distance 1, length 8
         return Bytes{'a', 'b', 'a', 'b', 'b', 'b', 'b', 'b', 'b', 'b', 'b', 'b'};
     }},
    {"lengthRunPastTheLiterals",
     [](auto& w) {
         // Block 1: 'a' 1, 'b' 2 and symbol 256 (repeat R0, length 2) 2 bits: "abbb".
         Lengths main(kMainSymbols, 0);
         // Lengths 1, 2 and 2 make a complete main tree.
         main['a'] = 1, main['b'] = 2, main[256] = 2;
         const Code code(main);
         verbatimHeader(w, 4, main);
         code.put(w, 'a'), code.put(w, 'b'), code.put(w, 256);
         // Block 2 sends the literal lengths by hand and ends them with a run of 30 zeros
         // from 250: the run passes the literals and clears 256..279, so the match lengths
         // that follow are differences from 0 there, not from block 1's lengths.
         w.bits(1, 3), w.bits(4, 24);
         for (int i = 0; i < 20; ++i) w.bits(i == 0 ? 1 : i == 17 || i == 18 ? 2 : 0, 4); // 0:0 17:10 18:11
         // Sends n zeros: symbol 18 for 20..51 at a time, symbol 17 for 4..19, then single 0
         // symbols, which keep the previous length (zero in these ranges). For example, 97 gives
         // an 18-run of 51 and one of 46.
         const auto zeros = [&](unsigned n) {
             while (n >= 20) {
                 const unsigned r = std::min(n, 51u);
                 w.bits(0b11, 2), w.bits(r - 20, 5);
                 n -= r;
             }
             if (n >= 4) w.bits(0b10, 2), w.bits(n - 4, 4), n = 0;
             while (n-- > 0) w.bits(0b0, 1);
         };
         zeros(97);
         w.bits(0, 1), w.bits(0, 1); // 'a' and 'b' unchanged
         // Clears 99..249 with three 18-runs (51, 51, 49).
         zeros(250 - 99);
         w.bits(0b11, 2), w.bits(30 - 20, 5);
         Lengths cleared = main;
         std::fill(cleared.begin() + 250, cleared.begin() + 280, 0);
         // The match lengths are sent against the cleared lengths, because the run has already set
         // 256..279 to zero.
         test::lzxWriteLengths(w, cleared, main, 256, kMainSymbols);
         test::lzxWriteLengths(w, Lengths(249, 0), Lengths(249, 0), 0, 249);
         // The lengths end up equal to block 1's, so the same codes apply. R0 is still 1, so 256
         // again copies "bb".
         code.put(w, 'a'), code.put(w, 'b'), code.put(w, 256);
         return Bytes{'a', 'b', 'b', 'b', 'a', 'b', 'b', 'b'};
     }},
};

class LzxUnusual : public ::testing::TestWithParam<UnusualCase> {};

TEST_P(LzxUnusual, DecodesLikeCabextract) {
    LzxBitWriter w;
    w.bit(0);
    const Bytes expected = GetParam().write(w);
    w.alignWord();
    LzxDecoder lzx(kBits);
    VectorSink sink;
    // The frame size is exactly the expected output.
    ASSERT_EQ(lzx.decodeBlock(w.bytes(), expected.size(), sink), CodecResult::ok);
    EXPECT_TRUE(sink.bytes() == expected);
    if (!toolAvailable("cabextract")) GTEST_SKIP() << "cabextract is not installed";
    // A one-frame cabinet whose single file has the expected output's size.
    const auto peer = cabextractOutput(test::makeLzxCabinet({LzxFrame{w.bytes(), expected.size()}}, kBits,
                                                            static_cast<std::uint32_t>(expected.size())));
    ASSERT_TRUE(peer.has_value());
    EXPECT_TRUE(*peer == expected);
}

INSTANTIATE_TEST_SUITE_P(Streams, LzxUnusual, ::testing::ValuesIn(kUnusual),
                         [](const auto& p) { return p.param.name; });

// ---- damage -------------------------------------------------------------------------------

// Every cut of every data block either fails or (when only padding was cut) decodes the same.
TEST(LzxDamage, TruncatedBlocksFailCleanly) {
    // Three full frames and a 500-byte last frame.
    const Bytes data = mixed(3 * 32768 + 500);
    LzxWriterOptions o;
    o.translate = true;
    o.blocks = {{LzxBlockKind::aligned, 20000}, {LzxBlockKind::uncompressed, 3001}, {LzxBlockKind::verbatim, 40000}};
    const auto frames = test::lzxCompress(data, o);
    for (std::size_t k = 0; k < frames.size(); ++k) {
        // At most about 300 cut points per frame keep the run time bounded for large frames.
        const std::size_t step = std::max<std::size_t>(1, frames[k].packed.size() / 300);
        for (std::size_t cut = 0; cut < frames[k].packed.size(); cut += step) {
            LzxDecoder lzx(16);
            VectorSink sink;
            CodecResult r = CodecResult::ok;
            // Frames before k are whole and frame k is cut, so the decoder is already deep into
            // the folder when the damage starts.
            for (std::size_t i = 0; i <= k && r == CodecResult::ok; ++i) {
                // cut is always below the frame's size, so frame k loses at least one byte.
                const std::span<const std::uint8_t> packed(frames[i].packed.data(), i == k ? cut : frames[i].packed.size());
                r = lzx.decodeBlock(packed, frames[i].unpacked, sink);
            }
            const std::size_t produced = sink.bytes().size();
            ASSERT_LE(produced, data.size());
            // Success is possible only when the bytes cut were not needed. The output must then
            // match the input's prefix.
            if (r == CodecResult::ok)
                ASSERT_TRUE(std::equal(sink.bytes().begin(), sink.bytes().end(), data.begin())) << k << " " << cut;
            else
                ASSERT_NE(r, CodecResult::writeError);
        }
    }
}

// Flipped bits anywhere: any result but a crash, a hang or more output than asked for.
TEST(LzxDamage, FlippedBitsNeverOverrun) {
    const Bytes data = mixed(2 * 32768 + 12345);
    LzxWriterOptions o;
    o.windowBits = 15;
    o.translate = true;
    o.blocks = {{LzxBlockKind::aligned, 9000}, {LzxBlockKind::verbatim, 7000}, {LzxBlockKind::uncompressed, 1001}};
    const auto frames = test::lzxCompress(data, o);
    std::uint32_t x = 12345;
    std::map<CodecResult, int> seen;
    for (int trial = 0; trial < 400; ++trial) {
        std::vector<LzxFrame> damaged = frames;
        // One to four flips per trial, cycling with the trial number.
        for (int flips = 0; flips < 1 + trial % 4; ++flips) {
            xorshift32(x);
            auto& packed = damaged[x % damaged.size()].packed;
            // An empty frame has no byte to flip, and the modulo below would divide by zero.
            if (packed.empty()) continue;
            // Byte index from x >> 8 and bit from (x >> 4) & 7, both from the same xorshift step.
            packed[(x >> 8) % packed.size()] ^= static_cast<std::uint8_t>(1u << ((x >> 4) & 7));
        }
        // A fresh decoder per trial, so no failure carries over from the trial before.
        LzxDecoder lzx(15);
        const Decoded d = decodeFrames(lzx, viewOf(damaged));
        // However the damage decodes, the output never exceeds the undamaged input's size.
        ASSERT_LE(d.bytes.size(), data.size());
        ++seen[d.result];
    }
    // The damage must be noticed at least sometimes, in more than one way.
    EXPECT_GE(seen.size(), 3u);
}

} // namespace
} // namespace varno
