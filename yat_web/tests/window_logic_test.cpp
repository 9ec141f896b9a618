// Window creation, geometry, page-message reading and the host notice line,
// in process over the simulated desktop.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "platform/net.h"
#include "platform/sim/sim_desktop.h"
#include "platform/sim/sim_window_frame.h"
#include "yat_web/window_requests.h"
#include "yat_web/host_callback.h"
#include "yat_web/page_messages.h"
#include "yat_web/window_creation.h"
#include "testing/temp_folder.h"

namespace yat::web {
namespace {

using namespace std::chrono_literals;

// A running loop over a fresh AppState and its simulated desktop.
class Loop {
public:
    // The handle is taken before the thread starts, because run_loop keeps that thread busy from
    // then on and the tests reach the loop through the handle alone. The simulated desktop is
    // looked up from the same handle.
    Loop() {
        // The app shares the state with this object, so a test can lock or poison the very window
        // map that the code under test uses. With end_process_on_exit off, run_loop returns on
        // exit and the test process goes on.
        auto app = platform::AppBuilder::default_builder()
                       .manage(state_)
                       .end_process_on_exit(false)
                       .build({"org.example.test", "test", "0.1.0"});
        app_ = std::make_unique<platform::App>(std::move(*app));
        handle_ = std::make_unique<AppHandle>(app_->handle());
        thread_ = std::thread([this] {
            // Run events are answered with prevent_exit, so a test whose last window has closed
            // can still put work on the loop.
            app_->run_loop([](AppHandle&, const platform::RunEvent& e) { e.prevent_exit(); });
        });
        desk_ = platform::sim::desktop_of(*handle_);
    }
    // The order matters: the desktop first gets up to 20 s to finish what it has queued, then the
    // exit is posted to run on the loop thread, then the thread is joined. The join has to come
    // before the members go, since the loop works on app_ and destroying a joinable std::thread
    // ends the process.
    ~Loop() {
        desk_->wait_idle(20s);
        // The task holds its own copy of the handle and so does not depend on this object's
        // member.
        handle_->post([h = *handle_] { h.exit(0); });
        thread_.join();
    }
    // Runs f on the loop thread and waits for its result, which is why the tests can capture their
    // locals by reference. A test must not hold the lock on the window map across this call when f
    // needs that map.
    template <class F>
    auto on_loop(F f) {
        using R = decltype(f());
        auto r = handle_->run_on_loop<R>(std::function<R()>(f));
        return std::move(r.value());
    }
    AppHandle& app() { return *handle_; }
    AppState& state() { return *state_; }
    platform::sim::SimDesktop& desk() { return *desk_; }

private:
    // Declared first and therefore destroyed last, after the app that shares it.
    std::shared_ptr<AppState> state_ = std::make_shared<AppState>();
    std::unique_ptr<platform::App> app_;
    std::unique_ptr<AppHandle> handle_;
    std::thread thread_;
    std::shared_ptr<platform::sim::SimDesktop> desk_;
};

// The flag is the same each time, so a second request built from this is aimed at the window the
// first one made; the reuse tests rest on that. Tests change single fields and leave the rest
// alone.
ValidatedRequest open_request() {
    ValidatedRequest r;
    r.win_flag = "a";
    r.url = r.remote_url = r.target = "http://127.0.0.1:9/";
    return r;
}

// The default size is 900 x 700. Without scaling it is taken as physical pixels; with scaling it
// is multiplied by the factor, giving 1350 x 1050. A coordinate that is given moves its own axis
// and the other keeps its current value: in the last row y becomes 20 * 1.5 = 30, while the
// missing x is read as 100, then scaled to 150. With neither given the window stays at (100, 100),
// scaled or not.
TEST(WindowGeometry, SizesAndPositionsInPhysicalOrLogicalUnits) {
    struct Case {
        bool scale;
        std::optional<std::int32_t> x, y;
        std::int64_t w, h;
        std::int32_t out_x, out_y;
    };
    // Windows start at (100, 100); the scale factor is 1.5.
    const Case cases[] = {
        {false, {}, {}, 900, 700, 100, 100},
        {true, {}, {}, 1350, 1050, 100, 100},
        {false, 10, {}, 900, 700, 10, 100},
        {true, {}, 20, 1350, 1050, 150, 30},  // the current x counts as logical
    };
    Loop loop;
    // Has to precede the first build_window, as it is the default that new windows start from.
    loop.desk().set_default_scale_factor(1.5);
    int n = 0;
    for (const auto& c : cases) {
        // A fresh window per row, g0 to g3, so no row starts from the size or position an earlier
        // one left behind.
        std::string label = "g" + std::to_string(n++);
        auto request = open_request();
        request.scale_to_screen = c.scale;
        request.x = c.x;
        request.y = c.y;
        // Building and sizing run as one task on the loop. A failed build gives false here instead
        // of dereferencing an empty result.
        bool ok = loop.on_loop([&] {
            auto window = loop.desk().build_window({.label = label});
            return window && apply_window_geometry(**window, request).ok();
        });
        ASSERT_TRUE(ok) << label;
        auto s = loop.desk().state(label);
        EXPECT_EQ(s->inner_width, c.w) << label;
        EXPECT_EQ(s->inner_height, c.h) << label;
        EXPECT_EQ(s->x, c.out_x) << label;
        EXPECT_EQ(s->y, c.out_y) << label;
    }
    // Set after the table, because an injected failure stays on until it is cleared and would
    // break the rows above.
    loop.desk().fail("set_inner_size", "too big");
    std::string error = loop.on_loop([&] {
        auto window = loop.desk().build_window({.label = "gf"});
        return apply_window_geometry(**window, open_request()).error();
    });
    EXPECT_EQ(error, "无法设置窗口大小: too big");
}

// Failures are injected at one step after another: build, web view, show, and finally the window
// map. An attempt uses up a label number even if it fails, so the second attempt is looked up as
// yat-web-2 and the fourth as yat-web-4.
TEST(CreateWindow, FailuresEndTheRequestWithTheirTexts) {
    Loop loop;
    auto create = [&] { return loop.on_loop([&] { return create_window(loop.app(), open_request()); }); };

    loop.desk().fail("build_window", "no desktop");
    auto st = create();
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), "无法创建网页窗口: no desktop");
    loop.desk().clear_failures();

    loop.desk().fail("with_webview", "runtime missing");
    st = create();
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), "无法初始化 WebView2: runtime missing");
    // The close may finish after create_window has answered, so the test polls: 1000 rounds of 10
    // ms, about ten seconds, stopping at the first round that finds no such window.
    bool closed = false;
    for (int i = 0; i < 1000 && !closed; ++i) {
        closed = !loop.desk().state("yat-web-2");
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(closed) << "the half-made window is closed";
    loop.desk().clear_failures();

    loop.desk().fail("show", "hidden forever");
    st = create();
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), "无法显示网页窗口: hidden forever");
    loop.desk().clear_failures();

    // Last in the test because nothing here undoes the poisoning, whereas clear_failures resets
    // the desktop between the other steps.
    loop.state().windows.poison();
    st = create();
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), "窗口状态锁异常");
    // The window exists but is hidden, which fixes the order inside create_window: build, then
    // record in the map, then show.
    auto unrecorded = loop.desk().state("yat-web-4");
    ASSERT_TRUE(unrecorded);
    EXPECT_FALSE(unrecorded->visible) << "built but never shown";
}

// Counterpart to the with_webview failure above: there the error comes back in the result, here
// create_window has already said ok and the vanishing window is the one sign of the failure.
TEST(CreateWindow, AnEngineThatFailsLaterClosesTheWindow) {
    Loop loop;
    // The engine refuses the web view after the request was answered: the
    // window goes (and with it the host hears "close_win").
    loop.desk().fail("create_webview", "engine gone");
    auto st = loop.on_loop([&] { return create_window(loop.app(), open_request()); });
    ASSERT_TRUE(st.ok()) << st.error();
    bool closed = false;
    for (int i = 0; i < 1000 && !closed; ++i) {
        closed = !loop.desk().state("yat-web-1");
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(closed);
}

TEST(CreateWindow, SettingsOfTheBuiltWindow) {
    Loop loop;
    auto request = open_request();
    request.show_in_taskbar = true;
    request.show_maximize_button = false;
    request.transparent = true;
    request.has_title_bar = false;
    request.always_on_top = true;
    ASSERT_TRUE(loop.on_loop([&] { return create_window(loop.app(), request); }).ok());
    // The settings member holds what the window was built with, while the fields beside it give
    // its present state; that is how visible can be false in one and true in the other.
    auto s = loop.desk().state("yat-web-1");
    ASSERT_TRUE(s);
    // The window opens on a blank page. The requested address is kept in the navigation state of
    // its record, checked at the end of this test.
    EXPECT_EQ(s->settings.url, "about:blank");
    EXPECT_EQ(s->settings.title, "yat_web");
    // The request and the window settings word this in opposite senses: show_in_taskbar true must
    // become skip_taskbar false.
    EXPECT_FALSE(s->settings.skip_taskbar);
    EXPECT_FALSE(s->settings.maximizable);
    EXPECT_FALSE(s->settings.visible) << "built hidden, shown after the web view is set up";
    EXPECT_TRUE(s->visible);
    // Transparency has to reach both the window and the web view, since an opaque one of the two
    // would hide what lies behind.
    EXPECT_TRUE(s->settings.transparent);
    EXPECT_TRUE(s->settings.webview_transparent);
    EXPECT_FALSE(s->settings.decorations);
    EXPECT_TRUE(s->always_on_top);
    EXPECT_TRUE(s->focused);
    // Declared after loop, so the lock is released before the destructor of Loop waits for the
    // loop to finish.
    auto windows = loop.state().windows.lock();
    ASSERT_TRUE(windows);
    const WindowRecord& record = (*windows)->at("yat-web-1");
    EXPECT_TRUE(record.is_primary);
    EXPECT_TRUE(record.transparent);
    EXPECT_EQ(current_navigation_url(record.navigation).value(), "http://127.0.0.1:9/");
}

// Both requests carry the same colour and differ in the title bar. The false case runs first and
// so gets yat-web-1.
TEST(CreateWindow, CaptionColoursOnlyWithATitleBar) {
    Loop loop;
    for (bool title_bar : {false, true}) {
        auto request = open_request();
        request.win_flag = title_bar ? "with" : "without";
        request.has_title_bar = title_bar;
        request.title_bar_background_color = "#112233";
        ASSERT_TRUE(loop.on_loop([&] { return create_window(loop.app(), request); }).ok());
    }
    auto caption = [&](const char* label) {
        // Caption colours are kept by the simulated frames under the native handle, so the lookup
        // goes from label to handle to frame.
        return platform::sim::sim_frames().state(loop.desk().state(label)->native_handle)->caption_color;
    };
    EXPECT_EQ(caption("yat-web-1"), std::nullopt);
    // Red ends up in the lowest byte: "#112233" has red 11, green 22, blue 33 and is stored as
    // 0x332211.
    EXPECT_EQ(caption("yat-web-2"), std::optional<std::uint32_t>(0x332211));
}

// The second request has the same flag and the same look, so it takes the update path and meets
// the poisoned navigation state. The record is out of the map while the update runs, so the
// failing path must put it back; otherwise an open window would be left without an entry.
TEST(ReuseWindow, ABrokenNavigationStateFailsTheUpdateAndTheRecordStays) {
    Loop loop;
    ASSERT_TRUE(loop.on_loop([&] { return handle_window_request(loop.app(), open_request()); }).ok());
    {
        // The lock ends with this block. Held any longer, it would be in the way of the next
        // request, which needs the same map on the loop thread.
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

// Each row is one more request for the same flag, and the label tells whether the window was kept
// or replaced. Rows one to four name the same colour in three spellings, yet they lead to windows
// 1, 1, 2 and 3, because the texts are compared and not the colours they stand for.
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
    // Shared with the record, so the flag can still be read after the replaced record has left the
    // map.
    std::shared_ptr<std::atomic<bool>> previous_notified;
    for (const auto& step : steps) {
        auto request = open_request();
        request.title_bar_background_color = step.background;
        request.title_bar_text_color = step.text;
        request.transparent = step.transparent;
        ASSERT_TRUE(loop.on_loop([&] { return handle_window_request(loop.app(), request); }).ok()) << step.label;
        {
            auto windows = loop.state().windows.lock();
            // One entry right after the call means the old record is gone by then, even if its
            // window is still closing.
            ASSERT_EQ((*windows)->size(), 1u) << step.label;
            ASSERT_EQ((*windows)->begin()->first, step.label);
        }
        // Skips the first row, which has no predecessor, and the rows that reuse the window.
        if (!previous.empty() && previous != step.label) {
            // The flag counts as "already told": set before the old window closes, it keeps the
            // host from taking a replacement for a real close.
            EXPECT_TRUE(previous_notified->load()) << "no close_win for the replaced " << previous;
            bool closed = false;
            for (int i = 0; i < 1000 && !closed; ++i) {
                closed = !loop.desk().state(previous);
                std::this_thread::sleep_for(10ms);
            }
            EXPECT_TRUE(closed) << previous << " is closed";
        }
        previous = step.label;
        auto windows = loop.state().windows.lock();
        previous_notified = (*windows)->at(step.label).close_notified;
    }
}

TEST(ReuseWindow, ANewLocalFileStopsTheOldServer) {
    namespace fs = std::filesystem;
    yat::testkit::TempFolder temp_folder("reuse");
    std::filesystem::path dir = temp_folder.path();
    std::ofstream(dir / "a.html") << "<title>a</title>";
    std::ofstream(dir / "b.html") << "<title>b</title>";
    // A request for a local page has an empty remote_url and a path in local_html_path; with these
    // the page is served by an HTML server that belongs to the window's record.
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
    // Proves that the first server was reachable, so that the refused connection further down
    // means it has stopped.
    ASSERT_TRUE(net::connect({"127.0.0.1", port_of(first)}, 2000ms).ok());
    ASSERT_TRUE(loop.on_loop([&] { return handle_window_request(loop.app(), local("b.html")); }).ok());
    std::string second = url_of();
    EXPECT_NE(first, second);
    EXPECT_FALSE(net::connect({"127.0.0.1", port_of(first)}, 2000ms).ok()) << "the old server stopped";
    // The navigation pointer is copied out under the map's lock, and its state is read after that
    // lock is gone. The label is still yat-web-1, so the window was kept and just its server and
    // address changed.
    EXPECT_EQ(current_navigation_url(
                  [&] {
                      auto windows = loop.state().windows.lock();
                      return (*windows)->at("yat-web-1").navigation;
                  }())
                  .value(),
              second);
}

TEST(TokenHeader, FirstRequestOfANavigationEveryRequestOrNone) {
    struct Case {
        std::optional<std::string> token;
        bool on_subrequests;
        // The five entries are three requests, then two after the reset. Without on_subrequests
        // the reset makes the next request count as the first again, hence true in places one and
        // four.
        std::vector<bool> carried;  // three requests, a retry, two more
    };
    const Case cases[] = {
        {"tk", false, {true, false, false, true, false}},
        {"tk", true, {true, true, true, true, true}},
        {"", true, {false, false, false, false, false}},
        {std::nullopt, false, {false, false, false, false, false}},
    };
    for (const auto& c : cases) {
        auto nav = new_navigation_state("http://127.0.0.1:9/", c.token, c.on_subrequests, false);
        std::vector<bool> carried;
        auto one = [&] {
            // The request already has a Token header set by the page, so the test also sees
            // whether that value is replaced.
            platform::ResourceRequest request{"http://127.0.0.1:9/x", "script", {{"Token", "page's own"}}};
            on_web_resource_requested(nav, request);
            // True needs exactly one header holding the navigation's token; a second Token added
            // beside the page's own would count as false. An empty token is treated like a missing
            // one.
            carried.push_back(request.headers.size() == 1 && request.headers[0].second == c.token.value_or(""));
        };
        for (int i = 0; i < 3; ++i) one();
        (void)reset_navigation_for_retry(std::move(*nav->lock()));
        for (int i = 0; i < 2; ++i) one();
        EXPECT_EQ(carried, c.carried) << c.token.value_or("<none>") << " " << c.on_subrequests;
    }
}

// Two forms are accepted: an object with the three members in any order, where unknown members are
// ignored, and an array of exactly three strings. A missing, repeated, null or numeric field
// refuses the whole message, as does text after the value.
TEST(PageMessages, ReadingAWebMessage) {
    struct Case {
        const char* text;
        std::optional<std::array<const char*, 3>> fields;
    };
    const Case cases[] = {
        {R"({"msg_type":"a","message":"b","content":"c"})", {{"a", "b", "c"}}},
        {" \t\r\n{\"content\":\"c\",\"x\":[1],\"message\":\"b\",\"msg_type\":\"a\"}\n", {{"a", "b", "c"}}},
        {R"(["a","b\u0041\n",""])", {{"a", "bA\n", ""}}},
        {R"({"msg_type":"a","message":"b"})", {}},
        {R"({"msg_type":"a","message":"b","content":null})", {}},
        {R"({"msg_type":"a","message":"b","content":1})", {}},
        {R"({"msg_type":"a","msg_type":"a","message":"b","content":""})", {}},
        {R"(["a","b"])", {}},
        {R"(["a","b","c","d"])", {}},
        {R"(["a","b",1])", {}},
        {R"("text")", {}},
        {R"({"msg_type":"a","message":"b","content":""}{})", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        auto m = read_web_message(c.text);
        ASSERT_EQ(m.has_value(), c.fields.has_value()) << c.text;
        // The assertion above has shown that both sides are empty or both are set, so c.fields may
        // be dereferenced below.
        if (!m) continue;
        EXPECT_EQ(m->msg_type, (*c.fields)[0]) << c.text;
        EXPECT_EQ(m->message, (*c.fields)[1]) << c.text;
        EXPECT_EQ(m->content, (*c.fields)[2]) << c.text;
    }
}

TEST(PageMessages, TaskMessagesOnlyFromTheSameOrigin) {
    // Scheme, host and port decide; path and query play no part.
    EXPECT_TRUE(same_origin("http://127.0.0.1:8080/a/b?q", "http://127.0.0.1:8080/"));
    // Host names compare without regard to case, and an explicit 443 equals the default port of
    // https.
    EXPECT_TRUE(same_origin("https://Example.com:443/x", "https://example.com/y"));
    EXPECT_FALSE(same_origin("http://127.0.0.1:8081/", "http://127.0.0.1:8080/"));
    EXPECT_FALSE(same_origin("https://127.0.0.1:8080/", "http://127.0.0.1:8080/"));
    EXPECT_FALSE(same_origin("about:blank", "about:blank")) << "opaque origins never match";
    EXPECT_FALSE(same_origin("file:///tmp/a.html", "file:///tmp/a.html"));
}

TEST(PageMessages, TaskRepliesBecomeSortedCompactJson) {
    // Keys are sorted at every depth, while array elements keep their order. Spaces go and
    // non-ASCII text stays unescaped.
    EXPECT_EQ(normalize_task_reply(R"({"z":1, "a":{"y":[{"b":2,"a":1}], "x":"中"}})"),
              R"({"a":{"x":"中","y":[{"a":1,"b":2}]},"z":1})");
    // A reply that isn't JSON turns into an empty object, so the event script still gets a valid
    // value for its data.
    EXPECT_EQ(normalize_task_reply("not json"), "{}");
    EXPECT_EQ(yat_task_event_script(R"({"ok":true})"),
              R"(window.dispatchEvent(new MessageEvent('yat-task', {data: {"ok":true}}));)");
    // Read back for the desktop's report of the window.
    EXPECT_EQ(yat_task_event_data(yat_task_event_script(R"({"b":[1],"a":"x"})")), R"({"a":"x","b":[1]})");
    // Three outcomes: sorted JSON for an event script, a quoted marker (itself a JSON string) when
    // the data can't be parsed, and nothing for a script of another kind.
    EXPECT_EQ(yat_task_event_data("window.dispatchEvent(new MessageEvent('yat-task', {data: {]}));"),
              R"("<unparsable>")");
    EXPECT_EQ(yat_task_event_data("document.title = 'x';"), std::nullopt);
}

TEST(HostCallback, OneLineWithMembersInOrderAndEscapes) {
    CallbackTarget target{"id \"1\"", "se\\cret", 1};
    WebMessage message{"t", "line\nbreak\x01", "中文"};
    EXPECT_EQ(callback_line(target, "yat-web-7", message),
              "{\"callback_secret\":\"se\\\\cret\",\"callback_id\":\"id \\\"1\\\"\",\"window_id\":\"yat-web-7\","
              "\"msg_type\":\"t\",\"message\":\"line\\nbreak\\u0001\",\"content\":\"中文\"}\n");
}

}  // namespace
}  // namespace yat::web
