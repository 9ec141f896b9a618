#pragma once
// The worker thread: owns the engine, the task-list client and the status
// document, and keeps the shared run state up to date.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/channel.h"
#include "yat_p2p/app_paths.h"
#include "yat_p2p/config.h"
#include "yat_p2p/engine.h"
#include "yat_p2p/run_state.h"
#include "yat_p2p/status_file.h"
#include "yat_p2p/task_list_client.h"
#include "yat_p2p/worker_ports.h"

namespace yat::p2p {

inline constexpr std::size_t kTrackerFailureLimit = 32;
inline constexpr std::size_t kTrackerMessageChars = 160;

struct StallWatch {
    std::uint64_t best_total_done = 0;
    MonoTime last_growth{};
};

struct WorkerContext {
    AppPaths paths;
    AppConfig config;
    WorkerPorts ports;
    std::unique_ptr<HttpGetter> http;
    std::optional<TaskListClient> client;
    std::unique_ptr<BtEngine> engine;
    SharedRunState run_state;
    StatusBook book;
    std::vector<std::string> selected_trackers;
    std::map<std::string, StallWatch> stall_watch;
    std::map<std::string, TrackerReport> tracker_failure_map;
    MonoTime last_poll{};
    std::optional<MonoTime> last_refresh;
    bool hidden = true;

    void log(std::string text);
};

struct WorkerStart {
    AppPaths paths;
    AppConfig config;
    SharedRunState run_state;
    bool hidden = true;
    TrackerMode tracker_mode = TrackerMode::FromConfig;
};

// The worker's steps, one public method per source of the loop, so tests
// drive them on a fake clock; run() is the loop itself.
class Worker {
public:
    Worker(WorkerStart start, WorkerPorts ports);

    // Start steps 1 to 8; the error is fatal.
    Status start();
    // False once the command ended the loop (stop).
    bool handle_command(UiCommand command);
    void second_tick();
    void status_tick();
    void handle_event(EngineEvent event);
    // The end in order; a failure goes on to the fatal end.
    void stop();
    void fatal_end(const Error& error);

    // The whole life of the worker thread.
    void run(Receiver<UiCommand> commands);

    WorkerContext& context() { return ctx_; }

private:
    void poll_engine();
    void refresh_logged();
    void release();
    void tracker_failure(const std::string& url, const std::string& message);

    WorkerStart start_;
    WorkerContext ctx_;
};

// The worker thread's body: runs, then sends on `finished`.
void run_worker(WorkerStart start, WorkerPorts ports, Receiver<UiCommand> commands, Sender<bool> finished);

}  // namespace yat::p2p
