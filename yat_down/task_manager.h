#pragma once
// The task manager: runs on the main thread once start-up is done, owns the
// task table and the BitTorrent session, answers every request of the HTTP
// interface and every worker event, and returns when the service stops.
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "yat_down/api.h"
#include "yat_down/bt_engine.h"
#include "yat_down/config.h"
#include "yat_down/failure.h"
#include "yat_down/manager_ports.h"

namespace yat::down {

// Takes ownership of the channel ends. Nothing: the service stopped in order;
// a failure: the engine session could not be created.
RunResult run_task_manager(Config config, std::filesystem::path exe_folder, RequestReceiver requests,
                           EventReceiver events, EventSender event_sender);

// What the manager keeps for each task; entries are never removed.
struct TaskEntry {
    TaskStatus status;
    MonoTime phase_start;  // start of the current BitTorrent phase
    CreateTask request;    // as received, untrimmed
    std::uint32_t retries = 0;
    bool switched_to_http = false;
    bool post_started = false;
};

struct ManagerSettings {
    std::uint32_t retry_count = 5;
    std::uint64_t retry_interval_seconds = 30;
    std::uint64_t idle_shutdown_seconds = 20;
    TrackerPriority tracker_priority = TrackerPriority::ChinaFirst;
    Trackers trackers;
    std::filesystem::path exe_folder;  // its "cache" folder holds fetched .torrent files
};
ManagerSettings manager_settings(const Config& config, std::filesystem::path exe_folder);

struct ManagerPorts {
    BtEngine& engine;
    ManagerClock& clock;
    RandomSource& random;
    WorkerSpawner& workers;
    TorrentFetcher& fetcher;
    WorkerEventSink events;  // handed (copied) to every worker
};

// The manager's rules without its loop, so they can be driven step by step.
class TaskManager {
public:
    TaskManager(ManagerSettings settings, ManagerPorts ports);

    // Creation (task_creation.cpp). Answers on `reply` at once, or, when a
    // .torrent file must be fetched first, once the fetch has reported. A
    // request whose answer depends on a fetch under way (the same task, or
    // the stop request) waits for it, as if the fetches ran one at a time.
    void create(CreateTask request, ReplySender<ApiReply> reply);
    ApiReply get(const std::optional<std::string>& task_id) const;
    void apply_event(const WorkerEvent& event);
    // The 500 ms pass over the engine's statuses.
    void status_pass();
    // Runs the timers (retries) that are due by the manager's clock.
    void run_due_timers();
    // Time until the next timer is due (0 when one is late); nothing when
    // none is set.
    std::optional<std::chrono::nanoseconds> until_next_timer() const;
    // True when the service should stop now.
    bool idle_check();
    // An answer said shutdown: the manager stops once it has gone out.
    bool stop_requested() const { return stop_requested_; }

    const TaskEntry* find(const std::string& task_id) const;
    std::size_t task_count() const { return table_.size(); }
    // Creations waiting for their .torrent file.
    std::size_t fetches_under_way() const { return fetching_.size(); }

private:
    // A creation waiting for its .torrent file; the entry joins the table
    // only when the file is there.
    struct PendingCreate {
        TaskEntry entry;
        std::string source;  // the cached file's path
        ReplySender<ApiReply> reply;
    };
    struct HeldCreate {
        CreateTask request;
        ReplySender<ApiReply> reply;
    };
    struct RestartBtTimer {
        std::string task_id;
    };
    using Timer = std::variant<RestartBtTimer, HttpAttempt>;

    // The answer, or nothing when the reply went to a pending fetch.
    std::optional<ApiReply> create_task(const CreateTask& request, ReplySender<ApiReply>& reply);
    bool waits_for_fetch(const CreateTask& request) const;
    void answer(ReplySender<ApiReply>& reply, ApiReply answer);
    void torrent_fetched(const event::TorrentFetched& fetched);
    // Hands the task to the engine (the BitTorrent route), puts it in the table
    // and gives its status for the answer.
    TaskStatus start_bt_task(TaskEntry entry, const std::string& source);
    void schedule(std::uint64_t delay_seconds, Timer timer);
    void switch_to_http(const std::string& task_id, TaskEntry& entry);
    void start_post_processing(const std::string& task_id, TaskEntry& entry,
                               std::optional<std::vector<std::filesystem::path>> own_files);
    HttpAttempt http_attempt(const std::string& task_id, const TaskEntry& entry) const;
    std::string new_task_id();

    ManagerSettings settings_;
    ManagerPorts ports_;
    std::unordered_map<std::string, TaskEntry> table_;
    std::unordered_map<std::string, PendingCreate> fetching_;  // by task id
    std::deque<HeldCreate> held_;                              // in arrival order
    std::multimap<MonoTime, Timer> timers_;
    MonoTime idle_reference_;
    bool stop_requested_ = false;
};

// Waits on both channels until a message, the next timer or the next status
// pass (every 500 ms) is due, and applies what arrives, until the manager
// decides to stop or the request channel closes.
void run_manager_loop(TaskManager& manager, RequestReceiver& requests, EventReceiver& events);

// Pieces of creation, open for tests.
bool is_blank(std::string_view text);
std::string task_display_name(const CreateTask& request);
std::vector<std::string> tracker_list(TrackerPriority priority, const Trackers& trackers);
std::uint64_t download_limit_bytes(std::uint64_t speed_kib);
std::string format_uuid_v4(std::array<std::uint8_t, 16> bytes);
// "{save_dir}\n{task_display_name}": equal keys mean the same task.
std::string duplicate_key(const CreateTask& request);

}  // namespace yat::down
