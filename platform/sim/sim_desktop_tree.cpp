/*
 * Models a Win32-style window tree in memory, with handles, parent links, z-order, positions,
 * styles, monitors and a per-thread last error. Windows live in one map by handle, and z-order is
 * the order of a sibling list, front first, with parent 0 meaning the top level. Methods lock one
 * mutex, while helpers such as find, insert, failing and the geometry functions expect the caller
 * to hold it. Changes made through the window calls are passed to a watching listener after the
 * lock is dropped; the shell_ setters record what the shell already did and stay silent. Planned
 * failures are tested before a call does its work.
 */
#include "platform/sim/sim_desktop_tree.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace yat::platform::sim {
namespace {

// Win32 keeps these per thread.
thread_local std::uint32_t t_last_error = 0;
thread_local int t_dpi_hosting = 0;  // DPI_HOSTING_BEHAVIOR_DEFAULT

// These names steer behaviour: the spawn message acts on a window of class Progman, and
// spawn_workers finds the icon view and the wallpaper layer by class.
constexpr const char* kProgman = "Progman";
constexpr const char* kDefView = "SHELLDLL_DefView";
constexpr const char* kWorkerW = "WorkerW";
constexpr const char* kShellWindowClass = "YatShellWindow";

// An absent filter accepts anything; a present one must match byte for byte. An empty title is a
// present filter, so it matches untitled windows and not every window.
bool matches(const SimTreeWindow& w, const std::optional<std::string>& class_name,
             const std::optional<std::string>& title) {
    if (class_name && w.class_name != *class_name) return false;
    if (title && w.title != *title) return false;
    return true;
}

// The class name as a 256-unit UTF-16 buffer holds it: at most 255 units.
std::string clip_class_name(const std::string& name) {
    // `units` counts UTF-16 units for the limit, while `i` counts the UTF-8 bytes to keep.
    std::size_t units = 0;
    std::size_t i = 0;
    while (i < name.size()) {
        auto c = static_cast<unsigned char>(name[i]);
        // The lead byte tells how long the UTF-8 sequence is. Sequences of up to three bytes fit
        // one UTF-16 unit; four bytes need a surrogate pair, so two.
        std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        std::size_t need = len == 4 ? 2 : 1;
        // A character that doesn't fit whole is left out: with 254 units used, a pair would make
        // 256, over the limit of 255, so the cut comes before it and not inside it.
        if (units + need > desktop::kClassNameUnits - 1) break;
        units += need;
        i += len;
    }
    // A sequence cut short at the end of the name can push `i` past the size, hence the min.
    return name.substr(0, std::min(i, name.size()));
}

}  // namespace

// Starts with one primary monitor whose work area ends 40 pixels above its bottom edge, and adds
// no windows.
SimDesktopTree::SimDesktopTree() {
    MonitorInfo primary;
    primary.monitor = {0, 0, 1920, 1080};
    primary.work = {0, 0, 1920, 1040};
    primary.primary = true;
    monitors_.push_back(primary);
}

// --- building ----------------------------------------------------------------

std::vector<WindowHandle>& SimDesktopTree::siblings_of(WindowHandle parent) {
    // Parent 0 stands for the desktop. at() throws for an unknown parent, so callers check the
    // handle first.
    if (parent == 0) return top_level_;
    return windows_.at(parent).children;
}

// Places the window first when `topmost`, right behind `after` when that is a sibling, and last
// otherwise. With siblings [A, B], after = A gives [A, new, B], and an `after` that isn't among
// them gives [A, B, new].
WindowHandle SimDesktopTree::insert(SimTreeWindow w, WindowHandle after, bool topmost) {
    w.handle = next_handle_;
    // Handles just count up and are not reused, so a stale handle can't come to name a newer
    // window.
    next_handle_ += 0x10;
    auto& siblings = siblings_of(w.parent);
    auto pos = siblings.end();
    if (topmost) {
        pos = siblings.begin();
    } else if (after != 0) {
        auto it = std::find(siblings.begin(), siblings.end(), after);
        if (it != siblings.end()) pos = it + 1;
    }
    siblings.insert(pos, w.handle);
    // The handle is copied out because `w` is moved from on the next line.
    WindowHandle handle = w.handle;
    windows_.emplace(handle, std::move(w));
    return handle;
}

WindowHandle SimDesktopTree::add_window(const SimTreeWindowSpec& desc) {
    std::lock_guard lock(mutex_);
    // Returning 0 here keeps insert from looking up the children of a parent that doesn't exist.
    if (desc.parent != 0 && !find(desc.parent)) return 0;
    SimTreeWindow w;
    w.class_name = desc.class_name;
    w.title = desc.title;
    w.parent = desc.parent;
    w.x = desc.x;
    w.y = desc.y;
    w.width = desc.width;
    w.height = desc.height;
    w.frame = desc.frame;
    w.style = desc.style;
    return insert(std::move(w), desc.after, desc.topmost);
}

// Removes a window with its subtree, except for watched shell windows below it, which move to the
// top level with their own children. The work goes in order: collect, unlink, rehome, erase, and
// then notify outside the lock.
void SimDesktopTree::remove_window(WindowHandle window) {
    std::vector<WindowHandle> released;
    {
        std::lock_guard lock(mutex_);
        SimTreeWindow* w = find(window);
        if (!w) return;
        // Depth first: the shell's windows survive as top-level windows, at
        // the screen position they had.
        std::vector<WindowHandle> doomed;
        std::vector<std::pair<WindowHandle, Point>> kept;
        std::vector<WindowHandle> stack{window};
        while (!stack.empty()) {
            WindowHandle h = stack.back();
            stack.pop_back();
            const SimTreeWindow& node = windows_.at(h);
            // The window being removed goes even if it is watched. The walk stops at a surviving
            // window, so its children are not collected and stay attached to it.
            if (h != window && shell_listeners_.count(h)) {
                // The screen position is taken while the parent chain is still whole, because
                // outer_origin walks it.
                kept.emplace_back(h, outer_origin(node));
                continue;
            }
            doomed.push_back(h);
            for (WindowHandle c : node.children) stack.push_back(c);
        }
        // Unlinking comes before the erase below, which would leave `w` dangling.
        auto& siblings = siblings_of(w->parent);
        siblings.erase(std::remove(siblings.begin(), siblings.end(), window), siblings.end());
        for (auto [h, origin] : kept) {
            SimTreeWindow& node = windows_.at(h);
            // With parent 0, x and y count from the screen. A child at (10, 20) in a parent whose
            // client area starts at (100, 50) is stored as (110, 70) and doesn't move on screen.
            node.parent = 0;
            node.x = origin.x;
            node.y = origin.y;
            top_level_.push_back(h);
            released.push_back(h);
        }
        for (WindowHandle h : doomed) {
            shell_listeners_.erase(h);
            windows_.erase(h);
        }
    }
    // notify takes the mutex itself, so it has to run after the block above has released it.
    for (WindowHandle h : released) notify(h);
}

// Builds Progman across the virtual screen with the icon view as its child. The lock covers just
// the screen reading, since add_window locks again.
WindowHandle SimDesktopTree::add_shell_desktop() {
    Rect screen;
    {
        std::lock_guard lock(mutex_);
        screen = virtual_screen();
    }
    SimTreeWindowSpec progman;
    progman.class_name = kProgman;
    progman.title = "Program Manager";
    progman.x = screen.left;
    progman.y = screen.top;
    progman.width = screen.right - screen.left;
    progman.height = screen.bottom - screen.top;
    WindowHandle p = add_window(progman);
    SimTreeWindowSpec view;
    view.class_name = kDefView;
    view.parent = p;
    view.width = progman.width;
    view.height = progman.height;
    add_window(view);
    return p;
}

// The layout is read when the spawn message arrives. Changing it later does not rearrange workers
// that already exist.
void SimDesktopTree::set_worker_layout(WorkerLayout layout) {
    std::lock_guard lock(mutex_);
    layout_ = layout;
}

// A hung window times out in send_message_timeout; the other calls still answer for it. An unknown
// handle is ignored.
void SimDesktopTree::set_hung(WindowHandle window, bool hung) {
    std::lock_guard lock(mutex_);
    if (auto* w = find(window)) w->hung = hung;
}

// Stored sizes are outer sizes, so a new frame changes the client area and leaves the outer
// rectangle alone.
void SimDesktopTree::set_frame(WindowHandle window, FrameInsets frame) {
    std::lock_guard lock(mutex_);
    if (auto* w = find(window)) w->frame = frame;
}

// Monitor handles are positions in this list plus one, so a new list gives old handles a new
// meaning.
void SimDesktopTree::set_monitors(std::vector<MonitorInfo> monitors) {
    std::lock_guard lock(mutex_);
    monitors_ = std::move(monitors);
}

// Puts the shell's window at the front of the top level. Its position and size follow through
// shell_moved and shell_resized, and watch_shell_window must be called for it to receive changes.
WindowHandle SimDesktopTree::add_shell_window(const std::string& title, std::uint32_t style) {
    SimTreeWindowSpec desc;
    desc.class_name = kShellWindowClass;
    desc.title = title;
    desc.style = style;
    desc.topmost = true;
    return add_window(desc);
}

// A window has one listener: watching again replaces it. Being watched is also what lets a window
// survive the removal of its parent.
void SimDesktopTree::watch_shell_window(WindowHandle window, ShellWindowListener moved) {
    std::lock_guard lock(mutex_);
    if (find(window)) shell_listeners_[window] = std::move(moved);
}

void SimDesktopTree::shell_moved(WindowHandle window, std::int32_t x, std::int32_t y) {
    std::lock_guard lock(mutex_);
    SimTreeWindow* w = find(window);
    if (!w) return;
    // The shell speaks in screen coordinates; a child keeps parent-relative ones.
    Point base = w->parent ? client_origin(*find(w->parent)) : Point{};
    // The inverse of outer_origin: for a parent whose client area starts at (100, 50), the screen
    // position (110, 70) is stored as (10, 20).
    w->x = x - base.x;
    w->y = y - base.y;
}

void SimDesktopTree::shell_resized(WindowHandle window, std::int32_t client_width, std::int32_t client_height) {
    std::lock_guard lock(mutex_);
    if (SimTreeWindow* w = find(window)) {
        // The shell reports its client size, while the tree stores the outer one: 800 wide with a
        // frame of 8 on both sides becomes 816.
        w->width = client_width + w->frame.left + w->frame.right;
        w->height = client_height + w->frame.top + w->frame.bottom;
    }
}

void SimDesktopTree::shell_set_title(WindowHandle window, const std::string& title) {
    std::lock_guard lock(mutex_);
    if (SimTreeWindow* w = find(window)) w->title = title;
}

void SimDesktopTree::shell_set_style(WindowHandle window, std::uint32_t style) {
    std::lock_guard lock(mutex_);
    if (SimTreeWindow* w = find(window)) w->style = style;
}

// Changes the visible bit alone and leaves the other style bits as they are.
void SimDesktopTree::shell_shown(WindowHandle window, bool visible) {
    std::lock_guard lock(mutex_);
    if (SimTreeWindow* w = find(window)) {
        if (visible)
            w->style |= desktop::kStyleVisible;
        else
            w->style &= ~desktop::kStyleVisible;
    }
}

// Copies the listener and the geometry under the lock, then calls without it, so the listener may
// call back into the tree, for instance shell_moved. Windows without a listener are skipped.
void SimDesktopTree::notify(WindowHandle window) {
    ShellWindowListener listener;
    Rect outer;
    std::int32_t cw = 0;
    std::int32_t ch = 0;
    bool visible = false;
    {
        std::lock_guard lock(mutex_);
        auto it = shell_listeners_.find(window);
        const SimTreeWindow* w = find(window);
        if (it == shell_listeners_.end() || !w) return;
        listener = it->second;
        outer = outer_rect(*w);
        // A window smaller than its frame has an empty client area: 10 wide with 8 on both sides
        // gives 0, not -6.
        cw = std::max(0, w->width - w->frame.left - w->frame.right);
        ch = std::max(0, w->height - w->frame.top - w->frame.bottom);
        visible = (w->style & desktop::kStyleVisible) != 0;
    }
    listener(outer, cw, ch, visible);
}

// --- failures ------------------------------------------------------------------

void SimDesktopTree::fail(const std::string& call, std::uint32_t code, WindowHandle window, std::uint32_t after) {
    std::lock_guard lock(mutex_);
    // Adds to the planned failures instead of replacing them, so one call name can have several.
    // Window 0 matches whatever window the call is for, and `after` is how many matching calls
    // pass first.
    failures_.emplace(call, Failure{code, window, after});
}

void SimDesktopTree::clear_failures() {
    std::lock_guard lock(mutex_);
    failures_.clear();
}

// Decides whether the current call must fail and, if so, sets the calling thread's last error. An
// entry with after = 2 lets two matching calls through and fails from the third on, until
// clear_failures. Callers hold the lock, because the count changes here.
bool SimDesktopTree::failing(const char* call, WindowHandle window) {
    auto [begin, end] = failures_.equal_range(call);
    for (auto it = begin; it != end; ++it) {
        Failure& f = it->second;
        // Tested before the count, so calls for other windows don't use up `after`.
        if (f.window != 0 && f.window != window) continue;
        if (f.after > 0) {
            --f.after;
            continue;
        }
        t_last_error = f.code;
        return true;
    }
    return false;
}

// --- reading -------------------------------------------------------------------

SimTreeWindow* SimDesktopTree::find(WindowHandle window) {
    auto it = windows_.find(window);
    return it == windows_.end() ? nullptr : &it->second;
}

const SimTreeWindow* SimDesktopTree::find(WindowHandle window) const {
    auto it = windows_.find(window);
    return it == windows_.end() ? nullptr : &it->second;
}

// Reads as a guard: true means the handle is unknown and the error is set. Callers put it after
// failing() in an ||, so a planned error code wins over this one.
bool SimDesktopTree::invalid(WindowHandle window) {
    if (find(window)) return false;
    t_last_error = kInvalidWindowHandle;
    return true;
}

// Returns a copy, so the caller can read it after the lock is gone; it doesn't follow later
// changes.
std::optional<SimTreeWindow> SimDesktopTree::window(WindowHandle handle) const {
    std::lock_guard lock(mutex_);
    const SimTreeWindow* w = find(handle);
    if (!w) return std::nullopt;
    return *w;
}

std::vector<WindowHandle> SimDesktopTree::top_level() const {
    std::lock_guard lock(mutex_);
    return top_level_;
}

std::vector<SimTreeWindow> SimDesktopTree::all_windows() const {
    std::lock_guard lock(mutex_);
    std::vector<SimTreeWindow> out;
    // Walks parents before children and siblings front to back. It is a std::function because a
    // plain lambda can't call itself by name.
    std::function<void(WindowHandle)> walk = [&](WindowHandle h) {
        const SimTreeWindow& w = windows_.at(h);
        out.push_back(w);
        for (WindowHandle c : w.children) walk(c);
    };
    for (WindowHandle h : top_level_) walk(h);
    return out;
}

std::vector<MonitorInfo> SimDesktopTree::monitors() const {
    std::lock_guard lock(mutex_);
    return monitors_;
}

std::vector<SimSentMessage> SimDesktopTree::sent_messages() const {
    std::lock_guard lock(mutex_);
    return sent_;
}

// The last value that was set from whichever thread; empty before the first call.
std::optional<int> SimDesktopTree::dpi_hosting_set() const {
    std::lock_guard lock(mutex_);
    return dpi_set_;
}

// The same rectangle as window_rect, but without planned failures and without touching the last
// error.
std::optional<Rect> SimDesktopTree::screen_rect(WindowHandle window) const {
    std::lock_guard lock(mutex_);
    const SimTreeWindow* w = find(window);
    if (!w) return std::nullopt;
    return outer_rect(*w);
}

// Climbs to the root together with client_origin, adding a frame and an offset per level. A child
// at (10, 20) in a top-level window at (100, 50) with frame left 8 and top 30 lands at (118, 100).
// This ends because set_parent refuses cycles.
Point SimDesktopTree::outer_origin(const SimTreeWindow& w) const {
    if (w.parent == 0) return {w.x, w.y};
    Point base = client_origin(windows_.at(w.parent));
    return {base.x + w.x, base.y + w.y};
}

Point SimDesktopTree::client_origin(const SimTreeWindow& w) const {
    Point o = outer_origin(w);
    return {o.x + w.frame.left, o.y + w.frame.top};
}

Rect SimDesktopTree::outer_rect(const SimTreeWindow& w) const {
    Point o = outer_origin(w);
    return {o.x, o.y, o.x + w.width, o.y + w.height};
}

// The smallest rectangle around the monitors: one spanning x 0 to 1920 and one from -1280 to 0
// give -1280 to 1920. An empty list falls back to a fixed size, so the shell windows still get
// one.
Rect SimDesktopTree::virtual_screen() const {
    if (monitors_.empty()) return {0, 0, 1920, 1080};
    Rect r = monitors_.front().monitor;
    for (const MonitorInfo& m : monitors_) {
        r.left = std::min(r.left, m.monitor.left);
        r.top = std::min(r.top, m.monitor.top);
        r.right = std::max(r.right, m.monitor.right);
        r.bottom = std::max(r.bottom, m.monitor.bottom);
    }
    return r;
}

// --- DesktopTree -----------------------------------------------------------------

WindowHandle SimDesktopTree::find_window(const std::optional<std::string>& class_name,
                                         const std::optional<std::string>& title) {
    // Searches the top level alone, front to back, so the frontmost match wins.
    std::lock_guard lock(mutex_);
    if (failing("find_window", 0)) return 0;
    for (WindowHandle h : top_level_) {
        if (matches(windows_.at(h), class_name, title)) return h;
    }
    // A plain miss clears the last error, which lets the caller tell it from a planned failure
    // that also returns 0.
    t_last_error = 0;
    return 0;
}

// The search starts behind `child_after`, so passing the previous hit steps through the matches:
// with [A, B, C] and child_after = A it begins at B. Parent 0 searches the top level.
WindowHandle SimDesktopTree::find_window_ex(WindowHandle parent, WindowHandle child_after,
                                            const std::optional<std::string>& class_name,
                                            const std::optional<std::string>& title) {
    std::lock_guard lock(mutex_);
    if (failing("find_window_ex", parent)) return 0;
    if (parent != 0 && invalid(parent)) return 0;
    const auto& siblings = siblings_of(parent);
    auto it = siblings.begin();
    if (child_after != 0) {
        it = std::find(siblings.begin(), siblings.end(), child_after);
        // `child_after` has to be a direct child of `parent`; a window from elsewhere counts as an
        // invalid handle.
        if (it == siblings.end()) {
            t_last_error = kInvalidWindowHandle;
            return 0;
        }
        ++it;
    }
    for (; it != siblings.end(); ++it) {
        if (matches(windows_.at(*it), class_name, title)) return *it;
    }
    return 0;
}

// Visits a snapshot without the lock, so the visitor may call the tree or change it. A handle may
// therefore be gone by the time it is visited. Stopping early still returns true; false means a
// planned failure.
bool SimDesktopTree::enum_windows(const std::function<bool(WindowHandle)>& visit) {
    std::vector<WindowHandle> snapshot;
    {
        std::lock_guard lock(mutex_);
        if (failing("enum_windows", 0)) return false;
        snapshot = top_level_;
    }
    for (WindowHandle h : snapshot) {
        if (!visit(h)) break;
    }
    return true;
}

bool SimDesktopTree::enum_child_windows(WindowHandle parent, const std::function<bool(WindowHandle)>& visit) {
    std::vector<WindowHandle> snapshot;
    {
        std::lock_guard lock(mutex_);
        // The planned failure is tested first, so it also counts calls made with an unknown
        // parent.
        if (failing("enum_child_windows", parent) || invalid(parent)) return false;
        snapshot = windows_.at(parent).children;
    }
    for (WindowHandle h : snapshot) {
        if (!visit(h)) break;
    }
    return true;
}

std::optional<std::intptr_t> SimDesktopTree::send_message_timeout(WindowHandle window, std::uint32_t message,
                                                                  std::uintptr_t wparam, std::intptr_t lparam,
                                                                  std::uint32_t flags, std::uint32_t timeout_ms) {
    std::lock_guard lock(mutex_);
    // Logged before the checks, so sent_messages also shows messages that failed or timed out.
    sent_.push_back({window, message, wparam, lparam, flags, timeout_ms});
    if (failing("send_message_timeout", window) || invalid(window)) return std::nullopt;
    SimTreeWindow& w = *find(window);
    // The timeout is reported at once; nothing waits for `timeout_ms`.
    if (w.hung) {
        t_last_error = kTimeout;
        return std::nullopt;
    }
    if (message == desktop::kSpawnWorkerMessage && w.class_name == kProgman) spawn_workers(w);
    // This is an optional holding 0, a delivered message, as opposed to the nullopt of the
    // failures above.
    return 0;
}

// Progman makes its wallpaper layer once; later messages find it in place.
void SimDesktopTree::spawn_workers(SimTreeWindow& progman) {
    WindowHandle progman_handle = progman.handle;
    Rect screen = virtual_screen();
    // Finds the first direct child of a class, or 0.
    auto child_of_class = [&](WindowHandle parent, const char* cls) -> WindowHandle {
        for (WindowHandle c : windows_.at(parent).children)
            if (windows_.at(c).class_name == cls) return c;
        return 0;
    };
    SimTreeWindow worker;
    worker.class_name = kWorkerW;
    worker.width = screen.right - screen.left;
    worker.height = screen.bottom - screen.top;
    worker.style = desktop::kStyleVisible;
    switch (layout_) {
        case WorkerLayout::None:
            return;
        case WorkerLayout::ProgmanChild: {
            WindowHandle view = child_of_class(progman_handle, kDefView);
            // Without an icon view there is nothing to go behind, and an existing WorkerW means an
            // earlier message has done the work.
            if (view == 0 || child_of_class(progman_handle, kWorkerW) != 0) return;
            worker.parent = progman_handle;
            worker.style = 0;  // shown by whoever uses it
            // Directly behind the icon view in z-order, so the icons stay in front of the
            // wallpaper layer.
            insert(std::move(worker), view, false);
            return;
        }
        // Moves the icon view into a new WorkerW ahead of Progman and puts a second, empty WorkerW
        // right behind that one: [A, Progman] becomes [A, host, worker, Progman]. A repeated
        // message finds no view under Progman and stops.
        case WorkerLayout::TopLevelPair: {
            WindowHandle view = child_of_class(progman_handle, kDefView);
            if (view == 0) return;
            auto& kids = windows_.at(progman_handle).children;
            kids.erase(std::remove(kids.begin(), kids.end(), view), kids.end());
            auto it = std::find(top_level_.begin(), top_level_.end(), progman_handle);
            // The neighbour in front is read before the insert, which may invalidate `it`. When
            // Progman is first there is none, and the host goes to the front instead.
            WindowHandle before = it == top_level_.begin() ? 0 : *(it - 1);
            SimTreeWindow host = worker;
            host.x = screen.left;
            host.y = screen.top;
            WindowHandle host_handle = insert(std::move(host), before, before == 0);
            // The view's parent field and the host's child list must change together, since
            // positions follow the one and walks follow the other.
            windows_.at(view).parent = host_handle;
            windows_.at(host_handle).children.push_back(view);
            worker.x = screen.left;
            worker.y = screen.top;
            insert(std::move(worker), host_handle, false);
            return;
        }
    }
}

bool SimDesktopTree::is_window(WindowHandle window) {
    std::lock_guard lock(mutex_);
    if (failing("is_window", window)) return false;
    return find(window) != nullptr;
}

std::string SimDesktopTree::class_name(WindowHandle window) {
    std::lock_guard lock(mutex_);
    if (failing("class_name", window) || invalid(window)) return {};
    // Long names are shortened on reading; the tree keeps the full name, and find_window compares
    // against that.
    return clip_class_name(find(window)->class_name);
}

std::string SimDesktopTree::window_text(WindowHandle window) {
    std::lock_guard lock(mutex_);
    if (failing("window_text", window) || invalid(window)) return {};
    return find(window)->title;
}

std::optional<Rect> SimDesktopTree::window_rect(WindowHandle window) {
    std::lock_guard lock(mutex_);
    if (failing("window_rect", window) || invalid(window)) return std::nullopt;
    return outer_rect(*find(window));
}

std::optional<Rect> SimDesktopTree::client_rect(WindowHandle window) {
    std::lock_guard lock(mutex_);
    if (failing("client_rect", window) || invalid(window)) return std::nullopt;
    const SimTreeWindow& w = *find(window);
    // Client coordinates start at 0, 0, so this gives a size and no position.
    return Rect{0, 0, std::max(0, w.width - w.frame.left - w.frame.right),
                std::max(0, w.height - w.frame.top - w.frame.bottom)};
}

std::optional<Point> SimDesktopTree::client_to_screen(WindowHandle window, Point p) {
    std::lock_guard lock(mutex_);
    if (failing("client_to_screen", window) || invalid(window)) return std::nullopt;
    // Adds the client area's screen origin: with (108, 80), the point (5, 5) becomes (113, 85).
    // screen_to_client subtracts the same origin.
    Point o = client_origin(*find(window));
    return Point{o.x + p.x, o.y + p.y};
}

std::optional<Point> SimDesktopTree::screen_to_client(WindowHandle window, Point p) {
    std::lock_guard lock(mutex_);
    if (failing("screen_to_client", window) || invalid(window)) return std::nullopt;
    Point o = client_origin(*find(window));
    return Point{p.x - o.x, p.y - o.y};
}

// Returns whether the window was visible before, not whether the call worked. Commands other than
// kHide make it visible.
bool SimDesktopTree::show_window(WindowHandle window, int command) {
    bool was_visible = false;
    {
        std::lock_guard lock(mutex_);
        if (failing("show_window", window) || invalid(window)) return false;
        SimTreeWindow& w = *find(window);
        was_visible = (w.style & desktop::kStyleVisible) != 0;
        if (command == desktop::kHide)
            w.style &= ~desktop::kStyleVisible;
        else
            w.style |= desktop::kStyleVisible;
    }
    // Outside the block, because notify locks the same mutex.
    notify(window);
    return was_visible;
}

std::uint32_t SimDesktopTree::window_style(WindowHandle window) {
    std::lock_guard lock(mutex_);
    if (failing("window_style", window) || invalid(window)) return 0;
    return find(window)->style;
}

std::uint32_t SimDesktopTree::set_window_style(WindowHandle window, std::uint32_t style) {
    std::uint32_t previous = 0;
    {
        std::lock_guard lock(mutex_);
        if (failing("set_window_style", window) || invalid(window)) return 0;
        SimTreeWindow& w = *find(window);
        previous = w.style;
        w.style = style;
        // A previous style of 0 looks the same as a failure, so success clears the last error to
        // let the caller tell them apart.
        t_last_error = 0;
    }
    notify(window);
    return previous;
}

// Returns the previous parent; 0 stands for a former top-level window as well as for a failure.
WindowHandle SimDesktopTree::set_parent(WindowHandle window, WindowHandle parent) {
    WindowHandle previous = 0;
    {
        std::lock_guard lock(mutex_);
        if (failing("set_parent", window) || invalid(window)) return 0;
        if (parent != 0 && invalid(parent)) return 0;
        // A window cannot become a child of itself or of its own descendant.
        for (WindowHandle up = parent; up != 0; up = windows_.at(up).parent) {
            // Climbs from the new parent to the root. A cycle would make outer_origin recurse
            // without end.
            if (up == window) {
                t_last_error = 87;  // ERROR_INVALID_PARAMETER
                return 0;
            }
        }
        SimTreeWindow& w = *find(window);
        previous = w.parent;
        auto& old_siblings = siblings_of(w.parent);
        // Leaving the old list first keeps the handle from appearing twice when the old and new
        // parent are the same; the window then just moves to the front.
        old_siblings.erase(std::remove(old_siblings.begin(), old_siblings.end(), window), old_siblings.end());
        // A child at (10, 20) that goes from the top level into a parent whose client area starts
        // at (100, 50) jumps to (110, 70) on screen.
        w.parent = parent;
        // The position numbers stay; they now count from the new parent's client area.
        auto& new_siblings = siblings_of(parent);
        new_siblings.insert(new_siblings.begin(), window);
    }
    notify(window);
    return previous;
}

// The handle is stored unchecked. foreground_window checks it on reading, so a window removed
// since then reads as 0.
void SimDesktopTree::set_foreground(WindowHandle window) {
    std::lock_guard lock(mutex_);
    foreground_ = window;
}

WindowHandle SimDesktopTree::foreground_window() {
    std::lock_guard lock(mutex_);
    if (failing("foreground_window", 0)) return 0;
    return find(foreground_) ? foreground_ : 0;
}

WindowHandle SimDesktopTree::parent(WindowHandle window) {
    std::lock_guard lock(mutex_);
    if (failing("parent", window) || invalid(window)) return 0;
    return find(window)->parent;
}

bool SimDesktopTree::set_window_pos(WindowHandle window, WindowHandle insert_after, std::int32_t x, std::int32_t y,
                                    std::int32_t width, std::int32_t height, std::uint32_t flags) {
    {
        std::lock_guard lock(mutex_);
        if (failing("set_window_pos", window) || invalid(window)) return false;
        SimTreeWindow& w = *find(window);
        // The flag bits switch parts off, so flags of 0 apply position, size and order together.
        if (!(flags & 0x0002)) {  // SWP_NOMOVE
            w.x = x;
            w.y = y;
        }
        if (!(flags & 0x0001)) {  // SWP_NOSIZE
            w.width = width;
            w.height = height;
        }
        // An `insert_after` of 0 leaves the order alone, as does the flag.
        if (!(flags & desktop::kNoZOrder) && insert_after != 0) {
            auto& siblings = siblings_of(w.parent);
            // A handle that isn't a sibling, or is the window itself, leaves the order as it was.
            // Position and size have been applied by then, and the call still succeeds.
            if (std::find(siblings.begin(), siblings.end(), insert_after) != siblings.end() && insert_after != window) {
                siblings.erase(std::remove(siblings.begin(), siblings.end(), window), siblings.end());
                // The position is looked up again because the erase has shifted the list. With [A,
                // B, C], moving C behind A gives [A, C, B].
                siblings.insert(std::find(siblings.begin(), siblings.end(), insert_after) + 1, window);
            }
        }
    }
    notify(window);
    return true;
}

// Returns the calling thread's previous value. `dpi_set_` is a shared record for dpi_hosting_set
// and doesn't affect what other threads get back.
int SimDesktopTree::set_thread_dpi_hosting_behavior(int behavior) {
    std::lock_guard lock(mutex_);
    dpi_set_ = behavior;
    return std::exchange(t_dpi_hosting, behavior);
}

// A monitor handle is its index plus one, which keeps 0 free for "none".
MonitorHandle SimDesktopTree::monitor_from_point(Point p, std::uint32_t flags) {
    std::lock_guard lock(mutex_);
    if (failing("monitor_from_point", 0)) return 0;
    for (std::size_t i = 0; i < monitors_.size(); ++i) {
        const Rect& r = monitors_[i].monitor;
        // Right and bottom edges are exclusive, so on a monitor from 0 to 1920 the x value 1919 is
        // inside and 1920 belongs to a neighbour.
        if (p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom) return i + 1;
    }
    // Without this flag, a point outside the monitors gives 0.
    if (flags & desktop::kDefaultToPrimary) {
        for (std::size_t i = 0; i < monitors_.size(); ++i)
            if (monitors_[i].primary) return i + 1;
    }
    return 0;
}

std::optional<MonitorInfo> SimDesktopTree::monitor_info(MonitorHandle monitor) {
    std::lock_guard lock(mutex_);
    if (failing("monitor_info", 0)) return std::nullopt;
    // Valid handles run from 1 to the number of monitors; the test for 0 also keeps the index
    // below from wrapping.
    if (monitor == 0 || monitor > monitors_.size()) {
        t_last_error = 87;  // ERROR_INVALID_PARAMETER
        return std::nullopt;
    }
    return monitors_[monitor - 1];
}

// No lock is needed, since the value belongs to the calling thread.
void SimDesktopTree::set_last_error(std::uint32_t code) { t_last_error = code; }
std::uint32_t SimDesktopTree::last_error() { return t_last_error; }

// --- the process's tree ------------------------------------------------------------

bool apply_tree_spec(SimDesktopTree& tree, const std::string& desc, std::string* error) {
    // The shell desktop is built by default; the item progman=absent turns it off.
    bool progman = true;
    std::size_t start = 0;
    // Returns false so that a caller can record the error and leave in one statement.
    auto bad = [&](const std::string& item) {
        if (error) *error = "not understood: " + item;
        return false;
    };
    std::vector<std::string> items;
    // Splits at semicolons and skips empty pieces, so "a=1;;b=2;" gives two items. After the last
    // piece `start` is size + 1, which ends the loop.
    while (start <= desc.size()) {
        std::size_t end = desc.find(';', start);
        if (end == std::string::npos) end = desc.size();
        if (end > start) items.push_back(desc.substr(start, end - start));
        start = end + 1;
    }
    // Items take effect as they are read, so those before a bad one stay applied.
    for (const std::string& item : items) {
        std::size_t eq = item.find('=');
        if (eq == std::string::npos) return bad(item);
        std::string key = item.substr(0, eq);
        std::string value = item.substr(eq + 1);
        if (key == "layout") {
            if (value == "progman_child") tree.set_worker_layout(WorkerLayout::ProgmanChild);
            else if (value == "top_level_pair") tree.set_worker_layout(WorkerLayout::TopLevelPair);
            else if (value == "none") tree.set_worker_layout(WorkerLayout::None);
            else return bad(item);
        } else if (key == "progman") {
            if (value != "absent") return bad(item);
            progman = false;
        } else if (key == "monitor") {
            if (value == "none") {
                tree.set_monitors({});
                continue;
            }
            int l = 0, t = 0, w = 0, h = 0;
            if (std::sscanf(value.c_str(), "%d,%d,%d,%d", &l, &t, &w, &h) != 4) return bad(item);
            MonitorInfo m;
            // The item gives left, top, width and height: 1920,0,1280,1024 becomes the rectangle
            // 1920, 0, 3200, 1024. The list is replaced, so the last monitor item wins.
            m.monitor = {l, t, l + w, t + h};
            m.work = m.monitor;
            m.primary = true;
            tree.set_monitors({m});
        } else if (key == "fail") {
            char call[64] = {};
            unsigned code = 0;
            unsigned after = 0;
            // The width 63 leaves room for the terminator in `call`. "window_rect:5:2" fails with
            // code 5 after two calls have passed; without the third part `after` stays 0 and the
            // first call fails.
            int n = std::sscanf(value.c_str(), "%63[^:]:%u:%u", call, &code, &after);
            if (n < 2) return bad(item);
            tree.fail(call, code, 0, after);
        } else {
            return bad(item);
        }
    }
    // Done last, so that Progman gets the size of the monitors set above. A tree that already has
    // top-level windows is left as it is.
    if (progman && tree.top_level().empty()) tree.add_shell_desktop();
    return true;
}

// Built on first use; the static's initialization makes other threads wait until the environment's
// description has been applied.
SimDesktopTree& sim_desktop_tree() {
    static SimDesktopTree* tree = [] {
        auto* t = new SimDesktopTree;  // lives until the process ends; every thread may use it
        const char* desc = std::getenv(kSimDesktopTreeEnv);
        std::string error;
        // An unset variable counts as an empty description, which gives the default monitor and
        // shell desktop.
        if (!apply_tree_spec(*t, desc ? desc : "", &error)) {
            std::fprintf(stderr, "simulated desktop tree: %s\n", error.c_str());
            // apply_tree_spec returns before its last step when an item is bad, so the shell
            // desktop is added here and the process still starts with one.
            if (t->top_level().empty()) t->add_shell_desktop();
        }
        return t;
    }();
    return *tree;
}

}  // namespace yat::platform::sim

namespace yat::platform {
// Code that asks the platform for its desktop tree gets the simulated one, the same instance on
// each call.
DesktopTree& native_desktop_tree() { return sim::sim_desktop_tree(); }
}  // namespace yat::platform
