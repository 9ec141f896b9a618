/*
 * Drives a Picker through the rig as its window would: clicks, moves, keys, timer ticks and
 * committed boxes go in, and the state, the box texts and the recorded window calls are read back.
 * Picking spans several events: the start button opens it, a tick that sees the mouse button up
 * arms it, and the next press takes the pixel under the cursor into the history. Links can be hit
 * only after a paint, which sets their rectangles. The last tests are about size and placement
 * limits, mostly on free functions without a rig.
 */
#include "yat_color_picker/picker.h"

#include <gtest/gtest.h>

#include "picker_fakes.h"
#include "platform/sim/sim_canvas.h"

namespace yat::picker {
namespace {

using testing::Rig;

TEST(Picking, StartButtonArmsThenAPressPicks) {
    Rig rig;
    rig.gradient_screen();
    rig.cursor(10, 20);
    rig.button(true);  // the press on the start button is still held
    rig.picker->on_left_down(280, 60);
    EXPECT_TRUE(rig.state().picking);
    EXPECT_TRUE(rig.windows.magnifier_visible);

    rig.tick(true);  // still held from the start button: no pick
    EXPECT_TRUE(rig.state().picking);
    // Ticks follow the cursor even before picking is armed: the gradient gives red = x, green = y,
    // so (10, 20) reads as #0A1407.
    EXPECT_EQ(rig.state().active_color, rgb(10, 20, 7));
    EXPECT_EQ(rig.windows.boxes[100], "#0A1407");

    rig.tick(false);  // seen up once: armed
    rig.cursor(30, 40);
    rig.tick(true);  // a new press picks the pixel under the cursor
    EXPECT_FALSE(rig.state().picking);
    EXPECT_FALSE(rig.windows.magnifier_visible);
    EXPECT_EQ(rig.state().history.colors[0], rgb(30, 40, 7));
    EXPECT_EQ(rig.state().history.colors[1], kInitialColor);

    // Idle ticks only follow the button.
    rig.cursor(50, 50);
    rig.tick(false);
    EXPECT_EQ(rig.state().active_color, rgb(30, 40, 7));
}

TEST(Picking, HeldButtonIsNotANewPress) {
    Rig rig;
    rig.gradient_screen();
    rig.start_picking();
    rig.cursor(5, 5);
    rig.tick(true);
    ASSERT_FALSE(rig.state().picking);
    // Picking again while the button is held from before: the press must be new.
    rig.picker->on_left_down(280, 60);
    rig.tick(true);
    rig.tick(true);
    EXPECT_TRUE(rig.state().picking);
    rig.tick(false);
    rig.tick(true);
    EXPECT_FALSE(rig.state().picking);
}

TEST(Picking, TenPicksKeepTheLastNineNewestFirst) {
    Rig rig;
    rig.gradient_screen();
    for (int i = 1; i <= 10; ++i) rig.pick_at(i, 0);
    rig.pick_at(10, 0);  // the same colour again takes another cell
    for (std::size_t k = 0; k < 9; ++k) {
        // Eleven picks, of red 1 to 10 and 10 again, leave 10, 10, 9 down to 3: cell 1 is 11 - 1 =
        // 10, cell 8 is 11 - 8 = 3.
        const auto expected = k == 0 ? 10u : static_cast<std::uint32_t>(11 - k);
        EXPECT_EQ(red_of(rig.state().history.colors[k]), expected) << k;
    }
}

TEST(Picking, ArrowKeysNudgeOnlyWhilePickingAndStayOnTheVirtualScreen) {
    Rig rig;
    // The screen spans x -100 to 199 and y -50 to 149, so negative cursor positions are valid and
    // the limits are not 0.
    rig.gradient_screen(-100, -50, 300, 200);
    rig.cursor(-100, -50);
    rig.picker->on_key_down(Key::Left);
    EXPECT_EQ(rig.pointer.cursor_pos(), (platform::Point{-100, -50}));

    rig.start_picking();
    rig.picker->on_key_down(Key::Left);
    rig.picker->on_key_down(Key::Up);
    EXPECT_EQ(rig.pointer.cursor_pos(), (platform::Point{-100, -50}));
    rig.picker->on_key_down(Key::Right);
    rig.picker->on_key_down(Key::Down);
    EXPECT_EQ(rig.pointer.cursor_pos(), (platform::Point{-99, -49}));
    // No tick ran in between: the key itself reads the new pixel. The gradient counts from the
    // screen's corner, so (-99, -49) has red 1, green 1.
    EXPECT_EQ(rig.state().active_color, rgb(1, 1, 7));
    rig.cursor(199, 149);
    rig.picker->on_key_down(Key::Right);
    rig.picker->on_key_down(Key::Down);
    EXPECT_EQ(rig.pointer.cursor_pos(), (platform::Point{199, 149}));
    // A nudge with the button down never picks.
    rig.button(true);
    rig.picker->on_key_down(Key::Left);
    EXPECT_TRUE(rig.state().picking);
}

TEST(Bars, ClicksAndDragsSetTheChannel) {
    struct Case {
        std::int32_t x, y;
        int channel;
        std::uint32_t value;
    };
    // A press at x sets (x - 94) × 255 / 110, fraction dropped: 150 gives 56 × 255 / 110 = 129 and
    // 95 gives 2. Some y values sit where one bar's band meets the next: 120 is still red, 121 is
    // green.
    const Case cases[] = {{150, 98, 0, 129}, {94, 120, 0, 0}, {204, 121, 1, 255}, {95, 144, 2, 2}, {150, 161, 2, 129}};
    for (const auto& c : cases) {
        Rig rig;
        rig.picker->on_left_down(c.x, c.y);
        EXPECT_EQ(rig.state().drag_channel, c.channel) << c.y;
        EXPECT_EQ(channel_of(rig.state().active_color, c.channel), c.value) << c.x;
        EXPECT_EQ(rig.windows.calls, std::vector<std::string>{"capture"});
    }

    Rig rig;
    rig.picker->on_left_down(150, 130);  // green
    // With the mouse captured, x may lie far outside the bar and is held to its ends;
    // on_mouse_move takes no y, so vertical movement cannot switch the channel.
    rig.picker->on_mouse_move(5000, true);
    EXPECT_EQ(green_of(rig.state().active_color), 255u);
    rig.picker->on_mouse_move(-40, true);  // left of the window while captured
    EXPECT_EQ(green_of(rig.state().active_color), 0u);
    EXPECT_EQ(rig.windows.boxes[102], "0");
    rig.picker->on_mouse_move(204, false);  // button not held: nothing
    EXPECT_EQ(green_of(rig.state().active_color), 0u);
    rig.picker->on_left_up();
    EXPECT_EQ(rig.state().drag_channel, -1);
    rig.picker->on_mouse_move(204, true);
    EXPECT_EQ(green_of(rig.state().active_color), 0u);
    EXPECT_EQ(rig.windows.calls, (std::vector<std::string>{"capture", "release"}));
    EXPECT_EQ(red_of(rig.state().active_color), 0x8Au);
}

TEST(Clicks, TitleBandAndBody) {
    struct Case {
        std::int32_t width, x, y;
        std::vector<std::string> calls;
    };
    // Rows 0 to 27 are the title band: x from 300 closes, 260 to 299 minimises, and 259 already
    // moves the window. The limits do not shift with the window's width, and y 28 belongs to the
    // body.
    const Case cases[] = {
        {329, 300, 0, {"destroy"}}, {329, 299, 27, {"minimize"}}, {329, 260, 10, {"minimize"}},
        {329, 259, 10, {"move"}},   {400, 350, 5, {"destroy"}},   {329, 150, 28, {}},
    };
    for (const auto& c : cases) {
        Config config;
        config.window_width = c.width;
        Rig rig(config);
        const int before = rig.windows.main_invalidations;
        rig.picker->on_left_down(c.x, c.y);
        EXPECT_EQ(rig.windows.calls, c.calls) << c.x << "," << c.y;
        EXPECT_EQ(rig.windows.main_invalidations - before, c.y >= 28 ? 1 : 0);
    }
}

TEST(Clicks, HistoryCellSetsTheColourWithoutReordering) {
    Rig rig;
    rig.gradient_screen();
    rig.pick_at(1, 0);
    rig.pick_at(2, 0);
    const auto before = rig.state().history.colors;
    // Cells are 20 wide from x 255, so 275 is the first column of the second cell, which holds the
    // older pick.
    rig.picker->on_left_down(275, 188);  // second cell of the top row
    EXPECT_EQ(rig.state().active_color, rgb(1, 0, 7));
    rig.picker->on_left_down(314, 247);  // last cell
    EXPECT_EQ(rig.state().active_color, kWhite);
    EXPECT_EQ(rig.windows.boxes[100], "#FFFFFF");
    EXPECT_EQ(rig.state().history.colors, before);
    // x 315 is the start button's, not the history's.
    rig.picker->on_left_down(315, 200);
    EXPECT_FALSE(rig.state().picking);
    rig.picker->on_left_down(315, 83);
    EXPECT_TRUE(rig.state().picking);
}

TEST(Clicks, CopyAreaPutsTheHexTextOnTheClipboard) {
    Rig rig;
    rig.picker->on_left_down(81, 176);
    EXPECT_EQ(rig.clipboard.text(), "#8AC346");
    rig.windows.boxes[100] = "#000000";
    rig.picker->commit_value_box(100);
    rig.clipboard.fail("busy");
    rig.picker->on_left_down(229, 283);
    EXPECT_EQ(rig.clipboard.text(), "#8AC346");
    rig.clipboard.fail(std::nullopt);
    rig.picker->on_left_down(230, 200);
    rig.picker->on_left_down(80, 200);
    // x 230 and 80 lie just outside the area; a copy would have replaced the text with #000000.
    EXPECT_EQ(rig.clipboard.text(), "#8AC346");
    rig.picker->on_left_down(229, 283);
    EXPECT_EQ(rig.clipboard.text(), "#000000");
}

TEST(Links, OpenedOnlyWhenPaintedAndOnlyForWebAddresses) {
    Config config;
    config.select_color_url = "HTTPS://pick.test/?c=";
    config.links.footer_left.url = "file:///bin/sh";
    config.links.footer_right.url = "Http://right.test/";
    Rig rig(config);
    // Before the first paint no link can be hit.
    rig.picker->on_left_down(20, 265);
    EXPECT_TRUE(rig.opener.opened.empty());

    platform::sim::SimCanvas canvas;
    rig.picker->paint(canvas);
    rig.picker->on_left_down(255, 188);  // history cell 0: #8AC346
    // Changes the colour after it came from the history, so the link must send the current one: 26
    // × 255 / 110 = 60 makes it #3CC346.
    rig.picker->on_left_down(120, 100);  // red bar
    rig.picker->on_left_down(20, 265);
    const auto& s = rig.state();
    ASSERT_EQ(rig.opener.opened.size(), 1u);
    // The # is sent as %23, because a bare # in an address begins the fragment, which is not sent
    // to the server.
    EXPECT_EQ(rig.opener.opened[0], "HTTPS://pick.test/?c=%23" + hex_digits(s.active_color));
    rig.picker->on_left_down(s.footer_left_rect.left, 260);
    rig.picker->on_left_down(s.footer_right_rect.left, 260);
    EXPECT_EQ(rig.opener.opened.back(), "Http://right.test/");
    // Two in all: the click on the left link hit its rectangle, but its file address was refused.
    EXPECT_EQ(rig.opener.opened.size(), 2u);

    const std::pair<const char*, bool> addresses[] = {
        {"http://a", true}, {"https://a", true}, {"HtTpS://a", true}, {"http://", true},
        {"", false},        {"http:/a", false},  {"file:///etc", false}, {"calc.exe", false},
        {" https://a", false}, {"javascript:alert(1)", false}, {"ftp://a", false},
    };
    for (const auto& [url, ok] : addresses) EXPECT_EQ(is_web_address(url), ok) << url;
}

TEST(Links, SelectLinkAppendsTheColour) {
    Rig rig;
    platform::sim::SimCanvas canvas;
    rig.picker->paint(canvas);
    rig.windows.boxes[100] = "#0A0B0C";
    rig.picker->commit_value_box(100);
    // This point lies both in the select link's rectangle and in the copy area, which begins at x
    // 81.
    rig.picker->on_left_down(81, 278);
    ASSERT_EQ(rig.opener.opened.size(), 1u);
    EXPECT_EQ(rig.opener.opened[0], Config{}.select_color_url + "%230A0B0C");
    EXPECT_EQ(rig.clipboard.text(), std::nullopt);  // the link comes before the copy area
}

TEST(ValueBoxCommit, ValidTextRewritesAllBoxesInvalidLeavesEverything) {
    Rig rig;
    rig.windows.boxes[104] = " ((1, 2,3)) ";
    rig.picker->commit_value_box(104);
    EXPECT_EQ(rig.state().active_color, rgb(1, 2, 3));
    EXPECT_EQ(rig.state().shown_color, kInitialColor);
    EXPECT_EQ(rig.windows.boxes[104], "(1,2,3)");
    EXPECT_EQ(rig.windows.boxes[105], "197121");
    EXPECT_EQ(rig.windows.boxes[100], "#010203");

    rig.windows.boxes[101] = "256";
    // Counting writes shows that a refused text rewrites no box, which comparing the texts alone
    // could miss.
    const int writes = rig.windows.box_writes;
    rig.picker->commit_value_box(101);
    EXPECT_EQ(rig.windows.boxes[101], "256");
    EXPECT_EQ(rig.windows.box_writes, writes);
    EXPECT_EQ(rig.state().active_color, rgb(1, 2, 3));

    // Unchanged text: all six are written again with the same colour.
    rig.windows.boxes[101] = "1";
    rig.picker->commit_value_box(101);
    EXPECT_EQ(rig.windows.box_writes, writes + 6);
    EXPECT_EQ(rig.windows.boxes[101], "1");

    rig.picker->on_box_double_click(103);
    EXPECT_EQ(rig.windows.calls.back(), "copy box 103");
}

TEST(Magnifier, CornerPlacement) {
    struct Case {
        platform::ScreenArea vs;
        platform::Point cursor;
        platform::Point expected;
    };
    // The magnifier sits 12 from the screen's top left and moves to the right side when the cursor
    // comes too near. Its size of 492 plus 12 on either side makes 516: at x or y 516 the cursor
    // is clear of it. The band below the picture is not counted, so y 522 stays.
    const Case cases[] = {
        {{0, 0, 1920, 1080}, {10, 10}, {1920 - 492 - 12, 12}},
        {{0, 0, 1920, 1080}, {492 + 24, 10}, {12, 12}},
        {{0, 0, 1920, 1080}, {10, 492 + 24}, {12, 12}},
        {{0, 0, 1920, 1080}, {100, 492 + 30}, {12, 12}},  // over the band: stays
        {{-1280, -200, 3200, 1280}, {-1270, -190}, {-1280 + 3200 - 492 - 12, -188}},
        {{-1280, -200, 3200, 1280}, {0, 0}, {-1268, -188}},
    };
    for (const auto& c : cases) EXPECT_EQ(magnifier_origin(c.cursor, c.vs, 492), c.expected) << c.cursor.x << "," << c.cursor.y;

    // Extreme settings and screens do not overflow.
    EXPECT_EQ(magnifier_origin({INT32_MIN, INT32_MIN}, {INT32_MAX, INT32_MAX, INT32_MAX, 1}, 8192).y, INT32_MAX);

    Rig rig;
    rig.gradient_screen();
    rig.cursor(10, 10);
    rig.start_picking();
    // The screen of 256 is narrower than the magnifier, so the origin is negative, -248; it is not
    // pulled back to 0.
    EXPECT_EQ(rig.windows.magnifier_origin, (platform::Point{256 - 492 - 12, 12}));
    EXPECT_EQ(rig.windows.magnifier_size, (std::pair<std::int32_t, std::int32_t>{492, 518}));
}

TEST(Sizes, ClampedFromAnySetting) {
    Config c;
    c.magnifier_zoom = 0;
    EXPECT_EQ(magnifier_geometry(c).zoom, 4);
    c.magnifier_zoom = 1;
    EXPECT_EQ(magnifier_geometry(c).zoom, 4);
    c.magnifier_zoom = 4;
    EXPECT_EQ(magnifier_geometry(c).source, 123);
    c.magnifier_zoom = 12;
    c.magnifier_size = 20;
    EXPECT_EQ(magnifier_geometry(c).source, 5);
    c.magnifier_size = 500;
    EXPECT_EQ(magnifier_geometry(c).source, 41);
    c.magnifier_size = INT32_MAX;
    c.magnifier_zoom = INT32_MAX;
    EXPECT_EQ(magnifier_geometry(c).size, kMaxConfiguredSize);
    EXPECT_EQ(magnifier_geometry(c).source, 5);
    c.magnifier_size = INT32_MIN;
    c.magnifier_zoom = INT32_MIN;
    EXPECT_EQ(magnifier_geometry(c).size, 0);
    EXPECT_EQ(magnifier_geometry(c).zoom, 4);
    c.window_width = INT32_MIN;
    EXPECT_EQ(window_width(c), 0);
    c.window_width = INT32_MAX;
    EXPECT_EQ(window_width(c), kMaxConfiguredSize);
    // Centred with fractions dropped: (1920 - 329) / 2 = 795 and (1080 - 284) / 2 = 398.
    EXPECT_EQ(main_window_origin({0, 0, 1920, 1080}, 329), (platform::Point{795, 398}));
}

}  // namespace
}  // namespace yat::picker
