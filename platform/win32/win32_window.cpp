// The window procedure and calls shared by every top-level Win32 window of
// the backend. Painted windows draw into a memory DC first, so the picture
// never flickers; the single-line EDIT boxes of painted windows report a
// double-click through a subclass.
#include "platform/win32/win32_window.h"

#include <windowsx.h>

#include <set>

#include "platform/win32/win32_canvas.h"
#include "platform/win32/win32_controls.h"
#include "platform/win32/win32_text.h"

namespace yat::platform::win32 {
namespace {

// Ties a window handle to its Win32Window. Whoever ends the object's life must remove it first, or
// window_proc would call into freed memory.
constexpr const wchar_t* kWindowProperty = L"YatWindow";
constexpr const wchar_t* kEditProcProperty = L"YatEditProc";

// The last error is read straight after the wrapped call, so that call should be the argument
// itself, with nothing run in between.
Status checked(BOOL done) { return done ? ok_status() : Status(os_error(GetLastError())); }

// Finds the object behind a handle and passes the message on. WM_NCCREATE brings the pointer that
// create() gave to CreateWindowExW; messages sent before it, or after the property is removed,
// find no object and get the system's handling.
LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
        SetPropW(hwnd, kWindowProperty, create->lpCreateParams);
    }
    auto* window = static_cast<Win32Window*>(GetPropW(hwnd, kWindowProperty));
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
        // The parent's object is looked up through its property, so a parent that has already let
        // go of its object is told nothing.
        if (auto* window = static_cast<Win32Window*>(GetPropW(GetParent(edit), kWindowProperty)))
            window->edit_double_clicked(GetDlgCtrlID(edit));
    }
    // Removed only after the call above, since the control's own procedure is needed for this last
    // message too.
    if (message == WM_NCDESTROY) RemovePropW(edit, kEditProcProperty);
    return result;
}

// Registers each class name once. Background and icon belong to the class, so those of its first
// window hold for every later window of the same class name.
Status register_class(const CreateParams& params) {
    static std::set<std::wstring> registered;  // loop thread only
    if (registered.count(params.class_name)) return ok_status();
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = window_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = params.background;
    wc.hIcon = params.class_icon;
    wc.lpszClassName = params.class_name.c_str();
    // A class that exists already is as good as a new one and is remembered the same way.
    if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return os_error(GetLastError());
    registered.insert(params.class_name);
    return ok_status();
}

}  // namespace

WindowHost loop_host(const AppHandle& app) {
    WindowHost host;
    // A weak reference, so that a window does not keep the event loop alive. Once the loop is
    // gone, no thread counts as its thread.
    host.on_loop_thread = [weak = app.weak()] {
        auto loop = weak.lock();
        return loop && AppHandle(std::move(loop)).on_loop_thread();
    };
    return host;
}

Win32Window::Win32Window(const AppHandle& app, std::string label)
    : Window(std::move(label), loop_host(app), false), loop_(app.weak()) {}

// With the property removed, DestroyWindow's messages bypass on_message, so on this path neither a
// Destroyed message nor the destroyed hook is run. After destroyed() the handle is null already
// and only the rest is cleaned up.
Win32Window::~Win32Window() {
    if (hwnd_) {
        RemovePropW(hwnd_, kWindowProperty);  // no messages reach a window being destroyed
        DestroyWindow(hwnd_);
    }
    // The controls are shared with callers and may outlive the window, so they are told that it is
    // gone.
    if (controls_) controls_->window_gone();
    // Icon and font are freed last, when neither the window nor its edit boxes can still be using
    // them.
    if (icon_) DestroyIcon(icon_);
    if (edit_font_) DeleteObject(edit_font_);
}

Status Win32Window::create(const CreateParams& params) {
    if (auto st = register_class(params); !st) return st;
    // The last argument reaches window_proc as lpCreateParams. Messages already arrive while this
    // call runs, when hwnd_ is not set yet.
    hwnd_ = CreateWindowExW(params.ex_style, params.class_name.c_str(), params.title.c_str(), params.style, params.x, params.y,
                            params.width, params.height, params.owner, nullptr, GetModuleHandleW(nullptr), this);
    if (!hwnd_) return os_error(GetLastError());
    return ok_status();
}

// Takes ownership of the icon: it is freed when another replaces it or in the destructor. Null
// leaves the present icon as it is.
void Win32Window::adopt_icon(HICON icon) {
    if (!icon) return;
    if (icon_) DestroyIcon(icon_);
    icon_ = icon;
    SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon_));
    SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_));
}

// Moves the window down once; the flag then makes on_message keep it there at each later change of
// position. Turning it off ends that hold but does not raise the window.
void Win32Window::keep_at_bottom(bool on) {
    at_bottom_ = on;
    if (on && hwnd_) SetWindowPos(hwnd_, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

void Win32Window::edit_double_clicked(int id) {
    WindowMessage m;
    m.kind = WindowMessage::Kind::EditDoubleClick;
    m.edit_id = id;
    deliver(m);
}

// The handle becomes null in destroyed(), while callers may still hold the object, so operations
// check here first.
Status Win32Window::live() const { return hwnd_ ? ok_status() : make_error("the window no longer exists"); }

Status Win32Window::show_window(int how) {
    if (auto st = live(); !st) return st;
    // ShowWindow returns whether the window was visible before, not whether it succeeded, so there
    // is nothing to check.
    ShowWindow(hwnd_, how);
    return ok_status();
}

// 96 dots per inch is a scale of 1: a window at 144 gives 1.5. Without a window the answer is 1.
double Win32Window::scale_factor_impl() { return hwnd_ ? GetDpiForWindow(hwnd_) / 96.0 : 1.0; }

// The outer size that gives this client size with the window's present frame.
Status Win32Window::set_inner_size_impl(PhysicalSize size) {
    if (auto st = live(); !st) return st;
    RECT r{0, 0, static_cast<LONG>(size.width), static_cast<LONG>(size.height)};
    const auto style = static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_STYLE));
    const auto ex_style = static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_EXSTYLE));
    // Grows the rectangle outwards by the frame, so left and top turn negative: 400 x 300 with
    // borders of 8 and a top of 31 becomes -8, -31, 408, 308, an outer size of 416 x 339. FALSE
    // means no menu bar; a child window takes the size as it is.
    if (!(style & WS_CHILD)) AdjustWindowRectEx(&r, style, FALSE, ex_style);
    return checked(SetWindowPos(hwnd_, nullptr, 0, 0, r.right - r.left, r.bottom - r.top,
                                SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE));
}

Result<PhysicalPosition> Win32Window::outer_position_impl() {
    RECT r{};
    if (!GetWindowRect(hwnd_, &r)) return os_error(GetLastError());
    return PhysicalPosition{r.left, r.top};
}

Status Win32Window::set_outer_position_impl(PhysicalPosition p) {
    return checked(SetWindowPos(hwnd_, nullptr, p.x, p.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE));
}

Status Win32Window::set_always_on_top_impl(bool on) {
    // Cleared first: SetWindowPos sends WM_WINDOWPOSCHANGING before it returns, and the flag would
    // send the window back to the bottom.
    if (on) at_bottom_ = false;
    return checked(SetWindowPos(hwnd_, on ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE));
}

// Tool windows get no taskbar button.
Status Win32Window::set_skip_taskbar_impl(bool skip) { return set_style_bits(GWL_EXSTYLE, WS_EX_TOOLWINDOW, skip); }

Status Win32Window::show_impl() { return show_window(SW_SHOW); }

Status Win32Window::unminimize_impl() { return show_window(SW_RESTORE); }

Status Win32Window::set_focus_impl() { return checked(SetForegroundWindow(hwnd_)); }

Status Win32Window::set_title_impl(const std::string& title) { return checked(SetWindowTextW(hwnd_, widen(title).c_str())); }

Status Win32Window::maximize_impl() { return show_window(SW_MAXIMIZE); }

Status Win32Window::unmaximize_impl() { return show_window(SW_RESTORE); }

// The sizing border stays: it says whether the window is resizable.
Status Win32Window::set_decorations_impl(bool on) { return set_style_bits(GWL_STYLE, WS_CAPTION, on); }
Status Win32Window::set_maximizable_impl(bool on) { return set_style_bits(GWL_STYLE, WS_MAXIMIZEBOX, on); }
Status Win32Window::set_minimizable_impl(bool on) { return set_style_bits(GWL_STYLE, WS_MINIMIZEBOX, on); }

// The close button has no style bit of its own; it follows the Close item of the system menu.
// close_impl does not go through that item and still works.
Status Win32Window::set_closable_impl(bool on) {
    if (auto st = live(); !st) return st;
    EnableMenuItem(GetSystemMenu(hwnd_, FALSE), SC_CLOSE, MF_BYCOMMAND | (on ? MF_ENABLED : MF_GRAYED));
    return ok_status();
}

Status Win32Window::set_icon_impl(const Icon& icon) {
    if (auto st = live(); !st) return st;
    HICON made = icon_from_rgba(RgbaImage{icon.rgba, icon.width, icon.height});
    // A failed conversion leaves the icon shown so far in place.
    if (!made) return make_error("the icon could not be made");
    adopt_icon(made);
    return ok_status();
}

Result<std::uintptr_t> Win32Window::native_handle_impl() {
    if (auto st = live(); !st) return st.failure();
    return reinterpret_cast<std::uintptr_t>(hwnd_);
}

// Posts the work, because only the thread that made a window can destroy it; success means that
// the request was queued, not that the window has gone. The weak reference and the handle check
// make the task do nothing if the window has ended in the meantime.
Status Win32Window::close_impl() {
    auto loop = loop_.lock();
    if (!loop) return make_error("the event loop is gone");
    std::weak_ptr<Win32Window> weak = shared_from_this();
    return AppHandle(std::move(loop)).post([weak] {
        auto self = weak.lock();
        if (self && self->hwnd_) DestroyWindow(self->hwnd_);
    });
}

Status Win32Window::with_webview_impl(WebViewWork, WebViewFailed) { return make_error("the window has no web view"); }

Result<std::shared_ptr<Controls>> Win32Window::controls_impl() {
    if (auto st = live(); !st) return st.failure();
    // Made on the first request and kept, so later callers share the same object.
    if (!controls_) controls_ = std::make_shared<Win32Controls>(label(), host(), hwnd_);
    return std::shared_ptr<Controls>(controls_);
}

// The handler also decides who paints: with an empty one, on_message leaves painting and erasing
// to the system.
Status Win32Window::set_message_handler_impl(MessageHandler handler) {
    handler_ = std::move(handler);
    return ok_status();
}

Status Win32Window::show_no_activate_impl() { return show_window(SW_SHOWNOACTIVATE); }

Status Win32Window::hide_impl() { return show_window(SW_HIDE); }

Status Win32Window::minimize_impl() { return show_window(SW_MINIMIZE); }

Status Win32Window::set_topmost_bounds_impl(Point origin, std::int32_t width, std::int32_t height) {
    return checked(SetWindowPos(hwnd_, HWND_TOPMOST, origin.x, origin.y, width, height, SWP_NOACTIVATE));
}

Status Win32Window::invalidate_impl() {
    if (auto st = live(); !st) return st;  // a null window would repaint the whole desktop
    // FALSE asks for no erasing, as paint() covers the whole client area anyway.
    return checked(InvalidateRect(hwnd_, nullptr, FALSE));
}

Status Win32Window::capture_mouse_impl() {
    if (auto st = live(); !st) return st;
    // Mouse messages now keep coming while the pointer is outside the window, which a drag needs.
    SetCapture(hwnd_);
    return ok_status();
}

Status Win32Window::release_mouse_impl() {
    ReleaseCapture();
    return ok_status();
}

Status Win32Window::begin_system_move_impl() {
    if (auto st = live(); !st) return st;
    // The capture has to go first, or the mouse would stay tied to this window's own handling
    // instead of the move loop.
    ReleaseCapture();
    SendMessageW(hwnd_, WM_NCLBUTTONDOWN, HTCAPTION, 0);  // the system's move loop, until the button is up
    return ok_status();
}

// Adds an EDIT child and hooks its procedure for double-clicks. A box from 10, 10 to 110, 30 gives
// a control at 11, 11 of 98 x 18. The id, passed in the menu argument, is how the other edit
// methods and WM_COMMAND know the control.
Status Win32Window::create_edit_impl(int id, const Rect& rect) {
    if (auto st = live(); !st) return st;
    // The control sits 1 pixel inside its box.
    HWND edit = CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL, rect.left + 1, rect.top + 1,
                                rect.right - rect.left - 2, rect.bottom - rect.top - 2, hwnd_,
                                reinterpret_cast<HMENU>(static_cast<std::intptr_t>(id)), GetModuleHandleW(nullptr), nullptr);
    if (!edit) return os_error(GetLastError());
    // One font serves all edit boxes of the window, made with the first of them and deleted in the
    // destructor.
    if (!edit_font_) {
        const Font font;
        edit_font_ = CreateFontW(font.height, 0, 0, 0, font.weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                                 CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_DONTCARE, widen(font.face).c_str());
    }
    SendMessageW(edit, WM_SETFONT, reinterpret_cast<WPARAM>(edit_font_), FALSE);
    // The original procedure must be stored before the new one is set, because edit_proc looks it
    // up from its very first message on.
    SetPropW(edit, kEditProcProperty, reinterpret_cast<HANDLE>(GetWindowLongPtrW(edit, GWLP_WNDPROC)));
    SetWindowLongPtrW(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(edit_proc));
    return ok_status();
}

Status Win32Window::set_edit_text_impl(int id, const std::string& utf8) {
    return checked(SetDlgItemTextW(hwnd_, id, widen(utf8).c_str()));
}

Result<std::string> Win32Window::edit_text_impl(int id) {
    HWND edit = GetDlgItem(hwnd_, id);
    if (!edit) return os_error(GetLastError());
    // The extra unit is for the terminator GetWindowTextW writes; its return value then trims the
    // string. For "abc" the buffer has 4 units and is cut to 3.
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(edit)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(edit, text.data(), static_cast<int>(text.size()))));
    return narrow(text);
}

Status Win32Window::select_all_and_copy_impl(int id) {
    HWND edit = GetDlgItem(hwnd_, id);
    if (!edit) return os_error(GetLastError());
    // The range 0 to -1 selects everything. WM_COPY takes only what is selected, so the order
    // matters, and the selection stays visible afterwards.
    SendMessageW(edit, EM_SETSEL, 0, -1);
    SendMessageW(edit, WM_COPY, 0, 0);
    return ok_status();
}

// Changes only the given bits and keeps the others. The system caches the frame, so the
// SetWindowPos with SWP_FRAMECHANGED is what makes the new style show.
Status Win32Window::set_style_bits(int which, LONG_PTR bits, bool on) {
    if (auto st = live(); !st) return st;
    LONG_PTR style = GetWindowLongPtrW(hwnd_, which);
    style = on ? (style | bits) : (style & ~bits);
    SetWindowLongPtrW(hwnd_, which, style);
    return checked(SetWindowPos(hwnd_, nullptr, 0, 0, 0, 0,
                                SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED));
}

void Win32Window::deliver(WindowMessage& m) {
    if (!handler_) return;
    // Calling the member directly would destroy the running function if the handler were replaced
    // during the call; the copy keeps it alive to the end.
    MessageHandler h = handler_;  // the handler may replace itself
    h(m);
}

// Lets the handler draw into a bitmap in memory and copies the finished picture over in one step.
// BeginPaint also marks the area as painted; without it the system would keep sending WM_PAINT.
void Win32Window::paint() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd_, &ps);
    RECT client{};
    GetClientRect(hwnd_, &client);
    HDC memory = CreateCompatibleDC(dc);
    // Made to match the window's DC, not the memory one: a new memory DC holds a 1 x 1 monochrome
    // bitmap, and a match to that would lose the colours.
    HBITMAP bitmap = CreateCompatibleBitmap(dc, client.right, client.bottom);
    HGDIOBJ old = SelectObject(memory, bitmap);
    {
        // The inner scope ends the canvas while the memory DC and its bitmap still exist.
        GdiCanvas canvas(memory, icon_);
        WindowMessage m;
        m.kind = WindowMessage::Kind::Paint;
        m.canvas = &canvas;
        deliver(m);
    }
    BitBlt(dc, 0, 0, client.right, client.bottom, memory, 0, 0, SRCCOPY);
    // The bitmap has to be deselected before it can be deleted.
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    EndPaint(hwnd_, &ps);
}

// Runs on WM_DESTROY, in a fixed order: the handler hears of it while the handle is still set,
// then the controls, then object and window are separated, and the hook comes last.
void Win32Window::destroyed() {
    auto keep = shared_from_this();  // the handler or the hook may drop the last reference
    WindowMessage m;
    m.kind = WindowMessage::Kind::Destroyed;
    deliver(m);
    // Dropping the handler frees whatever it holds, including a reference back to this window that
    // would otherwise keep it alive.
    handler_ = nullptr;
    if (controls_) controls_->window_gone();
    // The messages still to come (WM_NCDESTROY among them) may find this
    // object freed once `keep` goes: they go to DefWindowProcW.
    RemovePropW(hwnd_, kWindowProperty);
    // From here live() fails, and the destructor will not destroy the window a second time.
    hwnd_ = nullptr;
    // Moved out before the call, so the hook cannot run twice.
    if (auto hook = std::move(destroyed_hook_)) hook();
}

// Offers each message to the controls first, then turns it into a WindowMessage for the handler or
// leaves it to the system. The handle comes as a parameter because hwnd_ is still null for
// messages sent during creation.
LRESULT Win32Window::on_message(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (controls_) {
        LRESULT answer = 0;
        if (controls_->on_message(message, wparam, lparam, answer)) return answer;
    }
    WindowMessage m;
    // Read as signed values: with the mouse captured, a point just left of the window has x = -1,
    // which a plain low word would turn into 65535. Only the mouse messages below give these two a
    // meaning.
    m.x = GET_X_LPARAM(lparam);
    m.y = GET_Y_LPARAM(lparam);
    switch (message) {
        // Windows without a handler are drawn by the system (class brush, controls).
        case WM_PAINT:
            if (!handler_) break;
            paint();
            return 0;
        case WM_ERASEBKGND:
            if (!handler_) break;
            // Says the background is done, so the class brush does not flash up before paint()
            // covers it.
            return 1;
        case WM_WINDOWPOSCHANGING:
            if (at_bottom_) {
                auto* pos = reinterpret_cast<WINDOWPOS*>(lparam);
                pos->hwndInsertAfter = HWND_BOTTOM;
                // With SWP_NOZORDER set, the system would ignore the position just written.
                pos->flags &= ~static_cast<UINT>(SWP_NOZORDER);
            }
            break;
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
            // Goes on to the system after the handler, which keeps combinations such as Alt+F4
            // working.
            break;
        case WM_COMMAND:
            // The high word carries the notification and the low word the control's id, the one
            // given to create_edit_impl.
            if (HIWORD(wparam) == EN_KILLFOCUS) {
                m.kind = WindowMessage::Kind::EditFocusLost;
                m.edit_id = LOWORD(wparam);
                deliver(m);
                return 0;
            }
            break;
        case WM_DESTROY:
            destroyed();
            // The object may have been freed by destroyed(), so no member is touched after it.
            return 0;
        default: break;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

}  // namespace yat::platform::win32
