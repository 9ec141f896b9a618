/*
 * Runs the seeder's worker on its own thread and holds the process until the run is over. app_main
 * makes its checks in order, stops at the first that does not pass, then spawns the worker and
 * moves its handle into the headless wait or the status window. Commands reach the worker through
 * one channel and its end comes back through another. A shared run state outlives the handle, so a
 * fatal error can still be read afterwards.
 */
#include "yat_p2p/app.h"

#include <atomic>
#include <memory>
#include <system_error>
#include <utility>

#include "common/text.h"
#include "platform/console_stop.h"
#include "platform/named_mutex.h"

namespace yat::p2p {

bool host_process_running(const std::vector<std::string>& process_names) {
    for (const std::string& name : process_names)
        if (ascii_iequals(name, kHostProcessName)) return true;
    return false;
}

WorkerHandle::WorkerHandle(Sender<UiCommand> commands, Receiver<bool> finished, SharedRunState run_state,
                           std::thread thread)
    : commands_(std::move(commands)),
      finished_(std::move(finished)),
      run_state_(std::move(run_state)),
      thread_(std::move(thread)) {}

WorkerHandle::~WorkerHandle() {
    // A handle that was moved from or already joined has no thread, and must not send a stop.
    if (!thread_) return;
    // The stop goes first: joining a worker that was not told to end could block for good.
    commands_.send(UiCommand::Stop);
    join_worker();
}

void WorkerHandle::join_worker() {
    if (!thread_) return;
    if (thread_->joinable()) thread_->join();
    // Makes later joins, and the destructor, do nothing.
    thread_.reset();
}

void WorkerHandle::wait_for_worker() {
    finished_.recv();  // the message or the end of its sender: both count
    join_worker();
}

Result<WorkerHandle> spawn_worker(WorkerStart start, WorkerPorts ports) {
    // Replaces whatever run state the caller put in start. The copy on the next line is taken
    // before start moves into the thread.
    start.run_state = std::make_shared<SharedGuarded<RunState>>();
    SharedRunState run_state = start.run_state;
    auto [commands_tx, commands_rx] = make_channel<UiCommand>();
    auto [finished_tx, finished_rx] = make_channel<bool>();
    std::thread thread;
    // std::thread throws when the system cannot start a thread; that becomes an ordinary error
    // result here.
    try {
        thread = std::thread([start = std::move(start), ports = std::move(ports), rx = std::move(commands_rx),
                              tx = std::move(finished_tx)]() mutable {
            run_worker(std::move(start), std::move(ports), std::move(rx), std::move(tx));
        });
    } catch (const std::system_error& e) {
        return caused_by("无法启动后台任务线程", e.what());
    }
    return WorkerHandle(std::move(commands_tx), std::move(finished_rx), std::move(run_state), std::move(thread));
}

Status run_headless(WorkerHandle handle) {
    // Only the first stop event of a run sends a stop.
    auto stopping = std::make_shared<std::atomic<bool>>(false);
    // The stop handler gets its own sender, so it does not refer to the handle, which ends with
    // this function.
    Sender<UiCommand> commands = handle.commands();
    auto installed = platform::on_console_stop([stopping, commands](platform::ConsoleStop) {
        if (!stopping->exchange(true)) commands.send(UiCommand::Stop);
    });
    if (!installed) {
        { WorkerHandle dropped = std::move(handle); }
        // The block above has already stopped and joined the worker.
        return caused_by("无法注册 Ctrl+C 处理器", installed.failure());
    }
    handle.wait_for_worker();
    return ok_status();
}

Status app_main(const std::vector<std::string>& args, const AppPorts& ports) {
    auto names = ports.process_names();
    // With no host process, or no readable process list, the run ends with success before the
    // arguments are looked at.
    if (!names || !host_process_running(*names)) return ok_status();
    auto options = parse_command_line(args);
    if (!options) return options.failure();
    auto paths = ports.resolve_paths();
    if (!paths) return paths.failure();
    AppConfig config = load_app_config(paths->config_path);
    if (auto writable = check_files_dir_writable(*paths); !writable) return writable;
    // Stays in scope until app_main returns, so the name is held for the whole run.
    auto mutex = platform::NamedMutex::create(kMutexName);
    if (!mutex) return caused_by("无法创建单实例互斥体", mutex.failure());
    if (mutex->already_existed()) return Error{"yat_p2p.exe 已经在运行"};
    WorkerStart start{*paths, std::move(config), nullptr, options->hidden, options->tracker_mode};
    auto handle = spawn_worker(std::move(start), ports.worker_ports());
    if (!handle) return handle.failure();
    // Copied before the handle is moved away below.
    const SharedRunState run_state = handle->run_state();
    Status outcome = options->hidden ? run_headless(std::move(*handle)) : ports.run_status_window(std::move(*handle));
    if (auto r = run_state->read(); r && (*r)->fatal_error && ports.report_worker_failure)
        ports.report_worker_failure(*(*r)->fatal_error);
    return outcome;
}

}  // namespace yat::p2p
