// yat_web's window request (the command-line JSON) and its validation.
#include "fuzz/fuzz_input.h"
#include "yat_web/request.h"
#include "yat_web/validate.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = yat::fuzz::as_text(data, size);
    (void)yat::web::read_open_window_request(text);
    (void)yat::web::validate_request(text);
    return 0;
}
