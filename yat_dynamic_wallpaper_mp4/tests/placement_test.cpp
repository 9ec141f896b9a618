/*
 * Builds small simulated desktops and checks which WorkerW the searches end on and which window
 * they report as icon host. The order of the add calls is part of each case, because it decides
 * what lies after the icon view and which of two equal areas wins.
 */
#include "yat_dynamic_wallpaper_mp4/placement.h"

#include <gtest/gtest.h>

#include "platform/sim/sim_desktop_tree.h"

using namespace yat::mp4;
using yat::platform::sim::SimDesktopTree;
using yat::platform::sim::SimTreeWindowSpec;

namespace {

struct Desk {
    SimDesktopTree tree;
    // Initialised through tree, so tree must stay declared before it.
    WindowHandle progman = tree.add_window({.class_name = "Progman", .title = "Program Manager", .width = 1920, .height = 1080});

    WindowHandle add(const std::string& cls, WindowHandle parent, int width, int height) {
        return tree.add_window({.class_name = cls, .parent = parent, .width = width, .height = height});
    }
    WindowHandle view_in(WindowHandle parent) { return add("SHELLDLL_DefView", parent, 1920, 1080); }
};

}  // namespace

TEST(Placement, ProgmanChildrenAfterTheIconView) {
    Desk d;
    auto before = d.add("WorkerW", d.progman, 1920, 1080);  // before the view: not looked at
    d.view_in(d.progman);
    auto small = d.add("WorkerW", d.progman, 100, 100);
    auto holder = d.add("WorkerW", d.progman, 3000, 3000);
    d.view_in(holder);  // holds a view of its own: skipped
    auto big = d.add("WorkerW", d.progman, 1920, 1080);
    auto tie = d.add("WorkerW", d.progman, 1080, 1920);  // same area, later: wins
    (void)before, (void)small, (void)big;
    // The areas are 10,000 for small and 2,073,600 for both big and tie; holder's 9,000,000 would
    // win if it were not skipped.
    auto found = choose_worker(d.tree, d.progman);
    EXPECT_EQ(found.worker, tie);
    EXPECT_EQ(found.icon_host, d.progman);

    // The first candidate stands even with no area.
    Desk e;
    e.view_in(e.progman);
    auto empty = e.add("WorkerW", e.progman, 0, 0);
    EXPECT_EQ(find_workerw_in_progman(e.tree, e.progman).worker, empty);
}

TEST(Placement, TopLevelWorkerWAfterTheWindowHoldingTheIcons) {
    Desk d;
    // Passes every check but loses on area, 480,000 against 2,073,600.
    auto lone = d.add("WorkerW", 0, 800, 600);
    auto host = d.add("WorkerW", 0, 1920, 1080);
    d.view_in(host);
    auto next = d.add("WorkerW", 0, 1920, 1080);
    auto same = d.add("WorkerW", 0, 1080, 1920);  // equal area later: the earlier stays
    (void)lone, (void)same;
    auto found = choose_worker(d.tree, d.progman);  // Progman has no icon view: (a) finds nothing
    EXPECT_EQ(found.worker, next);
    EXPECT_EQ(found.icon_host, host);
}

TEST(Placement, FirstWorkerWChildOfProgmanAsTheLastResort) {
    Desk d;
    auto flat = d.add("WorkerW", d.progman, 0, 0);  // no area, no view before it: unchecked
    d.add("WorkerW", 0, 0, 0);                      // top-level without area: not considered
    // Progman has no icon view, which ends the first search, and the second wants an area above 0.
    // Only the last one, which measures nothing, accepts flat.
    auto found = choose_worker(d.tree, d.progman);
    EXPECT_EQ(found.worker, flat);
    EXPECT_EQ(found.icon_host, d.progman);

    Desk none;
    EXPECT_EQ(choose_worker(none.tree, none.progman).worker, 0u);
}

TEST(Placement, WindowAreaAndClass) {
    Desk d;
    auto w = d.add("WorkerW", 0, 30, 20);
    EXPECT_EQ(get_window_area(d.tree, w), 600);
    EXPECT_EQ(get_window_area(d.tree, 0), 0);
    EXPECT_EQ(get_window_class(d.tree, w), "WorkerW");
    // Once its reads fail, the window that answered properly above gives an empty class and later
    // an area of 0; either result is enough for the top-level search to pass it over.
    d.tree.fail("class_name", 1400, w);
    EXPECT_EQ(get_window_class(d.tree, w), "");
    d.tree.fail("window_rect", 1400, w);
    EXPECT_EQ(get_window_area(d.tree, w), 0);
}
