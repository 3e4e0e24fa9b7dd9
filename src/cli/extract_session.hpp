#pragma once
// What `extract` and `test` share: choosing the extractor for an archive, wiring its events to
// the terminal, and running it either to disk or with the output discarded. One walk and one
// set of decoders serves both, so a member `test` passes is one `extract` writes whole.

#include <optional>
#include <string>
#include <vector>

namespace varno::cli {

class Console;

enum class Overwrite { Always, Never, Ask };

// Extract writes the members below the target folder; Test decodes them and checks their
// CRCs without creating any file or folder.
enum class ExtractionMode { Extract, Test };

struct ExtractionRequest {
    ExtractionMode mode = ExtractionMode::Extract;
    std::string archive;                    // host path as typed
    std::optional<std::string> directory;   // extract: the target folder (default: current)
    bool flat = false;
    std::vector<std::string> passwords;     // tried in order before the terminal is asked
    Overwrite overwrite = Overwrite::Ask;
    std::vector<std::string> patterns;      // empty: every member
};

// Runs the request and returns the exit status (kExitOk ... kExitArchiveError).
int runExtraction(Console& console, const ExtractionRequest& request);

} // namespace varno::cli
