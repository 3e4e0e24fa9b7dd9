// The dispatcher of varno-cli.
#include "cli/dispatcher.hpp"

#include <exception>
#include <new>
#include <ostream>

#include "archive/framework/messages.hpp"
#include "cli/console.hpp"

namespace varno::cli {
namespace {

bool isHelpFlag(const std::string& word) { return word == "--help" || word == "-h"; }

// Output that never reached stdout (a full disk, a closed pipe) is a failure of the run.
int finish(Console& console, int code) {
    // Flushing here brings out write errors still held in the buffer; a failed stdout turns even a
    // successful run into kExitArchiveError.
    console.out().flush();
    if (console.out().good()) return code;
    console.error(msg::WriteError, "standard output");
    return kExitArchiveError;
}

int runCommand(Console& console, const Command& command, const Arguments& args) {
    // bad_alloc is caught before std::exception, from which it derives, so running out of memory
    // gets its own message code instead of what() text; every caught exception ends in
    // kExitArchiveError.
    try {
        return command.run(console, args);
    } catch (const E_RAISE& e) {
        console.error(e.code());
    } catch (const std::bad_alloc&) {
        console.error(msg::OutOfMemory);
    } catch (const std::exception& e) {
        console.out().flush();
        console.err() << "varno-cli: " << command.name << ": " << e.what() << '\n';
    }
    return kExitArchiveError;
}

} // namespace

int dispatch(Console& console, const std::vector<std::string>& words, std::span<const Command> table) {
    if (words.empty()) {
        printUsage(console.err(), table);
        return kExitUsage;
    }
    const std::string& first = words.front();
    if (first == "--version" || first == "-V") {
        if (words.size() > 1) return console.usageError("--version takes no arguments");
        console.out() << "varno-cli " << VARNO_VERSION << '\n';
        return finish(console, kExitOk);
    }
    if (isHelpFlag(first)) {
        if (words.size() > 1) return console.usageError("--help takes no arguments; try 'varno-cli help <command>'");
        printUsage(console.out(), table);
        return finish(console, kExitOk);
    }
    // A lone "-" is not taken as an option and goes on to the command lookup; anything longer
    // starting with "-" in the first word is refused.
    if (first.size() > 1 && first.front() == '-') return console.usageError("unknown option '" + first + "'");
    const Command* command = findCommand(table, first);
    if (command == nullptr) return console.usageError("unknown command '" + first + "'");

    const Arguments args(words.begin() + 1, words.end());
    // Only a help flag as the sole argument shows the command's usage; together with other
    // arguments it is passed to the command itself.
    if (args.size() == 1 && isHelpFlag(args.front())) {
        printCommandUsage(console.out(), *command);
        return finish(console, kExitOk);
    }
    // finish wraps the command's status, so a stdout write failure overrides it.
    return finish(console, runCommand(console, *command, args));
}

} // namespace varno::cli
