// The built program on headless Chromium (windows on the simulated desktop):
// the page's media muted by the host's voice setting, and the error page of a
// failed placement, its buttons pressed by a script run in the page. Skipped
// where no Chromium is installed.
#include <gtest/gtest.h>

#include <filesystem>

#include "blackbox.h"
#include "page_server.h"
#include "platform/chromium/devtools_pipe.h"
#include "sim_desktop_client.h"

namespace bb = yat::blackbox;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

const char* kErrorPage =
    "<html><head><title>err</title></head><body>"
    "<button id='retry' onclick='window.pywebview.api.webapi_try_todesk()'>retry</button>"
    "<button id='close' onclick='window.pywebview.api.webapi_close()'>close</button>"
    "</body></html>";

std::string config_line(const std::string& page, int voice) {
    return R"([config])" "\r\n" R"(value={"web_list":[{"path":")" + page + R"(","id":"a"}],"now_web_id":"a","voice":)" +
           std::to_string(voice) + "}\r\n";
}

// The program on Chromium with a host folder of one page; no reload of the
// chosen page a minute after start while a slow run goes on.
class OnChromium : public ::testing::Test {
protected:
    void SetUp() override {
        if (yat::platform::chromium::find_chromium().empty()) GTEST_SKIP() << "no Chromium installed";
        box_.write_file("appdata/yat/user_asset/db/yat.db", "");
        box_.write_file("appdata/yat/user_asset/dynamic_wallpaper/html/err.html", kErrorPage);
        box_.write_file("pages/a.html", "<title>a</title><body>a</body>");
        configure(0);
    }
    void configure(int voice) { box_.write_file("appdata/yat/user_asset/dynamic_wallpaper/web_config.ini", config_line(page_, voice)); }
    bb::Process start(std::vector<std::pair<std::string, std::string>> extra = {}) {
        const std::string socket = (box_.dir() / "sim.sock").string();
        bb::Launch launch;
        launch.env = {{"APPDATA", (box_.dir() / "appdata").string()},
                      {"YAT_MUTEX_DIR", box_.dir().string()},
                      {"YAT_SIM_DESKTOP", socket},
                      {"YAT_WEBVIEW", "chromium"},
                      {"YAT_WALLPAPER_PASS_MS", "100"},
                      {"YAT_WALLPAPER_RELOAD_PASSES", "1000000"},
                      {"YAT_WALLPAPER_EMBED_PAUSE_MS", "10"}};
        launch.env.insert(launch.env.end(), extra.begin(), extra.end());
        auto program = box_.start(launch);
        EXPECT_TRUE(sim_.connect(socket)) << program.err_so_far();
        EXPECT_EQ(sim_.must({{"cmd", "engine"}})["engine"], "chromium");
        return program;
    }

    bb::Sandbox box_{bb::built_program("yat_dynamic_wallpaper_web")};
    const std::string page_ = (box_.dir() / "pages" / "a.html").string();
    yat::testing::SimDesktopClient sim_;
};

TEST_F(OnChromium, MediaThatPlaysIsMutedWhileVoiceIsBelowOne) {
    auto program = start();
    // A page's medium as it starts to play, as the page would make it.
    auto plays_muted = [&] {
        return sim_.must({{"cmd", "execute_script"}, {"label", "wallpaper"},
                          {"script", "var m = document.createElement('audio'); document.body.appendChild(m);"
                                     "m.dispatchEvent(new Event('play')); m.muted"}})["result"];
    };
    auto loaded = [&](bool muted, std::size_t navigations) {
        auto w = sim_.wait_window("wallpaper", [&](const json& w) {
            return w["muted"] == muted && w["navigations"].size() >= navigations &&
                   w["navigations"].back()["outcome"] == "success" &&
                   w["document"]["url"].get<std::string>().starts_with("file://" + page_);
        });
        EXPECT_TRUE(w) << sim_.windows().dump() << program.err_so_far();
    };
    loaded(true, 1);
    EXPECT_EQ(plays_muted(), "true");

    // The host turns the voice up: the page is loaded again and plays aloud.
    configure(1);
    loaded(false, 2);
    EXPECT_EQ(plays_muted(), "false");
    program.kill();
    program.wait();
}

TEST_F(OnChromium, TheErrorPagesRetryButtonPlacesTheWindowAndItsCloseButtonEndsTheProgram) {
    // The watcher's own placement check is kept off: once the desktop works
    // again, the retry button is to place the window.
    auto program = start({{"YAT_SIM_DESKTOP_TREE", "fail=find_window:2"}, {"YAT_WALLPAPER_EMBED_CHECK_PASSES", "1000000"}});
    auto wallpaper = [&](const std::function<bool(const json&)>& pred) {
        auto w = sim_.wait_window("wallpaper", pred);
        EXPECT_TRUE(w) << sim_.windows().dump() << program.err_so_far();
        return w.value_or(json::object());
    };
    // Pressed once the page has its buttons.
    auto press = [&](const std::string& id) { EXPECT_TRUE(sim_.click_element("wallpaper", "#" + id)) << id; };
    auto showing_error_page = [](const json& w) {
        return w["document"]["url"].get<std::string>().find("/err.html?") != std::string::npos &&
               w["desktop"]["parent_class"] != "WorkerW";
    };

    // The placement fails: the error page shows in a window of its own.
    json w = wallpaper(showing_error_page);
    const std::string error_url = w["document"]["url"];

    // Its retry button, with the desktop working again, places the window
    // and shows the chosen page.
    sim_.must({{"cmd", "tree_clear_failures"}});
    press("retry");
    w = wallpaper([&](const json& w) {
        return w["desktop"]["parent_class"] == "WorkerW" &&
               w["document"]["url"].get<std::string>().starts_with("file://" + page_) &&
               w["navigations"].back()["outcome"] != "pending";
    });
    EXPECT_EQ(w["navigations"].back()["outcome"], "success") << w["navigations"].dump();

    // Back on the error page, its close button ends the program with 0.
    sim_.must({{"cmd", "execute_script"}, {"label", "wallpaper"}, {"script", "location.href = '" + error_url + "'; null"}});
    wallpaper([&](const json& w) { return w["document"]["url"] == error_url; });
    press("close");
    auto end = program.wait();
    EXPECT_FALSE(end.timed_out);
    EXPECT_EQ(end.exit_code, 0) << end.err;
}

// The error page's close route on the port, asked for as any page could:
// an image and a fetch without CORS (a plain GET with the server's own Host
// and no Origin). Neither ends the wallpaper.
TEST_F(OnChromium, APageOfAnotherOriginCannotEndTheWallpaper) {
    auto program = start({{"YAT_SIM_DESKTOP_TREE", "fail=find_window:2"}, {"YAT_WALLPAPER_EMBED_CHECK_PASSES", "1000000"}});
    auto wallpaper = [&](const std::function<bool(const json&)>& pred) {
        auto w = sim_.wait_window("wallpaper", pred);
        EXPECT_TRUE(w) << sim_.windows().dump() << program.err_so_far();
        return w.value_or(json::object());
    };
    auto on_error_page = [](const std::string& url) {
        return [url](const json& w) { return w["document"]["url"] == url && w["navigations"].back()["outcome"] == "success"; };
    };
    json w = wallpaper([](const json& w) {
        return w["document"]["url"].get<std::string>().find("/err.html?") != std::string::npos;
    });
    const std::string error_url = w["document"]["url"];
    const std::string close = error_url.substr(0, error_url.find("/err.html")) + "/__yat_api/close";

    yat::testkit::PageServer elsewhere({{"/evil.html",
                                         "<title>evil</title><body><script>"
                                         "window.tried = 0;"
                                         "var done = function () { window.tried += 1; };"
                                         "var img = new Image(); img.onload = done; img.onerror = done; img.src = '" +
                                             close + "?img';"
                                             "fetch('" + close + "?fetch', { mode: 'no-cors' }).then(done, done);"
                                             "</script></body>"}});
    const std::string evil = "http://127.0.0.1:" + std::to_string(elsewhere.port()) + "/evil.html";
    sim_.must({{"cmd", "execute_script"}, {"label", "wallpaper"}, {"script", "location.href = '" + evil + "'; null"}});
    // Both requests were answered.
    EXPECT_TRUE(bb::eventually([&] {
        auto r = sim_.must({{"cmd", "execute_script"}, {"label", "wallpaper"}, {"script", "window.tried === 2"}});
        return r["result"] == "true";
    })) << program.err_so_far();

    // Still running: the error page loads again, and only its own button ends the program.
    sim_.must({{"cmd", "execute_script"}, {"label", "wallpaper"}, {"script", "location.href = '" + error_url + "'; null"}});
    wallpaper(on_error_page(error_url));
    EXPECT_TRUE(program.running());
    EXPECT_TRUE(bb::eventually([&] {
        auto r = sim_.must({{"cmd", "execute_script"}, {"label", "wallpaper"},
                            {"script", "var ok = !!(window.pywebview && window.pywebview.api.webapi_close);"
                                       "if (ok) setTimeout(function () { window.pywebview.api.webapi_close(); }, 0); ok"}});
        return r["result"] == "true";
    }));
    auto end = program.wait();
    EXPECT_FALSE(end.timed_out);
    EXPECT_EQ(end.exit_code, 0) << end.err;
}

}  // namespace
