/*
 * Opens windows for validated requests and brings existing ones up to date. create_window builds a
 * hidden, blank window, stores its record in state.windows, starts the web view, and then shows
 * and styles it. update_window applies a later request to such a record and navigates the window
 * again. The record and the bridge share the callback target and the close flag, so a target
 * replaced through the record also holds for the bridge. Failures of look, size or position are
 * logged and passed over; failures to prepare the address, build, show or navigate are returned to
 * the caller.
 */
#include "yat_web/window_creation.h"

#include "platform/window_frame.h"
#include "yat_web/bridge_script.h"
#include "yat_web/log.h"
#include "yat_web/page_bridge.h"
#include "yat_web/window_style.h"

namespace yat::web {
namespace {

// Only an empty title is replaced; blanks around a given one stay.
std::string title_or_default(const std::string& title) { return title.empty() ? "yat_web" : title; }

// A successful status logs nothing, so a step can be passed in directly and the caller carries on
// either way.
void log_failure(const AppState& state, const char* prefix, const Status& st) {
    if (!st) log_line(state, prefix + st.error());
}

// The styling steps of a shown window (creation or reuse).
void style_window(const AppHandle& app, platform::Window& window, const ValidatedRequest& request, bool creating) {
    AppState& state = app_state(app);
    platform::WindowFrame& frame = platform::desktop_window_frame();
    log_failure(state,
                creating ? "窗口边框或标题栏设置失败，已继续显示窗口: " : "窗口边框或标题栏更新失败，已继续显示窗口: ",
                apply_border_and_title_bar(window, frame, request.has_border, request.has_title_bar));
    apply_title_bar_buttons(
        window, TitleBarButtons{request.show_maximize_button, request.show_minimize_button, request.show_close_button},
        [&state](const std::string& line) { log_line(state, line); });
    // Colours are skipped when there is no title bar to paint. Border, buttons and icon are
    // applied in both cases.
    if (request.has_title_bar) {
        if (creating) {
            log_failure(state, "标题栏颜色设置失败，窗口继续显示: ",
                        set_title_bar_colors(window, frame, request.title_bar_background_color,
                                             request.title_bar_text_color));
        } else {
            log_failure(state, "标题栏颜色更新失败，窗口继续显示: ",
                        update_title_bar_colors(window, frame, request.title_bar_background_color,
                                                request.title_bar_text_color));
        }
    }
    log_failure(state, creating ? "标题栏图标设置失败，已使用默认图标: " : "标题栏图标更新失败，已继续显示窗口: ",
                apply_title_bar_icon(platform::window_shell(app), window, request.resolved_icon_path));
}

}  // namespace

std::string next_window_label(AppState& state) {
    // fetch_add returns the old value, so a counter at 0 gives "yat-web-1". Being atomic it gives
    // no number twice, and a window that could not be built still uses one up.
    return "yat-web-" + std::to_string(state.window_counter.fetch_add(1) + 1);
}

platform::WindowSettings window_settings(const std::string& label, const ValidatedRequest& request) {
    platform::WindowSettings s;
    s.label = label;
    // The real address is loaded later through the navigation state, which holds the token for the
    // request.
    s.url = "about:blank";
    s.title = title_or_default(request.title);
    s.skip_taskbar = !request.show_in_taskbar;
    s.resizable = true;
    s.minimizable = request.show_minimize_button;
    s.maximizable = request.show_maximize_button;
    s.closable = request.show_close_button;
    // Stays hidden until create_window has set its geometry and started the web view.
    s.visible = false;
    s.transparent = request.transparent;
    s.decorations = request.has_title_bar;
    s.always_on_top = request.always_on_top;
    s.always_on_bottom = false;
    s.webview_transparent = request.transparent;
    s.initialization_scripts = {page_bridge_script()};
    return s;
}

Status create_window(const AppHandle& app, ValidatedRequest request) {
    AppState& state = app_state(app);
    std::string label = next_window_label(state);
    log_line(state, "创建窗口: label=" + label + ", win_flag=" + quoted_for_log(request.win_flag));

    // Kept in a shared, locked holder so that update_window can exchange the target while the
    // bridge keeps using the same holder.
    auto callback_target = std::make_shared<Guarded<std::optional<CallbackTarget>>>(callback_target_from_request(request));
    auto close_notified = std::make_shared<std::atomic<bool>>(false);

    // Prepared before the window is built, so an address that cannot be served leaves no window
    // behind.
    auto prepared = prepare_window_url(request.local_html_path, request.remote_url);
    if (!prepared) return make_error(prepared.error());

    // The last argument says whether the title follows the page, which is so when the request gave
    // none.
    auto navigation = new_navigation_state(prepared->url, request.token, request.token_on_subrequests,
                                           request.title.empty());

    platform::WindowShell& shell = platform::window_shell(app);
    auto built = shell.build_window(window_settings(label, request));
    if (!built) return make_error("无法创建网页窗口: " + built.error());  // the server stops with `prepared`
    platform::Window& window = **built;

    if (auto st = apply_window_geometry(window, request); !st) {
        log_line(state, "窗口尺寸或坐标设置失败，已使用系统默认状态: " + st.error());
    }
    log_failure(state, "窗口置顶设置失败，已继续创建窗口: ", window.set_always_on_top(request.always_on_top));

    {
        // The record is stored before the web view starts, so the label is already known by then.
        // The block ends the lock first, so it is not held during init_webview and show.
        auto windows = state.windows.lock();
        if (!windows) return make_error(window_lock_error);
        WindowRecord record;
        record.win_flag = request.win_flag;
        record.target = request.target;
        record.title_bar_background_color = request.title_bar_background_color;
        record.title_bar_text_color = request.title_bar_text_color;
        // From here the local page server lives as long as the record and no longer ends with
        // `prepared`.
        record.html_server = std::move(prepared->server);
        record.callback_target = callback_target;
        record.close_notified = close_notified;
        record.navigation = navigation;
        record.keep_time = request.keep_time;
        // A window opened with new_window is not the primary of its flag, so later requests for
        // that flag pass it by.
        record.is_primary = !request.new_window;
        record.transparent = request.transparent;
        (*windows)->insert_or_assign(label, std::move(record));
    }

    WindowBridge bridge{app, label, navigation, callback_target, close_notified};
    // The window exists but has no working web view, so it is closed before the error is returned.
    if (auto st = init_webview(window, bridge); !st) {
        (void)window.close();
        return st;
    }
    if (auto st = window.show(); !st) return make_error("无法显示网页窗口: " + st.error());
    style_window(app, window, request, true);
    (void)window.set_focus();
    return ok_status();
}

Status apply_window_geometry(platform::Window& window, const ValidatedRequest& request) {
    bool logical = request.scale_to_screen;
    platform::Size size{static_cast<double>(request.width), static_cast<double>(request.height), logical};
    // A failed resize returns at once, and the position is then not attempted.
    if (auto st = window.set_inner_size(size); !st) return make_error("无法设置窗口大小: " + st.error());
    // With neither coordinate given, the window stays where it is.
    if (!request.x && !request.y) return ok_status();
    platform::PhysicalPosition current{0, 0};
    if (auto pos = window.outer_position()) current = *pos;
    // A missing coordinate is filled from the current position: a request with just x = 30 moves
    // the window sideways and passes its present y again. If the position cannot be read, 0 stands
    // in.
    platform::Position target{static_cast<double>(request.x.value_or(current.x)),
                              static_cast<double>(request.y.value_or(current.y)), logical};
    if (auto st = window.set_outer_position(target); !st) return make_error("无法设置窗口坐标: " + st.error());
    return ok_status();
}

Status update_window(const AppHandle& app, platform::Window& window, WindowRecord& record,
                     const ValidatedRequest& request) {
    AppState& state = app_state(app);
    // The content of the shared holder is replaced, not the holder, so notices from the existing
    // bridge go to the new caller.
    if (auto target = record.callback_target->lock()) **target = callback_target_from_request(request);

    std::string url;
    if (record.target != request.target) {
        auto prepared = prepare_window_url(request.local_html_path, request.remote_url);
        if (!prepared) return make_error(prepared.error());
        record.html_server.reset();  // the old server stops before the new one is kept
        record.html_server = std::move(prepared->server);
        record.target = request.target;
        url = prepared->url;
    } else {
        // The page is the same, so the running server and its address are kept and the window
        // loads that address again, with the new token.
        auto current = current_navigation_url(record.navigation);
        if (!current) return make_error(current.error());
        url = *current;
    }

    if (auto st = apply_window_geometry(window, request); !st) {
        log_line(state, "窗口尺寸或坐标更新失败，已保留原状态: " + st.error());
    }
    log_failure(state, "任务栏状态更新失败，已继续显示窗口: ", window.set_skip_taskbar(!request.show_in_taskbar));
    log_failure(state, "窗口置顶状态更新失败，已继续显示窗口: ", window.set_always_on_top(request.always_on_top));
    style_window(app, window, request, false);
    // Without a title this puts "yat_web" back until the page supplies its own, which the last
    // argument of navigate_window allows.
    log_failure(state, "窗口标题更新失败，已继续导航: ", window.set_title(title_or_default(request.title)));

    if (auto st = navigate_window(window, record.navigation, url, request.token, request.token_on_subrequests,
                                  request.title.empty());
        !st) {
        return st;
    }
    // Reached only after navigation has started without an error; otherwise the record keeps its
    // earlier keep_time and the window is not brought to the front.
    record.keep_time = request.keep_time;
    (void)window.show();
    (void)window.unminimize();
    (void)window.set_focus();
    return ok_status();
}

void apply_page_title(const AppHandle& app, const std::string& label, const std::string& title) {
    // Looked up by label each time, since the window may be gone when the title arrives; then
    // nothing happens.
    if (auto window = platform::window_shell(app).find_window(label)) (void)window->set_title(title);
}

}  // namespace yat::web
