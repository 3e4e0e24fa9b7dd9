// Damaged archives: cut at many offsets, single bits flipped in headers and data, sizes and
// lengths set to their largest values. Every run must end normally (no crash, no hang, no
// exception), write only inside its target folder, and write no more than the archive
// could hold. Run under the sanitizer build as well.

#include <gtest/gtest.h>

#include <filesystem>
#include <algorithm>
#include <set>

#include <unistd.h>

#include <stdlib.h>

#include "unzip_test_support.hpp"

namespace varno::unzip_test {
namespace {

namespace fs = std::filesystem;

// A private folder on a memory file system when the machine has one: the tests below make
// and remove files thousands of times, which a disk turns into minutes.
class Sandbox {
public:
    Sandbox() {
        std::vector<std::string> bases{"/dev/shm"};
        if (const char* tmp = ::getenv("TMPDIR"); tmp != nullptr && *tmp != '\0') bases.emplace_back(tmp);
        bases.emplace_back("/tmp");
        for (const std::string& base : bases) {
            std::string pattern = base + "/varno-damage-XXXXXX";
            if (::access(base.c_str(), W_OK) == 0 && ::mkdtemp(pattern.data()) != nullptr) {
                m_path = pattern;
                break;
            }
        }
    }
    ~Sandbox() {
        std::error_code ec;
        if (!m_path.empty()) fs::remove_all(m_path, ec);
    }
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    bool valid() const { return !m_path.empty(); }
    const std::string& host() const { return m_path; }
    std::string host(const std::string& name) const { return m_path + "/" + name; }
    std::string component(const std::string& name) const { return platform::fromHostPath(host(name)); }

private:
    std::string m_path;
};

// Stored, deflated, encrypted, data-descriptor and folder members, with comments.
BuiltZip sampleArchive() {
    TestMember deflatedMember("dir/deflated.txt", sampleContent(3000, 5));
    deflatedMember.method = zipmethod::kDeflated;
    deflatedMember.packed = deflateStored(deflatedMember.content);
    TestMember encrypted("secret.txt", sampleContent(700, 6));
    encrypted.password = "pw";
    TestMember described("described.txt", bytesOf("sizes after the data"));
    described.flags = zipflag::kDataDescriptor;
    described.password = "pw";
    TestMember folder("dir/", {});
    folder.attributes = 0x10;
    TestMember plain("plain.txt", bytesOf("plain text member"));
    plain.comment = "member comment";
    return buildZip({folder, plain, deflatedMember, encrypted, described}, {}, "archive comment");
}

class UnzipDamage : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.valid()); }

    // Extracts one damaged archive and checks the sandbox afterwards.
    void run(const Bytes& archive, const std::string& what) {
        writeFile(dir.host("arc.zip"), archive);
        {
            CurrentFolderGuard cwd;
            TUnZIP zip;
            EventLog log;
            log.attach(zip, dir.component("out"));
            zip.SetPasswords({"pw"});
            zip.SetArchiveFile(dir.component("arc.zip"));
            zip.SetExtractDir(dir.component("out"));
            EXPECT_NO_THROW(zip.Extract()) << what;
        }
        std::set<std::string> top;
        for (const auto& e : fs::directory_iterator(dir.host())) top.insert(e.path().filename().string());
        top.erase("out");
        EXPECT_EQ(top, std::set<std::string>{"arc.zip"}) << what;
        std::uintmax_t written = 0;
        if (fs::exists(dir.host("out")))
            for (const auto& e : fs::recursive_directory_iterator(dir.host("out")))
                if (e.is_regular_file()) written += e.file_size();
        // Stored data can at most repeat the archive's bytes; the decoders stop at their
        // members' stated sizes, which a damaged header may put at 4 GiB but the archives
        // here never reach: a few MiB is the most any run may write.
        EXPECT_LE(written, 8u << 20) << what;
        fs::remove_all(dir.host("out"));
        ++runs;
    }

    Sandbox dir;
    int runs = 0;
};

TEST_F(UnzipDamage, TruncatedAtEveryOffset) {
    const Bytes whole = sampleArchive().bytes;
    for (std::size_t size = 0; size < whole.size(); ++size)
        run(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size)), "cut at " + std::to_string(size));
    EXPECT_EQ(runs, static_cast<int>(whole.size()));
}

TEST_F(UnzipDamage, EveryBitFlippedInTheHeaders) {
    const BuiltZip zip = sampleArchive();
    // Header bytes: each local header with its name, and everything from the directory on.
    std::vector<std::size_t> positions;
    for (const std::uint64_t at : zip.localOffsets)
        for (std::size_t i = 0; i < 30 + 24 && at + i < zip.directoryOffset; ++i) positions.push_back(at + i);
    for (std::size_t i = zip.directoryOffset; i < zip.bytes.size(); ++i) positions.push_back(i);
    for (const std::size_t at : positions) {
        for (int bit = 0; bit < 8; ++bit) {
            Bytes damaged = zip.bytes;
            damaged[at] ^= static_cast<std::uint8_t>(1u << bit);
            run(damaged, "bit " + std::to_string(bit) + " of byte " + std::to_string(at));
        }
    }
}

TEST_F(UnzipDamage, BitsFlippedInTheData) {
    const BuiltZip zip = sampleArchive();
    for (std::size_t at = 0; at < zip.directoryOffset; at += 7) {
        Bytes damaged = zip.bytes;
        damaged[at] ^= static_cast<std::uint8_t>(1u << (at % 8));
        run(damaged, "byte " + std::to_string(at));
    }
}

// 32-bit fields set to 0xFFFFFFFF and 16-bit lengths to 0xFFFF, one at a time and all the
// sizes of an entry together.
TEST_F(UnzipDamage, LargestSizesAndLengths) {
    const BuiltZip zip = sampleArchive();
    const auto set = [](Bytes& b, std::size_t at, std::size_t width) {
        for (std::size_t i = 0; i < width && at + i < b.size(); ++i) b[at + i] = 0xFF;
    };
    std::vector<std::size_t> centrals;
    for (std::size_t at = zip.directoryOffset; at + 46 <= zip.bytes.size();) {
        if (zip.bytes[at] != 'P' || zip.bytes[at + 1] != 'K' || zip.bytes[at + 2] != 1) break;
        centrals.push_back(at);
        at += 46 + (zip.bytes[at + 28] | zip.bytes[at + 29] << 8) + (zip.bytes[at + 30] | zip.bytes[at + 31] << 8) +
              (zip.bytes[at + 32] | zip.bytes[at + 33] << 8);
    }
    ASSERT_EQ(centrals.size(), zip.localOffsets.size());
    const std::size_t end = zip.bytes.size() - 22 - std::string("archive comment").size();
    struct Field {
        std::size_t offset;
        std::size_t width;
    };
    const Field centralFields[] = {{20, 4}, {24, 4}, {28, 2}, {30, 2}, {32, 2}, {42, 4}};
    const Field localFields[] = {{18, 4}, {22, 4}, {26, 2}, {28, 2}};
    for (std::size_t m = 0; m < centrals.size(); ++m) {
        for (const Field f : centralFields) {
            Bytes damaged = zip.bytes;
            set(damaged, centrals[m] + f.offset, f.width);
            run(damaged, "central field " + std::to_string(f.offset) + " of entry " + std::to_string(m));
        }
        for (const Field f : localFields) {
            Bytes damaged = zip.bytes;
            set(damaged, zip.localOffsets[m] + f.offset, f.width);
            run(damaged, "local field " + std::to_string(f.offset) + " of entry " + std::to_string(m));
        }
        Bytes allSizes = zip.bytes;
        set(allSizes, centrals[m] + 20, 8);
        set(allSizes, zip.localOffsets[m] + 18, 8);
        run(allSizes, "all sizes of entry " + std::to_string(m));
    }
    for (const Field f : {Field{8, 2}, Field{10, 2}, Field{12, 4}, Field{16, 4}, Field{20, 2}}) {
        Bytes damaged = zip.bytes;
        set(damaged, end + f.offset, f.width);
        run(damaged, "end record field " + std::to_string(f.offset));
    }
}

// Real data of the older methods (shrink, reduce, implode), real encryption and a prefixed
// archive, cut and flipped at sampled places.
class UnzipDamagedFixtures : public UnzipDamage, public ::testing::WithParamInterface<const char*> {};

TEST_P(UnzipDamagedFixtures, SurviveCutsAndFlips) {
    const std::string path = std::string(VARNO_SHARED_FIXTURES_DIR) + "/zip/" + GetParam();
    if (!fs::exists(path)) GTEST_SKIP() << "shared fixture missing: " << path;
    const Bytes whole = readFile(path);
    ASSERT_FALSE(whole.empty());
    const std::size_t stride = std::max<std::size_t>(whole.size() / 150, 1);
    for (std::size_t at = 0; at < whole.size(); at += stride) {
        run(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(at)), "cut at " + std::to_string(at));
        Bytes flipped = whole;
        flipped[at] ^= static_cast<std::uint8_t>(1u << (at % 8));
        run(flipped, "flip at " + std::to_string(at));
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, UnzipDamagedFixtures,
                         ::testing::Values("HWSHRINK.ZIP", "HWIMPODE.ZIP", "HWREDUCE.ZIP", "example-r.zip",
                                           "example-i.zip", "test_read_format_zip_traditional_encryption_data.zip",
                                           "test_read_format_zip_sfx.exe"));

} // namespace
} // namespace varno::unzip_test
