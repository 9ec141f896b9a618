// A request for a window that exists: updated in place, or made anew when its
// look differs, in process over the simulated desktop.
#include "yat_web/window_requests.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "app_loop.h"
#include "platform/net.h"
#include "testing/temp_folder.h"

namespace yat::web {
namespace {

using namespace std::chrono_literals;
using testkit::Loop;
using testkit::open_request;

// Two equal requests in a row: the first builds yat-web-1, the second has to update it and fails
// on the navigation state poisoned in between. The map must then hold the same single entry as
// before, neither losing the record nor gaining another.
TEST(ReuseWindow, ABrokenNavigationStateFailsTheUpdateAndTheRecordStays) {
    Loop loop;
    ASSERT_TRUE(loop.on_loop([&] { return handle_window_request(loop.app(), open_request()); }).ok());
    {
        // Scoped so that the map is unlocked again before the next request runs on the loop
        // thread.
        auto windows = loop.state().windows.lock();
        (*windows)->at("yat-web-1").navigation->poison();
    }
    auto st = loop.on_loop([&] { return handle_window_request(loop.app(), open_request()); });
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), "网页导航状态锁异常");
    auto windows = loop.state().windows.lock();
    EXPECT_EQ((*windows)->count("yat-web-1"), 1u) << "put back after the failed update";
    EXPECT_EQ((*windows)->size(), 1u);
}

// The steps share one flag and build on each other, so their order matters. A label that repeats
// means reuse; a higher number means a new window. Adding a text colour (5) or dropping the
// background (6) replaces the window just as a new spelling does.
TEST(ReuseWindow, RecreatedWhenTransparencyOrAColourTextDiffers) {
    struct Step {
        std::optional<std::string> background, text;
        bool transparent;
        const char* label;  // the primary of the flag afterwards
    };
    const Step steps[] = {
        {"#a0b1c2", {}, false, "yat-web-1"},
        {"#a0b1c2", {}, false, "yat-web-1"},  // same look: reused
        {"#A0B1C2", {}, false, "yat-web-2"},  // colours compare byte for byte
        {"a0b1c2", {}, false, "yat-web-3"},
        {"a0b1c2", {}, true, "yat-web-4"},
        {"a0b1c2", "#ffffff", true, "yat-web-5"},
        {{}, "#ffffff", true, "yat-web-6"},
        {{}, "#ffffff", true, "yat-web-6"},
    };
    Loop loop;
    std::string previous;
    // Keeps the flag of the window alive beyond its record, which is no longer in the map when the
    // flag is checked.
    std::shared_ptr<std::atomic<bool>> previous_notified;
    for (const auto& step : steps) {
        auto request = open_request();
        request.title_bar_background_color = step.background;
        request.title_bar_text_color = step.text;
        request.transparent = step.transparent;
        ASSERT_TRUE(loop.on_loop([&] { return handle_window_request(loop.app(), request); }).ok()) << step.label;
        {
            auto windows = loop.state().windows.lock();
            ASSERT_EQ((*windows)->size(), 1u) << step.label;
            ASSERT_EQ((*windows)->begin()->first, step.label);
        }
        // Applies just to the steps that replaced a window: step one has no predecessor, and steps
        // two and eight keep theirs.
        if (!previous.empty() && previous != step.label) {
            EXPECT_TRUE(previous_notified->load()) << "no close_win for the replaced " << previous;
            bool closed = false;
            // The old window may close after the request has been answered, so its state is polled
            // for about ten seconds at most.
            for (int i = 0; i < 1000 && !closed; ++i) {
                closed = !loop.desk().state(previous);
                std::this_thread::sleep_for(10ms);
            }
            EXPECT_TRUE(closed) << previous << " is closed";
        }
        previous = step.label;
        // Taken anew after the checks and released at the end of the round, before the next
        // request needs the map.
        auto windows = loop.state().windows.lock();
        previous_notified = (*windows)->at(step.label).close_notified;
    }
}

// Both files are requested under the same flag and look, so the window stays and its HTML server
// is exchanged. The test compares the two server addresses and then tries the old port.
TEST(ReuseWindow, ANewLocalFileStopsTheOldServer) {
    namespace fs = std::filesystem;
    yat::testkit::TempFolder temp_folder("reuse");
    std::filesystem::path dir = temp_folder.path();
    std::ofstream(dir / "a.html") << "<title>a</title>";
    std::ofstream(dir / "b.html") << "<title>b</title>";
    // Emptying remote_url and setting local_html_path turns the shared request into one for a
    // local page.
    auto local = [&](const char* name) {
        auto r = open_request();
        r.url = (dir / name).string();
        r.remote_url.clear();
        r.local_html_path = dir / name;
        r.target = r.url;
        return r;
    };
    auto port_of = [](const std::string& url) {
        auto colon = url.find(':', 7);
        return static_cast<std::uint16_t>(std::stoi(url.substr(colon + 1)));
    };
    Loop loop;
    ASSERT_TRUE(loop.on_loop([&] { return handle_window_request(loop.app(), local("a.html")); }).ok());
    auto url_of = [&] {
        auto windows = loop.state().windows.lock();
        return (*windows)->at("yat-web-1").html_server->url();
    };
    std::string first = url_of();
    // Without this successful connection, the failing one below could also mean that the server
    // had never listened.
    ASSERT_TRUE(net::connect({"127.0.0.1", port_of(first)}, yat::testkit::patience).ok());
    ASSERT_TRUE(loop.on_loop([&] { return handle_window_request(loop.app(), local("b.html")); }).ok());
    std::string second = url_of();
    EXPECT_NE(first, second);
    EXPECT_FALSE(net::connect({"127.0.0.1", port_of(first)}, 2000ms).ok()) << "the old server stopped";
    // The lambda gives up the map's lock before the navigation state is read, and the address
    // found there must be that of the new server.
    EXPECT_EQ(current_navigation_url(
                  [&] {
                      auto windows = loop.state().windows.lock();
                      return (*windows)->at("yat-web-1").navigation;
                  }())
                  .value(),
              second);
}

}  // namespace
}  // namespace yat::web
