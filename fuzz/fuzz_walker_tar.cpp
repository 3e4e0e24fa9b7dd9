// Fuzz target: the TAR catalogue walker over arbitrary bytes (see walker_fuzz.hpp).
#include "walker_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    varno::fuzz::walkInput(varno::atTAR, "\\d\\A.TAR", data, size);
    return 0;
}
