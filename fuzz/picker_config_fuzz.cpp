// The colour picker's config.json.
#include "fuzz/fuzz_input.h"
#include "yat_color_picker/config.h"

// The result is dropped; the parser only has to get through any bytes unharmed.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)yat::picker::parse_picker_config(yat::fuzz::as_text(data, size));
    return 0;
}
