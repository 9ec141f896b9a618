// Placing a window behind the desktop icons, on trees of the simulated desktop.
#include <gtest/gtest.h>

#include <vector>

#include "host_data/desktop_embedding.h"
#include "platform/sim/sim_desktop_tree.h"

using namespace yat::host_data;
using namespace yat::platform;
using yat::platform::sim::FrameInsets;
using yat::platform::sim::SimDesktopTree;
using yat::platform::sim::SimTreeWindowSpec;
using yat::platform::sim::WorkerLayout;

namespace {

constexpr std::uint32_t kWallpaperStyle = 0x96CF0000;  // popup, visible, caption, frame, boxes

using Kind = EmbedFailure::Kind;

// The choices told, as label, priority, handle and area.
struct Choice {
    // A view is enough here: the labels compared are the header's constants, which live as long as
    // the program.
    std::string_view label;
    int priority = 0;
    WindowHandle hwnd = 0;
    std::int64_t area = 0;
    bool operator==(const Choice&) const = default;
};
// Lets a failed comparison print the choices in readable form instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Choice& c) {
    return out << c.label << " priority=" << c.priority << " hwnd=" << c.hwnd << " area=" << c.area;
}

// The callback keeps a reference to the vector, so the vector must outlive every embedding that
// uses the callback.
ChosenWorkerW record_into(std::vector<Choice>& choices) {
    return [&choices](const WorkerWCandidate& c) { choices.push_back({c.label, c.priority, c.hwnd, c.area}); };
}

// Holds one simulated desktop and an environment that records instead of acting: pauses are added
// up in `slept_` without waiting, and each choice told lands in `chosen_`. A test builds the
// desktop, calls `add_wallpaper` and then `embed`, which passes on the handle stored by
// `add_wallpaper`.
class EmbeddingTest : public ::testing::Test {
protected:
    void SetUp() override {
        env_.sleep = [this](std::chrono::milliseconds ms) { slept_ += ms; };
        env_.chosen = record_into(chosen_);
    }
    WindowHandle add(const std::string& cls, WindowHandle parent, std::int32_t w, std::int32_t h,
                     WindowHandle after = 0, std::int32_t x = 0, std::int32_t y = 0) {
        SimTreeWindowSpec desc;
        desc.class_name = cls;
        desc.parent = parent;
        desc.width = w;
        desc.height = h;
        desc.after = after;
        desc.x = x;
        desc.y = y;
        return tree_.add_window(desc);
    }
    // The frame spans 40,30 to 840,630, which the invalid-monitor test expects to find unchanged.
    WindowHandle add_wallpaper() {
        SimTreeWindowSpec desc;
        desc.class_name = "YatShellWindow";
        desc.title = "wallpaper";
        desc.x = 40;
        desc.y = 30;
        desc.width = 800;
        desc.height = 600;
        desc.style = kWallpaperStyle;
        desc.topmost = true;
        return wallpaper_ = tree_.add_window(desc);
    }
    EmbedResult<WindowHandle> embed() { return embed_into_workerw(tree_, yat::Result<std::uintptr_t>(wallpaper_), env_); }

    SimDesktopTree tree_;
    WindowHandle wallpaper_ = 0;
    std::vector<Choice> chosen_;
    std::chrono::milliseconds slept_{0};
    // Declared last and so destroyed first, since its callbacks refer to `slept_` and `chosen_`.
    EmbedEnvironment env_;
};

TEST_F(EmbeddingTest, WakesProgmanAndPlacesTheWindowInItsNewWorkerW) {
    WindowHandle progman = tree_.add_shell_desktop();
    add_wallpaper();
    auto worker = embed();
    ASSERT_TRUE(worker.ok());

    auto sent = tree_.sent_messages();
    ASSERT_EQ(sent.size(), 3u);
    // The order matters as well as the values: the loop compares the sent messages position by
    // position.
    const std::pair<std::uintptr_t, std::intptr_t> params[] = {{0, 0}, {13, 0}, {13, 1}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(sent[i].window, progman);
        EXPECT_EQ(sent[i].message, 0x052Cu);
        EXPECT_EQ(sent[i].wparam, params[i].first);
        EXPECT_EQ(sent[i].lparam, params[i].second);
        EXPECT_EQ(sent[i].flags, 2u);
        EXPECT_EQ(sent[i].timeout_ms, 1000u);
    }
    // This is `kProgmanWakePause`, seen only by the replaced sleep, so the test itself does not
    // wait.
    EXPECT_EQ(slept_, std::chrono::milliseconds(300));

    auto w = tree_.window(*worker);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->class_name, "WorkerW");
    EXPECT_EQ(w->parent, progman);
    EXPECT_TRUE(w->style & desktop::kStyleVisible) << "the worker is shown";
    // The area is 1920 * 1080 = 2073600, the whole monitor.
    EXPECT_EQ(chosen_, (std::vector<Choice>{{kProgmanChildAfterView, 0, *worker, 2073600}}));

    auto placed = tree_.window(wallpaper_);
    EXPECT_EQ(placed->parent, *worker);
    // The mask clears the popup, caption, frame and box bits, and the child bit is then set:
    // 0x96CF0000 becomes 0x16000000 and then 0x56000000. The visible bit survives.
    EXPECT_EQ(placed->style, (kWallpaperStyle & 0x3F30FFFFu) | 0x40000000u);
    EXPECT_EQ(tree_.screen_rect(wallpaper_), (Rect{0, 0, 1920, 1080}));
    EXPECT_EQ(tree_.dpi_hosting_set(), 1);

    // Embedding again finds the same layer and sends the messages again.
    auto again = embed();
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, *worker);
    // Three messages for each embedding: the second call does not skip the waking although the
    // layer exists.
    EXPECT_EQ(tree_.sent_messages().size(), 6u);
}

// In this layout the WorkerW is a top-level window, so its parent is 0 and it is found as the
// second-best kind.
TEST_F(EmbeddingTest, OlderShellsGiveTheWorkerWAfterTheIconView) {
    tree_.set_worker_layout(WorkerLayout::TopLevelPair);
    tree_.add_shell_desktop();
    add_wallpaper();
    auto worker = embed();
    ASSERT_TRUE(worker.ok());
    EXPECT_EQ(tree_.window(*worker)->parent, 0u);
    // The callback hears only of the winner, not of every candidate.
    ASSERT_EQ(chosen_.size(), 1u);
    EXPECT_EQ(chosen_[0].label, kNextTopLevelAfterView);
    EXPECT_EQ(chosen_[0].priority, 1);
}

// Sets the three sorting rules against each other. The kind 2 window has an area of 12000000 and
// the kind 3 child 9000000, yet a kind 0 child of 10000 wins because priority is compared before
// area. The two kind 0 children tie on both, so the later discovery decides.
TEST_F(EmbeddingTest, PriorityThenAreaThenTheLaterDiscoveryDecides) {
    // Keeps the waking from making a WorkerW of its own, so the candidates are the ones added
    // below.
    tree_.set_worker_layout(WorkerLayout::None);
    WindowHandle progman = tree_.add_shell_desktop();
    add_wallpaper();
    WindowHandle view = tree_.find_window_ex(progman, 0, std::string("SHELLDLL_DefView"), std::nullopt);
    // Kind 2, larger than everything else, and a kind 3 child before the icon view.
    add("WorkerW", 0, 4000, 3000);
    SimTreeWindowSpec before_view;
    before_view.class_name = "WorkerW";
    before_view.parent = progman;
    before_view.width = before_view.height = 3000;
    before_view.topmost = true;
    tree_.add_window(before_view);
    // Two kind 0 children of equal area after the icon view.
    WindowHandle first = add("WorkerW", progman, 100, 100, view);
    // Placed behind `first`, so the search meets it later and it wins the tie.
    WindowHandle second = add("WorkerW", progman, 100, 100, first);
    auto worker = embed();
    ASSERT_TRUE(worker.ok());
    EXPECT_EQ(*worker, second);
    EXPECT_EQ(chosen_, (std::vector<Choice>{{kProgmanChildAfterView, 0, second, 10000}}));
}

// No window here holds an icon view, so the kinds that depend on one find nothing and the last
// kind, priority 3, must supply the WorkerW.
TEST_F(EmbeddingTest, FallsBackToTheProgmanChildWithoutAnIconView) {
    tree_.set_worker_layout(WorkerLayout::None);
    add("Progman", 0, 1920, 1080);  // untitled: not the desktop
    SimTreeWindowSpec titled;
    titled.class_name = "Progman";
    titled.title = "Program Manager";
    titled.width = 1920;
    titled.height = 1080;
    WindowHandle progman = tree_.add_window(titled);
    WindowHandle child = add("WorkerW", progman, 1920, 1080);
    add_wallpaper();
    auto worker = embed();
    ASSERT_TRUE(worker.ok());
    EXPECT_EQ(*worker, child);
    // The untitled window has the same class, so this shows that the title takes part in finding
    // Progman.
    EXPECT_EQ(tree_.sent_messages().at(0).window, progman);
    EXPECT_EQ(chosen_, (std::vector<Choice>{{kProgmanChildFallback, 3, child, 1920 * 1080}}));
}

// The fields are label, handle, area, discovery order and priority. Handle 5 leads with priority 0
// despite its area of 1. Among priority 2, handle 4 leads with area 900, then 3 comes before 2
// because it was discovered later at equal area. Handle 1 is last: its area of 500 cannot make up
// for priority 3.
TEST_F(EmbeddingTest, SortsByPriorityAreaAndLaterDiscovery) {
    std::vector<WorkerWCandidate> list = {
        {kProgmanChildFallback, 1, 500, 1, 3}, {kTopLevelWithoutView, 2, 100, 2, 2},
        {kTopLevelWithoutView, 3, 100, 3, 2},  {kTopLevelWithoutView, 4, 900, 4, 2},
        {kProgmanChildAfterView, 5, 1, 5, 0},
    };
    sort_workerw_candidates(list);
    std::vector<WindowHandle> order;
    for (const auto& c : list) order.push_back(c.hwnd);
    EXPECT_EQ(order, (std::vector<WindowHandle>{5, 4, 3, 2, 1}));
}

TEST_F(EmbeddingTest, NoUsableWorkerWIsAFailureWithoutAChoice) {
    struct Case {
        const char* what;
        std::function<void(SimDesktopTree&, WindowHandle progman)> build;
    };
    const Case cases[] = {
        {"zero height", [](SimDesktopTree& t, WindowHandle) {
             SimTreeWindowSpec s;
             s.class_name = "WorkerW";
             // The height keeps its default, so the rectangle is empty and the window is not
             // usable.
             s.width = 100;
             t.add_window(s);
         }},
        {"class differs in case", [](SimDesktopTree& t, WindowHandle) {
             SimTreeWindowSpec s;
             // The class must match "WorkerW" exactly, including case.
             s.class_name = "workerw";
             s.width = s.height = 100;
             t.add_window(s);
         }},
        {"hung Progman", [](SimDesktopTree& t, WindowHandle progman) {
             // Turns the making of a WorkerW back on, so that the hang alone explains why none
             // appears.
             t.set_worker_layout(WorkerLayout::ProgmanChild);
             t.set_hung(progman, true);
         }},
    };
    for (const Case& c : cases) {
        // A fresh tree for each case, so windows and settings of one case cannot supply or hide a
        // WorkerW in the next.
        SimDesktopTree tree;
        tree.set_worker_layout(WorkerLayout::None);
        WindowHandle progman = tree.add_shell_desktop();
        c.build(tree, progman);
        std::vector<Choice> chosen;
        EmbedEnvironment env{[](std::chrono::milliseconds) {}, record_into(chosen)};
        // The handle's value does not matter, because the search fails before any window is
        // placed.
        auto worker = embed_into_workerw(tree, yat::Result<std::uintptr_t>(std::uintptr_t{1}), env);
        ASSERT_FALSE(worker.ok()) << c.what;
        EXPECT_EQ(worker.failure().kind, Kind::NoWorkerW) << c.what;
        EXPECT_TRUE(chosen.empty()) << c.what;
    }
}

TEST_F(EmbeddingTest, WithoutProgmanNothingIsSent) {
    add_wallpaper();
    auto worker = embed();
    ASSERT_FALSE(worker.ok());
    EXPECT_EQ(worker.failure().kind, Kind::NoProgman);
    EXPECT_TRUE(tree_.sent_messages().empty());
    EXPECT_TRUE(chosen_.empty());
}

// The window must be larger than the monitor by its hidden borders. With insets of 7 left, 0 top,
// 7 right and 7 bottom, the frame starts at -7,0 and measures 1920 + 14 = 1934 by 1080 + 7 = 1087,
// which puts the client corner at 0,0.
TEST_F(EmbeddingTest, TheClientAreaCoversTheMonitorWhateverTheFrame) {
    tree_.add_shell_desktop();
    add_wallpaper();
    tree_.set_frame(wallpaper_, FrameInsets{7, 0, 7, 7});
    ASSERT_TRUE(embed().ok());
    auto w = tree_.window(wallpaper_);
    EXPECT_EQ(w->x, -7);
    EXPECT_EQ(w->y, 0);
    EXPECT_EQ(w->width, 1934);
    EXPECT_EQ(w->height, 1087);
    EXPECT_EQ(tree_.client_to_screen(wallpaper_, {0, 0}), (Point{0, 0}));

    // On a monitor away from the worker's origin the conversion counts too.
    SimDesktopTree other;
    MonitorInfo primary;
    primary.monitor = {0, 0, 1920, 1080};
    primary.primary = true;
    MonitorInfo left;
    left.monitor = {-1280, 200, 0, 920};
    other.set_monitors({left, primary});
    other.add_shell_desktop();  // covers both: its WorkerW starts at -1280, 0
    SimTreeWindowSpec desc;
    desc.class_name = "YatShellWindow";
    desc.width = desc.height = 10;
    WindowHandle win = other.add_window(desc);
    EmbedEnvironment quiet{[](std::chrono::milliseconds) {}, {}};
    ASSERT_TRUE(embed_into_workerw(other, yat::Result<std::uintptr_t>(win), quiet).ok());
    EXPECT_EQ(other.screen_rect(win), (Rect{0, 0, 1920, 1080}));
    // A child's position counts from its parent's corner: screen x 0 lies 1280 pixels right of the
    // WorkerW's left edge at -1280.
    EXPECT_EQ(other.window(win)->x, 1280);
}

// Makes one call of the tree fail at a time and checks that the failure names that step and
// carries its code. A new step that can fail needs its own kind and a row here.
TEST_F(EmbeddingTest, EachFailingCallHasItsKindAndCode) {
    struct Case {
        const char* call;
        std::uint32_t code;
        // Limits the failure to the wallpaper's handle, because the search for a WorkerW reads
        // window rectangles too and must still succeed.
        bool wallpaper_only;
        // How many calls succeed before the failure. `screen_to_client` serves two steps: with 0
        // the monitor's corner fails, with 1 the later border corner does.
        std::uint32_t after;
        Kind kind;
    };
    const Case cases[] = {
        {"set_parent", 5, false, 0, Kind::NotParented},
        {"screen_to_client", 1400, false, 0, Kind::NoWorkerOrigin},
        {"window_rect", 6, true, 0, Kind::NoWindowRect},
        {"client_rect", 6, true, 0, Kind::NoClientRect},
        {"client_to_screen", 6, true, 0, Kind::NoClientOrigin},
        {"screen_to_client", 8, false, 1, Kind::NoBorderCorner},
        {"monitor_from_point", 0, false, 0, Kind::NoPrimaryMonitor},
        {"monitor_info", 1461, false, 0, Kind::MonitorUnreadable},
    };
    for (const Case& c : cases) {
        SimDesktopTree tree;
        tree.add_shell_desktop();
        SimTreeWindowSpec desc;
        desc.class_name = "YatShellWindow";
        desc.width = desc.height = 10;
        WindowHandle win = tree.add_window(desc);
        tree.fail(c.call, c.code, c.wallpaper_only ? win : 0, c.after);
        std::vector<Choice> chosen;
        EmbedEnvironment env{[](std::chrono::milliseconds) {}, record_into(chosen)};
        auto worker = embed_into_workerw(tree, yat::Result<std::uintptr_t>(win), env);
        ASSERT_FALSE(worker.ok()) << c.call;
        EXPECT_EQ(worker.failure().kind, c.kind) << c.call;
        EXPECT_EQ(worker.failure().os_error, c.code) << c.call;
        // Holds for every row, so each of these steps, reading the monitor included, comes after
        // the choice has been told.
        ASSERT_EQ(chosen.size(), 1u) << "the choice comes first: " << c.call;
        // SetParent's failure names the WorkerW asked for.
        EXPECT_EQ(worker.failure().parent, c.kind == Kind::NotParented ? chosen[0].hwnd : 0) << c.call;
    }
    // The fixture's tree has no Progman, so getting `NoNativeWindow` shows that the handle's error
    // is reported before Progman is looked for.
    auto shell_error = embed_into_workerw(tree_, yat::Result<std::uintptr_t>(yat::make_error("no window")), env_);
    ASSERT_FALSE(shell_error.ok());
    EXPECT_EQ(shell_error.failure().kind, Kind::NoNativeWindow);
    EXPECT_EQ(shell_error.failure().cause, "no window");
}

TEST_F(EmbeddingTest, AnInvalidMonitorLeavesTheWindowAsItWas) {
    MonitorInfo flat;
    flat.monitor = {0, 0, 0, 1080};
    flat.primary = true;
    WindowHandle progman = tree_.add_shell_desktop();
    // Wakes Progman while the monitor still has a size, so a usable WorkerW exists before the flat
    // monitor is set. The embedding then gets past the search and fails at the monitor.
    tree_.send_message_timeout(progman, desktop::kSpawnWorkerMessage, 0, 0, 0, 0);
    tree_.set_monitors({flat});
    add_wallpaper();
    auto before = tree_.window(wallpaper_);
    auto worker = embed();
    ASSERT_FALSE(worker.ok());
    EXPECT_EQ(worker.failure().kind, Kind::EmptyMonitor);
    EXPECT_EQ(worker.failure().monitor, (Rect{0, 0, 0, 1080}));
    EXPECT_EQ(chosen_.size(), 1u);
    auto after = tree_.window(wallpaper_);
    // Parent and style are untouched because the monitor is checked before the window is changed.
    EXPECT_EQ(after->parent, before->parent);
    EXPECT_EQ(after->style, before->style);
    EXPECT_EQ(tree_.screen_rect(wallpaper_), (Rect{40, 30, 840, 630}));
}

// The platform's rectangle holds right and bottom edges, the result sizes: 1270 - (-10) = 1280 and
// 740 - 20 = 720. The negative left edge passes through unchanged.
TEST(PrimaryMonitorRect, GivesLeftTopWidthHeight) {
    SimDesktopTree tree;
    MonitorInfo m;
    m.monitor = {-10, 20, 1270, 740};
    m.primary = true;
    tree.set_monitors({m});
    auto rect = primary_monitor_rect(tree);
    ASSERT_TRUE(rect.ok());
    EXPECT_EQ(*rect, (MonitorRect{-10, 20, 1280, 720}));
}

}  // namespace
