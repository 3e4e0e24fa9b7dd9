// varno-cli: the archive engines from the command line.
#include <iostream>
#include <string>
#include <vector>

#include <unistd.h>

#include "cli/console.hpp"
#include "cli/dispatcher.hpp"

int main(int argc, char** argv) {
    varno::cli::Console console(std::cout, std::cerr, std::cin, STDIN_FILENO);
    const std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + argc);
    return varno::cli::dispatch(console, words);
}
