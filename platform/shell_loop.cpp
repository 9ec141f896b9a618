// The event loop: one queue of closures and the timers, served by the thread
// that runs the application. How it sleeps is the backend's (loop_waiter.h).
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "platform/loop_waiter.h"
#include "platform/shell.h"

namespace yat::platform {

namespace {
// Shared by post and add_timer, so callers on any thread get the same Unavailable error once the
// loop has stopped.
Error loop_gone() { return make_error("the event loop has ended", ErrorKind::Unavailable); }

// A delay of centuries means never: saturate instead of wrapping round.
Clock::Time due_after(Clock::Time now, std::chrono::nanoseconds delay) {
    // Compares the delay with the room left before the largest time, because adding first would
    // overflow before any check could see it.
    if (delay > Clock::Time::max() - now) return Clock::Time::max();
    return now + delay;
}

// Sleeps are cut into hours, so a far deadline never reaches the
// waiter's time arithmetic.
constexpr auto kLongestSleep = std::chrono::hours(1);
}

// Shared state in three groups, each under its own mutex: stored states, the work queue with its
// timers, and the cleanup hooks. Reading a state or adding a hook therefore never waits for the
// queue.
struct ShellLoop::Impl {
    BuildContext context;
    bool end_process = true;
    std::shared_ptr<Clock> clock;
    // Handed to a hand-moved clock: wakes the loop to look at its timers.
    std::shared_ptr<const Clock::Wake> clock_wake;

    struct Timer {
        Clock::Time due;
        std::chrono::nanoseconds period{0};  // zero: runs once
        std::shared_ptr<Task> task;
    };

    mutable std::mutex state_mutex;
    std::map<std::type_index, std::shared_ptr<void>> states;

    std::mutex mutex;
    std::unique_ptr<LoopWaiter> wake = make_loop_waiter();
    std::deque<Task> tasks;
    // Each waiting timer has one entry here and one in timer_queue under the same due time. Both
    // must change under one lock, since next_work looks the id up here without checking that it
    // was found.
    std::map<std::uint64_t, Timer> timers;
    std::set<std::pair<Clock::Time, std::uint64_t>> timer_queue;  // by due time, then age
    std::uint64_t last_timer = 0;
    std::atomic<std::uint64_t> periodic_runs{0};
    // Goes from false to true once and never back; after that post and add_timer refuse new work.
    bool stopped = false;
    int exit_code = 0;
    // Atomic because on_loop_thread may be asked from any thread. Until run stores an id it holds
    // the default one, which matches no running thread.
    std::atomic<std::thread::id> loop_thread{};
    RunEventCallback on_event;

    std::mutex hooks_mutex;
    std::vector<Task> cleanup_hooks;
};

ShellLoop::ShellLoop(BuildContext context, bool end_process_on_exit, std::shared_ptr<Clock> clock)
    : impl_(std::make_unique<Impl>()) {
    impl_->context = std::move(context);
    impl_->end_process = end_process_on_exit;
    // A null clock means the steady clock, so the rest of the class can use the pointer without
    // testing it.
    impl_->clock = clock ? std::move(clock) : steady_clock();
    Impl* impl = impl_.get();
    // The closure holds a bare pointer to Impl, so it must not be called after the loop is
    // destroyed.
    impl_->clock_wake = std::make_shared<const Clock::Wake>([impl] {
        { std::lock_guard lock(impl->mutex); }  // a loop between its check and its wait sees the move
        impl->wake->notify();
    });
    impl_->clock->watch(impl_->clock_wake);
}

ShellLoop::~ShellLoop() = default;

const BuildContext& ShellLoop::context() const { return impl_->context; }

// A second value of the same type replaces the first, and the map then gives up its share of the
// old one.
void ShellLoop::put_state(std::type_index type, std::shared_ptr<void> value) {
    std::lock_guard lock(impl_->state_mutex);
    impl_->states[type] = std::move(value);
}

// Returns a bare pointer while the map keeps ownership, or null when the type was never stored.
// The pointer is good only until put_state replaces that type or the loop goes away.
void* ShellLoop::find_state(std::type_index type) const {
    std::lock_guard lock(impl_->state_mutex);
    auto it = impl_->states.find(type);
    return it == impl_->states.end() ? nullptr : it->second.get();
}

Status ShellLoop::post(Task task) {
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->stopped) return loop_gone();
        impl_->tasks.push_back(std::move(task));
    }
    // Notified after the lock is released, so the woken loop thread does not run straight into a
    // mutex still held here.
    impl_->wake->notify();
    return ok_status();
}

bool ShellLoop::on_loop_thread() const { return impl_->loop_thread.load() == std::this_thread::get_id(); }

const Clock& ShellLoop::clock() const { return *impl_->clock; }
std::uint64_t ShellLoop::periodic_runs() const { return impl_->periodic_runs.load(); }

// Registers a timer and wakes the loop, which may be sleeping towards a later deadline. A zero
// period means run once, a negative one is an error, and a negative delay counts as due now.
Result<TimerId> ShellLoop::add_timer(std::chrono::nanoseconds delay, std::chrono::nanoseconds period, Task task) {
    if (period < std::chrono::nanoseconds::zero()) return Error{"timer period must be positive"};
    delay = std::max(delay, std::chrono::nanoseconds::zero());
    TimerId id;
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->stopped) return loop_gone();
        // Incremented before use, so ids start at 1 and grow. Timers due at the same moment
        // therefore run in the order they were added.
        id.value = ++impl_->last_timer;
        Impl::Timer timer{due_after(impl_->clock->now(), delay), period, std::make_shared<Task>(std::move(task))};
        // Must come before the next line, which moves the timer away.
        impl_->timer_queue.emplace(timer.due, id.value);
        impl_->timers.emplace(id.value, std::move(timer));
    }
    impl_->wake->notify();
    return id;
}

// Returns false for an unknown id and for a one-shot timer already picked up, since next_work
// removes it before running it. A periodic tick that was already picked up still runs; only later
// ticks are stopped.
bool ShellLoop::cancel_timer(TimerId id) {
    std::shared_ptr<Task> gone;  // released outside the lock: it may hold handles to this loop
    std::lock_guard lock(impl_->mutex);
    auto it = impl_->timers.find(id.value);
    if (it == impl_->timers.end()) return false;
    // The queue key contains the due time, so this has to happen while the timer's entry still
    // exists.
    impl_->timer_queue.erase({it->second.due, id.value});
    gone = std::move(it->second.task);
    impl_->timers.erase(it);
    return true;
}

Status ShellLoop::emit(AppHandle& self, RunEvent event) {
    // The event is queued, so the callback and a possible exit run later on the loop thread, not
    // inside the caller. The closure carries its own copy of the handle.
    return post([self, event = std::move(event)]() mutable {
        ShellLoop& loop = self.loop();
        if (loop.impl_->on_event) loop.impl_->on_event(self, event);
        // An explicit exit code wins over prevention: a request with code 3 exits with 3 even if
        // the callback prevented it. Without a code the callback can veto, and otherwise the code
        // is 0.
        if (event.kind == RunEvent::Kind::ExitRequested && (event.exit_code || !*event.prevented_)) {
            loop.exit(event.exit_code.value_or(0));
        }
    });
}

void ShellLoop::add_cleanup_hook(Task hook) {
    std::lock_guard lock(impl_->hooks_mutex);
    impl_->cleanup_hooks.push_back(std::move(hook));
}

// Runs the hooks on the calling thread. The list is swapped out first, so each hook runs once
// however often this is called, and a hook may add another without deadlock; that one waits for
// the next call.
void ShellLoop::cleanup_before_exit() {
    std::vector<Task> hooks;
    {
        std::lock_guard lock(impl_->hooks_mutex);
        hooks.swap(impl_->cleanup_hooks);
    }
    for (auto& hook : hooks) hook();
}

void ShellLoop::exit(int code) {
    cleanup_before_exit();
    if (impl_->end_process) {
        // Other threads may still be blocked in sockets or sleeps: end at once
        // without running static destructors under them.
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(code);
    }
    {
        std::lock_guard lock(impl_->mutex);
        // The first exit code stays; a later call changes nothing here.
        if (impl_->stopped) return;
        impl_->stopped = true;
        impl_->exit_code = code;
    }
    impl_->wake->notify();
}

// Waits for the next piece of work: a due timer first, else the oldest
// posted task. False when the loop has stopped.
bool ShellLoop::next_work(std::unique_lock<std::mutex>& lock, Task& out) {
    Impl& m = *impl_;
    while (true) {
        // Checked before any work is picked, so whatever is still queued at the stop is dropped,
        // not run.
        if (m.stopped) return false;
        if (!m.timer_queue.empty()) {
            // Copies the pair, since the queue entry is erased a few lines below.
            auto [due, id] = *m.timer_queue.begin();
            Clock::Time now = m.clock->now();
            if (due <= now) {
                m.timer_queue.erase(m.timer_queue.begin());
                auto it = m.timers.find(id);
                // Shares ownership of the closure, so a periodic task that cancels its own timer
                // does not destroy itself while running.
                auto task = it->second.task;
                const bool periodic = it->second.period > std::chrono::nanoseconds::zero();
                if (periodic) {
                    // Ticks missed while the loop was busy are dropped, the phase kept.
                    auto period = it->second.period;
                    auto next = due_after(due, period);
                    // Example: due 10, period 10, now 35. The next tick would be 20, which has
                    // passed, so (35 - 20) / 10 + 1 = 2 periods are added, giving 40. The result
                    // is later than now, so one late timer does not fire in a burst.
                    if (next <= now) next = due_after(next, ((now - next) / period + 1) * period);
                    it->second.due = next;
                    m.timer_queue.emplace(next, id);
                } else {
                    m.timers.erase(it);
                }
                out = [task, periodic, &m] {
                    (*task)();
                    // Counted after the task returns, so a tick that throws is not included.
                    if (periodic) m.periodic_runs.fetch_add(1);
                };
                return true;
            }
        }
        if (!m.tasks.empty()) {
            out = std::move(m.tasks.front());
            m.tasks.pop_front();
            return true;
        }
        // A clock that passes by itself needs a timed wait, up to the first deadline or one hour.
        // A wake-up proves nothing by itself: the loop goes back to the top and checks everything
        // again.
        if (!m.timer_queue.empty() && m.clock->passes_by_itself()) {
            Clock::Time now = m.clock->now();
            m.wake->wait(lock, std::min(m.timer_queue.begin()->first, due_after(now, kLongestSleep)), *m.clock);
        } else {
            // With no timers, or with a clock moved by hand, no deadline can arrive unaided. Only
            // a notify from post, add_timer, exit or the clock's wake closure ends this wait.
            m.wake->wait(lock, std::nullopt, *m.clock);
        }
    }
}

Result<int> ShellLoop::run(AppHandle& self, const SetupHook& setup, RunEventCallback on_event) {
    impl_->loop_thread = std::this_thread::get_id();
    impl_->on_event = std::move(on_event);
    if (setup) {
        Status st = setup(self);
        // A failed setup stops the loop before it ever served a task, so later posts are refused.
        if (!st) {
            std::lock_guard lock(impl_->mutex);
            impl_->stopped = true;
            impl_->tasks.clear();
            return Error{st.error()};
        }
    }
    RunEvent ready;
    ready.kind = RunEvent::Kind::Ready;
    // Called directly, not queued, so Ready reaches the callback before any task that setup
    // posted.
    if (impl_->on_event) impl_->on_event(self, ready);
    while (true) {
        Task task;
        {
            std::unique_lock lock(impl_->mutex);
            if (!next_work(lock, task)) break;
        }
        // Runs without the lock, so a task can post, add timers or exit. An exception ends only
        // this task and the loop goes on.
        try {
            task();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "event loop task failed: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "event loop task failed\n");
        }
    }
    std::deque<Task> left;
    std::map<std::uint64_t, Impl::Timer> left_timers;
    {
        std::lock_guard lock(impl_->mutex);
        // The loop has stopped, so nothing can be added after this swap.
        left.swap(impl_->tasks);
        left_timers.swap(impl_->timers);
        impl_->timer_queue.clear();
    }
    left.clear();  // outside the lock: tasks may hold handles to this loop
    left_timers.clear();
    impl_->on_event = nullptr;
    return impl_->exit_code;
}

// --- AppHandle, App, AppBuilder ------------------------------------------------

Status AppHandle::post(Task task) const { return loop_->post(std::move(task)); }
Result<TimerId> AppHandle::post_after(std::chrono::nanoseconds delay, Task task) const {
    return loop_->add_timer(delay, std::chrono::nanoseconds::zero(), std::move(task));
}
Result<TimerId> AppHandle::every(std::chrono::nanoseconds period, Task task) const {
    // Zero is refused here because add_timer would take it as a timer that runs once. The first
    // tick comes one full period from now.
    if (period <= std::chrono::nanoseconds::zero()) return Error{"timer period must be positive"};
    return loop_->add_timer(period, period, std::move(task));
}
bool AppHandle::cancel_timer(TimerId id) const { return loop_->cancel_timer(id); }
const Clock& AppHandle::clock() const { return loop_->clock(); }
bool AppHandle::on_loop_thread() const { return loop_->on_loop_thread(); }
Status AppHandle::emit(RunEvent event) const {
    // The loop's emit takes a non-const reference, which this const method cannot give from
    // itself.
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

// Returns only when setup fails; otherwise the process ends here with the loop's code, even if the
// loop was told not to end it.
Status App::run(RunEventCallback on_event) {
    auto code = run_loop(std::move(on_event));
    if (!code) return Error{code.error()};
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(*code);
}

Result<App> AppBuilder::build(const BuildContext& context) {
    if (auto st = check_app_build(); !st) return st.failure();
    App app;
    app.loop_ = std::make_shared<ShellLoop>(context, end_process_, clock_);
    // States are stored while building, so the setup hook, which runs later in run_loop, can
    // already find them.
    for (auto& [type, value] : states_) app.loop_->put_state(type, value);
    app.setup_ = std::move(setup_);
    return app;
}

}  // namespace yat::platform
