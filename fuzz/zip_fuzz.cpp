// ZIP extraction (yat_down's own central-directory reader).
#include "fuzz/archive_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return yat::fuzz::unpack_input(data, size, "input.zip");
}
