#pragma once
// What `add` and `delete` share: choosing the writer for an archive, reading a password,
// and wiring a writer's events to the terminal.

#include <memory>
#include <optional>
#include <string>

#include "archive/framework/component.hpp"

namespace varno::cli {

class Console;

// The writer for archive (component path): by the kind detected in it when the file exists
// (every ZIP kind, a self-extractor too, goes to the ZIP writer, which keeps the stub), else
// by kindOption ("zip", "lha", "bh") or the archive's extension (.zip; .lzh, .lha; .bh,
// .vno). On failure the reason was printed and exitCode holds the status to return.
std::unique_ptr<TCompBase> chooseWriter(Console& console, const std::string& archive,
                                        const std::optional<std::string>& kindOption, int& exitCode);

// The first line of a file (its line end removed), or nullopt when it cannot be read.
std::optional<std::string> readPasswordFile(const std::string& hostPath);

// Prints the run's members ("added NAME", "deleted PATTERN", "failed NAME") and its errors,
// asks on the terminal for the password of an encrypted member to delete, and turns what
// happened into the exit status.
class WriteSession {
public:
    explicit WriteSession(Console& console) : m_console(console) {}

    void attach(TCompBase& writer);
    // The status of a run whose Compress returned result; a run that wrote or deleted no
    // member is reported as "Nothing to do" for archiveName (a host name).
    int exitCode(bool result, const std::string& archiveName);

private:
    Console& m_console;
    bool m_memberFailed = false;
    bool m_nothingToDo = false;
    bool m_runFailed = false;
    bool m_inputEnded = false;
    int m_membersEnded = 0;
};

} // namespace varno::cli
