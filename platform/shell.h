#pragma once
// The window shell's application layer: a builder with managed state and a
// setup hook, an event loop that owns all window work, run events, and the
// handle through which any thread reaches the state and the loop.
//
// The loop itself (ShellLoop) is implemented by a backend: the simulated
// desktop in platform/sim/ (a Win32 backend would supply the same class).
// The loop owns time too: timers (post_after, every) run on it by its clock.
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <utility>
#include <vector>

#include "common/result.h"
#include "platform/clock.h"

namespace yat::platform {

// The shell's build-time context.
struct BuildContext {
    std::string identifier;    // reverse-domain application identifier
    std::string product_name;
    std::string version;
};

enum class WindowEventKind { Destroyed, Other };

struct RunEvent {
    enum class Kind {
        Ready,          // the loop started (after the setup hook)
        WindowEvent,    // `label` and `window_event` say which and what
        ExitRequested,  // `exit_code` absent: the last window went; see prevent_exit
        Exit,           // the loop ends now
    };
    Kind kind = Kind::Ready;
    std::string label;
    WindowEventKind window_event = WindowEventKind::Other;
    std::optional<int> exit_code;

    // On ExitRequested: keep the loop (and the process) running.
    void prevent_exit() const {
        if (prevented_) *prevented_ = true;
    }

    std::shared_ptr<bool> prevented_ = std::make_shared<bool>(false);
};

class ShellLoop;
class AppHandle;

using SetupHook = std::function<Status(AppHandle&)>;
using RunEventCallback = std::function<void(AppHandle&, const RunEvent&)>;
using Task = std::function<void()>;

// A pending timer of the loop, for cancelling it.
struct TimerId {
    std::uint64_t value = 0;
    friend bool operator==(TimerId, TimerId) = default;
};

// A cheap, copyable reference to the running application; any thread may hold one.
class AppHandle {
public:
    explicit AppHandle(std::shared_ptr<ShellLoop> loop) : loop_(std::move(loop)) {}

    // For what the loop itself keeps (its managed state): a handle stored
    // there would keep the loop alive for ever.
    std::weak_ptr<ShellLoop> weak() const { return loop_; }

    // Managed state registered on the builder; nullptr when none of this type.
    template <class T>
    T* try_state() const;
    // As try_state, for state the program registered itself; state never
    // registered is a bug, reported by throwing std::logic_error.
    template <class T>
    T& state() const;

    // Posts work to the loop thread; fails only when the loop is gone.
    Status post(Task task) const;
    bool on_loop_thread() const;
    // Runs `work` on the loop thread and returns its result: at once when
    // called there, else posted and waited for. Fails when the loop is gone.
    template <class R>
    Result<R> run_on_loop(std::function<R()> work) const;

    // Timers: `task` runs on the loop thread once `delay` has passed by the
    // loop's clock, or every `period` (a positive one) until cancelled. A
    // timer that falls behind runs once and keeps its phase, it does not
    // catch up. Timers that are due run before posted work. Fail only when
    // the loop is gone (or for a period that is not positive).
    Result<TimerId> post_after(std::chrono::nanoseconds delay, Task task) const;
    Result<TimerId> every(std::chrono::nanoseconds period, Task task) const;
    // True when the timer was pending (a running one-shot timer is not).
    bool cancel_timer(TimerId id) const;
    const Clock& clock() const;

    // Delivers a run event to the program's callback on the loop thread
    // (queued behind the work in hand). Used by the shell's window code.
    Status emit(RunEvent event) const;
    // The shell's request to end the loop: without a code (the last window
    // went) the program may prevent it; with a code it goes ahead.
    Status request_exit(std::optional<int> code) const;

    // Work the shell does before the process ends (closing windows, ...).
    void add_cleanup_hook(Task hook) const;
    void cleanup_before_exit() const;
    // Clean-up, then end of the process with `code`. In a loop built with
    // `end_process_on_exit` false the loop stops instead and the call returns.
    void exit(int code) const;

    ShellLoop& loop() const { return *loop_; }

private:
    std::shared_ptr<ShellLoop> loop_;
};

// The event loop backend. Other code uses it through AppHandle.
class ShellLoop {
public:
    ShellLoop(BuildContext context, bool end_process_on_exit, std::shared_ptr<Clock> clock = steady_clock());
    ~ShellLoop();
    ShellLoop(const ShellLoop&) = delete;
    ShellLoop& operator=(const ShellLoop&) = delete;

    const BuildContext& context() const;
    void put_state(std::type_index type, std::shared_ptr<void> value);
    void* find_state(std::type_index type) const;

    Status post(Task task);
    bool on_loop_thread() const;
    Result<TimerId> add_timer(std::chrono::nanoseconds delay, std::chrono::nanoseconds period, Task task);
    bool cancel_timer(TimerId id);
    const Clock& clock() const;
    // How many times periodic timers have run to their end, for tests that
    // wait for a pass of one.
    std::uint64_t periodic_runs() const;
    Status emit(AppHandle& self, RunEvent event);
    void add_cleanup_hook(Task hook);
    void cleanup_before_exit();
    void exit(int code);

    // Runs the setup hook first, then every posted task and run event until
    // the loop ends; returns the exit code, or the setup hook's error.
    Result<int> run(AppHandle& self, const SetupHook& setup, RunEventCallback on_event);

private:
    bool next_work(std::unique_lock<std::mutex>& lock, Task& out);

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

class App {
public:
    AppHandle handle() const { return AppHandle(loop_); }
    // Runs the loop on this thread, which becomes the loop thread. Returns
    // only when the setup hook failed (with its error); otherwise the process
    // ends inside the loop.
    Status run(RunEventCallback on_event);
    // As run, but returns the exit code when the loop stops (tests).
    Result<int> run_loop(RunEventCallback on_event);

private:
    friend class AppBuilder;
    std::shared_ptr<ShellLoop> loop_;
    SetupHook setup_;
};

class AppBuilder {
public:
    // The shell's default builder.
    static AppBuilder default_builder() { return AppBuilder(); }

    // Registers a value as managed state, reachable from every AppHandle.
    template <class T>
    AppBuilder& manage(std::shared_ptr<T> value) {
        states_.emplace_back(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(value)));
        return *this;
    }
    AppBuilder& setup(SetupHook hook) {
        setup_ = std::move(hook);
        return *this;
    }
    // The clock the loop's timers run by (tests: a fake clock).
    AppBuilder& clock(std::shared_ptr<Clock> clock) {
        clock_ = std::move(clock);
        return *this;
    }
    // Tests keep the process alive when the program asks to exit.
    AppBuilder& end_process_on_exit(bool yes) {
        end_process_ = yes;
        return *this;
    }
    Result<App> build(const BuildContext& context);

private:
    std::vector<std::pair<std::type_index, std::shared_ptr<void>>> states_;
    SetupHook setup_;
    std::shared_ptr<Clock> clock_ = steady_clock();
    bool end_process_ = true;
};

// --- templates ---------------------------------------------------------------

template <class T>
T* AppHandle::try_state() const {
    return static_cast<T*>(loop_->find_state(std::type_index(typeid(T))));
}

template <class T>
T& AppHandle::state() const {
    T* found = try_state<T>();
    if (!found) throw std::logic_error(std::string("no managed state of type ") + typeid(T).name());
    return *found;
}

template <class R>
Result<R> AppHandle::run_on_loop(std::function<R()> work) const {
    if (on_loop_thread()) return work();
    auto promise = std::make_shared<std::promise<R>>();
    auto future = promise->get_future();
    Status posted = post([promise, work = std::move(work)] {
        try {
            promise->set_value(work());
        } catch (...) {
            promise->set_exception(std::current_exception());
        }
    });
    if (!posted) return Error{posted.error()};
    try {
        return future.get();
    } catch (const std::exception& e) {
        return Error{e.what()};
    }
}

}  // namespace yat::platform
