/*
 * Makes a wallpaper window a child of the WorkerW window behind the desktop icons and sizes it to
 * the primary monitor. The work has two halves with a pause between them: wake_progman prompts
 * Progman to create the layer, and place_in_workerw searches for it, ranks what it finds and moves
 * the window in. embed_into_workerw sleeps through the pause, while embed_into_workerw_later
 * spends it on a timer and reports through a callback. Window calls go through DesktopTree, and a
 * failure comes back as an EmbedFailure naming the step.
 */
#include "host_data/desktop_embedding.h"

#include <algorithm>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "platform/shell.h"
#include "platform/window.h"

namespace yat::host_data {
namespace {

using platform::Point;
namespace desktop = platform::desktop;

constexpr const char* kWorkerW = "WorkerW";
constexpr const char* kDefView = "SHELLDLL_DefView";
constexpr std::uint32_t kKeepStyleForChild = 0x3F30FFFF;
constexpr std::uint32_t kPlaceFlags = desktop::kNoZOrder | desktop::kNoActivate | desktop::kFrameChanged;

using Kind = EmbedFailure::Kind;

EmbedFailure failed(Kind kind, std::uint32_t os_error = 0) { return EmbedFailure{kind, os_error, 0, {}, {}}; }

// An unreadable or inverted rectangle counts as 0, which ranks the window last within its
// priority. The sides are widened to 64 bits before subtracting, so extreme coordinates cannot
// overflow.
std::int64_t area_of(DesktopTree& tree, WindowHandle hwnd) {
    auto r = tree.window_rect(hwnd);
    if (!r) return 0;
    std::int64_t w = std::max<std::int64_t>(0, std::int64_t{r->right} - r->left);
    std::int64_t h = std::max<std::int64_t>(0, std::int64_t{r->bottom} - r->top);
    return w * h;
}

// Keeps a window from being listed twice; the pass that finds it first fixes its priority and
// label.
bool listed(const WorkerWSearch& search, WindowHandle hwnd) {
    return std::any_of(search.candidates.begin(), search.candidates.end(),
                       [&](const WorkerWCandidate& c) { return c.hwnd == hwnd; });
}

void add(WorkerWSearch& search, WindowHandle hwnd, std::uint8_t priority, std::string_view label) {
    ++search.counter;
    search.candidates.push_back({label, hwnd, area_of(search.tree, hwnd), search.counter, priority});
}

}  // namespace

bool holds_icon_view(DesktopTree& tree, WindowHandle hwnd) {
    return tree.find_window_ex(hwnd, 0, std::string(kDefView), std::nullopt) != 0;
}

bool is_usable_workerw(DesktopTree& tree, WindowHandle hwnd) {
    if (hwnd == 0 || !tree.is_window(hwnd)) return false;
    std::string cls = tree.class_name(hwnd);
    if (cls.empty() || cls != kWorkerW) return false;
    auto r = tree.window_rect(hwnd);
    return r && r->right - r->left > 0 && r->bottom - r->top > 0;
}

// Called for each top-level window. One that holds the icon view points to the next WorkerW after
// it (priority 1); a WorkerW without the view is itself a weaker candidate (priority 2). It
// returns true on every path, so the enumeration runs to the end.
bool collect_top_level_workerw(WindowHandle hwnd, WorkerWSearch& search) {
    if (hwnd == 0) return true;
    DesktopTree& tree = search.tree;
    bool holds_view = holds_icon_view(tree, hwnd);
    if (holds_view) {
        WindowHandle next = tree.find_window_ex(0, hwnd, std::string(kWorkerW), std::nullopt);
        if (is_usable_workerw(tree, next) && !listed(search, next)) add(search, next, 1, kNextTopLevelAfterView);
    }
    if (tree.class_name(hwnd) == kWorkerW && !holds_view && is_usable_workerw(tree, hwnd) && !listed(search, hwnd)) {
        add(search, hwnd, 2, kTopLevelWithoutView);
    }
    return true;
}

// The best candidate comes first: lowest priority number, then largest area, then latest found. A
// priority 1 window thus beats a larger one of priority 2.
void sort_workerw_candidates(std::vector<WorkerWCandidate>& candidates) {
    std::stable_sort(candidates.begin(), candidates.end(), [](const WorkerWCandidate& a, const WorkerWCandidate& b) {
        if (a.priority != b.priority) return a.priority < b.priority;
        if (a.area != b.area) return a.area > b.area;
        return a.discovery_order > b.discovery_order;
    });
}

EmbedResult<MonitorRect> primary_monitor_rect(DesktopTree& tree) {
    // Windows puts the primary monitor's top left corner at (0, 0) of the virtual screen.
    platform::MonitorHandle monitor = tree.monitor_from_point({0, 0}, desktop::kDefaultToPrimary);
    if (monitor == 0) return failed(Kind::NoPrimaryMonitor);
    auto info = tree.monitor_info(monitor);
    if (!info) return failed(Kind::MonitorUnreadable, tree.last_error());
    const platform::Rect& r = info->monitor;
    std::int64_t width = std::int64_t{r.right} - r.left;
    std::int64_t height = std::int64_t{r.bottom} - r.top;
    if (width <= 0 || height <= 0) {
        EmbedFailure empty = failed(Kind::EmptyMonitor);
        empty.monitor = r;
        return empty;
    }
    return MonitorRect{r.left, r.top, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};
}

EmbedResult<WindowHandle> embed_into_workerw(DesktopTree& tree, platform::Window& window, const EmbedEnvironment& env) {
    return embed_into_workerw(tree, window.native_handle(), env);
}

EmbedResult<WindowHandle> embed_into_workerw(DesktopTree& tree, const Result<std::uintptr_t>& native_window,
                                             const EmbedEnvironment& env) {
    auto woken = wake_progman(tree, native_window);
    if (!woken) return woken.failure();
    // The caller's sleep, if given, replaces blocking this thread for the pause.
    if (env.sleep)
        env.sleep(kProgmanWakePause);
    else
        std::this_thread::sleep_for(kProgmanWakePause);
    return place_in_workerw(tree, *woken, env.chosen);
}

EmbedResult<WokenProgman> wake_progman(DesktopTree& tree, const Result<std::uintptr_t>& native_window) {
    if (!native_window) {
        EmbedFailure no_window = failed(Kind::NoNativeWindow);
        no_window.cause = native_window.error();
        return no_window;
    }
    const WindowHandle wallpaper = *native_window;

    WindowHandle progman = tree.find_window(std::string("Progman"), std::string("Program Manager"));
    if (progman == 0) return failed(Kind::NoProgman);

    // Progman makes the WorkerW layer behind the icons on this message.
    const std::pair<std::uintptr_t, std::intptr_t> wakes[] = {{0, 0}, {13, 0}, {13, 1}};
    // The outcome of a send is not checked here; if no layer appears, place_in_workerw reports
    // NoWorkerW. The timeout keeps a hung Progman from blocking the caller for good.
    for (auto [wparam, lparam] : wakes) {
        tree.send_message_timeout(progman, desktop::kSpawnWorkerMessage, wparam, lparam, desktop::kAbortIfHung, 1000);
    }
    return WokenProgman{wallpaper, progman};
}

void embed_into_workerw_later(const platform::AppHandle& app, DesktopTree& tree, platform::Window& window,
                              std::chrono::milliseconds pause, ChosenWorkerW chosen,
                              std::function<void(EmbedResult<WindowHandle>)> done) {
    auto woken = wake_progman(tree, window.native_handle());
    std::optional<EmbedFailure> failure;
    if (woken) {
        // The tree is captured by reference and must outlive the pause. The window is not
        // captured: its handle travels in the copy of woken.
        auto placed = app.post_after(pause, [&tree, woken = *woken, chosen, done] {
            done(place_in_workerw(tree, woken, chosen));
        });
        if (placed) return;
        failure = failed(Kind::NoTimer);
        failure->cause = placed.error();
    } else {
        failure = woken.failure();
    }
    // Not woken, or no timer: the answer still comes on a later turn of the loop.
    if (!app.post([done, failure = *failure] { done(failure); })) done(*failure);
}

EmbedResult<WindowHandle> place_in_workerw(DesktopTree& tree, const WokenProgman& woken, const ChosenWorkerW& chosen) {
    const WindowHandle wallpaper = woken.wallpaper;
    const WindowHandle progman = woken.progman;
    WorkerWSearch search{tree, {}, 0};
    // First pass, priority 0: WorkerW children that follow the icon view inside Progman. Without a
    // view there, the pass is skipped.
    if (WindowHandle view = tree.find_window_ex(progman, 0, std::string(kDefView), std::nullopt)) {
        for (WindowHandle w = tree.find_window_ex(progman, view, std::string(kWorkerW), std::nullopt); w != 0;
             w = tree.find_window_ex(progman, w, std::string(kWorkerW), std::nullopt)) {
            if (!holds_icon_view(tree, w) && is_usable_workerw(tree, w) && !listed(search, w))
                add(search, w, 0, kProgmanChildAfterView);
        }
    }
    tree.enum_windows([&](WindowHandle w) { return collect_top_level_workerw(w, search); });
    // Last resort, priority 3: any usable WorkerW child of Progman, including those the first pass
    // left out for preceding the view or holding one.
    for (WindowHandle w = tree.find_window_ex(progman, 0, std::string(kWorkerW), std::nullopt); w != 0;
         w = tree.find_window_ex(progman, w, std::string(kWorkerW), std::nullopt)) {
        if (is_usable_workerw(tree, w) && !listed(search, w)) add(search, w, 3, kProgmanChildFallback);
    }

    sort_workerw_candidates(search.candidates);
    if (search.candidates.empty()) return failed(Kind::NoWorkerW);
    const WorkerWCandidate choice = search.candidates.front();
    // The observer hears of the choice before the embedding, which can still fail.
    if (chosen) chosen(choice);
    const WindowHandle worker = choice.hwnd;

    // Read before any window is changed, so a failure here leaves the desktop as it was.
    auto monitor = primary_monitor_rect(tree);
    if (!monitor) return monitor.failure();

    // This setting belongs to the calling thread, so it has to be made on the thread that calls
    // set_parent, and before it.
    tree.set_thread_dpi_hosting_behavior(desktop::kDpiHostingMixed);
    tree.show_window(worker, desktop::kShow);

    std::uint32_t style = tree.window_style(wallpaper);
    // The child bit is added after the mask, which would clear it. Windows expects the child style
    // to be in place before a former top-level window gets its parent.
    tree.set_window_style(wallpaper, (style & kKeepStyleForChild) | desktop::kStyleChild);

    // Clearing the error first ties the value read below to set_parent, and it is saved before the
    // parent query can overwrite it. Success is judged by the actual parent, not by the return
    // value.
    tree.set_last_error(0);
    tree.set_parent(wallpaper, worker);
    std::uint32_t parent_error = tree.last_error();
    if (tree.parent(wallpaper) != worker) {
        EmbedFailure not_parented = failed(Kind::NotParented, parent_error);
        not_parented.parent = worker;
        return not_parented;
    }

    // A child is positioned in its parent's client coordinates. If the worker starts at x = -1920
    // because of a monitor on the left, the primary monitor's x = 0 becomes 1920.
    auto origin = tree.screen_to_client(worker, {monitor->left, monitor->top});
    if (!origin) return failed(Kind::NoWorkerOrigin, tree.last_error());
    tree.set_window_pos(wallpaper, 0, origin->x, origin->y, monitor->width, monitor->height, kPlaceFlags);

    // Hidden borders: the client area, not the outer frame, covers the monitor.
    auto outer = tree.window_rect(wallpaper);
    if (!outer) return failed(Kind::NoWindowRect, tree.last_error());
    auto client = tree.client_rect(wallpaper);
    if (!client) return failed(Kind::NoClientRect, tree.last_error());
    auto client_origin = tree.client_to_screen(wallpaper, {0, 0});
    if (!client_origin) return failed(Kind::NoClientOrigin, tree.last_error());
    // Border widths are measured after the first placement. With the outer frame at 0 to 1920 and
    // a client area 1904 wide starting at 8, left is 8 and right is 1920 - (8 + 1904) = 8. A
    // negative difference counts as no border.
    std::int32_t left = std::max(0, client_origin->x - outer->left);
    std::int32_t top = std::max(0, client_origin->y - outer->top);
    std::int32_t right = std::max(0, outer->right - (client_origin->x + client->right - client->left));
    std::int32_t bottom = std::max(0, outer->bottom - (client_origin->y + client->bottom - client->top));
    auto corner = tree.screen_to_client(worker, {monitor->left - left, monitor->top - top});
    if (!corner) return failed(Kind::NoBorderCorner, tree.last_error());
    // The second placement grows the window by its borders: in that example it starts 8 to the
    // left and is 8 + 1920 + 8 = 1936 wide, so the client area fills the monitor.
    tree.set_window_pos(wallpaper, 0, corner->x, corner->y, left + monitor->width + right,
                        top + monitor->height + bottom, kPlaceFlags);
    return worker;
}

}  // namespace yat::host_data
