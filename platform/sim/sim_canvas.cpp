/*
 * Turns drawing calls into a list of CanvasOp records and turns that list into JSON or pixels.
 * SimCanvas appends records in call order and draws nothing itself; ops_json and render_ops later
 * walk the list without needing the canvas. The selected font is the one piece of drawing state
 * carried between calls: it decides what measure_text returns and is stored with each text record,
 * so select_font has to come first. render_ops paints through Painter, which clips to the image,
 * and save_png writes the result.
 */
#include "platform/sim/sim_canvas.h"

#include <algorithm>
#include <cstdio>

#include "common/text.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb/stb_image_write.h>
#include <stb/stb_easy_font.h>

namespace yat::platform::sim {
namespace {

using nlohmann::json;

// Red sits in the lowest byte of the colour and blue in the third, so 0x112233 becomes "#332211".
// The buffer holds exactly the hash, six digits and the terminator.
std::string color_text(Colorref c) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%02X%02X%02X", c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
    return buf;
}

json rect_json(const Rect& r) { return json::array({r.left, r.top, r.right, r.bottom}); }

// Writes to an image it does not own, which must outlive it. Coordinates are 64-bit, so positions
// scaled or shifted past the 32-bit range are clipped instead of wrapping.
class Painter {
public:
    explicit Painter(RgbaImage& image) : img_(image) {}

    void put(std::int64_t x, std::int64_t y, Colorref c) {
        // Pixels outside the image are skipped, so callers need not clip.
        if (x < 0 || y < 0 || x >= std::int64_t{img_.width} || y >= std::int64_t{img_.height}) return;
        auto* p = &img_.rgba[(static_cast<std::size_t>(y) * static_cast<std::size_t>(img_.width) + static_cast<std::size_t>(x)) * 4];
        p[0] = c & 0xFF;
        p[1] = (c >> 8) & 0xFF;
        p[2] = (c >> 16) & 0xFF;
        p[3] = 255;
    }
    // Lays one premultiplied BGRA pixel over the image. The destination's alpha is left alone, so
    // the image stays opaque.
    void blend(std::int64_t x, std::int64_t y, const std::uint8_t* bgra_premultiplied) {
        if (x < 0 || y < 0 || x >= std::int64_t{img_.width} || y >= std::int64_t{img_.height}) return;
        auto* p = &img_.rgba[(static_cast<std::size_t>(y) * static_cast<std::size_t>(img_.width) + static_cast<std::size_t>(x)) * 4];
        const int a = bgra_premultiplied[3];
        // Index 2 - ch swaps blue and red. The source is already multiplied by its alpha, so it is
        // added as it is: red 128 with alpha 128 over 255 gives 128 + 255 * 127 / 255 = 255. No
        // source channel may exceed its alpha, or the sum could pass 255 and wrap.
        for (int ch = 0; ch < 3; ++ch) p[ch] = static_cast<std::uint8_t>(bgra_premultiplied[2 - ch] + p[ch] * (255 - a) / 255);
    }
    // [left, right) × [top, bottom), clipped to the image.
    void fill(std::int64_t left, std::int64_t top, std::int64_t right, std::int64_t bottom, Colorref c) {
        // Clamped before the loops, so a huge rectangle costs no more than the image size. One
        // with its edges reversed or wholly outside leaves the loops empty.
        left = std::max<std::int64_t>(left, 0);
        top = std::max<std::int64_t>(top, 0);
        right = std::min<std::int64_t>(right, std::int64_t{img_.width});
        bottom = std::min<std::int64_t>(bottom, std::int64_t{img_.height});
        for (std::int64_t y = top; y < bottom; ++y)
            for (std::int64_t x = left; x < right; ++x) put(x, y, c);
    }

private:
    RgbaImage& img_;
};

// A line from a to b without its last pixel, as LineTo draws it.
void line(Painter& p, Point a, Point b, Colorref c, std::int32_t pen) {
    const std::int64_t dx = b.x - a.x, dy = b.y - a.y;
    // One step per pixel along the longer axis, so the line has no gaps. Equal end points give
    // zero steps and draw nothing.
    const std::int64_t steps = std::max(std::llabs(dx), std::llabs(dy));
    for (std::int64_t i = 0; i < steps; ++i) {
        // From (0,0) to (4,2) there are 4 steps, which visit (0,0), (1,0), (2,1) and (3,1); the
        // end point stays undrawn.
        const std::int64_t x = a.x + (steps ? dx * i / steps : 0), y = a.y + (steps ? dy * i / steps : 0);
        // Stamps a square as wide as the pen. Pen 1 covers x alone, pen 2 covers x and x + 1, and
        // pen 3 covers x - 1 to x + 1.
        p.fill(x - (pen - 1) / 2, y - (pen - 1) / 2, x + pen / 2 + 1, y + pen / 2 + 1, c);
    }
}

// Draws one character at a time on a fixed grid. The advances and the handling of bad bytes must
// stay equal to those in sim_text_extent, or drawn text would no longer fit its measured width.
void text(Painter& p, const CanvasOp& op) {
    const bool bold = op.font.weight >= 700;
    std::int64_t x = op.at.x;
    std::size_t pos = 0;
    while (pos < op.text.size()) {
        std::size_t at = pos;
        auto ch = decode_utf8(op.text, pos);
        // An undecodable byte is stepped over singly, so the loop moves on for any input; it is
        // then drawn as a box.
        if (!ch) pos = at + 1;
        const bool ascii = ch && *ch < 0x80;
        const std::int32_t advance = ascii ? (bold ? 8 : 7) : (bold ? 14 : 13);
        // Spaces and control characters move the position but draw nothing.
        if (ascii && *ch > ' ') {
            char one[2] = {static_cast<char>(*ch), 0};
            static char quads[4096];
            // Printed singly because the font has its own letter spacing, which would not match
            // the fixed advances. The return value is the number of quads.
            const int n = stb_easy_font_print(0, 0, one, nullptr, quads, sizeof quads);
            for (int q = 0; q < n; ++q) {
                // A quad is four vertices of 16 bytes: three floats and a colour. Vertex 0 is the
                // top left corner and vertex 2, at byte 32, the bottom right, which is enough for
                // an upright rectangle.
                const float* v0 = reinterpret_cast<const float*>(quads + q * 64);
                const float* v2 = reinterpret_cast<const float*>(quads + q * 64 + 32);
                // The font is 7 pixels to the cap height: place it 4 pixels down.
                const std::int64_t y0 = op.at.y + 4, x0 = x + 1;
                p.fill(x0 + static_cast<std::int64_t>(v0[0]), y0 + static_cast<std::int64_t>(v0[1]),
                       x0 + static_cast<std::int64_t>(v2[0]) + (bold ? 1 : 0), y0 + static_cast<std::int64_t>(v2[1]), op.color);
            }
        } else if (!ascii) {
            // The box leaves a pixel free on each side: with an advance of 13 it is 11 wide, and
            // it is 12 high.
            const std::int64_t l = x + 1, t = op.at.y + 3, r = x + advance - 1, b = op.at.y + 15;
            p.fill(l, t, r, t + 1, op.color);
            p.fill(l, b - 1, r, b, op.color);
            p.fill(l, t, l + 1, b, op.color);
            p.fill(r - 1, t, r, b, op.color);
        }
        x += advance;
    }
}

}  // namespace

const char* kind_name(CanvasOp::Kind kind) {
    switch (kind) {
        case CanvasOp::Kind::Fill: return "fill";
        case CanvasOp::Kind::Polyline: return "polyline";
        case CanvasOp::Kind::Outline: return "outline";
        case CanvasOp::Kind::Font: return "font";
        case CanvasOp::Kind::Text: return "text";
        case CanvasOp::Kind::Icon: return "icon";
        case CanvasOp::Kind::Blend: return "blend";
        case CanvasOp::Kind::Zoom: return "zoom";
    }
    // Reached only by a value outside the enum. With no default case, the compiler can warn about
    // a kind that was forgotten.
    return "?";
}

// Adds up fixed advances without any font data: two ASCII letters and one accented letter give 7 +
// 7 + 13 = 27, or 30 in bold. An empty string has width 0 but the full height.
TextExtent sim_text_extent(const Font& font, std::string_view utf8) {
    const bool bold = font.weight >= 700;
    std::int64_t width = 0;
    std::size_t pos = 0;
    while (pos < utf8.size()) {
        std::size_t at = pos;
        auto ch = decode_utf8(utf8, pos);
        if (!ch) pos = at + 1;
        width += (ch && *ch < 0x80) ? (bold ? 8 : 7) : (bold ? 14 : 13);
    }
    // Summed in 64 bits and capped, so a very long text cannot turn into a negative width.
    return {static_cast<std::int32_t>(std::min<std::int64_t>(width, INT32_MAX)), 17};
}

SimCanvas::SimCanvas(Screen* screen, std::optional<RgbaImage> icon) : screen_(screen), icon_(std::move(icon)) {}

void SimCanvas::fill_rect(const Rect& rect, Colorref color) {
    CanvasOp op;
    op.kind = CanvasOp::Kind::Fill;
    op.rect = rect;
    op.color = color;
    ops_.push_back(std::move(op));
}

void SimCanvas::polyline(std::span<const Point> points, Colorref color, std::int32_t width) {
    CanvasOp op;
    op.kind = CanvasOp::Kind::Polyline;
    // The span only borrows the caller's points, so the record takes its own copy.
    op.points.assign(points.begin(), points.end());
    op.color = color;
    op.pen = width;
    ops_.push_back(std::move(op));
}

void SimCanvas::outline_rect(const Rect& rect, Colorref color, std::int32_t width) {
    CanvasOp op;
    op.kind = CanvasOp::Kind::Outline;
    op.rect = rect;
    op.color = color;
    op.pen = width;
    ops_.push_back(std::move(op));
}

void SimCanvas::select_font(const Font& font) {
    // Remembered as well as recorded, because measure_text and text_out work with the current
    // font.
    font_ = font;
    CanvasOp op;
    op.kind = CanvasOp::Kind::Font;
    op.font = font;
    ops_.push_back(std::move(op));
}

TextExtent SimCanvas::measure_text(std::string_view utf8) { return sim_text_extent(font_, utf8); }

void SimCanvas::text_out(std::int32_t x, std::int32_t y, std::string_view utf8, Colorref color) {
    CanvasOp op;
    op.kind = CanvasOp::Kind::Text;
    op.at = {x, y};
    // Copied, since a string view may not outlive the call.
    op.text = std::string(utf8);
    op.color = color;
    // Stored with the text, so rendering needs no font state of its own.
    op.font = font_;
    ops_.push_back(std::move(op));
}

bool SimCanvas::draw_icon(std::int32_t x, std::int32_t y, std::int32_t side) {
    // Without an icon the caller learns of the failure and no operation is recorded.
    if (!icon_) return false;
    CanvasOp op;
    op.kind = CanvasOp::Kind::Icon;
    op.rect = {x, y, x + side, y + side};
    ops_.push_back(std::move(op));
    return true;
}

Status SimCanvas::alpha_blend(const Rect& dest, const PremultipliedPixels& picture) {
    // Checked before recording, so a failed blend leaves no trace in the list.
    if (fail_blend_) return make_error("no DIB section");
    CanvasOp op;
    op.kind = CanvasOp::Kind::Blend;
    op.rect = dest;
    op.picture = picture;
    ops_.push_back(std::move(op));
    return ok_status();
}

void SimCanvas::zoomed_screen(Point screen_origin, std::int32_t source, std::int32_t zoom) {
    CanvasOp op;
    op.kind = CanvasOp::Kind::Zoom;
    op.at = screen_origin;
    op.source = source;
    op.zoom = zoom;
    // The screen is captured at the time of the call, so later changes to it do not alter the
    // record. Without a screen the operation is still recorded, with its pixel field left at the
    // default.
    if (screen_) op.pixels = screen_->capture(screen_origin.x, screen_origin.y, source, source);
    ops_.push_back(std::move(op));
}

// Gives one object per operation in drawing order, with only the fields its kind uses.
json ops_json(const std::vector<CanvasOp>& ops) {
    json out = json::array();
    for (const auto& op : ops) {
        json o{{"op", kind_name(op.kind)}};
        switch (op.kind) {
            case CanvasOp::Kind::Fill:
                o["rect"] = rect_json(op.rect);
                o["color"] = color_text(op.color);
                break;
            case CanvasOp::Kind::Polyline: {
                json pts = json::array();
                for (const auto& p : op.points) pts.push_back(json::array({p.x, p.y}));
                o["points"] = pts;
                o["color"] = color_text(op.color);
                o["pen"] = op.pen;
                break;
            }
            case CanvasOp::Kind::Outline:
                o["rect"] = rect_json(op.rect);
                o["color"] = color_text(op.color);
                o["pen"] = op.pen;
                break;
            case CanvasOp::Kind::Font:
                o["height"] = op.font.height;
                o["weight"] = op.font.weight;
                o["face"] = op.font.face;
                break;
            case CanvasOp::Kind::Text:
                o["at"] = json::array({op.at.x, op.at.y});
                o["text"] = op.text;
                o["color"] = color_text(op.color);
                break;
            // Only the target rectangle is reported; the image content does not appear in the
            // JSON.
            case CanvasOp::Kind::Icon:
            case CanvasOp::Kind::Blend:
                o["rect"] = rect_json(op.rect);
                break;
            case CanvasOp::Kind::Zoom: {
                o["origin"] = json::array({op.at.x, op.at.y});
                o["source"] = op.source;
                o["zoom"] = op.zoom;
                // Pixels are listed as rows from top to bottom, each holding colour texts from
                // left to right.
                json rows = json::array();
                for (std::int32_t y = 0; y < op.pixels.height; ++y) {
                    json row = json::array();
                    for (std::int32_t x = 0; x < op.pixels.width; ++x) row.push_back(color_text(op.pixels.at(x, y)));
                    rows.push_back(std::move(row));
                }
                o["pixels"] = std::move(rows);
                break;
            }
        }
        out.push_back(std::move(o));
    }
    return out;
}

RgbaImage render_ops(const std::vector<CanvasOp>& ops, std::int32_t width, std::int32_t height,
                     const std::optional<RgbaImage>& icon) {
    RgbaImage img;
    // Negative sizes become 0 and give an empty image on which every drawing step is clipped away.
    img.width = static_cast<std::uint32_t>(std::max(width, 0));
    img.height = static_cast<std::uint32_t>(std::max(height, 0));
    img.rgba.assign(static_cast<std::size_t>(img.width) * static_cast<std::size_t>(img.height) * 4, 0);
    // The buffer starts as zeros, which would be transparent black; setting each fourth byte makes
    // it opaque.
    for (std::size_t i = 3; i < img.rgba.size(); i += 4) img.rgba[i] = 255;
    Painter p(img);
    for (const auto& op : ops) {
        const Rect& r = op.rect;
        switch (op.kind) {
            case CanvasOp::Kind::Fill:
                p.fill(r.left, r.top, r.right, r.bottom, op.color);
                break;
            case CanvasOp::Kind::Polyline:
                // Each segment leaves out its end, which the next one draws as its start. The last
                // point of the whole polyline therefore stays undrawn, and a single point draws
                // nothing.
                for (std::size_t k = 1; k < op.points.size(); ++k) line(p, op.points[k - 1], op.points[k], op.color, op.pen);
                break;
            case CanvasOp::Kind::Outline: {
                // Right and bottom are exclusive, hence the - 1: a rectangle 0, 0, 4, 3 has its
                // corners at x 0 and 3 and y 0 and 2. The path returns to its start, so the pixel
                // left out at each corner is drawn by the next side.
                const Point corners[] = {{r.left, r.top}, {r.right - 1, r.top}, {r.right - 1, r.bottom - 1}, {r.left, r.bottom - 1}, {r.left, r.top}};
                for (int k = 1; k < 5; ++k) line(p, corners[k - 1], corners[k], op.color, op.pen);
                break;
            }
            // Nothing to draw: each text record already carries its font.
            case CanvasOp::Kind::Font:
                break;
            case CanvasOp::Kind::Text:
                text(p, op);
                break;
            case CanvasOp::Kind::Icon:
                // The icon comes from the caller, not from the record, so without one these
                // operations draw nothing.
                if (icon && icon->width > 0 && icon->height > 0) {
                    const std::int64_t iw = icon->width, ih = icon->height;
                    const std::int64_t w = r.right - r.left, h = r.bottom - r.top;
                    for (std::int64_t y = 0; y < h; ++y)
                        for (std::int64_t x = 0; x < w; ++x) {
                            // Picks the nearest source pixel: scaling 32 to 16, target column 5
                            // reads source column 10. The divisions are reached only when the
                            // target has a positive size, because the loops are empty otherwise.
                            const auto* s = &icon->rgba[static_cast<std::size_t>((y * ih / h) * iw + x * iw / w) * 4];
                            // The icon has straight alpha in RGBA order, while blend expects
                            // premultiplied BGRA, so channels are scaled and swapped: 255 with
                            // alpha 128 becomes 128.
                            const std::uint8_t bgra[4] = {static_cast<std::uint8_t>(s[2] * s[3] / 255), static_cast<std::uint8_t>(s[1] * s[3] / 255),
                                                          static_cast<std::uint8_t>(s[0] * s[3] / 255), s[3]};
                            p.blend(r.left + x, r.top + y, bgra);
                        }
                }
                break;
            case CanvasOp::Kind::Blend: {
                const auto& pic = op.picture;
                const std::int64_t w = r.right - r.left, h = r.bottom - r.top;
                // An empty picture has no pixel to read, so it is left out before any index is
                // computed.
                if (pic.width <= 0 || pic.height <= 0) break;
                for (std::int64_t y = 0; y < h; ++y)
                    for (std::int64_t x = 0; x < w; ++x)
                        p.blend(r.left + x, r.top + y,
                                &pic.bgra[(static_cast<std::size_t>(y * pic.height / h) * static_cast<std::size_t>(pic.width) +
                                           static_cast<std::size_t>(x * pic.width / w)) * 4]);
                break;
            }
            // Each captured pixel becomes a square of zoom by zoom, starting at the canvas's top
            // left corner: with zoom 8, pixel (2,1) fills x 16 to 23 and y 8 to 15. The screen
            // origin plays no part in the placing.
            case CanvasOp::Kind::Zoom:
                for (std::int32_t y = 0; y < op.pixels.height; ++y)
                    for (std::int32_t x = 0; x < op.pixels.width; ++x)
                        p.fill(std::int64_t{x} * op.zoom, std::int64_t{y} * op.zoom, std::int64_t{x + 1} * op.zoom,
                               std::int64_t{y + 1} * op.zoom, op.pixels.at(x, y));
                break;
        }
    }
    return img;
}

Status save_png(const RgbaImage& image, const std::filesystem::path& path) {
    // Refused up front, so an empty image is reported as such and not as a write failure.
    if (image.width == 0 || image.height == 0) return make_error("empty image");
    const int w = static_cast<int>(image.width), h = static_cast<int>(image.height);
    // Rows are packed with no padding, so the stride is four bytes per pixel times the width. The
    // writer returns 0 on failure.
    if (!stbi_write_png(path.c_str(), w, h, 4, image.rgba.data(), w * 4))
        return make_error("cannot write " + path.string());
    return ok_status();
}

}  // namespace yat::platform::sim
