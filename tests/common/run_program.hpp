#pragma once
// Runs a program through the shell and collects its exit code, stdout and stderr.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace varno::test {

struct ProgramResult {
    int exitCode = -1;  // -1 when the program did not exit normally
    std::string out;
    std::string err;
};

// Single-quotes a word for /bin/sh.
inline std::string shellQuote(const std::string& word) {
    std::string quoted = "'";
    for (const char c : word) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

// program and args are quoted; redirections go in shellTail (for example "</dev/null").
inline ProgramResult runProgram(const std::string& program, const std::vector<std::string>& args,
                                const std::string& shellTail = "") {
    char errPath[] = "/tmp/varno-stderr-XXXXXX";
    const int errFd = ::mkstemp(errPath);
    if (errFd < 0) return {};
    ::close(errFd);

    std::string command = shellQuote(program);
    for (const std::string& a : args) command += " " + shellQuote(a);
    command += " 2>" + shellQuote(errPath) + " " + shellTail;

    ProgramResult result;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, n);
        const int status = ::pclose(pipe);
        result.exitCode = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::ifstream err(errPath, std::ios::binary);
    result.err.assign(std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>());
    ::unlink(errPath);
    return result;
}

} // namespace varno::test
