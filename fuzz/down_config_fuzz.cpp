// yat_down's down_config.json.
#include "fuzz/fuzz_input.h"
#include "yat_down/config.h"

// The parsed result is dropped; only a crash or sanitizer report counts as a finding.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)yat::down::parse_config(yat::fuzz::as_text(data, size));
    return 0;
}
