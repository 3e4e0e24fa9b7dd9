// List and extract agree on every ZIP fixture (ours and the shared ones): the names TVevAR
// lists are exactly the paths TUnZIP writes (or, for a member it cannot decode, offers),
// and a pattern made from a listed name extracts exactly that member.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "archive/catalogue/vevar.hpp"
#include "archive/registry/registry.hpp"
#include "common/scoped_temp_dir.hpp"
#include "unzip_test_support.hpp"

namespace varno::unzip_test {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> zipFixtures() {
    std::vector<std::string> files;
    for (const std::string& folder : {std::string(VARNO_FIXTURES_DIR) + "/zip", std::string(VARNO_SHARED_FIXTURES_DIR) + "/zip"}) {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(folder, ec)) {
            const std::string ext = e.path().extension().string();
            if (e.is_regular_file() && ext != ".md" && ext != ".py") files.push_back(e.path().string());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Names in host form ("/" between folders).
std::string hostName(std::string name) {
    std::replace(name.begin(), name.end(), '\\', '/');
    return name;
}

class ListAndExtract : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override { ASSERT_TRUE(dir.valid()); }

    // The members (folders aside) the catalogue lists, in order.
    std::vector<std::string> listed() {
        TVevAR reader(makeCatalogueWalker);
        std::vector<std::string> names;
        reader.OnRead = [&](TZipCommon& r, std::int64_t, int) {
            const bool folder = (r.ExternalAttr & 0x10) != 0;
            if (!folder) names.push_back(hostName(r.FileName));
        };
        reader.SetArchiveFile(GetParam());
        reader.Activate();
        return names;
    }

    // Runs TUnZIP with spec into a fresh folder; returns the members it offered (OnBegin).
    std::vector<std::string> extract(const std::string& spec, const std::string& folder, EventLog& log) {
        TUnZIP zip;
        std::vector<std::string> offered;
        log.attach(zip, dir.component(folder));
        zip.OnBegin = [&](TZipCommon&, const std::string& FN, int, bool&) { offered.push_back(log.relative(FN)); };
        zip.SetPasswords({"12345678"});  // the shared encrypted fixture's
        zip.OnGetPassword = nullptr;
        zip.SetArchiveFile(GetParam());
        zip.SetExtractDir(dir.component(folder));
        zip.SetFileSpec(spec);
        zip.Extract();
        return offered;
    }

    std::set<std::string> filesIn(const std::string& folder) const {
        std::set<std::string> files;
        std::error_code ec;
        const fs::path root = dir.host(folder);
        for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
            if (it->is_regular_file()) files.insert(fs::relative(it->path(), root).string());
        return files;
    }

    test::ScopedTempDir dir;
    CurrentFolderGuard cwd;
};

TEST_P(ListAndExtract, AgreeOnEveryName) {
    const std::vector<std::string> names = listed();
    if (fs::path(GetParam()).filename() != "empty.zip") {
        EXPECT_FALSE(names.empty()) << "nothing listed";
    }
    EventLog log;
    const std::vector<std::string> offered = extract("*.*", "all", log);
    EXPECT_EQ(offered, names) << "TUnZIP takes the members TVevAR lists, by the same names";
    // What was written is what was offered.
    const std::set<std::string> written = filesIn("all");
    for (const std::string& file : written)
        EXPECT_NE(std::find(offered.begin(), offered.end(), file), offered.end()) << file;

    // A pattern made from a listed name extracts that member and nothing else.
    int run = 0;
    for (const std::string& name : names) {
        if (name.find_first_of("*?") != std::string::npos) continue;
        EventLog one;
        const std::string folder = "one" + std::to_string(run++);
        EXPECT_EQ(extract(name, folder, one), std::vector<std::string>{name});
        const std::set<std::string> files = filesIn(folder);
        EXPECT_LE(files.size(), 1u) << name;
        if (!files.empty()) {
            EXPECT_EQ(*files.begin(), name);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ListAndExtract, ::testing::ValuesIn(zipFixtures()),
                         [](const ::testing::TestParamInfo<std::string>& p) {
                             std::string n = fs::path(p.param).filename().string();
                             for (char& c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n + "_" + std::to_string(p.index);
                         });

} // namespace
} // namespace varno::unzip_test
