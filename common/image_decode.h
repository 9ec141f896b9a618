#pragma once
// Decodes PNG data and ICO containers into 8-bit RGBA pixels, rows top-down.
// The format is told by the content, not the name: PNG data, or an ICO
// container whose best entry (largest, then deepest) holds PNG data or a
// device-independent bitmap.
#include <cstdint>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace yat {

struct RgbaImage {
    std::vector<std::uint8_t> rgba;  // width * height * 4 bytes
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

inline constexpr std::string_view kPngTooLarge = "PNG image too large";

// Images wider or taller than `max_side` pixels are refused, which bounds
// the memory a hostile file can ask for.
Result<RgbaImage> decode_png_or_ico(std::string_view bytes, std::uint32_t max_side = 4096);

}  // namespace yat
