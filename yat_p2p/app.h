#pragma once
// Start-up and run control of the seeder: the host gate, the command line,
// the paths, the configuration, the files check, the single instance, the
// worker thread, and the run with the window or headless.
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/channel.h"
#include "common/result.h"
#include "yat_p2p/app_paths.h"
#include "yat_p2p/command_line.h"
#include "yat_p2p/config.h"
#include "yat_p2p/run_state.h"
#include "yat_p2p/worker.h"

namespace yat::p2p {

inline constexpr const char* kHostProcessName = "yat.exe";
inline constexpr const char* kMutexName = "yat_p2p_single_instance_v1";

// True when one of `process_names` is "yat.exe" in any ASCII case.
bool host_process_running(const std::vector<std::string>& process_names);

// The worker as the window or the headless wait holds it. Letting go of it
// stops the worker (UiCommand 4) and joins it.
class WorkerHandle {
public:
    WorkerHandle(Sender<UiCommand> commands, Receiver<bool> finished, SharedRunState run_state, std::thread thread);
    WorkerHandle(WorkerHandle&& o) noexcept
        : commands_(std::move(o.commands_)),
          finished_(std::move(o.finished_)),
          run_state_(std::move(o.run_state_)),
          thread_(std::exchange(o.thread_, std::nullopt)) {}
    WorkerHandle& operator=(WorkerHandle&&) = delete;
    ~WorkerHandle();

    const Sender<UiCommand>& commands() const { return commands_; }
    const SharedRunState& run_state() const { return run_state_; }
    // Returns once the worker has ended and has been joined.
    void wait_for_worker();
    void join_worker();

private:
    Sender<UiCommand> commands_;
    Receiver<bool> finished_;
    SharedRunState run_state_;
    std::optional<std::thread> thread_;
};

Result<WorkerHandle> spawn_worker(WorkerStart start, WorkerPorts ports);

// Waits for the worker; the first console stop event sends one stop.
Status run_headless(WorkerHandle handle);

// What app_main needs from outside: the live ones in main.cpp.
struct AppPorts {
    std::function<Result<std::vector<std::string>>()> process_names;
    std::function<Result<AppPaths>()> resolve_paths;
    std::function<WorkerPorts()> worker_ports;
    std::function<Status(WorkerHandle)> run_status_window;
    // A fatal end of the worker still ends the run with success; its report
    // goes here (standard error).
    std::function<void(const Error&)> report_worker_failure;
};

Status app_main(const std::vector<std::string>& args, const AppPorts& ports);

}  // namespace yat::p2p
