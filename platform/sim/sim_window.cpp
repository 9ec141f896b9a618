/*
 * Carries out window operations on the simulated desktop's record of a window. The object holds
 * only its label and a weak pointer to the desktop, so the state itself lives in SimWindowState
 * and most methods reach it through change. Where the desktop tree or the window frames track the
 * same property, they are told in the same callback, by native handle. Closing, controls and web
 * view work are passed on to the desktop.
 */
#include "platform/sim/sim_window.h"

#include <functional>

#include "platform/sim/sim_controls.h"
#include "platform/sim/sim_desktop.h"
#include "platform/sim/sim_desktop_tree.h"
#include "platform/sim/sim_webview.h"
#include "platform/sim/sim_window_frame.h"

namespace yat::platform::sim {

SimWindow::SimWindow(std::weak_ptr<SimDesktop> desktop, std::string label, WindowHost host, bool has_webview)
    : Window(std::move(label), std::move(host), has_webview), desktop_(std::move(desktop)) {}

// Runs f on the window's state before returning, so callers can capture locals by reference and
// read them afterwards. If the desktop or the window is gone, f has no effect and the error says
// which was missing.
template <class F>
Status SimWindow::change(F&& f) {
    auto desk = desktop_.lock();
    if (!desk) return make_error("the desktop is gone");
    if (!desk->with_state(label(), std::forward<F>(f))) return make_error("the window no longer exists");
    return ok_status();
}

double SimWindow::scale_factor_impl() {
    // Stays 1.0 when the window is gone, since this method has no way to report an error.
    double factor = 1.0;
    (void)change([&](SimWindowState& s) { factor = s.scale_factor; });
    return factor;
}

Status SimWindow::set_inner_size_impl(PhysicalSize size) {
    auto st = change([&](SimWindowState& s) {
        s.inner_width = size.width;
        s.inner_height = size.height;
        sim_desktop_tree().shell_resized(s.native_handle, static_cast<std::int32_t>(s.inner_width),
                                         static_cast<std::int32_t>(s.inner_height));
    });
    // Announced once change has returned, and only if the size was really stored.
    if (auto desk = desktop_.lock(); st && desk) desk->bounds_changed(label());
    return st;
}

Result<PhysicalPosition> SimWindow::outer_position_impl() {
    PhysicalPosition pos;
    auto st = change([&](SimWindowState& s) { pos = {s.x, s.y}; });
    // Without this check a missing window would look like one at the default position.
    if (!st) return make_error(st.error());
    return pos;
}

Status SimWindow::set_outer_position_impl(PhysicalPosition position) {
    return change([&](SimWindowState& s) {
        s.x = position.x;
        s.y = position.y;
        // The tree gets the values just stored, so record and tree agree on the position.
        sim_desktop_tree().shell_moved(s.native_handle, s.x, s.y);
    });
}

Status SimWindow::set_always_on_top_impl(bool on) {
    return change([&](SimWindowState& s) { s.always_on_top = on; });
}
Status SimWindow::set_skip_taskbar_impl(bool skip) {
    return change([&](SimWindowState& s) { s.skip_taskbar = skip; });
}
Status SimWindow::show_impl() {
    return change([&](SimWindowState& s) {
        s.visible = true;
        sim_desktop_tree().shell_shown(s.native_handle, true);
    });
}
Status SimWindow::hide_impl() {
    return change([&](SimWindowState& s) {
        s.visible = false;
        // A hidden window loses focus too. show_impl does not give it back; that takes a separate
        // set_focus_impl.
        s.focused = false;
        sim_desktop_tree().shell_shown(s.native_handle, false);
    });
}
Result<std::shared_ptr<Controls>> SimWindow::controls_impl() {
    auto desk = desktop_.lock();
    if (!desk) return make_error("the desktop is gone");
    // A null result means the desktop has no window with this label.
    auto controls = desk->controls_for(label());
    if (!controls) return make_error("the window no longer exists");
    return std::shared_ptr<Controls>(std::move(controls));
}
Status SimWindow::unminimize_impl() {
    // Leaves maximized alone, so a window that was maximized before is still maximized afterwards.
    return change([&](SimWindowState& s) { s.minimized = false; });
}
Status SimWindow::set_focus_impl() {
    return change([&](SimWindowState& s) { s.focused = true; });
}
Status SimWindow::set_title_impl(const std::string& title) {
    return change([&](SimWindowState& s) {
        s.title = title;
        sim_desktop_tree().shell_set_title(s.native_handle, title);
    });
}
Status SimWindow::maximize_impl() {
    return change([&](SimWindowState& s) {
        s.maximized = true;
        // Maximizing also brings the window out of the minimized state, so the two flags are not
        // both set here.
        s.minimized = false;
    });
}
Status SimWindow::unmaximize_impl() {
    return change([&](SimWindowState& s) { s.maximized = false; });
}
Status SimWindow::set_decorations_impl(bool on) {
    return change([&](SimWindowState& s) {
        s.decorations = on;
        // The frame is updated along with the flag; the maximize and minimize switches below
        // follow the same pattern.
        sim_frames().apply_decorations(s.native_handle, on);
    });
}
Status SimWindow::set_maximizable_impl(bool on) {
    return change([&](SimWindowState& s) {
        s.maximizable = on;
        sim_frames().apply_maximizable(s.native_handle, on);
    });
}
Status SimWindow::set_minimizable_impl(bool on) {
    return change([&](SimWindowState& s) {
        s.minimizable = on;
        sim_frames().apply_minimizable(s.native_handle, on);
    });
}
Status SimWindow::set_closable_impl(bool on) {
    // Only recorded: no frame is told, and close_impl does not consult the flag.
    return change([&](SimWindowState& s) { s.closable = on; });
}
Status SimWindow::set_icon_impl(const Icon& icon) {
    return change([&](SimWindowState& s) {
        s.icon = icon;
        // Set together with the icon, so a reader can tell a window given an icon from one that
        // never had any.
        s.has_icon = true;
    });
}

Result<std::uintptr_t> SimWindow::native_handle_impl() {
    std::uintptr_t handle = 0;
    auto st = change([&](SimWindowState& s) { handle = s.native_handle; });
    if (!st) return make_error(st.error());
    return handle;
}

// Marks the request first, then queues the destruction with the desktop instead of doing it here.
// If the window is already gone, the error returns early and nothing is queued.
Status SimWindow::close_impl() {
    auto st = change([](SimWindowState& s) { s.close_requested = true; });
    if (!st) return st;
    if (auto desk = desktop_.lock()) desk->queue_destroy(label());
    return ok_status();
}

// Hands both callbacks over to the desktop. When the desktop is gone, the error is only returned
// and failed is not called.
Status SimWindow::with_webview_impl(WebViewWork work, WebViewFailed failed) {
    auto desk = desktop_.lock();
    if (!desk) return make_error("the desktop is gone");
    return desk->with_webview(label(), std::move(work), std::move(failed));
}

}  // namespace yat::platform::sim
