/*
 * Puts a wallpaper window behind the desktop icons by making it a child of a WorkerW window.
 * Progman is woken first, then comes a pause, then the search and placement, because the layer to
 * look for may not exist until Progman has acted on the messages. One path sleeps through the
 * pause, the other waits on an event loop timer, and both end in the same placement step. The
 * search passes share one WorkerWSearch, and the front of its sorted list becomes the parent.
 */
#include "common/host_data/desktop_embedding.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <optional>
#include <utility>
#include <string>
#include <thread>

#include "platform/shell.h"
#include "platform/window.h"

namespace yat::host_data {
namespace {

using platform::Point;
namespace desktop = platform::desktop;

constexpr const char* kWorkerW = "WorkerW";
constexpr const char* kDefView = "SHELLDLL_DefView";
constexpr std::uint32_t kKeepStyleForChild = 0x3F30FFFF;
// The frame-changed flag makes Windows apply style bits that were set just before; without it the
// old frame could remain.
constexpr std::uint32_t kPlaceFlags = desktop::kNoZOrder | desktop::kNoActivate | desktop::kFrameChanged;

std::string hex_handle(WindowHandle h) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(h));
    return text;
}

std::string code(std::uint32_t error) { return std::to_string(error); }

// Edges are widened to 64 bits before subtracting, so the difference cannot overflow. An
// unreadable or inverted rectangle counts as 0 and sorts last within its priority; 1920 by 1080
// gives 2073600.
std::int64_t area_of(DesktopTree& tree, WindowHandle hwnd) {
    auto r = tree.window_rect(hwnd);
    if (!r) return 0;
    std::int64_t w = std::max<std::int64_t>(0, std::int64_t{r->right} - r->left);
    std::int64_t h = std::max<std::int64_t>(0, std::int64_t{r->bottom} - r->top);
    return w * h;
}

// Tested before every add, so a window met by several passes keeps the priority and label of the
// first pass that took it.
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

// A zero handle, a dead window, another class or an empty rectangle all fail, so callers can pass
// a search result straight in.
bool is_usable_workerw(DesktopTree& tree, WindowHandle hwnd) {
    if (hwnd == 0 || !tree.is_window(hwnd)) return false;
    std::string cls = tree.class_name(hwnd);
    if (cls.empty() || cls != kWorkerW) return false;
    auto r = tree.window_rect(hwnd);
    return r && r->right - r->left > 0 && r->bottom - r->top > 0;
}

// Returns true for every window so that the enumeration runs to its end. A window holding the icon
// view is not taken itself; it points to the next top-level WorkerW after it, which gets the
// better priority 1.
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

// Best candidate first: lowest priority number, then largest area, then latest found. Priority 0
// with area 100 beats priority 1 with area 2073600, and of two equal windows with discovery orders
// 3 and 5, the one with 5 wins.
void sort_workerw_candidates(std::vector<WorkerWCandidate>& candidates) {
    std::stable_sort(candidates.begin(), candidates.end(), [](const WorkerWCandidate& a, const WorkerWCandidate& b) {
        if (a.priority != b.priority) return a.priority < b.priority;
        if (a.area != b.area) return a.area > b.area;
        return a.discovery_order > b.discovery_order;
    });
}

Result<MonitorRect> primary_monitor_rect(DesktopTree& tree) {
    platform::MonitorHandle monitor = tree.monitor_from_point({0, 0}, desktop::kDefaultToPrimary);
    if (monitor == 0) return make_error("未找到 Windows 主显示器");
    auto info = tree.monitor_info(monitor);
    if (!info) return make_error("读取 Windows 主显示器尺寸失败，error=" + code(tree.last_error()));
    const platform::Rect& r = info->monitor;
    std::int64_t width = std::int64_t{r.right} - r.left;
    std::int64_t height = std::int64_t{r.bottom} - r.top;
    if (width <= 0 || height <= 0) {
        return make_error("Windows 主显示器尺寸无效：left=" + std::to_string(r.left) + ", top=" + std::to_string(r.top) +
                          ", right=" + std::to_string(r.right) + ", bottom=" + std::to_string(r.bottom));
    }
    return MonitorRect{r.left, r.top, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};
}

// The handle is passed on as a Result, failure included, and wake_progman turns a failure into the
// reported error.
Result<WindowHandle> embed_into_workerw(DesktopTree& tree, platform::Window& window, const EmbedEnvironment& env) {
    return embed_into_workerw(tree, window.native_handle(), env);
}

// Blocks the calling thread for the whole pause unless env.sleep is set, which then takes the
// place of the real sleep.
Result<WindowHandle> embed_into_workerw(DesktopTree& tree, const Result<std::uintptr_t>& native_window,
                                        const EmbedEnvironment& env) {
    auto woken = wake_progman(tree, native_window);
    if (!woken) return Error{woken.failure()};
    if (env.sleep)
        env.sleep(kProgmanWakePause);
    else
        std::this_thread::sleep_for(kProgmanWakePause);
    return place_in_workerw(tree, *woken, env.err);
}

// Success means that Progman was found and sent the messages, not that a WorkerW exists;
// place_in_workerw finds that out. The wallpaper handle is checked first, so nothing is sent for a
// window that could not be obtained.
Result<WokenProgman> wake_progman(DesktopTree& tree, const Result<std::uintptr_t>& native_window) {
    if (!native_window) return make_error("获取 Vantu 原生窗口失败：" + native_window.error());
    const WindowHandle wallpaper = *native_window;

    WindowHandle progman = tree.find_window(std::string("Progman"), std::string("Program Manager"));
    if (progman == 0) return make_error("未找到 Progman/Program Manager 桌面窗口");

    // Progman makes the WorkerW layer behind the icons on this message.
    const std::pair<std::uintptr_t, std::intptr_t> wakes[] = {{0, 0}, {13, 0}, {13, 1}};
    for (auto [wparam, lparam] : wakes) {
        tree.send_message_timeout(progman, desktop::kSpawnWorkerMessage, wparam, lparam, desktop::kAbortIfHung, 1000);
    }
    return WokenProgman{wallpaper, progman};
}

// The timer callback holds tree by reference and err as a pointer, so both must outlive the pause;
// window is used only during this call. Errors reach the caller through done, as there is no
// return value.
void embed_into_workerw_later(const platform::AppHandle& app, DesktopTree& tree, platform::Window& window,
                              std::chrono::milliseconds pause, std::ostream* err,
                              std::function<void(Result<WindowHandle>)> done) {
    auto woken = wake_progman(tree, window.native_handle());
    // Holds the first failure, from waking or from setting the timer, and decides below whether
    // done still has to be answered from here.
    Status timed = woken ? Status(ok_status()) : Status(Error{woken.failure()});
    if (woken) {
        auto placed = app.post_after(pause, [&tree, woken = *woken, err, done] { done(place_in_workerw(tree, woken, err)); });
        if (!placed) timed = Error{placed.failure()};
    }
    if (timed) return;
    // Not woken, or no timer: the answer still comes on a later turn of the loop.
    if (!app.post([done, failure = timed.failure()] { done(Error{failure}); })) done(Error{timed.failure()});
}

Result<WindowHandle> place_in_workerw(DesktopTree& tree, const WokenProgman& woken, std::ostream* err_stream) {
    const WindowHandle wallpaper = woken.wallpaper;
    const WindowHandle progman = woken.progman;
    WorkerWSearch search{tree, {}, 0};
    // First choice, priority 0: WorkerW children of Progman that come after the icon view among
    // its children and do not hold an icon view themselves.
    if (WindowHandle view = tree.find_window_ex(progman, 0, std::string(kDefView), std::nullopt)) {
        for (WindowHandle w = tree.find_window_ex(progman, view, std::string(kWorkerW), std::nullopt); w != 0;
             w = tree.find_window_ex(progman, w, std::string(kWorkerW), std::nullopt)) {
            if (!holds_icon_view(tree, w) && is_usable_workerw(tree, w) && !listed(search, w))
                add(search, w, 0, kProgmanChildAfterView);
        }
    }
    tree.enum_windows([&](WindowHandle w) { return collect_top_level_workerw(w, search); });
    // Last resort, priority 3: any usable WorkerW child of Progman the earlier passes did not
    // list, wherever it stands relative to the icon view.
    for (WindowHandle w = tree.find_window_ex(progman, 0, std::string(kWorkerW), std::nullopt); w != 0;
         w = tree.find_window_ex(progman, w, std::string(kWorkerW), std::nullopt)) {
        if (is_usable_workerw(tree, w) && !listed(search, w)) add(search, w, 3, kProgmanChildFallback);
    }

    sort_workerw_candidates(search.candidates);
    if (search.candidates.empty()) return make_error("未找到可用于动态壁纸的 WorkerW");
    const WorkerWCandidate chosen = search.candidates.front();
    std::ostream& err = err_stream ? *err_stream : std::cerr;
    err << "选择 WorkerW：" << chosen.label << "，priority=" << int{chosen.priority}
        << "，hwnd=" << hex_handle(chosen.hwnd) << "，area=" << chosen.area << '\n';
    err.flush();
    const WindowHandle worker = chosen.hwnd;

    // Read before any window is shown, restyled or moved, so a failure here leaves the desktop as
    // it was.
    auto monitor = primary_monitor_rect(tree);
    if (!monitor) return Error{monitor.error()};

    tree.set_thread_dpi_hosting_behavior(desktop::kDpiHostingMixed);
    tree.show_window(worker, desktop::kShow);

    // SetParent does not change the style bits itself, so the window is given the child style
    // before it gets its new parent.
    std::uint32_t style = tree.window_style(wallpaper);
    tree.set_window_style(wallpaper, (style & kKeepStyleForChild) | desktop::kStyleChild);

    // The error code is cleared first so that a stale one is not reported, and read straight after
    // set_parent, before the parent query can overwrite it. Success is judged by the parent the
    // window really has.
    tree.set_last_error(0);
    tree.set_parent(wallpaper, worker);
    std::uint32_t parent_error = tree.last_error();
    if (tree.parent(wallpaper) != worker) {
        return make_error("SetParent 嵌入 WorkerW 失败，parent=" + hex_handle(worker) + "，error=" + code(parent_error));
    }

    // A child is positioned in its parent's client coordinates, not on the screen. With the
    // WorkerW client area starting at screen x -1920, a monitor at x 0 gives origin x 1920.
    auto origin = tree.screen_to_client(worker, {monitor->left, monitor->top});
    if (!origin) return make_error("主屏坐标转换到 WorkerW 客户区失败，error=" + code(tree.last_error()));
    tree.set_window_pos(wallpaper, 0, origin->x, origin->y, monitor->width, monitor->height, kPlaceFlags);

    // Hidden borders: the client area, not the outer frame, covers the monitor.
    auto outer = tree.window_rect(wallpaper);
    if (!outer) return make_error("读取壁纸窗口外框失败，error=" + code(tree.last_error()));
    auto client = tree.client_rect(wallpaper);
    if (!client) return make_error("读取壁纸窗口客户区失败，error=" + code(tree.last_error()));
    auto client_origin = tree.client_to_screen(wallpaper, {0, 0});
    if (!client_origin) return make_error("转换壁纸客户区坐标失败，error=" + code(tree.last_error()));
    // Border widths are measured after the first placement. With an outer frame from 0 to 1920 and
    // a client area 1904 wide starting at 8, left is 8 and right is 1920 - (8 + 1904) = 8.
    // Clamping keeps a negative difference from shrinking the window.
    std::int32_t left = std::max(0, client_origin->x - outer->left);
    std::int32_t top = std::max(0, client_origin->y - outer->top);
    std::int32_t right = std::max(0, outer->right - (client_origin->x + client->right - client->left));
    std::int32_t bottom = std::max(0, outer->bottom - (client_origin->y + client->bottom - client->top));
    auto corner = tree.screen_to_client(worker, {monitor->left - left, monitor->top - top});
    if (!corner) return make_error("补偿隐藏边框时坐标转换失败，error=" + code(tree.last_error()));
    // Grows the window by its borders: with 8 on each side, it starts 8 further left and is 8 +
    // 1920 + 8 = 1936 wide, which puts the client area on 0 to 1920. Without borders this repeats
    // the first placement.
    tree.set_window_pos(wallpaper, 0, corner->x, corner->y, left + monitor->width + right,
                        top + monitor->height + bottom, kPlaceFlags);
    return worker;
}

}  // namespace yat::host_data
