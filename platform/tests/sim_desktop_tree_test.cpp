// The simulated desktop's window tree: Progman's answer, failures on demand,
// the program's own windows in the tree, and the control channel's view.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "platform/shell.h"
#include "platform/sim/sim_desktop.h"
#include "platform/sim/sim_desktop_channel.h"
#include "platform/sim/sim_desktop_tree.h"
#include "platform/window.h"

using namespace yat::platform;
using namespace yat::platform::sim;
using nlohmann::json;

namespace {

// Exercises a simulated tree of native windows: how the shell's window answers a wake-up message,
// how calls are made to fail, and how a program's own windows appear in it. The first two tests
// work on trees of their own, while the last runs an app on a loop thread and uses the one tree
// shared by the process. There, changes made through the tree must show in the desktop's window
// state and in the JSON replies, and failures set must be cleared again. Handles are compared by
// class name, as their values carry no meaning for the reader.
std::vector<std::string> classes(SimDesktopTree& tree, const std::vector<WindowHandle>& handles) {
    std::vector<std::string> out;
    for (WindowHandle h : handles) out.push_back(tree.class_name(h));
    return out;
}

// The reply is ignored, because the tests judge the message by the windows it leaves behind.
// Sending it twice shows that the second adds nothing.
void wake(SimDesktopTree& tree, WindowHandle progman) {
    tree.send_message_timeout(progman, desktop::kSpawnWorkerMessage, 0, 0, desktop::kAbortIfHung, 1000);
}

TEST(SimDesktopTree, ProgmanMakesItsWorkerLayerOnceInTheChosenLayout) {
    SimDesktopTree modern;
    WindowHandle progman = modern.add_shell_desktop();
    EXPECT_EQ(modern.find_window(std::string("Progman"), std::string("Program Manager")), progman);
    wake(modern, progman);
    wake(modern, progman);
    EXPECT_EQ(classes(modern, modern.window(progman)->children),
              (std::vector<std::string>{"SHELLDLL_DefView", "WorkerW"}));

    SimDesktopTree older;
    older.set_worker_layout(WorkerLayout::TopLevelPair);
    SimTreeWindowSpec app;
    app.class_name = "App";
    older.add_window(app);
    progman = older.add_shell_desktop();
    wake(older, progman);
    wake(older, progman);
    auto top = older.top_level();
    // The waking puts two WorkerW windows between the app and Progman. The first takes
    // SHELLDLL_DefView over from Progman, which is left without children.
    EXPECT_EQ(classes(older, top), (std::vector<std::string>{"App", "WorkerW", "WorkerW", "Progman"}));
    EXPECT_EQ(classes(older, older.window(top[1])->children), (std::vector<std::string>{"SHELLDLL_DefView"}));
    EXPECT_TRUE(older.window(progman)->children.empty());
    // With no parent the search runs over the top-level windows and starts after the given one, so
    // it finds the second WorkerW and not the first again.
    EXPECT_EQ(older.find_window_ex(0, top[1], std::string("WorkerW"), std::nullopt), top[2]);

    SimDesktopTree silent;
    silent.set_worker_layout(WorkerLayout::None);
    progman = silent.add_shell_desktop();
    wake(silent, progman);
    EXPECT_EQ(silent.window(progman)->children.size(), 1u);
}

TEST(SimDesktopTree, CallsFailOnDemandWithTheirErrorCode) {
    SimDesktopTree tree;
    WindowHandle progman = tree.add_shell_desktop();
    // The last argument lets one call through before the failure starts: the first window_rect
    // succeeds and the second fails with code 6.
    tree.fail("window_rect", 6, progman, 1);
    EXPECT_TRUE(tree.window_rect(progman));
    EXPECT_FALSE(tree.window_rect(progman));
    EXPECT_EQ(tree.last_error(), 6u);
    tree.set_hung(progman, true);
    EXPECT_FALSE(tree.send_message_timeout(progman, 0x052C, 0, 0, 2, 1000));
    EXPECT_EQ(tree.last_error(), SimDesktopTree::kTimeout);
    tree.clear_failures();
    EXPECT_TRUE(tree.window_rect(progman));
    EXPECT_EQ(tree.class_name(0x7777), "");
    EXPECT_EQ(tree.last_error(), SimDesktopTree::kInvalidWindowHandle);
    // Last errors belong to their thread.
    std::uint32_t other = 99;
    std::thread([&] { other = tree.last_error(); }).join();
    EXPECT_EQ(other, 0u);
    // Parent loops are refused.
    WindowHandle view = tree.find_window_ex(progman, 0, std::string("SHELLDLL_DefView"), std::nullopt);
    // The view is already a child of progman, so the move would close a circle. Refusal is shown
    // by a returned 0 and an unchanged parent.
    EXPECT_EQ(tree.set_parent(progman, view), 0u);
    EXPECT_EQ(tree.parent(view), progman);
}

TEST(SimDesktopTree, TheProgramsWindowsLiveInTheProcessTreeAndFollowIt) {
    register_desktop_tree_commands();
    auto app = AppBuilder::default_builder().end_process_on_exit(false).build({"test.yat", "tree", "0.1.0"});
    ASSERT_TRUE(app.ok());
    AppHandle handle = app->handle();
    std::thread loop([&] { app->run_loop([](AppHandle&, const RunEvent& e) {
        if (e.kind == RunEvent::Kind::ExitRequested) e.prevent_exit();
    }); });
    auto desk = desktop_of(handle);
    std::shared_ptr<Window> window;
    WindowHandle native = 0;
    handle.run_on_loop<int>([&] {
        WindowSettings s;
        s.label = "wallpaper";
        s.title = "yat wallpaper";
        window = window_shell(handle).build_window(s).value();
        window->set_outer_position({10, 20});
        window->set_inner_size({640, 480});
        native = window->native_handle().value();
        return 0;
    });
    ASSERT_NE(native, 0u);
    SimDesktopTree& tree = sim_desktop_tree();
    EXPECT_EQ(tree.window_text(native), "yat wallpaper");
    // The rectangle holds edges, not sizes: 10 + 640 = 650 for the right and 20 + 480 = 500 for
    // the bottom.
    EXPECT_EQ(tree.window_rect(native), (Rect{10, 20, 650, 500}));

    WindowHandle progman = tree.find_window(std::string("Progman"), std::string("Program Manager"));
    ASSERT_NE(progman, 0u);
    wake(tree, progman);
    WindowHandle worker = tree.find_window_ex(progman, 0, std::string("WorkerW"), std::nullopt);
    ASSERT_NE(worker, 0u);
    tree.set_parent(native, worker);
    // The window is moved through the tree and not through its Window object; the state read next
    // must follow all the same.
    tree.set_window_pos(native, 0, 0, 0, 1920, 1080, desktop::kNoZOrder);
    auto state = desk->state("wallpaper");
    EXPECT_EQ(state->x, 0);
    EXPECT_EQ(state->inner_width, 1920);

    json listing = json::parse(handle_sim_command_line(R"({"cmd":"desktop_tree"})"));
    ASSERT_TRUE(listing["ok"].get<bool>()) << listing.dump();
    bool found = false;
    for (const json& w : listing["windows"]) {
        if (w["handle"] == native) {
            found = true;
            EXPECT_EQ(w["parent"], worker);
            EXPECT_EQ(w["parent_class"], "WorkerW");
            EXPECT_EQ(w["rect"]["right"], 1920);
        }
    }
    EXPECT_TRUE(found) << listing.dump();
    json shown = json::parse(handle_sim_command_line(R"({"cmd":"window","label":"wallpaper"})"));
    EXPECT_EQ(shown["window"]["desktop"]["parent_class"], "WorkerW") << shown.dump();

    json failing = json::parse(handle_sim_command_line(R"({"cmd":"tree_fail","call":"set_parent","code":5})"));
    EXPECT_TRUE(failing["ok"].get<bool>());
    EXPECT_EQ(tree.set_parent(native, 0), 0u);
    handle_sim_command_line(R"({"cmd":"tree_clear_failures"})");

    // The shell restarting takes its layer, not the program's window.
    tree.remove_window(worker);
    // Only the layer goes; the program's window loses its parent and lives on as a top-level
    // window.
    EXPECT_EQ(tree.parent(native), 0u);
    EXPECT_TRUE(tree.is_window(native));

    handle.run_on_loop<int>([&] {
        window->close();
        return 0;
    });
    // Empty turns of the loop, which give the queued close time to run before the handle is
    // checked.
    handle.run_on_loop<int>([] { return 0; });
    handle.run_on_loop<int>([] { return 0; });
    EXPECT_FALSE(tree.is_window(native));
    // The loop refuses the exit requested after the last close, so it has to be told to end. The
    // join must come before app leaves scope, as the loop thread uses it by reference.
    handle.post([handle] { handle.exit(0); });
    loop.join();
}

}  // namespace
