#pragma once
// The video wallpaper's state record and its configuration procedures:
// reading mp4_config.ini, querying it, the interface texts, the video list
// and the choice of the next video. The window and the players build on this.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "yat_dynamic_wallpaper_mp4/json_path.h"

namespace yat::mp4 {

inline constexpr std::string_view kProgramName = "yat_dynamic_wallpaper_mp4";
inline constexpr std::size_t kProfileBuffer = 65536;
inline constexpr std::uintmax_t kConfigSizeLimit = 65536;
inline constexpr std::string_view kConfigTooLongMessage =
    "视频地址占用过长，请在设置里删除部分视频，或者把视频放入地址更短的目录并重新添加。";

// Where the program's folders and files lie, from the executable's folder
// and the APPDATA value. `root` is the executable folder cut twice; nothing
// when it is too close to the file-system root.
struct Mp4Paths {
    std::string root;
    std::string user_asset;
    std::string config_path;
    std::string playing_path;
    std::string default_video;
};
std::optional<Mp4Paths> mp4_paths(const std::string& exe_path, const std::string& appdata);

// What the state record asks of its surroundings.
struct Form1Ports {
    // The system's ANSI code page, in which the profile and mp4_playing.txt are written.
    std::string code_page = "UTF-8";
    // Uniform in [0, 1), from a generator seeded from the clock.
    std::function<double()> uniform;
    // The configuration is over its size limit: show the message with an OK
    // button, close the window and end the program.
    std::function<void(std::string_view message)> config_too_large;
};

// The interface texts of `lang`, in the host's language.
struct InterfaceTexts {
    std::string fail_des, dir_name, btn_retry, btn_more, set_fail, set_success;
    // set_fail with every "$1" replaced by the program's path.
    std::string set_fail_for(std::string_view program_path) const;
};

class Form1 {
public:
    Form1(Mp4Paths paths, Form1Ports ports);

    // Reads `value` into config_text, checks the file's size, rebuilds the video list.
    std::string get_config_str();
    // Reads `lang` with its keys rewritten to member names; the caller stores it.
    std::string get_lang_str();
    // Reads both, the configuration's time and the configured fields (the load).
    void load_config();

    PathValue get_json(std::string_view path) const { return json_path_value(config_text, path); }
    PathValue get_lang(std::string_view key) const { return json_path_value(lang_text, key); }
    InterfaceTexts interface_texts() const;

    void update_now_data();
    void get_mp4_list();
    void add_dir_mp4(const std::string& folder);
    void add_to_mp4_list(const std::string& path) { video_list.push_back(path); }
    std::string get_paper_path(std::int32_t id) const;
    std::string real_path(std::string_view text) const;

    // Window size, read only when the configuration mentions "screen_w".
    std::optional<std::pair<std::int32_t, std::int32_t>> screen_size() const;
    bool update_now_play() const;

    // The next video after index i, with current_index moved to it. A listed
    // video that is gone rebuilds the list once; when the retry finds nothing
    // either, default_video when it exists, else nothing to play.
    std::optional<std::string> get_next_url(std::int32_t i);
    void get_now_mp4_i(std::string_view path);
    std::optional<std::string> get_mp4_url_by_id(std::int32_t id);

    // mp4_playing.txt: replaced by the path and CR LF, only when it exists.
    void write_playing(std::string_view path) const;
    // Its first line, when it is a file longer than 3 bytes.
    std::optional<std::string> read_playing() const;

    // The state record's configuration fields.
    std::string root, user_asset, config_path, playing_path, default_video;
    std::optional<std::chrono::system_clock::time_point> config_time;
    std::string config_text = "{}";
    std::string lang_text = "{}";
    std::vector<std::string> video_list;
    std::int32_t current_index = 0;
    std::string current_url;
    std::string now_paper_path;
    std::int32_t now_paper_id = 0;
    bool mute = false, pause = false, full = false, desktop_play = false;
    double volume = 0;
    std::int16_t play_mode = 0;
    bool desktop_pausing = false;

private:
    std::string read_profile(std::string_view key) const;
    std::optional<std::string> pick_next(std::int32_t i);

    Form1Ports ports_;
};

// "/restart" switch and the single-instance rule at load.
bool is_restart_switch(std::string_view command_line);
bool must_end_as_second_instance(std::string_view command_line, bool another_instance_running);
// Another process of this program runs, besides `self`.
bool another_instance_running(const std::vector<std::uint32_t>& same_name_pids, std::uint32_t self);
// The Windows command line of the restart: "<folder>\yat_dynamic_wallpaper_mp4" /restart
std::string restart_command_line(std::string_view exe_folder);

}  // namespace yat::mp4
