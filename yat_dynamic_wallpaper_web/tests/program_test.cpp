// The built program on the simulated desktop, with a user_asset folder of the
// test's making: start with a missing, a broken and a good configuration, a
// second copy, a rewrite reaching the window, a failed placement with the
// error page and its retry, and the two ways the program ends.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "desktop_program.h"
#include "hostile_clients.h"
#include "platform/net.h"

namespace fs = std::filesystem;
namespace bb = yat::blackbox;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// A resident-memory figure of a process in MiB: "VmRSS", "VmHWM" (its peak).
long status_mib(pid_t pid, const std::string& key) {
    // The file has lines such as "VmRSS:   153600 kB". stol skips the blanks and stops at the
    // unit, and dividing by 1024 gives MiB rounded down, here 150.
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(key + ":")) return std::stol(line.substr(key.size() + 1)) / 1024;
    // Returned for an unreadable file or an absent key. It lies below any upper bound, so the
    // tests also check that the program is still running.
    return -1;
}

// Clients that each ask for one file and then take 4 KiB of the answer every
// 4 s, holding their connections, until the test ends.
class SlowReaders {
public:
    // All requests are sent before the thread starts. From then on sockets_ keeps its size and
    // belongs to the thread, so the mutex is there for the counts and the stop flag.
    SlowReaders(std::uint16_t port, std::size_t count, const std::string& request) {
        for (auto& s : yat::testkit::idle_connections(port, count)) {
            (void)yat::net::write_all(s, request);
            sockets_.push_back(std::move(s));
        }
        got_.assign(sockets_.size(), 0);
        thread_ = std::thread([this] {
            // Held through a whole round and given up only in the wait at its end, so other
            // threads see the counts as they stand between rounds.
            std::unique_lock lock(mutex_);
            while (!stop_) {
                for (std::size_t i = 0; i < sockets_.size(); ++i) {
                    char block[4096];
                    // A reader with nothing to take costs at most 100 ms, so a round over eight
                    // sockets stays under about a second before the pause.
                    auto got = yat::net::read_some(sockets_[i], block, yat::net::Clock::now() + 100ms);
                    // A timeout or a closed connection adds nothing, and the round goes on to the
                    // next reader.
                    if (got.kind == yat::net::ReadSome::Kind::Data) got_[i] += got.bytes;
                }
                ++rounds_;
                changed_.notify_all();
                // Waiting on the condition and not sleeping frees the lock for the test and lets
                // the destructor cut the pause short.
                changed_.wait_for(lock, 4s, [this] { return stop_; });  // the readers' pace
            }
        });
    }
    // The flag is set under the lock so that the thread cannot miss it between its check and its
    // wait. The lock must be released before join, since the thread needs it to leave the wait.
    ~SlowReaders() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    // Waits until every reader has taken bytes `rounds` times (or a reader took none).
    bool wait_rounds(int rounds) {
        // Counts rounds from the start, not from this call, and gives false when the patience runs
        // out first.
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, yat::testkit::patience, [&] { return rounds_ >= rounds; });
    }
    // A reader counts once it has received at least one byte in any round so far.
    std::size_t readers_with_bytes() {
        std::lock_guard lock(mutex_);
        return static_cast<std::size_t>(std::count_if(got_.begin(), got_.end(), [](auto n) { return n > 0; }));
    }

private:
    std::vector<yat::net::Socket> sockets_;
    // Bytes taken by each reader, at the same index as its socket.
    std::vector<std::size_t> got_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int rounds_ = 0;
    bool stop_ = false;
    std::thread thread_;
};

// Fixture for tests that run the real program. A test writes the configuration with config(),
// starts the program, waits in wallpaper() until the window's reported state satisfies a
// predicate, and then acts from outside: by rewriting the file, by commands to the simulated
// desktop, or by requests to the error page's server. What the program says is read from its log
// and its standard error.
class ProgramTest : public yat::testing::DesktopProgram {
protected:
    ProgramTest() : DesktopProgram("yat_dynamic_wallpaper_web") {}
    // The program starts on top of these files. err.html has a head for the script to go into,
    // which error_page() later reads the key from.
    void SetUp() override {
        with_host_database();
        write_asset("dynamic_wallpaper/html/err.html", "<html><head></head><body>err</body></html>");
        for (const char* name : {"default.html", "a.html", "b.html"}) box.write_file(std::string("pages/") + name, name);
    }
    std::string page(const std::string& name) const { return (box.dir() / "pages" / name).string(); }
    std::string file_url(const std::string& name) const { return "file://" + page(name); }
    fs::path config_path() const { return user_asset() / "dynamic_wallpaper" / "web_config.ini"; }
    void config(const std::string& value) {
        write_asset("dynamic_wallpaper/web_config.ini", "[config]\r\nvalue=" + value + "\r\n");
    }
    // The text in rest is pasted in behind the list, so it must be empty or begin with a comma:
    // `,"voice":1` gives {"web_list":[...],"voice":1}. The ids a and b are what now_web_id
    // selects.
    std::string two_pages(const std::string& rest) {
        return R"({"web_list":[{"path":")" + page("a.html") + R"(","id":"a"},{"path":")" + page("b.html") +
               R"(","id":"b"}])" + rest + "}";
    }
    // The default site is a local file, so the fallback page can be tested without a network.
    Env program_env() const override {
        return {{"YAT_WALLPAPER_DEFAULT_SITE", file_url("default.html")},
                {"YAT_WALLPAPER_PASS_MS", "100"},
                {"YAT_WALLPAPER_EMBED_PAUSE_MS", "10"}};
    }
    // The wallpaper window once `pred` holds for it.
    json wallpaper(const std::function<bool(const json&)>& pred) {
        // On a timeout the failure is recorded together with all the windows' states, and the
        // caller gets a null json.
        auto w = desk.wait_window("wallpaper", pred);
        EXPECT_TRUE(w) << desk.windows().dump();
        return w ? *w : json();
    }
    // Empty as long as nothing has navigated, so predicates may call it on a window that has just
    // appeared.
    static std::string last_navigation(const json& w) {
        return w["navigations"].empty() ? "" : w["navigations"].back()["url"].get<std::string>();
    }
    static bool embedded(const json& w) { return w["desktop"]["parent_class"] == "WorkerW"; }
    std::string log() { return error_log(); }
    // The error page once it shows, its port and the key its script sends.
    struct ErrorPage {
        std::string url;
        std::uint16_t port = 0;
        std::string key;
    };
    ErrorPage error_page() {
        // Waits for the key in the document as well as for the address, because the port and the
        // key are both taken from this one snapshot.
        json w = wallpaper([](const json& w) {
            return !w["navigations"].empty() &&
                   w["document"]["url"].get<std::string>().find("/err.html?") != std::string::npos &&
                   w["document"]["html"].get<std::string>().find("X-Yat-Key") != std::string::npos;
        });
        ErrorPage page;
        page.url = w["document"]["url"];
        // stoi reads the digits behind the last colon and stops at the slash: ":5000/err.html?1"
        // gives 5000. This needs a query without a colon.
        page.port = static_cast<std::uint16_t>(std::stoi(page.url.substr(page.url.rfind(':') + 1)));
        const std::string html = w["document"]["html"];
        // The key is what lies between this mark and the next quote. Without the mark it stays
        // empty, and the size check below fails and prints the page.
        const std::string mark = "'X-Yat-Key': '";
        if (auto at = html.find(mark); at != std::string::npos)
            page.key = html.substr(at + mark.size(), html.find('\'', at + mark.size()) - at - mark.size());
        EXPECT_EQ(page.key.size(), 32u) << html;
        return page;
    }
    // A route as the page's script asks for it (with the key), or as a page
    // elsewhere could (`key` empty).
    static std::string route(std::uint16_t port, const std::string& path, const std::string& key) {
        // With an empty key the header line is left out altogether, not sent with an empty value.
        return bb::loopback_exchange(port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                               "\r\n" + (key.empty() ? "" : "X-Yat-Key: " + key + "\r\n") +
                                               "\r\n")
            .reply;
    }

};

TEST_F(ProgramTest, AnUnreadableConfigurationIsLoggedAndTheDefaultPageShownMuted) {
    struct Row {
        const char* name;
        std::optional<std::string> file;
        std::string message;
    };
    // The second row is well-formed JSON with a value that voice does not accept. The third
    // repeats a name the configuration has no use for, which must still be refused.
    const std::vector<Row> rows = {
        {"missing", std::nullopt, "读取配置文件失败 " + config_path().string() + "："},
        {"broken", "{\"voice\":1.5}", "解析配置 JSON 失败 " + config_path().string() + "："},
        {"a key of no field given twice", "{\"x\":1,\"voice\":1,\"x\":2}",
         "解析配置 JSON 失败 " + config_path().string() + "：duplicate field `x`"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Removes the earlier row's configuration and log, so that the single line checked below
        // belongs to this run.
        fs::remove(config_path());
        fs::remove(user_asset() / "log" / "err.dat");
        if (row.file) config(*row.file);
        auto program = start();
        // Waiting for the mute as well as for visibility gives one settled snapshot for the checks
        // that follow.
        json w = wallpaper([](const json& w) { return w["visible"] == true && w["muted"] == true; });
        EXPECT_TRUE(embedded(w)) << w.dump();
        // Only the part up to the "?" is fixed; the time follows it.
        EXPECT_TRUE(w["initial_url"].get<std::string>().starts_with(file_url("default.html") + "?")) << w["initial_url"];
        EXPECT_EQ(w["title"], "yat_dynamic_wallpaper_web");
        EXPECT_EQ(w["decorations"], false);
        EXPECT_EQ(w["resizable"], false);
        EXPECT_EQ(w["skip_taskbar"], true);
        EXPECT_EQ(w["focus_on_create"], false);
        EXPECT_EQ(w["webview_data_folder"], (user_asset() / "cache" / "webview_dynamic_wallpaper").string());
        EXPECT_TRUE(fs::is_directory(user_asset() / "cache" / "webview_dynamic_wallpaper"));
        EXPECT_EQ(w["inner_size"], json({{"width", 1920}, {"height", 1080}}));
        // "2025-01-02 03:04:05 " and the reader's text, once.
        const std::string line = log();
        // The date, a blank, the time and another blank take 10 + 1 + 8 + 1 = 20 bytes, so the
        // message starts at offset 20.
        EXPECT_EQ(line.substr(20, row.message.size()), row.message) << line;
        EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
        EXPECT_NE(program.err_so_far().find(row.message), std::string::npos);
        // The next row starts a new program, which would end at once as a second copy if this one
        // were still running.
        program.kill();
        program.wait();
        desk.disconnect();
    }
}

TEST_F(ProgramTest, TheChosenPageFollowsRewritesAndASecondCopyEndsSilently) {
    config(two_pages(R"(,"now_web_id":"b","voice":1)"));
    auto program = start({{"YAT_WALLPAPER_RELOAD_PASSES", "1000000"}});
    // With voice 1 the window is not muted; the rewrite to voice 0 below has to mute it.
    json w = wallpaper([](const json& w) { return w["muted"] == false; });
    EXPECT_TRUE(w["initial_url"].get<std::string>().starts_with(file_url("b.html") + "?")) << w["initial_url"];
    EXPECT_TRUE(embedded(w));
    // The page shows from the start.
    wallpaper([&](const json& w) { return w["document"]["url"].get<std::string>().starts_with(file_url("b.html") + "?"); });

    // The second copy is pointed at a desktop socket of its own, so a clash on the first copy's
    // channel cannot be what ends it.
    auto second = box.run(launch({{"YAT_SIM_DESKTOP", (box.dir() / "second.sock").string()}}));
    EXPECT_EQ(second.exit_code, 0);
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(second.err, "");
    EXPECT_TRUE(program.running());

    // Changes the page and the sound in one rewrite, and both must reach the running window while
    // it stays embedded.
    config(two_pages(R"(,"now_web_id":"a","voice":0)"));
    w = wallpaper([&](const json& w) { return last_navigation(w).starts_with(file_url("a.html") + "?") && w["muted"] == true; });
    EXPECT_TRUE(embedded(w));

    // A half-written file changes nothing; the finished one is read.
    box.write_file("appdata/yat/user_asset/dynamic_wallpaper/web_config.ini", "[config]\r\nvalue={\"web_li");
    // The failed read must be in the log before the finished file is written; otherwise the
    // rewrite could replace the partial file before it was ever read.
    ASSERT_TRUE(bb::eventually([&] { return log().find("[重新读取配置失败] ") != std::string::npos; })) << log();
    config(two_pages(R"(,"now_web_id":"b","voice":0,"play_mode":1,"change_time":2)"));
    // The carousel: b, then a, then b again.
    wallpaper([&](const json& w) {
        const auto& navs = w["navigations"];
        // Collects one letter for each navigation to a known page. The earlier switch to a may
        // come first, so "abab" is a possible value, and only its end is checked.
        std::string seen;
        for (const auto& n : navs) {
            const std::string url = n["url"];
            if (url.starts_with(file_url("a.html"))) seen += "a";
            if (url.starts_with(file_url("b.html"))) seen += "b";
        }
        return seen.ends_with("bab");
    });
}

TEST_F(ProgramTest, AFailedPlacementShowsTheErrorPageWhoseButtonsRetryAndClose) {
    config(two_pages(R"(,"now_web_id":"a","voice":1)"));
    // The fault is set through the environment so that it is in force from the program's first
    // attempt, and it lasts until the test clears it.
    auto program = start({{"YAT_SIM_DESKTOP_TREE", "fail=find_window:2"}});
    const ErrorPage page = error_page();
    // The predicate accepts any state: this only takes a fresh snapshot.
    json w = wallpaper([](const json&) { return true; });
    // The err.html from SetUp does not contain this name, so it can only come from the inserted
    // script.
    EXPECT_NE(w["document"]["html"].get<std::string>().find("webapi_try_todesk"), std::string::npos);
    // Without a placement the window has this small size; after the retry it must fill the 1920 x
    // 1080 screen.
    EXPECT_EQ(w["inner_size"], json({{"width", 400}, {"height", 300}}));
    EXPECT_FALSE(embedded(w));
    EXPECT_NE(log().find("未找到 Progman/Program Manager 桌面窗口"), std::string::npos) << log();
    const auto port = page.port;

    // Has to come before the retry, which would otherwise meet the same fault again.
    desk.must({{"cmd", "tree_clear_failures"}});
    // 24 bytes are the 23 of the status line and its CR, which shows that the reason text ends
    // there.
    EXPECT_EQ(route(port, "/__yat_api/retry", page.key).substr(0, 24), "HTTP/1.1 204 No Content\r");
    // A retry is complete when the window is embedded and has also gone back from the error page
    // to the chosen one.
    w = wallpaper([&](const json& w) { return embedded(w) && last_navigation(w).starts_with(file_url("a.html") + "?"); });
    EXPECT_EQ(w["inner_size"], json({{"width", 1920}, {"height", 1080}}));

    // A page elsewhere cannot end the wallpaper: neither a plain GET (what
    // an <img> sends: the server's own Host, no Origin) nor one naming its
    // origin. The error page can.
    EXPECT_EQ(route(port, "/__yat_api/close", "").substr(0, 22), "HTTP/1.1 403 Forbidden");
    // This request carries the right key, so the foreign Origin alone has to get it refused.
    auto foreign = bb::loopback_exchange(port, "GET /__yat_api/close HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                                   "\r\nOrigin: http://evil.example\r\nX-Yat-Key: " + page.key +
                                                   "\r\n\r\n");
    EXPECT_EQ(foreign.reply.substr(0, 22), "HTTP/1.1 403 Forbidden");
    EXPECT_TRUE(program.running());
    EXPECT_EQ(route(port, "/__yat_api/close", page.key).substr(0, 24), "HTTP/1.1 204 No Content\r");
    auto end = program.wait();
    // Closing through the page is an ordinary end, with status 0 and not the fatal 101.
    EXPECT_EQ(end.exit_code, 0);
}

TEST_F(ProgramTest, SilentConnectionsNeverKeepTheErrorPageFromAnswering) {
    config(two_pages(R"(,"now_web_id":"a")"));
    auto program = start({{"YAT_SIM_DESKTOP_TREE", "fail=find_window:2"}, {"YAT_WALLPAPER_EMBED_CHECK_PASSES", "0"}});
    const ErrorPage page = error_page();
    // The sockets are kept in a variable because letting them go would close them and give their
    // places back.
    auto silent = yat::testkit::idle_connections(page.port, 16);
    // Each turn adds 8 more silent connections to the first 16, so 48 are held when the retry is
    // sent.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(route(page.port, "/err.html", "").substr(0, 15), "HTTP/1.1 200 OK") << i;
        // Renewed, as a client holding the places would.
        auto more = yat::testkit::idle_connections(page.port, 8);
        silent.insert(silent.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    }
    desk.must({{"cmd", "tree_clear_failures"}});
    EXPECT_EQ(route(page.port, "/__yat_api/retry", page.key).substr(0, 24), "HTTP/1.1 204 No Content\r");
    wallpaper([&](const json& w) { return embedded(w); });
}

// A page reached through another name for 127.0.0.1 (DNS rebinding) reads
// neither err.html (with the run's key) nor any other file.
TEST_F(ProgramTest, TheErrorPageServesItsFilesOnlyForItsOwnHost) {
    write_asset("dynamic_wallpaper/html/a.css", "p{}");
    config(two_pages(R"(,"now_web_id":"a")"));
    auto program = start({{"YAT_SIM_DESKTOP_TREE", "fail=find_window:2"}, {"YAT_WALLPAPER_EMBED_CHECK_PASSES", "0"}});
    const ErrorPage page = error_page();
    const std::string port = std::to_string(page.port);
    for (const char* target : {"/err.html", "/a.css"}) {
        const std::string foreign =
            bb::loopback_exchange(page.port, std::string("GET ") + target + " HTTP/1.1\r\nHost: evil.example:" + port +
                                                 "\r\n\r\n")
                .reply;
        EXPECT_EQ(foreign.substr(0, 24), "HTTP/1.1 403 Forbidden\r\n") << target;
        // The refusal itself must not give the key away either.
        EXPECT_EQ(foreign.find(page.key), std::string::npos) << target;
        // Sent without a key: files need only the right Host, while the key is for the two routes.
        const std::string own = route(page.port, target, "");
        EXPECT_EQ(own.substr(0, 17), "HTTP/1.1 200 OK\r\n") << target;
    }
    EXPECT_TRUE(program.running());
}

// Assets go out from their files: eight clients holding a 64 MiB one keep
// the program small.
TEST_F(ProgramTest, ErrorPageAssetsAreSentFromTheirFiles) {
    write_asset("dynamic_wallpaper/html/big.bin", "");
    // Grows the empty file to 64 x 1048576 = 67108864 bytes, so the test never has to hold them in
    // memory itself.
    fs::resize_file(user_asset() / "dynamic_wallpaper" / "html" / "big.bin", 64u << 20);
    config(two_pages(R"(,"now_web_id":"a")"));
    auto program = start({{"YAT_SIM_DESKTOP_TREE", "fail=find_window:2"}, {"YAT_WALLPAPER_EMBED_CHECK_PASSES", "0"}});
    const ErrorPage page = error_page();
    SlowReaders readers(page.port, 8,
                        "GET /big.bin HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(page.port) + "\r\n\r\n");
    // All eight answers must be under way together before the memory is measured.
    ASSERT_TRUE(bb::eventually([&] { return readers.readers_with_bytes() == 8; }));
    ASSERT_TRUE(readers.wait_rounds(2));  // each has come back for more
    // Eight copies in memory would take 512 MiB and even three would take 192, both past the
    // bound. VmHWM is the peak, so a short rise counts too.
    EXPECT_LT(status_mib(program.pid(), "VmHWM"), 150);
    EXPECT_TRUE(program.running());
}

// An err.html past the whole-file bound is the page's read failure, at once.
TEST_F(ProgramTest, AnErrorPageOverTheWholeFileBoundIsRefusedUnread) {
    const fs::path err_html = user_asset() / "dynamic_wallpaper" / "html" / "err.html";
    // Done before the program starts: the page exists, so the server can start, and only serving
    // the page fails.
    fs::resize_file(err_html, 256u << 20);
    config(two_pages(R"(,"now_web_id":"a")"));
    auto program = start({{"YAT_SIM_DESKTOP_TREE", "fail=find_window:2"}, {"YAT_WALLPAPER_EMBED_CHECK_PASSES", "0"}});
    // error_page() cannot be used here, because this page never arrives and so the key it waits
    // for never shows.
    const std::string shown = last_navigation(wallpaper([](const json& w) {
        return last_navigation(w).find("/err.html?") != std::string::npos;
    }));
    const std::string port = shown.substr(shown.rfind(':') + 1, shown.find('/', 7) - shown.rfind(':') - 1);
    const std::string reply =
        bb::loopback_exchange(static_cast<std::uint16_t>(std::stoi(port)),
                              "GET /err.html HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n\r\n")
            .reply;
    // The connection closes without even a status line; the reason goes to standard error, as
    // checked next.
    EXPECT_EQ(reply.size(), 0u) << reply.substr(0, 200);
    EXPECT_TRUE(bb::eventually([&] {
        return program.err_so_far().find("处理错误页本地请求失败：读取错误页资源失败 " + err_html.string() + "：") !=
               std::string::npos;
    })) << program.err_so_far();
    // The bound is below the file's own 256 MiB, so reading the page whole would exceed it.
    EXPECT_LT(status_mib(program.pid(), "VmHWM"), 200);
    EXPECT_TRUE(program.running());
}

TEST_F(ProgramTest, AWebViewThatCannotBeMadeIsFatal) {
    config(two_pages(R"(,"now_web_id":"a")"));
    struct Row {
        const char* name;
        std::vector<std::pair<std::string, std::string>> env;
        std::string fatal;  // the start of the last line
    };
    // The first row's reason is set by the test and compared to its end. The second row's comes
    // from the program, so only the beginning is fixed.
    const std::vector<Row> rows = {
        {"the engine refuses", {{"YAT_SIM_DESKTOP_FAIL", "create_webview=no web view engine"}},
         "运行网页动态壁纸失败: no web view engine\n"},
        {"no Chromium", {{"YAT_WEBVIEW", "chromium"}, {"YAT_CHROMIUM", (box.dir() / "no-chromium").string()}},
         "运行网页动态壁纸失败: "},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove(user_asset() / "log" / "err.dat");
        auto out = box.run(launch(row.env));
        EXPECT_EQ(out.exit_code, 101) << out.err;
        // What the embedding said before the engine's answer came, then the fatal line.
        const std::string last = out.err.substr(out.err.rfind('\n', out.err.size() - 2) + 1);
        // The search for the line's start began at size - 2 to pass over the closing newline. With
        // a single line it finds nothing, and npos + 1 wraps to 0, which takes the whole output.
        EXPECT_TRUE(last.starts_with(row.fatal)) << out.err;
        EXPECT_TRUE(last.ends_with("\n")) << out.err;
        // The first and last places being equal means that the fatal text is written once only.
        EXPECT_EQ(out.err.find("运行网页动态壁纸失败"), out.err.rfind("运行网页动态壁纸失败")) << out.err;
        // A web view that cannot be made must not also be logged as a page that failed to load.
        EXPECT_EQ(log().find("加载网页失败"), std::string::npos) << log();
    }
}

TEST_F(ProgramTest, ClosingTheWindowEndsTheProgram) {
    config(two_pages(R"(,"now_web_id":"a")"));
    auto program = start();
    // Waits until the window shows, so that the close goes to a program that is fully running.
    wallpaper([](const json& w) { return w["visible"] == true; });
    try {
        desk.user_close("wallpaper");
    } catch (const std::exception&) {
        // The program may end before the channel answers.
    }
    // Closing the window leaves the loop in the ordinary way, hence status 0.
    auto end = program.wait();
    EXPECT_EQ(end.exit_code, 0);
    EXPECT_FALSE(end.timed_out);
}

TEST_F(ProgramTest, ABrokenShellIsFatal) {
    config(two_pages(""));
    // Here the window itself fails, not the web view in it. Nothing else is written before that,
    // so the whole of standard error can be compared.
    auto out = box.run(launch({{"YAT_SIM_DESKTOP_FAIL", "build_window=no web view runtime"}}));
    EXPECT_EQ(out.exit_code, 101);
    EXPECT_EQ(out.err, "运行网页动态壁纸失败: no web view runtime\n");
}

}  // namespace
