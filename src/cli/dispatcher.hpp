#pragma once
// Turns a command line into one command run and an exit code.

#include <span>
#include <string>
#include <vector>

#include "cli/commands.hpp"

namespace varno::cli {

class Console;

// words are the arguments after the program name. Handles --help and --version, finds the
// command in table, runs it and maps what escapes it to an error line and an exit code.
int dispatch(Console& console, const std::vector<std::string>& words,
             std::span<const Command> table = commandTable());

} // namespace varno::cli
