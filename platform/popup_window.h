#pragma once
// A plain popup window that paints itself and handles its own mouse, keys
// and single-line edit boxes: the level of a Win32 window procedure
// (CreateWindowExW with WS_POPUP, WM_PAINT, WM_LBUTTONDOWN/MOUSEMOVE/UP,
// WM_KEYDOWN, EDIT controls with EN_KILLFOCUS). Messages reach the
// program's handler on the event loop; every call is made there too.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/result.h"
#include "platform/canvas.h"

namespace yat::platform {

class AppHandle;

// Virtual-key codes of the keys programs look at.
enum VirtualKey : std::int32_t { kKeyLeft = 0x25, kKeyUp = 0x26, kKeyRight = 0x27, kKeyDown = 0x28 };

struct PopupMessage {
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

struct PopupSettings {
    std::string class_name;
    std::string title;
    Point position;
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool visible = true;
    bool topmost = false;
    bool tool_window = false;  // no task-bar button
    bool no_activate = false;  // never takes the activation
    // Owned windows go with their owner.
    std::shared_ptr<class PopupWindow> owner;
    // The program's icon, drawn by Canvas::draw_icon (Win32: icon resource 1).
    std::optional<RgbaImage> icon;
};

class PopupWindow {
public:
    virtual ~PopupWindow() = default;
    using Handler = std::function<void(PopupMessage&)>;
    virtual void set_handler(Handler handler) = 0;

    virtual void show_no_activate() = 0;  // SW_SHOWNOACTIVATE
    virtual void hide() = 0;              // SW_HIDE
    virtual void minimize() = 0;          // SW_MINIMIZE
    // DestroyWindow: owned windows go first, then Destroyed reaches the handler.
    virtual void destroy() = 0;
    // SetWindowPos with HWND_TOPMOST and SWP_NOACTIVATE: shown or hidden as it was.
    virtual void set_topmost_bounds(Point origin, std::int32_t width, std::int32_t height) = 0;
    // InvalidateRect of the whole client area without erasing: a Paint follows.
    virtual void invalidate() = 0;
    virtual void capture_mouse() = 0;
    virtual void release_mouse() = 0;
    // The system moves the window while the left button is held (WM_NCLBUTTONDOWN, HTCAPTION).
    virtual void begin_system_move() = 0;

    // Edit boxes: borderless single-line EDIT controls at `rect` (client pixels).
    virtual void create_edit(int id, const Rect& rect) = 0;
    virtual void set_edit_text(int id, const std::string& utf8) = 0;
    virtual std::string edit_text(int id) = 0;
    // Selects the whole text and copies it to the clipboard (EM_SETSEL, WM_COPY).
    virtual void select_all_and_copy(int id) = 0;
};

// Creates a window on the application's desktop; it is live until destroyed.
Result<std::shared_ptr<PopupWindow>> create_popup_window(const AppHandle& app, const PopupSettings& settings);

}  // namespace yat::platform
