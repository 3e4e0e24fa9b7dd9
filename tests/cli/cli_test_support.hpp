#pragma once
// Runs of varno-cli inside the test process, through the dispatcher with string streams for
// the terminal, and the files a run left behind.

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "cli/console.hpp"
#include "cli/dispatcher.hpp"

namespace varno::test {

// What a run returned and printed.
struct CliOutcome {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs "varno-cli <words...>" with input as what the user would type; there is no terminal.
inline CliOutcome runCli(const std::vector<std::string>& words, const std::string& input = "") {
    std::ostringstream out, err;
    std::istringstream in(input);
    cli::Console console(out, err, in, -1);
    CliOutcome o;
    o.exitCode = cli::dispatch(console, words);
    o.out = out.str();
    o.err = err.str();
    return o;
}

// The regular files below root (a host path) as paths relative to it, sorted; none when
// root does not exist.
inline std::vector<std::string> filesBelow(const std::string& root) {
    namespace fs = std::filesystem;
    std::vector<std::string> files;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file()) files.push_back(fs::relative(it->path(), root).string());
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace varno::test
