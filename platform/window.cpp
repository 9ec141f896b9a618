#include "platform/window.h"

#include <cmath>

namespace yat::platform {

Window::Window(std::string label, WindowHost host, bool has_webview)
    : label_(std::move(label)), host_(std::move(host)), has_webview_(has_webview) {}

Status Window::enter(const std::string& operation) const {
    if (host_.on_loop_thread && !host_.on_loop_thread()) {
        return make_error(operation + " called off the event-loop thread");
    }
    if (host_.failure) {
        if (auto failure = host_.failure(operation, label_)) return make_error(*failure);
    }
    return ok_status();
}

Status Window::set_inner_size(const Size& size) {
    if (!(size.width >= 0 && size.height >= 0)) return make_error("invalid window size");
    if (auto st = enter("set_inner_size"); !st) return st;
    double factor = size.logical ? scale_factor_impl() : 1.0;
    return set_inner_size_impl({std::llround(size.width * factor), std::llround(size.height * factor)});
}

Result<PhysicalPosition> Window::outer_position() {
    if (auto st = enter("outer_position"); !st) return make_error(st.error());
    return outer_position_impl();
}

Status Window::set_outer_position(const Position& position) {
    if (auto st = enter("set_outer_position"); !st) return st;
    double factor = position.logical ? scale_factor_impl() : 1.0;
    return set_outer_position_impl({static_cast<std::int32_t>(std::llround(position.x * factor)),
                                    static_cast<std::int32_t>(std::llround(position.y * factor))});
}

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

#undef YAT_WINDOW_FORWARD

Status Window::set_icon(const Icon& icon) {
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

Status Window::with_webview(const std::function<void(WebView&)>& work) {
    if (auto st = enter("with_webview"); !st) return st;
    if (!has_webview_) return make_error("the window has no web view");
    return with_webview_impl(work);
}

}  // namespace yat::platform
