#pragma once
// The terminal side of varno-cli: error lines on stderr and the questions commands ask.
//
// Data goes to out (stdout); everything meant for the person at the terminal (errors, usage
// hints, questions) goes to err, so a command's output can be piped without prompts in it.

#include <cstddef>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace varno::cli {

// Exit codes shared by every command.
inline constexpr int kExitOk = 0;
inline constexpr int kExitMemberFailed = 1;   // the run ended, but some member failed
inline constexpr int kExitUsage = 2;          // bad command line
inline constexpr int kExitArchiveError = 3;   // the archive could not be processed at all

// One answer a question offers: typed as its key (exactly) or as its word (any case).
struct Choice {
    char key;
    std::string_view word;
};

class Console {
public:
    // inputFd is the descriptor behind in, or -1 when in is not a file (tests); it decides
    // whether typed passwords can be hidden.
    Console(std::ostream& out, std::ostream& err, std::istream& in, int inputFd);

    std::ostream& out() { return m_out; }
    std::ostream& err() { return m_err; }

    // "error 25134: Error opening file: name"; the name part is left out when name is empty.
    // Control characters in name are shown escaped (display_text.hpp).
    void error(int code, std::string_view name = {});
    // "varno-cli: message" and a pointer to --help; returns kExitUsage.
    int usageError(std::string_view message);

    // Shows question with the choices ("[y]es, [n]o, [A]ll, [N]one") and reads answers until
    // one fits. Returns the index of the choice, or nullopt when the input has ended.
    std::optional<std::size_t> askChoice(std::string_view question, std::span<const Choice> choices);
    // Reads one line after the question; nullopt at the end of the input.
    std::optional<std::string> askLine(std::string_view question);
    // Like askLine, but the typed text is not echoed when the input is a terminal.
    std::optional<std::string> askPassword(std::string_view question);
    // Whether the input is a terminal, where a person can answer questions that are not
    // worth asking a script (which folder holds a missing volume).
    bool inputIsTerminal() const;

private:
    std::optional<std::string> readLine();

    std::ostream& m_out;
    std::ostream& m_err;
    std::istream& m_in;
    int m_inputFd;
};

// The line Console::error prints, without the newline.
std::string errorLine(int code, std::string_view name);

} // namespace varno::cli
