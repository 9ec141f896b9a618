// The desktop's window tree through the Win32 calls each method names.
#include <windows.h>

#include <algorithm>
#include <iterator>

#include "platform/desktop_tree.h"
#include "platform/win32/win32_text.h"

namespace yat::platform {
namespace {

using win32::narrow;
using win32::widen;

// Looks up, inspects and rearranges the desktop's windows and monitors, mostly by passing each
// request straight to user32. Handles cross the interface as plain integers, converted by the two
// casts here, and text crosses as narrow strings, widened on the way in and narrowed on the way
// out. One shared object serves the callers and keeps no window state, so each answer is read from
// the system at the time of the call. Failed calls come back as an empty optional, zero or false.
HWND to_hwnd(WindowHandle w) { return reinterpret_cast<HWND>(w); }
WindowHandle of(HWND h) { return reinterpret_cast<WindowHandle>(h); }

// An absent text matches any (a null pointer to the call).
struct OptionalWide {
    explicit OptionalWide(const std::optional<std::string>& text) : present(text.has_value()) {
        if (text) wide = widen(*text);
    }
    // The pointer leads into this object, so it must outlive the call that uses it. A present but
    // empty text still gives a pointer and is not taken for an absent one.
    const wchar_t* get() const { return present ? wide.c_str() : nullptr; }
    bool present;
    std::wstring wide;
};

// `param` carries the address of the caller's std::function. That is sound because EnumWindows
// returns only after the last callback.
BOOL CALLBACK visit_window(HWND hwnd, LPARAM param) {
    return (*reinterpret_cast<const std::function<bool(WindowHandle)>*>(param))(of(hwnd)) ? TRUE : FALSE;
}

std::wstring class_of(HWND w) {
    wchar_t buffer[desktop::kClassNameUnits] = {};
    // GetClassNameW gives 0 on failure, which becomes an empty name.
    return std::wstring(buffer, static_cast<std::size_t>(std::max(0, GetClassNameW(w, buffer, std::size(buffer)))));
}

std::wstring text_of(HWND w) {
    // The extra unit is for the terminator: a title of 5 characters gets a buffer of 6,
    // GetWindowTextW returns 5, and the resize drops the terminator. The second count also trims
    // the text if the title got shorter in between.
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(w)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(w, text.data(), static_cast<int>(text.size()))));
    return text;
}

// Class names and titles match as FindWindowEx matches them: ignoring case.
bool same_text(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

// Always holds a value. The optional lets the rectangle methods return it directly, and lets
// monitor_info dereference it without a check.
std::optional<Rect> rect_of(const RECT& r) { return Rect{r.left, r.top, r.right, r.bottom}; }

// SetThreadDpiHostingBehavior is in Windows 10 1803 and later: looked up,
// so the program still starts where it is missing.
using DpiHostingFn = int(WINAPI*)(int);

class Win32DesktopTree : public DesktopTree {
public:
    WindowHandle find_window(const std::optional<std::string>& class_name, const std::optional<std::string>& title) override {
        const OptionalWide c(class_name), t(title);
        return of(FindWindowW(c.get(), t.get()));
    }
    WindowHandle find_window_ex(WindowHandle parent, WindowHandle child_after, const std::optional<std::string>& class_name,
                                const std::optional<std::string>& title) override {
        const OptionalWide c(class_name), t(title);
        if (child_after == 0) return of(FindWindowExW(to_hwnd(parent), nullptr, c.get(), t.get()));
        // Walked here: wine's FindWindowExW finds nothing after a window of
        // another class (the icon view before the WorkerW layer).
        for (HWND w = GetWindow(to_hwnd(child_after), GW_HWNDNEXT); w; w = GetWindow(w, GW_HWNDNEXT)) {
            if (c.present && !same_text(class_of(w), c.wide)) continue;
            if (t.present && !same_text(text_of(w), t.wide)) continue;
            return of(w);
        }
        return 0;
    }
    bool enum_windows(const std::function<bool(WindowHandle)>& visit) override {
        // EnumWindows also returns FALSE when the callback stops it. An old error code left on the
        // thread would make such a stop look like a failure.
        SetLastError(0);
        // FALSE with no error: the visit ended it.
        return EnumWindows(visit_window, reinterpret_cast<LPARAM>(&visit)) || GetLastError() == 0;
    }
    bool enum_child_windows(WindowHandle parent, const std::function<bool(WindowHandle)>& visit) override {
        // EnumChildWindows walks grandchildren too: the direct children come from GW_CHILD / GW_HWNDNEXT.
        if (!IsWindow(to_hwnd(parent))) return false;
        // The next sibling is looked up from `child` after the visit returns, so a visit must not
        // destroy the window or give it another parent.
        for (HWND child = GetWindow(to_hwnd(parent), GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
            if (!visit(of(child))) break;
        }
        // A walk ended early by the visit counts as success, as in enum_windows.
        return true;
    }
    std::optional<std::intptr_t> send_message_timeout(WindowHandle window, std::uint32_t message, std::uintptr_t wparam,
                                                      std::intptr_t lparam, std::uint32_t flags, std::uint32_t timeout_ms) override {
        DWORD_PTR result = 0;
        // An empty result means a timeout or a failed send; a window that answers 0 gives an
        // optional holding 0.
        if (!SendMessageTimeoutW(to_hwnd(window), message, wparam, lparam, flags, timeout_ms, &result)) return std::nullopt;
        return static_cast<std::intptr_t>(result);
    }
    bool is_window(WindowHandle window) override { return IsWindow(to_hwnd(window)) != 0; }
    std::string class_name(WindowHandle window) override {
        wchar_t buffer[desktop::kClassNameUnits] = {};
        const int n = GetClassNameW(to_hwnd(window), buffer, static_cast<int>(desktop::kClassNameUnits));
        return n > 0 ? narrow(std::wstring_view(buffer, static_cast<std::size_t>(n))) : std::string();
    }
    std::string window_text(WindowHandle window) override {
        std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(to_hwnd(window))) + 1, L'\0');
        text.resize(static_cast<std::size_t>(GetWindowTextW(to_hwnd(window), text.data(), static_cast<int>(text.size()))));
        return narrow(text);
    }
    std::optional<Rect> window_rect(WindowHandle window) override {
        RECT r{};
        if (!GetWindowRect(to_hwnd(window), &r)) return std::nullopt;
        return rect_of(r);
    }
    std::optional<Rect> client_rect(WindowHandle window) override {
        // Client coordinates start at the window's own client corner, so left and top are 0 and
        // right and bottom are the size. window_rect gives screen coordinates instead.
        RECT r{};
        if (!GetClientRect(to_hwnd(window), &r)) return std::nullopt;
        return rect_of(r);
    }
    std::optional<Point> client_to_screen(WindowHandle window, Point p) override {
        POINT pt{p.x, p.y};
        if (!ClientToScreen(to_hwnd(window), &pt)) return std::nullopt;
        return Point{pt.x, pt.y};
    }
    std::optional<Point> screen_to_client(WindowHandle window, Point p) override {
        POINT pt{p.x, p.y};
        if (!ScreenToClient(to_hwnd(window), &pt)) return std::nullopt;
        return Point{pt.x, pt.y};
    }
    // ShowWindow reports whether the window was visible before, not whether the call worked.
    bool show_window(WindowHandle window, int command) override { return ShowWindow(to_hwnd(window), command) != 0; }
    std::uint32_t window_style(WindowHandle window) override {
        return static_cast<std::uint32_t>(GetWindowLongW(to_hwnd(window), GWL_STYLE));
    }
    std::uint32_t set_window_style(WindowHandle window, std::uint32_t style) override {
        // Returns the previous style. As 0 can be a real style or a failure, a caller that must
        // know clears the last error first and reads it afterwards.
        return static_cast<std::uint32_t>(SetWindowLongW(to_hwnd(window), GWL_STYLE, static_cast<LONG>(style)));
    }
    WindowHandle set_parent(WindowHandle window, WindowHandle parent) override {
        // Returns the previous parent. SetParent leaves WS_CHILD and WS_POPUP as they were, so the
        // caller changes those styles itself.
        return of(SetParent(to_hwnd(window), to_hwnd(parent)));
    }
    WindowHandle parent(WindowHandle window) override { return of(GetParent(to_hwnd(window))); }
    bool set_window_pos(WindowHandle window, WindowHandle insert_after, std::int32_t x, std::int32_t y, std::int32_t width,
                        std::int32_t height, std::uint32_t flags) override {
        return SetWindowPos(to_hwnd(window), to_hwnd(insert_after), x, y, width, height, flags) != 0;
    }
    int set_thread_dpi_hosting_behavior(int behavior) override {
        // Looked up on the first call and kept, including a null result.
        static const auto fn = reinterpret_cast<DpiHostingFn>(
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "SetThreadDpiHostingBehavior")));
        return fn ? fn(behavior) : -1;  // DPI_HOSTING_BEHAVIOR_INVALID
    }
    MonitorHandle monitor_from_point(Point p, std::uint32_t flags) override {
        return reinterpret_cast<MonitorHandle>(MonitorFromPoint(POINT{p.x, p.y}, flags));
    }
    std::optional<MonitorInfo> monitor_info(MonitorHandle monitor) override {
        MONITORINFO info{};
        // GetMonitorInfoW fails unless the size is filled in first.
        info.cbSize = sizeof info;
        if (!GetMonitorInfoW(reinterpret_cast<HMONITOR>(monitor), &info)) return std::nullopt;
        return MonitorInfo{*rect_of(info.rcMonitor), *rect_of(info.rcWork), (info.dwFlags & MONITORINFOF_PRIMARY) != 0};
    }
    void set_last_error(std::uint32_t code) override { SetLastError(code); }
    // The code belongs to the calling thread and later Win32 calls may overwrite it, so read it
    // right after the call in question.
    std::uint32_t last_error() override { return GetLastError(); }
};

}  // namespace

DesktopTree& native_desktop_tree() {
    static Win32DesktopTree tree;
    return tree;
}

}  // namespace yat::platform
