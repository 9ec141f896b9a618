#pragma once
// The task manager: runs on the main thread once start-up is done, owns the
// task table and the BitTorrent session, answers every request of the HTTP
// interface and every worker event, and returns when the service stops.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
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

    // Creation (task_creation.cpp). The reply's shutdown is true exactly when
    // the manager must stop after sending it.
    ApiReply create(const CreateTask& request);
    ApiReply get(const std::optional<std::string>& task_id) const;
    void apply_event(const WorkerEvent& event);
    // The 500 ms pass over the engine's statuses.
    void status_pass();
    // True when the service should stop now.
    bool idle_check();

    const TaskEntry* find(const std::string& task_id) const;
    std::size_t task_count() const { return table_.size(); }

private:
    ApiReply create_task(const CreateTask& request);
    void switch_to_http(const std::string& task_id, TaskEntry& entry);
    void start_post_processing(const std::string& task_id, TaskEntry& entry,
                               std::optional<std::vector<std::filesystem::path>> own_files);
    void complete(TaskEntry& entry);
    HttpAttempt http_attempt(const std::string& task_id, const TaskEntry& entry) const;
    std::string new_task_id();
    Result<std::string> fetch_torrent(const std::string& url, const std::string& task_id);

    ManagerSettings settings_;
    ManagerPorts ports_;
    std::unordered_map<std::string, TaskEntry> table_;
    MonoTime idle_reference_;
};

// Waits on both channels, 500 ms at most, and applies what arrives, until the
// manager decides to stop or the request channel closes.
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
