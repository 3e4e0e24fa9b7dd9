// A run cancelled while a member's data is being written leaves no part of that member on
// disk (a cut-off file is no data), for every kind whose extractor has its own way of
// writing: stored copies, the LZH, deflate and LZX decoders, CAB's folder stream and TAR's
// CRC-less copy. The members before it stay, nothing after it is started.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "archive/framework/component.hpp"
#include "archive/framework/detection.hpp"
#include "archive/registry/registry.hpp"
#include "archive/unzip_test_support.hpp"
#include "common/run_program.hpp"
#include "common/scratch_folder.hpp"
#include "platform/files.hpp"

namespace varno {
namespace {

namespace fs = std::filesystem;

struct CancelCase {
    const char* label;
    const char* tool;     // the peer that builds the archive; the case is skipped without it
    const char* archive;  // file name inside the scratch folder
    // Run in the folder that holds a_first.txt, b_big.bin and c_next.txt.
    const char* build;
    bool singleMember;    // GZIP: b_big.bin alone
};

// Two megabytes of text-like bytes: compressible enough for every method, long enough for
// several progress steps.
std::vector<std::uint8_t> bigContent() {
    std::vector<std::uint8_t> out;
    out.reserve(2u << 20);
    std::uint32_t x = 12345;
    while (out.size() < (2u << 20)) {
        x = x * 1103515245u + 12345u;
        const int word = static_cast<int>((x >> 16) % 40);
        for (int i = 0; i < 3 + word % 7; ++i) out.push_back(static_cast<std::uint8_t>('a' + (word + i * 3) % 26));
        out.push_back((x >> 8) % 13 == 0 ? '\n' : ' ');
    }
    return out;
}

class CancelMidMember : public ::testing::TestWithParam<CancelCase> {};

TEST_P(CancelMidMember, LeavesNoPartialFile) {
    const CancelCase& c = GetParam();
    if (!test::haveTool(c.tool)) GTEST_SKIP() << c.tool << " is not installed";
    // Naming the archive makes its folder current; the folder goes with the test.
    unzip_test::CurrentFolderGuard cwd;
    test::ScratchFolder dir;
    ASSERT_TRUE(dir.ok());
    fs::create_directories(dir.file("src"));
    fs::create_directories(dir.file("out"));
    if (!c.singleMember) dir.write("src/a_first.txt", "the first member\n");
    dir.write("src/b_big.bin", bigContent());
    if (!c.singleMember) dir.write("src/c_next.txt", "after the big one\n");
    ASSERT_TRUE(test::runQuiet("cd " + test::shellQuote(dir.file("src")) + " && " + c.build)) << c.build;
    const std::string archive = platform::fromHostPath(dir.file(std::string("src/") + c.archive));

    const ArchiveDetection detected = DetectArchive(archive, 2000);
    std::unique_ptr<TUnBase> extractor = makeExtractor(detected.kind);
    ASSERT_NE(extractor, nullptr) << "kind " << static_cast<int>(detected.kind);
    TUnBase& x = *extractor;
    std::vector<std::string> ends;
    x.OnEnd = [&](TZipCommon&, const std::string& FN, bool pass) {
        ends.push_back(fs::path(platform::toHostPath(FN)).filename().string() + (pass ? " pass" : " fail"));
    };
    // The user aborts as soon as the big member shows progress.
    x.OnProgress = [&](TZipCommon& sender, const std::string& FN, std::uint8_t) {
        if (FN.ends_with("b_big.bin")) sender.SetCancel(true);
    };
    x.SetArchiveFile(archive);
    x.Loaded();
    x.SetExtractDir(platform::fromHostPath(dir.file("out")));
    x.SetFileSpec("*.*");
    x.Extract();

    EXPECT_FALSE(fs::exists(dir.file("out/b_big.bin"))) << "size " << fs::file_size(dir.file("out/b_big.bin"));
    EXPECT_FALSE(fs::exists(dir.file("out/c_next.txt")));
    if (!c.singleMember) {
        EXPECT_TRUE(fs::exists(dir.file("out/a_first.txt")));
    }
    // The cut-off member ends as a failure (CAB then fails the files its stream never reached).
    EXPECT_NE(std::find(ends.begin(), ends.end(), "b_big.bin fail"), ends.end());
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, CancelMidMember,
    ::testing::Values(
        CancelCase{"ZipStored", "zip", "a.zip", "zip -q -0 a.zip a_first.txt b_big.bin c_next.txt", false},
        CancelCase{"ZipDeflated", "zip", "a.zip", "zip -q -6 a.zip a_first.txt b_big.bin c_next.txt", false},
        CancelCase{"Gzip", "gzip", "b_big.bin.gz", "gzip -k b_big.bin", true},
        CancelCase{"Tar", "tar", "a.tar", "tar cf a.tar a_first.txt b_big.bin c_next.txt", false},
        CancelCase{"ArjMethod1", "arj", "a.arj", "arj a -m1 -y a.arj a_first.txt b_big.bin c_next.txt", false},
        CancelCase{"ArjStored", "arj", "a.arj", "arj a -m0 -y a.arj a_first.txt b_big.bin c_next.txt", false},
        CancelCase{"LhaLh5", "jlha", "a.lzh", "jlha a a.lzh a_first.txt b_big.bin c_next.txt", false},
        CancelCase{"ArcCrunched", "arc", "a.arc", "arc a a.arc a_first.txt b_big.bin c_next.txt", false},
        CancelCase{"CabMszip", "gcab", "a.cab", "gcab -c -z a.cab a_first.txt b_big.bin c_next.txt", false},
        CancelCase{"CabStored", "gcab", "a.cab", "gcab -c a.cab a_first.txt b_big.bin c_next.txt", false}),
    [](const ::testing::TestParamInfo<CancelCase>& param) { return std::string(param.param.label); });

} // namespace
} // namespace varno
