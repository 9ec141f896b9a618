#include "yat_web/icon_image.h"

#include "common/image_decode.h"

namespace yat::web {

// Icons larger than this are not title-bar icons; refusing them bounds memory.
constexpr std::uint32_t kMaxIconSide = 4096;

Result<platform::Icon> decode_icon_image(std::string_view bytes) {
    auto image = decode_png_or_ico(bytes, kMaxIconSide);
    if (!image) {
        // The title-bar log has always named the icon here.
        if (image.error() == kPngTooLarge) return make_error("PNG image too large for an icon");
        return Error{image.error()};
    }
    return platform::Icon{std::move(image->rgba), image->width, image->height};
}

}  // namespace yat::web
