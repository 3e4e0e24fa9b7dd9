// Fuzz target: the RAR catalogue walker over arbitrary bytes (see walker_fuzz.hpp).
#include "walker_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    varno::fuzz::walkInput(varno::atRAR, "\\d\\A.part1.rar", data, size);
    return 0;
}
