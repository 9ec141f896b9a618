/*
 * Draws the main window and the magnifier onto a Canvas, back to front, so each fill or text
 * covers what was drawn before it. Colours, box texts and history come from PickerState. In the
 * other direction, the main window's painting stores the rectangles of its three links in the
 * state, and Picker::on_left_down tests clicks against them. Most other positions are fixed pixel
 * numbers that recur in on_left_down's ranges and in kBoxRects, so moving a control means changing
 * those places together.
 */
#include "yat_color_picker/painting.h"

#include <algorithm>
#include <string>

namespace yat::picker {
namespace {

using platform::Canvas;
using platform::Point;
using platform::Rect;

// #RRGGBB written as a number, to COLORREF.
constexpr Color rrggbb(std::uint32_t v) { return rgb(v >> 16, v >> 8, v); }

// The constants are written as RRGGBB, while a Color keeps red in its lowest byte: 0x2775B6 is
// stored as 0xB67527.
constexpr Color kBackground = rrggbb(0xF2F2F2);
constexpr Color kTitleBand = rrggbb(0xF8F8F8);
constexpr Color kWindowFrame = rrggbb(0x9CB8D0);
constexpr Color kGroupFrame = rrggbb(0xB9B9B9);
constexpr Color kLabel = rrggbb(0x3C3C3C);
constexpr Color kCaption = rrggbb(0x464646);
constexpr Color kGlyph = rrggbb(0x505050);
constexpr Color kValueText = rrggbb(0x960000);
// Indexed by channel: red, green, blue, the order channel_of and the row loop use.
constexpr Color kRowColors[3] = {rrggbb(0xBE0000), rrggbb(0x009600), rrggbb(0x0000DC)};
constexpr Color kKnobFill = rrggbb(0xF5F5F5);
constexpr Color kButton = rrggbb(0x2775B6);
constexpr Color kPreviewFrame = rrggbb(0xD2D2D2);
constexpr Color kBoxFrame = rrggbb(0xE6E6E6);
constexpr Color kNotice = rrggbb(0xD0D0D0);
constexpr Color kMarker = rrggbb(0xFF3232);
constexpr Color kBand = rrggbb(0x232323);
constexpr Color kTip = rrggbb(0xDCDCDC);
constexpr Color kMagnifierFrame = rrggbb(0x5A5A5A);

// A closed 1-pixel line through the four corners given.
void frame(Canvas& canvas, std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom, Color color) {
    // A polyline joins only successive points, so the first corner is repeated to close the shape.
    const Point points[] = {{left, top}, {right, top}, {right, bottom}, {left, bottom}, {left, top}};
    canvas.polyline(points, color, 1);
}

void text(Canvas& canvas, std::int32_t x, std::int32_t y, const std::string& s, Color color) {
    canvas.text_out(x, y, s, color);
}

void draw_text_box(Canvas& canvas, const Rect& r, const std::string& s, Color color) {
    canvas.fill_rect(r, kWhite);
    // The fill stops before right and bottom, while the line runs through the given points, hence
    // the minus 1: the box 86..223 by 63..85 is framed at 222 and 84.
    frame(canvas, r.left, r.top, r.right - 1, r.bottom - 1, kBoxFrame);
    text(canvas, r.left + 3, r.top + 3, s, color);
}

}  // namespace

// The state is not const because the link rectangles are written back to it. Only the background
// and the footer texts follow the configured width; everything else keeps its fixed place.
void paint_main_window(PickerState& state, Canvas& canvas) {
    const Config& config = state.config;
    const Labels& labels = config.labels;
    const std::int32_t width = window_width(config);
    const Color c = state.active_color;
    // Index 0 is the hex text, 1 to 3 the channels, 4 the RGB triple and 5 the decimal number.
    const auto boxes = value_box_texts(c);

    canvas.fill_rect({0, 0, width, kMainHeight}, kBackground);
    canvas.fill_rect({0, 0, 329, 27}, kTitleBand);
    frame(canvas, 0, 0, 328, 282, kWindowFrame);
    // Selected before any measuring, since the button label and the footer links are placed by
    // measured text sizes.
    canvas.select_font(platform::Font{});
    canvas.draw_icon(9, 5, 16);
    text(canvas, 30, 6, config.app_name + "  v1.0", kLabel);
    text(canvas, 268, 6, "\u2212", kGlyph);
    text(canvas, 303, 5, "\u00D7", kGlyph);

    frame(canvas, 9, 42, 241, 245, kGroupFrame);
    // Wipes a piece of the group frame's top line at y = 42, so that the caption stands in a gap
    // of the frame.
    canvas.fill_rect({15, 38, 75, 48}, kBackground);
    text(canvas, 18, 37, labels.current_color, kCaption);
    text(canvas, 256, 94, labels.color_preview, kCaption);
    text(canvas, 29, 67, labels.hex, kLabel);
    draw_text_box(canvas, {86, 63, 223, 85}, boxes[0], kValueText);

    const std::string* row_labels[3] = {&labels.red, &labels.green, &labels.blue};
    for (int i = 0; i < 3; ++i) {
        // Rows are 23 pixels apart; on_left_down divides by the same 23 to find the row that was
        // hit.
        const std::int32_t o = 23 * i;
        const Color k = kRowColors[i];
        const auto v = static_cast<std::int32_t>(channel_of(c, i));
        text(canvas, 29, 98 + o, *row_labels[i], kLabel);
        draw_text_box(canvas, {52, 96 + o, 83, 116 + o}, boxes[static_cast<std::size_t>(1 + i)], k);
        canvas.fill_rect({94, 104 + o, 204, 106 + o}, k);
        // Maps 0..255 onto the bar's 110 pixels, rounding down. Value 138 gives 59, so the 7-pixel
        // knob covers 150..156 with its middle at 94 + 59 = 153. This is the inverse of bar_value
        // up to rounding: 153 reads back as 136.
        const std::int32_t p = v * 110 / 255;
        canvas.fill_rect({91 + p, 100 + o, 98 + p, 110 + o}, kKnobFill);
        frame(canvas, 91 + p, 100 + o, 97 + p, 109 + o, k);
    }

    text(canvas, 29, 181, labels.rgb, kLabel);
    draw_text_box(canvas, {86, 178, 223, 199}, boxes[4], kValueText);
    text(canvas, 29, 215, labels.integer, kLabel);
    draw_text_box(canvas, {86, 212, 223, 233}, boxes[5], kValueText);

    canvas.fill_rect({255, 42, 316, 84}, kButton);
    const auto label = canvas.measure_text(labels.color_copy);
    // Centres the label in the 61 by 42 button. A label 40 wide starts at 255 + 21 / 2 = 265; one
    // wider than the button has its spare room cut to 0 and starts at the left edge.
    text(canvas, clamp_i32(255 + std::max<std::int64_t>(61 - std::int64_t{label.width}, 0) / 2),
         clamp_i32(42 + std::max<std::int64_t>(42 - std::int64_t{label.height}, 0) / 2), labels.color_copy, kWhite);

    canvas.fill_rect({255, 116, 318, 162}, c);
    frame(canvas, 255, 115, 317, 162, kPreviewFrame);

    text(canvas, 257, 169, labels.color_history, kCaption);
    for (std::int32_t r = 0; r < 3; ++r) {
        for (std::int32_t col = 0; col < 3; ++col) {
            // Cell 3 * r + col, so the newest colour is at the top left. on_left_down turns a
            // click back into the same index.
            const std::int32_t x = 255 + 20 * col, y = 188 + 20 * r;
            canvas.fill_rect({x, y, x + 20, y + 20}, state.history.colors[static_cast<std::size_t>(3 * r + col)]);
            frame(canvas, x, y, x + 19, y + 19, kBoxFrame);
        }
    }

    // Covers both the drop picture and the caption beside it, so either one can be clicked.
    state.select_link_rect = {9, 258, 82, 279};
    canvas.fill_rect(state.select_link_rect, kBackground);
    // The height is the divisor below, so a picture without height is not drawn; the link's
    // caption still is.
    if (state.picture && state.picture->height > 0) {
        // Scales to 18 pixels high and keeps the proportions: a 32 by 36 picture becomes 16 wide.
        const std::int32_t w = clamp_i32(std::int64_t{state.picture->width} * 18 / state.picture->height);
        (void)canvas.alpha_blend({11, 257, clamp_i32(std::int64_t{11} + w), 257 + 18}, *state.picture);
    }
    text(canvas, 31, 257, labels.color_picker, kCaption);

    const Link& left = config.links.footer_left;
    const Link& right = config.links.footer_right;
    const auto e1 = canvas.measure_text(left.text);
    const auto e2 = canvas.measure_text(right.text);
    // Space left beside the two links and the 24-pixel gap between them. With width 329 and both
    // texts 48 wide it is 209, so the links start at 114 and 186. Texts too long for the window
    // leave 0, and the first link then starts at 10.
    const std::int64_t free = std::max<std::int64_t>(std::int64_t{width} - e1.width - e2.width - 24, 0);
    const std::int32_t x1 = clamp_i32(free / 2 + 10);
    const std::int32_t x2 = clamp_i32(std::int64_t{x1} + e1.width + 24);
    // A colour setting that does not parse falls back to the grey of the title glyphs.
    text(canvas, x1, 257, left.text, parse_hex_color(left.color).value_or(kGlyph));
    text(canvas, x2, 257, right.text, parse_hex_color(right.color).value_or(kGlyph));
    // Taken from the measured texts, so the clickable areas follow the configured wording.
    state.footer_left_rect = {x1, 257, clamp_i32(std::int64_t{x1} + e1.width), clamp_i32(257 + std::int64_t{e1.height})};
    state.footer_right_rect = {x2, 257, clamp_i32(std::int64_t{x2} + e2.width), clamp_i32(257 + std::int64_t{e2.height})};

    const auto notice = canvas.measure_text(kMakerNotice);
    text(canvas, clamp_i32(std::int64_t{width} - 10 - notice.width), 257, kMakerNotice, kNotice);
}

void paint_magnifier(const PickerState* state, Point cursor, Canvas& canvas) {
    if (!state) return;
    const auto g = magnifier_geometry(state->config);
    // Puts the cursor's pixel in the middle of the copied square. The default size 492 and zoom 12
    // give 41 source pixels a side, 20 of them before the cursor's own.
    const std::int32_t half_source = g.source / 2;
    canvas.zoomed_screen({clamp_i32(std::int64_t{cursor.x} - half_source), clamp_i32(std::int64_t{cursor.y} - half_source)},
                         g.source, g.zoom);
    const std::int32_t h = g.size / 2, z = g.zoom / 2;
    // Marks the sampled pixel. With the defaults h = 246 and z = 6, so the square spans 240..252,
    // exactly where source pixel 20 lands at zoom 12.
    canvas.outline_rect({h - z, h - z, h + z, h + z}, kMarker, 2);
    canvas.fill_rect({0, g.size, g.size, g.size + kBandHeight}, kBand);
    canvas.select_font(platform::Font{-13, 700, "Microsoft YaHei UI"});
    canvas.text_out(8, g.size + 3, hex_text(state->active_color), kWhite);
    canvas.text_out(110, g.size + 3, state->config.labels.magnifier_tip, kTip);
    // The 25 is kBandHeight - 1, the band's last row, and has to change along with that constant.
    const Point outline[] = {{0, 0}, {g.size - 1, 0}, {g.size - 1, g.size + 25}, {0, g.size + 25}, {0, 0}};
    canvas.polyline(outline, kMagnifierFrame, 1);
}

}  // namespace yat::picker
