#pragma once
// What the writer tests share: generated file contents, writing and reading trees of files,
// and a fixture with a scratch folder (src/ for the files, arc/ for the archive) and a
// writer set up as the programs set it up, its errors collected.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "archive/framework/component.hpp"
#include "common/scratch_folder.hpp"
#include "platform/files.hpp"

namespace varno::test {

using Bytes = std::vector<std::uint8_t>;

// Writes bytes to path (host form), making its folders.
inline void writeFile(const std::string& path, const Bytes& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Text of size bytes from a few words in an order seed decides: compresses well.
inline Bytes text(std::size_t size, std::uint32_t seed) {
    static const char* const kWords[] = {"archive ", "member ", "packed ", "window ", "header ", "the ", "of ", "\n"};
    Bytes out;
    std::uint32_t x = seed;
    while (out.size() < size) {
        x = x * 1664525u + 1013904223u;
        const std::string_view w = kWords[(x >> 24) % 8];
        out.insert(out.end(), w.begin(), w.end());
    }
    out.resize(size);
    return out;
}

// Bytes that do not compress.
inline Bytes noise(std::size_t size, std::uint32_t seed) {
    Bytes out(size);
    std::uint32_t x = seed;
    for (auto& b : out) b = static_cast<std::uint8_t>((x = x * 1664525u + 1013904223u) >> 24);
    return out;
}

// Relative path ("/" between parts) -> bytes of every file below folder.
inline std::map<std::string, Bytes> filesBelow(const std::string& folder) {
    namespace fs = std::filesystem;
    std::map<std::string, Bytes> files;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file()) files[fs::relative(e.path(), folder).generic_string()] = readWholeFile(e.path());
    return files;
}

// A scratch folder with src/ and arc/ (the archive arc/<archiveName>), the current folder
// put back after each test, and writers of type W reading from src/.
template <class W>
class WriterTest : public ::testing::Test {
protected:
    explicit WriterTest(std::string archiveName) : m_archiveName(std::move(archiveName)) {}

    void SetUp() override {
        m_savedCwd = std::filesystem::current_path();
        ASSERT_TRUE(tmp.ok());
        std::filesystem::create_directories(tmp.file("src"));
        std::filesystem::create_directories(tmp.file("arc"));
    }
    void TearDown() override { std::filesystem::current_path(m_savedCwd); }

    std::string src(const std::string& name = {}) const { return tmp.file("src") + (name.empty() ? "" : "/" + name); }
    std::string archivePath() const { return tmp.file("arc/" + m_archiveName); }

    // A writer as the programs set it up (Loaded, DefaultDir src/, the archive), its
    // errors and their file names collected in errors and errorNames.
    std::unique_ptr<W> makeWriter() {
        auto writer = std::make_unique<W>();
        writer->Loaded();
        writer->SetDefaultDir(platform::fromHostPath(src()));
        writer->OnError = [this](TZipCommon&, const std::string& fn, const std::string&, int code) {
            errors.push_back(code);
            errorNames.push_back(fn);
        };
        writer->SetArchiveFile(platform::fromHostPath(archivePath()));
        return writer;
    }
    // One run of writer over patterns (FileSpec lines) in mode.
    bool run(W& writer, const std::vector<std::string>& patterns, TSwitch mode = swAdd) {
        writer.SetSwitch(mode);
        writer.SetFileSpec(patterns);
        return writer.Compress();
    }
    // Files in arc/ other than the archive: temporary files left behind.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(tmp.file("arc")))
            if (e.path() != archivePath()) names.push_back(e.path().filename().string());
        return names;
    }

    ScratchFolder tmp;
    std::vector<int> errors;
    std::vector<std::string> errorNames;

private:
    std::string m_archiveName;
    std::filesystem::path m_savedCwd;
};

} // namespace varno::test
