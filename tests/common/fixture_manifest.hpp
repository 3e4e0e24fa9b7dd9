#pragma once
// The manifest of the shared public fixtures (MANIFEST.tsv beside them): one line per
// member with its type, size and SHA-256, as the peer tools that verified them saw it.

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace varno::test {

struct ManifestMember {
    std::string name;      // as the manifest writes it: "/" between folders, a folder ends in "/"
    bool folder = false;
    std::int64_t size = -1;  // files only
    std::string sha256;      // files only: lower-case hex, or "-" when the manifest has none
};

// The members the manifest lists for fixture ("arj/t.arj"); empty when it lists none.
inline std::vector<ManifestMember> manifestMembers(const std::string& fixture) {
    std::ifstream in(std::string(VARNO_SHARED_FIXTURES_DIR) + "/MANIFEST.tsv");
    std::vector<ManifestMember> out;
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::istringstream s(line);
        for (std::string col; std::getline(s, col, '\t');) f.push_back(col);
        if (f.size() < 4 || f[0] != fixture) continue;
        if (f[2] == "f") out.push_back({f[1], false, std::stoll(f[3]), f.size() > 4 ? f[4] : "-"});
        else if (f[2] == "d") out.push_back({f[1], true, -1, "-"});
    }
    return out;
}

} // namespace varno::test
