// The simulated desktop's event loop: one queue of closures served by the
// thread that runs the application. Tests make the build fail on demand with
// the environment variable YAT_SIM_SHELL_FAIL=build.
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "platform/shell.h"

namespace yat::platform {

namespace {
// Error text that post returns once the loop has stopped.
constexpr const char* kLoopGone = "事件循环已结束";
}

// Three mutexes guard separate parts: state_mutex the states map, mutex the task queue with
// stopped and exit_code, hooks_mutex the cleanup hooks. on_event has no lock because run sets it
// and the loop thread alone calls it.
struct ShellLoop::Impl {
    BuildContext context;
    bool end_process = true;

    mutable std::mutex state_mutex;
    std::map<std::type_index, std::shared_ptr<void>> states;

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Task> tasks;
    bool stopped = false;
    int exit_code = 0;
    std::atomic<std::thread::id> loop_thread{};
    RunEventCallback on_event;

    std::mutex hooks_mutex;
    std::vector<Task> cleanup_hooks;
};

ShellLoop::ShellLoop(BuildContext context, bool end_process_on_exit) : impl_(std::make_unique<Impl>()) {
    impl_->context = std::move(context);
    impl_->end_process = end_process_on_exit;
}

ShellLoop::~ShellLoop() = default;

const BuildContext& ShellLoop::context() const { return impl_->context; }

void ShellLoop::put_state(std::type_index type, std::shared_ptr<void> value) {
    std::lock_guard lock(impl_->state_mutex);
    impl_->states[type] = std::move(value);
}

// Gives null when no value was put for the type. The pointer is borrowed from the map: a later
// put_state for the same type drops the map's hold on the old value.
void* ShellLoop::find_state(std::type_index type) const {
    std::lock_guard lock(impl_->state_mutex);
    auto it = impl_->states.find(type);
    return it == impl_->states.end() ? nullptr : it->second.get();
}

Status ShellLoop::post(Task task) {
    {
        std::lock_guard lock(impl_->mutex);
        // stopped is tested under the same lock as the push, so nothing can enter the queue after
        // the stop. Tasks posted before run starts simply wait in the queue.
        if (impl_->stopped) return Error{kLoopGone};
        impl_->tasks.push_back(std::move(task));
    }
    impl_->wake.notify_one();
    return ok_status();
}

// False on every thread until run stores its id, since a default thread id matches no running
// thread.
bool ShellLoop::on_loop_thread() const { return impl_->loop_thread.load() == std::this_thread::get_id(); }

Status ShellLoop::emit(AppHandle& self, RunEvent event) {
    return post([self, event = std::move(event)]() mutable {
        ShellLoop& loop = self.loop();
        if (loop.impl_->on_event) loop.impl_->on_event(self, event);
        // Tested after the callback so that it has had its chance to prevent the exit. Prevention
        // counts only when no code was given: a request with code 3 ends with 3 regardless, one
        // without a code ends with 0 unless prevented.
        if (event.kind == RunEvent::Kind::ExitRequested && (event.exit_code || !*event.prevented_)) {
            loop.exit(event.exit_code.value_or(0));
        }
    });
}

void ShellLoop::add_cleanup_hook(Task hook) {
    std::lock_guard lock(impl_->hooks_mutex);
    impl_->cleanup_hooks.push_back(std::move(hook));
}

void ShellLoop::cleanup_before_exit() {
    std::vector<Task> hooks;
    {
        std::lock_guard lock(impl_->hooks_mutex);
        // Swapping the list out lets hooks run without the lock, so a hook may add another one;
        // that one waits for the next call. A second call finds the list empty, so no hook runs
        // twice.
        hooks.swap(impl_->cleanup_hooks);
    }
    for (auto& hook : hooks) hook();
}

// Runs the hooks on the calling thread first. With end_process set the call does not return;
// otherwise it marks the loop stopped and lets run return the code.
void ShellLoop::exit(int code) {
    cleanup_before_exit();
    if (impl_->end_process) {
        // Other threads may still be blocked in sockets or sleeps: end at once
        // without running static destructors under them.
        std::fflush(stdout);
        std::fflush(stderr);
        ::_exit(code);
    }
    {
        std::lock_guard lock(impl_->mutex);
        // The first code wins: exit(1) followed by exit(2) makes run return 1.
        if (impl_->stopped) return;
        impl_->stopped = true;
        impl_->exit_code = code;
    }
    impl_->wake.notify_all();
}

Result<int> ShellLoop::run(AppHandle& self, const SetupHook& setup, RunEventCallback on_event) {
    // Stored before setup runs, so on_loop_thread is already true inside the setup hook.
    impl_->loop_thread = std::this_thread::get_id();
    impl_->on_event = std::move(on_event);
    if (setup) {
        Status st = setup(self);
        if (!st) {
            std::lock_guard lock(impl_->mutex);
            // A failed setup closes the queue for good: later posts get an error, and the Ready
            // event is not raised.
            impl_->stopped = true;
            impl_->tasks.clear();
            return Error{st.error()};
        }
    }
    RunEvent ready;
    ready.kind = RunEvent::Kind::Ready;
    // Called directly rather than posted, so Ready comes before any task that setup queued.
    if (impl_->on_event) impl_->on_event(self, ready);
    while (true) {
        Task task;
        {
            std::unique_lock lock(impl_->mutex);
            impl_->wake.wait(lock, [&] { return impl_->stopped || !impl_->tasks.empty(); });
            // The stop is checked before the queue, so tasks still waiting at that moment are
            // dropped, not run.
            if (impl_->stopped) break;
            task = std::move(impl_->tasks.front());
            impl_->tasks.pop_front();
        }
        // A task that throws is reported and the loop goes on with the next one.
        try {
            task();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "event loop task failed: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "event loop task failed\n");
        }
    }
    std::deque<Task> left;
    {
        std::lock_guard lock(impl_->mutex);
        left.swap(impl_->tasks);
    }
    left.clear();  // outside the lock: tasks may hold handles to this loop
    impl_->on_event = nullptr;
    return impl_->exit_code;
}

// --- AppHandle, App, AppBuilder ------------------------------------------------

Status AppHandle::post(Task task) const { return loop_->post(std::move(task)); }
bool AppHandle::on_loop_thread() const { return loop_->on_loop_thread(); }
Status AppHandle::emit(RunEvent event) const {
    AppHandle self = *this;
    return loop_->emit(self, std::move(event));
}
Status AppHandle::request_exit(std::optional<int> code) const {
    RunEvent event;
    event.kind = RunEvent::Kind::ExitRequested;
    event.exit_code = code;
    return emit(std::move(event));
}
void AppHandle::add_cleanup_hook(Task hook) const { loop_->add_cleanup_hook(std::move(hook)); }
void AppHandle::cleanup_before_exit() const { loop_->cleanup_before_exit(); }
void AppHandle::exit(int code) const { loop_->exit(code); }

Result<int> App::run_loop(RunEventCallback on_event) {
    AppHandle self(loop_);
    return loop_->run(self, setup_, std::move(on_event));
}

// Returns only when the loop fails to start. After a normal end it leaves the process with the
// loop's code, even if the loop was built not to end the process itself.
Status App::run(RunEventCallback on_event) {
    auto code = run_loop(std::move(on_event));
    if (!code) return Error{code.error()};
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(*code);
}

Result<App> AppBuilder::build(const BuildContext& context) {
    if (const char* fail = std::getenv("YAT_SIM_SHELL_FAIL"); fail && std::string(fail) == "build") {
        return Error{"模拟桌面拒绝构建窗口外壳"};
    }
    App app;
    app.loop_ = std::make_shared<ShellLoop>(context, end_process_);
    // States go in before the loop runs, so the setup hook can already find them.
    for (auto& [type, value] : states_) app.loop_->put_state(type, value);
    app.setup_ = std::move(setup_);
    return app;
}

}  // namespace yat::platform
