#pragma once
// The web-page wallpaper's state: one record, used only on the event loop's
// thread (start-up, the watcher's passes), and the retry flag beside it that
// the error-page server's threads set and the watcher takes.
// Also what the wallpaper takes from its surroundings (the desktop's window
// tree, standard error, the clock, chance) and its timings, so tests run the
// rules on a simulated desktop in seconds.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>

#include "host_data/wallpaper_config.h"
#include "common/json.h"
#include "platform/desktop_tree.h"

namespace yat::wallpaper_web {

namespace fs = std::filesystem;

struct WallpaperRecord {
    host_data::WallpaperConfig current_config;
    fs::path config_path;
    fs::path user_asset;
    std::optional<std::string> error_url;  // set once the error-page server runs
    json::Value current_web_id;
    std::optional<platform::WindowHandle> workerw;
    std::uint64_t carousel_seconds = 0;
    std::optional<fs::file_time_type> config_mtime;
    bool error_shown = false;
    bool reloaded_after_start = false;
};

struct SharedState {
    WallpaperRecord record;  // the loop's thread only
    std::atomic<bool> retry_requested{false};
};

struct Timings {
    std::chrono::nanoseconds pass = std::chrono::seconds(1);  // one watcher pass (and carousel second)
    std::uint64_t reload_after_passes = 60;                   // the one reload after start
    std::uint64_t embed_check_every = 5;                      // passes between placement checks
    std::chrono::milliseconds embed_pause{300};               // after waking Progman
};

// The live timings; tests shorten them through the environment:
// YAT_WALLPAPER_PASS_MS, YAT_WALLPAPER_RELOAD_PASSES, YAT_WALLPAPER_EMBED_PAUSE_MS,
// YAT_WALLPAPER_EMBED_CHECK_PASSES (0: no placement checks).
Timings timings_from_environment();

struct Ports {
    platform::DesktopTree* tree = nullptr;  // null: the desktop's own
    std::ostream* err = nullptr;            // null: standard error
    std::function<std::chrono::system_clock::time_point()> now;  // empty: the system clock
    std::function<std::size_t(std::size_t)> random_index;         // [0, n); empty: seeded by the system

    platform::DesktopTree& desktop_tree() const;
    std::ostream& error_stream() const;
    std::chrono::system_clock::time_point wall_time() const;
    std::size_t pick(std::size_t n) const;
};

// The page text of `id` within `list`: the first item's path whose id equals
// it, else `default_site`, with the cache-busting time appended.
std::string page_text_of(const json::Value& id, const std::vector<host_data::WebItem>& list,
                         const std::string& default_site, std::chrono::system_clock::time_point now);

}  // namespace yat::wallpaper_web
