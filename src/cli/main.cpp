// varno-cli: the archive engines from the command line.
#include <cstring>
#include <iostream>

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
        std::cout << "varno-cli 0.1.0\n";
        return 0;
    }
    std::cout << "usage: varno-cli --version\n";
    return argc >= 2 ? 2 : 0;
}
