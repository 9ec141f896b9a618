#pragma once
// Pictures built into the program: the drop of the select-colour link (a
// PNG decoded at window creation) and the program's 16 × 16 icon.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/canvas.h"

namespace yat::picker {

extern const std::uint8_t kDropPicturePng[];
extern const std::size_t kDropPicturePngSize;

// PNG bytes to premultiplied blue, green, red, alpha: each colour channel c
// of a pixel with alpha a becomes (c × a + 127) / 255. Nothing when the
// bytes do not decode.
std::optional<platform::PremultipliedPixels> decode_picture(std::string_view png);
std::optional<platform::PremultipliedPixels> decode_drop_picture();

// The program's icon in straight RGBA.
platform::RgbaImage program_icon();

}  // namespace yat::picker
