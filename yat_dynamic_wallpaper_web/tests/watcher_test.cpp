// The wallpaper's rules on a fake clock, in-process on the simulated desktop:
// configuration changes, a half-written file, the carousel, the placement
// check, the error window and its retry, the one reload after start, muting.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "host_data/page_address.h"
#include "host_data/wallpaper_config.h"
#include "fake_clock.h"
#include "platform/shell.h"
#include "platform/sim/sim_desktop.h"
#include "platform/sim/sim_desktop_tree.h"
#include "platform/sim/sim_webview.h"
#include "temp_folder.h"
#include "yat_dynamic_wallpaper_web/startup.h"
#include "yat_dynamic_wallpaper_web/wallpaper.h"
#include "testing/patience.h"

namespace yat::wallpaper_web {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::sim::sim_desktop_tree;

// Runs the wallpaper's setup and passes on a loop thread of its own while the test body drives
// them from outside. A test writes the configuration, calls start() once, then alternates file
// rewrites or injected failures with passes(), which moves the fake clock and waits for the loop.
// Results are read back from the simulated window, the placement tree, the shared state record,
// the log file and the captured error stream. Whatever setup itself must meet, such as a failure,
// a pause or a replaced web view factory, has to be in place before start() or come through its
// `before` hook.
class WatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        ua_ = folder_.path() / "ua";
        folder_.write("ua/dynamic_wallpaper/html/err.html", "<head></head>");
        // The tree is reached through a global function, so failures set by an earlier test would
        // otherwise still apply here.
        sim_desktop_tree().clear_failures();
    }
    void TearDown() override {
        // The loop thread uses the fixture's members, so it must be joined before they are
        // destroyed. The exit is posted to run on the loop itself; a test that never called
        // start() has no thread to join.
        if (loop_thread_.joinable()) {
            desktop()->wait_idle(yat::testkit::patience);
            handle_->post([h = *handle_] { h.exit(0); });
            loop_thread_.join();
        }
        sim_desktop_tree().clear_failures();
    }

    // A page's local path in the test folder, and its URL as navigated.
    std::string page(const std::string& name) const { return (folder_.path() / name).string(); }
    std::string url_of(const std::string& name) const { return *host_data::wallpaper_url(page(name)); }

    // Writes web_config.ini with the items a, b, c (ids 1, 2, 3) and `rest`.
    void config(const std::string& rest) {
        // `rest` lands straight after the closing bracket of web_list, so it has to begin with a
        // comma, as in `,"now_web_id":1`.
        write_config("[config]\nvalue={\"web_list\":[{\"path\":\"" + page("a.html") + "\",\"id\":1},{\"path\":\"" +
                     page("b.html") + "\",\"id\":2},{\"path\":\"" + page("c.html") + "\",\"id\":3}]" + rest + "}\n");
    }
    void write_config(const std::string& text) {
        const fs::path path = config_path_of(ua_);
        folder_.write(fs::relative(path, folder_.path()), text);
        // Every rewrite gets a time of its own, however fast the test.
        fs::last_write_time(path, fs::file_time_type::clock::now() + std::chrono::seconds(++rewrites_));
    }

    // `before` runs on the loop thread ahead of setup_wallpaper. The pause always comes from
    // embed_pause_, whatever `timings` holds.
    void start(Timings timings = {}, std::function<void(platform::AppHandle&)> before = {}) {
        timings.embed_pause = embed_pause_;
        auto read = host_data::read_wallpaper_config(config_path_of(ua_));
        host_data::WallpaperConfig config = read ? *read : host_data::WallpaperConfig{};
        std::error_code ec;
        // The error code form does not throw when the file is missing; the state then starts
        // without a modification time.
        auto mtime = fs::last_write_time(config_path_of(ua_), ec);
        WallpaperSetup setup;
        setup.default_site = "file://" + page("default.html");
        setup.start_url = start_page_text(config, setup.default_site, std::chrono::system_clock::now());
        // The test keeps a share of the same state the loop works on, which is how record() and
        // the retry flag reach it.
        setup.state = state_ = initial_state(ua_, config, ec ? std::nullopt : std::optional(mtime));
        setup.ports.err = &err_;
        // Takes the scripted draws in turn, starting over at the end, and keeps each below n. With
        // {2, 2, 0} and three items the results are 2, 2, 0, 2 and so on; with no draws it is 0.
        setup.ports.random_index = [this](std::size_t n) { return draws_.empty() ? 0 : draws_[draw_++ % draws_.size()] % n; };
        setup.timings = timings;
        std::promise<platform::AppHandle> ready;
        auto started = ready.get_future();
        // `setup` and `before` are copied because the thread outlives this call; `ready` can be a
        // reference since start() waits below for its value.
        loop_thread_ = std::thread([this, setup, before, &ready] {
            auto app = platform::AppBuilder::default_builder()
                           .clock(clock_)
                           .end_process_on_exit(false)
                           .setup([&](platform::AppHandle& h) -> Status {
                               if (before) before(h);
                               Status st = setup_wallpaper(h, setup);
                               // Set after the setup has run, and also when it failed, so start()
                               // neither sees a half-made window nor waits forever.
                               ready.set_value(h);
                               return st;
                           })
                           .build({"org.example.test", "test", "0.1.0"});
            (void)app->run_loop({});
        });
        handle_ = started.get();
        sync();
    }
    // Lets `n` passes run.
    void passes(int n) {
        // One second at a time, with a sync after each, so that a pass has finished before the
        // clock moves on to the next.
        for (int i = 0; i < n; ++i) {
            clock_->advance(1s);
            sync();
        }
    }
    // Twice: work that a pass posts (muting) runs too.
    void sync() {
        for (int i = 0; i < 2; ++i) (void)handle_->run_on_loop<int>([] { return 0; });
    }

    std::shared_ptr<platform::sim::SimDesktop> desktop() { return platform::sim::desktop_of(*handle_); }
    // Dereferenced unchecked: the wallpaper window must exist, so call it only after start().
    platform::sim::SimWindowState window() { return *desktop()->state("wallpaper"); }
    std::vector<std::string> navigated() {
        std::vector<std::string> urls;
        for (const auto& n : window().navigations) urls.push_back(n.url);
        return urls;
    }
    long count_navigations(const std::string& url) {
        const auto urls = navigated();
        return std::count(urls.begin(), urls.end(), url);
    }
    // The last page asked for, the window's first one included.
    std::string last_url() { return navigated().empty() ? window().settings.url : navigated().back(); }
    // Copied on the loop thread, because the passes change the record there.
    WallpaperRecord record() {
        return handle_->run_on_loop<WallpaperRecord>([this] { return state_->record; }).value();
    }
    // A log that was never written reads as an empty string, which tests use to show that nothing
    // was logged.
    std::string log() {
        std::ifstream in(ua_ / "log" / "err.dat");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    long log_lines() {
        const std::string text = log();
        return std::count(text.begin(), text.end(), '\n');
    }
    std::string err() {
        return handle_->run_on_loop<std::string>([this] { return err_.str(); }).value();
    }
    platform::WindowHandle native() { return static_cast<platform::WindowHandle>(window().native_handle); }

    testkit::TempFolder folder_{"wallpaper"};
    fs::path ua_;
    // Added as seconds to each file time, so two rewrites within the same clock tick still differ
    // by about a second.
    int rewrites_ = 0;
    std::shared_ptr<testkit::FakeClock> clock_ = std::make_shared<testkit::FakeClock>();
    std::ostringstream err_;
    std::vector<std::size_t> draws_;
    std::size_t draw_ = 0;
    std::shared_ptr<SharedState> state_;
    // Read once by start(); changing it later has no effect on a running loop.
    std::chrono::milliseconds embed_pause_{0};
    std::optional<platform::AppHandle> handle_;
    std::thread loop_thread_;
};

TEST_F(WatcherTest, ARewrittenConfigurationIsAppliedAtTheNextPass) {
    config(",\"now_web_id\":1");
    start();
    ASSERT_TRUE(record().workerw);
    // Compared only up to the question mark, since what follows it varies with the time.
    EXPECT_TRUE(last_url().starts_with(url_of("a.html") + "?")) << last_url();
    EXPECT_EQ(window().muted, true);  // no voice: muted

    config(",\"now_web_id\":2,\"voice\":1");
    passes(1);
    EXPECT_TRUE(last_url().starts_with(url_of("b.html") + "?")) << last_url();
    EXPECT_EQ(window().muted, false);
    // The id is a number in the file but is held as text.
    EXPECT_EQ(record().current_web_id.text, "2");
    EXPECT_EQ(sim_desktop_tree().parent(native()), *record().workerw);

    // A half-written file keeps the last good configuration, once logged.
    write_config("[config]\nvalue={\"web_list\":[{\"pa");
    // Three passes meet the same broken file, yet the log gains one line only.
    passes(3);
    EXPECT_EQ(record().current_config.voice, 1);
    EXPECT_TRUE(last_url().starts_with(url_of("b.html") + "?"));
    EXPECT_NE(log().find("[重新读取配置失败] 解析配置 JSON 失败 " + config_path_of(ua_).string() + "："), std::string::npos) << log();
    EXPECT_EQ(log_lines(), 1);
    // The host finishes writing: read again.
    config(",\"now_web_id\":3,\"voice\":-5");
    passes(1);
    EXPECT_TRUE(last_url().starts_with(url_of("c.html") + "?"));
    // A voice of -5 mutes just as 0 or a missing value does.
    EXPECT_EQ(window().muted, true);

    // A deleted file: one line, then silence until it is back.
    fs::remove(config_path_of(ua_));
    passes(3);
    // One line from the half-written file and one from the deleted file.
    EXPECT_EQ(log_lines(), 2);
    EXPECT_NE(log().find("[重新读取配置失败] 读取配置文件失败 "), std::string::npos) << log();
    config(",\"now_web_id\":1");
    passes(1);
    EXPECT_TRUE(last_url().starts_with(url_of("a.html") + "?"));
    EXPECT_EQ(log_lines(), 2);
}

TEST_F(WatcherTest, TheCarouselGoesInOrderOrAtRandom) {
    // With change_time 2 a switch falls on every second pass: none at the first, item 3 to 1 at
    // the second, 1 to 2 at the fourth.
    config(",\"now_web_id\":3,\"play_mode\":1,\"change_time\":2");
    start();
    const std::size_t before = navigated().size();
    passes(1);
    EXPECT_EQ(navigated().size(), before);
    passes(1);  // after the third item comes the first
    EXPECT_TRUE(last_url().starts_with(url_of("a.html") + "?")) << last_url();
    passes(2);
    EXPECT_TRUE(last_url().starts_with(url_of("b.html") + "?")) << last_url();
    EXPECT_EQ(record().current_web_id.text, "2");

    // At random, every pass with change_time 0; the same item may come again.
    draws_ = {2, 2, 0};
    config(",\"now_web_id\":1,\"play_mode\":2,\"change_time\":0");
    passes(1);  // the reload, then the first switch in the same pass
    passes(2);
    auto urls = navigated();
    ASSERT_GE(urls.size(), 3u);
    // The last three navigations are the three draws; the reload of a.html that the new
    // configuration caused comes before them.
    EXPECT_TRUE(urls[urls.size() - 3].starts_with(url_of("c.html") + "?"));
    EXPECT_TRUE(urls[urls.size() - 2].starts_with(url_of("c.html") + "?"));
    EXPECT_TRUE(urls.back().starts_with(url_of("a.html") + "?"));

    // Other modes count and load nothing.
    config(",\"now_web_id\":1,\"play_mode\":3,\"change_time\":2");
    // The pass that reloads already counts 1, which is why the two that follow give 0 and then 1.
    passes(1);
    const std::size_t loaded = navigated().size();
    passes(2);  // 2 reaches change_time and goes back to 0, then 1
    EXPECT_EQ(navigated().size(), loaded);
    EXPECT_EQ(record().carousel_seconds, 1u);
}

TEST_F(WatcherTest, ADetachedWindowIsPlacedAgainAtTheFifthPass) {
    config(",\"now_web_id\":1");
    start();
    // Remembered before the window is detached, to check that it returns to the same parent.
    const auto workerw = *record().workerw;
    sim_desktop_tree().set_parent(native(), 0);
    passes(4);
    EXPECT_EQ(sim_desktop_tree().parent(native()), 0u);
    passes(1);
    EXPECT_EQ(sim_desktop_tree().parent(native()), workerw);
}

TEST_F(WatcherTest, AFailedPlacementShowsTheErrorWindowOnceUntilARetryPlacesIt) {
    config(",\"now_web_id\":2,\"voice\":1");
    // Has to be set before start(), because the first placement is tried during setup.
    sim_desktop_tree().fail("find_window", 2);
    start();
    const std::string error_url = *record().error_url;
    EXPECT_TRUE(record().error_shown);
    EXPECT_EQ(last_url(), error_url);
    auto rect = sim_desktop_tree().screen_rect(native());
    ASSERT_TRUE(rect);
    // The 400 by 300 window is centred on a 1920 by 1080 screen: (1920 - 400) / 2 = 760 and (1080
    // - 300) / 2 = 390.
    EXPECT_EQ(rect->left, 760);
    EXPECT_EQ(rect->top, 390);
    EXPECT_EQ(rect->right - rect->left, 400);
    EXPECT_EQ(rect->bottom - rect->top, 300);
    // Of the two top style bits, popup must be set and child clear: the error window stands on its
    // own and is not a child of the desktop.
    EXPECT_EQ(sim_desktop_tree().window_style(native()) & 0xC0000000u, 0x80000000u);
    EXPECT_EQ(log_lines(), 1);  // start-up's line, without a context

    passes(5);  // the check tries again: logged, no second error window
    EXPECT_EQ(log_lines(), 2);
    EXPECT_NE(log().find("[嵌入桌面失败] "), std::string::npos);
    EXPECT_EQ(count_navigations(error_url), 1);

    sim_desktop_tree().clear_failures();
    // Two presses before a pass only set the same flag twice, so one pass deals with both.
    state_->retry_requested = true;
    state_->retry_requested = true;
    passes(1);
    EXPECT_FALSE(record().error_shown);
    EXPECT_EQ(sim_desktop_tree().parent(native()), *record().workerw);
    // The retry brings back the configured page and its sound, not just the placement.
    EXPECT_TRUE(last_url().starts_with(url_of("b.html") + "?")) << last_url();
    EXPECT_EQ(window().muted, false);
}

TEST_F(WatcherTest, ThePageIsReloadedOnceAfterStart) {
    config(",\"now_web_id\":1");
    Timings timings;
    // Passes 1 to 7 load nothing, the eighth reloads, and ten more show that it does not repeat.
    timings.reload_after_passes = 8;
    start(timings);
    const std::size_t before = navigated().size();
    passes(7);
    EXPECT_EQ(navigated().size(), before);
    passes(1);
    EXPECT_EQ(navigated().size(), before + 1);
    EXPECT_TRUE(last_url().starts_with(url_of("a.html") + "?"));
    passes(10);
    EXPECT_EQ(navigated().size(), before + 1);
}

TEST_F(WatcherTest, AnEngineWithoutAMuteSwitchSaysSo) {
    config(",\"voice\":1");
    // Injected through the hook because the mute setting is first applied during setup, before
    // start() returns.
    start({}, [](platform::AppHandle& h) { platform::sim::desktop_of(h)->fail("mute_switch", "no ICoreWebView2_8"); });
    EXPECT_NE(err().find("当前 WebView2 不支持原生静音控制：no ICoreWebView2_8\n"), std::string::npos) << err();
    EXPECT_EQ(window().muted, std::nullopt);
    // A page id that names nothing shows the default page.
    EXPECT_TRUE(last_url().starts_with(url_of("default.html") + "?")) << last_url();
}

TEST_F(WatcherTest, APageThatIsNoAddressOpensTheDefaultSiteAsItIs) {
    write_config("[config]\nvalue={\"web_list\":[{\"path\":\"walls/index.html\",\"id\":1}],\"now_web_id\":1}\n");
    start();
    // The window's creation address is checked for an exact match, unlike the prefix checks
    // elsewhere.
    EXPECT_EQ(window().settings.url, "file://" + page("default.html"));  // no time number
    EXPECT_EQ(record().current_web_id.text, "1");
}

// Progman's time to make its layer is a timer of the loop, which meanwhile
// goes on with its work.
TEST_F(WatcherTest, TheLoopGoesOnWhileProgmanMakesItsLayer) {
    config(",\"now_web_id\":1");
    // start() does not move the fake clock, so the pause is still running when it returns, however
    // long that takes in real time.
    embed_pause_ = 300ms;
    start();
    EXPECT_FALSE(record().workerw);
    EXPECT_NE(sim_desktop_tree().class_name(sim_desktop_tree().parent(native())), "WorkerW");
    clock_->advance(300ms);
    sync();
    ASSERT_TRUE(record().workerw);
    EXPECT_EQ(sim_desktop_tree().parent(native()), *record().workerw);
    std::ostringstream chosen;
    // The hex format touches only the handle; the area, 1920 * 1080 = 2073600, is part of the text
    // and stays decimal.
    chosen << "选择 WorkerW：Progman child WorkerW after SHELLDLL_DefView，priority=0，hwnd=0x" << std::hex
           << *record().workerw << "，area=2073600\n";
    EXPECT_EQ(err(), chosen.str());
}

// An engine slow to make the web view: a page asked for meanwhile waits for
// it, and its failure then is logged like one known at once.
TEST_F(WatcherTest, ANavigationThatWaitsForTheWebViewReportsItsFailureOnceKnown) {
    config(",\"now_web_id\":1");
    std::function<void()> make_view;
    start({}, [&](platform::AppHandle& h) {
        auto desk = platform::sim::desktop_of(h);
        // The factory is kept by the desktop, so it holds the desktop weakly; a shared pointer
        // would make the two keep each other alive.
        desk->set_webview_factory([&make_view, weak = std::weak_ptr(desk)](const platform::WindowSettings& settings,
                                                                            const platform::sim::SimWindowState&,
                                                                            platform::sim::WebViewCreated done) {
            // `done` is stored and not called, which leaves the web view pending until the test
            // runs make_view.
            make_view = [weak, label = settings.label, done] {
                done(std::shared_ptr<platform::WebView>(std::make_shared<platform::sim::SimWebView>(weak, label)));
            };
        });
    });
    ASSERT_TRUE(make_view);
    config(",\"now_web_id\":2");
    passes(1);
    EXPECT_EQ(log(), "");
    // The failure is set just before the web view arrives, so the waiting navigation to b.html is
    // the one that meets it. Both steps run on the loop thread; the assertion checks that the call
    // ran, not the 0 it returns.
    ASSERT_TRUE(handle_->run_on_loop<int>([&] {
        desktop()->fail("navigate", "the page cannot be opened");
        make_view();
        return 0;
    }));
    EXPECT_NE(log().find("[配置变更后切换网址失败] 加载网页失败 " + page("b.html") + "?"), std::string::npos) << log();
    EXPECT_NE(log().find("：the page cannot be opened\n"), std::string::npos) << log();
}

}  // namespace
}  // namespace yat::wallpaper_web
