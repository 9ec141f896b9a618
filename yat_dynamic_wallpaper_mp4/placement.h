#pragma once
// The video wallpaper's three searches for the WorkerW window that goes
// behind the desktop icons, and the window that holds the icon view (the
// foreground rule compares the window in front with it).
#include <cstdint>
#include <string>

#include "platform/desktop_tree.h"

namespace yat::mp4 {

using platform::DesktopTree;
using platform::WindowHandle;

// GetClassName into 256 characters; empty on failure.
std::string get_window_class(DesktopTree& tree, WindowHandle window);
// (bottom - top) x (right - left) of the window rectangle; 0 for no window,
// an unreadable rectangle or a negative product.
std::int64_t get_window_area(DesktopTree& tree, WindowHandle window);

struct WorkerSearch {
    WindowHandle worker = 0;
    WindowHandle icon_host = 0;
};

// (a) Among the WorkerW children of Progman after its icon view, those
// without an icon view of their own: the largest, ties to the later one;
// the first is kept even with an area of 0. icon_host is Progman.
WorkerSearch find_workerw_in_progman(DesktopTree& tree, WindowHandle progman);
// (b) Over the top-level windows: the WorkerW after each that holds the
// icon view, and every WorkerW without one; the strictly largest of area
// above 0 (ties keep the earlier). icon_host is the last window found
// holding the icon view.
WorkerSearch find_workerw_by_enum(DesktopTree& tree);
// The three in order: (a), (b), then the first WorkerW child of Progman
// unchecked (icon_host Progman). worker 0 when none.
WorkerSearch choose_worker(DesktopTree& tree, WindowHandle progman);

}  // namespace yat::mp4
