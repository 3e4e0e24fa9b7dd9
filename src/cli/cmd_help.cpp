// varno-cli help [command]: the program's usage, or one command's.
#include "cli/commands.hpp"
#include "cli/console.hpp"

#include <ostream>

namespace varno::cli {

// No words print the full usage and the list of commands; one word prints that command's usage
// line and summary.
int cmdHelp(Console& console, const Arguments& args) {
    if (args.empty()) {
        printUsage(console.out(), commandTable());
        return kExitOk;
    }
    // Two or more names, or a name the table lacks, end as a usage error whose code is returned.
    if (args.size() > 1) return console.usageError("help takes at most one command name");
    const Command* command = findCommand(commandTable(), args[0]);
    if (command == nullptr) return console.usageError("unknown command '" + args[0] + "'");
    printCommandUsage(console.out(), *command);
    return kExitOk;
}

} // namespace varno::cli
