/*
 * Keeps the BT engine in step with the task list of an HTTP service and publishes progress for a
 * UI. start() loads the saved totals, creates the engine and HTTP client and does a first sync;
 * run() then serves commands, engine events, refreshes and status writes in one loop. ctx_ holds
 * what these steps share, and run_state inside it is the guarded part that others read. The
 * commands and ticks use the engine without a check, so start() must succeed first. stop() and
 * fatal_end() both release everything and mark the state as stopped.
 */
#include "yat_p2p/worker.h"

#include <limits>

#include "common/overloaded.h"
#include "common/text.h"
#include "yat_p2p/sync_tasks.h"

namespace yat::p2p {
namespace {

// The first `limit` characters of UTF-8 text (invalid bytes count as one each).
std::string first_chars(const std::string& text, std::size_t limit) {
    std::size_t pos = 0;
    for (std::size_t n = 0; n < limit && pos < text.size(); ++n) {
        // Decoding works on a copy, so pos moves past a character only once it has decoded whole.
        // The cut therefore never splits a valid character: 160 characters of three bytes each end
        // at byte 480.
        std::size_t next = pos;
        if (decode_utf8(text, next))
            pos = next;
        else
            ++pos;
    }
    return text.substr(0, pos);
}

}  // namespace

// While hidden is set, append_log() drops the line.
void WorkerContext::log(std::string text) { append_log(*run_state, hidden, std::move(text), ports.clock->unix_seconds()); }

// Only stores its arguments; whatever can fail is left to start(), which can return an error.
Worker::Worker(WorkerStart start, WorkerPorts ports) : start_(std::move(start)) {
    ctx_.paths = start_.paths;
    ctx_.config = start_.config;
    ctx_.ports = std::move(ports);
    ctx_.run_state = start_.run_state;
    ctx_.hidden = start_.hidden;
}

// Any error is returned with the work half done, and the caller passes it to fatal_end() to clean
// up. The status file is read first, so a bad one stops the start before an engine exists.
Status Worker::start() {
    auto document = read_status_file(ctx_.paths.status_path);
    if (!document) return document.failure();
    ctx_.book.document = std::move(*document);
    // Has to run before the base totals are published below, since they come from the saved
    // document.
    ctx_.book.restore();
    if (auto w = ctx_.run_state->write()) {
        (*w)->total_uploaded = ctx_.book.base_total_uploaded;
        (*w)->total_downloaded = ctx_.book.base_total_downloaded;
    }
    ctx_.selected_trackers = select_trackers(ctx_.config, start_.tracker_mode);
    auto engine = ctx_.ports.create_engine(ctx_.config.listen_port,
                                           static_cast<std::int32_t>(ctx_.config.max_active_downloads));
    if (!engine) return engine.failure();
    ctx_.engine = std::move(*engine);
    ctx_.engine->set_verbose_alerts(!ctx_.hidden);
    auto http = ctx_.ports.create_http();
    if (!http) return caused_by("无法创建 API HTTP 客户端", http.failure());
    ctx_.http = std::move(*http);
    // The client is built on *ctx_.http, so http comes first here and goes last in release().
    ctx_.client.emplace(ctx_.config.api_url, *ctx_.http);
    ctx_.book.session_file_bytes.clear();
    ctx_.stall_watch.clear();
    ctx_.tracker_failure_map.clear();
    // Five seconds is the longer of the two poll intervals, so the first second_tick() polls
    // whether hidden or not.
    ctx_.last_poll = ctx_.ports.clock->now() - std::chrono::seconds(5);
    ctx_.last_refresh.reset();
    return sync_tasks(ctx_);
}

// Unlike the first sync in start(), a later failure is only logged, and the worker goes on with
// the tasks it has.
void Worker::refresh_logged() {
    auto refreshed = sync_tasks(ctx_);
    if (!refreshed) ctx_.log("API 刷新失败: " + refreshed.failure().full_text());
}

// Returns false only for Stop, which tells run() to leave its loop.
bool Worker::handle_command(UiCommand command) {
    switch (command) {
        case UiCommand::Refresh: refresh_logged(); return true;
        case UiCommand::NetworkTest: ctx_.log("已请求外网可达性自检，等待 libtorrent 端口映射结果"); return true;
        case UiCommand::ClearLog: clear_log(*ctx_.run_state); return true;
        case UiCommand::Hide:
            // Set before the log is cleared, so no new line gets in afterwards. No command here
            // sets it back.
            ctx_.hidden = true;
            ctx_.engine->set_verbose_alerts(false);
            clear_log(*ctx_.run_state);
            return true;
        case UiCommand::Stop: break;
    }
    stop();
    return false;
}

void Worker::poll_engine() {
    auto events = ctx_.engine->poll();
    if (!events) {
        ctx_.log("BT 引擎轮询失败: " + events.failure().full_text());
    } else {
        for (EngineEvent& event : *events) handle_event(std::move(event));
    }
    // Moved after a failed poll too, so a broken engine is asked once per interval. Time spent on
    // the events does not count towards the next one.
    ctx_.last_poll = ctx_.ports.clock->now();
}

void Worker::second_tick() {
    const std::uint64_t interval = ctx_.hidden ? 5 : 1;
    if (whole_seconds_between(ctx_.last_poll, ctx_.ports.clock->now()) >= interval) poll_engine();
    // A failed refresh leaves last_refresh as it was, so the refresh stays due and is tried on
    // each tick until one succeeds.
    if (!ctx_.last_refresh ||
        whole_seconds_between(*ctx_.last_refresh, ctx_.ports.clock->now()) >= ctx_.config.api_refresh_interval_seconds)
        refresh_logged();
}

void Worker::status_tick() {
    // If the state cannot be read, these defaults equal the written totals and the tick does
    // nothing.
    std::uint64_t uploaded = ctx_.book.written_total_uploaded;
    std::uint64_t downloaded = ctx_.book.written_total_downloaded;
    if (auto r = ctx_.run_state->read()) {
        uploaded = (*r)->total_uploaded;
        downloaded = (*r)->total_downloaded;
    }
    if (uploaded == ctx_.book.written_total_uploaded && downloaded == ctx_.book.written_total_downloaded) return;
    const AppConfig& c = ctx_.config;
    if (!c.write_file_transfer_bytes && !c.write_total_downloaded && !c.write_total_uploaded) {
        // Nothing is to be saved, so the totals are just noted; without this, each later tick
        // would see the same difference again.
        ctx_.book.written_total_uploaded = uploaded;
        ctx_.book.written_total_downloaded = downloaded;
        return;
    }
    auto written = write_status_if_needed(ctx_.book, ctx_.config, *ctx_.run_state, ctx_.paths.status_path, false,
                                          ctx_.ports.clock->unix_seconds());
    if (!written) ctx_.log("写入 status.json 失败: " + written.failure().full_text());
}

void Worker::tracker_failure(const std::string& url, const std::string& message) {
    const auto& selected = ctx_.selected_trackers;
    if (std::find(selected.begin(), selected.end(), url) == selected.end()) return;
    auto it = ctx_.tracker_failure_map.find(url);
    if (it == ctx_.tracker_failure_map.end()) {
        // When the map is full, new trackers are ignored while known ones keep counting, until a
        // successful refresh empties it.
        if (ctx_.tracker_failure_map.size() >= kTrackerFailureLimit) return;
        it = ctx_.tracker_failure_map.emplace(url, TrackerReport{url, 0, {}}).first;
    }
    // Stops at the maximum, since wrapping to 0 would make the worst tracker look fine.
    if (it->second.failures != std::numeric_limits<std::uint32_t>::max()) ++it->second.failures;
    it->second.last_error = first_chars(message, kTrackerMessageChars);
}

void Worker::handle_event(EngineEvent event) {
    std::visit(
        Overloaded{
            [&](engine_event::Status& s) {
                TaskView& row = s.row;
                const MonoTime now = ctx_.ports.clock->now();
                // Must store the session's own bytes before apply_transfer_totals() adds earlier
                // runs to the row. With 100 from before and 7 now, the row becomes 107, and
                // storing that would count the 100 twice.
                ctx_.book.session_file_bytes[row.key] = TransferBytes{row.uploaded, row.downloaded};
                if (row.state != SeedState::Seeding && row.progress < 1.0f) {
                    auto it = ctx_.stall_watch.find(row.key);
                    // Zero turns retries off while growth is still tracked. saturating_mul() keeps
                    // a huge setting from wrapping round to a short wait.
                    const std::uint64_t minutes = ctx_.config.stalled_download_retry_minutes;
                    if (it == ctx_.stall_watch.end()) {
                        ctx_.stall_watch.emplace(row.key, StallWatch{row.total_done, now});
                    } else if (row.total_done > it->second.best_total_done) {
                        it->second = StallWatch{row.total_done, now};
                    } else if (minutes != 0 &&
                               whole_seconds_between(it->second.last_growth, now) >= saturating_mul(minutes, 60)) {
                        // Restarted before the retry, so a failed one also waits the full period.
                        // The best total stays, so only bytes beyond it count as growth.
                        it->second.last_growth = now;
                        auto retried = ctx_.engine->retry_torrent(row.key);
                        if (retried)
                            ctx_.log("任务 " + row.name + " 已连续 " + std::to_string(minutes) +
                                     " 分钟无下载进展，已恢复任务并重新向 Tracker/DHT 宣告");
                        else
                            ctx_.log("任务 " + row.name + " 自动重试失败: " + retried.failure().full_text());
                    }
                }
                ctx_.book.apply_transfer_totals(row);
                bool turned_seeding = false;
                if (auto w = ctx_.run_state->write()) {
                    RunState& state = **w;
                    for (TaskView& old : state.tasks) {
                        if (old.key != row.key) continue;
                        // Compares with the old row, so it has to run before the row is
                        // overwritten.
                        turned_seeding = old.state != SeedState::Seeding && row.state == SeedState::Seeding;
                        old = row;
                        break;
                    }
                    ctx_.book.publish_totals(state);
                }
                // Done once the guard above is gone, because the write is handed run_state as
                // well. The true asks for a write now, where status_tick() passes false.
                if (turned_seeding) {
                    auto written = write_status_if_needed(ctx_.book, ctx_.config, *ctx_.run_state,
                                                          ctx_.paths.status_path, true, ctx_.ports.clock->unix_seconds());
                    if (!written) ctx_.log("保存下载完成状态失败: " + written.failure().full_text());
                }
            },
            [&](engine_event::Log& l) { ctx_.log(std::move(l.text)); },
            [&](engine_event::TrackerFailure& f) { tracker_failure(f.url, f.message); },
            [&](engine_event::Reachability& r) {
                if (auto w = ctx_.run_state->write()) (*w)->reachability = r.reachable;
                ctx_.log(r.reachable ? "公网可达性检测：外网可以连接当前监听端口"
                                     : "公网可达性检测：暂未确认外网可连入，将继续使用 DHT/Tracker/HTTP Seed");
            },
            [&](engine_event::SessionError& e) {
                // Only shown to the user: the worker keeps running, and fatal_error and stopped
                // stay untouched.
                if (auto w = ctx_.run_state->write()) (*w)->last_error = e.text;
            },
        },
        event);
}

// Also empties the book, so whatever must reach status.json has to be written before this call.
void Worker::release() {
    ctx_.engine.reset();
    ctx_.client.reset();
    ctx_.http.reset();
    ctx_.stall_watch.clear();
    ctx_.tracker_failure_map.clear();
    ctx_.book = StatusBook{};
}

// Saves while the engine and the book still exist, then shuts the session down. If either step
// fails, it ends through fatal_end(), so the state is marked stopped in any case.
void Worker::stop() {
    auto written = write_status_if_needed(ctx_.book, ctx_.config, *ctx_.run_state, ctx_.paths.status_path, true,
                                          ctx_.ports.clock->unix_seconds());
    if (!written) return fatal_end(written.failure());
    if (auto down = ctx_.engine->shutdown_session(); !down) return fatal_end(caused_by("关闭 BT 引擎失败", down.failure()));
    if (auto w = ctx_.run_state->write()) (*w)->stopped = true;
    release();
}

// release() runs before error is read, so error must not refer to anything held in ctx_. It also
// serves a start() that stopped halfway, as resetting an empty member does nothing.
void Worker::fatal_end(const Error& error) {
    release();
    if (auto w = ctx_.run_state->write()) {
        (*w)->last_error = error.full_text();
        (*w)->fatal_error = error;
        (*w)->stopped = true;
    }
}

void Worker::run(Receiver<UiCommand> commands) {
    if (auto started = start(); !started) {
        commands.close();
        return fatal_end(started.failure());
    }
    using Clock = ChannelClock;
    // One tick stands for one second in this loop, and status_write_interval_seconds is counted in
    // ticks too. With a 5 ms tick, 60 seconds become 300 ms.
    const auto tick = ctx_.ports.tick;
    // A status period too long to represent never ticks.
    const auto max_periods = static_cast<std::uint64_t>((Clock::time_point::max() - Clock::now()) / tick) / 2;
    const std::uint64_t status_periods = std::max<std::uint64_t>(ctx_.config.status_write_interval_seconds, 1);
    // Staying below half of the periods left before the clock's maximum keeps the product, and
    // later now() + status_interval, from overflowing.
    const bool status_ticks = status_periods < max_periods;
    const auto status_interval = status_ticks ? tick * static_cast<std::int64_t>(status_periods) : tick;
    auto next_second = Clock::now() + tick;
    auto next_status = status_ticks ? Clock::now() + status_interval : Clock::time_point::max();
    for (;;) {
        const auto deadline = std::min(next_second, next_status);
        select_until(deadline, commands);
        // A closed channel means no one can send Stop any more, so it is treated as one.
        if (auto got = commands.try_recv(); got.ok() || got.closed()) {
            const UiCommand command = got.ok() ? *got : UiCommand::Stop;
            if (!handle_command(command)) {
                commands.close();
                return;
            }
            // Goes back for the next command before looking at the timers, so queued commands are
            // handled first.
            continue;
        }
        const auto now = Clock::now();
        if (now >= next_second) {
            second_tick();
            // Counted from the end of the work, so a slow tick delays the next one and no missed
            // ticks pile up.
            next_second = Clock::now() + tick;
        } else if (now >= next_status) {
            // When both are due, second_tick() goes first; next_second then lies ahead, and the
            // status tick gets its turn in the next round.
            status_tick();
            next_status = Clock::now() + status_interval;
        }
    }
}

void run_worker(WorkerStart start, WorkerPorts ports, Receiver<UiCommand> commands, Sender<bool> finished) {
    {
        // The inner scope destroys the worker before finished is sent, so whoever receives it
        // knows that the engine and HTTP client are gone.
        Worker worker(std::move(start), std::move(ports));
        worker.run(std::move(commands));
    }
    finished.send(true);
}

}  // namespace yat::p2p
