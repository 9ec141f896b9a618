/*
 * Checks painting through the operations a simulated canvas records, so positions, colours and
 * drawing order can be compared without a display. The main window is painted from a PickerState,
 * and painting also writes the links' rectangles back into that state, where later clicks look
 * them up. The magnifier is painted from a state, a cursor position and a simulated screen; one
 * test also renders its operations to pixels to see what ends up on top. The last test covers
 * decoding a picture into premultiplied bytes.
 */
#include "yat_color_picker/painting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/sim/sim_canvas.h"
#include "platform/sim/sim_screen.h"
#include "yat_color_picker/resources.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb/stb_image_write.h>

namespace yat::picker {
namespace {

using platform::Point;
using platform::Rect;
using platform::sim::CanvasOp;
using platform::sim::SimCanvas;
using Kind = CanvasOp::Kind;

// The state is taken by non-const reference because painting stores the link rectangles in it; the
// operations are returned by value, as the canvas ends with this function.
std::vector<CanvasOp> paint(PickerState& state) {
    SimCanvas canvas(nullptr, program_icon());
    paint_main_window(state, canvas);
    return canvas.ops();
}

// Gives the first operation with exactly this text, or null. The pointer refers into the caller's
// vector and must not be used once that vector is reassigned.
const CanvasOp* find_text(const std::vector<CanvasOp>& ops, const std::string& text) {
    for (const auto& op : ops)
        if (op.kind == Kind::Text && op.text == text) return &op;
    return nullptr;
}

bool has_fill(const std::vector<CanvasOp>& ops, Rect r, Color c) {
    return std::any_of(ops.begin(), ops.end(), [&](const CanvasOp& op) { return op.kind == Kind::Fill && op.rect == r && op.color == c; });
}

// The polyline through the four corners of a frame, closed.
bool has_frame(const std::vector<CanvasOp>& ops, std::int32_t l, std::int32_t t, std::int32_t r, std::int32_t b, Color c) {
    // The points must match in order, clockwise from the top left and back to it; the same frame
    // started at another corner would not be found.
    const std::vector<Point> pts{{l, t}, {r, t}, {r, b}, {l, b}, {l, t}};
    return std::any_of(ops.begin(), ops.end(),
                       [&](const CanvasOp& op) { return op.kind == Kind::Polyline && op.points == pts && op.color == c && op.pen == 1; });
}

TEST(MainWindowPainting, DefaultStateByItsOperations) {
    PickerState state;
    state.picture = decode_drop_picture();
    ASSERT_TRUE(state.picture);
    const auto ops = paint(state);

    // Background first, title band, window frame; everything later covers them.
    ASSERT_GE(ops.size(), 5u);
    EXPECT_TRUE(ops[0].kind == Kind::Fill && ops[0].rect == (Rect{0, 0, 329, 284}) && ops[0].color == rgb(0xF2, 0xF2, 0xF2));
    EXPECT_TRUE(ops[1].kind == Kind::Fill && ops[1].rect == (Rect{0, 0, 329, 27}));
    EXPECT_TRUE(has_frame(ops, 0, 0, 328, 282, rgb(0x9C, 0xB8, 0xD0)));
    EXPECT_TRUE(ops[3].kind == Kind::Font && ops[3].font == platform::Font{});
    EXPECT_TRUE(ops[4].kind == Kind::Icon && ops[4].rect == (Rect{9, 5, 25, 21}));

    struct Expected {
        std::string text;
        Point at;
        Color color;
    };
    // The value texts are #8AC346 in other forms: 0x8A, 0xC3, 0x46 are 138, 195, 70, and the
    // decimal number has red in the lowest byte: 70 × 65536 + 195 × 256 + 138 = 4637578. The
    // notice is 54 wide and ends 10 before the right edge.
    const Expected texts[] = {
        {"雅特拾色器  v1.0", {30, 6}, rgb(0x3C, 0x3C, 0x3C)},
        {"\u2212", {268, 6}, rgb(0x50, 0x50, 0x50)},
        {"\u00D7", {303, 5}, rgb(0x50, 0x50, 0x50)},
        {"#8AC346", {89, 66}, rgb(0x96, 0, 0)},
        {"138", {55, 99}, rgb(0xBE, 0, 0)},
        {"195", {55, 122}, rgb(0, 0x96, 0)},
        {"70", {55, 145}, rgb(0, 0, 0xDC)},
        {"(138,195,70)", {89, 181}, rgb(0x96, 0, 0)},
        {"4637578", {89, 215}, rgb(0x96, 0, 0)},
        {"开始取色", {259, 54}, kWhite},  // 52 × 17 centred in 61 × 42
        {"颜色记录", {257, 169}, rgb(0x46, 0x46, 0x46)},
        {"配色", {31, 257}, rgb(0x46, 0x46, 0x46)},
        {"官方网站", {110, 257}, rgb(0x55, 0x55, 0x55)},
        {"更多好玩", {186, 257}, rgb(0x55, 0x55, 0x55)},
        {kMakerNotice, {329 - 10 - 54, 257}, rgb(0xD0, 0xD0, 0xD0)},
    };
    for (const auto& e : texts) {
        const CanvasOp* op = find_text(ops, e.text);
        ASSERT_TRUE(op) << e.text;
        EXPECT_EQ(op->at, e.at) << e.text;
        EXPECT_EQ(op->color, e.color) << e.text;
    }

    // Knobs: the middle columns at 153, 178 and 124.
    EXPECT_TRUE(has_frame(ops, 150, 100, 156, 109, rgb(0xBE, 0, 0)));
    // The track runs from 94 to 204, so a value v has its middle at 94 + v × 110 / 255, fraction
    // dropped: 195 gives 94 + 84 = 178, framed 3 to each side.
    EXPECT_TRUE(has_frame(ops, 175, 123, 181, 132, rgb(0, 0x96, 0)));
    EXPECT_TRUE(has_frame(ops, 121, 146, 127, 155, rgb(0, 0, 0xDC)));
    EXPECT_TRUE(has_fill(ops, {94, 104, 204, 106}, rgb(0xBE, 0, 0)));
    // Value boxes under the controls.
    EXPECT_TRUE(has_fill(ops, {86, 63, 223, 85}, kWhite));
    // A fill leaves out its right and bottom edge while the frame's points lie on drawn pixels, so
    // the box ending at 223, 85 has its frame at 222, 84.
    EXPECT_TRUE(has_frame(ops, 86, 63, 222, 84, rgb(0xE6, 0xE6, 0xE6)));
    // Preview, history: the initial colour top left, eight white cells.
    EXPECT_TRUE(has_fill(ops, {255, 116, 318, 162}, kInitialColor));
    EXPECT_TRUE(has_fill(ops, {255, 188, 275, 208}, kInitialColor));
    EXPECT_TRUE(has_fill(ops, {295, 228, 315, 248}, kWhite));
    EXPECT_TRUE(has_frame(ops, 295, 228, 314, 247, rgb(0xE6, 0xE6, 0xE6)));
    // The drop: 24 × 30 becomes 14 × 18.
    auto blend = std::find_if(ops.begin(), ops.end(), [](const CanvasOp& op) { return op.kind == Kind::Blend; });
    ASSERT_NE(blend, ops.end());
    EXPECT_EQ(blend->rect, (Rect{11, 257, 25, 275}));

    EXPECT_EQ(state.select_link_rect, (Rect{9, 258, 82, 279}));
    // Two texts of 52 with a gap of 24 are centred and moved 10 to the right: (329 - 128) / 2 + 10
    // = 110, and the right link starts at 110 + 52 + 24 = 186.
    EXPECT_EQ(state.footer_left_rect, (Rect{110, 257, 162, 274}));
    EXPECT_EQ(state.footer_right_rect, (Rect{186, 257, 238, 274}));
}

TEST(MainWindowPainting, KnobEndsAndColourChoices) {
    PickerState state;
    state.active_color = rgb(0, 255, 0);
    state.config.links.footer_left.color = " 0x123456 ";
    // Three digits are not read as a colour; the link then gets the grey 0x505050, not the links'
    // default #555555.
    state.config.links.footer_right.color = "#abc";
    const auto ops = paint(state);
    EXPECT_TRUE(has_frame(ops, 91, 100, 97, 109, rgb(0xBE, 0, 0)));      // 0: middle at 94
    EXPECT_TRUE(has_frame(ops, 201, 123, 207, 132, rgb(0, 0x96, 0)));    // 255: middle at 204
    EXPECT_EQ(find_text(ops, "官方网站")->color, rgb(0x12, 0x34, 0x56));
    EXPECT_EQ(find_text(ops, "更多好玩")->color, rgb(0x50, 0x50, 0x50));
    // No picture: no blend, the link's rectangle all the same.
    EXPECT_TRUE(std::none_of(ops.begin(), ops.end(), [](const CanvasOp& op) { return op.kind == Kind::Blend; }));
    EXPECT_EQ(state.select_link_rect, (Rect{9, 258, 82, 279}));
}

TEST(MainWindowPainting, WidthMovesOnlyTheBackgroundFooterAndNotice) {
    PickerState wide;
    wide.config.window_width = 500;
    auto ops = paint(wide);
    EXPECT_EQ(ops[0].rect, (Rect{0, 0, 500, 284}));
    EXPECT_EQ(ops[1].rect, (Rect{0, 0, 329, 27}));
    EXPECT_TRUE(has_frame(ops, 0, 0, 328, 282, rgb(0x9C, 0xB8, 0xD0)));
    EXPECT_EQ(find_text(ops, kMakerNotice)->at.x, 500 - 10 - 54);
    EXPECT_EQ(wide.footer_left_rect.left, (500 - 104 - 24) / 2 + 10);

    PickerState crowded;
    // Sixty letters of 7 take 420, more than the window of 329 has; the free space counts as 0 and
    // the left link stays at 10.
    crowded.config.links.footer_left.text = std::string(60, 'w');
    crowded.config.links.footer_right.text = "";
    ops = paint(crowded);
    EXPECT_EQ(crowded.footer_left_rect.left, 10);
    EXPECT_EQ(crowded.footer_right_rect.left, 10 + 420 + 24);
    EXPECT_EQ(crowded.footer_right_rect.right, crowded.footer_right_rect.left);  // empty: no click hits it

    PickerState extreme;
    extreme.config.window_width = INT32_MIN;
    ops = paint(extreme);
    EXPECT_EQ(ops[0].rect, (Rect{0, 0, 0, 284}));
    EXPECT_EQ(extreme.footer_left_rect.left, 10);
}

std::vector<CanvasOp> paint_magnifier_at(const Config& config, Point cursor, platform::Screen& screen) {
    PickerState state;
    state.config = config;
    // Differs from the pixel under the cursor, which shows that the label takes the state's colour
    // and not the screen's.
    state.active_color = rgb(0xAB, 0xCD, 0xEF);
    SimCanvas canvas(&screen);
    paint_magnifier(&state, cursor, canvas);
    return canvas.ops();
}

TEST(MagnifierPainting, DefaultsFrameTheCursorsBlock) {
    platform::sim::SimScreen screen;
    platform::ScreenPixels img{100, 100, std::vector<platform::Colorref>(100 * 100, rgb(0, 0, 0x40))};
    img.pixels[50 * 100 + 60] = rgb(0xFF, 0xFF, 0);
    screen.set(0, 0, img, 100, 100);
    const auto ops = paint_magnifier_at(Config{}, {60, 50}, screen);

    ASSERT_FALSE(ops.empty());
    EXPECT_EQ(ops[0].kind, Kind::Zoom);
    // 492 / 12 = 41 source pixels, an odd number with a true middle; 20 lie on each side, so the
    // origin is (60 - 20, 50 - 20) and the marker starts at 20 × 12 = 240.
    EXPECT_EQ(ops[0].at, (Point{40, 30}));
    EXPECT_EQ(ops[0].source, 41);
    EXPECT_EQ(ops[0].zoom, 12);
    const auto* marker = &ops[1];
    EXPECT_EQ(marker->kind, Kind::Outline);
    EXPECT_EQ(marker->rect, (Rect{240, 240, 252, 252}));
    EXPECT_EQ(marker->pen, 2);
    EXPECT_EQ(marker->color, rgb(0xFF, 0x32, 0x32));
    EXPECT_TRUE(has_fill(ops, {0, 492, 492, 518}, rgb(0x23, 0x23, 0x23)));
    const CanvasOp* hex = find_text(ops, "#ABCDEF");
    ASSERT_TRUE(hex);
    EXPECT_EQ(hex->at, (Point{8, 495}));
    EXPECT_EQ(hex->font.weight, 700);
    EXPECT_EQ(find_text(ops, Config{}.labels.magnifier_tip)->at, (Point{110, 495}));
    EXPECT_TRUE(has_frame(ops, 0, 0, 491, 517, rgb(0x5A, 0x5A, 0x5A)));

    // Rendered: the cursor's pixel is the 12 × 12 block at (240, 240), inside the marker.
    const auto image = platform::sim::render_ops(ops, 492, 518);
    auto at = [&](int x, int y) {
        const auto* p = &image.rgba[static_cast<std::size_t>(y * 492 + x) * 4];
        return rgb(p[0], p[1], p[2]);
    };
    EXPECT_EQ(at(246, 246), rgb(0xFF, 0xFF, 0));
    // 239 / 12 = 19, the source column left of the cursor's, so the background shows.
    EXPECT_EQ(at(239, 246), rgb(0, 0, 0x40));
    EXPECT_EQ(at(240, 246), rgb(0xFF, 0x32, 0x32));
    EXPECT_EQ(at(480, 516), rgb(0x23, 0x23, 0x23));
}

TEST(MagnifierPainting, SmallSizesAndZooms) {
    platform::sim::SimScreen screen;
    Config c;
    c.magnifier_size = 20;
    auto ops = paint_magnifier_at(c, {60, 50}, screen);
    EXPECT_EQ(ops[0].source, 5);
    EXPECT_EQ(ops[0].at, (Point{58, 48}));
    EXPECT_EQ(ops[0].pixels.width * ops[0].zoom, 60);  // larger than the window
    // 20 / 12 would leave 1 source pixel, but 5 is the least. The marker is centred in the window,
    // not counted from the zoomed picture's edge: (20 - 12) / 2 = 4.
    EXPECT_EQ(ops[1].rect, (Rect{4, 4, 16, 16}));
    // Zooms below 4 are raised to 4, negative ones too, and 492 / 4 = 123.
    for (int zoom : {0, 1, 4, -7}) {
        c = Config{};
        c.magnifier_zoom = zoom;
        ops = paint_magnifier_at(c, {60, 50}, screen);
        EXPECT_EQ(ops[0].zoom, 4) << zoom;
        EXPECT_EQ(ops[0].source, 123) << zoom;
    }
    // No state: nothing at all.
    SimCanvas canvas(&screen);
    paint_magnifier(nullptr, {0, 0}, canvas);
    EXPECT_TRUE(canvas.ops().empty());
}

TEST(Picture, DecodedPremultiplied) {
    auto p = decode_drop_picture();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->width, 24);
    EXPECT_EQ(p->height, 30);
    for (std::size_t i = 0; i < p->bgra.size(); i += 4)
        for (int c = 0; c < 3; ++c) ASSERT_LE(p->bgra[i + static_cast<std::size_t>(c)], p->bgra[i + 3]);
    EXPECT_FALSE(decode_picture("not a png"));
    // (c × a + 127) / 255 for each colour channel; blue, green, red order.
    const unsigned char rgba[] = {200, 255, 1, 128};
    int len = 0;
    unsigned char* png = stbi_write_png_to_mem(rgba, 4, 1, 1, 4, &len);
    ASSERT_TRUE(png);
    auto one = decode_picture(std::string_view(reinterpret_cast<const char*>(png), static_cast<std::size_t>(len)));
    // The encoder's buffer belongs to the caller. decode_picture saw it through a view, so it may
    // be freed only after that call; the result is compared later and must hold its own bytes.
    STBIW_FREE(png);
    ASSERT_TRUE(one);
    // Red is (200 × 128 + 127) / 255 = 100, green (255 × 128 + 127) / 255 = 128, blue (128 + 127)
    // / 255 = 1; alpha stays 128.
    EXPECT_EQ(one->bgra, (std::vector<std::uint8_t>{1, 128, 100, 128}));
}

}  // namespace
}  // namespace yat::picker
