/*
 * Prepares the two built-in pictures. The drop is decoded from embedded PNG bytes and converted to
 * the premultiplied, blue-first pixels that painting blends; the icon is computed pixel by pixel
 * and stays in straight RGBA.
 */
#include "yat_color_picker/resources.h"

#include <cmath>
#include <numbers>

#include "common/image_decode.h"

namespace yat::picker {

std::optional<platform::PremultipliedPixels> decode_picture(std::string_view png) {
    auto decoded = decode_png_or_ico(png);
    if (!decoded) return std::nullopt;
    const auto& rgba = decoded->rgba;
    platform::PremultipliedPixels out{static_cast<std::int32_t>(decoded->width), static_cast<std::int32_t>(decoded->height), {}};
    out.bgra.resize(rgba.size());
    // Steps by whole pixels of four bytes and writes red and blue in swapped places.
    for (std::size_t i = 0; i < out.bgra.size(); i += 4) {
        const unsigned a = rgba[i + 3];
        // Adding 127 rounds to the nearest value: c = 200 with a = 128 gives 25727 / 255 = 100.
        auto pre = [a](unsigned c) { return static_cast<std::uint8_t>((c * a + 127) / 255); };
        out.bgra[i] = pre(rgba[i + 2]);
        out.bgra[i + 1] = pre(rgba[i + 1]);
        out.bgra[i + 2] = pre(rgba[i]);
        out.bgra[i + 3] = static_cast<std::uint8_t>(a);
    }
    return out;
}

std::optional<platform::PremultipliedPixels> decode_drop_picture() {
    // The size is passed explicitly because PNG data contains zero bytes.
    return decode_picture(std::string_view(reinterpret_cast<const char*>(kDropPicturePng), kDropPicturePngSize));
}

// A ring of hues around a white centre.
platform::RgbaImage program_icon() {
    // Starts fully transparent, so pixels skipped outside the circle need no writing.
    platform::RgbaImage icon{std::vector<std::uint8_t>(16 * 16 * 4, 0), 16, 16};
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            // The centre 7.5 lies between pixels 7 and 8, which keeps the disc symmetric.
            const double dx = x - 7.5, dy = y - 7.5, d = std::sqrt(dx * dx + dy * dy);
            if (d > 7.5) continue;
            auto* p = &icon.rgba[static_cast<std::size_t>(y * 16 + x) * 4];
            if (d < 3.0) {
                p[0] = p[1] = p[2] = 255;
            } else {
                // Maps the angle to 0..6; -π/2 gives 1.5, which is sector 1 with f = 0.5, half red
                // and full green.
                const double hue = (std::atan2(dy, dx) + std::numbers::pi) / (2 * std::numbers::pi) * 6;
                // An angle of exactly π gives 6; the remainder brings it back to row 0.
                const int sector = static_cast<int>(hue) % 6;
                const double f = hue - std::floor(hue);
                const double rgb[6][3] = {{1, f, 0}, {1 - f, 1, 0}, {0, 1, f}, {0, 1 - f, 1}, {f, 0, 1}, {1, 0, 1 - f}};
                for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(rgb[sector][c] * 230);
            }
            p[3] = 255;
        }
    }
    return icon;
}

}  // namespace yat::picker
