/*
 * Brings the wallpaper up from process start to running loop. wallpaper_main turns away a second
 * instance, finds the user folder, reads the configuration and chooses the start page, then runs
 * the application with setup_wallpaper as its setup step. That step starts the error page's
 * server, builds the hidden window, places it and starts the watcher. One SharedState carries the
 * configuration through all of this. A bad configuration or a failed error page server is logged
 * and startup goes on, while a window or web view that cannot be made is fatal.
 */
#include "yat_dynamic_wallpaper_web/startup.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <system_error>

#include "host_data/desktop_embedding.h"
#include "host_data/error_log.h"
#include "host_data/page_address.h"
#include "host_data/user_asset.h"
#include "common/host_paths.h"
#include "common/url.h"
#include "platform/named_mutex.h"
#include "platform/process_path.h"
#include "platform/window.h"
#include "yat_dynamic_wallpaper_web/error_page_server.h"
#include "yat_dynamic_wallpaper_web/host_data_texts.h"
#include "yat_dynamic_wallpaper_web/wallpaper.h"

#ifndef YAT_WALLPAPER_DEFAULT_SITE
// The build may define another site, and the environment variable of the same name overrides
// either at run time.
#define YAT_WALLPAPER_DEFAULT_SITE "https://www.yat.example/dynamic_wallpaper/site/default/"
#endif

namespace yat::wallpaper_web {

namespace {

// What lives as long as the loop: the error page's server and the watcher.
struct Running {
    // Stays empty when the server could not start; the wallpaper then runs without an error page
    // of its own.
    std::optional<ErrorPageServer> server;
    std::shared_ptr<Wallpaper> wallpaper;
};

// The close route: the loop ends the program with 0, or, when the loop
// cannot be reached, the process ends at once.
std::function<void()> exit_with_zero(const platform::AppHandle& app) {
    // The server's callback holds the loop weakly, so it does not keep alive the loop that owns
    // the server through Running.
    return [weak = app.weak()] {
        if (auto loop = weak.lock()) {
            platform::AppHandle handle(std::move(loop));
            // The exit is posted so that it happens on the loop, not on the connection that asked.
            // A refused post falls through to the hard end below.
            if (handle.post([handle] { handle.exit(0); })) return;
        }
        // _Exit runs no destructors or exit handlers and need not flush streams, so waiting output
        // is pushed out first.
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(0);
    };
}

}  // namespace

std::string fatal_text(std::string_view error) { return "运行网页动态壁纸失败: " + std::string(error); }

std::string default_site_url() {
    // A variable that is set but empty counts as not set.
    if (const char* site = std::getenv("YAT_WALLPAPER_DEFAULT_SITE"); site && *site) return site;
    return YAT_WALLPAPER_DEFAULT_SITE;
}

fs::path config_path_of(const fs::path& user_asset) {
    return user_asset / "dynamic_wallpaper" / "web_config.ini";
}

std::string start_page_text(const host_data::WallpaperConfig& config, const std::string& default_site,
                            std::chrono::system_clock::time_point now) {
    return page_text_of(config.now_web_id, config.web_list, default_site, now);
}

std::shared_ptr<SharedState> initial_state(const fs::path& user_asset, host_data::WallpaperConfig config,
                                           std::optional<fs::file_time_type> config_mtime) {
    auto state = std::make_shared<SharedState>();
    WallpaperRecord& record = state->record;
    // Taken before the move on the next line, after which config may no longer hold its values.
    record.current_web_id = config.now_web_id;
    record.current_config = std::move(config);
    record.config_path = config_path_of(user_asset);
    record.user_asset = user_asset;
    record.config_mtime = config_mtime;
    return state;
}

// Gives null before setup has stored Running, and also between that moment and the creation of the
// wallpaper, so callers must check.
std::shared_ptr<Wallpaper> running_wallpaper(const platform::AppHandle& app) {
    auto* running = app.try_state<Running>();
    return running ? running->wallpaper : nullptr;
}

// The order matters: the server comes first so that error_url is known, the window before the
// Wallpaper that works on it, and the watcher last.
Status setup_wallpaper(platform::AppHandle& app, const WallpaperSetup& setup) {
    SharedState& state = *setup.state;
    // A copy, so the steps below keep the values read at start whatever later happens to the
    // record.
    const host_data::WallpaperConfig config = state.record.current_config;
    const fs::path user_asset = state.record.user_asset;
    const fs::path data_folder = user_asset / "cache" / "webview_dynamic_wallpaper";
    std::error_code ec;
    fs::create_directories(data_folder, ec);
    // Not fatal: the folder is still passed to the window settings and the web view is tried.
    if (ec) host_data::append_error_log(user_asset, "创建 WebView 缓存目录失败：" + ec.message());

    // Stored in the loop while still empty and filled in below; the loop's share keeps server and
    // wallpaper alive after this function returns.
    auto running = std::make_shared<Running>();
    app.loop().put_state(std::type_index(typeid(Running)), running);
    std::ostream& err = setup.ports.error_stream();
    // The flag's pointer shares ownership of the whole SharedState while pointing at its one
    // member, so the server can set it as long as it runs. The report callback refers to the error
    // stream, which must outlive the server.
    auto server = ErrorPageServer::start(
        user_asset, std::shared_ptr<std::atomic<bool>>(setup.state, &state.retry_requested), exit_with_zero(app),
        [&err](const std::string& line) {
            err << line << '\n';
            err.flush();
        });
    if (server) {
        state.record.error_url = server->url();
        running->server = std::move(*server);
    } else {
        host_data::append_error_log(user_asset, server.error());
        err << server.error() << '\n';
        err.flush();
    }

    std::string page;
    // A start address that is not accepted falls back to the default site. If that does not parse
    // either, there is nothing to show and setup fails.
    if (auto url = host_data::wallpaper_url(setup.start_url)) {
        page = *url;
    } else {
        auto site = parse_url(setup.default_site);
        if (!site) return make_error("default wallpaper URL must be valid");
        page = site->serialize();
    }

    // Used when the primary monitor cannot be determined, so the window still gets a usable size.
    host_data::MonitorRect rect{0, 0, 1920, 1080};
    if (auto monitor = host_data::primary_monitor_rect(setup.ports.desktop_tree())) rect = *monitor;

    platform::WindowSettings settings;
    settings.label = std::string(kWallpaperLabel);
    settings.url = page;
    settings.title = std::string(kWindowTitle);
    settings.decorations = false;
    settings.resizable = false;
    settings.skip_taskbar = true;
    settings.focused = false;
    // Hidden until position, size and sound are set, so it does not appear first in the wrong
    // place.
    settings.visible = false;
    settings.webview_data_folder = data_folder.string();
    auto built = platform::window_shell(app).build_window(settings);
    if (!built) return Error{built.failure()};
    platform::Window& window = **built;
    // The engine makes the web view after the window; one that cannot be
    // made ends the program like a window that cannot be built.
    auto no_webview = [weak = app.weak(), err = &err](const std::string& error) {
        *err << fatal_text(error) << '\n';
        err->flush();
        if (auto loop = weak.lock()) platform::AppHandle(std::move(loop)).exit(kFatalExitCode);
    };
    // The first callback has nothing to do; the call is made for no_webview, which hears of a
    // failure that comes after this function has moved on.
    if (auto st = window.with_webview([](platform::WebView&) {}, no_webview); !st) return st;
    (void)window.set_outer_position({static_cast<double>(rect.left), static_cast<double>(rect.top), true});
    (void)window.set_inner_size({static_cast<double>(rect.width), static_cast<double>(rect.height), true});

    running->wallpaper =
        std::make_shared<Wallpaper>(app, setup.state, setup.ports, setup.timings, setup.default_site);
    Wallpaper& wallpaper = *running->wallpaper;
    wallpaper.set_page_muted(window, config.voice);
    (void)window.show();

    // Placement comes before the watcher, so the window has been put in place once before the file
    // is followed. A watcher that cannot start makes the setup fail.
    wallpaper.place_at_start(window);
    return wallpaper.start_watcher();
}

int wallpaper_main() {
    auto mutex = platform::NamedMutex::create(kMutexName);
    // The mutex lives in this function and so marks the instance until it returns. When it cannot
    // be created at all, startup continues without the single-instance rule.
    if (mutex && mutex->already_existed()) return 0;

    auto exe = platform::executable_path();
    std::optional<fs::path> exe_path;
    // An unknown executable path stays empty and is passed on, leaving resolve_user_asset to work
    // with APPDATA and whatever root there is.
    if (exe) exe_path = *exe;
    std::optional<fs::path> root;
    if (auto r = host_root_folder(exe_path)) root = fs::path(*r);
    const fs::path user_asset = host_data::resolve_user_asset(process_environment()("APPDATA"), root);

    const fs::path config_path = config_path_of(user_asset);
    host_data::WallpaperConfig config;
    if (auto read = host_data::read_wallpaper_config(config_path)) {
        config = std::move(*read);
    } else {
        // After this config keeps its default values, and the start page is chosen from those.
        const std::string text = config_failure_text(read.failure());
        host_data::append_error_log(user_asset, text);
        std::cerr << text << '\n';
        std::cerr.flush();
    }
    std::optional<fs::file_time_type> mtime;
    std::error_code ec;
    if (auto t = fs::last_write_time(config_path, ec); !ec) mtime = t;

    WallpaperSetup setup;
    setup.default_site = default_site_url();
    // Must come before the next line, which moves config into the shared state.
    setup.start_url = start_page_text(config, setup.default_site, std::chrono::system_clock::now());
    setup.state = initial_state(user_asset, std::move(config), mtime);
    setup.timings = timings_from_environment();

    auto fatal = [](const std::string& error) {
        std::cerr << fatal_text(error) << '\n';
        std::cerr.flush();
        return kFatalExitCode;
    };
    // setup is captured by copy, but its state pointer leads to the same SharedState that manage
    // receives.
    auto app = platform::AppBuilder::default_builder()
                   .manage(setup.state)
                   .setup([setup](platform::AppHandle& handle) { return setup_wallpaper(handle, setup); })
                   .build({"com.yat.dynamic-wallpaper-web", "雅特助理网页桌面", "1.1.0"});
    if (!app) return fatal(app.error());
    auto ran = app->run({});
    return fatal(ran.error());
}

}  // namespace yat::wallpaper_web
