#include "platform/sim/sim_window.h"

#include <cmath>
#include <functional>

#include "platform/sim/sim_desktop.h"
#include "platform/sim/sim_webview.h"
#include "platform/sim/sim_window_frame.h"

namespace yat::platform::sim {

SimWindow::SimWindow(std::weak_ptr<SimDesktop> desktop, std::string label)
    : desktop_(std::move(desktop)), label_(std::move(label)) {}

template <class F>
Status SimWindow::change(const char* operation, F&& f) {
    auto desk = desktop_.lock();
    if (!desk) return make_error("the desktop is gone");
    if (auto failure = desk->failure(operation, label_)) return make_error(*failure);
    if (!desk->with_state(label_, std::forward<F>(f))) return make_error("the window no longer exists");
    return ok_status();
}

Status SimWindow::set_inner_size(const Size& size) {
    if (size.width < 0 || size.height < 0) return make_error("invalid window size");
    return change("set_inner_size", [&](SimWindowState& s) {
        double factor = size.logical ? s.scale_factor : 1.0;
        s.inner_width = std::llround(size.width * factor);
        s.inner_height = std::llround(size.height * factor);
    });
}

Result<PhysicalPosition> SimWindow::outer_position() {
    PhysicalPosition pos;
    auto st = change("outer_position", [&](SimWindowState& s) { pos = {s.x, s.y}; });
    if (!st) return make_error(st.error());
    return pos;
}

Status SimWindow::set_outer_position(const Position& position) {
    return change("set_outer_position", [&](SimWindowState& s) {
        double factor = position.logical ? s.scale_factor : 1.0;
        s.x = static_cast<std::int32_t>(std::llround(position.x * factor));
        s.y = static_cast<std::int32_t>(std::llround(position.y * factor));
    });
}

Status SimWindow::set_always_on_top(bool on) {
    return change("set_always_on_top", [&](SimWindowState& s) { s.always_on_top = on; });
}
Status SimWindow::set_skip_taskbar(bool skip) {
    return change("set_skip_taskbar", [&](SimWindowState& s) { s.skip_taskbar = skip; });
}
Status SimWindow::show() {
    return change("show", [&](SimWindowState& s) { s.visible = true; });
}
Status SimWindow::unminimize() {
    return change("unminimize", [&](SimWindowState& s) { s.minimized = false; });
}
Status SimWindow::set_focus() {
    return change("set_focus", [&](SimWindowState& s) {
        s.focused = true;
    });
}
Status SimWindow::set_title(const std::string& title) {
    return change("set_title", [&](SimWindowState& s) { s.title = title; });
}
Status SimWindow::maximize() {
    return change("maximize", [&](SimWindowState& s) {
        s.maximized = true;
        s.minimized = false;
    });
}
Status SimWindow::unmaximize() {
    return change("unmaximize", [&](SimWindowState& s) { s.maximized = false; });
}
Status SimWindow::set_decorations(bool on) {
    return change("set_decorations", [&](SimWindowState& s) {
        s.decorations = on;
        sim_frames().apply_decorations(s.native_handle, on);
    });
}
Status SimWindow::set_maximizable(bool on) {
    return change("set_maximizable", [&](SimWindowState& s) {
        s.maximizable = on;
        sim_frames().apply_maximizable(s.native_handle, on);
    });
}
Status SimWindow::set_minimizable(bool on) {
    return change("set_minimizable", [&](SimWindowState& s) {
        s.minimizable = on;
        sim_frames().apply_minimizable(s.native_handle, on);
    });
}
Status SimWindow::set_closable(bool on) {
    return change("set_closable", [&](SimWindowState& s) { s.closable = on; });
}
Status SimWindow::set_icon(const Icon& icon) {
    if (icon.rgba.size() != static_cast<size_t>(icon.width) * icon.height * 4 || icon.width == 0) {
        return make_error("icon pixels do not match its size");
    }
    return change("set_icon", [&](SimWindowState& s) {
        s.icon = icon;
        s.has_icon = true;
    });
}

Result<std::uintptr_t> SimWindow::native_handle() {
    std::uintptr_t handle = 0;
    auto st = change("native_handle", [&](SimWindowState& s) { handle = s.native_handle; });
    if (!st) return make_error(st.error());
    return handle;
}

Status SimWindow::close() {
    auto st = change("close", [](SimWindowState& s) { s.close_requested = true; });
    if (!st) return st;
    if (auto desk = desktop_.lock()) desk->queue_destroy(label_);
    return ok_status();
}

Status SimWindow::with_webview(const std::function<void(WebView&)>& work) {
    auto desk = desktop_.lock();
    if (!desk) return make_error("the desktop is gone");
    if (auto failure = desk->failure("with_webview", label_)) return make_error(*failure);
    auto view = desk->webview_of(label_);
    if (!view) return make_error("the window no longer exists");
    if (desk->hooks().on_loop_thread && !desk->hooks().on_loop_thread()) {
        return desk->run_on_loop([view, work] { work(*view); });
    }
    work(*view);
    return ok_status();
}

}  // namespace yat::platform::sim
