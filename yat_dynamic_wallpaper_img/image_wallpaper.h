#pragma once
// The image wallpaper's running core: its state, the configuration load with
// the host's one-shot commands, setting a wallpaper and recording it in
// img_playing.txt, the choice of the next image, its err.dat line, and one
// pass of the loop. The clock, the wallpaper setting and standard error are
// ports, so tests drive the rules on a fake clock.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/wallpaper_setting.h"

namespace yat::img {

struct ImgPorts {
    std::function<std::chrono::steady_clock::time_point()> monotonic_now;
    std::function<std::chrono::system_clock::time_point()> system_now;
    std::function<std::optional<std::chrono::system_clock::time_point>(const std::filesystem::path&)> modified;
    platform::WallpaperSetting* wallpaper = nullptr;
    std::ostream* err = nullptr;
};

// The live ports: the system's clocks, file times, wallpaper setting and standard error.
ImgPorts live_ports();

struct ImageWallpaperState {
    std::filesystem::path user_asset;
    std::filesystem::path root;  // replaces $AppPath
    std::filesystem::path log_path;
    std::uint8_t play_mode = 0;
    std::vector<std::string> img_dir_list;
    std::string now_img_path;
    std::uint64_t change_time = 120;
    bool play_fav[4] = {true, true, true, true};
    std::string update_type;
    std::string update_content;
    std::vector<std::string> playlist;
    std::optional<std::size_t> current;
    std::chrono::steady_clock::time_point last_switch;
};

class ImageWallpaper {
public:
    ImageWallpaper(std::filesystem::path user_asset, std::filesystem::path root, ImgPorts ports);

    // Start-up after the host data folder is known: the configuration's time,
    // then the first load (with the start image).
    void start();
    // One pass after the loop's sleep: reload on a changed file time, then
    // the automatic switch.
    void pass();

    void load_config(bool initial);
    void set_wallpaper(const std::string& path);
    void next_image();
    // The index the next switch shows (playlist not empty).
    std::size_t next_index() const;
    // "{time} [yat_dynamic_wallpaper_img] {message}" CR LF to the log.
    void log_line(std::string_view message);
    std::string expand_app_path(std::string_view text) const;

    const ImageWallpaperState& state() const { return state_; }
    std::filesystem::path config_path() const;
    std::filesystem::path playing_path() const;

private:
    void run_command();

    ImageWallpaperState state_;
    ImgPorts ports_;
    bool known_ = false;  // the last look at the configuration's time succeeded
    std::chrono::system_clock::time_point config_time_{};
};

// The host root: three levels above the executable, or the executable's own
// folder when it has no grandparent.
std::filesystem::path image_wallpaper_root(const std::filesystem::path& executable);
// <APPDATA>/yat/user_asset when its db/yat.db is a regular file, else <root>/user_asset.
std::filesystem::path image_wallpaper_user_asset(const std::optional<std::string>& appdata,
                                                 const std::filesystem::path& root);

}  // namespace yat::img
