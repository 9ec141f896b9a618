#pragma once
// The canvas operations on a GDI device context.
#include <windows.h>

#include <map>
#include <optional>

#include "platform/canvas.h"

namespace yat::platform::win32 {

class GdiCanvas : public Canvas {
public:
    // `icon`: the program's icon for draw_icon, or none.
    GdiCanvas(HDC dc, HICON icon);
    ~GdiCanvas() override;

    void fill_rect(const Rect& rect, Colorref color) override;
    void polyline(std::span<const Point> points, Colorref color, std::int32_t width) override;
    void outline_rect(const Rect& rect, Colorref color, std::int32_t width) override;
    void select_font(const Font& font) override;
    TextExtent measure_text(std::string_view utf8) override;
    void text_out(std::int32_t x, std::int32_t y, std::string_view utf8, Colorref color) override;
    bool draw_icon(std::int32_t x, std::int32_t y, std::int32_t side) override;
    Status alpha_blend(const Rect& dest, const PremultipliedPixels& picture) override;
    void zoomed_screen(Point screen_origin, std::int32_t source, std::int32_t zoom) override;

private:
    HDC dc_;
    HICON icon_;
    HGDIOBJ original_font_;
    std::map<std::pair<std::int32_t, std::int32_t>, std::map<std::string, HFONT>> fonts_;
};

// An icon from straight RGBA pixels (CreateIconIndirect); null on failure.
HICON icon_from_rgba(const RgbaImage& image);
// The straight RGBA pixels of an icon (its mask gives the alpha of icons
// without one); none for a monochrome or broken icon.
std::optional<RgbaImage> rgba_from_icon(HICON icon);

}  // namespace yat::platform::win32
