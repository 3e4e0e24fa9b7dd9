#pragma once
// Writing and reading whole files in a test's own temporary folder, and running the peer
// tools a test cross-checks against.

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "common/scoped_temp_dir.hpp"

namespace varno::test {

class ScratchFolder {
public:
    bool ok() const { return m_dir.valid(); }
    const std::string& path() const { return m_dir.host(); }
    std::string file(std::string_view name) const { return m_dir.host(std::string(name)); }

    std::string write(std::string_view name, const std::vector<std::uint8_t>& bytes) const {
        const std::string p = file(name);
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return p;
    }
    std::string write(std::string_view name, std::string_view text) const {
        return write(name, std::vector<std::uint8_t>(text.begin(), text.end()));
    }

private:
    ScopedTempDir m_dir;
};

inline std::vector<std::uint8_t> readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// True when a program of that name is on PATH.
inline bool haveTool(std::string_view name) {
    const char* path = ::getenv("PATH");
    if (path == nullptr) return false;
    std::string_view rest(path);
    while (!rest.empty()) {
        const std::size_t colon = rest.find(':');
        const std::string dir(rest.substr(0, colon));
        if (!dir.empty() && ::access((dir + "/" + std::string(name)).c_str(), X_OK) == 0) return true;
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return false;
}

// Runs a shell command (the tests build it from their own scratch paths only); true on exit 0.
inline bool runQuiet(const std::string& command) {
    return std::system(("( " + command + " ) >/dev/null 2>&1").c_str()) == 0;
}

} // namespace varno::test
