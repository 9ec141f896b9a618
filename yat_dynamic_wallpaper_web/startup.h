#pragma once
// Start-up of the web-page wallpaper: one running copy, the host data folder,
// the first configuration and page, then the window shell with the setup
// hook that starts the error-page server, builds the wallpaper window,
// places it behind the desktop icons and starts the watcher.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "host_data/wallpaper_config.h"
#include "common/result.h"
#include "platform/shell.h"
#include "yat_dynamic_wallpaper_web/wallpaper_state.h"

namespace yat::wallpaper_web {

inline constexpr std::string_view kMutexName = "Local\\yat_dynamic_wallpaper_web_vantu_single_instance";
inline constexpr std::string_view kWindowTitle = "yat_dynamic_wallpaper_web";

// A shell, window or web view that cannot be made: "运行网页动态壁纸失败: {error}"
// on standard error and this status.
inline constexpr int kFatalExitCode = 101;
std::string fatal_text(std::string_view error);

// The page shown when no configured page is chosen: the build's setting, or
// YAT_WALLPAPER_DEFAULT_SITE in tests.
std::string default_site_url();

// <user_asset>/dynamic_wallpaper/web_config.ini
std::filesystem::path config_path_of(const std::filesystem::path& user_asset);

// The first page's text: the path of the first item whose id is the
// configuration's `now_web_id`, else the default site, with the time appended.
std::string start_page_text(const host_data::WallpaperConfig& config, const std::string& default_site,
                            std::chrono::system_clock::time_point now);

// The shared state of a run, as start-up builds it.
std::shared_ptr<SharedState> initial_state(const std::filesystem::path& user_asset,
                                           host_data::WallpaperConfig config,
                                           std::optional<std::filesystem::file_time_type> config_mtime);

struct WallpaperSetup {
    std::string start_url;  // a page text with its time number
    std::shared_ptr<SharedState> state;
    Ports ports;
    Timings timings;
    std::string default_site;
};

// The shell's setup hook: runs once on the loop's thread before anything else.
Status setup_wallpaper(platform::AppHandle& app, const WallpaperSetup& setup);

class Wallpaper;
// The wallpaper the setup hook started on this loop, if any.
std::shared_ptr<Wallpaper> running_wallpaper(const platform::AppHandle& app);

// The whole program; returns its exit status when it ends without the loop
// (a second copy, a fatal error).
int wallpaper_main();

}  // namespace yat::wallpaper_web
