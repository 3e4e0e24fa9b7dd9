// Error lines and terminal questions of varno-cli.
#include "cli/console.hpp"

#include <cctype>
#include <istream>
#include <ostream>

#include <termios.h>
#include <unistd.h>

#include "archive/framework/messages.hpp"
#include "cli/display_text.hpp"

namespace varno::cli {
namespace {

// Turns terminal echo off for its lifetime; does nothing when fd is not a terminal.
class EchoOff {
public:
    // m_active stays false, so the destructor restores nothing, when fd is negative, not a
    // terminal, or its settings cannot be read; clearing ECHO hides typed characters while ECHONL
    // still echoes the closing newline, so the answer's line ends on screen.
    explicit EchoOff(int fd) : m_fd(fd) {
        if (fd < 0 || !::isatty(fd) || ::tcgetattr(fd, &m_saved) != 0) return;
        termios quiet = m_saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        // TCSAFLUSH drops input typed before the prompt, so earlier keystrokes do not become part
        // of the password.
        m_active = ::tcsetattr(fd, TCSAFLUSH, &quiet) == 0;
    }
    ~EchoOff() {
        if (m_active) ::tcsetattr(m_fd, TCSAFLUSH, &m_saved);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    int m_fd;
    termios m_saved{};
    bool m_active = false;
};

// Compares byte by byte through tolower, so only ASCII letters fold; the unsigned char cast keeps
// bytes above 0x7F from reaching tolower as negative values.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

} // namespace

// Joins the parts with ": ", leaving out any part whose text is empty; the name goes through
// terminalText because it may come from an archive.
std::string errorLine(int code, std::string_view name) {
    std::string line = "error " + std::to_string(code);
    if (const std::string_view text = messageText(code); !text.empty()) {
        line += ": ";
        line += text;
    }
    if (!name.empty()) {
        line += ": ";
        line += terminalText(name);
    }
    return line;
}

Console::Console(std::ostream& out, std::ostream& err, std::istream& in, int inputFd)
    : m_out(out), m_err(err), m_in(in), m_inputFd(inputFd) {}

bool Console::inputIsTerminal() const { return m_inputFd >= 0 && ::isatty(m_inputFd) != 0; }

void Console::error(int code, std::string_view name) {
    // Whatever went to stdout so far comes first, so the two streams read in order.
    m_out.flush();
    m_err << errorLine(code, name) << '\n';
    m_err.flush();
}

int Console::usageError(std::string_view message) {
    m_out.flush();
    m_err << "varno-cli: " << message << "\nTry 'varno-cli --help' for more information.\n";
    m_err.flush();
    return kExitUsage;
}

// Drops one trailing carriage return so answers from CRLF input compare like typed ones; nullopt
// on end of input or a failed read.
std::optional<std::string> Console::readLine() {
    std::string line;
    if (!std::getline(m_in, line)) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

// Asks again until an answer fits; keys match case-sensitively, so with choices {'n',"no"} and
// {'N',"None"} the answer N picks None while NO picks no. Each choice prints as its bracketed key
// plus its word minus the first letter, so {'A',"All"} shows as [A]ll.
std::optional<std::size_t> Console::askChoice(std::string_view question, std::span<const Choice> choices) {
    for (;;) {
        m_out.flush();
        m_err << question << ' ';
        for (std::size_t i = 0; i < choices.size(); ++i) {
            const Choice& c = choices[i];
            m_err << (i ? ", " : "") << '[' << c.key << ']'
                  << (c.word.size() > 1 ? c.word.substr(1) : std::string_view{});
        }
        m_err << ": ";
        m_err.flush();
        const auto line = readLine();
        if (!line) return std::nullopt;
        const std::string_view answer = trimmed(*line);
        for (std::size_t i = 0; i < choices.size(); ++i) {
            if ((answer.size() == 1 && answer[0] == choices[i].key) || equalsIgnoringCase(answer, choices[i].word))
                return i;
        }
    }
}

std::optional<std::string> Console::askLine(std::string_view question) {
    m_out.flush();
    m_err << question << ' ';
    m_err.flush();
    return readLine();
}

std::optional<std::string> Console::askPassword(std::string_view question) {
    m_out.flush();
    m_err << question << ' ';
    m_err.flush();
    // Echo comes back when quiet goes out of scope, after readLine has returned; nothing changes
    // when inputFd is not a terminal.
    EchoOff quiet(m_inputFd);
    return readLine();
}

} // namespace varno::cli
