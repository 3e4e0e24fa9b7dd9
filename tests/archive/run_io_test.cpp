// The run's files: BufferedFile against an in-memory model, CopyStored, member sources and
// sinks, temporary files.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "archive/framework/component.hpp"
#include "archive/framework/messages.hpp"
#include "archive/framework/run_io.hpp"
#include "codecs/crc.hpp"
#include "common/scoped_temp_dir.hpp"
#include "fake_format.hpp"
#include "platform/files.hpp"

namespace varno {
namespace {

namespace fs = std::filesystem;

// Copies each character of the text into one byte, with no terminator.
std::vector<std::uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// Gives deterministic pseudo-random bytes: the same n and seed always give the same vector, so the
// file and the model start identical.
std::vector<std::uint8_t> pattern(std::size_t n, std::uint32_t seed) {
    std::vector<std::uint8_t> v(n);
    std::mt19937 rng(seed);
    for (auto& b : v) b = static_cast<std::uint8_t>(rng());
    return v;
}

// Runs 3000 random seek, read and write steps on a 200000-byte file and mirrors each one on a
// plain vector. After every step, the file's position must equal the model's.
TEST(BufferedFile, RandomReadsWritesAndSeeksMatchAPlainModel) {
    test::ScopedTempDir tmp;
    const auto initial = pattern(200000, 1);
    test::writeHostFile(tmp.host("f"), initial);
    BufferedFile f;
    ASSERT_TRUE(f.open(tmp.component("f"), platform::File::Mode::ReadWrite));
    std::vector<std::uint8_t> model = initial;
    std::mt19937 rng(7);
    std::uint64_t pos = 0;
    // Sizes around the buffer and refill sizes find the off-by-one mistakes.
    const std::size_t sizes[] = {0, 1, 2, 46, 4095, 4096, 4097, 65535, 65536, 65537, 100000};
    for (int step = 0; step < 3000; ++step) {
        const int op = static_cast<int>(rng() % 3);
        // Taking the size modulo 70000 turns 100000 into 30000, so every request stays below 70000
        // bytes.
        const std::size_t n = sizes[rng() % std::size(sizes)] % 70000;
        if (op == 0) {
            // The seek target can land up to 9 bytes past the end. Reads from there return 0, and
            // writes from there leave a gap.
            pos = rng() % (model.size() + 10);
            ASSERT_TRUE(f.seek(pos));
        } else if (op == 1) {
            std::vector<std::uint8_t> got(n);
            const std::size_t count = f.read(got);
            // A read at or past the end gives 0; otherwise the count is clipped to what remains.
            // For example, pos 199990 with n 46 gives 10.
            const std::size_t expect = pos >= model.size() ? 0 : std::min<std::size_t>(n, model.size() - pos);
            ASSERT_EQ(count, expect) << "step " << step;
            ASSERT_TRUE(std::equal(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(count),
                                   model.begin() + static_cast<std::ptrdiff_t>(pos)))
                << "step " << step;
            pos += count;
        } else {
            const auto data = pattern(n, static_cast<std::uint32_t>(step));
            ASSERT_TRUE(f.write(data));
            // A write past the end zero-fills the gap between the old end and pos, matching what
            // the file must hold there.
            if (pos > model.size()) model.resize(pos, 0);
            if (pos + n > model.size()) model.resize(pos + n);
            std::copy(data.begin(), data.end(), model.begin() + static_cast<std::ptrdiff_t>(pos));
            pos += n;
        }
        ASSERT_EQ(f.tell(), pos);
    }
    // After close, the bytes on disk must equal the model, and no step may have left the failure
    // flag set.
    ASSERT_EQ(f.size(), model.size());
    ASSERT_TRUE(f.close());
    EXPECT_TRUE(bytesOf(test::readHostFile(tmp.host("f"))) == model);
    EXPECT_FALSE(f.failed());
}

// After a failed open, read returns 0 rather than anything else.
TEST(BufferedFile, OpeningAMissingFileFails) {
    test::ScopedTempDir tmp;
    BufferedFile f;
    EXPECT_FALSE(f.open(tmp.component("none"), platform::File::Mode::Read));
    std::uint8_t b[4];
    EXPECT_EQ(f.read(b), 0u);
}

class RunIOTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.valid());
        // Every progress notification is recorded with a step of 25. The forced copy below still
        // reports every change, not just each 25 percent.
        io.progress.target = [this](std::uint8_t p) { percents.push_back(p); };
        io.progress.step = 25;
    }
    test::ScopedTempDir tmp;
    RunIO io;
    std::vector<int> percents;
};

// The copy starts at offset 10, so the output must be bytes 10 through 90009 of the data. Progress
// is counted per 32768-byte block of the 90000 bytes: 32768/90000 gives 36, 65536/90000 gives 72,
// and the end gives 100.
TEST_F(RunIOTest, CopyStoredCopiesFromThePositionWithCrcAndForcedProgress) {
    const auto data = pattern(100000, 3);
    test::writeHostFile(tmp.host("arc"), data);
    ASSERT_TRUE(io.OpenArchiveFile(tmp.component("arc")));
    ASSERT_TRUE(io.OpenOutputFile(tmp.component(), std::vector<std::string>{"d"}, "out"));
    io.archive().seek(10);
    io.resetCrc();
    io.CopyStored(90000, CrcKind::Crc32);
    ASSERT_TRUE(io.CloseOutputFile(std::nullopt, std::nullopt));
    const std::vector<std::uint8_t> expect(data.begin() + 10, data.begin() + 90010);
    EXPECT_TRUE(bytesOf(test::readHostFile(tmp.host("d/out"))) == expect);
    EXPECT_TRUE(io.crcMatches(CrcKind::Crc32, crc32(expect)));
    // Forced: every change is notified, here once per 32 KiB block, ending at 100.
    EXPECT_EQ(percents, (std::vector<int>{36, 72, 100}));
}

// Asking for 5000 bytes from a 1000-byte archive copies the 1000 that exist and returns without
// raising.
TEST_F(RunIOTest, CopyStoredStopsAtTheEndOfAShortArchive) {
    test::writeHostFile(tmp.host("arc"), pattern(1000, 4));
    ASSERT_TRUE(io.OpenArchiveFile(tmp.component("arc")));
    ASSERT_TRUE(io.OpenOutputFile(tmp.component(), {}, "out"));
    io.CopyStored(5000, CrcKind::Crc16);
    io.CloseOutputFile(std::nullopt, std::nullopt);
    EXPECT_EQ(fs::file_size(tmp.host("out")), 1000u);
}

// With no output open, CopyStored raises 25114, "Error writing to file" in the message table.
TEST_F(RunIOTest, CopyStoredRaisesWriteErrorWithoutAnOutput) {
    test::writeHostFile(tmp.host("arc"), pattern(100, 5));
    ASSERT_TRUE(io.OpenArchiveFile(tmp.component("arc")));
    try {
        io.CopyStored(100, CrcKind::None);
        FAIL();
    } catch (const E_RAISE& e) {
        EXPECT_EQ(e.code(), 25114);
    }
}

// Reading 150 bytes at a time from position 100 yields 150, 150, 100 and then 0, which ends the
// loop. That totals exactly 400 bytes, leaves the archive at 500, and takes progress to 100.
TEST_F(RunIOTest, MemberInputStopsAtThePackedSizeAndReportsProgress) {
    test::writeHostFile(tmp.host("arc"), pattern(1000, 6));
    ASSERT_TRUE(io.OpenArchiveFile(tmp.component("arc")));
    io.archive().seek(100);
    ByteSource& in = io.memberInput(400);
    std::vector<std::uint8_t> buf(1000);
    std::size_t total = 0;
    while (const std::size_t n = in.read(std::span(buf.data(), 150))) total += n;
    EXPECT_EQ(total, 400u);
    EXPECT_EQ(io.archive().tell(), 500u);
    EXPECT_EQ(percents.back(), 100);
}

// The kind passed to memberOutput picks which running CRC the written bytes feed. resetCrc starts
// each check fresh, and setCrcTo sets the value directly.
TEST_F(RunIOTest, MemberOutputFeedsTheChosenCrc) {
    ASSERT_TRUE(io.OpenOutputFile(tmp.component(), {}, "o"));
    io.resetCrc();
    const std::uint8_t text[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    ASSERT_TRUE(io.memberOutput(CrcKind::Crc16).write(text));
    EXPECT_TRUE(io.crcMatches(CrcKind::Crc16, 0xBB3D));  // CRC-16/ARC of "123456789"
    io.resetCrc();
    ASSERT_TRUE(io.memberOutput(CrcKind::Crc32).write(text));
    EXPECT_TRUE(io.crcMatches(CrcKind::Crc32, 0xCBF43926));
    io.setCrcTo(CrcKind::Crc32, 0x12345678);
    EXPECT_TRUE(io.crcMatches(CrcKind::Crc32, 0x12345678));
}

// In discard mode, open, write and close all report success, yet neither the folder "x" nor the
// file "y" appears.
TEST_F(RunIOTest, DiscardModeCreatesNothing) {
    io.outputMode = OutputMode::Discard;
    ASSERT_TRUE(io.OpenOutputFile(tmp.component(), std::vector<std::string>{"x"}, "y"));
    const std::uint8_t b[3] = {1, 2, 3};
    EXPECT_TRUE(io.WriteOutput(b));
    EXPECT_TRUE(io.CloseOutputFile(0x50000000u, 1u));
    EXPECT_TRUE(fs::is_empty(tmp.host()));
}

// Without an open output file, WriteOutput returns false instead of raising.
TEST_F(RunIOTest, WriteOutputWithoutAnOpenFileFails) {
    const std::uint8_t b[1] = {1};
    EXPECT_FALSE(io.WriteOutput(b));
}

// The stream's file lives in the given folder, and its name starts with "BH" for the prefix
// "BHXYZ". Leaving scope without moveInto deletes the file; moveInto keeps its bytes under the new
// name.
TEST(TTempFileStream, IsRemovedUnlessMovedIntoPlace) {
    test::ScopedTempDir tmp;
    std::string name;
    {
        TTempFileStream s(tmp.component(), "BHXYZ");
        name = s.fileName();
        EXPECT_EQ(fs::path(platform::toHostPath(name)).parent_path(), fs::path(tmp.host()));
        EXPECT_EQ(fs::path(platform::toHostPath(name)).filename().string().substr(0, 2), "BH");
        const std::uint8_t b[2] = {7, 8};
        EXPECT_TRUE(s.write(b));
        EXPECT_TRUE(fs::exists(platform::toHostPath(name)));
    }
    EXPECT_FALSE(fs::exists(platform::toHostPath(name)));
    {
        TTempFileStream s(tmp.component(), "");
        const std::uint8_t b[2] = {7, 8};
        s.write(b);
        ASSERT_TRUE(s.moveInto(tmp.component("final")));
    }
    EXPECT_EQ(test::readHostFile(tmp.host("final")), std::string("\x07\x08"));
    // "final" is the only entry left, so neither stream left a temporary file behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.host()), fs::directory_iterator()), 1);
}

// A folder that cannot be used makes the constructor raise 25134, so no stream object ever exists.
TEST(TTempFileStream, UnusableFolderRaisesOpenError) {
    try {
        TTempFileStream s("\\no\\such\\folder\\here", "BH");
        FAIL();
    } catch (const E_RAISE& e) {
        EXPECT_EQ(e.code(), 25134);
    }
}

} // namespace
} // namespace varno
