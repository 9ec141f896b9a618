#pragma once
// One top-level Win32 window behind both kinds the backend builds: painted
// popups (platform/popup_window.h) and the window shell's plain windows. One
// window procedure serves both: painting through the message handler when
// one is set, the child controls' notifications, and the end of the window.
#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/shell.h"
#include "platform/window.h"

namespace yat::platform::win32 {

class Win32Controls;

// What CreateWindowExW is given.
struct CreateParams {
    std::wstring class_name;
    // The class's background brush; nullptr for windows that paint it all.
    HBRUSH background = nullptr;
    HICON class_icon = nullptr;
    std::wstring title;
    DWORD style = WS_POPUP;
    DWORD ex_style = 0;
    int x = CW_USEDEFAULT;
    int y = CW_USEDEFAULT;
    int width = CW_USEDEFAULT;
    int height = CW_USEDEFAULT;
    HWND owner = nullptr;
};

// The thread check of windows on this application's loop.
WindowHost loop_host(const AppHandle& app);

class Win32Window : public Window, public std::enable_shared_from_this<Win32Window> {
public:
    Win32Window(const AppHandle& app, std::string label);
    ~Win32Window() override;

    Status create(const CreateParams& params);
    HWND hwnd() const { return hwnd_; }
    // Takes the icon (WM_SETICON, small and big); the window frees it.
    void adopt_icon(HICON icon);
    // Kept below its siblings whatever is raised (WM_WINDOWPOSCHANGING).
    void keep_at_bottom(bool on);
    // Runs once the window is gone, after the handler's Destroyed.
    void on_destroyed(std::function<void()> hook) { destroyed_hook_ = std::move(hook); }

    LRESULT on_message(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
    void edit_double_clicked(int id);

protected:
    double scale_factor_impl() override;
    Status set_inner_size_impl(PhysicalSize size) override;
    Result<PhysicalPosition> outer_position_impl() override;
    Status set_outer_position_impl(PhysicalPosition p) override;
    Status set_always_on_top_impl(bool on) override;
    Status set_skip_taskbar_impl(bool skip) override;
    Status show_impl() override;
    Status unminimize_impl() override;
    Status set_focus_impl() override;
    Status set_title_impl(const std::string& title) override;
    Status maximize_impl() override;
    Status unmaximize_impl() override;
    Status set_decorations_impl(bool on) override;
    Status set_maximizable_impl(bool on) override;
    Status set_minimizable_impl(bool on) override;
    Status set_closable_impl(bool on) override;
    Status set_icon_impl(const Icon& icon) override;
    Result<std::uintptr_t> native_handle_impl() override;
    Status close_impl() override;
    Status with_webview_impl(WebViewWork, WebViewFailed) override;
    Result<std::shared_ptr<Controls>> controls_impl() override;

    Status set_message_handler_impl(MessageHandler handler) override;
    Status show_no_activate_impl() override;
    Status hide_impl() override;
    Status minimize_impl() override;
    Status set_topmost_bounds_impl(Point origin, std::int32_t width, std::int32_t height) override;
    Status invalidate_impl() override;
    Status capture_mouse_impl() override;
    Status release_mouse_impl() override;
    Status begin_system_move_impl() override;
    Status create_edit_impl(int id, const Rect& rect) override;
    Status set_edit_text_impl(int id, const std::string& utf8) override;
    Result<std::string> edit_text_impl(int id) override;
    Status select_all_and_copy_impl(int id) override;

private:
    Status live() const;
    Status show_window(int how);  // ShowWindow
    Status set_style_bits(int which, LONG_PTR bits, bool on);
    void deliver(WindowMessage& m);
    void paint();
    void destroyed();

    std::weak_ptr<ShellLoop> loop_;  // the loop may keep its windows in its state
    MessageHandler handler_;
    std::shared_ptr<Win32Controls> controls_;
    std::function<void()> destroyed_hook_;
    HWND hwnd_ = nullptr;
    HICON icon_ = nullptr;
    HFONT edit_font_ = nullptr;
    bool at_bottom_ = false;
};

}  // namespace yat::platform::win32
