// The PNG/ICO decoder behind window icons and pictures.
#include "common/image_decode.h"
#include "fuzz/fuzz_input.h"
#include "yat_web/icon_image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto bytes = yat::fuzz::as_text(data, size);
    // Input that does not decode is no finding; the checks bind only an image that was returned.
    if (auto image = yat::decode_png_or_ico(bytes, 512)) {
        yat::fuzz::require(image->width <= 512 && image->height <= 512);
        // Four bytes per pixel, multiplied as size_t: a 2 by 3 image must hold 24.
        yat::fuzz::require(image->rgba.size() == std::size_t{image->width} * image->height * 4);
    }
    (void)yat::web::decode_icon_image(bytes);
    return 0;
}
