#pragma once
// What is on the screen: the virtual screen's extent (every monitor), the
// primary screen's size, single pixels and rectangles of pixels. A Win32
// backend answers with GetSystemMetrics (SM_X/Y/CX/CYVIRTUALSCREEN,
// SM_CX/CYSCREEN), GetPixel and BitBlt of the screen's device context.
#include <cstdint>
#include <vector>

#include "platform/canvas.h"

namespace yat::platform {

struct ScreenArea {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// A pixel outside every monitor, as GetPixel answers it.
inline constexpr Colorref kInvalidColor = 0xFFFFFFFF;

// Pixels in COLORREF form, rows top to bottom.
struct ScreenPixels {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<Colorref> pixels;
    Colorref at(std::int32_t x, std::int32_t y) const {
        return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
    }
};

class Screen {
public:
    virtual ~Screen() = default;
    virtual ScreenArea virtual_screen() = 0;
    virtual ScreenArea primary_screen() = 0;
    // kInvalidColor outside the virtual screen.
    virtual Colorref pixel(std::int32_t x, std::int32_t y) = 0;
    // The `width` × `height` pixels at (x, y); black where there is no screen.
    virtual ScreenPixels capture(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) = 0;
};

}  // namespace yat::platform

namespace yat::platform {
// The screen of the desktop backend the program is linked with.
Screen& desktop_screen();
}  // namespace yat::platform
