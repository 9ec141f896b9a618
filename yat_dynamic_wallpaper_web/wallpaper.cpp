/*
 * Drives a web page window that sits under the desktop's WorkerW window, from a repeating timer on
 * the event loop. Each pass looks the window up afresh, then either serves a pending retry or
 * follows the configuration file, turns the carousel and, at set counts, checks the window's
 * parent and reloads the page. Placement is asynchronous: embed() starts an attempt, and its
 * callback updates the shared record, whose workerw and error_shown fields tell later passes how
 * it ended. Failures to navigate or mute go to the log or the error stream, not back to the
 * caller.
 */
#include "yat_dynamic_wallpaper_web/wallpaper.h"

#include <limits>
#include <ostream>
#include <utility>

#include "host_data/desktop_embedding.h"
#include "host_data/error_log.h"
#include "host_data/page_address.h"
#include "common/url.h"
#include "yat_dynamic_wallpaper_web/host_data_texts.h"

namespace yat::wallpaper_web {

namespace {

// Stays at the maximum instead of wrapping to 0, which would restart the counts that pass() and
// carousel() compare.
std::uint64_t saturating_increment(std::uint64_t n) {
    return n == std::numeric_limits<std::uint64_t>::max() ? n : n + 1;
}

// The last-write time, or nothing when it cannot be read.
std::optional<fs::file_time_type> modified_time(const fs::path& path) {
    std::error_code ec;
    // The error_code overload keeps a missing file from throwing inside the timer's pass.
    auto time = fs::last_write_time(path, ec);
    if (ec) return std::nullopt;
    return time;
}

}  // namespace

Wallpaper::Wallpaper(const platform::AppHandle& app, std::shared_ptr<SharedState> state, Ports ports,
                     Timings timings, std::string default_site)
    : loop_(app.weak()),
      state_(std::move(state)),
      ports_(std::move(ports)),
      timings_(timings),
      default_site_(std::move(default_site)) {}

std::optional<platform::AppHandle> Wallpaper::app() const {
    if (auto loop = loop_.lock()) return platform::AppHandle(std::move(loop));
    return std::nullopt;
}

std::shared_ptr<platform::Window> Wallpaper::window() const {
    auto handle = app();
    if (!handle) return nullptr;
    return platform::window_shell(*handle).find_window(std::string(kWallpaperLabel));
}

Status Wallpaper::start_watcher() {
    auto handle = app();
    if (!handle) return make_error("the event loop is gone");
    // The timer holds the wallpaper; the wallpaper holds the loop weakly.
    auto timer = handle->every(timings_.pass, [self = shared_from_this()] { self->pass(); });
    if (!timer) return Error{timer.failure()};
    // Kept so that pass() can cancel the timer from inside its own callback.
    timer_ = *timer;
    return ok_status();
}

void Wallpaper::log(std::string_view context, std::string_view error) {
    host_data::log_error(state_->record.user_asset, context, error, ports_.error_stream());
}

void Wallpaper::pass() {
    // Counted before the early returns, so a pass spent on a retry still moves the schedule of the
    // placement check and the reload.
    tick_count_ = saturating_increment(tick_count_);
    auto win = window();
    if (!win) {
        // The window is gone: the watcher ends.
        if (auto handle = app(); handle && timer_) handle->cancel_timer(*timer_);
        timer_.reset();
        return;
    }
    // exchange reads and clears the flag in one atomic step, so a request that another thread sets
    // just afterwards is kept for the next pass. A retry takes the whole pass: the carousel does
    // not count it.
    if (state_->retry_requested.exchange(false)) {
        ensure_embedded(*win);
        return;
    }
    check_config(*win);
    carousel(*win);
    // Zero turns the check off and must be tested before the modulo. With the default 5 the check
    // falls on ticks 5, 10, 15.
    if (timings_.embed_check_every != 0 && tick_count_ % timings_.embed_check_every == 0) check_embedding(*win);
    // With the default 60 this first holds at tick 60 (61 > 60). Using > and not == means that a
    // retry on that very pass only delays the reload to a later one.
    if (tick_count_ + 1 > timings_.reload_after_passes) reload_after_start(*win);
}

void Wallpaper::check_config(platform::Window& window) {
    WallpaperRecord& record = state_->record;
    const fs::path path = record.config_path;
    const std::optional<fs::file_time_type> known = record.config_mtime;
    const auto now_time = modified_time(path);
    // A different time counts, older or newer, and so does a file that appears or vanishes; one
    // that stays unreadable does not.
    const bool changed = now_time ? (!known || *known != *now_time) : known.has_value();
    if (!changed) return;
    auto config = host_data::read_wallpaper_config(path);
    if (!config) {
        log("重新读取配置失败", config_failure_text(config.failure()));
        // The time is stored on failure too, so a broken file is logged once per change and not on
        // every pass. The previous configuration stays in use.
        record.config_mtime = now_time;
        return;
    }
    // The page and the mute state are taken from config first, because it is moved into the record
    // below.
    const std::string page = page_text_of(config->now_web_id, config->web_list, default_site_, ports_.wall_time());
    set_page_muted(window, config->voice);
    record.current_web_id = config->now_web_id;
    record.current_config = std::move(*config);
    record.config_mtime = now_time;
    record.carousel_seconds = 0;
    navigate_to(window, page, "配置变更后切换网址失败");
    ensure_embedded(window);
}

void Wallpaper::carousel(platform::Window& window) {
    WallpaperRecord& record = state_->record;
    const auto& config = record.current_config;
    const auto& list = config.web_list;
    if (config.play_mode == 0 || list.empty()) {
        record.carousel_seconds = 0;
        return;
    }
    // One call is one count, so change_time is measured in passes. With change_time 30 the page
    // changes on the 30th call after a reset.
    record.carousel_seconds = saturating_increment(record.carousel_seconds);
    if (record.carousel_seconds < config.change_time) return;
    record.carousel_seconds = 0;
    std::optional<std::size_t> next;
    if (config.play_mode == 1) {
        // Mode 1 goes in list order and wraps: from index 2 of 3, (2 + 1) % 3 gives 0. A current
        // id that is not in the list starts again at 0.
        next = 0;
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (host_data::json_equal(list[i].id, record.current_web_id)) {
                next = (i + 1) % list.size();
                break;
            }
        }
    } else if (config.play_mode == 2) {
        // The list is not empty here, as pick() requires. The pick may be the page already
        // showing.
        next = ports_.pick(list.size());
    }
    if (!next) return;
    // Recorded before navigating, so the order moves on even if this page fails to open.
    record.current_web_id = list[*next].id;
    navigate_to(window, host_data::cache_busted_url(list[*next].path, ports_.wall_time()), "轮播切换网址失败");
}

void Wallpaper::check_embedding(platform::Window& window) {
    // A remembered handle is not enough: it must still be a usable WorkerW and still be the
    // window's actual parent. After a failed attempt there is no handle, so this check also
    // repeats failed placements.
    std::optional<platform::WindowHandle> workerw = state_->record.workerw;
    platform::DesktopTree& tree = ports_.desktop_tree();
    bool placed = workerw && host_data::is_usable_workerw(tree, *workerw);
    if (placed) {
        auto native = window.native_handle();
        placed = native && tree.parent(static_cast<platform::WindowHandle>(*native)) == *workerw;
    }
    if (!placed) ensure_embedded(window);
}

void Wallpaper::reload_after_start(platform::Window& window) {
    WallpaperRecord& record = state_->record;
    if (record.reloaded_after_start) return;
    // Set before navigating, so a failed reload is not tried again.
    record.reloaded_after_start = true;
    navigate_to(window,
                page_text_of(record.current_web_id, record.current_config.web_list, default_site_, ports_.wall_time()),
                "启动后重新加载网址失败");
}

void Wallpaper::ensure_embedded(platform::Window& window) {
    (void)window.show();
    embed(window, [](Wallpaper& self, platform::Window& window, host_data::EmbedResult<platform::WindowHandle> embedded) {
        self.embedded(window, std::move(embedded));
    });
}

void Wallpaper::place_at_start(platform::Window& window) {
    embed(window, [](Wallpaper& self, platform::Window& window, host_data::EmbedResult<platform::WindowHandle> embedded) {
        WallpaperRecord& record = self.state_->record;
        if (embedded) {
            record.workerw = *embedded;
            return;
        }
        host_data::append_error_log(record.user_asset, embed_failure_text(embedded.failure()));
        self.show_error_window(window, record.error_url);
        // Tells embedded(), on a later success, to bring the page back.
        record.error_shown = true;
    });
}

void Wallpaper::embed(platform::Window& window, Placed placed) {
    if (embedding_) return;  // the attempt under way places the window
    auto handle = app();
    if (!handle) return;
    // Cleared first thing in the callback, so placed() is free to start another attempt.
    embedding_ = true;
    // Progman is given time to make its layer by a timer: the loop goes on meanwhile.
    auto tell = [err = &ports_.error_stream()](const host_data::WorkerWCandidate& chosen) {
        *err << workerw_choice_text(chosen) << '\n';
        err->flush();
    };
    // The callback owns a reference to the wallpaper, while tell holds a bare pointer to the error
    // stream, which must outlive the attempt.
    host_data::embed_into_workerw_later(
        *handle, ports_.desktop_tree(), window, timings_.embed_pause, std::move(tell),
        [self = shared_from_this(), placed = std::move(placed)](host_data::EmbedResult<platform::WindowHandle> embedded) {
            self->embedding_ = false;
            // The attempt may end on a later turn, so the window is looked up again; if it is
            // gone, the outcome is dropped.
            if (auto win = self->window()) placed(*self, *win, std::move(embedded));
        });
}

void Wallpaper::embedded(platform::Window& window, host_data::EmbedResult<platform::WindowHandle> embedded) {
    WallpaperRecord& record = state_->record;
    const host_data::WallpaperConfig& config = record.current_config;
    if (embedded) {
        record.workerw = *embedded;
        // Navigates only when the error page was up, so placing the window again does not
        // otherwise reload the page.
        if (std::exchange(record.error_shown, false)) {
            navigate_to(window, page_text_of(record.current_web_id, config.web_list, default_site_, ports_.wall_time()),
                        "恢复桌面嵌入后切换网址失败");
        }
        set_page_muted(window, config.voice);
        return;
    }
    log("嵌入桌面失败", embed_failure_text(embedded.failure()));
    record.workerw.reset();
    // Later failures in a row are logged but leave the error window as it is, until a success
    // clears the flag.
    if (std::exchange(record.error_shown, true)) return;
    show_error_window(window, record.error_url);
}

void Wallpaper::show_error_window(platform::Window& window, const std::optional<std::string>& url) {
    auto native = window.native_handle();
    if (!native) return;
    using namespace platform::desktop;
    platform::DesktopTree& tree = ports_.desktop_tree();
    const auto hwnd = static_cast<platform::WindowHandle>(*native);
    tree.set_parent(hwnd, 0);
    // The mask clears the top two style bits, WS_POPUP and WS_CHILD in Win32, before popup is set:
    // a window must not carry both.
    tree.set_window_style(hwnd, (tree.window_style(hwnd) & 0x3FFFFFFFu) | kStylePopup);
    // Used when the monitor's size is unknown. It centres the window on 1920 x 1080: (1920 - 400)
    // / 2 = 760 and (1080 - 300) / 2 = 390.
    std::int32_t x = 760, y = 390;
    if (auto rect = host_data::primary_monitor_rect(tree)) {
        // On a monitor smaller than the window the offset is held at 0, so the window starts at
        // the monitor's edge.
        x = rect->left + std::max(0, (rect->width - 400) / 2);
        y = rect->top + std::max(0, (rect->height - 300) / 2);
    }
    tree.set_window_pos(hwnd, 0, x, y, 400, 300, kNoZOrder | kNoActivate | kFrameChanged);
    tree.show_window(hwnd, kShow);
    if (url && parse_url(*url)) {
        (void)window.with_webview([page = *url](platform::WebView& view) { (void)view.navigate(page); });
    }
    (void)window.show();
}

void Wallpaper::set_page_muted(platform::Window& window, std::int64_t voice) {
    const bool muted = voice < 1;
    auto handle = app();
    // Weak, because the posted work may run after the window has gone.
    std::weak_ptr<platform::Window> target;
    if (handle) target = platform::window_shell(*handle).find_window(window.label());
    std::ostream* err = &ports_.error_stream();
    // On the loop, with the web view once the engine has it.
    auto mute = [target, muted, err] {
        auto win = target.lock();
        Status st = win ? win->with_webview([muted, err](platform::WebView& view) {
            if (auto set = view.set_muted(muted); !set) {
                if (set.failure().kind == ErrorKind::Unsupported)
                    *err << "当前 WebView2 不支持原生静音控制：" << set.error() << '\n';
                else
                    *err << "设置 WebView2 静音状态失败：" << set.error() << '\n';
                err->flush();
            }
        })
                        : Status(make_error("the window is gone"));
        if (!st) {
            *err << "当前 WebView2 不支持原生静音控制：" << st.error() << '\n';
            err->flush();
        }
    };
    Status posted = handle ? handle->post(std::move(mute)) : Status(make_error("the event loop is gone"));
    if (!posted) {
        *err << "设置网页静音状态失败：" << posted.error() << '\n';
        err->flush();
    }
}

void Wallpaper::navigate_to(platform::Window& window, const std::string& page_text, std::string_view context) {
    auto url = host_data::wallpaper_url(page_text);
    if (!url) return log(context, "无效网页地址：" + page_text);
    // The work runs at once, or later once the engine has made the web view:
    // either way its failure is logged when it is known.
    auto failed = [self = weak_from_this(), context = std::string(context), page_text](const std::string& error) {
        if (auto wallpaper = self.lock()) wallpaper->log(context, "加载网页失败 " + page_text + "：" + error);
    };
    Status reached = window.with_webview(
        [failed, page = *url](platform::WebView& view) {
            if (auto st = view.navigate(page); !st) failed(st.error());
        },
        failed);
    if (!reached) failed(reached.error());
}

}  // namespace yat::wallpaper_web
