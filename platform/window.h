#pragma once
// A top-level window of the window shell, with or without a web view.
// Operations run on the event-loop thread and take effect before they return,
// except close(), which is always queued and happens after the work in hand.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "platform/geometry.h"
#include "platform/webview.h"

namespace yat::platform {

class Controls;

// Physical units are pixels; logical units are multiplied by the window's
// scale factor and rounded.
struct Size {
    double width = 0;
    double height = 0;
    bool logical = false;
};

struct Position {
    double x = 0;
    double y = 0;
    bool logical = false;
};

struct PhysicalPosition {
    std::int32_t x = 0;
    std::int32_t y = 0;
};

struct Icon {
    std::vector<std::uint8_t> rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct WindowSettings {
    std::string label;
    std::string url = "about:blank";
    std::string title;
    bool skip_taskbar = false;
    bool resizable = true;
    bool minimizable = true;
    bool maximizable = true;
    bool closable = true;
    bool visible = true;
    bool focused = true;  // takes the focus when created (window and web view)
    bool transparent = false;
    bool decorations = true;
    bool always_on_top = false;
    bool always_on_bottom = false;
    bool webview_transparent = false;
    std::vector<std::string> initialization_scripts;  // run in every document
    // Where the engine keeps the profile (cache, cookies); empty: the
    // program's default. The first web view of a process decides it.
    std::string webview_data_folder;
    bool webview = true;  // false: a plain window, `url` and the scripts unused
};

struct PhysicalSize {
    std::int64_t width = 0;
    std::int64_t height = 0;
};

class Canvas;

// Virtual-key codes of the keys programs look at.
enum VirtualKey : std::int32_t { kKeyLeft = 0x25, kKeyUp = 0x26, kKeyRight = 0x27, kKeyDown = 0x28 };

// What reaches a painted window's handler, on the event loop: the level of a
// Win32 window procedure (WM_PAINT, WM_LBUTTONDOWN/MOUSEMOVE/UP, WM_KEYDOWN,
// EDIT controls with EN_KILLFOCUS).
struct WindowMessage {
    enum class Kind {
        Paint,            // draw the whole client area into `canvas`
        LeftDown,         // client (x, y)
        MouseMove,        // client (x, y), `left_held`; while captured x may be negative
        LeftUp,
        KeyDown,          // `key`: a virtual-key code (also system keys)
        EditFocusLost,    // edit box `edit_id` lost the keyboard focus
        EditDoubleClick,  // edit box `edit_id` was double-clicked
        Destroyed,        // the window is going; no message follows
    };
    Kind kind = Kind::Paint;
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool left_held = false;
    std::int32_t key = 0;
    int edit_id = 0;
    Canvas* canvas = nullptr;
};

// What a backend's window is bound to: the thread that owns it and, on the
// simulated desktop, the failure on demand.
struct WindowHost {
    // True on the event-loop thread; empty: any thread may call.
    std::function<bool()> on_loop_thread;
    // The failure text set for `operation` of window `label`; empty on a
    // real desktop.
    std::function<std::optional<std::string>(const std::string& operation, const std::string& label)> failure;

    // The thread check and the failure hook of `operation` on window `label`.
    Status enter(const std::string& operation, const std::string& label) const;
};

// A top-level window. The public methods are the same on every desktop: each
// checks the calling thread, applies the failure hook under the method's own
// name and turns logical units into physical ones, then calls the backend's
// protected *_impl method. A window may have no web view (plain windows with
// their own controls and painting). Further window interfaces follow the same
// shape: a public method here that calls enter(), and a *_impl with a default
// that says the desktop lacks it, so existing backends keep building.
class Window {
public:
    virtual ~Window() = default;
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    const std::string& label() const { return label_; }

    Status set_inner_size(const Size& size);
    Result<PhysicalPosition> outer_position();
    Status set_outer_position(const Position& position);
    Status set_always_on_top(bool on);
    Status set_skip_taskbar(bool skip);
    Status show();
    Status unminimize();
    Status set_focus();
    Status set_title(const std::string& title);
    Status maximize();
    Status unmaximize();
    Status set_decorations(bool on);
    Status set_maximizable(bool on);
    Status set_minimizable(bool on);
    Status set_closable(bool on);
    Status set_icon(const Icon& icon);
    // Physical pixels per logical unit (the screen's DPI over 96).
    Result<double> scale_factor();
    // An opaque id of the native window, for the styling layer.
    Result<std::uintptr_t> native_handle();
    // Queued: the window is destroyed after the current work.
    Status close();

    bool has_webview() const { return has_webview_; }
    // A web view is created in a round trip with its engine, after the
    // window is built. `work` runs with it on the event-loop thread: at once
    // when it is ready, else in order once its creation completes. When the
    // creation fails, `failed` (if given) runs instead with the engine's
    // error. Fails at once for a window without a web view, or one whose
    // creation has already failed.
    using WebViewWork = std::function<void(WebView&)>;
    using WebViewFailed = std::function<void(const std::string& error)>;
    Status with_webview(WebViewWork work, WebViewFailed failed = {});
    // The window's child controls (platform/controls.h), the same object on
    // every call while the window lives.
    Result<std::shared_ptr<Controls>> controls();

    // Painted windows (no web view) draw themselves and handle their own
    // mouse, keys and single-line edit boxes through messages.
    using MessageHandler = std::function<void(WindowMessage&)>;
    Status set_message_handler(MessageHandler handler);
    Status show_no_activate();  // SW_SHOWNOACTIVATE
    Status hide();              // SW_HIDE
    Status minimize();          // SW_MINIMIZE
    // SetWindowPos with HWND_TOPMOST and SWP_NOACTIVATE: shown or hidden as it was.
    Status set_topmost_bounds(Point origin, std::int32_t width, std::int32_t height);
    // InvalidateRect of the whole client area without erasing: a Paint follows.
    Status invalidate();
    Status capture_mouse();
    Status release_mouse();
    // The system moves the window while the left button is held (WM_NCLBUTTONDOWN, HTCAPTION).
    Status begin_system_move();
    // Edit boxes: borderless single-line EDIT controls at `rect` (client pixels).
    Status create_edit(int id, const Rect& rect);
    Status set_edit_text(int id, const std::string& utf8);
    Result<std::string> edit_text(int id);
    // Selects the whole text and copies it to the clipboard (EM_SETSEL, WM_COPY).
    Status select_all_and_copy(int id);

protected:
    Window(std::string label, WindowHost host, bool has_webview);

    // The thread check and the failure hook of `operation`.
    Status enter(const std::string& operation) const;
    const WindowHost& host() const { return host_; }

    // Physical pixels per logical unit.
    virtual double scale_factor_impl() = 0;
    virtual Status set_inner_size_impl(PhysicalSize size) = 0;
    virtual Result<PhysicalPosition> outer_position_impl() = 0;
    virtual Status set_outer_position_impl(PhysicalPosition position) = 0;
    virtual Status set_always_on_top_impl(bool on) = 0;
    virtual Status set_skip_taskbar_impl(bool skip) = 0;
    virtual Status show_impl() = 0;
    virtual Status unminimize_impl() = 0;
    virtual Status set_focus_impl() = 0;
    virtual Status set_title_impl(const std::string& title) = 0;
    virtual Status maximize_impl() = 0;
    virtual Status unmaximize_impl() = 0;
    virtual Status set_decorations_impl(bool on) = 0;
    virtual Status set_maximizable_impl(bool on) = 0;
    virtual Status set_minimizable_impl(bool on) = 0;
    virtual Status set_closable_impl(bool on) = 0;
    virtual Status set_icon_impl(const Icon& icon) = 0;
    virtual Result<std::uintptr_t> native_handle_impl() = 0;
    virtual Status close_impl() = 0;
    // As with_webview; only called for a window that has one.
    virtual Status with_webview_impl(WebViewWork work, WebViewFailed failed) = 0;
    virtual Result<std::shared_ptr<Controls>> controls_impl() {
        return make_error("this desktop has no child controls");
    }

    // Painted windows; a backend without them keeps these defaults.
    virtual Status set_message_handler_impl(MessageHandler handler);
    virtual Status show_no_activate_impl();
    virtual Status hide_impl();
    virtual Status minimize_impl();
    virtual Status set_topmost_bounds_impl(Point origin, std::int32_t width, std::int32_t height);
    virtual Status invalidate_impl();
    virtual Status capture_mouse_impl();
    virtual Status release_mouse_impl();
    virtual Status begin_system_move_impl();
    virtual Status create_edit_impl(int id, const Rect& rect);
    virtual Status set_edit_text_impl(int id, const std::string& utf8);
    virtual Result<std::string> edit_text_impl(int id);
    virtual Status select_all_and_copy_impl(int id);

private:
    std::string label_;
    WindowHost host_;
    bool has_webview_;
};

// The windows of the process, by label.
class WindowShell {
public:
    virtual ~WindowShell() = default;

    virtual Result<std::shared_ptr<Window>> build_window(const WindowSettings& settings) = 0;
    // nullptr when no window has this label (never built or destroyed).
    virtual std::shared_ptr<Window> find_window(const std::string& label) = 0;
    // The program's own window icon, when the build has one.
    virtual std::optional<Icon> default_window_icon() = 0;
};

}  // namespace yat::platform

namespace yat::platform {

class AppHandle;
class WindowFrame;
class Dialogs;

// The window shell of the running application, bound to its event loop;
// made on first use.
WindowShell& window_shell(const AppHandle& app);
// The frames of windows (by native_handle()) and the dialogs of the desktop
// backend the program is linked with: the simulated desktop here, the
// Win32 one in a Windows build.
WindowFrame& desktop_window_frame();
Dialogs& desktop_dialogs();

}  // namespace yat::platform
