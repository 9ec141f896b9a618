/*
 * Ranks WorkerW windows by area, reading the desktop tree afresh on each call and keeping nothing
 * between calls. choose_worker runs the searches in order and stops at the first that yields a
 * worker, so the icon_host it returns comes from the same search as the worker. The first two
 * searches drop windows that hold an icon view themselves; the last fallback does not test for
 * this.
 */
#include "yat_dynamic_wallpaper_mp4/placement.h"

#include <optional>

#include "host_data/desktop_embedding.h"

namespace yat::mp4 {
namespace {

constexpr const char* kWorkerW = "WorkerW";

bool holds_view(DesktopTree& tree, WindowHandle w) { return host_data::holds_icon_view(tree, w); }

// The best candidate of the enumeration so far.
struct Best {
    WindowHandle window = 0;
    std::int64_t area = 0;
};

void consider_workerw(DesktopTree& tree, WindowHandle w, Best& best) {
    if (w == 0 || !tree.is_window(w)) return;
    if (get_window_class(tree, w) != kWorkerW || holds_view(tree, w)) return;
    std::int64_t area = get_window_area(tree, w);
    // The strict comparison keeps the earlier of equal areas. It also means that a window offered
    // twice by one enumeration, once as the icon holder's neighbour and once by itself, changes
    // nothing the second time.
    if (area > 0 && area > best.area) best = {w, area};
}

}  // namespace

std::string get_window_class(DesktopTree& tree, WindowHandle window) { return tree.class_name(window); }

std::int64_t get_window_area(DesktopTree& tree, WindowHandle window) {
    if (window == 0) return 0;
    auto r = tree.window_rect(window);
    if (!r) return 0;
    // One operand of each subtraction is widened first, so the arithmetic runs in 64 bits.
    std::int64_t area = (std::int64_t{r->bottom} - r->top) * (std::int64_t{r->right} - r->left);
    return area < 0 ? 0 : area;
}

WorkerSearch find_workerw_in_progman(DesktopTree& tree, WindowHandle progman) {
    WorkerSearch found{0, progman};
    WindowHandle view = tree.find_window_ex(progman, 0, std::string("SHELLDLL_DefView"), std::nullopt);
    if (view == 0) return found;
    std::int64_t best_area = 0;
    for (WindowHandle w = tree.find_window_ex(progman, view, std::string(kWorkerW), std::nullopt); w != 0;
         w = tree.find_window_ex(progman, w, std::string(kWorkerW), std::nullopt)) {
        if (holds_view(tree, w)) continue;
        std::int64_t area = get_window_area(tree, w);
        // The zero test admits the first candidate whatever its area; after that a later equal one
        // replaces it, so 1920x1080 followed by 1080x1920 ends on the second.
        if (found.worker == 0 || area >= best_area) {
            found.worker = w;
            best_area = area;
        }
    }
    return found;
}

WorkerSearch find_workerw_by_enum(DesktopTree& tree) {
    WorkerSearch found;
    Best best;
    tree.enum_windows([&](WindowHandle w) {
        bool view = holds_view(tree, w);
        if (view) {
            found.icon_host = w;
            consider_workerw(tree, tree.find_window_ex(0, w, std::string(kWorkerW), std::nullopt), best);
        }
        if (!view && get_window_class(tree, w) == kWorkerW) consider_workerw(tree, w, best);
        return true;
    });
    found.worker = best.window;
    return found;
}

WorkerSearch choose_worker(DesktopTree& tree, WindowHandle progman) {
    if (auto a = find_workerw_in_progman(tree, progman); a.worker != 0) return a;
    if (auto b = find_workerw_by_enum(tree); b.worker != 0) return b;
    return {tree.find_window_ex(progman, 0, std::string(kWorkerW), std::nullopt), progman};
}

}  // namespace yat::mp4
