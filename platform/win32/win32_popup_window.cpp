// Painted popup windows on Win32: CreateWindowExW with WS_POPUP, a window
// procedure that turns messages into the window base's messages (painting
// into a memory DC first, so the picture never flickers), and EDIT controls
// for the edit boxes.
#include <windows.h>
#include <windowsx.h>

#include <map>
#include <memory>
#include <set>

#include "platform/popup_window.h"
#include "platform/shell.h"
#include "platform/win32/win32_canvas.h"
#include "platform/win32/win32_text.h"

namespace yat::platform::win32 {
namespace {

constexpr const wchar_t* kWindowProperty = L"YatWindow";
constexpr const wchar_t* kEditProcProperty = L"YatEditProc";

class PopupWindow32 : public Window, public std::enable_shared_from_this<PopupWindow32> {
public:
    PopupWindow32(AppHandle app, std::string label, WindowHost host, PopupSettings settings)
        : Window(std::move(label), std::move(host), false), app_(std::move(app)), settings_(std::move(settings)) {}
    ~PopupWindow32() override {
        if (hwnd_) {
            RemovePropW(hwnd_, kWindowProperty);  // no messages reach a window being destroyed
            DestroyWindow(hwnd_);
        }
        if (icon_) DestroyIcon(icon_);
        if (edit_font_) DeleteObject(edit_font_);
    }

    Status create();
    LRESULT on_message(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
    void edit_double_clicked(int id) {
        WindowMessage m;
        m.kind = WindowMessage::Kind::EditDoubleClick;
        m.edit_id = id;
        deliver(m);
    }
    HWND hwnd() const { return hwnd_; }

protected:
    double scale_factor_impl() override { return GetDpiForWindow(hwnd_) / 96.0; }
    Status set_inner_size_impl(PhysicalSize size) override {
        return checked(SetWindowPos(hwnd_, nullptr, 0, 0, static_cast<int>(size.width), static_cast<int>(size.height),
                                    SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE));
    }
    Result<PhysicalPosition> outer_position_impl() override {
        RECT r{};
        if (!GetWindowRect(hwnd_, &r)) return os_error(GetLastError());
        return PhysicalPosition{r.left, r.top};
    }
    Status set_outer_position_impl(PhysicalPosition p) override {
        return checked(SetWindowPos(hwnd_, nullptr, p.x, p.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE));
    }
    Status set_always_on_top_impl(bool on) override {
        return checked(SetWindowPos(hwnd_, on ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE));
    }
    Status set_skip_taskbar_impl(bool skip) override { return set_style_bits(GWL_EXSTYLE, WS_EX_TOOLWINDOW, skip); }
    Status show_impl() override {
        ShowWindow(hwnd_, SW_SHOW);
        return ok_status();
    }
    Status unminimize_impl() override {
        ShowWindow(hwnd_, SW_RESTORE);
        return ok_status();
    }
    Status set_focus_impl() override { return checked(SetForegroundWindow(hwnd_)); }
    Status set_title_impl(const std::string& title) override { return checked(SetWindowTextW(hwnd_, widen(title).c_str())); }
    Status maximize_impl() override {
        ShowWindow(hwnd_, SW_MAXIMIZE);
        return ok_status();
    }
    Status unmaximize_impl() override {
        ShowWindow(hwnd_, SW_RESTORE);
        return ok_status();
    }
    Status set_decorations_impl(bool on) override { return set_style_bits(GWL_STYLE, WS_CAPTION | WS_THICKFRAME, on); }
    Status set_maximizable_impl(bool on) override { return set_style_bits(GWL_STYLE, WS_MAXIMIZEBOX, on); }
    Status set_minimizable_impl(bool on) override { return set_style_bits(GWL_STYLE, WS_MINIMIZEBOX, on); }
    Status set_closable_impl(bool on) override {
        EnableMenuItem(GetSystemMenu(hwnd_, FALSE), SC_CLOSE, MF_BYCOMMAND | (on ? MF_ENABLED : MF_GRAYED));
        return ok_status();
    }
    Status set_icon_impl(const Icon& icon) override {
        HICON made = icon_from_rgba(RgbaImage{icon.rgba, icon.width, icon.height});
        if (!made) return make_error("the icon could not be made");
        if (icon_) DestroyIcon(icon_);
        icon_ = made;
        SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon_));
        SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_));
        return ok_status();
    }
    Result<std::uintptr_t> native_handle_impl() override { return reinterpret_cast<std::uintptr_t>(hwnd_); }
    Status close_impl() override {
        std::weak_ptr<PopupWindow32> weak = shared_from_this();
        return app_.post([weak] {
            auto self = weak.lock();
            if (self && self->hwnd_) DestroyWindow(self->hwnd_);
        });
    }
    Status with_webview_impl(WebViewWork, WebViewFailed) override {
        return make_error("the window has no web view");
    }

    Status set_message_handler_impl(MessageHandler handler) override {
        handler_ = std::move(handler);
        return ok_status();
    }
    Status show_no_activate_impl() override {
        ShowWindow(hwnd_, SW_SHOWNOACTIVATE);
        return ok_status();
    }
    Status hide_impl() override {
        ShowWindow(hwnd_, SW_HIDE);
        return ok_status();
    }
    Status minimize_impl() override {
        ShowWindow(hwnd_, SW_MINIMIZE);
        return ok_status();
    }
    Status set_topmost_bounds_impl(Point origin, std::int32_t width, std::int32_t height) override {
        return checked(SetWindowPos(hwnd_, HWND_TOPMOST, origin.x, origin.y, width, height, SWP_NOACTIVATE));
    }
    Status invalidate_impl() override { return checked(InvalidateRect(hwnd_, nullptr, FALSE)); }
    Status capture_mouse_impl() override {
        SetCapture(hwnd_);
        return ok_status();
    }
    Status release_mouse_impl() override {
        ReleaseCapture();
        return ok_status();
    }
    Status begin_system_move_impl() override {
        ReleaseCapture();
        SendMessageW(hwnd_, WM_NCLBUTTONDOWN, HTCAPTION, 0);  // the system's move loop, until the button is up
        return ok_status();
    }
    Status create_edit_impl(int id, const Rect& rect) override;
    Status set_edit_text_impl(int id, const std::string& utf8) override {
        return checked(SetDlgItemTextW(hwnd_, id, widen(utf8).c_str()));
    }
    Result<std::string> edit_text_impl(int id) override {
        HWND edit = GetDlgItem(hwnd_, id);
        if (!edit) return os_error(GetLastError());
        std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(edit)) + 1, L'\0');
        text.resize(static_cast<std::size_t>(GetWindowTextW(edit, text.data(), static_cast<int>(text.size()))));
        return narrow(text);
    }
    Status select_all_and_copy_impl(int id) override {
        HWND edit = GetDlgItem(hwnd_, id);
        if (!edit) return os_error(GetLastError());
        SendMessageW(edit, EM_SETSEL, 0, -1);
        SendMessageW(edit, WM_COPY, 0, 0);
        return ok_status();
    }

private:
    static Status checked(BOOL done) { return done ? ok_status() : Status(os_error(GetLastError())); }
    Status set_style_bits(int which, LONG_PTR bits, bool on) {
        LONG_PTR style = GetWindowLongPtrW(hwnd_, which);
        style = on ? (style | bits) : (style & ~bits);
        SetWindowLongPtrW(hwnd_, which, style);
        return checked(SetWindowPos(hwnd_, nullptr, 0, 0, 0, 0,
                                    SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED));
    }
    void deliver(WindowMessage& m) {
        if (!handler_) return;
        MessageHandler h = handler_;  // the handler may replace itself
        h(m);
    }
    void paint();

    AppHandle app_;
    PopupSettings settings_;
    MessageHandler handler_;
    HWND hwnd_ = nullptr;
    HICON icon_ = nullptr;
    HFONT edit_font_ = nullptr;
};

LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
        SetPropW(hwnd, kWindowProperty, create->lpCreateParams);
    }
    auto* window = static_cast<PopupWindow32*>(GetPropW(hwnd, kWindowProperty));
    if (message == WM_NCDESTROY) RemovePropW(hwnd, kWindowProperty);
    if (!window || message == WM_NCCREATE) return DefWindowProcW(hwnd, message, wparam, lparam);
    return window->on_message(hwnd, message, wparam, lparam);
}

// EDIT controls tell no one of a double-click: a subclass does, after the
// control's own handling.
LRESULT CALLBACK edit_proc(HWND edit, UINT message, WPARAM wparam, LPARAM lparam) {
    auto original = reinterpret_cast<WNDPROC>(GetPropW(edit, kEditProcProperty));
    const LRESULT result = CallWindowProcW(original, edit, message, wparam, lparam);
    if (message == WM_LBUTTONDBLCLK) {
        if (auto* window = static_cast<PopupWindow32*>(GetPropW(GetParent(edit), kWindowProperty)))
            window->edit_double_clicked(GetDlgCtrlID(edit));
    }
    if (message == WM_NCDESTROY) RemovePropW(edit, kEditProcProperty);
    return result;
}

Status PopupWindow32::create() {
    const std::wstring class_name = widen(settings_.class_name);
    static std::set<std::wstring> registered;  // loop thread only
    if (!registered.count(class_name)) {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = window_proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.lpszClassName = class_name.c_str();
        if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return os_error(GetLastError());
        registered.insert(class_name);
    }
    DWORD ex_style = 0;
    if (settings_.topmost) ex_style |= WS_EX_TOPMOST;
    if (settings_.tool_window) ex_style |= WS_EX_TOOLWINDOW;
    if (settings_.no_activate) ex_style |= WS_EX_NOACTIVATE;
    HWND owner = nullptr;
    if (settings_.owner) {
        if (auto handle = settings_.owner->native_handle()) owner = reinterpret_cast<HWND>(*handle);
    }
    hwnd_ = CreateWindowExW(ex_style, class_name.c_str(), widen(settings_.title).c_str(), WS_POPUP | WS_CLIPCHILDREN,
                            settings_.position.x, settings_.position.y, settings_.width, settings_.height, owner, nullptr,
                            GetModuleHandleW(nullptr), this);
    if (!hwnd_) return os_error(GetLastError());
    if (settings_.icon) {
        icon_ = icon_from_rgba(*settings_.icon);
        if (icon_) {
            SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon_));
            SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_));
        }
    }
    return ok_status();
}

Status PopupWindow32::create_edit_impl(int id, const Rect& rect) {
    // The control sits 1 pixel inside its box.
    HWND edit = CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL, rect.left + 1, rect.top + 1,
                                rect.right - rect.left - 2, rect.bottom - rect.top - 2, hwnd_,
                                reinterpret_cast<HMENU>(static_cast<std::intptr_t>(id)), GetModuleHandleW(nullptr), nullptr);
    if (!edit) return os_error(GetLastError());
    if (!edit_font_) {
        const Font font;
        edit_font_ = CreateFontW(font.height, 0, 0, 0, font.weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                                 CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_DONTCARE, widen(font.face).c_str());
    }
    SendMessageW(edit, WM_SETFONT, reinterpret_cast<WPARAM>(edit_font_), FALSE);
    SetPropW(edit, kEditProcProperty, reinterpret_cast<HANDLE>(GetWindowLongPtrW(edit, GWLP_WNDPROC)));
    SetWindowLongPtrW(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(edit_proc));
    return ok_status();
}

void PopupWindow32::paint() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd_, &ps);
    RECT client{};
    GetClientRect(hwnd_, &client);
    HDC memory = CreateCompatibleDC(dc);
    HBITMAP bitmap = CreateCompatibleBitmap(dc, client.right, client.bottom);
    HGDIOBJ old = SelectObject(memory, bitmap);
    {
        GdiCanvas canvas(memory, icon_);
        WindowMessage m;
        m.kind = WindowMessage::Kind::Paint;
        m.canvas = &canvas;
        deliver(m);
    }
    BitBlt(dc, 0, 0, client.right, client.bottom, memory, 0, 0, SRCCOPY);
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    EndPaint(hwnd_, &ps);
}

LRESULT PopupWindow32::on_message(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    WindowMessage m;
    m.x = GET_X_LPARAM(lparam);
    m.y = GET_Y_LPARAM(lparam);
    switch (message) {
        case WM_PAINT: paint(); return 0;
        case WM_ERASEBKGND: return 1;
        case WM_LBUTTONDOWN:
            m.kind = WindowMessage::Kind::LeftDown;
            deliver(m);
            return 0;
        case WM_MOUSEMOVE:
            m.kind = WindowMessage::Kind::MouseMove;
            m.left_held = (wparam & MK_LBUTTON) != 0;
            deliver(m);
            return 0;
        case WM_LBUTTONUP:
            m.kind = WindowMessage::Kind::LeftUp;
            deliver(m);
            return 0;
        case WM_KEYDOWN:
        case WM_SYSKEYDOWN:
            m.kind = WindowMessage::Kind::KeyDown;
            m.key = static_cast<std::int32_t>(wparam);
            deliver(m);
            break;
        case WM_COMMAND:
            if (HIWORD(wparam) == EN_KILLFOCUS) {
                m.kind = WindowMessage::Kind::EditFocusLost;
                m.edit_id = LOWORD(wparam);
                deliver(m);
                return 0;
            }
            break;
        case WM_DESTROY: {
            m.kind = WindowMessage::Kind::Destroyed;
            auto keep = shared_from_this();  // the handler may drop the last reference
            deliver(m);
            handler_ = nullptr;
            hwnd_ = nullptr;
            return 0;
        }
        default: break;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

}  // namespace
}  // namespace yat::platform::win32

namespace yat::platform {

Result<std::shared_ptr<Window>> create_popup_window(const AppHandle& app, const PopupSettings& settings) {
    static std::map<std::string, int> made;  // loop thread only
    const int same_class = made[settings.class_name]++;
    std::string label = settings.class_name + (same_class ? "#" + std::to_string(same_class + 1) : "");
    WindowHost host;
    host.on_loop_thread = [weak = app.weak()] {
        auto loop = weak.lock();
        return loop && AppHandle(std::move(loop)).on_loop_thread();
    };
    auto window = std::make_shared<win32::PopupWindow32>(app, std::move(label), std::move(host), settings);
    if (auto st = window->create(); !st) return Error{st.error()};
    if (settings.visible) (void)window->show_no_activate();
    return std::shared_ptr<Window>(window);
}

}  // namespace yat::platform
