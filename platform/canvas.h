#pragma once
// Drawing into a window's paint context: solid fills, 1- or 2-pixel lines
// and outlines, text with measured widths, the program's icon, a picture
// blended by its alpha, and a zoomed copy of the screen. Colours are
// COLORREF values (red in the low byte). A Win32 backend maps these onto
// FillRect, MoveToEx/LineTo, Rectangle with NULL_BRUSH, CreateFontW,
// TextOutW/GetTextExtentPoint32W, DrawIconEx, AlphaBlend of a DIB section,
// and BitBlt + StretchBlt (COLORONCOLOR) of the screen.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/image_decode.h"
#include "common/result.h"
#include "platform/geometry.h"

namespace yat::platform {

// Straight (not premultiplied) RGBA, rows top to bottom.
using RgbaImage = yat::RgbaImage;

using Colorref = std::uint32_t;

struct TextExtent {
    std::int32_t width = 0;
    std::int32_t height = 0;
};

struct Font {
    std::int32_t height = -13;  // negative: character height in pixels
    std::int32_t weight = 400;
    std::string face = "Microsoft YaHei UI";
    bool operator==(const Font&) const = default;
};

// 4 bytes a pixel: blue, green, red, alpha, colour premultiplied by alpha,
// rows top to bottom.
struct PremultipliedPixels {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> bgra;
};

class Canvas {
public:
    virtual ~Canvas() = default;

    virtual void fill_rect(const Rect& rect, Colorref color) = 0;
    // A solid pen of `width` pixels from the first point through the others.
    virtual void polyline(std::span<const Point> points, Colorref color, std::int32_t width = 1) = 0;
    // The outline of a rectangle, nothing filled inside.
    virtual void outline_rect(const Rect& rect, Colorref color, std::int32_t width) = 0;
    // Selects the font of every later text and measure.
    virtual void select_font(const Font& font) = 0;
    virtual TextExtent measure_text(std::string_view utf8) = 0;
    // Transparent background; (x, y) is the text's top-left corner.
    virtual void text_out(std::int32_t x, std::int32_t y, std::string_view utf8, Colorref color) = 0;
    // The program's icon at `side` × `side`; false when it has none.
    virtual bool draw_icon(std::int32_t x, std::int32_t y, std::int32_t side) = 0;
    // The picture scaled into `dest`, blended by its per-pixel alpha.
    virtual Status alpha_blend(const Rect& dest, const PremultipliedPixels& picture) = 0;
    // Copies the screen square of `source` pixels at `screen_origin` to (0, 0)
    // enlarged `zoom` times, each pixel a block without smoothing.
    virtual void zoomed_screen(Point screen_origin, std::int32_t source, std::int32_t zoom) = 0;
};

}  // namespace yat::platform
