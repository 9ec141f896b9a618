#pragma once
// The simulated desktop's canvas: every drawing call is kept as an operation
// that tests read (in order, or as JSON over the control channel), and the
// list can be rendered into pixels and saved as a PNG. Text is measured
// with fixed advances: ASCII 7 pixels (8 in bold), any other character 13
// (14 in bold), 17 pixels high; rendered ASCII uses a small bitmap font and
// other characters show as outlined boxes.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "platform/canvas.h"
#include "platform/screen.h"

namespace yat::platform::sim {

struct CanvasOp {
    enum class Kind { Fill, Polyline, Outline, Font, Text, Icon, Blend, Zoom };
    Kind kind = Kind::Fill;
    Rect rect;                    // Fill, Outline, Blend (destination), Icon
    Colorref color = 0;           // Fill, Polyline, Outline, Text
    std::int32_t pen = 1;         // Polyline, Outline
    std::vector<Point> points;    // Polyline
    Font font;                    // Font
    Point at;                     // Text; Zoom: the screen origin
    std::string text;             // Text
    std::int32_t source = 0;      // Zoom
    std::int32_t zoom = 0;        // Zoom
    ScreenPixels pixels;          // Zoom: what the screen showed then
    PremultipliedPixels picture;  // Blend
};

const char* kind_name(CanvasOp::Kind kind);

TextExtent sim_text_extent(const Font& font, std::string_view utf8);

class SimCanvas : public Canvas {
public:
    // `screen` serves zoomed_screen; `icon` is the program's icon (none: draw_icon fails).
    explicit SimCanvas(Screen* screen = nullptr, std::optional<RgbaImage> icon = std::nullopt);

    void fill_rect(const Rect& rect, Colorref color) override;
    void polyline(std::span<const Point> points, Colorref color, std::int32_t width) override;
    void outline_rect(const Rect& rect, Colorref color, std::int32_t width) override;
    void select_font(const Font& font) override;
    TextExtent measure_text(std::string_view utf8) override;
    void text_out(std::int32_t x, std::int32_t y, std::string_view utf8, Colorref color) override;
    bool draw_icon(std::int32_t x, std::int32_t y, std::int32_t side) override;
    Status alpha_blend(const Rect& dest, const PremultipliedPixels& picture) override;
    void zoomed_screen(Point screen_origin, std::int32_t source, std::int32_t zoom) override;

    // Later alpha_blend calls fail (the DIB section cannot be made).
    void fail_blend(bool fail) { fail_blend_ = fail; }
    const std::vector<CanvasOp>& ops() const { return ops_; }

private:
    Screen* screen_;
    std::optional<RgbaImage> icon_;
    Font font_;
    bool fail_blend_ = false;
    std::vector<CanvasOp> ops_;
};

// The operations as JSON: colours as "#RRGGBB", pixels left out of the
// zoom (its corner pixels and centre stay) and of the blend.
nlohmann::json ops_json(const std::vector<CanvasOp>& ops);

// Draws the operations in order onto a `width` × `height` image, black at first.
RgbaImage render_ops(const std::vector<CanvasOp>& ops, std::int32_t width, std::int32_t height,
                     const std::optional<RgbaImage>& icon = std::nullopt);
Status save_png(const RgbaImage& image, const std::filesystem::path& path);

}  // namespace yat::platform::sim
