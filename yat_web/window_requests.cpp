/*
 * Carries out one validated request against the window table: close the windows with a given
 * win_flag, close all of them, or open one. Opening either builds a new window or reuses the
 * primary window with the same win_flag. During reuse the record is taken out of the table, worked
 * on without the lock and put back afterwards, so a lookup of that label in between finds nothing.
 * The lock is held here only for short table accesses, not while a window is created or updated.
 */
#include "yat_web/window_requests.h"

#include "platform/window.h"
#include "yat_web/exit_policy.h"
#include "yat_web/log.h"
#include "yat_web/window_creation.h"

namespace yat::web {
namespace {

void close_labels(const AppHandle& app, const std::vector<std::string>& labels) {
    platform::WindowShell& shell = platform::window_shell(app);
    for (const auto& label : labels) {
        if (auto window = shell.find_window(label)) (void)window->close();
    }
}

Status close_by_flag(AppHandle& app, const ValidatedRequest& request) {
    AppState& state = app_state(app);
    std::vector<std::string> labels;
    // The labels are copied out and the lock ends with this if, so close() runs without it and
    // can't disturb the map being iterated. No match leaves the list empty, which still counts as
    // success.
    if (auto windows = state.windows.lock()) labels = labels_for_win_flag(**windows, request.win_flag);
    close_labels(app, labels);
    log_line(state, "按 win_flag 关闭窗口: win_flag=" + quoted_for_log(request.win_flag) + ", count=" + std::to_string(labels.size()));
    schedule_window_sweep(app);
    return ok_status();
}

Status close_all(AppHandle& app) {
    const std::size_t count = close_all_windows(app);
    log_line(app_state(app), "关闭全部窗口: count=" + std::to_string(count));
    schedule_window_sweep(app);
    return ok_status();
}

Status open(AppHandle& app, ValidatedRequest request) {
    AppState& state = app_state(app);
    if (request.new_window) return create_window(app, std::move(request));

    std::optional<std::string> label;
    if (auto windows = state.windows.lock()) {
        // The map is ordered by label text, so if several primaries share the flag the first in
        // that order wins; yat-web-10 sorts before yat-web-2.
        for (const auto& [l, record] : **windows) {
            if (record.is_primary && record.win_flag == request.win_flag) {
                label = l;
                break;
            }
        }
    }
    if (!label) return create_window(app, std::move(request));

    log_line(state, "复用主窗口: label=" + *label + ", win_flag=" + quoted_for_log(request.win_flag));
    std::optional<WindowRecord> record;
    {
        auto windows = state.windows.lock();
        if (!windows) return make_error(window_lock_error);
        auto it = (*windows)->find(*label);
        if (it == (*windows)->end()) return make_error("待复用窗口不存在");
        // Moved, not copied: from here this function owns the record, and dropping it stops its
        // HTML server.
        record = std::move(it->second);
        (*windows)->erase(it);
    }

    auto window = platform::window_shell(app).find_window(*label);
    if (!window) return create_window(app, std::move(request));  // `record` (and its server) goes after

    // Colours are compared as text, and an absent one equals only another absent one. #FFFFFF
    // against FFFFFF would therefore rebuild the window, though parse_color gives both the same
    // value.
    bool same_look = record->transparent == request.transparent &&
                     record->title_bar_background_color == request.title_bar_background_color &&
                     record->title_bar_text_color == request.title_bar_text_color;
    if (!same_look) {
        // Replaced, not closed by the user: the host hears no "close_win" for it.
        record->close_notified->store(true);
        (void)window->close();
        return create_window(app, std::move(request));
    }

    Status updated = update_window(app, *window, *record, request);
    // The record goes back even when the update failed, so the window keeps its entry and server;
    // the failure is returned after that.
    auto windows = state.windows.lock();
    if (!windows) return make_error(window_lock_error);
    (*windows)->insert_or_assign(*label, std::move(*record));
    return updated;
}

}  // namespace

std::vector<std::string> labels_for_win_flag(const std::map<std::string, WindowRecord>& windows,
                                             const std::string& win_flag) {
    std::vector<std::string> labels;
    for (const auto& [label, record] : windows) {
        if (record.win_flag == win_flag) labels.push_back(label);
    }
    return labels;
}

Status handle_window_request(AppHandle& app, ValidatedRequest request) {
    AppState& state = app_state(app);
    // A request can turn logging on but not off here, so later requests without write_log are
    // logged too.
    if (request.write_log) state.log_enabled = true;
    log_request_summary(state.log_enabled, "处理请求", request);
    if (request.title_bar_icon_path && !request.resolved_icon_path) {
        log_line(state, "标题栏图标不可用，已回退为 yat_web.exe 默认图标");
    }
    state.request_counter.fetch_add(1);
    if (request.parent_pid) {
        if (auto pids = state.parent_pids.lock()) (*pids)->insert(*request.parent_pid);
    }
    switch (request.action) {
        case WindowAction::Close:
            return close_by_flag(app, request);
        case WindowAction::CloseAll:
            return close_all(app);
        case WindowAction::Open:
            break;
    }
    return open(app, std::move(request));
}

}  // namespace yat::web
