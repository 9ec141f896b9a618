// The image wallpaper's img_config.ini.
#include "common/text.h"
#include "fuzz/fuzz_input.h"
#include "yat_dynamic_wallpaper_img/img_config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = yat::fuzz::as_text(data, size);
    if (!yat::is_valid_utf8(text)) return 0;  // the reader checks this before parsing
    (void)yat::img::parse_img_config(text);
    return 0;
}
