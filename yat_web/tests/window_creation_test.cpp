// Building a window for a request: its geometry, settings, caption colours
// and the failures that end the request, in process over the simulated desktop.
#include "yat_web/window_creation.h"

#include <gtest/gtest.h>

#include "app_loop.h"
#include "platform/sim/sim_window_frame.h"

namespace yat::web {
namespace {

using namespace std::chrono_literals;
using testkit::Loop;
using testkit::open_request;

// With scaling on, the numbers are logical and are multiplied by 1.5: 900 by 700 becomes 1350 by
// 1050, and y 20 becomes 30. A coordinate that is not given falls back to the window's current
// one, so a missing x of 100 ends at 150 when scaled and stays 100 when not.
TEST(WindowGeometry, SizesAndPositionsInPhysicalOrLogicalUnits) {
    struct Case {
        bool scale;
        std::optional<std::int32_t> x, y;
        std::int64_t w, h;
        std::int32_t out_x, out_y;
    };
    // Windows start at (100, 100); the scale factor is 1.5.
    const Case cases[] = {
        {false, {}, {}, 900, 700, 100, 100},
        {true, {}, {}, 1350, 1050, 100, 100},
        {false, 10, {}, 900, 700, 10, 100},
        {true, {}, 20, 1350, 1050, 150, 30},  // the current x counts as logical
    };
    Loop loop;
    // Must be set before the windows are built, so that each of them starts with this factor.
    loop.desk().set_default_scale_factor(1.5);
    int n = 0;
    for (const auto& c : cases) {
        // Each case gets its own label, so the state read below belongs to the window just built.
        std::string label = "g" + std::to_string(n++);
        auto request = open_request();
        request.scale_to_screen = c.scale;
        request.x = c.x;
        request.y = c.y;
        bool ok = loop.on_loop([&] {
            auto window = loop.desk().build_window({.label = label});
            return window && apply_window_geometry(**window, request).ok();
        });
        ASSERT_TRUE(ok) << label;
        auto s = loop.desk().state(label);
        EXPECT_EQ(s->inner_width, c.w) << label;
        EXPECT_EQ(s->inner_height, c.h) << label;
        EXPECT_EQ(s->x, c.out_x) << label;
        EXPECT_EQ(s->y, c.out_y) << label;
    }
    // From here on the resize fails, and the error must be the fixed prefix followed by the
    // desktop's own text.
    loop.desk().fail("set_inner_size", "too big");
    std::string error = loop.on_loop([&] {
        auto window = loop.desk().build_window({.label = "gf"});
        return apply_window_geometry(**window, open_request()).error();
    });
    EXPECT_EQ(error, "无法设置窗口大小: too big");
}

// Makes one stage after another fail: building, web view set-up, showing and recording. Each
// attempt uses up a window number even if nothing was built, which is why the second attempt is
// looked up as yat-web-2 and the fourth as yat-web-4.
TEST(CreateWindow, FailuresEndTheRequestWithTheirTexts) {
    Loop loop;
    auto create = [&] { return loop.on_loop([&] { return create_window(loop.app(), open_request()); }); };

    loop.desk().fail("build_window", "no desktop");
    auto st = create();
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), "无法创建网页窗口: no desktop");
    // An earlier failure left in place would stop the next attempt before it reached its own
    // stage.
    loop.desk().clear_failures();

    loop.desk().fail("with_webview", "runtime missing");
    st = create();
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), "无法初始化 WebView2: runtime missing");
    bool closed = false;
    // The window may close a little after the error is returned, so this polls for up to 1000
    // times 10 ms, about ten seconds.
    for (int i = 0; i < 1000 && !closed; ++i) {
        closed = !loop.desk().state("yat-web-2");
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(closed) << "the half-made window is closed";
    loop.desk().clear_failures();

    loop.desk().fail("show", "hidden forever");
    st = create();
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), "无法显示网页窗口: hidden forever");
    loop.desk().clear_failures();

    // Poisoning makes the lock on the window records fail. The window has been built by then, but
    // it is recorded before it is shown, so it stays hidden.
    loop.state().windows.poison();
    st = create();
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), "窗口状态锁异常");
    auto unrecorded = loop.desk().state("yat-web-4");
    ASSERT_TRUE(unrecorded);
    EXPECT_FALSE(unrecorded->visible) << "built but never shown";
}

TEST(CreateWindow, AnEngineThatFailsLaterClosesTheWindow) {
    Loop loop;
    // The engine refuses the web view after the request was answered: the
    // window goes (and with it the host hears "close_win").
    loop.desk().fail("create_webview", "engine gone");
    auto st = loop.on_loop([&] { return create_window(loop.app(), open_request()); });
    // Creating the window succeeds here, unlike the with_webview failure above, because the
    // engine's refusal comes only after the result is returned.
    ASSERT_TRUE(st.ok()) << st.error();
    bool closed = false;
    for (int i = 0; i < 1000 && !closed; ++i) {
        closed = !loop.desk().state("yat-web-1");
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(closed);
}

TEST(CreateWindow, SettingsOfTheBuiltWindow) {
    Loop loop;
    // Most of these values are chosen to show up as a clear true or false in the built window.
    // Some change sense on the way: show_in_taskbar becomes skip_taskbar false, and transparent
    // sets both the window and its web view.
    auto request = open_request();
    request.show_in_taskbar = true;
    request.show_maximize_button = false;
    request.transparent = true;
    request.has_title_bar = false;
    request.always_on_top = true;
    ASSERT_TRUE(loop.on_loop([&] { return create_window(loop.app(), request); }).ok());
    auto s = loop.desk().state("yat-web-1");
    ASSERT_TRUE(s);
    // The window starts on a blank page; the requested address is kept in the record's navigation,
    // checked at the end.
    EXPECT_EQ(s->settings.url, "about:blank");
    EXPECT_EQ(s->settings.title, "yat_web");
    EXPECT_FALSE(s->settings.skip_taskbar);
    EXPECT_FALSE(s->settings.maximizable);
    EXPECT_FALSE(s->settings.visible) << "built hidden, shown after the web view is set up";
    EXPECT_TRUE(s->visible);
    EXPECT_TRUE(s->settings.transparent);
    EXPECT_TRUE(s->settings.webview_transparent);
    EXPECT_FALSE(s->settings.decorations);
    EXPECT_TRUE(s->always_on_top);
    EXPECT_TRUE(s->focused);
    // The lock has to be held while the record is used, since the reference below points into the
    // locked map. The result can be empty, hence the check.
    auto windows = loop.state().windows.lock();
    ASSERT_TRUE(windows);
    const WindowRecord& record = (*windows)->at("yat-web-1");
    EXPECT_TRUE(record.is_primary);
    EXPECT_TRUE(record.transparent);
    EXPECT_EQ(current_navigation_url(record.navigation).value(), "http://127.0.0.1:9/");
}

TEST(CreateWindow, CaptionColoursOnlyWithATitleBar) {
    Loop loop;
    // The order fixes the labels: the window without a title bar comes first as yat-web-1, the one
    // with it second as yat-web-2. Different win_flags keep the two requests apart.
    for (bool title_bar : {false, true}) {
        auto request = open_request();
        request.win_flag = title_bar ? "with" : "without";
        request.has_title_bar = title_bar;
        request.title_bar_background_color = "#112233";
        ASSERT_TRUE(loop.on_loop([&] { return create_window(loop.app(), request); }).ok());
    }
    auto caption = [&](const char* label) {
        // The colour is kept by the simulated frames under the native handle, not in the desktop's
        // own window state.
        return platform::sim::sim_frames().state(loop.desk().state(label)->native_handle)->caption_color;
    };
    EXPECT_EQ(caption("yat-web-1"), std::nullopt);
    // The bytes are reversed: #112233 has red 11, green 22 and blue 33, and the caption value
    // carries blue in the highest place, giving 0x332211.
    EXPECT_EQ(caption("yat-web-2"), std::optional<std::uint32_t>(0x332211));
}

}  // namespace
}  // namespace yat::web
