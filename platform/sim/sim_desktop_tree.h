#pragma once
// The simulated desktop's window tree: every native window of the simulated
// desktop (the shell's windows included) with its class, title, parent,
// children in Z order, position, frame and style; the shell's `Progman`
// window that answers 0x052C by making its `WorkerW` layer; the monitors;
// and a failure switch for every call. Tests build trees of their own, or
// read and change the process's tree through the control channel.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop_tree.h"

namespace yat::platform::sim {

// How Progman answers the message that makes the wallpaper layer.
enum class WorkerLayout {
    ProgmanChild,   // a WorkerW child of Progman after its SHELLDLL_DefView
    TopLevelPair,   // the icon view moves into a top-level WorkerW, an empty one follows it
    None,           // Progman does not answer
};

// Space between a window's outer rectangle and its client area.
struct FrameInsets {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
};

struct SimTreeWindow {
    WindowHandle handle = 0;
    std::string class_name;
    std::string title;
    WindowHandle parent = 0;
    std::vector<WindowHandle> children;  // Z order, topmost first
    std::int32_t x = 0;                  // outer origin in the parent's client coordinates
    std::int32_t y = 0;
    std::int32_t width = 0;              // outer size
    std::int32_t height = 0;
    FrameInsets frame;
    std::uint32_t style = 0;
    bool hung = false;  // messages time out
};

struct SimTreeWindowSpec {
    std::string class_name;
    std::string title;
    WindowHandle parent = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    FrameInsets frame;
    std::uint32_t style = desktop::kStyleVisible;
    // Inserted after this sibling in Z order; 0 puts it last (bottom).
    WindowHandle after = 0;
    bool topmost = false;  // first in Z order instead
};

struct SimSentMessage {
    WindowHandle window = 0;
    std::uint32_t message = 0;
    std::uintptr_t wparam = 0;
    std::intptr_t lparam = 0;
    std::uint32_t flags = 0;
    std::uint32_t timeout_ms = 0;
};

class SimDesktopTree : public DesktopTree {
public:
    // An empty desktop: no windows, one primary monitor of 1920 x 1080 at 0, 0.
    SimDesktopTree();

    // --- building ------------------------------------------------------------
    WindowHandle add_window(const SimTreeWindowSpec& desc);
    // Destroys the window and its descendants, except the shell's own windows
    // among them, which become top-level windows (as after a shell restart).
    void remove_window(WindowHandle window);
    // A Progman titled "Program Manager" covering the monitors, with its
    // SHELLDLL_DefView child. Returns Progman.
    WindowHandle add_shell_desktop();
    void set_worker_layout(WorkerLayout layout);
    void set_hung(WindowHandle window, bool hung);
    void set_frame(WindowHandle window, FrameInsets frame);
    void set_monitors(std::vector<MonitorInfo> monitors);  // empty: no monitor at all
    // The window in front (0: none); a window that goes takes it away.
    void set_foreground(WindowHandle window);

    // A window of the program's window shell; its geometry is kept in step
    // with the shell: `moved` hears the tree's changes (screen rectangle of
    // the outer window, client size, visibility), called with no lock held.
    using ShellWindowListener = std::function<void(const Rect& outer, std::int32_t client_width,
                                                   std::int32_t client_height, bool visible)>;
    WindowHandle add_shell_window(const std::string& title, std::uint32_t style);
    void watch_shell_window(WindowHandle window, ShellWindowListener moved);
    // The shell moved or resized the window itself (screen coordinates of a top-level window).
    void shell_moved(WindowHandle window, std::int32_t x, std::int32_t y);
    void shell_resized(WindowHandle window, std::int32_t client_width, std::int32_t client_height);
    void shell_set_title(WindowHandle window, const std::string& title);
    void shell_set_style(WindowHandle window, std::uint32_t style);
    void shell_shown(WindowHandle window, bool visible);

    // --- failure on demand ---------------------------------------------------
    // Until cleared, `call` (a DesktopTree method name) fails with the system
    // error `code`: for every window (window 0) or one; after `after` calls
    // that still succeed.
    void fail(const std::string& call, std::uint32_t code, WindowHandle window = 0, std::uint32_t after = 0);
    void clear_failures();

    // --- reading ---------------------------------------------------------------
    std::optional<SimTreeWindow> window(WindowHandle handle) const;
    std::vector<WindowHandle> top_level() const;
    // Every window, depth first in Z order.
    std::vector<SimTreeWindow> all_windows() const;
    std::vector<MonitorInfo> monitors() const;
    std::vector<SimSentMessage> sent_messages() const;
    // The last behaviour any thread set (nothing before the first call).
    std::optional<int> dpi_hosting_set() const;
    std::optional<Rect> screen_rect(WindowHandle window) const;

    // --- DesktopTree -------------------------------------------------------------
    WindowHandle find_window(const std::optional<std::string>& class_name,
                             const std::optional<std::string>& title) override;
    WindowHandle find_window_ex(WindowHandle parent, WindowHandle child_after,
                                const std::optional<std::string>& class_name,
                                const std::optional<std::string>& title) override;
    bool enum_windows(const std::function<bool(WindowHandle)>& visit) override;
    bool enum_child_windows(WindowHandle parent, const std::function<bool(WindowHandle)>& visit) override;
    std::optional<std::intptr_t> send_message_timeout(WindowHandle window, std::uint32_t message,
                                                      std::uintptr_t wparam, std::intptr_t lparam,
                                                      std::uint32_t flags, std::uint32_t timeout_ms) override;
    bool is_window(WindowHandle window) override;
    std::string class_name(WindowHandle window) override;
    std::string window_text(WindowHandle window) override;
    std::optional<Rect> window_rect(WindowHandle window) override;
    std::optional<Rect> client_rect(WindowHandle window) override;
    std::optional<Point> client_to_screen(WindowHandle window, Point p) override;
    std::optional<Point> screen_to_client(WindowHandle window, Point p) override;
    bool show_window(WindowHandle window, int command) override;
    std::uint32_t window_style(WindowHandle window) override;
    std::uint32_t set_window_style(WindowHandle window, std::uint32_t style) override;
    WindowHandle set_parent(WindowHandle window, WindowHandle parent) override;
    WindowHandle parent(WindowHandle window) override;
    WindowHandle foreground_window() override;
    bool set_window_pos(WindowHandle window, WindowHandle insert_after, std::int32_t x, std::int32_t y,
                        std::int32_t width, std::int32_t height, std::uint32_t flags) override;
    int set_thread_dpi_hosting_behavior(int behavior) override;
    MonitorHandle monitor_from_point(Point p, std::uint32_t flags) override;
    std::optional<MonitorInfo> monitor_info(MonitorHandle monitor) override;
    void set_last_error(std::uint32_t code) override;
    std::uint32_t last_error() override;

    // System error codes the simulation reports on its own.
    static constexpr std::uint32_t kInvalidWindowHandle = 1400;  // ERROR_INVALID_WINDOW_HANDLE
    static constexpr std::uint32_t kTimeout = 1460;              // ERROR_TIMEOUT

private:
    struct Failure {
        std::uint32_t code = 0;
        WindowHandle window = 0;
        std::uint32_t after = 0;
    };
    // Under the lock: whether `call` on `window` fails now; sets the last error.
    bool failing(const char* call, WindowHandle window);
    SimTreeWindow* find(WindowHandle window);
    const SimTreeWindow* find(WindowHandle window) const;
    std::vector<WindowHandle>& siblings_of(WindowHandle parent);
    Point client_origin(const SimTreeWindow& w) const;  // screen coordinates
    Point outer_origin(const SimTreeWindow& w) const;
    Rect outer_rect(const SimTreeWindow& w) const;
    bool invalid(WindowHandle window);  // no such window: sets the last error
    void spawn_workers(SimTreeWindow& progman);
    Rect virtual_screen() const;
    WindowHandle insert(SimTreeWindow w, WindowHandle after, bool topmost);
    void notify(WindowHandle window);  // after the lock is released

    mutable std::recursive_mutex mutex_;
    std::map<WindowHandle, SimTreeWindow> windows_;
    std::vector<WindowHandle> top_level_;
    std::multimap<std::string, Failure> failures_;
    std::map<WindowHandle, ShellWindowListener> shell_listeners_;
    std::vector<MonitorInfo> monitors_;
    std::vector<SimSentMessage> sent_;
    WorkerLayout layout_ = WorkerLayout::ProgmanChild;
    std::optional<int> dpi_set_;
    WindowHandle next_handle_ = 0x10010;
    WindowHandle foreground_ = 0;
};

// The process's tree: the shell desktop (Progman with its icon view) over one
// 1920 x 1080 monitor, unless YAT_SIM_DESKTOP_TREE says otherwise:
// "layout=progman_child|top_level_pair|none;progman=absent;monitor=L,T,W,H|none;
//  fail=call:code[:after]".
SimDesktopTree& sim_desktop_tree();
inline constexpr const char* kSimDesktopTreeEnv = "YAT_SIM_DESKTOP_TREE";

// Applies one such description to `tree`; an error names the item not understood.
bool apply_tree_spec(SimDesktopTree& tree, const std::string& desc, std::string* error = nullptr);

// Registers the tree's commands on the control channel.
void register_desktop_tree_commands();

}  // namespace yat::platform::sim
