// The desktop window tree on wine's desktop, and the embedding's answer there:
// wine's desktop has no Progman window; with the desktop stand-in
// (testing/win32/desktop_standin.cpp) it places windows, the web-page
// wallpaper's window of the window shell among them, in both layouts of the
// shell's WorkerW layer.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "host_data/desktop_embedding.h"
#include "platform/desktop_tree.h"
#include "platform/shell.h"
#include "platform/window.h"
#include "win32/standin_shell.h"

using namespace yat::platform;

namespace {

// A plain top-level window and a child of it, for the tree to find.
struct TestWindows {
    TestWindows() {
        WNDCLASSW wc{};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"YatTreeTest";
        RegisterClassW(&wc);
        top = CreateWindowExW(0, L"YatTreeTest", L"树 top", WS_POPUP, 10, 20, 300, 200, nullptr, nullptr, wc.hInstance, nullptr);
        child = CreateWindowExW(0, L"YatTreeTest", L"child", WS_CHILD, 5, 6, 50, 40, top, nullptr, wc.hInstance, nullptr);
    }
    ~TestWindows() { DestroyWindow(top); }
    HWND top, child;
};

WindowHandle handle(HWND h) { return reinterpret_cast<WindowHandle>(h); }

TEST(Win32DesktopTree, FindsReadsAndMovesWindows) {
    TestWindows w;
    DesktopTree& tree = native_desktop_tree();
    EXPECT_EQ(tree.find_window(std::string("YatTreeTest"), std::string("树 top")), handle(w.top));
    EXPECT_EQ(tree.find_window(std::string("YatTreeTest"), std::nullopt), handle(w.top));
    EXPECT_EQ(tree.find_window_ex(handle(w.top), 0, std::string("YatTreeTest"), std::nullopt), handle(w.child));
    // After a sibling of another class, as the searches behind the icons walk.
    HWND other = CreateWindowExW(0, L"STATIC", L"", WS_CHILD, 0, 0, 5, 5, w.top, nullptr, nullptr, nullptr);
    SetWindowPos(other, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    EXPECT_EQ(tree.find_window_ex(handle(w.top), handle(other), std::string("YatTreeTest"), std::nullopt), handle(w.child));
    EXPECT_EQ(tree.find_window_ex(handle(w.top), handle(w.child), std::string("YatTreeTest"), std::nullopt), 0u);
    EXPECT_EQ(tree.find_window_ex(handle(w.top), handle(other), std::nullopt, std::string("CHILD")), handle(w.child));
    DestroyWindow(other);
    EXPECT_EQ(tree.class_name(handle(w.top)), "YatTreeTest");
    EXPECT_EQ(tree.window_text(handle(w.top)), "树 top");
    EXPECT_EQ(tree.window_rect(handle(w.top)), (Rect{10, 20, 310, 220}));
    EXPECT_EQ(tree.parent(handle(w.child)), handle(w.top));
    bool found = false;
    EXPECT_TRUE(tree.enum_windows([&](WindowHandle h) { return !(found = h == handle(w.top)); }));
    EXPECT_TRUE(found);
    std::vector<WindowHandle> children;
    EXPECT_TRUE(tree.enum_child_windows(handle(w.top), [&](WindowHandle h) {
        children.push_back(h);
        return true;
    }));
    EXPECT_EQ(children, std::vector<WindowHandle>{handle(w.child)});
    EXPECT_TRUE(tree.set_window_pos(handle(w.child), 0, 7, 8, 20, 10, desktop::kNoZOrder | desktop::kNoActivate));
    EXPECT_EQ(tree.client_to_screen(handle(w.top), {7, 8}), (Point{17, 28}));
    const std::uint32_t style = tree.window_style(handle(w.top));
    EXPECT_TRUE(style & desktop::kStylePopup);
    EXPECT_EQ(tree.set_window_style(handle(w.top), style | desktop::kStyleVisible), style);
    EXPECT_TRUE(tree.is_window(handle(w.top)));
    EXPECT_FALSE(tree.is_window(0));
    const auto monitor = tree.monitor_info(tree.monitor_from_point({0, 0}, desktop::kDefaultToPrimary));
    ASSERT_TRUE(monitor);
    EXPECT_TRUE(monitor->primary);
    EXPECT_GT(monitor->monitor.right, monitor->monitor.left);
}

TEST(Win32DesktopTree, EmbeddingReportsTheMissingProgman) {
    TestWindows w;
    ASSERT_EQ(native_desktop_tree().find_window(std::string("Progman"), std::nullopt), 0u) << "wine's desktop has no Progman";
    auto placed = yat::host_data::embed_into_workerw(native_desktop_tree(), yat::Result<std::uintptr_t>(handle(w.top)),
                                                     {.sleep = [](auto) {}});
    ASSERT_FALSE(placed.ok());
    EXPECT_EQ(placed.failure().kind, yat::host_data::EmbedFailure::Kind::NoProgman);
}

using Standin = yat::testkit::StandinShell;

TEST(Win32DesktopTree, EmbeddingPlacesTheWindowInTheStandinShellsWorkerW) {
    struct Case {
        std::wstring layout;
        std::string_view label;
        int priority;
        bool child_of_progman;
    };
    const Case cases[] = {
        {L"progman", yat::host_data::kProgmanChildAfterView, 0, true},
        {L"top-level", yat::host_data::kNextTopLevelAfterView, 1, false},
    };
    DesktopTree& tree = native_desktop_tree();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.layout.begin(), c.layout.end()));
        Standin shell(c.layout);
        const HWND progman = shell.progman();
        ASSERT_TRUE(progman);
        TestWindows w;
        std::vector<yat::host_data::WorkerWCandidate> chosen;
        auto placed = yat::host_data::embed_into_workerw(
            tree, yat::Result<std::uintptr_t>(handle(w.top)),
            {.sleep = [&](auto) { shell.wait_for_layer(); },
             .chosen = [&](const yat::host_data::WorkerWCandidate& c) { chosen.push_back(c); }});
        ASSERT_TRUE(placed.ok()) << static_cast<int>(placed.failure().kind);
        const HWND worker = reinterpret_cast<HWND>(*placed);
        EXPECT_EQ(tree.class_name(*placed), "WorkerW");
        EXPECT_EQ(GetParent(w.top), worker);
        EXPECT_EQ(GetParent(worker) == progman, c.child_of_progman);
        EXPECT_EQ(FindWindowExW(worker, nullptr, L"SHELLDLL_DefView", nullptr), nullptr);
        ASSERT_EQ(chosen.size(), 1u);
        EXPECT_EQ(chosen[0].label, c.label);
        EXPECT_EQ(chosen[0].priority, c.priority);
        EXPECT_EQ(chosen[0].hwnd, *placed);
        RECT r{};
        GetWindowRect(w.top, &r);
        EXPECT_EQ(r.right - r.left, GetSystemMetrics(SM_CXSCREEN));
        // The window goes before its parent does.
        DestroyWindow(w.top);
        w.top = nullptr;
    }
}

}  // namespace

// The web-page wallpaper's window as its start-up makes it (undecorated, not
// resizable, no taskbar button, hidden until it covers the primary monitor,
// then shown without focus; a plain window here, as this build has no web
// engine), placed through the window shell's handle as start-up places it,
// lands in the stand-in's WorkerW over the monitor, on both layouts.
TEST(Win32DesktopTree, TheWebPageWallpapersWindowLandsInTheStandinShellsWorkerW) {
    DesktopTree& tree = native_desktop_tree();
    for (const std::wstring layout : {L"progman", L"top-level"}) {
        SCOPED_TRACE(std::string(layout.begin(), layout.end()));
        Standin shell(layout);
        ASSERT_TRUE(shell.progman());
        // The start-up's pause for the shell is real time: the layer stands
        // before, as a shell that has run a while has it.
        shell.make_layer();
        auto app = AppBuilder::default_builder().end_process_on_exit(false).build({"test.yat", "wallpaper_test", "1"});
        ASSERT_TRUE(app.ok());
        auto code = app->run_loop([&](AppHandle& h, const RunEvent& e) {
            if (e.kind != RunEvent::Kind::Ready) return;
            WindowSettings settings;
            settings.label = "wallpaper";
            settings.title = "yat_dynamic_wallpaper_web";
            settings.decorations = false;
            settings.resizable = false;
            settings.skip_taskbar = true;
            settings.focused = false;
            settings.visible = false;
            settings.webview = false;
            auto built = window_shell(h).build_window(settings);
            ASSERT_TRUE(built.ok()) << built.error();
            Window& window = **built;
            const auto monitor = yat::host_data::primary_monitor_rect(tree);
            ASSERT_TRUE(monitor.ok());
            ASSERT_TRUE(window.set_outer_position({double(monitor->left), double(monitor->top), true}).ok());
            ASSERT_TRUE(window.set_inner_size({double(monitor->width), double(monitor->height), true}).ok());
            ASSERT_TRUE(window.show().ok());
            // Placed on the loop as start-up places it, Progman's pause on a timer.
            yat::host_data::embed_into_workerw_later(
                h, tree, window, yat::host_data::kProgmanWakePause, {},
                [&tree, &window, h, m = *monitor](yat::host_data::EmbedResult<WindowHandle> placed) {
                    EXPECT_TRUE(placed.ok()) << "failure kind " << static_cast<int>(placed.failure().kind);
                    if (placed.ok()) {
                        const HWND native = reinterpret_cast<HWND>(window.native_handle().value());
                        const HWND worker = reinterpret_cast<HWND>(*placed);
                        EXPECT_EQ(GetParent(native), worker);
                        EXPECT_EQ(tree.class_name(*placed), "WorkerW");
                        EXPECT_EQ(FindWindowExW(worker, nullptr, L"SHELLDLL_DefView", nullptr), nullptr);
                        EXPECT_TRUE(GetWindowLongW(native, GWL_STYLE) & WS_CHILD);
                        EXPECT_TRUE(IsWindowVisible(native));
                        RECT r{};
                        GetWindowRect(native, &r);
                        EXPECT_EQ((Rect{r.left, r.top, r.right, r.bottom}),
                                  (Rect{m.left, m.top, m.left + m.width, m.top + m.height}));
                    }
                    h.exit(0);
                });
        });
        ASSERT_TRUE(code.ok()) << code.error();
    }
}
