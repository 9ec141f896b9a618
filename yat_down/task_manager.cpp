/*
 * Drives each task from download through post-processing to success or failure, on one thread and
 * without locks. The loop waits for a request, a worker event, a due timer or the next status
 * pass, and calls the matching manager method. BitTorrent progress is polled from the engine in
 * status_pass, while HTTP downloads and post-processing report through apply_event. Both paths
 * change the same table entry, whose post_started flag lets post-processing start only once.
 * Retries are timers that either feed a restart event back into apply_event or spawn a new HTTP
 * attempt.
 */
#include "yat_down/task_manager.h"

#include <chrono>
#include <type_traits>
#include <utility>

#include "common/overloaded.h"
#include "common/channel.h"
#include "yat_down/names.h"

namespace yat::down {
namespace {

constexpr auto kStatusInterval = std::chrono::milliseconds(500);

// Fractions are dropped, so 2.9 s counts as 2. A start later than now gives 0, where the cast
// would turn a negative count into a huge one.
std::uint64_t whole_seconds_since(MonoTime start, MonoTime now) {
    if (now <= start) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now - start).count());
}

// Queued is left out so that a torrent waiting for its restart timer cannot use up another retry
// on every pass by showing the same error. Verifying is included, so the figures stay current
// after post-processing has begun.
bool in_status_pass(TaskState state) {
    return state == TaskState::DownloadingBt || state == TaskState::Verifying;
}

}  // namespace

ManagerSettings manager_settings(const Config& config, std::filesystem::path exe_folder) {
    return ManagerSettings{
        .retry_count = config.retry_count,
        .retry_interval_seconds = config.retry_interval_seconds,
        .idle_shutdown_seconds = config.idle_shutdown_seconds,
        .tracker_priority = config.tracker_priority,
        .trackers = config.trackers,
        .exe_folder = std::move(exe_folder),
    };
}

// idle_reference_ reads the clock through ports_, so ports_ must stay declared before it in the
// class: members are initialised in declaration order.
TaskManager::TaskManager(ManagerSettings settings, ManagerPorts ports)
    : settings_(std::move(settings)), ports_(std::move(ports)), idle_reference_(ports_.clock.now()) {}

const TaskEntry* TaskManager::find(const std::string& task_id) const {
    auto it = table_.find(task_id);
    return it == table_.end() ? nullptr : &it->second;
}

// Without an id the answer holds every task, in the hash map's order. Asking does not touch
// idle_reference_, so a polling client does not keep the service running.
ApiReply TaskManager::get(const std::optional<std::string>& task_id) const {
    ApiReply reply;
    if (task_id) {
        const TaskEntry* entry = find(*task_id);
        if (!entry) return error_reply("unknown task");
        reply.ok = true;
        reply.task = clone_task_status(entry->status);
        return reply;
    }
    reply.ok = true;
    // Makes the list present even when the table is empty, so the answer carries an empty list
    // rather than none.
    reply.tasks.emplace();
    reply.tasks->reserve(table_.size());
    for (const auto& [id, entry] : table_) reply.tasks->push_back(clone_task_status(entry.status));
    return reply;
}

// The target comes from status.file_name, which must therefore be settled before this is called.
HttpAttempt TaskManager::http_attempt(const std::string& task_id, const TaskEntry& entry) const {
    return HttpAttempt{
        .task_id = task_id,
        .url = entry.request.http_url.value_or(std::string()),
        .target = task_target_path(entry.request.save_dir, entry.status.file_name),
        .speed = entry.request.speed,
        .http_time_out = entry.request.http_time_out,
    };
}

// One way only: nothing clears switched_to_http. The new file name must be set before http_attempt
// reads it for the target, and the torrent leaves the engine before the HTTP download starts. The
// retry count carries over.
void TaskManager::switch_to_http(const std::string& task_id, TaskEntry& entry) {
    entry.switched_to_http = true;
    entry.status.state = TaskState::DownloadingHttp;
    entry.status.down_type = "http";
    entry.status.file_name = file_name_from_url(entry.request.http_url.value_or(std::string()));
    ports_.engine.remove_task(task_id);
    ports_.workers.spawn_http_download(http_attempt(task_id, entry), ports_.events);
}

// own_files is absent after an HTTP download. After a torrent it is present, though perhaps empty,
// which keeps "no known files" distinct from "no list".
void TaskManager::start_post_processing(const std::string& task_id, TaskEntry& entry,
                                        std::optional<std::vector<std::filesystem::path>> own_files) {
    ports_.workers.spawn_post_process(
        PostProcessJob{
            .task_id = task_id,
            .save_dir = entry.request.save_dir,
            .hash = entry.request.hash,
            .unzip_dir = entry.request.unzip_dir,
            .del_zip = entry.request.del_zip,
            .target = task_target_path(entry.request.save_dir, entry.status.file_name),
            .candidates = std::move(own_files),
        },
        ports_.events);
}

void TaskManager::status_pass() {
    for (BtTaskStatus& record : ports_.engine.statuses()) {
        auto it = table_.find(record.task_id);
        // Tasks in other states keep their figures untouched, whatever the engine reports for
        // them.
        if (it == table_.end() || !in_status_pass(it->second.status.state)) continue;
        const std::string& task_id = it->first;
        TaskEntry& entry = it->second;
        TaskStatus& status = entry.status;

        // An empty name keeps the one already stored.
        if (!record.name.empty()) status.file_name = last_name_component(record.name);
        status.progress = record.progress;
        status.downloaded = record.downloaded;
        status.total_size = record.total;
        status.download_rate = record.download_rate;
        status.peers = record.peers;
        status.seeds = record.seeds;
        status.info_hash = record.info_hash.empty() ? std::nullopt : std::optional(record.info_hash);

        if (!record.error.empty()) {
            std::string text = "BT error: " + record.error;
            // An HTTP address takes over at the first error, without spending a retry. Tasks
            // without one are restarted up to retry_count times: with 5, the first five errors
            // each schedule a restart and the sixth fails the task.
            if (entry.request.http_url && !entry.switched_to_http) {
                switch_to_http(task_id, entry);
            } else if (entry.retries < settings_.retry_count) {
                ++entry.retries;
                status.retry_count = entry.retries;
                status.state = TaskState::Queued;
                entry.phase_start = ports_.clock.now();
                schedule(settings_.retry_interval_seconds, RestartBtTimer{task_id});
            } else {
                status.state = TaskState::Failed;
                status.error = std::move(text);
                mark_completed(status, ports_.clock.unix_ms());
            }
            continue;
        }
        // A seeding torrent shows up in every pass, and the task stays in the pass while
        // Verifying, so the flag is what keeps the job from being spawned again.
        if (record.is_seeding && !entry.post_started) {
            entry.post_started = true;
            status.state = TaskState::Verifying;
            // Only the torrent's own files may be located, hashed, unpacked or
            // deleted: an unrelated archive in save_dir is never touched.
            auto own = ports_.engine.task_files(task_id);
            // When the engine cannot give the list, an empty one is passed, not an absent one.
            start_post_processing(task_id, entry, own.value_or(std::vector<std::filesystem::path>{}));
            continue;
        }
        // Once post-processing runs on the downloaded file, an HTTP download
        // must not replace it.
        if (!record.is_seeding && !entry.switched_to_http && !entry.post_started && entry.request.http_url &&
            whole_seconds_since(entry.phase_start, ports_.clock.now()) >= entry.request.wait_time &&
            record.download_rate == 0) {
            // With a wait_time of 60, the first pass at 60 s or more after phase_start that sees a
            // rate of exactly 0 switches. A torrent still receiving data in that pass is kept,
            // however slow it is.
            switch_to_http(task_id, entry);
        }
    }
}

void TaskManager::apply_event(const WorkerEvent& event) {
    // Comes before the lookups, so even an event for an unknown task restarts the idle time.
    idle_reference_ = ports_.clock.now();
    // Handled before the table lookup because the id of a fetch is in fetching_, not yet in the
    // table.
    if (const auto* fetched = std::get_if<event::TorrentFetched>(&event)) {
        torrent_fetched(*fetched);
        return;
    }
    auto it = table_.find(event_task_id(event));
    if (it == table_.end()) return;
    const std::string& task_id = it->first;
    TaskEntry& entry = it->second;
    TaskStatus& status = entry.status;
    std::visit(Overloaded{
                   [&](const event::Progress& e) {
                       status.downloaded = e.downloaded;
                       status.total_size = e.total;
                       status.download_rate = e.rate;
                       // A total of 0 gives progress 0 and avoids dividing by it.
                       status.progress = e.total == 0 ? 0.0f
                                                      : static_cast<float>(e.downloaded) / static_cast<float>(e.total);
                   },
                   [&](const event::HttpDone&) {
                       if (entry.post_started) return;
                       entry.post_started = true;
                       status.state = TaskState::Verifying;
                       // An HTTP download has no torrent file list to pass on.
                       start_post_processing(task_id, entry, std::nullopt);
                   },
                   [&](const event::Extracting&) { status.state = TaskState::Extracting; },
                   [&](const event::Finished& e) {
                       if (e.failure) {
                           status.state = TaskState::Failed;
                           status.error = *e.failure;
                       } else {
                           status.state = TaskState::Success;
                           // Clears an error left from earlier, so a successful task shows none.
                           status.error.reset();
                       }
                       mark_completed(status, ports_.clock.unix_ms());
                   },
                   [&](const event::HttpFailed& e) {
                       // The limit is tested before counting: with retry_count 5, failures one to
                       // five each schedule another attempt and the sixth ends the task. Meanwhile
                       // the state is left as it was, so a waiting download still counts as active
                       // in idle_check.
                       if (entry.retries >= settings_.retry_count) {
                           status.state = TaskState::Failed;
                           status.error = e.reason;
                           mark_completed(status, ports_.clock.unix_ms());
                           return;
                       }
                       ++entry.retries;
                       status.retry_count = entry.retries;
                       schedule(settings_.retry_interval_seconds, http_attempt(task_id, entry));
                   },
                   [&](const event::RestartBt&) {
                       // A restart timer may come due after the task has ended, and must not
                       // revive it.
                       if (is_finished(status.state)) return;
                       status.state = TaskState::DownloadingBt;
                       status.down_type = "bt";
                       // A restarted torrent gets the full wait_time again before a zero rate can
                       // count against it.
                       entry.phase_start = ports_.clock.now();
                       (void)ports_.engine.restart_task(task_id);  // later passes judge the torrent
                   },
                   [&](const event::TorrentFetched&) {},  // handled above
               },
               event);
}

void TaskManager::schedule(std::uint64_t delay_seconds, Timer timer) {
    const MonoTime now = ports_.clock.now();
    // A delay past the clock's range never comes due.
    const auto room = std::chrono::duration_cast<std::chrono::seconds>(MonoTime::max() - now).count();
    // The comparison also makes the cast below valid: a delay under room fits the signed type, and
    // the sum stays within the clock's range.
    const MonoTime at = delay_seconds >= static_cast<std::uint64_t>(room)
                            ? MonoTime::max()
                            : now + std::chrono::seconds(static_cast<std::int64_t>(delay_seconds));
    timers_.emplace(at, std::move(timer));
}

void TaskManager::run_due_timers() {
    // Read once, so a timer set for a later time during this loop waits for the next call.
    const MonoTime now = ports_.clock.now();
    while (!timers_.empty() && timers_.begin()->first <= now) {
        // Taken out and erased before it runs, so begin() still names the same timer whatever the
        // action adds.
        Timer timer = std::move(timers_.begin()->second);
        timers_.erase(timers_.begin());
        if (auto* restart = std::get_if<RestartBtTimer>(&timer)) {
            // Goes through apply_event to share its table lookup and restart the idle time; a
            // repeated HTTP attempt already carries all it needs.
            apply_event(event::RestartBt{std::move(restart->task_id)});
        } else {
            ports_.workers.spawn_http_download(std::move(std::get<HttpAttempt>(timer)), ports_.events);
        }
    }
}

std::optional<std::chrono::nanoseconds> TaskManager::until_next_timer() const {
    if (timers_.empty()) return std::nullopt;
    const MonoTime now = ports_.clock.now();
    const MonoTime at = timers_.begin()->first;
    return at <= now ? std::chrono::nanoseconds(0) : std::chrono::nanoseconds(at - now);
}

// While work is active the reference keeps moving to now, so the idle time starts when the last
// task ends. With 20 s and a last event at t=100, this turns true at t=120 unless a create or
// event comes first. An empty table never times out.
bool TaskManager::idle_check() {
    const MonoTime now = ports_.clock.now();
    // A creation whose .torrent file is still coming counts as work.
    bool any_active = !fetching_.empty();
    for (const auto& [id, entry] : table_) any_active = any_active || !is_finished(entry.status.state);
    if (any_active) idle_reference_ = now;
    if (table_.empty() || any_active) return false;
    return whole_seconds_since(idle_reference_, now) >= settings_.idle_shutdown_seconds;
}

void run_manager_loop(TaskManager& manager, RequestReceiver& requests, EventReceiver& events) {
    // The status pass is due every 500 ms even while messages keep coming: a
    // client polling twice a second, or the progress events of an HTTP download,
    // must not freeze every BitTorrent task.
    auto next_pass = ChannelClock::now() + kStatusInterval;
    for (;;) {
        auto wake = next_pass;
        if (auto due = manager.until_next_timer()) {
            // The manager's clock and the channel clock are separate, so only the remaining
            // duration is carried from one to the other.
            const auto now = ChannelClock::now();
            // Compared as durations: a timer far away must not overflow the sum.
            if (*due < next_pass - now) wake = now + *due;
        }
        const auto which = select_until(wake, requests, events);
        manager.run_due_timers();
        if (ChannelClock::now() >= next_pass) {
            manager.status_pass();
            // Counted from the end of the pass, so a slow pass is not followed by a burst of
            // overdue ones.
            next_pass = ChannelClock::now() + kStatusInterval;
        }
        if (!which) {
        } else if (*which == 0) {
            auto got = requests.try_recv();
            // A closed request channel ends the loop; the event branch below has no such test.
            if (got.closed()) return;
            if (got) {
                std::visit(Overloaded{
                               [&](request::Create& r) { manager.create(std::move(r.task), std::move(r.reply)); },
                               [&](request::Get& r) { r.reply.send(manager.get(r.task_id)); },
                           },
                           *got);
            }
        } else {
            auto got = events.try_recv();
            if (got) manager.apply_event(*got);
        }
        // Tested after the message is handled, so the reply that asked for the stop has already
        // been sent.
        if (manager.stop_requested()) return;
        if (manager.idle_check()) return;
    }
}

}  // namespace yat::down
