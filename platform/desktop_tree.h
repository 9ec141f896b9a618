#pragma once
// The desktop's window tree, in the terms of the Win32 calls that read and
// change it: finding windows by class and title, walking top-level windows
// and children in Z order, messages with a time-out, class names, rectangles,
// styles, parents, showing, positioning, monitors, the thread's DPI hosting
// behaviour and the thread's last error.
//
// A Win32 backend maps each method to the call named beside it (texts pass
// as UTF-16 through to_wide_nul). The simulated desktop (platform/sim/) keeps
// a tree of its own that tests build and read.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/geometry.h"
#include "platform/window_frame.h"

namespace yat::platform {

// 0 is the null window (and, in find_window_ex, "the desktop").
using WindowHandle = NativeWindowHandle;
using MonitorHandle = std::uintptr_t;

struct MonitorInfo {
    Rect monitor;  // rcMonitor
    Rect work;     // rcWork
    bool primary = false;
};

namespace desktop {
inline constexpr std::uint32_t kSpawnWorkerMessage = 0x052C;  // Progman: make the WorkerW layer
inline constexpr std::uint32_t kAbortIfHung = 0x0002;         // SMTO_ABORTIFHUNG
inline constexpr int kShow = 5;                               // SW_SHOW
inline constexpr int kHide = 0;                               // SW_HIDE
inline constexpr std::uint32_t kNoZOrder = 0x0004;            // SWP_NOZORDER
inline constexpr std::uint32_t kNoActivate = 0x0010;          // SWP_NOACTIVATE
inline constexpr std::uint32_t kFrameChanged = 0x0020;        // SWP_FRAMECHANGED
inline constexpr std::uint32_t kDefaultToPrimary = 0x0001;    // MONITOR_DEFAULTTOPRIMARY
inline constexpr int kDpiHostingMixed = 1;                    // DPI_HOSTING_BEHAVIOR_MIXED
inline constexpr std::uint32_t kStylePopup = 0x80000000;      // WS_POPUP
inline constexpr std::uint32_t kStyleChild = 0x40000000;      // WS_CHILD
inline constexpr std::uint32_t kStyleVisible = 0x10000000;    // WS_VISIBLE
inline constexpr std::size_t kClassNameUnits = 256;           // the class-name buffer, in UTF-16 units
}  // namespace desktop

class DesktopTree {
public:
    virtual ~DesktopTree() = default;

    // FindWindowW: a top-level window; an absent class or title matches any.
    virtual WindowHandle find_window(const std::optional<std::string>& class_name,
                                     const std::optional<std::string>& title) = 0;
    // FindWindowExW: the next child of `parent` (0: the top-level windows)
    // after `child_after` (0: from the first) in Z order that matches.
    virtual WindowHandle find_window_ex(WindowHandle parent, WindowHandle child_after,
                                        const std::optional<std::string>& class_name,
                                        const std::optional<std::string>& title) = 0;
    // EnumWindows: every top-level window in Z order until `visit` returns false.
    // False when the enumeration itself failed.
    virtual bool enum_windows(const std::function<bool(WindowHandle)>& visit) = 0;
    // EnumChildWindows over the direct children of `parent`, in Z order.
    virtual bool enum_child_windows(WindowHandle parent, const std::function<bool(WindowHandle)>& visit) = 0;
    // SendMessageTimeoutW: the message's result, or nothing when the call
    // failed or timed out (the last error says why).
    virtual std::optional<std::intptr_t> send_message_timeout(WindowHandle window, std::uint32_t message,
                                                              std::uintptr_t wparam, std::intptr_t lparam,
                                                              std::uint32_t flags, std::uint32_t timeout_ms) = 0;

    virtual bool is_window(WindowHandle window) = 0;                            // IsWindow
    // GetClassNameW into a buffer of kClassNameUnits: empty on failure.
    virtual std::string class_name(WindowHandle window) = 0;
    virtual std::string window_text(WindowHandle window) = 0;                   // GetWindowTextW
    virtual std::optional<Rect> window_rect(WindowHandle window) = 0;           // GetWindowRect (screen)
    virtual std::optional<Rect> client_rect(WindowHandle window) = 0;           // GetClientRect
    virtual std::optional<Point> client_to_screen(WindowHandle window, Point p) = 0;  // ClientToScreen
    virtual std::optional<Point> screen_to_client(WindowHandle window, Point p) = 0;  // ScreenToClient

    // ShowWindow: whether the window was visible before.
    virtual bool show_window(WindowHandle window, int command) = 0;
    virtual std::uint32_t window_style(WindowHandle window) = 0;  // GetWindowLongW(GWL_STYLE); 0 on failure
    // SetWindowLongW(GWL_STYLE): the previous style, 0 on failure.
    virtual std::uint32_t set_window_style(WindowHandle window, std::uint32_t style) = 0;
    // SetParent: the previous parent, 0 on failure. `parent` 0 makes it top-level.
    virtual WindowHandle set_parent(WindowHandle window, WindowHandle parent) = 0;
    virtual WindowHandle parent(WindowHandle window) = 0;  // GetParent
    // GetForegroundWindow: 0 when no window is in front (as while the
    // foreground changes). A desktop that cannot tell answers 0.
    virtual WindowHandle foreground_window() { return 0; }
    // SetWindowPos; x and y are in the parent's client coordinates.
    virtual bool set_window_pos(WindowHandle window, WindowHandle insert_after, std::int32_t x, std::int32_t y,
                                std::int32_t width, std::int32_t height, std::uint32_t flags) = 0;

    // SetThreadDpiHostingBehavior: the previous behaviour of the calling thread.
    virtual int set_thread_dpi_hosting_behavior(int behavior) = 0;
    virtual MonitorHandle monitor_from_point(Point p, std::uint32_t flags) = 0;        // MonitorFromPoint
    virtual std::optional<MonitorInfo> monitor_info(MonitorHandle monitor) = 0;         // GetMonitorInfoW

    // The calling thread's last error (SetLastError / GetLastError).
    virtual void set_last_error(std::uint32_t code) = 0;
    virtual std::uint32_t last_error() = 0;
};

// The tree of the desktop this process runs on.
DesktopTree& native_desktop_tree();

}  // namespace yat::platform
