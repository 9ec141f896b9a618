// The desktop window tree on wine's desktop, and the embedding's answer there:
// wine's desktop has no Progman window.
#include <windows.h>

#include <gtest/gtest.h>

#include <sstream>

#include "common/host_data/desktop_embedding.h"
#include "platform/desktop_tree.h"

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
    std::ostringstream err;
    auto placed = yat::host_data::embed_into_workerw(native_desktop_tree(), yat::Result<std::uintptr_t>(handle(w.top)),
                                                     {.sleep = [](auto) {}, .err = &err});
    ASSERT_FALSE(placed.ok());
    EXPECT_EQ(placed.error(), "未找到 Progman/Program Manager 桌面窗口");
}

}  // namespace
