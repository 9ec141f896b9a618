// Black-box tests of web windows: the built yat_web under the simulated
// desktop, with a loopback page server and a loopback host listener.
#include <httplib.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "host_listener.h"
#include "testing/blackbox.h"
#include "testing/page_server.h"
#include "testing/sim_desktop_client.h"

namespace yat::web {
namespace {

using namespace std::chrono_literals;
using namespace blackbox;
using nlohmann::json;

// Nothing in these tests hands this number to the program, so changing it here changes just the
// port the fixture guards and waits for.
constexpr std::uint16_t kPort = 47653;

// Pages on an ephemeral loopback port; remembers each request's path and token header.
struct PageServer {
    // Declared before the server because its handler counts here through `this`: members are
    // destroyed in reverse order, so the counter outlives the server. It is atomic because httplib
    // runs handlers on its own threads.
    std::atomic<int> flaky_calls{0};
    testkit::PageServer server{
        {
            {"/page",
             "<html><head><title>Page One</title><script src=\"/a.js\"></script></head>"
             "<body><img src=\"/i.png\"></body></html>"},
            {"/untitled", "<html><body>no title</body></html>"},
            {R"(/(a\.js|i\.png|data))", "x", "text/plain"},
        },
        [this](httplib::Server& s) {
            // Fails the first time only.
            s.Get("/flaky", [this](const httplib::Request&, httplib::Response& res) {
                // The post-increment tests and counts in one step: the first request sees 0 and
                // gets the 500, the second sees 1 and gets the page, and two requests at once
                // cannot both see 0.
                if (flaky_calls++ == 0) {
                    res.status = 500;
                    return;
                }
                res.set_content("<title>Back</title>", "text/html");
            });
        }};

    std::string url(const std::string& path) const { return server.url(path); }
    std::vector<std::pair<std::string, std::string>> requests() {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& r : server.requests()) out.emplace_back(r.path, r.header_or("token", "<none>"));
        return out;
    }
    void release() { server.release(); }
    void forget() { server.forget(); }
};

// Member order matters here: primary_ is declared last and so is destroyed first, while the
// desktop client, host listener and page server it talks to still exist. guard_ is built first and
// goes last.
class Windows : public ::testing::Test {
protected:
    PortGuard guard_{kPort};
    Sandbox box_{built_program("yat_web")};
    PageServer pages_;
    HostListener host_;
    testing::SimDesktopClient desk_;
    std::optional<Process> primary_;

    // The members, guard_ included, are already built when this runs. A fatal failure here makes
    // gtest skip the test body.
    void SetUp() override { ASSERT_TRUE(port_becomes_free(kPort)); }

    std::string socket_path() const { return (box_.dir() / "desk.sock").string(); }

    // Each given field replaces the default of the same name, so {"win_flag", "b"} opens a window
    // for another flag that still reports to the same host. Close requests are written out by hand
    // instead, as they need no callback fields.
    json request(json fields) {
        json r = {{"win_flag", "a"}, {"callback_port", host_.port}, {"callback_id", "cb-1"},
                  {"callback_secret", "s3cret"}};
        for (auto& [k, v] : fields.items()) r[k] = v;
        return r;
    }

    // Starts the primary with its first request and connects to its desktop.
    void start(const json& first) {
        primary_.emplace(box_.start({.args = {first.dump()}, .env = {{"YAT_SIM_DESKTOP", socket_path()}}}));
        // The fatal assertion returns from this helper and not from the calling test, which goes
        // on after a failed connect.
        ASSERT_TRUE(desk_.connect(socket_path())) << primary_->err_so_far();
    }

    // A later start, forwarded to the primary.
    void forward(const json& req) {
        // The run gets no desktop socket, because the window work is expected in the primary. Exit
        // code 0 covers the hand-over; callers still wait on the desktop for the effect.
        auto out = box_.run({.args = {req.dump()}});
        ASSERT_EQ(out.exit_code, 0) << out.err;
    }

    // A timeout is recorded as a failure but the test goes on with an empty object. In the
    // non-const copy a missing key then reads as null, so later comparisons fail too.
    json window(const std::string& label, const std::function<bool(const json&)>& pred) {
        auto w = desk_.wait_window(label, pred);
        EXPECT_TRUE(w) << "window " << label << " never got there; windows: " << desk_.windows().dump();
        return w.value_or(json::object());
    }

    static bool loaded(const json& w) {
        // Looks at the latest navigation alone, and a failed or cancelled one counts as loaded as
        // well. Tests that need success also check the title or the outcome.
        return !w["navigations"].empty() && w["navigations"].back()["outcome"] != "pending";
    }

    // An empty result means the page could post the text, not that the program forwarded it: texts
    // the program drops give "" as well.
    std::string post(const std::string& label, const std::string& text) {
        auto reply = desk_.post_text(label, text);
        return reply.value("ok", false) ? "" : reply.value("error", std::string("?"));
    }

    // Waits until the program's loop is idle and a probe the page of `label`
    // posts after that has reached the host: the notices sent before it
    // have arrived too, so a count taken now is final.
    void settle(const std::string& label) {
        ASSERT_TRUE(desk_.wait_idle());
        // The count is taken before posting. Taken afterwards it could already include the probe,
        // and the wait for a higher number would time out.
        const int before = host_.probes();
        ASSERT_EQ(post(label, R"({"msg_type":"__probe","message":"","content":""})"), "");
        ASSERT_TRUE(eventually([&] { return host_.probes() > before; }));
    }
};

// Follows one window from its creation settings to its first notice, then checks that title
// changes made by the page cause no further close_loading.
TEST_F(Windows, OpensWithTokenOnFirstRequestTitleFollowsAndOneCloseLoading) {
    start(request({{"url", pages_.url("/page")}, {"token", "tk-1"}, {"token_on_subrequests", false},
                   {"width", 640}, {"height", 480}, {"x", 30}}));
    json w = window("yat-web-1", [](const json& w) { return loaded(w) && w["title"] == "Page One"; });
    EXPECT_TRUE(w["visible"]);
    EXPECT_TRUE(w["focused"]);
    EXPECT_TRUE(w["skip_taskbar"]);
    EXPECT_EQ(w["inner_size"], (json{{"width", 640}, {"height", 480}}));
    EXPECT_EQ(w["outer_position"]["x"], 30);
    // The window is built on a blank page and sent to the real address afterwards, which is how
    // the first request for /page can carry the token.
    EXPECT_EQ(w["initial_url"], "about:blank");
    ASSERT_EQ(w["initialization_scripts"].size(), 1u);
    EXPECT_NE(w["initialization_scripts"][0].get<std::string>().find("webapi_msg"), std::string::npos);

    auto seen = pages_.requests();
    // /page pulls in /a.js and /i.png, so three requests are the least to expect. Without this
    // floor the loop below could pass without checking a single subrequest.
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen[0], (std::pair<std::string, std::string>{"/page", "tk-1"}));
    for (size_t i = 1; i < seen.size(); ++i) EXPECT_EQ(seen[i].second, "<none>") << seen[i].first;

    ASSERT_TRUE(eventually([&] { return host_.of_type("close_loading").size() == 1; }));
    // Compares the raw text, so the order of the members and the closing newline are checked along
    // with the values.
    EXPECT_EQ(host_.received()[0],
              R"({"callback_secret":"s3cret","callback_id":"cb-1","window_id":"yat-web-1","msg_type":"close_loading","message":"","content":""})"
              "\n");

    // The page's own title change is followed; one of white space gives "yat_web".
    desk_.must({{"cmd", "set_document_title"}, {"label", "yat-web-1"}, {"title", " Later "}});
    window("yat-web-1", [](const json& w) { return w["title"] == " Later "; });
    // The bytes are the UTF-8 form of the ideographic space U+3000, so more than ASCII blanks
    // counts as white space. " Later " above kept its blanks: they matter just for deciding
    // whether a title is empty.
    desk_.must({{"cmd", "set_document_title"}, {"label", "yat-web-1"}, {"title", "\xE3\x80\x80 "}});
    window("yat-web-1", [](const json& w) { return w["title"] == "yat_web"; });
    // Waiting for a count of 1 cannot notice a second notice that comes late, so the count is read
    // again once everything sent has arrived.
    settle("yat-web-1");
    EXPECT_EQ(host_.of_type("close_loading").size(), 1u) << "one per navigation";
}

// Leaves token_on_subrequests out, so this also pins down its default: the token goes with
// subrequests.
TEST_F(Windows, TokenOnEverySubrequestAndAFixedTitle) {
    // A second server has its own port and therefore another origin, which shows that the token is
    // not tied to the page's own server.
    PageServer other;
    start(request({{"url", pages_.url("/page")}, {"token", "tk-2"}, {"title", " Mine "}}));
    window("yat-web-1", loaded);
    desk_.must({{"cmd", "page_fetch"}, {"label", "yat-web-1"}, {"url", other.url("/data")}});
    auto seen = pages_.requests();
    ASSERT_GE(seen.size(), 3u);
    for (const auto& [path, token] : seen) EXPECT_EQ(token, "tk-2") << path;
    ASSERT_EQ(other.requests().size(), 1u);
    EXPECT_EQ(other.requests()[0].second, "tk-2") << "other hosts too";
    json w = *desk_.window("yat-web-1");
    // /page has the title "Page One", so a window that followed its page would show that. The
    // blanks around "Mine" show that a given title is not trimmed.
    EXPECT_EQ(w["title"], " Mine ") << "a window opened with a title keeps it";
}

TEST_F(Windows, PageMessagesReachTheHostAndDriveTheWindow) {
    // keep_time 0 is needed for the end of this test, where wait() returns because closing the
    // last window ends the process.
    start(request({{"url", pages_.url("/untitled")}, {"keep_time", 0}}));
    json w = window("yat-web-1", loaded);
    EXPECT_EQ(w["title"], "yat_web");
    ASSERT_TRUE(eventually([&] { return host_.of_type("close_loading").size() == 1; }));

    // Object and array forms go on; the ones that are no message are dropped.
    const std::vector<std::string> posts = {
        R"( {"content":"c\n\"q\"","extra":1,"message":"中文","msg_type":"hello"} )",
        R"(["arr","m",""])",
        R"({"msg_type":"x","message":"m"})",                             // missing member
        R"({"msg_type":"x","message":"m","content":null})",              // not a string
        R"({"msg_type":"x","msg_type":"y","message":"m","content":""})",  // twice
        R"(["a","b"])",
        R"({"msg_type":"x","message":"m","content":""} x)",
        R"({"msg_type":"Make_skin","message":"","content":""})",
    };
    // Posting succeeds for the malformed texts too. What was dropped shows solely in what the host
    // receives.
    for (const auto& text : posts) EXPECT_EQ(post("yat-web-1", text), "") << text;
    // This posts an object rather than a text. The page may do so, but the count below shows that
    // it is not passed on.
    EXPECT_TRUE(desk_.post_value("yat-web-1", {{"msg_type", "obj"}, {"message", ""}, {"content", ""}})["ok"]);
    // The four are close_loading, hello, arr and Make_skin.
    ASSERT_TRUE(eventually([&] { return host_.received().size() == 4; }));
    settle("yat-web-1");
    auto hello = host_.of_type("hello");
    ASSERT_EQ(hello.size(), 1u);
    EXPECT_EQ(hello[0]["message"], "中文");
    EXPECT_EQ(hello[0]["content"], "c\n\"q\"");
    EXPECT_FALSE(hello[0].contains("extra"));
    EXPECT_EQ(host_.of_type("arr").size(), 1u);
    EXPECT_EQ(host_.of_type("Make_skin").size(), 1u);
    // Counted again after settle, so a fifth message that came late would show. The probe itself
    // is kept apart in probes() and does not raise this number.
    EXPECT_EQ(host_.received().size(), 4u) << "dropped texts and posted objects reach nobody";
    EXPECT_FALSE(desk_.window("yat-web-1").value()["maximized"]) << "the case of msg_type counts";

    EXPECT_EQ(post("yat-web-1", R"({"msg_type":"make_skin","message":"","content":""})"), "");
    window("yat-web-1", [](const json& w) { return w["maximized"] == true; });
    // change_type undoes the maximizing of make_skin and is also passed on to the host, once.
    EXPECT_EQ(post("yat-web-1", R"({"msg_type":"change_type","message":"","content":""})"), "");
    window("yat-web-1", [](const json& w) { return w["maximized"] == false; });
    ASSERT_TRUE(eventually([&] { return host_.of_type("change_type").size() == 1; }));

    EXPECT_EQ(post("yat-web-1", R"({"msg_type":"close_win","message":"bye","content":"{}"})"), "");
    // Once the process has ended it can send nothing more, so the close_win count below is final
    // without settle.
    auto out = primary_->wait();
    EXPECT_EQ(out.exit_code, 0) << "keep_time 0 ends the process after the last window; " << out.err;
    auto closes = host_.of_type("close_win");
    ASSERT_EQ(closes.size(), 1u) << "close_win once";
    // The notice carries the page's own message and content; windows closed by a request or by the
    // user send empty ones.
    EXPECT_EQ(closes[0]["message"], "bye");
    EXPECT_EQ(closes[0]["content"], "{}");
}

// Walks through the choice between reusing, recreating and adding a window for one win_flag. The
// labels tell the cases apart, because each newly built window takes the next number.
TEST_F(Windows, ReuseRecreationNewWindowsAndClose) {
    start(request({{"url", pages_.url("/page")}, {"token", "t1"}, {"token_on_subrequests", false},
                   {"keep_time", -1}}));
    window("yat-web-1", loaded);
    ASSERT_TRUE(eventually([&] { return host_.of_type("close_loading").size() == 1; }));
    // Clears the first load, so that requests()[0] below is the first request of the second
    // navigation.
    pages_.forget();

    // Same win_flag and look: the window is reused, navigated again with the new token.
    forward(request({{"url", pages_.url("/page")}, {"token", "t2"}, {"token_on_subrequests", false},
                     {"title", "Fixed"}, {"keep_time", -1}}));
    // Two navigations under the same label prove the reuse, since a new window would start a list
    // of its own under another label.
    json w = window("yat-web-1", [](const json& w) { return w["navigations"].size() == 2 && loaded(w); });
    EXPECT_EQ(w["title"], "Fixed");
    ASSERT_FALSE(pages_.requests().empty());
    EXPECT_EQ(pages_.requests()[0], (std::pair<std::string, std::string>{"/page", "t2"}));
    ASSERT_TRUE(eventually([&] { return host_.of_type("close_loading").size() == 2; }));
    EXPECT_EQ(desk_.windows().size(), 1u);

    // A changed caption colour recreates it under a new label, without a close_win for the old one.
    forward(request({{"url", pages_.url("/page")}, {"title_bar_background_color", "#a0b1c2"}, {"keep_time", -1}}));
    window("yat-web-2", loaded);
    // The old and the new window may exist side by side for a moment, so this waits for the old
    // one to go.
    ASSERT_TRUE(desk_.wait_windows([](const json& l) { return l.size() == 1; }));

    // new_window windows are never reused; close by win_flag closes them all.
    forward(request({{"url", pages_.url("/page")}, {"new_window", true}, {"title_bar_background_color", "#a0b1c2"},
                     {"keep_time", -1}}));
    window("yat-web-3", loaded);
    forward(request({{"url", pages_.url("/page")}, {"title_bar_background_color", "#a0b1c2"}, {"keep_time", -1}}));
    // Three requests were forwarded since yat-web-1 was reused, yet two windows remain: yat-web-1
    // was replaced, and the last request went to yat-web-2, not to the new_window one.
    ASSERT_TRUE(desk_.wait_windows([](const json& l) { return l.size() == 2; }));
    EXPECT_TRUE(desk_.window("yat-web-2")) << "the primary of the flag was reused";

    // Needs neither url nor callback fields, because validate_request returns for a close before
    // it checks them.
    forward({{"action", "close"}, {"win_flag", "a"}});
    ASSERT_TRUE(desk_.wait_windows([](const json& l) { return l.empty(); }));
    ASSERT_TRUE(eventually([&] { return host_.of_type("close_win").size() == 2; }));
    EXPECT_TRUE(primary_->running()) << "keep_time -1 keeps the process";
    // settle has to post from an open window and none is left, so two are opened under fresh
    // flags.
    forward(request({{"url", pages_.url("/page")}, {"win_flag", "b"}, {"keep_time", -1}}));
    forward(request({{"url", pages_.url("/page")}, {"win_flag", "c"}, {"keep_time", -1}}));
    ASSERT_TRUE(desk_.wait_windows([](const json& l) { return l.size() == 2; }));
    // The later window's probe follows every close notice.
    settle(desk_.windows()[0]["label"]);
    std::set<std::string> closed;
    for (const auto& n : host_.of_type("close_win")) {
        closed.insert(n["window_id"]);
        EXPECT_EQ(n["message"], "");
    }
    // Compared as a set because the order in which the two windows closed does not matter here.
    EXPECT_EQ(closed, (std::set<std::string>{"yat-web-2", "yat-web-3"})) << "none for the recreated window";
    // Carries no win_flag and still closes both b and c.
    forward({{"action", "close_all"}});
    ASSERT_TRUE(desk_.wait_windows([](const json& l) { return l.empty(); }));
    // With keep_time -1 the process stays after its last window, so the test has to end it.
    primary_->kill();
}

TEST_F(Windows, FailedLoadShowsTheErrorPageAndItsButtonRetries) {
    const std::uint16_t dead = unused_port();  // nothing listens there
    std::string url = "http://127.0.0.1:" + std::to_string(dead) + "/gone";
    start(request({{"url", url}, {"keep_time", -1}}));
    // Two navigations are expected: the dead address and then the error page. The title alone
    // could match before the second one has finished.
    json w = window("yat-web-1", [](const json& w) {
        return w["document"]["title"] == "页面加载失败" && w["navigations"].size() == 2 && loaded(w);
    });
    EXPECT_EQ(w["title"], "页面加载失败") << "the title follows the error page";
    EXPECT_NE(w["document"]["html"].get<std::string>().find("重新加载"), std::string::npos);
    // The failed load and the error page shown for it count as one load for the host.
    ASSERT_TRUE(eventually([&] { return host_.of_type("close_loading").size() == 1; }));

    // The error page's button: a retry of the stored address, nothing for the host.
    EXPECT_EQ(post("yat-web-1", R"({"msg_type":"__yat_retry","message":"","content":""})"), "");
    // The retry adds two more navigations, the address and the error page again, which makes four.
    w = window("yat-web-1", [](const json& w) { return w["navigations"].size() == 4 && loaded(w); });
    EXPECT_EQ(w["navigations"][2]["url"], url);
    EXPECT_EQ(w["navigations"][3]["url"], "about:string") << "the error page again";
    ASSERT_TRUE(eventually([&] { return host_.of_type("close_loading").size() == 2; }));
    settle("yat-web-1");
    // Both are close_loading notices, so the retry text itself was not forwarded.
    EXPECT_EQ(host_.received().size(), 2u);
    primary_->kill();
}

TEST_F(Windows, ARetryCarriesTheTokenAgainAndCanSucceed) {
    start(request({{"url", pages_.url("/flaky")}, {"token", "tk"}, {"token_on_subrequests", false},
                   {"keep_time", -1}}));
    window("yat-web-1", [](const json& w) { return w["title"] == "页面加载失败"; });
    EXPECT_EQ(post("yat-web-1", R"({"msg_type":"__yat_retry","message":"","content":""})"), "");
    json w = window("yat-web-1", [](const json& w) { return w["title"] == "Back"; });
    // Both attempts carry the token even though token_on_subrequests is off, and showing the error
    // page in between asked the server for nothing.
    EXPECT_EQ(pages_.requests(),
              (std::vector<std::pair<std::string, std::string>>{{"/flaky", "tk"}, {"/flaky", "tk"}}));
    // The failed attempt and the successful one each give a notice.
    ASSERT_TRUE(eventually([&] { return host_.of_type("close_loading").size() == 2; }));
    primary_->kill();
}

TEST_F(Windows, TaskMessagesOnlyFromTheWindowsOwnOrigin) {
    start(request({{"url", pages_.url("/page")}, {"keep_time", -1}}));
    window("yat-web-1", loaded);
    const std::string list = R"({"type":"get_tasks","content":null})";
    // A foreign document's text is declined by the task runner, and it is no WebMessage either.
    EXPECT_TRUE(desk_.post_text("yat-web-1", list, "http://127.0.0.1:1/evil")["ok"]);
    EXPECT_TRUE(desk_.post_text("yat-web-1", list)["ok"]);
    json w = window("yat-web-1", [](const json& w) { return !w["yat_task_events"].empty(); });
    // Two texts were posted and one event came back, the one for the window's own origin.
    EXPECT_EQ(w["yat_task_events"].size(), 1u);
    settle("yat-web-1");
    EXPECT_EQ(host_.of_type("close_loading").size(), host_.received().size()) << "the host hears nothing else";
    primary_->kill();
}

TEST_F(Windows, ACancelledNavigationShowsNoErrorPageAndTheUserCloseIsToldOnce) {
    start(request({{"url", pages_.url("/slow")}, {"keep_time", -1}}));
    // Waits for the navigation to begin and not for its end, because the next request has to
    // arrive while /slow is still unanswered.
    window("yat-web-1", [](const json& w) { return !w["navigations"].empty(); });
    forward(request({{"url", pages_.url("/page")}, {"keep_time", -1}}));
    json w = window("yat-web-1", [](const json& w) { return w["navigations"].size() == 2 && loaded(w); });
    pages_.release();
    ASSERT_TRUE(desk_.wait_idle());  // the slow answer has come and changes nothing
    w = *desk_.window("yat-web-1");
    // An error page would have added a third navigation, as it does after a failed load.
    ASSERT_EQ(w["navigations"].size(), 2u) << w["navigations"].dump();
    EXPECT_EQ(w["navigations"][0]["outcome"], "cancelled");
    EXPECT_EQ(w["navigations"][1]["outcome"], "success");
    EXPECT_EQ(w["title"], "Page One");

    EXPECT_TRUE(desk_.user_close("yat-web-1")["ok"]);
    ASSERT_TRUE(eventually([&] { return host_.of_type("close_win").size() == 1; }));
    // A later window's probe follows any second close notice.
    forward(request({{"url", pages_.url("/page")}, {"win_flag", "probe"}, {"keep_time", -1}}));
    ASSERT_TRUE(desk_.wait_windows([](const json& l) { return l.size() == 1; }));
    // The label is read from the desktop, so the test does not depend on how many numbers have
    // been used.
    const std::string probe = desk_.windows()[0]["label"];
    window(probe, loaded);
    settle(probe);
    auto closes = host_.of_type("close_win");
    ASSERT_EQ(closes.size(), 1u);
    // The user closed the window, so there is no page text to pass on and both fields are empty.
    EXPECT_EQ(closes[0]["message"], "");
    EXPECT_EQ(closes[0]["content"], "");
    primary_->kill();
}

TEST_F(Windows, AnInitialRequestWhoseWindowFailsEndsTheStart) {
    // Each pair names a step that the simulated desktop makes fail, with the reason after "=", and
    // the text expected on the error output: the program's own prefix followed by that reason.
    const std::pair<const char*, const char*> cases[] = {
        {"build_window=no desktop", "无法创建网页窗口: no desktop"},
        {"with_webview=no runtime", "无法初始化 WebView2: no runtime"},
        {"show=hidden", "无法显示网页窗口: hidden"},
    };
    for (auto [fail, text] : cases) {
        // run() waits for the process to end. A start that stayed alive would hang here or receive
        // the next case as a forwarded request.
        auto out = box_.run({.args = {request({{"url", pages_.url("/page")}}).dump()},
                             .env = {{"YAT_SIM_DESKTOP_FAIL", fail}}});
        EXPECT_NE(out.exit_code, 0) << fail;
        EXPECT_NE(out.err.find(text), std::string::npos) << out.err;
    }
}

}  // namespace
}  // namespace yat::web
