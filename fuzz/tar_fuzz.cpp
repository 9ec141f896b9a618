// tar extraction, plain or gzip-compressed (the first input byte chooses).
#include "fuzz/archive_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 0 && (data[0] == 0x1f)) return yat::fuzz::unpack_input(data, size, "input.tar.gz");
    return yat::fuzz::unpack_input(data, size, "input.tar");
}
