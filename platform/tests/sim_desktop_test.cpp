// The simulated desktop as the window logic and black-box tests see it.
#include "http/http_client.h"
#include <httplib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/shell.h"
#include "platform/sim/sim_desktop.h"
#include "platform/sim/sim_desktop_channel.h"
#include "platform/controls.h"
#include "platform/dialogs.h"
#include "platform/popup_window.h"
#include "platform/window.h"
#include "sim_desktop_client.h"
#include "testing/eventually.h"
#include "testing/page_server.h"
#include "testing/temp_folder.h"

using namespace yat::platform;
using namespace std::chrono_literals;

namespace {

using yat::testkit::eventually;

// Drives a simulated desktop from two threads: an app's event loop runs on a thread of its own,
// while the test body hands it window work and waits for each piece to finish. The body then reads
// the outcome from the desktop's recorded state, from values the callbacks filled in, or from
// replies to JSON commands. Pages come from a small HTTP server on this machine, so redirects,
// headers and titles can be checked against the requests it saw. Lifecycle events gather in a list
// shared by both threads under a mutex. Each test must leave the loop running, because the
// teardown stops it by posting an exit.
class SimDesktopTest : public ::testing::Test {
protected:
    // The handle is taken from the app before the loop thread starts, since that thread is then
    // busy inside run_loop until the exit. The process must outlive the app's exit for the next
    // test to run, hence end_process_on_exit(false).
    void SetUp() override {
        yat::http::init_http_client();
        auto app = AppBuilder::default_builder().end_process_on_exit(false).build({"test.yat", "yat_web", "0.1.0"});
        ASSERT_TRUE(app.ok());
        app_ = std::make_unique<App>(std::move(app.value()));
        handle_ = std::make_unique<AppHandle>(app_->handle());
        loop_ = std::thread([this] {
            app_->run_loop([this](AppHandle&, const RunEvent& e) {
                std::lock_guard lock(mutex_);
                if (e.kind == RunEvent::Kind::WindowEvent && e.window_event == WindowEventKind::Destroyed) {
                    events_.push_back("destroyed " + e.label);
                }
                if (e.kind == RunEvent::Kind::ExitRequested) {
                    events_.push_back("exit requested");
                    // The request comes once the last window is gone. Refusing it keeps the loop
                    // turning, so a test may close all its windows and still use on_loop; the
                    // exit(0) posted by TearDown is what ends the loop.
                    e.prevent_exit();
                }
            });
        });
        desk_ = sim::desktop_of(*handle_);
    }
    // The order matters: pending work settles first, then the exit is posted to the loop, then the
    // thread is joined. Destroying a std::thread that is still joinable would terminate the
    // process, and the loop lambda uses this object's members until it returns.
    void TearDown() override {
        desk_->wait_idle(yat::testkit::patience);
        handle_->post([h = *handle_] { h.exit(0); });
        loop_.join();
    }

    // Runs on the loop thread and waits.
    template <class F>
    void on_loop(F f) {
        // f and all it captures are used by reference, which holds because the call waits for the
        // result. The 0 only gives run_on_loop a value to return. A failed ASSERT inside f leaves
        // f alone, not the test body, so the lines after on_loop still run.
        auto r = handle_->run_on_loop<int>([&] {
            f();
            return 0;
        });
        ASSERT_TRUE(r.ok());
    }

    // The label argument replaces whatever label the settings carry. A refused build gives a null
    // pointer instead of a test failure, so tests of refusals can write EXPECT_FALSE(build(...)).
    std::shared_ptr<Window> build(const std::string& label, WindowSettings s = {}) {
        s.label = label;
        std::shared_ptr<Window> w;
        on_loop([&] {
            auto r = window_shell(*handle_).build_window(s);
            if (r) w = r.value();
        });
        return w;
    }

    // Hands out a copy made under the lock, because the loop thread may append while the test
    // thread compares.
    std::vector<std::string> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }

    std::unique_ptr<App> app_;
    std::unique_ptr<AppHandle> handle_;
    std::thread loop_;
    // Used straight from the test thread, without on_loop, to read state and to set up failures;
    // Window calls do not have that freedom.
    std::shared_ptr<sim::SimDesktop> desk_;
    std::mutex mutex_;
    std::vector<std::string> events_;
};

// The page names three further resources, a stylesheet, a script and an image, each by a different
// form of relative address, so one full load makes four requests. Its title is padded and broken
// over two lines to show how white space is treated.
struct PageServer {
    yat::testkit::PageServer server{{
        {"/page",
         "<html><head><title>  Hello \n page </title><link rel=\"stylesheet\" href=\"s.css\">"
         "<script src='/a.js'></script></head><body><img src=\"img/p.png\"></body></html>"},
        {R"(/(s\.css|a\.js|img/p\.png))", "x", "text/plain"},
    }, [](httplib::Server& s) {
        s.Get("/hop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/page"); });
        // Redirects to itself, so following it can only end at a limit on the number of hops.
        s.Get("/around", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/around"); });
    }};

    std::string url(const std::string& path) const { return server.url(path); }
    void release() { server.release(); }
    // Path and token header of each request.
    std::vector<std::pair<std::string, std::string>> requests() {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& r : server.requests()) out.emplace_back(r.path, r.header_or("token", ""));
        return out;
    }
};

}  // namespace

TEST_F(SimDesktopTest, WindowSettingsGeometryAndFailuresOnDemand) {
    WindowSettings s;
    s.title = "t";
    s.visible = false;
    s.skip_taskbar = true;
    auto w = build("w1", s);
    ASSERT_TRUE(w);
    ASSERT_TRUE(desk_->set_scale_factor("w1", 1.5).ok());
    on_loop([&] {
        // The true flag makes the size scale with the factor set above: 900 x 1.5 = 1350 and 700 x
        // 1.5 = 1050. The position below passes false and is stored as given, 10 and 20.
        EXPECT_TRUE(w->set_inner_size({900, 700, true}).ok());
        EXPECT_TRUE(w->set_outer_position({10, 20, false}).ok());
        EXPECT_TRUE(w->show().ok());
        EXPECT_TRUE(w->maximize().ok());
    });
    auto st = desk_->state("w1");
    ASSERT_TRUE(st);
    EXPECT_EQ(st->inner_width, 1350);
    EXPECT_EQ(st->inner_height, 1050);
    EXPECT_EQ(st->x, 10);
    EXPECT_EQ(st->y, 20);
    EXPECT_TRUE(st->visible);
    EXPECT_TRUE(st->maximized);
    EXPECT_TRUE(st->skip_taskbar);
    EXPECT_EQ(st->title, "t");

    // A failure may name one window or, as with outer_position below, none, and then it still
    // reaches w1. The text given here comes back as the error of the call.
    desk_->fail("set_title", "no title today", "w1");
    desk_->fail("outer_position", "nowhere");
    on_loop([&] {
        auto r = w->set_title("x");
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "no title today");
        EXPECT_EQ(w->outer_position().error(), "nowhere");
    });
    // The refused build must not use up its label: once failures are cleared, w2 can be built, and
    // only the attempt after that is turned away as a duplicate.
    desk_->fail("build_window", "cannot build");
    EXPECT_FALSE(build("w2"));
    desk_->clear_failures();
    EXPECT_TRUE(build("w2"));
    EXPECT_FALSE(build("w2")) << "labels are unique";
}

TEST_F(SimDesktopTest, RedirectsAreFollowedHopByHopThroughTheHook) {
    PageServer pages;
    auto w = build("w");
    std::vector<std::string> hooked;
    std::vector<bool> done;
    std::vector<WebMessageReceived> got;
    on_loop([&] {
        w->with_webview([&](WebView& view) {
            // Only the first request is given the token: a redirect does not carry it on.
            view.add_resource_requested([&](ResourceRequest& r) {
                if (hooked.empty()) r.set_header("token", "T1");
                hooked.push_back(r.url);
            });
            view.add_navigation_completed([&](const NavigationCompleted& c) { done.push_back(c.is_success); });
            view.add_web_message_received([&](const WebMessageReceived& m) { got.push_back(m); });
            // This single call leads to two page requests, /hop and then /page, but to one
            // completion, which is why done is expected to hold exactly one true.
            ASSERT_TRUE(view.navigate(pages.url("/hop")).ok());
        });
    });
    ASSERT_TRUE(desk_->wait_idle(yat::testkit::patience));
    // The vectors have no lock, so they are read on the loop thread and not from the test body.
    on_loop([&] {
        ASSERT_EQ(done, std::vector<bool>{true});
        // At least two, not exactly two, because the stylesheet, script and image of the page may
        // add requests after the redirect.
        ASSERT_GE(hooked.size(), 2u);
        EXPECT_EQ(hooked[0], pages.url("/hop"));
        EXPECT_EQ(hooked[1], pages.url("/page"));
    });
    auto seen = pages.requests();
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[0], (std::pair<std::string, std::string>{"/hop", "T1"}));
    EXPECT_EQ(seen[1], (std::pair<std::string, std::string>{"/page", ""}));
    auto st = desk_->state("w");
    EXPECT_EQ(st->document_url, pages.url("/page")) << "the final address is the document's";
    // The white space at both ends is dropped and the run of blanks around the line break becomes
    // one space.
    EXPECT_EQ(st->document_title, "Hello page");
    // The message is posted with its last field empty and arrives with the current document's
    // address as its source, here the address after the redirect.
    ASSERT_TRUE(desk_->page_post_message("w", WebMessageReceived{std::string("hi"), "\"hi\"", ""}).ok());
    on_loop([&] {
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].source, pages.url("/page"));
    });

    // A redirect that never ends fails the navigation.
    on_loop([&] { w->with_webview([&](WebView& view) { ASSERT_TRUE(view.navigate(pages.url("/around")).ok()); }); });
    ASSERT_TRUE(desk_->wait_idle(yat::testkit::patience));
    on_loop([&] { EXPECT_EQ(done, (std::vector<bool>{true, false})); });
    EXPECT_EQ(desk_->state("w")->navigations.back().error, "too many redirects");
}

TEST_F(SimDesktopTest, WebViewWorkWaitsForTheEngineAndRunsInOrder) {
    std::vector<std::string> ran;
    // Set before the window exists: failures are kept by label, so the web view of "bad" is
    // already doomed when its window is built.
    desk_->fail("create_webview", "no engine", "bad");
    // Both windows are built and all the work is queued within one turn of the loop. Were it split
    // over several on_loop calls, the web view could be ready in between and the check that
    // nothing has run yet would fail.
    on_loop([&] {
        auto w = window_shell(*handle_).build_window({.label = "w"});
        ASSERT_TRUE(w.ok());
        ASSERT_TRUE((*w)->with_webview([&](WebView&) { ran.push_back("first"); }).ok());
        ASSERT_TRUE((*w)->with_webview([&](WebView&) { ran.push_back("second"); }).ok());
        EXPECT_TRUE(ran.empty()) << "the engine makes the web view in a round trip";
        auto bad = window_shell(*handle_).build_window({.label = "bad"});
        ASSERT_TRUE(bad.ok());
        // The window itself is built and the work is accepted; the engine's failure shows only
        // later, through the second callback, and the first one never runs.
        ASSERT_TRUE((*bad)->with_webview([&](WebView&) { ran.push_back("never"); },
                                         [&](const std::string& e) { ran.push_back("failed: " + e); })
                        .ok());
    });
    on_loop([&] {
        EXPECT_EQ(ran, (std::vector<std::string>{"first", "second", "failed: no engine"}));
        auto w = window_shell(*handle_).find_window("w");
        // With the web view made, with_webview runs the work before it returns, so the effect can
        // be checked on the very next line.
        ASSERT_TRUE(w->with_webview([&](WebView&) { ran.push_back("at once"); }).ok());
        EXPECT_EQ(ran.back(), "at once");
        // Once the engine is known to have failed, the error comes back in the call's own result,
        // not through a callback.
        auto late = window_shell(*handle_).find_window("bad")->with_webview([](WebView&) {});
        EXPECT_EQ(late.ok() ? "" : late.error(), "no engine");
    });
}

TEST_F(SimDesktopTest, TheStartPageOpensOnceTheWebViewIsMadeAndItsEventsReachWorkAskedBefore) {
    PageServer pages;
    std::atomic<int> hooked{0}, succeeded{0};
    on_loop([&] {
        auto w = window_shell(*handle_).build_window({.label = "w", .url = pages.url("/page")});
        ASSERT_TRUE(w.ok());
        // The work is queued before the web view exists, yet its handlers must see the start page.
        // That holds only if the queued work runs before the first navigation begins.
        ASSERT_TRUE((*w)->with_webview([&](WebView& view) {
                            // The comparison adds 1 for the page itself and 0 for its stylesheet,
                            // script and image, so the count stays at 1 however many resources are
                            // fetched.
                            view.add_resource_requested([&](ResourceRequest& r) { hooked += r.url == pages.url("/page"); });
                            view.add_navigation_completed([&](const NavigationCompleted& c) { succeeded += c.is_success; });
                        })
                        .ok());
    });
    ASSERT_TRUE(eventually([&] { return succeeded == 1; }));
    EXPECT_EQ(hooked, 1);
    EXPECT_EQ(desk_->state("w")->document_url, pages.url("/page"));
    EXPECT_EQ(desk_->state("w")->navigations.size(), 1u);
}

TEST_F(SimDesktopTest, PlainWindowsAndCallsOffTheLoopThread) {
    auto plain = build("plain", WindowSettings{.webview = false});
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->has_webview());
    // Aimed at another label, so it must not show up here: the plain window has to answer with its
    // own reason, that it has no web view.
    desk_->fail("with_webview", "never asked", "other");
    on_loop([&] {
        EXPECT_TRUE(plain->set_inner_size({320, 200, false}).ok());
        bool ran = false;
        auto st = plain->with_webview([&](WebView&) { ran = true; });
        EXPECT_EQ(st.ok() ? "" : st.error(), "the window has no web view");
        EXPECT_FALSE(ran);
    });
    EXPECT_EQ(desk_->state("plain")->inner_width, 320);
    // Window work belongs to the loop: from another thread it is refused, not raced.
    auto st = plain->set_title("x");
    EXPECT_EQ(st.ok() ? "" : st.error(), "set_title called off the event-loop thread");
    // The refused call must also leave no trace, so the title is still the empty one the window
    // was built with.
    EXPECT_EQ(desk_->state("plain")->title, "");
}

TEST_F(SimDesktopTest, PopupWindowsStandOnTheWindowBase) {
    auto webview_window = build("web");
    std::shared_ptr<Window> owner, owned;
    std::vector<std::string> destroyed;
    on_loop([&] {
        // A window with a web view does not paint itself, so asking it to repaint is an error and
        // not a silent no-op.
        auto st = webview_window->invalidate();
        EXPECT_EQ(st.ok() ? "" : st.error(), "the window is not a painted window");
        owner = create_popup_window(*handle_, PopupSettings{.class_name = "BaseTestOwner", .width = 40, .height = 30}).value();
        owned = create_popup_window(*handle_, PopupSettings{.class_name = "BaseTestOwned", .owner = owner}).value();
        for (auto& w : {owner, owned}) {
            // Each handler keeps its own copy of the label, since w is only the loop's variable.
            // The popups' labels equal their class names, which is why the failure below and the
            // expected order can use those names.
            ASSERT_TRUE(w->set_message_handler([&destroyed, label = w->label()](WindowMessage& m) {
                if (m.kind == WindowMessage::Kind::Destroyed) destroyed.push_back(label);
            }).ok());
        }
        EXPECT_FALSE(owner->has_webview());
        ASSERT_TRUE(owner->set_outer_position({15, 25, false}).ok());
        EXPECT_EQ(owner->outer_position()->x, 15);
    });
    // The desktop's failures on demand and the loop-thread rule hold for popups too.
    desk_->fail("create_edit", "no edit today", "BaseTestOwner");
    on_loop([&] {
        auto st = owner->create_edit(1, {0, 0, 10, 10});
        EXPECT_EQ(st.ok() ? "" : st.error(), "no edit today");
        // The failure was set for the owner's label alone, so the same call on the owned popup
        // goes through.
        EXPECT_TRUE(owned->create_edit(1, {0, 0, 10, 10}).ok());
    });
    auto st = owner->invalidate();
    EXPECT_EQ(st.ok() ? "" : st.error(), "invalidate called off the event-loop thread");
    // close() is queued; owned windows go first.
    on_loop([&] {
        ASSERT_TRUE(owner->close().ok());
        EXPECT_TRUE(destroyed.empty());
    });
    // An empty turn of the loop. The close was queued in the turn before, so waiting for this one
    // lets it run before the order of destruction is checked.
    on_loop([] {});
    on_loop([&] { EXPECT_EQ(destroyed, (std::vector<std::string>{"BaseTestOwned", "BaseTestOwner"})); });
}

TEST_F(SimDesktopTest, CloseIsQueuedThenDestroyedThenExitRequestedForTheLast) {
    auto a = build("a");
    auto b = build("b");
    on_loop([&] {
        ASSERT_TRUE(a->close().ok());
        EXPECT_TRUE(window_shell(*handle_).find_window("a")) << "close happens after the work in hand";
    });
    // The destruction is recorded on the loop thread some time after close returns, so the test
    // polls. Only one event may come from the first close, as window b still stands.
    ASSERT_TRUE(eventually([&] { return events().size() == 1; }));
    EXPECT_FALSE(window_shell(*handle_).find_window("a"));
    on_loop([&] { ASSERT_TRUE(b->close().ok()); });
    // The second close adds two events, 1 + 2 = 3: the destruction of b and, because no window is
    // left, the request to exit.
    ASSERT_TRUE(eventually([&] { return events().size() == 3; }));
    EXPECT_EQ(events(), (std::vector<std::string>{"destroyed a", "destroyed b", "exit requested"}));
}

TEST_F(SimDesktopTest, NavigationFetchesThroughTheResourceHookAndReportsTitleAndCompletion) {
    PageServer pages;
    WindowSettings s;
    s.initialization_scripts = {"bridge();"};
    auto w = build("w", s);
    std::atomic<int> completed{0}, succeeded{0}, titles{0};
    bool first = true;
    std::string title;
    on_loop([&] {
        w->with_webview([&](WebView& view) {
            view.add_resource_requested([&](ResourceRequest& r) {
                if (first) r.set_header("token", "T1");
                first = false;
            });
            view.add_document_title_changed([&](const std::string& t) {
                title = t;
                ++titles;
            });
            view.add_navigation_completed([&](const NavigationCompleted& c) {
                // The success is counted before the completion. The test body waits for completed
                // to reach 1 and then reads succeeded at once, so the other order could let it
                // read too early.
                succeeded += c.is_success;
                ++completed;
            });
            ASSERT_TRUE(view.navigate(pages.url("/page")).ok());
        });
    });
    ASSERT_TRUE(eventually([&] { return completed == 1; }));
    EXPECT_EQ(succeeded, 1);
    EXPECT_EQ(titles, 1);
    on_loop([&] { EXPECT_EQ(title, "Hello page"); });
    auto seen = pages.requests();
    // One page plus three resources make four requests. They are counted right after the
    // completion, so this also checks that a navigation is not reported as complete before its
    // resources were asked for.
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0], (std::pair<std::string, std::string>{"/page", "T1"}));
    // The hook set the token on the first request only, and the header must not stick to the later
    // ones.
    for (size_t i = 1; i < seen.size(); ++i) EXPECT_EQ(seen[i].second, "") << seen[i].first;
    auto st = desk_->state("w");
    EXPECT_EQ(st->injected_scripts, std::vector<std::string>{"bridge();"});
    EXPECT_EQ(st->document_url, pages.url("/page"));

    // A page fetch passes the hook too.
    auto r = desk_->page_fetch("w", pages.url("/a.js"));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->status, 200);
}

TEST_F(SimDesktopTest, FailedAndCancelledNavigations) {
    PageServer pages;
    auto w = build("w");
    std::mutex m;
    std::vector<std::pair<bool, WebErrorStatus>> done;
    on_loop([&] {
        w->with_webview([&](WebView& view) {
            view.add_navigation_completed([&](const NavigationCompleted& c) {
                std::lock_guard lock(m);
                done.emplace_back(c.is_success, c.error_status);
            });
            // Nothing listens on port 1 of loopback.
            ASSERT_TRUE(view.navigate("http://127.0.0.1:1/").ok());
        });
    });
    // The completion handler appends to the vector while the test body polls its size, so both
    // take the same mutex.
    auto count = [&] {
        std::lock_guard lock(m);
        return done.size();
    };
    ASSERT_TRUE(eventually([&] { return count() == 1; }));
    EXPECT_FALSE(done[0].first);
    // A refused connection and a navigation replaced by another both report failure; the status is
    // what tells them apart, so it must not read as cancelled here.
    EXPECT_NE(done[0].second, WebErrorStatus::OperationCanceled);

    on_loop([&] {
        w->with_webview([&](WebView& view) {
            // The second navigation starts while the first still waits for its answer. Two
            // completions follow, in this order: the slow one as cancelled, the string one as a
            // success, which takes the count from 1 to 3.
            ASSERT_TRUE(view.navigate(pages.url("/slow")).ok());
            ASSERT_TRUE(view.navigate_to_string("<title>mine</title>").ok());
        });
    });
    ASSERT_TRUE(eventually([&] { return count() == 3; }));
    // Lets the held answer go only after both completions are in, so it arrives when another
    // document already stands.
    pages.release();
    ASSERT_TRUE(desk_->wait_idle(yat::testkit::patience));  // the slow answer has arrived and must change nothing
    ASSERT_EQ(count(), 3u);
    EXPECT_EQ(done[1], (std::pair<bool, WebErrorStatus>{false, WebErrorStatus::OperationCanceled}));
    EXPECT_TRUE(done[2].first);
    EXPECT_EQ(desk_->state("w")->document_title, "mine");

    // Hosts other than loopback are never contacted.
    on_loop([&] { w->with_webview([&](WebView& view) { ASSERT_TRUE(view.navigate("http://192.0.2.1/").ok()); }); });
    ASSERT_TRUE(eventually([&] { return count() == 4; }));
    EXPECT_FALSE(done[3].first);
}

TEST_F(SimDesktopTest, ControlChannelActsAsPageAndUserAndReadsState) {
    yat::testkit::TempFolder dir("sim");
    std::string path = (dir / "desk.sock").string();
    ASSERT_TRUE(sim::start_sim_desktop_channel(path).ok());
    // The commands are tied to this test's desktop before the client connects, so its first
    // request already finds them.
    sim::register_desktop_commands(desk_);

    auto w = build("w");
    std::vector<WebMessageReceived> got;
    std::string script_result = "<pending>";
    on_loop([&] {
        w->with_webview([&](WebView& view) {
            view.add_web_message_received([&](const WebMessageReceived& m) { got.push_back(m); });
        });
        w->with_webview([&](WebView& v) {
            v.execute_script("window.dispatchEvent(new MessageEvent('yat-task', {data: {\"a\":1}}));",
                             [&](const yat::Result<std::string>& r) { script_result = r.ok() ? *r : r.error(); });
        });
        EXPECT_EQ(script_result, "<pending>") << "a script completes later, on the loop";
    });
    // The script was started in the turn before and its result comes in by this one. A dispatched
    // event yields no value for the page to return, and the result reads "null".
    on_loop([&] { EXPECT_EQ(script_result, "null"); });

    yat::testing::SimDesktopClient client;
    ASSERT_TRUE(client.connect(path));
    auto list = client.windows();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["label"], "w");
    EXPECT_EQ(list[0]["executed_scripts"][0], "window.dispatchEvent(new MessageEvent('yat-task', {data: {\"a\":1}}));");
    EXPECT_FALSE(list[0].contains("yat_task_events")) << "the desktop knows no program's messages";
    EXPECT_NE(list[0]["frame"]["style"].get<std::uint32_t>() & 0x00C00000u, 0u) << "decorated frame";

    // Dialog answers scripted through the channel reach the native dialogs.
    client.must({{"cmd", "dialog_answer"}, {"kind", "folder"}, {"paths", {"/tmp/out"}}});
    EXPECT_EQ(desktop_dialogs().pick_folder("choose"), std::optional<std::string>("/tmp/out"));
    EXPECT_EQ(client.must({{"cmd", "dialogs_shown"}})["last_title"], "choose");

    // The source given here is passed on as it is. The next message gives none and gets
    // about:blank, since this window has not navigated anywhere.
    EXPECT_TRUE(client.post_text("w", "hello", "http://127.0.0.1:5/x")["ok"]);
    EXPECT_TRUE(client.post_value("w", {{"msg_type", "x"}})["ok"]);
    on_loop([&] {
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].try_get_string().value(), "hello");
        EXPECT_EQ(got[0].source, "http://127.0.0.1:5/x");
        // The second message is a JSON object and not a string, so reading it as a string must
        // fail and not yield its text.
        EXPECT_FALSE(got[1].try_get_string().ok());
        EXPECT_EQ(got[1].source, "about:blank");
    });

    client.fail("set_focus", "focus refused", "w");
    on_loop([&] { EXPECT_EQ(w->set_focus().error(), "focus refused"); });

    EXPECT_FALSE(client.call({{"cmd", "nope"}})["ok"]);
    EXPECT_TRUE(client.wait_idle());
    EXPECT_TRUE(client.user_close("w")["ok"]);
    ASSERT_TRUE(client.wait_windows([](const auto& l) { return l.empty(); }));
}

TEST_F(SimDesktopTest, ChildControlsAreReadAndPressedThroughTheChannel) {
    sim::register_desktop_commands(desk_);
    // Sends the request through the channel's line handler without a socket, so the commands are
    // still checked as JSON text in both directions.
    auto command = [](const nlohmann::json& req) { return nlohmann::json::parse(sim::handle_sim_command_line(req.dump())); };
    WindowSettings s;
    s.webview = false;
    s.visible = false;
    auto w = build("plain", s);
    ASSERT_TRUE(w);
    std::shared_ptr<Controls> controls;
    ControlId button = 0, list = 0, log = 0;
    std::vector<std::string> seen;
    on_loop([&] {
        auto c = w->controls();
        ASSERT_TRUE(c.ok());
        controls = *c;
        EXPECT_EQ(w->controls()->get(), controls.get()) << "one set of controls per window";
        ASSERT_TRUE(controls->set_font({"Some Font", 0, 0, true}).ok());
        button = controls->add_button("Go", {10, 8, 82, 30}).value();
        list = controls->add_list_view({10, 52, 300, 100}, {.grid_lines = true}, {{"A", 50}, {"B", 60}}).value();
        log = controls->add_edit("", {10, 160, 300, 50}, {.multiline = true, .read_only = true, .text_limit = 99}).value();
        // A row may bring fewer cells than there are columns: this one fills column A only, and
        // set_cell adds b0 afterwards.
        EXPECT_TRUE(controls->insert_row(list, 0, {"a0"}).ok());
        EXPECT_TRUE(controls->insert_row(list, 1, {"a1", "b1"}).ok());
        EXPECT_TRUE(controls->set_cell(list, 0, 1, "b0").ok());
        EXPECT_FALSE(controls->set_cell(list, 2, 0, "x").ok()) << "no third row";
        EXPECT_FALSE(controls->insert_row(list, 0, {"1", "2", "3"}).ok()) << "more cells than columns";
        EXPECT_NE(controls->scroll_to_end(button).error().find("not a edit"), std::string::npos);
        EXPECT_TRUE(controls->set_text(log, "l1\r\nl2").ok());
        EXPECT_TRUE(controls->scroll_to_end(log).ok());
        controls->set_handler([&, h = *handle_](const ControlEvent& e) {
            EXPECT_TRUE(h.on_loop_thread());
            // Each event becomes kind:control:item:size. A press of the button thus reads 0, the
            // button's id, item -1 and size 0x0, as only the fields that matter to the kind are
            // filled.
            seen.push_back(std::to_string(static_cast<int>(e.kind)) + ":" + std::to_string(e.control) + ":" +
                           std::to_string(e.item) + ":" + std::to_string(e.width) + "x" + std::to_string(e.height));
        });
        EXPECT_TRUE(w->show().ok());
    });
    // The thread is joined before the test goes on, so its refused call is over when the three
    // controls are counted.
    std::thread off([&] { EXPECT_FALSE(controls->add_label("x", {}).ok()) << "off the loop thread"; });
    off.join();

    auto window = command({{"cmd", "window"}, {"label", "plain"}})["window"];
    EXPECT_TRUE(window["visible"]);
    auto& cs = window["controls"];
    ASSERT_EQ(cs.size(), 3u);
    EXPECT_EQ(cs[0]["kind"], "button");
    EXPECT_EQ(cs[0]["text"], "Go");
    EXPECT_EQ(cs[0]["rect"], (nlohmann::json{{"x", 10}, {"y", 8}, {"width", 82}, {"height", 30}}));
    EXPECT_EQ(cs[0]["font"]["family"], "Some Font");
    EXPECT_EQ(cs[1]["rows"], nlohmann::json::parse(R"([["a0","b0"],["a1","b1"]])"));
    EXPECT_EQ(cs[1]["columns"][1], (nlohmann::json{{"title", "B"}, {"width", 60}}));
    // The first row wrote one cell, the second two and set_cell one, 1 + 2 + 1 = 4. The refused
    // calls count for nothing.
    EXPECT_EQ(cs[1]["cell_writes"], 4);
    EXPECT_TRUE(cs[1]["grid_lines"]);
    EXPECT_EQ(cs[2]["text"], "l1\r\nl2");
    EXPECT_TRUE(cs[2]["scrolled_to_end"]);
    EXPECT_EQ(cs[2]["text_limit"], 99);

    EXPECT_TRUE(command({{"cmd", "control_click"}, {"label", "plain"}, {"text", "Go"}})["ok"]);
    EXPECT_FALSE(command({{"cmd", "control_click"}, {"label", "plain"}, {"text", "Stop"}})["ok"]);
    EXPECT_FALSE(command({{"cmd", "control_click"}, {"label", "plain"}, {"control", list}})["ok"]) << "not a button";
    EXPECT_TRUE(command({{"cmd", "list_activate"}, {"label", "plain"}, {"row", 1}})["ok"]);
    EXPECT_FALSE(command({{"cmd", "list_activate"}, {"label", "plain"}, {"row", 2}})["ok"]);
    EXPECT_TRUE(desk_->user_resize("plain", 640, 480).ok());
    on_loop([&] {
        // Three events for the commands that succeeded, in the order they were given; the refused
        // ones leave none. The resize belongs to the window, so it carries control 0, item -1 and
        // the new size.
        EXPECT_EQ(seen, (std::vector<std::string>{"0:" + std::to_string(button) + ":-1:0x0",
                                                  "1:" + std::to_string(list) + ":1:0x0", "2:0:-1:640x480"}));
        // Activating row 1 also selected it. Deleting all rows must then clear the selection, or
        // it would point at a row that is gone.
        EXPECT_EQ(controls->first_selected(list).value(), std::optional<std::size_t>(1));
        EXPECT_TRUE(controls->delete_all_rows(list).ok());
        EXPECT_EQ(controls->first_selected(list).value(), std::nullopt);
        EXPECT_TRUE(w->hide().ok());
    });
    EXPECT_FALSE(desk_->state("plain")->visible);

    on_loop([&] {
        EXPECT_TRUE(controls->set_visible(button, false).ok());
        // Only the background is given. The text colour stays unset and is reported as null, not
        // as some default value.
        EXPECT_TRUE(controls->set_colours(button, 0xC0FFFF, std::nullopt).ok());
    });
    auto hidden = command({{"cmd", "window"}, {"label", "plain"}})["window"]["controls"][0];
    EXPECT_FALSE(hidden["visible"]);
    EXPECT_EQ(hidden["back_colour"], 0xC0FFFF);
    EXPECT_TRUE(hidden["text_colour"].is_null());
    EXPECT_FALSE(command({{"cmd", "control_click"}, {"label", "plain"}, {"text", "Go"}})["ok"]) << "a hidden button";

    desk_->fail("add_button", "no more buttons", "plain");
    on_loop([&] { EXPECT_EQ(controls->add_button("x", {}).error(), "no more buttons"); });
    on_loop([&] { EXPECT_TRUE(w->close().ok()); });
    ASSERT_TRUE(eventually([&] { return !desk_->find_window("plain"); }));
    // The test's shared pointer keeps the set of controls alive beyond its window, so a late call
    // must come back as an error.
    on_loop([&] { EXPECT_FALSE(controls->set_text(log, "late").ok()) << "the window is gone"; });
    EXPECT_FALSE(command({{"cmd", "control_click"}, {"label", "plain"}, {"text", "Go"}})["ok"]);
}
