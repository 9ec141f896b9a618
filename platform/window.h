#pragma once
// A top-level window of the window shell with its web view. Operations run on
// the event-loop thread and take effect before they return, except close(),
// which is always queued and happens after the work in hand.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "platform/webview.h"

namespace yat::platform {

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
    bool transparent = false;
    bool decorations = true;
    bool always_on_top = false;
    bool always_on_bottom = false;
    bool webview_transparent = false;
    std::vector<std::string> initialization_scripts;  // run in every document
};

class Window {
public:
    virtual ~Window() = default;

    virtual const std::string& label() const = 0;

    virtual Status set_inner_size(const Size& size) = 0;
    virtual Result<PhysicalPosition> outer_position() = 0;
    virtual Status set_outer_position(const Position& position) = 0;
    virtual Status set_always_on_top(bool on) = 0;
    virtual Status set_skip_taskbar(bool skip) = 0;
    virtual Status show() = 0;
    virtual Status unminimize() = 0;
    virtual Status set_focus() = 0;
    virtual Status set_title(const std::string& title) = 0;
    virtual Status maximize() = 0;
    virtual Status unmaximize() = 0;
    virtual Status set_decorations(bool on) = 0;
    virtual Status set_maximizable(bool on) = 0;
    virtual Status set_minimizable(bool on) = 0;
    virtual Status set_closable(bool on) = 0;
    virtual Status set_icon(const Icon& icon) = 0;
    // An opaque id of the native window, for the styling layer.
    virtual Result<std::uintptr_t> native_handle() = 0;
    // Queued: the window is destroyed after the current work.
    virtual Status close() = 0;

    // Runs `work` with the window's web view (at once on the event-loop thread).
    virtual Status with_webview(const std::function<void(WebView&)>& work) = 0;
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
// The native frames of windows (by native_handle()) and the native dialogs
// of the desktop the process runs on.
WindowFrame& native_window_frame();
Dialogs& native_dialogs();

}  // namespace yat::platform
