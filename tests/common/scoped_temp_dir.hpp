#pragma once
// A fresh folder under the system temporary folder, removed with everything in it when the
// test ends. host() is the POSIX path; component() the same path with "\" separators.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace varno::test {

class ScopedTempDir {
public:
    ScopedTempDir() {
        const char* env = std::getenv("TMPDIR");
        std::string pattern = (env != nullptr && *env != '\0' ? std::string(env) : std::string("/tmp"));
        pattern += "/varno-test-XXXXXX";
        if (char* made = ::mkdtemp(pattern.data())) m_path = made;
    }
    ~ScopedTempDir() {
        if (m_path.empty()) return;
        std::error_code ec;
        // Read-only folders left by a test would stop the removal; give write access back.
        for (auto it = std::filesystem::recursive_directory_iterator(m_path, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            if (it->is_directory(ec) && !it->is_symlink(ec))
                std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                             std::filesystem::perm_options::add, ec);
        }
        std::filesystem::remove_all(m_path, ec);
    }
    ScopedTempDir(const ScopedTempDir&) = delete;
    ScopedTempDir& operator=(const ScopedTempDir&) = delete;

    bool valid() const { return !m_path.empty(); }
    const std::string& host() const { return m_path; }
    std::string host(const std::string& name) const { return m_path + "/" + name; }
    std::string component() const { return toComponent(m_path); }
    std::string component(const std::string& name) const { return toComponent(host(name)); }

private:
    static std::string toComponent(std::string path) {
        for (char& c : path)
            if (c == '/') c = '\\';
        return path;
    }
    std::string m_path;
};

} // namespace varno::test
