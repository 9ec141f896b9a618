/*
 * Decides when the primary ends, from the window table, the keep_time of its windows and the set
 * of parent pids. A destroyed window leaves the table through forget_window; when the last one
 * goes, its keep_time is saved and a delayed exit is scheduled. That timer carries the value of
 * request_counter and does nothing if the counter has moved or a window exists again. The sweep
 * and the parent watch can end the process without that delay. The table lock is released before
 * callbacks, closes and calls that take it again.
 */
#include "yat_web/exit_policy.h"

#include <climits>
#include <fstream>
#include <sstream>

#include "platform/processes.h"
#include "platform/window.h"
#include "yat_web/host_callback.h"
#include "yat_web/instance_channel.h"

namespace yat::web {

using namespace std::chrono_literals;

std::optional<std::chrono::nanoseconds> exit_delay(std::int64_t keep_time) {
    if (keep_time < 0) return std::nullopt;
    if (keep_time == 0) return std::chrono::nanoseconds(500ms);
    // Far beyond any real wait; keeps the arithmetic in range.
    const std::int64_t max_seconds = std::chrono::nanoseconds::max().count() / 1'000'000'000 - 1;
    // With 64-bit nanoseconds the cap is 9223372036 - 1 = 9223372035 seconds; a larger keep_time
    // is cut to it, where the conversion would otherwise overflow.
    return std::chrono::nanoseconds(std::chrono::seconds(std::min(keep_time, max_seconds)));
}

void end_primary(AppHandle& app) {
    // The window shell's clean-up (the browser's shut-down) takes seconds:
    // the port goes first, so no start waits on a primary that is going.
    if (const auto& listener = app_state(app).instance_listener) {
        // Stopping first also makes answer_request_bytes give up on a pending verdict at its next
        // check, which shortens the wait in the hook below.
        listener->stop();
        // Last of the clean-up: a start whose request was read before the
        // stop has its answer ("1:主实例正在退出") before the process ends.
        app.add_cleanup_hook([listener] { listener->wait_answered(ChannelTimes{}.reply_read_limit); });
    }
    app.exit(0);
}

void on_run_event(AppHandle& app, const platform::RunEvent& event) {
    using Kind = platform::RunEvent::Kind;
    if (event.kind == Kind::WindowEvent) {
        if (event.window_event == platform::WindowEventKind::Destroyed) forget_window(app, event.label);
        return;
    }
    // A request that carries an exit code passes untouched. One without is held back: the process
    // then ends through the delayed exit, or stays when the delay is negative.
    if (event.kind == Kind::ExitRequested && !event.exit_code) {
        std::int64_t d = exit_delay_for_windows(app);
        event.prevent_exit();
        if (auto delay = exit_delay(d)) schedule_delayed_exit(app, *delay);
    }
}

void forget_window(AppHandle& app, const std::string& label) {
    AppState& state = app_state(app);
    std::optional<WindowRecord> record;
    {
        auto windows = state.windows.lock();
        if (!windows) return;
        auto it = (*windows)->find(label);
        // A second call for the same label, say from the sweep after the Destroyed event, returns
        // here without another notice or exit timer.
        if (it == (*windows)->end()) return;
        record = std::move(it->second);
        (*windows)->erase(it);
    }
    // Told once: a window closed for re-creation, or by its page, was told already.
    if (!record->close_notified->exchange(true)) {
        // Sent on this thread so that the attempt is over before an exit is scheduled; a detached
        // sender could be cut off by the end of the process.
        send_callback_now(record->callback_target, label, WebMessage{"close_win", "", ""});
    }
    if (record->html_server) record->html_server->stop();
    std::size_t remaining;
    {
        auto windows = state.windows.lock();
        if (!windows) return;
        remaining = (*windows)->size();
    }
    if (remaining > 0) return;
    if (auto keep = state.last_keep_time.lock()) **keep = record->keep_time;
    // Outdates exit timers set earlier: with the counter at 7, a timer holding 7 now finds 8 and
    // does nothing, while the one scheduled below holds 8. The increment must therefore come
    // first.
    state.request_counter.fetch_add(1);
    if (auto delay = exit_delay(record->keep_time)) schedule_delayed_exit(app, *delay);
}

// One window answers with its own keep_time, several with -1 so that no exit is scheduled, and an
// empty table with the value saved when the last window went. A broken table lock also falls
// through to the saved value.
std::int64_t exit_delay_for_windows(AppHandle& app) {
    AppState& state = app_state(app);
    {
        auto windows = state.windows.lock();
        if (windows) {
            if ((*windows)->size() == 1) return (*windows)->begin()->second.keep_time;
            if ((*windows)->size() > 1) return -1;
        }
    }
    auto keep = state.last_keep_time.lock();
    return keep ? **keep : 0;
}

void schedule_delayed_exit(AppHandle app, std::chrono::nanoseconds delay) {
    std::uint64_t guard = app_state(app).request_counter.load();
    // Fails only when the loop is gone, and then there is nothing left to end.
    (void)app.post_after(delay, [app, guard]() mutable { exit_if_no_windows(guard, app); });
}

void exit_if_no_windows(std::uint64_t guard, AppHandle& app) {
    AppState& state = app_state(app);
    std::uint64_t counter = state.request_counter.load();
    std::size_t count;
    {
        auto windows = state.windows.lock();
        if (!windows) return;
        count = (*windows)->size();
    }
    if (counter == guard && count == 0) end_primary(app);
}

void schedule_window_sweep(AppHandle app) {
    (void)app.post_after(750ms, [app]() mutable { prune_closed_windows(app); });
}

namespace {

std::vector<std::string> vanished_window_labels(const std::map<std::string, WindowRecord>& windows,
                                                AppHandle& app) {
    std::vector<std::string> labels;
    auto& shell = platform::window_shell(app);
    for (const auto& [label, record] : windows) {
        if (!shell.find_window(label)) labels.push_back(label);
    }
    return labels;
}

}  // namespace

void prune_closed_windows(AppHandle& app) {
    AppState& state = app_state(app);
    std::vector<std::string> vanished;
    {
        auto windows = state.windows.lock();
        if (windows) vanished = vanished_window_labels(**windows, app);
    }
    for (const auto& label : vanished) forget_window(app, label);
    std::size_t count;
    {
        auto windows = state.windows.lock();
        if (!windows) return;
        count = (*windows)->size();
    }
    // Zero skips the 500 ms wait; a positive keep_time is left to the timer that forget_window
    // set.
    if (count == 0 && exit_delay_for_windows(app) == 0) end_primary(app);
}

Status start_parent_watch(AppHandle app) {
    auto timer = app.every(2s, [app]() mutable { watch_parent_processes(app); });
    if (!timer) return Error{timer.error()};
    return ok_status();
}

void watch_parent_processes(AppHandle& app) {
    AppState& state = app_state(app);
    bool ended;
    {
        auto pids = state.parent_pids.lock();
        // An empty set here means that nothing is watched, not that the parents ended; without
        // this return a primary with no registered parent would quit at the first tick.
        if (!pids || (*pids)->empty()) return;
        retain_live_parents(**pids);
        ended = (*pids)->empty();
    }
    if (!ended) return;
    close_all_windows(app);
    end_primary(app);
}

void retain_live_parents(std::set<std::uint32_t>& pids) {
    std::erase_if(pids, [](std::uint32_t pid) { return !is_process_alive(pid); });
}

bool is_process_alive(std::uint32_t pid) {
    return platform::process_alive(pid);
}

// Returns the number of windows in the table, not of those that closed: a failed close still
// counts.
std::size_t close_all_windows(AppHandle& app) {
    std::vector<std::string> labels;
    {
        auto windows = app_state(app).windows.lock();
        if (windows) {
            for (const auto& [label, record] : **windows) labels.push_back(label);
        }
    }
    auto& shell = platform::window_shell(app);
    for (const auto& label : labels) {
        if (auto window = shell.find_window(label)) (void)window->close();  // failures ignored
    }
    return labels.size();
}

}  // namespace yat::web
