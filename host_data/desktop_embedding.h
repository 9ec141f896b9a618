#pragma once
// Placing a window behind the desktop icons: it becomes a child of one of the
// shell's `WorkerW` windows and covers the primary monitor with its client
// area. Every call searches afresh; failures come back as a kind and its
// facts, which the program words.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "platform/desktop_tree.h"

namespace yat::platform {
class AppHandle;
class Window;
}

namespace yat::host_data {

using platform::DesktopTree;
using platform::WindowHandle;

struct WorkerWCandidate {
    std::string_view label;  // which kind found it
    WindowHandle hwnd = 0;
    std::int64_t area = 0;
    std::uint64_t discovery_order = 0;  // 1 for the first candidate added
    std::uint8_t priority = 0;          // 0 best
};

// The kinds, in the order of their priority.
inline constexpr std::string_view kProgmanChildAfterView = "Progman child WorkerW after SHELLDLL_DefView";
inline constexpr std::string_view kNextTopLevelAfterView = "next top-level WorkerW after SHELLDLL_DefView";
inline constexpr std::string_view kTopLevelWithoutView = "top-level WorkerW without SHELLDLL_DefView";
inline constexpr std::string_view kProgmanChildFallback = "WorkerW child of Progman fallback";

struct WorkerWSearch {
    DesktopTree& tree;
    std::vector<WorkerWCandidate> candidates;
    std::uint64_t counter = 0;
};

// Physical pixels; width and height are above 0.
struct MonitorRect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool operator==(const MonitorRect&) const = default;
};

// Why the window could not be placed, with the facts of the failed step.
struct EmbedFailure {
    enum class Kind {
        NoNativeWindow,     // cause: the window shell's text
        NoTimer,            // cause: the loop's text
        NoProgman,
        NoWorkerW,
        NoPrimaryMonitor,
        MonitorUnreadable,  // os_error
        EmptyMonitor,       // monitor: the rectangle reported
        NotParented,        // parent: the chosen WorkerW; os_error
        NoWorkerOrigin,     // os_error: the monitor's corner in the WorkerW
        NoWindowRect,       // os_error: the window's outer frame
        NoClientRect,       // os_error
        NoClientOrigin,     // os_error: the client area's corner on the screen
        NoBorderCorner,     // os_error: the corner past the hidden borders
    };
    Kind kind = Kind::NoWorkerW;
    std::uint32_t os_error = 0;
    WindowHandle parent = 0;
    platform::Rect monitor{};
    std::string cause;
};
template <class T>
using EmbedResult = Result<T, EmbedFailure>;

// The window has a child of class "SHELLDLL_DefView" (the icon view).
bool holds_icon_view(DesktopTree& tree, WindowHandle hwnd);
// A live window of class exactly "WorkerW" with a non-empty rectangle.
bool is_usable_workerw(DesktopTree& tree, WindowHandle hwnd);
// The top-level enumeration's visit: adds the kinds found through one
// top-level window. Always true, so every window is visited.
bool collect_top_level_workerw(WindowHandle hwnd, WorkerWSearch& search);
// Stable: priority ascending, area descending, then the later discovery first.
void sort_workerw_candidates(std::vector<WorkerWCandidate>& candidates);

EmbedResult<MonitorRect> primary_monitor_rect(DesktopTree& tree);

// Told the WorkerW chosen, before the window is placed in it.
using ChosenWorkerW = std::function<void(const WorkerWCandidate&)>;

// What the embedding takes from its surroundings: the pause after waking
// Progman and who is told the choice.
struct EmbedEnvironment {
    std::function<void(std::chrono::milliseconds)> sleep;  // empty: the thread sleeps
    ChosenWorkerW chosen;                                  // empty: nobody
};

// Progman makes the WorkerW layer in this time after it is woken.
inline constexpr std::chrono::milliseconds kProgmanWakePause{300};

// The embedding in two halves around that pause: waking Progman, then
// choosing a WorkerW and placing the window in it.
struct WokenProgman {
    WindowHandle wallpaper = 0;
    WindowHandle progman = 0;
};
EmbedResult<WokenProgman> wake_progman(DesktopTree& tree, const Result<std::uintptr_t>& native_window);
EmbedResult<WindowHandle> place_in_workerw(DesktopTree& tree, const WokenProgman& woken,
                                           const ChosenWorkerW& chosen = {});

// The whole embedding on the window shell's loop, which goes on during the
// pause (a timer of the loop): `done` runs there with the chosen WorkerW or
// the error, always on a later turn. The tree must outlive the loop.
void embed_into_workerw_later(const platform::AppHandle& app, DesktopTree& tree, platform::Window& window,
                              std::chrono::milliseconds pause, ChosenWorkerW chosen,
                              std::function<void(EmbedResult<WindowHandle>)> done);

// Embeds the window with this native handle (or the shell's error in
// getting it) and returns the chosen WorkerW, sleeping through the pause.
EmbedResult<WindowHandle> embed_into_workerw(DesktopTree& tree, const Result<std::uintptr_t>& native_window,
                                             const EmbedEnvironment& env = {});
// The same for a window of the window shell.
EmbedResult<WindowHandle> embed_into_workerw(DesktopTree& tree, platform::Window& window,
                                             const EmbedEnvironment& env = {});

}  // namespace yat::host_data
