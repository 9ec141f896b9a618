// Black-box tests of yat_web with real pages: the built program on headless
// Chromium (windows on the simulated desktop), pages from loopback servers,
// the host's callback listener on loopback. Skipped where no Chromium is
// installed.
#include <httplib.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>

#include <nlohmann/json.hpp>

#include "host_listener.h"
#include "platform/chromium/devtools_pipe.h"
#include "testing/blackbox.h"
#include "testing/page_server.h"
#include "testing/sim_desktop_client.h"

namespace yat::web {
namespace {

using namespace std::chrono_literals;
using namespace blackbox;
using nlohmann::json;

constexpr std::uint16_t kPort = 47653;

// A page that uses every kind of request the token rules speak of, and says
// so to the host once all of them are done.
const char* kRichPage = R"(<html><head><title>Rich</title>
<link rel="stylesheet" href="/style.css">
<script type="module" src="/main.mjs"></script>
</head><body>
<p class="styled">text</p>
<img src="/plain.png" srcset="/wide.png 2x">
<iframe src="/inner.html"></iframe>
<script>
  Promise.all([
    new Promise(function (r) { window.addEventListener('load', r); }),
    fetch('/data.json').then(function (r) { return r.text(); }),
    document.fonts.load('16px Special').catch(function () {})
  ]).then(function () { window.pywebview.api.webapi_msg('rich_done', '', ''); });
</script></body></html>)";

const char* kStyle = R"(@font-face { font-family: Special; src: url(/special.woff); }
.styled { font-family: Special; background: url(/back.png); })";

// Pages of one origin; the other origin is the same server under "localhost".
struct Site {
    testkit::PageServer server{
        {
            {"/hello",
             "<html><head><title>Hello</title></head><body style='background:#2a6;color:#fff;font:40px sans-serif'>"
             "<h1>Hello from a real page</h1><script>"
             "window.addEventListener('load', function () {"
             "  window.pywebview.api.webapi_msg(' greeting ', 42, {a: [1, 2]});"
             "  setTimeout(function () { document.title = 'Retitled by script'; }, 50);"
             "});</script></body></html>"},
            {"/rich", kRichPage},
            {"/style.css", kStyle, "text/css"},
            {"/main.mjs", "import { n } from './dep.mjs'; window.moduleValue = n;", "text/javascript"},
            {"/dep.mjs", "export const n = 7;", "text/javascript"},
            {"/inner.html", "<p>inner</p>"},
            {"/data.json", "{}", "application/json"},
            {R"(/(plain|wide|back)\.png)", "png", "image/png"},
            {"/special.woff", "woff", "font/woff"},
            {"/tasks",
             "<html><body><script>"
             "window.taskEvents = [];"
             "window.addEventListener('yat-task', function (e) { window.taskEvents.push(e.data); });"
             "window.chrome.webview.postMessage(JSON.stringify({type: 'get_tasks', content: null}));"
             "</script><iframe id='f'></iframe></body></html>"},
            {"/foreign",
             "<html><body><script>"
             "window.chrome.webview.postMessage(JSON.stringify({type: 'get_tasks', content: null}));"
             "window.pywebview.api.webapi_msg('from_frame', location.origin, '');"
             "</script></body></html>"},
            // Pages of one title, each telling the host when it has loaded.
            {R"(/same/\d)",
             "<html><head><title>Same</title></head><body><script>"
             "window.addEventListener('load', function () {"
             "  window.pywebview.api.webapi_msg('same_loaded', location.pathname, ''); });"
             "</script></body></html>"},
        },
        [this](httplib::Server& s) {
            s.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
                res.status = 404;
                res.set_content("<html><head><title>Not here</title></head><body>the server's own</body></html>",
                                "text/html");
            });
            s.Get("/hop", [this](const httplib::Request&, httplib::Response& res) {
                res.set_redirect(other_origin("/landing"));
            });
            s.Get("/landing", [](const httplib::Request&, httplib::Response& res) {
                res.set_content("<title>Landed</title>", "text/html");
            });
        }};

    std::string url(const std::string& path) const { return server.url(path); }
    std::string other_origin(const std::string& path) const {
        return "http://localhost:" + std::to_string(server.port()) + path;
    }
    // Path and token header of each request.
    std::vector<std::pair<std::string, std::string>> requests() {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& r : server.requests()) out.emplace_back(r.path, r.header_or("token", "<none>"));
        return out;
    }
};

// Processes whose command line names `needle` (the browser's profile folder).
std::vector<int> processes_naming(const std::string& needle) {
    std::vector<int> out;
    DIR* proc = opendir("/proc");
    if (!proc) return out;
    while (dirent* e = readdir(proc)) {
        int pid = std::atoi(e->d_name);
        if (pid <= 0) continue;
        std::ifstream f(std::string("/proc/") + e->d_name + "/cmdline", std::ios::binary);
        std::string cmd((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        if (cmd.find(needle) != std::string::npos) out.push_back(pid);
    }
    closedir(proc);
    return out;
}

class RealPages : public ::testing::Test {
protected:
    PortGuard guard_{kPort};
    Sandbox box_{built_program("yat_web")};
    Site site_;
    HostListener host_;
    testing::SimDesktopClient desk_;
    std::optional<Process> primary_;

    void SetUp() override {
        if (platform::chromium::find_chromium().empty()) GTEST_SKIP() << "no Chromium installed";
        ASSERT_TRUE(port_becomes_free(kPort));
    }
    void TearDown() override {
        if (primary_) primary_->kill();
    }

    std::string socket_path() const { return (box_.dir() / "desk.sock").string(); }

    json request(json fields) {
        json r = {{"win_flag", "a"}, {"callback_port", host_.port}, {"callback_id", "cb"},
                  {"callback_secret", "s3"}, {"keep_time", -1}, {"width", 640}, {"height", 400}};
        for (auto& [k, v] : fields.items()) r[k] = v;
        return r;
    }
    void start(const json& first) {
        primary_.emplace(box_.start({.args = {first.dump()},
                                     .env = {{"YAT_SIM_DESKTOP", socket_path()}, {"YAT_WEBVIEW", "chromium"}}}));
        ASSERT_TRUE(desk_.connect(socket_path())) << primary_->err_so_far();
        ASSERT_EQ(desk_.must({{"cmd", "engine"}})["engine"], "chromium");
    }
    void forward(const json& req) {
        auto out = box_.run({.args = {req.dump()}});
        ASSERT_EQ(out.exit_code, 0) << out.err;
    }
    json window(const std::string& label, const std::function<bool(const json&)>& pred) {
        auto w = desk_.wait_window(label, pred);
        EXPECT_TRUE(w) << "window " << label << " never got there; windows: " << desk_.windows().dump();
        return w.value_or(json::object());
    }
    json run(const std::string& label, const std::string& script) { return desk_.run_script(label, script); }
    bool notices(const std::string& type, size_t n) {
        return eventually([&] { return host_.of_type(type).size() >= n; });
    }
};

TEST_F(RealPages, ThePageScriptPostsToTheHostAndRetitlesTheWindow) {
    start(request({{"url", site_.url("/hello")}}));
    ASSERT_TRUE(notices("greeting", 1)) << primary_->err_so_far();
    // The page's own script, through the bridge: trimmed, numbers as text,
    // objects as JSON, the notice line exactly as the host reads it.
    std::string line;
    for (const auto& l : host_.received()) {
        if (l.find("greeting") != std::string::npos) line = l;
    }
    EXPECT_EQ(line,
              R"({"callback_secret":"s3","callback_id":"cb","window_id":"yat-web-1","msg_type":"greeting","message":"42","content":"{\"a\":[1,2]}"})"
              "\n");
    window("yat-web-1", [](const json& w) { return w["title"] == "Retitled by script"; });
    ASSERT_TRUE(notices("close_loading", 1));

    // pywebviewready fires in the microtask after the bridge script, with
    // webapi_msg in place: a frame made by a running script shows it.
    run("yat-web-1",
        "var f = document.createElement('iframe'); document.body.appendChild(f); var inner = f.contentWindow;"
        "window.ready = []; inner.addEventListener('pywebviewready', function () {"
        "  window.ready.push(typeof inner.pywebview.api.webapi_msg); }); null");
    EXPECT_EQ(run("yat-web-1", "window.ready"), json::array({"function"}));

    // The page renders at the window's inner size.
    std::string png = (box_.dir() / "page.png").string();
    desk_.must({{"cmd", "capture_page"}, {"label", "yat-web-1"}, {"path", png}});
    std::ifstream f(png, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_GE(bytes.size(), 24u);
    EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    auto be32 = [&](size_t at) {
        return (static_cast<unsigned char>(bytes[at]) << 24) | (static_cast<unsigned char>(bytes[at + 1]) << 16) |
               (static_cast<unsigned char>(bytes[at + 2]) << 8) | static_cast<unsigned char>(bytes[at + 3]);
    };
    EXPECT_EQ(be32(16), 640u);
    EXPECT_EQ(be32(20), 400u);
    EXPECT_EQ(host_.of_type("close_loading").size(), 1u) << "one per navigation";
}

TEST_F(RealPages, TokenRulesOverEveryKindOfRequestAndAcrossARedirect) {
    // Only the first request of the navigation carries the token.
    start(request({{"url", site_.url("/rich")}, {"token", "tk"}, {"token_on_subrequests", false}}));
    ASSERT_TRUE(notices("rich_done", 1)) << primary_->err_so_far();
    auto seen = site_.requests();
    std::set<std::string> paths;
    for (const auto& [path, token] : seen) paths.insert(path);
    for (const char* p : {"/rich", "/style.css", "/main.mjs", "/dep.mjs", "/inner.html", "/data.json",
                          "/back.png", "/special.woff"}) {
        EXPECT_TRUE(paths.count(p)) << p << " was never requested";
    }
    EXPECT_TRUE(paths.count("/plain.png") || paths.count("/wide.png")) << "the srcset image";
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0], (std::pair<std::string, std::string>{"/rich", "tk"}));
    for (size_t i = 1; i < seen.size(); ++i) EXPECT_EQ(seen[i].second, "<none>") << seen[i].first;
    EXPECT_EQ(run("yat-web-1", "window.moduleValue"), 7);

    // With token_on_subrequests every request carries it.
    site_.server.forget();
    forward(request({{"win_flag", "b"}, {"new_window", true}, {"url", site_.url("/rich")}, {"token", "all"}}));
    ASSERT_TRUE(notices("rich_done", 2));
    seen = site_.requests();
    ASSERT_GE(seen.size(), 8u);
    for (const auto& [path, token] : seen) {
        // The browser asks for the first window's icon whenever it likes.
        if (path != "/favicon.ico") {
            EXPECT_EQ(token, "all") << path;
        }
    }

    // A redirect to another origin: the first hop only.
    site_.server.forget();
    forward(request({{"win_flag", "c"}, {"new_window", true}, {"url", site_.url("/hop")}, {"token", "hop"},
                     {"token_on_subrequests", false}}));
    window("yat-web-3", [](const json& w) { return w["title"] == "Landed"; });
    seen = site_.requests();
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[0], (std::pair<std::string, std::string>{"/hop", "hop"}));
    EXPECT_EQ(seen[1], (std::pair<std::string, std::string>{"/landing", "<none>"}));
}

TEST_F(RealPages, TaskRepliesReachThePageButNotFromAForeignFrame) {
    start(request({{"url", site_.url("/tasks")}}));
    ASSERT_TRUE(notices("close_loading", 1));
    ASSERT_TRUE(eventually([&] { return run("yat-web-1", "window.taskEvents.length") == 1; }));
    EXPECT_EQ(run("yat-web-1", "window.taskEvents[0].type"), "tasks");

    // A frame of another origin posts the same task message: it is no task
    // message (the source is the calling frame's own address), and what it
    // posts through the bridge reaches the host.
    run("yat-web-1", "document.getElementById('f').src = '" + site_.other_origin("/foreign") + "'; null");
    ASSERT_TRUE(notices("from_frame", 1));
    EXPECT_EQ(host_.of_type("from_frame")[0]["message"], "http://localhost:" + std::to_string(site_.server.port()));
    EXPECT_EQ(run("yat-web-1", "window.taskEvents.length"), 1);
}

TEST_F(RealPages, AFailedLoadShowsTheErrorPageWhoseButtonRetries) {
    const std::uint16_t port = unused_port();  // nothing listens there
    start(request({{"url", "http://127.0.0.1:" + std::to_string(port) + "/"}}));
    ASSERT_TRUE(notices("close_loading", 1));
    window("yat-web-1", [](const json& w) { return w["title"] == "页面加载失败"; });
    // The title stands before the body: the button is pressed once it is there.
    ASSERT_TRUE(desk_.click_element("yat-web-1", "button"));
    ASSERT_TRUE(notices("close_loading", 2)) << "the retry navigates again";
    json w = window("yat-web-1", [](const json& w) {
        return w["navigations"].size() >= 3 && w["navigations"].back()["outcome"] != "pending";
    });
    EXPECT_EQ(w["navigations"][2]["outcome"], "failed");
}

TEST_F(RealPages, AReusedWindowFollowsItsNewPageWhoseTitleIsTheSameAsBefore) {
    start(request({{"url", site_.url("/same/1")}}));
    window("yat-web-1", [](const json& w) { return w["title"] == "Same"; });
    // The reuse retitles the window "yat_web" until the new page reports its
    // title, the same text as the page before.
    forward(request({{"url", site_.url("/same/2")}}));
    ASSERT_TRUE(notices("same_loaded", 2));
    // The title report comes before the load event's message.
    EXPECT_EQ(desk_.window("yat-web-1").value_or(json::object())["title"], "Same");
}

TEST_F(RealPages, AWindowReusedBeforeItsFirstPageLoadedShowsTheErrorPageOfAFailedPage) {
    // The first page does not answer; the reuse comes while the window's page
    // is still being made.
    start(request({{"url", site_.url("/slow")}}));
    forward(request({{"url", site_.url("/missing")}}));
    json w = window("yat-web-1", [](const json& w) { return w["title"] == "页面加载失败"; });
    const json& navigations = w["navigations"];
    auto missing = std::find_if(navigations.rbegin(), navigations.rend(),
                                [&](const json& n) { return n["url"] == site_.url("/missing"); });
    ASSERT_NE(missing, navigations.rend()) << navigations.dump();
    EXPECT_EQ((*missing)["outcome"], "failed") << navigations.dump();
    EXPECT_EQ(navigations.back()["url"], "about:string") << navigations.dump();
}

TEST_F(RealPages, AStartWhileTheEndingPrimaryShutsItsBrowserDownBecomesThePrimary) {
    // A parent the test ends: the primary decides to end at its next watch
    // pass, then shuts its browser down, which takes a while.
    const pid_t parent = ::fork();
    ASSERT_GE(parent, 0);
    if (parent == 0) {
        ::pause();
        ::_exit(0);
    }
    start(request({{"url", site_.url("/hello")}, {"parent_pid", parent}}));
    ASSERT_TRUE(notices("close_loading", 1));
    ::kill(parent, SIGKILL);
    ::waitpid(parent, nullptr, 0);

    // Starts one after another: each is carried out by the old primary, until
    // one becomes the new primary. None may meet a port that answers nothing.
    std::optional<Process> next_primary;
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    for (int i = 0; !next_primary && std::chrono::steady_clock::now() < deadline; ++i) {
        const std::string socket = (box_.dir() / ("next" + std::to_string(i) + ".sock")).string();
        Process next = box_.start({.args = {request({{"url", site_.url("/hello")}}).dump()},
                                   .env = {{"YAT_SIM_DESKTOP", socket}, {"YAT_WEBVIEW", "chromium"}}});
        ASSERT_TRUE(eventually([&] { return !next.running() || std::filesystem::exists(socket); }, 60s));
        if (std::filesystem::exists(socket)) {
            next_primary.emplace(std::move(next));
            testing::SimDesktopClient desk;
            ASSERT_TRUE(desk.connect(socket));
            EXPECT_TRUE(desk.wait_window("yat-web-1", [](const json&) { return true; }))
                << "the new primary opens its window";
            break;
        }
        Outcome out = next.wait();
        // A start whose request was read just before the primary decided to
        // end is told so; the next one may become the primary.
        if (out.exit_code == 4 && out.err == "yat_web: 主实例正在退出\n") continue;
        ASSERT_EQ(out.exit_code, 0) << "start " << i << ": " << out.err;
    }
    ASSERT_TRUE(next_primary) << "no start became the primary";
    Outcome old = primary_->wait();
    EXPECT_EQ(old.exit_code, 0) << old.err;
    next_primary->kill();
}

TEST_F(RealPages, AnEngineThatDiesFailsNavigationsAndNoneOutlivesTheProgram) {
    start(request({{"url", site_.url("/hello")}}));
    ASSERT_TRUE(notices("greeting", 1));
    ASSERT_TRUE(notices("close_loading", 1));
    json engine = desk_.must({{"cmd", "engine"}});
    std::string profile = engine["profile"];

    // The page's renderer crashes: the next navigation fails instead of hanging.
    desk_.must({{"cmd", "engine_crash"}, {"label", "yat-web-1"}, {"what", "page"}});
    forward(request({{"url", site_.url("/hello")}}));
    ASSERT_TRUE(notices("close_loading", 2));
    window("yat-web-1", [](const json& w) {
        auto& n = w["navigations"];
        return n.size() >= 2 && n[1]["outcome"] != "pending";
    });
    EXPECT_EQ(host_.of_type("greeting").size(), 1u);

    // The whole browser dies: the window's next navigation fails too.
    desk_.must({{"cmd", "engine_crash"}, {"what", "browser"}});
    forward(request({{"url", site_.url("/hello")}}));
    ASSERT_TRUE(notices("close_loading", 3));
    EXPECT_EQ(host_.of_type("greeting").size(), 1u);

    // The program is killed: nothing of its browser stays behind.
    primary_->kill(9);
    primary_->wait();
    EXPECT_TRUE(eventually([&] { return processes_naming(profile).empty(); }))
        << "left behind: " << processes_naming(profile).size();
    // Its temporary profile is left; the next program's browser removes it.
    EXPECT_TRUE(std::filesystem::exists(profile));
    start(request({{"url", site_.url("/hello")}}));
    ASSERT_TRUE(notices("greeting", 2));
    EXPECT_FALSE(std::filesystem::exists(profile));
    EXPECT_NE(desk_.must({{"cmd", "engine"}})["profile"], profile);
}

}  // namespace
}  // namespace yat::web
