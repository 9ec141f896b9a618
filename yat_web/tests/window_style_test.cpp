/*
 * Checks how a window's frame is styled: caption and border bits, caption colours, title bar icon
 * and buttons. FakeWindow passes decoration, maximize and minimize changes on to a
 * SimWindowFrames, and the border and colour functions under test write to the same frames through
 * the window's native handle. The tests then read the result from the frame state and from the
 * fake's own fields. Failures can be planted at two levels, by call name in the window and by
 * FrameCall in the frames, which lets a test stop a function between two of its steps.
 */
#include "yat_web/window_style.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "platform/sim/sim_window_frame.h"
#include "yat_web/icon_image.h"
#include "testing/image_files.h"
#include "testing/planted_files.h"
#include "testing/temp_folder.h"

namespace yat::web {
namespace {

namespace fs = std::filesystem;
namespace ws = platform::window_style;
using platform::sim::FrameCall;
using platform::sim::SimWindowFrames;
using testkit::bitmap_1x1_32;
using testkit::ico_bytes;
using testkit::png_bytes;

// A window of the shell as far as styling sees it: shell settings, a native
// frame in the simulated frames, and a failure switch per call.
class FakeWindow : public platform::Window {
public:
    // Registers a frame with all three initial style flags on, so tests that take something away
    // have something to remove. The frames must outlive the window, which keeps a reference to
    // them.
    explicit FakeWindow(SimWindowFrames& frames) : Window("yat-web-1", {}, false), frames_(frames) {
        handle_ = frames_.add_window(platform::sim::initial_style(true, true, true));
    }
    // An entry makes each call of that name fail until it is erased.
    std::map<std::string, std::string> failures;  // call name -> error text
    bool decorations = true, maximizable = true, minimizable = true, closable = true;
    std::optional<platform::Icon> icon;
    // Filled before the failure check, so calls that fail are listed too.
    std::vector<std::string> calls;

    // For the tests themselves: unlike the native_handle call it leaves no trace in calls and
    // can't be made to fail.
    platform::NativeWindowHandle handle() const { return handle_; }

protected:
    double scale_factor_impl() override { return 1.0; }

    Status set_inner_size_impl(platform::PhysicalSize) override { return ok_status(); }
    Result<platform::PhysicalPosition> outer_position_impl() override { return platform::PhysicalPosition{}; }
    Status set_outer_position_impl(platform::PhysicalPosition) override { return ok_status(); }
    Status set_always_on_top_impl(bool) override { return ok_status(); }
    Status set_skip_taskbar_impl(bool) override { return ok_status(); }
    Status show_impl() override { return ok_status(); }
    Status unminimize_impl() override { return ok_status(); }
    Status set_focus_impl() override { return ok_status(); }
    Status set_title_impl(const std::string&) override { return ok_status(); }
    Status maximize_impl() override { return ok_status(); }
    Status unmaximize_impl() override { return ok_status(); }
    Status set_decorations_impl(bool on) override {
        return step("set_decorations", [&] {
            decorations = on;
            frames_.apply_decorations(handle_, on);
        });
    }
    Status set_maximizable_impl(bool on) override {
        return step("set_maximizable", [&] {
            maximizable = on;
            frames_.apply_maximizable(handle_, on);
        });
    }
    Status set_minimizable_impl(bool on) override {
        return step("set_minimizable", [&] {
            minimizable = on;
            frames_.apply_minimizable(handle_, on);
        });
    }
    // Changes the field and not the frame, so tests check the close box through closable instead
    // of the style bits.
    Status set_closable_impl(bool on) override {
        return step("set_closable", [&] { closable = on; });
    }
    Status set_icon_impl(const platform::Icon& i) override {
        return step("set_icon", [&] { icon = i; });
    }
    // Not built on step, as it has a value to return, but it follows the same order: record the
    // call, then look for a planted failure.
    Result<std::uintptr_t> native_handle_impl() override {
        calls.push_back("native_handle");
        if (auto f = failures.find("native_handle"); f != failures.end()) return make_error(f->second);
        return handle_;
    }
    Status close_impl() override { return ok_status(); }
    Status with_webview_impl(WebViewWork, WebViewFailed) override { return ok_status(); }

private:
    // Records the call, then checks for a planted failure, and applies the change last. A failing
    // call therefore leaves both the field and the frame as they were.
    template <class F>
    Status step(const std::string& name, F apply) {
        calls.push_back(name);
        if (auto f = failures.find(name); f != failures.end()) return make_error(f->second);
        apply();
        return ok_status();
    }
    SimWindowFrames& frames_;
    platform::NativeWindowHandle handle_ = 0;
};

// Stands in for the shell where the icon code asks for the program's own icon. Building a window
// fails and finding one gives null, as no test here needs either.
class FakeShell : public platform::WindowShell {
public:
    // Empty means a program without an icon of its own.
    std::optional<platform::Icon> own_icon;
    Result<std::shared_ptr<platform::Window>> build_window(const platform::WindowSettings&) override {
        return make_error("not here");
    }
    std::shared_ptr<platform::Window> find_window(const std::string&) override { return nullptr; }
    std::optional<platform::Icon> default_window_icon() override { return own_icon; }
};

class WindowStyleTest : public ::testing::Test {
protected:
    std::uint32_t style() { return frames_.state(window_.handle())->style; }
    // A copy taken at the time of the call, so it has to be fetched again after a further change.
    platform::sim::SimFrameState frame() { return *frames_.state(window_.handle()); }

    // Declared before window_, whose constructor already adds a frame to it.
    SimWindowFrames frames_;
    FakeWindow window_{frames_};
    FakeShell shell_;
};

TEST(ParseColor, BothFormsAndRejects) {
    // The bytes change places: red a0 goes to the lowest byte and blue c2 to the third, giving
    // 0x00C2B1A0. Letter case makes no difference, nor does a missing '#'.
    EXPECT_EQ(*parse_color("#a0B1c2"), 0x00C2B1A0u);
    EXPECT_EQ(*parse_color("a0B1c2"), 0x00C2B1A0u);
    EXPECT_EQ(*parse_color("#FF8000"), 0x000080FFu);
    // Seven characters pass only with a leading '#', so "1234567" fails, and "##12345" fails
    // because its second '#' is no hex digit. Spaces are not trimmed.
    for (std::string bad : {"#12345", "1234567", "12345G", "", "#", "##12345", "red", "#12345 "})
        EXPECT_EQ(parse_color(bad).error(), "颜色必须是 #RRGGBB 或 RRGGBB") << bad;
}

TEST_F(WindowStyleTest, TitleBarAndBorderTable) {
    struct Case {
        bool title_bar, border;
        // WS_CAPTION includes the WS_BORDER bit, so the mask also shows a plain border: without a
        // title bar but with a border, kBorder and kThickFrame remain.
        std::uint32_t frame_bits;  // of WS_CAPTION | WS_THICKFRAME
        bool decorations;
    };
    const Case cases[] = {
        {true, false, ws::kCaption | ws::kThickFrame, true},  // border flag unused with a title bar
        {true, true, ws::kCaption | ws::kThickFrame, true},
        {false, false, 0, false},
        {false, true, ws::kBorder | ws::kThickFrame, false},
    };
    for (const auto& c : cases) {
        // Start from the other extreme each time so every bit must be set by the step.
        ASSERT_TRUE(apply_border_and_title_bar(window_, frames_, !c.border, !c.title_bar).ok());
        ASSERT_TRUE(apply_border_and_title_bar(window_, frames_, c.border, c.title_bar).ok());
        EXPECT_EQ(style() & (ws::kCaption | ws::kThickFrame), c.frame_bits) << c.title_bar << c.border;
        EXPECT_EQ(window_.decorations, c.decorations);
        EXPECT_TRUE(style() & ws::kMaximizeBox);  // other bits untouched
    }
}

// The failures follow the function's steps: the shell's decorations, then the native handle, then
// the frame. The first step's text depends on whether the title bar was to be shown or hidden.
// Nothing is rolled back when a later step fails.
TEST_F(WindowStyleTest, TitleBarFailuresNameTheStep) {
    window_.failures["set_decorations"] = "shell says no";
    EXPECT_EQ(apply_border_and_title_bar(window_, frames_, false, true).error(), "无法显示窗口标题栏: shell says no");
    EXPECT_EQ(apply_border_and_title_bar(window_, frames_, false, false).error(), "无法隐藏窗口标题栏: shell says no");
    window_.failures.clear();

    window_.failures["native_handle"] = "no handle";
    EXPECT_EQ(apply_border_and_title_bar(window_, frames_, true, false).error(), "无法获取窗口句柄: no handle");
    EXPECT_FALSE(window_.decorations);  // what the shell did stays
    window_.failures.clear();

    frames_.fail(window_.handle(), FrameCall::RefreshFrame, "Access is denied.");
    EXPECT_EQ(apply_border_and_title_bar(window_, frames_, true, false).error(),
              "无法更新窗口边框样式: Access is denied.");
    // The refresh failed after the new style bits had been written, so the frame already has the
    // border without a caption.
    EXPECT_EQ(style() & (ws::kCaption | ws::kThickFrame), ws::kBorder | ws::kThickFrame);
}

TEST_F(WindowStyleTest, CaptionColoursAtCreationAndOnReuse) {
    // Nothing given at creation: the window is not even asked for its handle.
    window_.failures["native_handle"] = "gone";
    EXPECT_TRUE(set_title_bar_colors(window_, frames_, std::nullopt, std::nullopt).ok());
    // The reuse path asks for the handle even when there is no colour to set, so the same missing
    // handle is an error here.
    EXPECT_EQ(update_title_bar_colors(window_, frames_, std::nullopt, std::nullopt).error(), "无法获取窗口句柄: gone");
    window_.failures.clear();

    // One colour with '#' and one without, to show that both settings accept either form: "102030"
    // becomes 0x00302010.
    ASSERT_TRUE(set_title_bar_colors(window_, frames_, "#a0B1c2", "102030").ok());
    EXPECT_EQ(frame().caption_color, 0x00C2B1A0u);
    EXPECT_EQ(frame().text_color, 0x00302010u);

    // A colour not given is left as it is.
    ASSERT_TRUE(update_title_bar_colors(window_, frames_, std::nullopt, "#FFFFFF").ok());
    EXPECT_EQ(frame().caption_color, 0x00C2B1A0u);
    EXPECT_EQ(frame().text_color, 0x00FFFFFFu);
}

// The background is set before the text colour. If the text colour fails, the new background
// stays; if the background fails, the text colour is not tried.
TEST_F(WindowStyleTest, CaptionColourFailuresKeepWhatWasApplied) {
    frames_.fail(window_.handle(), FrameCall::TextColor, "E_INVALIDARG");
    EXPECT_EQ(set_title_bar_colors(window_, frames_, "#010203", "#040506").error(), "无法设置标题栏文字颜色: E_INVALIDARG");
    EXPECT_EQ(frame().caption_color, 0x00030201u);
    // Same failure as above, but the update words its error differently from the creation path.
    EXPECT_EQ(update_title_bar_colors(window_, frames_, std::nullopt, "#040506").error(),
              "无法更新标题栏文字颜色: E_INVALIDARG");
    frames_.clear_failure(window_.handle(), FrameCall::TextColor);

    // A failing background skips the text colour.
    frames_.fail(window_.handle(), FrameCall::CaptionColor, "E_FAIL");
    EXPECT_EQ(set_title_bar_colors(window_, frames_, "#111111", "#222222").error(), "无法设置标题栏背景颜色: E_FAIL");
    // Still empty because the text colour's earlier attempts in this test failed as well.
    EXPECT_FALSE(frame().text_color.has_value());

    // The planted caption failure is still on but isn't met, as no background is given. The
    // parser's message comes through without a prefix.
    EXPECT_EQ(set_title_bar_colors(window_, frames_, std::nullopt, "red").error(), "颜色必须是 #RRGGBB 或 RRGGBB");
}

// --- icons ---------------------------------------------------------------------

class TitleBarIconTest : public WindowStyleTest {
protected:
    // The stream is a temporary and closes at the end of its statement, so the bytes are in the
    // file before the path is returned. Binary mode keeps them unchanged.
    fs::path file(const std::string& name, const std::string& bytes) {
        std::ofstream(dir_ / name, std::ios::binary) << bytes;
        return dir_ / name;
    }
    // Must stay ahead of dir_, which is initialised from it.
    yat::testkit::TempFolder temp_{"icon"};
    fs::path dir_ = temp_.path();
};

TEST_F(TitleBarIconTest, PngIcoNotAnImageAndNone) {
    const std::vector<unsigned char> px = {9, 8, 7, 6};
    ASSERT_TRUE(apply_title_bar_icon(shell_, window_, file("a.png", png_bytes(1, 1, px))).ok());
    EXPECT_EQ(window_.icon->rgba, px);

    // Named .png but holding ICO data: the content decides.
    ASSERT_TRUE(apply_title_bar_icon(shell_, window_, file("b.png", ico_bytes({{1, 1, 32, bitmap_1x1_32()}}))).ok());
    EXPECT_EQ(window_.icon->rgba, (std::vector<unsigned char>{0x10, 0x20, 0x30, 0x80}));

    for (const auto& bad : {file("c.ico", "plain text"), file("d.png", "")}) {
        auto r = apply_title_bar_icon(shell_, window_, bad);
        ASSERT_FALSE(r.ok());
        // rfind with position 0 tests for a prefix, leaving open the wording of the reason that
        // follows.
        EXPECT_EQ(r.error().rfind("无法读取标题栏图标: ", 0), 0u) << r.error();
        // Four bytes are one RGBA pixel, the size of the 1 x 1 icon set before.
        EXPECT_EQ(window_.icon->rgba.size(), 4u);  // the window keeps its icon
    }
    EXPECT_EQ(apply_title_bar_icon(shell_, window_, dir_ / "missing.png").error().rfind("无法读取标题栏图标: ", 0), 0u);

    // No path and a program without an icon of its own: nothing changes.
    ASSERT_TRUE(apply_title_bar_icon(shell_, window_, std::nullopt).ok());
    EXPECT_EQ(window_.icon->rgba.size(), 4u);
    // With one, it replaces the icon an earlier request set.
    shell_.own_icon = platform::Icon{std::vector<unsigned char>(2 * 2 * 4, 0xAB), 2, 2};
    // Here a missing path means "back to the program's icon". That icon is 2 x 2, so the width
    // tells it apart from the 1 x 1 icon in place until now.
    ASSERT_TRUE(apply_title_bar_icon(shell_, window_, std::nullopt).ok());
    EXPECT_EQ(window_.icon->width, 2u);
}

// None of these can be read like an ordinary file, and a plain read of a FIFO would wait for a
// writer. The read must give up at once, since it would otherwise hold up the window.
TEST_F(TitleBarIconTest, PlantedFilesAreReadFailuresAtOnce) {
    using yat::testkit::Planted;
    const std::pair<Planted, const char*> rows[] = {
        {Planted::Fifo, "Invalid argument"},
        {Planted::Folder, "Is a directory"},
        {Planted::Huge, "File too large"},
        {Planted::EndlessLink, "Invalid argument"},
    };
    // All rows use this one path, so what stands at the path is what differs and not its name.
    const fs::path path = dir_ / "icon.png";
    const auto png = png_bytes(1, 1, {9, 8, 7, 6});
    for (const auto& [kind, reason] : rows) {
        yat::testkit::plant(kind, path, png);
        // Guards the test itself: an empty result means the call didn't return in time, and the
        // next line reports that as a failure instead of hanging.
        auto r = yat::testkit::without_blocking(path, [&] { return apply_title_bar_icon(shell_, window_, path); });
        ASSERT_TRUE(r) << planted_name(kind) << " blocked the window";
        // The prefix is followed by the system's own error text, so the reason has to match in
        // full.
        EXPECT_EQ(r->error(), std::string("无法读取标题栏图标: ") + reason) << planted_name(kind);
    }
    EXPECT_EQ(apply_title_bar_icon(shell_, window_, dir_ / "missing.png").error(),
              "无法读取标题栏图标: No such file or directory");
}

// The same refusal gets two texts, one for setting an icon from a file and one for going back to
// the program's icon. The second needs own_icon to be set, as the window isn't asked to change its
// icon without it.
TEST_F(TitleBarIconTest, ShellRefusingTheIcon) {
    window_.failures["set_icon"] = "bad icon";
    EXPECT_EQ(apply_title_bar_icon(shell_, window_, file("a.png", png_bytes(1, 1, {1, 2, 3, 4}))).error(),
              "无法更新标题栏图标: bad icon");
    shell_.own_icon = platform::Icon{std::vector<unsigned char>(4, 1), 1, 1};
    EXPECT_EQ(apply_title_bar_icon(shell_, window_, std::nullopt).error(), "无法恢复默认标题栏图标: bad icon");
}

// Button failures are logged and not returned, so they can't stop the window from being shown.
// With the first and third calls failing, all three are still made in order and two lines are
// logged.
TEST_F(WindowStyleTest, ButtonsAreAllAskedAndFailuresLogged) {
    window_.failures["set_maximizable"] = "max failed";
    window_.failures["set_closable"] = "close failed";
    std::vector<std::string> log;
    apply_title_bar_buttons(window_, {false, false, false}, [&](const std::string& line) { log.push_back(line); });
    EXPECT_EQ(window_.calls, (std::vector<std::string>{"set_maximizable", "set_minimizable", "set_closable"}));
    EXPECT_EQ(log, (std::vector<std::string>{"窗口标题栏按钮更新失败，已继续显示窗口: max failed",
                                             "窗口标题栏按钮更新失败，已继续显示窗口: close failed"}));
    // The call between the two failing ones took effect, so one failure does not hold back the
    // next button.
    EXPECT_FALSE(style() & ws::kMinimizeBox);
    EXPECT_TRUE(style() & ws::kMaximizeBox);  // its call failed

    window_.failures.clear();
    // A null logger is accepted. The planted failures are gone by now, so the close call goes
    // through this time.
    apply_title_bar_buttons(window_, {true, false, false}, nullptr);  // logging off
    EXPECT_TRUE(style() & ws::kMaximizeBox);
    EXPECT_FALSE(window_.closable);  // the close box is disabled, not removed
    EXPECT_TRUE(style() & ws::kSystemMenu);
}

}  // namespace
}  // namespace yat::web
