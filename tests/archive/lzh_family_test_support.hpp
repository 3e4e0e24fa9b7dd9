#pragma once
// Shared pieces of the LHA, ARJ and ZOO extractor tests: writers of members with real data
// (the catalogue builders write filler), a run of an extractor into a folder with its events
// recorded, folder trees to compare with what a peer tool extracted, and the damage pass
// every kind goes through.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "archive/framework/detection.hpp"
#include "archive/framework/helpers.hpp"
#include "archive/framework/messages.hpp"
#include "archive/registry/registry.hpp"
#include "catalogue_builders.hpp"
#include "codecs/crc.hpp"
#include "common/run_program.hpp"
#include "common/scoped_temp_dir.hpp"
#include "unzip_test_support.hpp"

namespace varno::lzh_family_test {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using testing::put16;
using testing::put32;
using testing::put8;
using testing::putText;
using unzip_test::bytesOf;
using unzip_test::EventLog;
using unzip_test::readFile;
using unzip_test::writeFile;

inline std::uint16_t crc16Of(const Bytes& data) { return crc16Update(0, data); }

inline bool haveTool(const std::string& probe) {
    return std::system(("command -v " + probe + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs a shell command built from the test's own scratch paths; true on exit 0.
inline bool sh(const std::string& command) {
    return std::system(("( " + command + " ) >/dev/null 2>&1 </dev/null").c_str()) == 0;
}

inline std::string q(const std::string& word) { return test::shellQuote(word); }

// ---- LHA members with data ----------------------------------------------------------------
struct LhaMember {
    std::string name;             // stored bytes of the name (levels 0 and 1)
    std::string method = "-lh0-";
    Bytes content;                // what the member unpacks to (its CRC-16 is stored)
    Bytes packed;                 // the stored data when not empty, else content
    int level = 0;
    std::vector<testing::LhaExtended> ext;  // levels 1 and 2 (level 2 keeps its name here)
    std::uint32_t stamp = testing::kStamp;  // DOS stamp, or Unix time for level 2
    std::uint8_t attribute = 0x20;
    std::optional<std::uint16_t> crc;       // a CRC other than the content's
};

inline void putLha(Bytes& b, const LhaMember& m) {
    const Bytes& data = m.packed.empty() ? m.content : m.packed;
    const std::uint16_t crc = m.crc.value_or(crc16Of(m.content));
    const Bytes chain = testing::lhaExtendedChain(m.ext);
    const unsigned firstExt = m.ext.empty() ? 0 : static_cast<unsigned>(3 + m.ext[0].data.size());
    Bytes h;
    if (m.level == 2) {
        put16(h, 0);  // total size, set below
        putText(h, m.method);
        put32(h, static_cast<std::uint32_t>(data.size()));
        put32(h, static_cast<std::uint32_t>(m.content.size()));
        put32(h, m.stamp);
        put8(h, m.attribute);
        put8(h, 2);
        put16(h, crc);
        put8(h, 'U');
        put16(h, firstExt);
        h.insert(h.end(), chain.begin(), chain.end());
        h[0] = static_cast<std::uint8_t>(h.size() & 0xFF);
        h[1] = static_cast<std::uint8_t>(h.size() >> 8);
        b.insert(b.end(), h.begin(), h.end());
    } else {
        put8(h, 0);  // size, set below
        put8(h, 0);  // checksum, set below
        putText(h, m.method);
        put32(h, static_cast<std::uint32_t>(data.size() + (m.level == 1 ? chain.size() : 0)));
        put32(h, static_cast<std::uint32_t>(m.content.size()));
        put32(h, m.stamp);
        put8(h, m.attribute);
        put8(h, m.level);
        put8(h, static_cast<unsigned>(m.name.size()));
        putText(h, m.name);
        put16(h, crc);
        if (m.level == 1) {
            put8(h, 'U');
            put16(h, firstExt);
        }
        h[0] = static_cast<std::uint8_t>(h.size() - 2);
        unsigned sum = 0;
        for (std::size_t i = 2; i < h.size(); ++i) sum += h[i];
        h[1] = static_cast<std::uint8_t>(sum);
        b.insert(b.end(), h.begin(), h.end());
        if (m.level == 1) b.insert(b.end(), chain.begin(), chain.end());
    }
    b.insert(b.end(), data.begin(), data.end());
}

inline Bytes lhaArchive(const std::vector<LhaMember>& members) {
    Bytes b;
    for (const LhaMember& m : members) putLha(b, m);
    b.push_back(0);
    return b;
}

// A level-2 member named by extended headers: the name (type 1) and, when given, the folder
// (type 2, parts separated by 0xFF), then any further headers.
inline LhaMember lhaLevel2(const std::string& folder, const std::string& name, Bytes content,
                           std::vector<testing::LhaExtended> more = {}) {
    LhaMember m;
    m.level = 2;
    m.content = std::move(content);
    m.stamp = 1686125350;  // 2023-06-07 08:09:10 UTC
    m.ext.push_back({1, name});
    if (!folder.empty()) m.ext.push_back({2, folder});
    m.ext.insert(m.ext.end(), more.begin(), more.end());
    return m;
}

// ---- folders on disk ------------------------------------------------------------------------

// Every regular file below root (relative path, "/" between folders) with its bytes, every
// folder, and every symbolic link.
struct Tree {
    std::map<std::string, Bytes> files;
    std::set<std::string> folders;
    std::set<std::string> links;
};

inline Tree treeOf(const std::string& root) {
    Tree t;
    std::error_code ec;
    if (!fs::exists(root, ec)) return t;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string rel = it->path().lexically_relative(root).generic_string();
        if (it->is_symlink(ec))
            t.links.insert(rel);
        else if (it->is_directory(ec))
            t.folders.insert(rel);
        else if (it->is_regular_file(ec))
            t.files[rel] = readFile(it->path().string());
    }
    return t;
}

inline std::string lowerCase(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The same files with the same bytes (and, unless filesOnly, the same folders). With
// foldCase names compare without regard to case: lhasa writes the all-capital names of
// MS-DOS archives in lower case, where the catalogue and TUnLHA keep them as stored.
inline void expectSameTree(const Tree& ours, const Tree& peer, bool filesOnly = false, bool foldCase = false) {
    const auto key = [foldCase](const std::string& name) { return foldCase ? lowerCase(name) : name; };
    std::map<std::string, const Bytes*> oursFiles, peerFiles;
    for (const auto& [name, bytes] : ours.files) oursFiles[key(name)] = &bytes;
    for (const auto& [name, bytes] : peer.files) peerFiles[key(name)] = &bytes;
    std::vector<std::string> oursNames, peerNames;
    for (const auto& [name, bytes] : oursFiles) oursNames.push_back(name);
    for (const auto& [name, bytes] : peerFiles) peerNames.push_back(name);
    ASSERT_EQ(oursNames, peerNames);
    for (const auto& [name, bytes] : peerFiles) EXPECT_TRUE(*oursFiles.at(name) == *bytes) << name << " differs";
    if (!filesOnly) {
        EXPECT_EQ(ours.folders, peer.folders);
    }
}

// ---- one run of an extractor ----------------------------------------------------------------

struct ExtractRun {
    std::unique_ptr<TUnBase> extractor;
    EventLog log;
    int runError = 0;
};

// Extracts archive (a host path) into folder (a host path) with the registry's extractor for
// its kind; configure may adjust the component before the run.
inline std::unique_ptr<ExtractRun> extractWith(const std::string& archive, const std::string& folder,
                                        const std::function<void(TUnBase&)>& configure = {}, bool test = false) {
    auto run = std::make_unique<ExtractRun>();
    // The extractor that serves the kind detection gives the file.
    run->extractor = makeExtractor(DetectArchive(platform::fromHostPath(archive), 2000).kind);
    if (!run->extractor) return run;
    TUnBase& x = *run->extractor;
    run->log.attach(x, platform::fromHostPath(folder));
    x.SetArchiveFile(platform::fromHostPath(archive));
    x.SetExtractDir(platform::fromHostPath(folder));
    if (configure) configure(x);
    if (test)
        x.Test();
    else
        x.Extract();
    run->runError = x.lastRunError();
    return run;
}

// Every member passed and nothing was reported.
inline void expectClean(const ExtractRun& r) {
    EXPECT_EQ(r.runError, 0);
    EXPECT_TRUE(r.log.errors.empty()) << ::testing::PrintToString(r.log.lines);
    for (const std::string& line : r.log.lines) EXPECT_EQ(line.find(" fail"), std::string::npos) << line;
}

// The fixture of the LHA, ARJ and ZOO extractor tests: a scratch folder, archives written
// into it, runs of the registry's extractor into a folder of it, and a peer's extraction to
// compare with.
class LzhFamilyExtractTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.valid()); }

    std::string write(const std::string& name, const Bytes& bytes) {
        writeFile(dir.host(name), bytes);
        return dir.host(name);
    }
    std::unique_ptr<ExtractRun> extract(const std::string& archive, const std::function<void(TUnBase&)>& configure = {},
                                        const std::string& folder = "ours") {
        return extractWith(archive, dir.host(folder), configure);
    }
    // What a peer's extract command (the archive's path appended, run inside the folder)
    // writes into a fresh folder.
    Tree peerTree(const std::string& command, const std::string& archive, const std::string& folder) {
        fs::remove_all(dir.host(folder));
        fs::create_directories(dir.host(folder));
        EXPECT_TRUE(sh("cd " + q(dir.host(folder)) + " && " + command + " " + q(archive))) << archive;
        return treeOf(dir.host(folder));
    }

    test::ScopedTempDir dir;
    unzip_test::CurrentFolderGuard cwd;
};

// ---- damage ---------------------------------------------------------------------------------

// Truncations at many offsets and single flipped bits over the whole archive (headers and
// data), each extracted into a fresh folder: the runs must end (no hang), must not crash
// (the sanitizer builds check every access), and must write nothing outside the folder.
inline void damagePass(const Bytes& archive, const std::string& extension, test::ScopedTempDir& dir,
                       int flips = 160, int cuts = 48) {
    const std::string path = dir.host("damaged." + extension);
    const std::string fence = dir.host("fence");
    fs::create_directories(fence);
    std::uint32_t x = 0x9E3779B9u ^ static_cast<std::uint32_t>(archive.size());
    const auto next = [&x] { return x = x * 1664525u + 1013904223u; };
    int run = 0;
    const auto attempt = [&](const Bytes& bytes) {
        writeFile(path, bytes);
        const std::string out = dir.host("fence/out" + std::to_string(run++ % 4));
        std::error_code ec;
        fs::remove_all(out, ec);
        // Every other run decodes without writing, so the pass stays quick.
        const auto r = extractWith(path, out, {}, run % 2 == 0);
        // Nothing lands beside the output folders.
        for (const auto& e : fs::directory_iterator(fence))
            ASSERT_EQ(e.path().filename().string().rfind("out", 0), 0u) << e.path();
    };
    for (int i = 0; i < cuts && !archive.empty(); ++i) {
        const std::size_t at = archive.size() * static_cast<std::size_t>(i) / static_cast<std::size_t>(cuts);
        attempt(Bytes(archive.begin(), archive.begin() + static_cast<std::ptrdiff_t>(at)));
    }
    for (int i = 0; i < flips && !archive.empty(); ++i) {
        Bytes b = archive;
        // Half the flips land in the first 256 bytes, where the headers are.
        const std::size_t span = i % 2 == 0 ? std::min<std::size_t>(256, b.size()) : b.size();
        b[next() % span] ^= static_cast<std::uint8_t>(1u << (next() % 8));
        attempt(b);
    }
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir.host(), ec)) {
        const std::string name = e.path().filename().string();
        EXPECT_TRUE(name == "fence" || name.rfind("damaged.", 0) == 0) << "written outside the target: " << name;
    }
}

} // namespace varno::lzh_family_test
