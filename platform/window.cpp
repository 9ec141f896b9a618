/*
 * Runs the checks common to all backends before a window operation reaches the backend. A public
 * method passes its own name to enter(), which asks the WindowHost for the thread check and then
 * the failure hook, and only on success calls the matching *_impl. Some methods also check their
 * arguments, and sizes and positions are turned into whole physical pixels here, so backends see
 * no logical units. The *_impl defaults near the end answer for a backend without painted windows;
 * they too run only after enter() has succeeded.
 */
#include "platform/window.h"

#include <cmath>

namespace yat::platform {

Window::Window(std::string label, WindowHost host, bool has_webview)
    : label_(std::move(label)), host_(std::move(host)), has_webview_(has_webview) {}

// The thread check comes first, so the failure hook is not run for a call from the wrong thread. A
// hook that returns no text lets the operation go on.
Status WindowHost::enter(const std::string& operation, const std::string& label) const {
    if (on_loop_thread && !on_loop_thread()) return make_error(operation + " called off the event-loop thread");
    if (failure) {
        if (auto text = failure(operation, label)) return make_error(*text);
    }
    return ok_status();
}

Status Window::enter(const std::string& operation) const { return host_.enter(operation, label_); }

Status Window::set_inner_size(const Size& size) {
    // The negated form also rejects NaN, for which every comparison is false; testing for less
    // than zero would let it through. Zero is accepted.
    if (!(size.width >= 0 && size.height >= 0)) return make_error("invalid window size");
    if (auto st = enter("set_inner_size"); !st) return st;
    // Calls the _impl directly: scale_factor() would run enter() again and could fail under
    // another operation's name.
    double factor = size.logical ? scale_factor_impl() : 1.0;
    // At factor 1.5 a logical 800.5 x 600 becomes 1200.75 x 900 and is passed on as 1201 x 900.
    return set_inner_size_impl({std::llround(size.width * factor), std::llround(size.height * factor)});
}

Result<double> Window::scale_factor() {
    if (auto st = enter("scale_factor"); !st) return make_error(st.error());
    return scale_factor_impl();
}

Result<PhysicalPosition> Window::outer_position() {
    if (auto st = enter("outer_position"); !st) return make_error(st.error());
    return outer_position_impl();
}

Status Window::set_outer_position(const Position& position) {
    if (auto st = enter("set_outer_position"); !st) return st;
    double factor = position.logical ? scale_factor_impl() : 1.0;
    // Negative coordinates are valid here, unlike sizes. llround takes halves away from zero:
    // logical -10 at factor 1.25 is -12.5 and becomes -13.
    return set_outer_position_impl({static_cast<std::int32_t>(std::llround(position.x * factor)),
                                    static_cast<std::int32_t>(std::llround(position.y * factor))});
}

// #name makes the method's name the text the failure hook receives, so renaming a method also
// changes what the hook must match. name## picks the backend method: show calls enter("show"),
// then show_impl(). Methods without a parameter leave the last two arguments empty.
#define YAT_WINDOW_FORWARD(name, param_decl, arg)            \
    Status Window::name(param_decl) {                        \
        if (auto st = enter(#name); !st) return st;          \
        return name##_impl(arg);                             \
    }

YAT_WINDOW_FORWARD(set_always_on_top, bool on, on)
YAT_WINDOW_FORWARD(set_skip_taskbar, bool skip, skip)
YAT_WINDOW_FORWARD(show, , )
YAT_WINDOW_FORWARD(unminimize, , )
YAT_WINDOW_FORWARD(set_focus, , )
YAT_WINDOW_FORWARD(set_title, const std::string& title, title)
YAT_WINDOW_FORWARD(maximize, , )
YAT_WINDOW_FORWARD(unmaximize, , )
YAT_WINDOW_FORWARD(set_decorations, bool on, on)
YAT_WINDOW_FORWARD(set_maximizable, bool on, on)
YAT_WINDOW_FORWARD(set_minimizable, bool on, on)
YAT_WINDOW_FORWARD(set_closable, bool on, on)
YAT_WINDOW_FORWARD(close, , )

YAT_WINDOW_FORWARD(show_no_activate, , )
YAT_WINDOW_FORWARD(hide, , )
YAT_WINDOW_FORWARD(minimize, , )
YAT_WINDOW_FORWARD(invalidate, , )
YAT_WINDOW_FORWARD(capture_mouse, , )
YAT_WINDOW_FORWARD(release_mouse, , )
YAT_WINDOW_FORWARD(begin_system_move, , )
YAT_WINDOW_FORWARD(select_all_and_copy, int id, id)

#undef YAT_WINDOW_FORWARD

Status Window::set_icon(const Icon& icon) {
    // Four bytes per pixel: 32 x 32 needs exactly 4096. The width test stops an empty pixel buffer
    // from matching a zero width. The cast makes the product a size_t; in 32 bits, 32768 x 32768 x
    // 4 would wrap to 0.
    if (icon.width == 0 || icon.rgba.size() != static_cast<size_t>(icon.width) * icon.height * 4) {
        return make_error("icon pixels do not match its size");
    }
    if (auto st = enter("set_icon"); !st) return st;
    return set_icon_impl(icon);
}

Result<std::uintptr_t> Window::native_handle() {
    if (auto st = enter("native_handle"); !st) return make_error(st.error());
    return native_handle_impl();
}

Status Window::with_webview(WebViewWork work, WebViewFailed failed) {
    if (auto st = enter("with_webview"); !st) return st;
    // Tested after enter(), so a wrong thread or a hook failure is reported first. Neither
    // callback runs on this path; the caller learns of it from the returned Status.
    if (!has_webview_) return make_error("the window has no web view");
    return with_webview_impl(std::move(work), std::move(failed));
}

Status Window::set_message_handler(MessageHandler handler) {
    if (auto st = enter("set_message_handler"); !st) return st;
    return set_message_handler_impl(std::move(handler));
}

Status Window::set_topmost_bounds(Point origin, std::int32_t width, std::int32_t height) {
    if (width < 0 || height < 0) return make_error("invalid window size");
    if (auto st = enter("set_topmost_bounds"); !st) return st;
    return set_topmost_bounds_impl(origin, width, height);
}

Status Window::create_edit(int id, const Rect& rect) {
    if (auto st = enter("create_edit"); !st) return st;
    return create_edit_impl(id, rect);
}

Status Window::set_edit_text(int id, const std::string& utf8) {
    if (auto st = enter("set_edit_text"); !st) return st;
    return set_edit_text_impl(id, utf8);
}

Result<std::string> Window::edit_text(int id) {
    if (auto st = enter("edit_text"); !st) return make_error(st.error());
    return edit_text_impl(id);
}

namespace {
Status lacks_painting() { return make_error("the window is not a painted window"); }
}  // namespace

Status Window::set_message_handler_impl(MessageHandler) { return lacks_painting(); }
Status Window::show_no_activate_impl() { return lacks_painting(); }
Status Window::hide_impl() { return lacks_painting(); }
Status Window::minimize_impl() { return lacks_painting(); }
Status Window::set_topmost_bounds_impl(Point, std::int32_t, std::int32_t) { return lacks_painting(); }
Status Window::invalidate_impl() { return lacks_painting(); }
Status Window::capture_mouse_impl() { return lacks_painting(); }
Status Window::release_mouse_impl() { return lacks_painting(); }
Status Window::begin_system_move_impl() { return lacks_painting(); }
Status Window::create_edit_impl(int, const Rect&) { return lacks_painting(); }
Status Window::set_edit_text_impl(int, const std::string&) { return lacks_painting(); }
// The shared helper returns a Status, so its text is wrapped again to fit the Result type.
Result<std::string> Window::edit_text_impl(int) { return make_error(lacks_painting().error()); }
Status Window::select_all_and_copy_impl(int) { return lacks_painting(); }

Result<std::shared_ptr<Controls>> Window::controls() {
    if (auto st = enter("controls"); !st) return make_error(st.error());
    return controls_impl();
}

}  // namespace yat::platform
