/*
 * Holds the table of simulated windows, keyed by label, and moves them through creation, use and
 * destruction. A window is entered first and its web view arrives later through a callback; work
 * asked for in between waits in the entry and is run or failed when that callback comes. One mutex
 * guards the table, the prepared failures and the defaults, so methods copy what they need under
 * it and call views, controls and hooks after letting it go. Simulated user actions go through
 * run_on_loop, which carries them out on the loop thread while the caller waits.
 */
#include "platform/sim/sim_desktop.h"

#include <chrono>
#include <future>
#include <thread>

#include "platform/sim/sim_controls.h"
#include "platform/sim/sim_desktop_tree.h"
#include "platform/sim/sim_webview.h"
#include "platform/sim/sim_window_frame.h"
#include "platform/sim/sim_window.h"

namespace yat::platform::sim {
namespace {
// Long enough for a loaded CI machine; an action that waits longer reports an error.
constexpr auto kLoopWait = std::chrono::seconds(20);
}  // namespace

// The constructor is private, so make_shared cannot reach it. A shared_ptr must own the object,
// because shared_from_this and weak_from_this are used throughout.
std::shared_ptr<SimDesktop> SimDesktop::create(LoopHooks hooks) {
    return std::shared_ptr<SimDesktop>(new SimDesktop(std::move(hooks)));
}

SimDesktop::SimDesktop(LoopHooks hooks) : hooks_(std::move(hooks)) {}

Result<std::shared_ptr<Window>> SimDesktop::build_window(const WindowSettings& settings) {
    // failure() locks mutex_ itself and a std::mutex cannot be taken twice by one thread, so this
    // question comes before the lock.
    if (auto failure = this->failure("build_window", settings.label)) return make_error(*failure);
    std::unique_lock lock(mutex_);
    if (settings.label.empty()) return make_error("a window needs a label");
    if (windows_.count(settings.label)) return make_error("a window with label " + settings.label + " already exists");
    Entry entry;
    SimWindowState& s = entry.state;
    s.settings = settings;
    s.title = settings.title;
    s.visible = settings.visible;
    s.focused = false;
    s.always_on_top = settings.always_on_top;
    s.skip_taskbar = settings.skip_taskbar;
    s.decorations = settings.decorations;
    s.maximizable = settings.maximizable;
    s.minimizable = settings.minimizable;
    s.closable = settings.closable;
    s.scale_factor = default_scale_;
    s.document_url = "about:blank";
    // The handle must exist before place_in_tree, which addresses the native window by it;
    // destroy() gives it back through remove_window.
    s.native_handle = sim_frames().add_window(initial_style(s.decorations, s.maximizable, s.minimizable));
    WindowHost host;
    host.on_loop_thread = hooks_.on_loop_thread;
    // The host holds the desktop weakly, so a window that outlives the desktop does not keep it
    // alive. Once the desktop is gone this reports a failure for whatever operation is asked
    // about.
    host.failure = [weak = weak_from_this()](const std::string& operation,
                                             const std::string& label) -> std::optional<std::string> {
        auto desk = weak.lock();
        if (!desk) return std::string("the desktop is gone");
        return desk->failure(operation, label);
    };
    // A copy stays in the entry because the original is moved into the window on the next line;
    // controls_for hands this copy to the controls when they are first made.
    entry.host = host;
    entry.window = std::make_shared<SimWindow>(weak_from_this(), settings.label, std::move(host), settings.webview);
    entry.webview_pending = settings.webview;
    // The window pointer and the state are copied out now: s refers into entry, which is moved
    // into the map below and must not be read through s afterwards.
    auto window = entry.window;
    SimWindowState initial = s;
    place_in_tree(s);
    windows_.emplace(settings.label, std::move(entry));
    if (settings.webview) {
        std::weak_ptr<SimDesktop> weak = weak_from_this();
        // If the desktop is gone by the time the view is ready, nobody is left to own the view, so
        // it is closed here.
        WebViewCreated done = [weak, label = settings.label](Result<std::shared_ptr<WebView>> created) {
            if (auto self = weak.lock()) {
                self->webview_created(label, std::move(created));
            } else if (created) {
                (*created)->close();
            }
        };
        // Creation runs unlocked because create_sim_webview asks failure(), which takes the same
        // mutex. The entry is already in the map and marked pending, so a completion can find it
        // and early with_webview calls are queued.
        lock.unlock();
        if (factory_) {
            factory_(settings, initial, std::move(done));
        } else {
            create_sim_webview(settings, std::move(done));
        }
    }
    return std::shared_ptr<Window>(window);
}

void SimDesktop::set_webview_factory(WebViewFactory factory) {
    std::lock_guard lock(mutex_);
    factory_ = std::move(factory);
}

void SimDesktop::create_sim_webview(const WindowSettings& settings, WebViewCreated done) {
    auto view = std::make_shared<SimWebView>(weak_from_this(), settings.label);
    // Completes on a later turn of the loop, as an engine's creation would.
    std::optional<std::string> refused = failure("create_webview", settings.label);
    hooks_.post([view, refused, done = std::move(done)] {
        if (refused) {
            done(make_error(*refused));
        } else {
            done(std::shared_ptr<WebView>(view));
        }
    });
}

// Updates the entry under the lock, then acts on the view without it, since the view and the
// waiting work may call back into the desktop. The order afterwards matters: size, first page,
// waiting work.
void SimDesktop::webview_created(const std::string& label, Result<std::shared_ptr<WebView>> created) {
    std::vector<Waiting> waiting;
    std::string first_page;
    {
        std::lock_guard lock(mutex_);
        auto it = windows_.find(label);
        if (it == windows_.end()) {
            if (created) (*created)->close();  // the window went first
            return;
        }
        Entry& e = it->second;
        e.webview_pending = false;
        if (created) {
            e.webview = *created;
            e.sim_webview = std::dynamic_pointer_cast<SimWebView>(e.webview);
        } else {
            e.webview_error = created.error();
        }
        // Taking the queue in the same locked step that clears webview_pending means no request
        // falls between: an earlier one is in this list, a later one sees the view or the error
        // directly.
        waiting.swap(e.waiting);
        if (created) first_page = e.state.settings.url;
    }
    // The window may have been sized while its web view was being made.
    if (created) bounds_changed(label);
    // The page the window was built with opens first, as an engine given a
    // start address does; work asked for meanwhile follows on this turn, so
    // its handlers see that page's events too.
    if (created && !first_page.empty() && first_page != "about:blank") (void)(*created)->navigate(first_page);
    for (auto& w : waiting) {
        if (created) {
            if (w.work) w.work(**created);
        } else if (w.failed) {
            w.failed(created.error());
        }
    }
}

// An ok result may mean the work was queued, not run; `failed` is then called if creation fails.
// When the error is already known it comes back as the status and `failed` is not called.
Status SimDesktop::with_webview(const std::string& label, Window::WebViewWork work, Window::WebViewFailed failed) {
    std::shared_ptr<WebView> view;
    {
        std::lock_guard lock(mutex_);
        auto it = windows_.find(label);
        if (it == windows_.end()) return make_error("the window no longer exists");
        Entry& e = it->second;
        if (e.webview_error) return make_error(*e.webview_error);
        if (e.webview_pending) {
            e.waiting.push_back({std::move(work), std::move(failed)});
            return ok_status();
        }
        view = e.webview;
    }
    if (!view) return make_error("the window has no web view");
    // Work runs on the calling thread with the lock released; the local shared_ptr keeps the view
    // alive even if the window is destroyed meanwhile.
    if (work) work(*view);
    return ok_status();
}

std::shared_ptr<WebView> SimDesktop::any_webview_of(const std::string& label) {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.webview;
}

// Does nothing while the view is still pending; webview_created calls it again once the view is
// there, so a size set in between is not lost.
void SimDesktop::bounds_changed(const std::string& label) {
    std::shared_ptr<WebView> view;
    std::int64_t width = 0, height = 0;
    double scale = 1.0;
    {
        std::lock_guard lock(mutex_);
        auto it = windows_.find(label);
        if (it == windows_.end() || !it->second.webview) return;
        view = it->second.webview;
        width = it->second.state.inner_width;
        height = it->second.state.inner_height;
        scale = it->second.state.scale_factor;
    }
    view->put_bounds(width, height, scale);
}

// The native window in the desktop's tree follows the shell's view of it, and
// the shell's state follows what tree calls (embedding, say) do to it.
void SimDesktop::place_in_tree(const SimWindowState& s) {
    SimDesktopTree& tree = sim_desktop_tree();
    tree.shell_set_title(s.native_handle, s.title);
    tree.shell_resized(s.native_handle, static_cast<std::int32_t>(s.inner_width),
                       static_cast<std::int32_t>(s.inner_height));
    tree.shell_moved(s.native_handle, s.x, s.y);
    tree.shell_shown(s.native_handle, s.visible);
    std::weak_ptr<SimDesktop> weak = weak_from_this();
    std::string label = s.settings.label;
    // The watcher is registered after the calls above. build_window holds mutex_ here and the
    // callback takes it through with_state, so a callback run from within those calls would lock
    // it twice on one thread.
    tree.watch_shell_window(s.native_handle, [weak, label](const Rect& outer, std::int32_t client_width,
                                                           std::int32_t client_height, bool visible) {
        auto self = weak.lock();
        if (!self) return;
        self->with_state(label, [&](SimWindowState& st) {
            st.x = outer.left;
            st.y = outer.top;
            st.inner_width = client_width;
            st.inner_height = client_height;
            st.visible = visible;
        });
        self->bounds_changed(label);
    });
}

std::shared_ptr<Window> SimDesktop::find_window(const std::string& label) {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.window;
}

std::shared_ptr<SimWebView> SimDesktop::webview_of(const std::string& label) {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.sim_webview;
}

std::shared_ptr<SimControls> SimDesktop::controls_for(const std::string& label) {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return nullptr;
    // Creation happens under the lock, so two callers racing for the first use get the same
    // object.
    if (!it->second.controls) it->second.controls = std::make_shared<SimControls>(weak_from_this(), label, it->second.host);
    return it->second.controls;
}

std::shared_ptr<SimControls> SimDesktop::existing_controls(const std::string& label) {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.controls;
}

std::optional<Icon> SimDesktop::default_window_icon() {
    std::lock_guard lock(mutex_);
    return default_icon_;
}

void SimDesktop::fail(const std::string& operation, const std::string& message, const std::string& label) {
    std::lock_guard lock(mutex_);
    failures_.emplace(operation, Failure{message, label});
}

void SimDesktop::clear_failures() {
    std::lock_guard lock(mutex_);
    failures_.clear();
}

// Failures are not used up: one applies until clear_failures(). Entries with equal operation keep
// insertion order and the first match wins. After fail("navigate", "a", "main") and then
// fail("navigate", "b"), window "main" gets "a" and other windows get "b".
std::optional<std::string> SimDesktop::failure(const std::string& operation, const std::string& label) const {
    std::lock_guard lock(mutex_);
    auto [begin, end] = failures_.equal_range(operation);
    for (auto it = begin; it != end; ++it) {
        if (it->second.label.empty() || it->second.label == label) return it->second.message;
    }
    return std::nullopt;
}

std::vector<std::string> SimDesktop::labels() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [label, entry] : windows_) out.push_back(label);
    return out;
}

std::optional<SimWindowState> SimDesktop::state(const std::string& label) const {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return std::nullopt;
    return it->second.state;
}

void SimDesktop::set_default_scale_factor(double factor) {
    std::lock_guard lock(mutex_);
    default_scale_ = factor;
}

void SimDesktop::set_default_icon(std::optional<Icon> icon) {
    std::lock_guard lock(mutex_);
    default_icon_ = std::move(icon);
}

void SimDesktop::queue_destroy(const std::string& label) {
    auto self = shared_from_this();
    // Holding the desktop strongly keeps it alive until the queued job has run or been dropped.
    hooks_.post([self, label] { self->destroy(label); });
}

void SimDesktop::destroy(const std::string& label) {
    Entry gone;
    bool last = false;
    {
        std::lock_guard lock(mutex_);
        auto it = windows_.find(label);
        if (it == windows_.end()) return;
        // The entry leaves the map before anything is torn down, so lookups made during the
        // teardown find no window, and the calls below run without the lock.
        gone = std::move(it->second);
        windows_.erase(it);
        last = windows_.empty();
    }
    if (gone.controls) gone.controls->window_gone();
    if (gone.sim_webview) gone.sim_webview->mark_closed();
    if (gone.webview) gone.webview->close();
    sim_frames().remove_window(gone.state.native_handle);
    if (hooks_.window_destroyed) hooks_.window_destroyed(label);
    if (last && hooks_.last_window_gone) hooks_.last_window_gone();
}

Status SimDesktop::run_on_loop(std::function<void()> work) {
    // Posting and then waiting on the loop thread would block the loop on itself, so the work runs
    // directly there.
    if (hooks_.on_loop_thread && hooks_.on_loop_thread()) {
        work();
        return ok_status();
    }
    // The promise and the work are shared with the queued job, which can still run after this call
    // has timed out and returned; std::function also needs a copyable callable, which a bare
    // promise would prevent.
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    auto shared_work = std::make_shared<std::function<void()>>(std::move(work));
    if (!hooks_.post([done, shared_work] {
            (*shared_work)();
            done->set_value();
        })) {
        return make_error("the event loop is gone");
    }
    if (future.wait_for(kLoopWait) != std::future_status::ready) return make_error("the event loop did not answer");
    return ok_status();
}

bool SimDesktop::wait_idle(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        while (busy_workers_.load() > 0) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // A loop that is gone has nothing left to run.
        if (!hooks_.on_loop_thread || hooks_.on_loop_thread()) return true;
        if (!run_on_loop([] {})) return busy_workers_.load() == 0;
        // The loop turn just run may have started another worker, so the count is read again and
        // the wait starts over if it is not zero.
        if (busy_workers_.load() == 0) return true;
    }
}

// Checks on the loop whether the window may close, then queues the destruction. Ok means the close
// was accepted; destroy() runs as its own job on the loop.
Status SimDesktop::user_close(const std::string& label) {
    Status result = ok_status();
    auto st = run_on_loop([&] {
        std::lock_guard lock(mutex_);
        auto it = windows_.find(label);
        if (it == windows_.end()) {
            result = make_error("no window " + label);
        } else if (!it->second.state.closable) {
            result = make_error("the window's close button is disabled");
        }
    });
    if (!st) return st;
    if (!result) return result;
    queue_destroy(label);
    return ok_status();
}

Status SimDesktop::user_set_state(const std::string& label, const std::string& what) {
    if (what != "minimize" && what != "maximize" && what != "restore" && what != "focus") {
        return make_error("unknown window state " + what);
    }
    bool found = false;
    auto st = run_on_loop([&] {
        found = with_state(label, [&](SimWindowState& s) {
            if (what == "minimize") s.minimized = true;
            if (what == "maximize") s.maximized = true;
            if (what == "restore") s.maximized = s.minimized = false;
            if (what == "focus") s.focused = true;
            // Any change other than "focus" also takes the focus away, "restore" included.
            if (what != "focus") s.focused = false;
        });
    });
    if (!st) return st;
    return found ? ok_status() : Status(make_error("no window " + label));
}

Status SimDesktop::user_resize(const std::string& label, std::int64_t width, std::int64_t height) {
    bool found = false;
    auto st = run_on_loop([&] {
        found = with_state(label, [&](SimWindowState& s) {
            s.inner_width = width;
            s.inner_height = height;
        });
        // existing_controls is used so that a resize does not create controls for a window that
        // has none.
        if (auto controls = existing_controls(label)) {
            controls->window_resized(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height));
        }
        // bounds_changed reads the size back from the state, so it must follow with_state, and it
        // must stay outside that callback because both lock mutex_. For 800 by 600, the state is
        // written first and the view then gets 800, 600 and the stored scale.
        if (found) bounds_changed(label);
    });
    if (!st) return st;
    return found ? ok_status() : Status(make_error("no window " + label));
}

Status SimDesktop::user_move(const std::string& label, std::int32_t x, std::int32_t y) {
    bool found = false;
    auto st = run_on_loop([&] {
        found = with_state(label, [&](SimWindowState& s) {
            s.x = x;
            s.y = y;
        });
    });
    if (!st) return st;
    return found ? ok_status() : Status(make_error("no window " + label));
}

Status SimDesktop::set_scale_factor(const std::string& label, double factor) {
    // Written as a negated comparison so that NaN is refused as well: NaN > 0 is false, just as
    // for 0 and -1.
    if (!(factor > 0)) return make_error("the scale factor must be positive");
    if (label.empty()) {
        // An empty label changes the default that build_window copies into new windows; windows
        // already open keep their own factor.
        set_default_scale_factor(factor);
        return ok_status();
    }
    bool found = with_state(label, [&](SimWindowState& s) { s.scale_factor = factor; });
    // The state already holds the new factor, so a loop that does not answer is ignored here and
    // the result depends on whether the window was found.
    if (found) (void)run_on_loop([&] { bounds_changed(label); });
    return found ? ok_status() : Status(make_error("no window " + label));
}

Status SimDesktop::page_post_message(const std::string& label, WebMessageReceived message) {
    auto view = webview_of(label);
    if (!view) return make_error("no simulated page in window " + label);
    // The source is filled in before the message goes to the loop, so it names the document open
    // at the time of the call.
    if (message.source.empty()) {
        with_state(label, [&](SimWindowState& s) { message.source = s.document_url; });
    }
    return run_on_loop([&] { view->deliver_message(message); });
}

Status SimDesktop::page_set_title(const std::string& label, const std::string& title) {
    auto view = webview_of(label);
    if (!view) return make_error("no simulated page in window " + label);
    return run_on_loop([&] { view->page_title_changed(title); });
}

Result<SimRequestRecord> SimDesktop::page_fetch(const std::string& label, const std::string& url) {
    auto view = webview_of(label);
    if (!view) return make_error("no simulated page in window " + label);
    // Unlike the two methods above, this runs on the calling thread and hands back the view's own
    // result.
    return view->page_request(url, "fetch");
}

}  // namespace yat::platform::sim
