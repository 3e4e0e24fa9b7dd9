// List and extract agree on every fixture of every kind that has an extractor (ZIP, LHA/LZH,
// ARJ with a multi-volume set, ZOO; ours and the shared ones): the names TVevAR lists are
// exactly the paths the registry's extractor for the kind writes (or, for a member it cannot
// decode, offers), and a pattern made from a listed name extracts exactly that member.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "archive/catalogue/vevar.hpp"
#include "archive/framework/detection.hpp"
#include "archive/registry/registry.hpp"
#include "common/scoped_temp_dir.hpp"
#include "unzip_test_support.hpp"

namespace varno::unzip_test {
namespace {

namespace fs = std::filesystem;

// The fixtures of one folder, without the notes and scripts beside them; except lists
// files left out (a kind's archives that no extractor reads on purpose).
void addFixtures(std::vector<std::string>& files, const std::string& folder, std::initializer_list<const char*> except = {}) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        const std::string ext = e.path().extension().string();
        const std::string name = e.path().filename().string();
        if (!e.is_regular_file() || ext == ".md" || ext == ".py" || ext == ".sh") continue;
        if (std::find(except.begin(), except.end(), name) != except.end()) continue;
        files.push_back(e.path().string());
    }
}

std::vector<std::string> fixtures() {
    std::vector<std::string> files;
    const std::string ours = VARNO_FIXTURES_DIR, shared = VARNO_SHARED_FIXTURES_DIR;
    addFixtures(files, ours + "/zip");
    addFixtures(files, shared + "/zip");
    addFixtures(files, ours + "/lha");
    // Level 3 headers are refused by list and extract alike (tested with the extractor).
    addFixtures(files, shared + "/lzh", {"test_read_format_lha_header3.lzh"});
    addFixtures(files, shared + "/arj");
    files.push_back(ours + "/catalogue/vol.arj");  // a set: the walk follows the volumes
    addFixtures(files, shared + "/zoo");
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

    // The members the catalogue lists, in order, each with whether it is a folder entry by
    // its kind's own mark (ZIP's folder attribute, LHA's -lhd- method, which links share).
    // Other kinds' folders are told by extraction, which makes them folders on disk.
    std::vector<std::pair<std::string, bool>> listed() {
        TVevAR reader(makeCatalogueWalker);
        std::vector<std::pair<std::string, bool>> rows;
        reader.OnRead = [&](TZipCommon& r, std::int64_t, int) {
            const TArcType kind = r.ArcType();
            const bool folder = isZipKind(kind) ? (r.ExternalAttr & 0x10) != 0
                                : (kind == atLHA || kind == atLhaExe || kind == atLZH || kind == atLzhExe)
                                    ? r.MethodCode == 'd'
                                    : false;
            rows.emplace_back(hostName(r.FileName), folder);
        };
        // Volumes of a set lie beside the first one; none is missing.
        reader.OnNextVolume = [](TZipCommon&, std::string&, std::string&, const std::string&, bool& cancel) {
            cancel = true;
        };
        reader.SetArchiveFile(GetParam());
        reader.Activate();
        return rows;
    }

    // Runs the kind's extractor with pattern into a fresh folder; returns the members it offered
    // (OnBegin).
    std::vector<std::string> extract(const std::string& pattern, const std::string& folder, EventLog& log) {
        // As varno-cli does: a file of no known kind may still hold a ZIP behind data in front.
        const TArcType kind = DetectArchive(GetParam(), 2000).kind;
        const std::unique_ptr<TUnBase> x = makeExtractor(kind == atUnknown ? atZipExe : kind);
        if (!x) {
            ADD_FAILURE() << "no extractor for " << GetParam();
            return {};
        }
        std::vector<std::string> offered;
        log.attach(*x, dir.component(folder));
        x->OnBegin = [&](TZipCommon&, const std::string& FN, int, bool&) { offered.push_back(log.relative(FN)); };
        x->SetPasswords({"12345678"});  // the shared encrypted ZIP fixture's
        x->OnGetPassword = nullptr;
        x->SetArchiveFile(GetParam());
        x->SetExtractDir(dir.component(folder));
        x->SetFileSpec(pattern);
        x->Extract();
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
    const std::vector<std::pair<std::string, bool>> rows = listed();
    if (fs::path(GetParam()).filename() != "empty.zip") {
        EXPECT_FALSE(rows.empty()) << "nothing listed";
    }
    EventLog log;
    const std::vector<std::string> offered = extract("*.*", "all", log);
    // Folder entries are no members to write: extraction makes them folders.
    std::vector<std::string> names;
    for (const auto& [name, folder] : rows)
        if (!folder && !fs::is_directory(dir.host("all/" + name))) names.push_back(name);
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
        EXPECT_EQ(extract(name, folder, one), std::vector<std::string>{name}) << name;
        const std::set<std::string> files = filesIn(folder);
        EXPECT_LE(files.size(), 1u) << name;
        if (!files.empty()) {
            EXPECT_EQ(*files.begin(), name);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ListAndExtract, ::testing::ValuesIn(fixtures()),
                         [](const ::testing::TestParamInfo<std::string>& p) {
                             std::string n = fs::path(p.param).filename().string();
                             for (char& c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n + "_" + std::to_string(p.index);
                         });

} // namespace
} // namespace varno::unzip_test
