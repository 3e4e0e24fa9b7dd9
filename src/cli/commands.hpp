#pragma once
// The subcommands of varno-cli. Each one lives in its own cmd_<name>.cpp, exposes one
// function of the CommandFunction shape, and is listed once in the table of commands.cpp.

#include <iosfwd>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace varno::cli {

class Console;

// The words after the command name.
using Arguments = std::vector<std::string>;
// Returns an exit code (kExitOk ... kExitArchiveError). E_RAISE escaping a command ends the
// program with its error line and kExitArchiveError.
using CommandFunction = int (*)(Console& console, const Arguments& args);

struct Command {
    std::string_view name;
    std::string_view synopsis;  // the arguments, as shown after the name in usage lines
    std::string_view summary;   // one line for the command list
    CommandFunction run;
};

// All commands, in the order --help lists them.
std::span<const Command> commandTable();
const Command* findCommand(std::span<const Command> table, std::string_view name);

// Writes the program's usage and the list of commands.
void printUsage(std::ostream& out, std::span<const Command> table);
// Writes one command's usage line and summary.
void printCommandUsage(std::ostream& out, const Command& command);

// ---- the commands ------------------------------------------------------------------------
int cmdHelp(Console& console, const Arguments& args);
int cmdKind(Console& console, const Arguments& args);
int cmdList(Console& console, const Arguments& args);
int cmdExtract(Console& console, const Arguments& args);
int cmdTest(Console& console, const Arguments& args);
int cmdAdd(Console& console, const Arguments& args);
int cmdDelete(Console& console, const Arguments& args);

} // namespace varno::cli
