// The command table of varno-cli: one line per command.
#include "cli/commands.hpp"

#include <algorithm>
#include <array>
#include <ostream>

namespace varno::cli {
namespace {

// Commands are listed in the order printUsage shows them, and findCommand returns the first entry
// with a matching name. Summaries carry no final period, because printCommandUsage adds one.
constexpr std::array kCommands{
    Command{"help", "[command]", "Show how to use varno-cli or one of its commands", &cmdHelp},
    Command{"list", "[--json] [--pattern PATTERN] [--show-dirs] ARCHIVE",
            "List the members of an archive of any supported kind, with totals", &cmdList},
    Command{"kind", "[--json] FILE", "Show the archive kind detected in a file and where the archive starts",
            &cmdKind},
    Command{"extract", "ARCHIVE [-d DIR] [--flat] [--password-file FILE]... [--overwrite MODE] [PATTERN...]",
            "Extract an archive's members (all, or those matching a PATTERN); MODE: always, never, ask",
            &cmdExtract},
    Command{"test", "ARCHIVE [--password-file FILE] [PATTERN...]",
            "Decode the members (all, or those matching a PATTERN) and check their CRCs without writing "
            "anything; one line per member",
            &cmdTest},
    Command{"add",
            "ARCHIVE [--move] [--recurse] [--store-dirs] [--method store|deflate|frozen|fuse] "
            "[--level fast|normal|max] [--password-prompt | --password-file FILE] "
            "[--attributes archive,readonly,hidden,system,volumeid] [--kind zip|lha|bh] FILE-OR-PATTERN...",
            "Add files (or files matching patterns, relative to the current folder) to an archive, creating it "
            "when it does not exist; a changed file replaces its member",
            &cmdAdd},
    Command{"delete", "ARCHIVE [--password-file FILE] PATTERN...",
            "Delete the members matching the patterns (names without folders); encrypted members need their "
            "password",
            &cmdDelete},
};

} // namespace

// The span views the static table, so it stays valid for the whole run.
std::span<const Command> commandTable() { return kCommands; }

// This is a linear, case-sensitive exact match; it returns nullptr when no entry has the name.
const Command* findCommand(std::span<const Command> table, std::string_view name) {
    for (const Command& command : table)
        if (command.name == name) return &command;
    return nullptr;
}

void printUsage(std::ostream& out, std::span<const Command> table) {
    out << "usage: varno-cli <command> [arguments]\n"
           "       varno-cli --help | --version\n"
           "\n"
           "Commands:\n";
    // Summaries line up after the short usage lines; a long one gets its summary below it.
    constexpr std::size_t kWidest = 60;
    // width is the longest name-plus-synopsis line of at most kWidest characters, so for any head
    // that fits, width - head.size() cannot underflow. With this table, list's head is 55
    // characters and is the widest one kept; the extract and add heads are longer and are left
    // out.
    std::size_t width = 0;
    for (const Command& c : table) {
        const std::size_t size = c.name.size() + 1 + c.synopsis.size();
        if (size <= kWidest) width = std::max(width, size);
    }
    for (const Command& c : table) {
        const std::string head = std::string(c.name) + " " + std::string(c.synopsis);
        // Both branches start the summary after 2 + width + 3 characters (60 with this table), so
        // long and short entries line up. If every head were too long, width would stay 0 and
        // summaries would be indented by 5.
        if (head.size() > kWidest)
            out << "  " << head << '\n' << std::string(width + 5, ' ') << c.summary << '\n';
        else
            out << "  " << head << std::string(width - head.size() + 3, ' ') << c.summary << '\n';
    }
    out << "\n"
           "'varno-cli <command> --help' shows the arguments of one command.\n"
           "Exit status: 0 success, 1 some member failed or nothing was selected, 2 usage error,\n"
           "3 archive-level error.\n";
}

// Prints the usage line, a blank line, then the summary with a period added.
void printCommandUsage(std::ostream& out, const Command& command) {
    out << "usage: varno-cli " << command.name << ' ' << command.synopsis << "\n\n" << command.summary << ".\n";
}

} // namespace varno::cli
