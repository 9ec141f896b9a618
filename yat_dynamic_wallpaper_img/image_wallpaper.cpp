/*
 * Keeps the desktop wallpaper in step with a config file and a playlist built from it. start()
 * loads the config and puts up a first image; pass() is meant to be called repeatedly after that,
 * reloading when the file's time changes and switching images when the interval has run out. Each
 * successful load rebuilds the playlist and then carries out the command found in the config. All
 * image changes go through set_wallpaper(), which also updates the current index, the record of
 * the playing image and the interval's start. Clocks, file times and the desktop setting are
 * reached through ports_.
 */
#include "yat_dynamic_wallpaper_img/image_wallpaper.h"

#include <unordered_set>
#include <iostream>
#include <system_error>

#include "host_data/error_log.h"
#include "host_data/user_asset.h"
#include "host_data/wallpaper_config.h"
#include "common/host_paths.h"
#include "common/text.h"
#include "platform/file.h"
#include "platform/files.h"
#include "yat_dynamic_wallpaper_img/img_config.h"
#include "yat_dynamic_wallpaper_img/playlist.h"

namespace yat::img {

namespace fs = std::filesystem;

ImgPorts live_ports() {
    ImgPorts p;
    // Intervals are measured on the steady clock, so setting the system time neither triggers nor
    // delays a switch. The system clock serves log times and the pick in play mode 2.
    p.monotonic_now = [] { return std::chrono::steady_clock::now(); };
    p.system_now = [] { return std::chrono::system_clock::now(); };
    p.modified = [](const fs::path& path) -> std::optional<std::chrono::system_clock::time_point> {
        auto t = platform::modification_time(path);
        if (!t) return std::nullopt;
        return *t;
    };
    p.wallpaper = &platform::native_wallpaper_setting();
    p.err = &std::cerr;
    return p;
}

fs::path image_wallpaper_root(const fs::path& executable) {
    // Close to the root, the executable's own folder stands in.
    return host_root_of(executable).value_or(executable.parent_path());
}

// The folder under appdata is chosen only when it already holds db/yat.db; otherwise the one under
// the root is returned without a check that it exists. The error code makes an unreadable path
// count as absent instead of throwing.
fs::path image_wallpaper_user_asset(const std::optional<std::string>& appdata, const fs::path& root) {
    if (appdata) {
        fs::path candidate = host_data::appdata_user_asset(*appdata);
        std::error_code ec;
        if (fs::is_regular_file(candidate / "db" / "yat.db", ec)) return candidate;
    }
    return root / "user_asset";
}

ImageWallpaper::ImageWallpaper(fs::path user_asset, fs::path root, ImgPorts ports) : ports_(std::move(ports)) {
    state_.user_asset = std::move(user_asset);
    state_.root = std::move(root);
    // Reads the member, because the parameter has been moved from by now.
    state_.log_path = host_data::error_log_path(state_.user_asset);
    state_.last_switch = ports_.monotonic_now();
}

fs::path ImageWallpaper::config_path() const { return state_.user_asset / "dynamic_wallpaper" / "img_config.ini"; }
fs::path ImageWallpaper::playing_path() const { return state_.user_asset / "dynamic_wallpaper" / "img_playing.txt"; }

std::string ImageWallpaper::expand_app_path(std::string_view text) const {
    return yat::expand_app_path(trim_white_space(text), path_into_string(state_.root));
}

void ImageWallpaper::log_line(std::string_view message) {
    std::ostream& err = ports_.err ? *ports_.err : std::cerr;
    std::string line = host_data::format_local_time(ports_.system_now()) + " [yat_dynamic_wallpaper_img] ";
    line += message;
    line += "\r\n";
    std::error_code ec;
    fs::create_directories(state_.log_path.parent_path(), ec);
    // Logging must not stop the wallpaper work, so a log that cannot be written is reported on the
    // error stream and the caller carries on.
    if (ec) {
        err << line << '\n' << std::flush;
        return;
    }
    if (platform::SystemError why; !platform::append_file(state_.log_path, line, &why)) {
        err << "cannot write " << path_into_string(state_.log_path) << ": " << why.text << '\n' << std::flush;
    }
}

void ImageWallpaper::start() {
    // The time is taken before the file is read, so an edit made during the load shows a different
    // time on the next pass and is picked up then.
    auto t = ports_.modified(config_path());
    known_ = t.has_value();
    if (t) config_time_ = *t;
    load_config(true);
}

void ImageWallpaper::pass() {
    auto t = ports_.modified(config_path());
    // Any difference counts, even an older time, as when a backup is restored. A file that appears
    // or disappears is a change too, and known_ makes sure that a missing file causes one load
    // rather than one on every pass.
    bool changed = t ? (!known_ || *t != config_time_) : known_;
    if (changed) {
        known_ = t.has_value();
        if (t) config_time_ = *t;
        load_config(false);
    }
    if (state_.play_mode != 0 && !state_.playlist.empty()) {
        auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(ports_.monotonic_now() - state_.last_switch);
        // The sign is tested before the cast, which would turn a negative count into a huge one.
        // Elapsed time is cut to whole seconds: with a change_time of 60, 59.9 seconds count as 59
        // and the image stays.
        if (elapsed.count() >= 0 && static_cast<std::uint64_t>(elapsed.count()) >= state_.change_time) {
            std::string path = state_.playlist[next_index()];
            set_wallpaper(path);
        }
    }
}

void ImageWallpaper::load_config(bool initial) {
    const fs::path path = config_path();
    auto config = read_img_config(path);
    // Nothing in state_ has been touched yet, so after a failed read the former settings and
    // playlist stay in use.
    if (!config) {
        log_line("config: " + path_into_string(path) + " (" + config.error() + ")");
        return;
    }
    state_.play_mode = config->play_mode;
    state_.img_dir_list = config->img_dir_list;
    state_.now_img_path = config->now_img_path;
    state_.change_time = config->change_time;
    // Index 0 switches the images from img_dir_list on or off; 1 to 3 stand for the three
    // favorites files.
    for (int i = 0; i < 4; ++i) state_.play_fav[i] = config->play_fav[i];
    state_.update_type = config->update_type;
    state_.update_content = config->update_content;

    auto log = [this](const std::string& m) { log_line(m); };
    std::vector<std::string> list0;
    for (const std::string& item : state_.img_dir_list) {
        std::string p = expand_app_path(item);
        std::error_code ec;
        const fs::path source = path_of_text(p);
        // A NUL would cut the path short for the system: such an item names nothing.
        if (p.find('\0') == std::string::npos && fs::is_directory(source, ec)) {
            scan_images(source, list0, log);
        } else if (is_image_file(source)) {
            list0.push_back(p);
        } else if (!trim_white_space(item).empty()) {
            // Blank items are passed over without a log line.
            log_line("image source unavailable: " + utf8_lossy(p));
        }
    }
    auto expand = [this](std::string_view line) { return expand_app_path(line); };
    std::vector<std::string> favorites[4];
    // All three lists are read whatever their switches say, because a list that is off is still
    // needed below to take its images out.
    for (int n = 1; n <= 3; ++n) {
        fs::path file = state_.user_asset / "dynamic_wallpaper" / ("img_fav" + std::to_string(n) + "_list.txt");
        favorites[n] = read_favorite_list(file, expand, log);
    }
    std::vector<std::string> merged = state_.play_fav[0] ? list0 : std::vector<std::string>{};
    // The order of the lists matters: one that is on adds its images, one that is off removes them
    // from what has been gathered so far. With a.jpg in all three and only list 2 off, it is
    // added, removed and then added again by list 3.
    for (int n = 1; n <= 3; ++n) {
        if (state_.play_fav[n]) {
            merged.insert(merged.end(), favorites[n].begin(), favorites[n].end());
        } else {
            if (favorites[n].empty()) continue;
            std::unordered_set<std::string> excluded;
            for (const std::string& p : favorites[n]) excluded.insert(lower_key(p));
            std::erase_if(merged, [&](const std::string& p) { return excluded.count(lower_key(p)) > 0; });
        }
    }
    // Every path here was found an image file during this load.
    state_.playlist = normalize_playlist(std::move(merged), ImageCheck::Checked);
    // Drops an index that lies past the end of the new list; ordered play then begins again at the
    // front.
    if (state_.current && *state_.current >= state_.playlist.size()) state_.current.reset();
    // A reload restarts the interval even when no image is set, so the new settings get a full
    // change_time first.
    state_.last_switch = ports_.monotonic_now();

    if (initial) {
        bool started = false;
        auto playing = platform::read_file(playing_path());
        // The image recorded as playing comes back even if it is not in the playlist; the first
        // playlist item is used when the record is missing, is not valid UTF-8 or does not name an
        // image.
        if (playing && is_valid_utf8(*playing)) {
            std::string p = expand_app_path(*playing);
            if (is_image_file(path_of_text(p))) {
                set_wallpaper(p);
                started = true;
            }
        }
        if (!started && !state_.playlist.empty()) set_wallpaper(std::string(state_.playlist.front()));
    }
    // Comes last because the commands work on the rebuilt playlist and may replace the image just
    // set.
    run_command();
}

// Changes made to the playlist here live in memory only; the next successful load builds it anew
// from the config and the favorites files.
void ImageWallpaper::run_command() {
    const std::string command(trim_white_space(state_.update_type));
    const std::size_t n = state_.playlist.size();
    if (command.empty()) return;
    if (command == "pre") {
        if (n == 0) return;
        std::size_t c = state_.current.value_or(0);
        // Adding n first keeps the unsigned value from dropping below zero: from index 0 of 5 the
        // result is 4. With no current image, this also goes to the last one.
        set_wallpaper(std::string(state_.playlist[(c + n - 1) % n]));
    } else if (command == "next") {
        next_image();
    } else if (command == "add_img") {
        std::string p = expand_app_path(state_.update_content);
        if (!is_image_file(path_of_text(p))) return;
        state_.playlist.push_back(p);
        state_.playlist = normalize_playlist(state_.playlist);
        if (state_.current && *state_.current >= state_.playlist.size()) state_.current.reset();
    } else if (command == "sub_img" || command == "del_img") {
        std::string key = lower_key(expand_app_path(state_.update_content));
        std::erase_if(state_.playlist, [&](const std::string& p) { return lower_key(p) == key; });
        // Removing items moves the later ones forward, so the old index could now name a different
        // image.
        state_.current.reset();
        if (command == "del_img" && state_.update_type == "del_img") next_image();
    } else if (command == "update_now_img") {
        set_wallpaper(expand_app_path(state_.now_img_path));
    } else {
        log_line("unsupported update_type: " + command);
    }
}

// The playlist must not be empty, or the last line would divide by zero; both callers check this
// first.
std::size_t ImageWallpaper::next_index() const {
    const std::size_t n = state_.playlist.size();
    if (state_.play_mode == 2 && n > 1) {
        auto since = ports_.system_now().time_since_epoch();
        std::uint64_t t = 0;
        if (since.count() > 0) {
            auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
            auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs);
            t = static_cast<std::uint64_t>(secs.count()) * 1000000000ULL + static_cast<std::uint64_t>(nanos.count());
        }
        // Picks among the n - 1 other images, using the clock as the source of chance. With 5
        // images and current 2, r runs from 0 to 3: 0 and 1 stay, 2 and 3 become 3 and 4, so the
        // current image never repeats. With no current image, index 0 is the one left out. The
        // test for n > 1 keeps the divisor above zero.
        std::size_t r = static_cast<std::size_t>(t % (n - 1));
        if (!state_.current || r >= *state_.current) return r + 1;
        return r;
    }
    // Ordered play wraps around: after index 4 of 5 comes 0.
    return state_.current ? (*state_.current + 1) % n : 0;
}

void ImageWallpaper::next_image() {
    if (state_.playlist.empty()) return;
    set_wallpaper(std::string(state_.playlist[next_index()]));
}

// When the file is not an image or the desktop refuses it, this returns early and leaves the
// current index, the playing record and the interval as they were.
void ImageWallpaper::set_wallpaper(const std::string& path) {
    const std::string shown = utf8_lossy(path);
    if (!is_image_file(path_of_text(path))) {
        log_line("wallpaper unavailable: " + shown);
        return;
    }
    // A reported failure with code 0 is treated as success.
    if (auto failure = ports_.wallpaper->set_desktop_wallpaper(path); failure && failure->code != 0) {
        log_line("set wallpaper: " + shown + " (" + failure->text + ")");
        return;
    }
    std::error_code ec;
    fs::create_directories(playing_path().parent_path(), ec);
    // The desktop has already changed at this point, so a failed write is only logged and the
    // index and interval are still updated.
    if (platform::SystemError why; !platform::write_file(playing_path(), shown, &why)) {
        log_line("write playing path: " + path_into_string(playing_path()) + " (" + why.text + ")");
    }
    // The image may come from outside the playlist, as with update_now_img. The index then stays
    // empty and ordered play goes on from the front.
    state_.current.reset();
    const std::string key = lower_key(path);
    for (std::size_t i = 0; i < state_.playlist.size(); ++i) {
        if (lower_key(state_.playlist[i]) == key) {
            state_.current = i;
            break;
        }
    }
    state_.last_switch = ports_.monotonic_now();
}

}  // namespace yat::img
