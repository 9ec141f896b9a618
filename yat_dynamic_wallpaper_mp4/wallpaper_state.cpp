/*
 * Turns the configuration text into settings, a list of videos and the choice of the next one. The
 * text is JSON held in a profile file; get_config_str must load it before the list or the settings
 * are derived from it. update_now_data then copies the settings into fields, which stay at their
 * old values until it is called again, so a caller can compare old with new. The video in play is
 * remembered in a separate text file, and the functions at the end decide whether a second process
 * may go on.
 */
#include "yat_dynamic_wallpaper_mp4/wallpaper_state.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "host_data/user_asset.h"
#include "common/host_paths.h"
#include "common/text.h"
#include "platform/file.h"
#include "platform/files.h"
#include "platform/profile.h"
#include "yat_dynamic_wallpaper_mp4/video_files.h"

namespace fs = std::filesystem;

namespace yat::mp4 {
namespace {

// The search resumes behind the inserted text, so a replacement that contains the searched text is
// not expanded again. The searched text must not be empty, or the loop would not end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

std::string slashes_only(std::string_view path) {
    std::string s(path);
    // Doubled backslashes go first; otherwise each would become two slashes. Both C:\\v\a.mp4 and
    // C:\v\a.mp4 end as C:/v/a.mp4.
    replace_all(s, "\\\\", "/");
    replace_all(s, "\\", "/");
    return s;
}

// Text without a usable number, or one out of range, gives 0.
std::int32_t leading_i32(const PathValue& v) { return round_to_i32(leading_number(v.as_text())).value_or(0); }

}  // namespace

// Gives nothing when no host root is found for the executable. The configuration and the playing
// file lie under the user asset folder, the default video beside the executable.
std::optional<Mp4Paths> mp4_paths(const std::string& exe_path, const std::string& appdata) {
    const std::string sep(1, live_separator());
    auto root = host_root_of(path_of_text(exe_path));
    if (!root) return std::nullopt;
    const std::string exe_folder = path_text(path_of_text(exe_path).parent_path());
    Mp4Paths p;
    p.root = path_text(*root);
    p.user_asset = path_text(host_data::resolve_user_asset(appdata, path_of_text(p.root)));
    p.config_path = p.user_asset + sep + "dynamic_wallpaper" + sep + "mp4_config.ini";
    p.playing_path = p.user_asset + sep + "dynamic_wallpaper" + sep + "mp4_playing.txt";
    p.default_video = exe_folder + sep + "files" + sep + "mp4" + sep + "test.mp4";
    return p;
}

std::string InterfaceTexts::set_fail_for(std::string_view program_path) const {
    std::string text = set_fail;
    replace_all(text, "$1", program_path);
    return text;
}

Form1::Form1(Mp4Paths paths, Form1Ports ports)
    : root(std::move(paths.root)),
      user_asset(std::move(paths.user_asset)),
      config_path(std::move(paths.config_path)),
      playing_path(std::move(paths.playing_path)),
      default_video(std::move(paths.default_video)),
      ports_(std::move(ports)) {}

// A missing key yields "{}", an empty JSON object, so later queries find no values instead of
// broken text. The profile's bytes are converted from the ANSI code page to UTF-8.
std::string Form1::read_profile(std::string_view key) const {
    return platform::ansi_to_utf8(platform::read_profile_string(config_path, "config", key, "{}", kProfileBuffer),
                                  ports_.code_page);
}

std::string Form1::get_config_str() {
    config_text = read_profile("value");
    std::error_code ec;
    auto size = fs::file_size(path_of_text(config_path), ec);
    // An oversized file is reported and the list is left as it was. If the size cannot be read,
    // the list is still rebuilt.
    if (!ec && size > kConfigSizeLimit) {
        if (ports_.config_too_large) ports_.config_too_large(kConfigTooLongMessage);
        return config_text;
    }
    get_mp4_list();
    return config_text;
}

std::string Form1::get_lang_str() {
    auto text = read_profile("lang");
    // The colon becomes an underscore so that the keys match the names interface_texts asks for,
    // such as dynamic_wallpaper_mp4_exe_btn_more.
    replace_all(text, "dynamic_wallpaper_mp4_exe:", "dynamic_wallpaper_mp4_exe_");
    return text;
}

void Form1::load_config() {
    // The time is taken before the content, so a write that lands during the load still shows as a
    // change at a later tick.
    if (auto t = platform::modification_time(path_of_text(config_path))) config_time = *t;
    get_config_str();
    lang_text = get_lang_str();
    update_now_data();
}

InterfaceTexts Form1::interface_texts() const {
    auto text = [this](std::string_view key) { return get_lang(key).as_text(); };
    return {text("dynamic_wallpaper_mp4_exe_fail_des"), text("dynamic_wallpaper_mp4_exe_dir_name"),
            text("dynamic_wallpaper_mp4_exe_btn_retry"), text("dynamic_wallpaper_mp4_exe_btn_more"),
            text("dynamic_wallpaper_mp4_exe_set_fail"), text("dynamic_wallpaper_mp4_exe_set_success")};
}

void Form1::update_now_data() {
    mute = get_json("mute").as_bool();
    pause = get_json("pause").as_bool();
    auto v = get_json("volume").as_number().value_or(0);
    volume = v;
    // A missing value, or one that does not fit 16 bits, counts as mode 0.
    play_mode = round_to_i16(get_json("play_mode").as_number().value_or(0)).value_or(0);
    full = get_json("full").as_bool();
    now_paper_id = leading_i32(get_json("now_paper_id"));
    desktop_play = get_json("desktop_play").as_bool();
    // Starts out equal to the setting but is a separate flag, because the form clears it while it
    // is not embedded.
    desktop_pausing = desktop_play;
}

std::optional<std::pair<std::int32_t, std::int32_t>> Form1::screen_size() const {
    // No value means that the real screen size applies; the presence of screen_w decides for both
    // numbers.
    if (config_text.find("screen_w") == std::string::npos) return std::nullopt;
    auto px = [this](std::string_view key) {
        return round_to_i32(get_json(key).as_number().value_or(0)).value_or(0);
    };
    return std::pair{px("screen_w"), px("screen_h")};
}

bool Form1::update_now_play() const { return leading_i32(get_json("update_now_play")) == 1; }

std::string Form1::real_path(std::string_view text) const { return expand_app_path(text, root); }

void Form1::get_mp4_list() {
    video_list.clear();
    auto parsed = json::parse(config_text);
    const json::Value* config = parsed ? &parsed.value() : nullptr;
    auto query = [config](const std::string& path) { return json_path_value(config, path); };
    auto count = query("paper_list.length").as_number().value_or(0);
    std::vector<std::string> paths;
    for (std::int64_t i = 0; i < static_cast<std::int64_t>(count); ++i) {
        auto entry = "paper_list[" + std::to_string(i) + "].";
        auto type = query(entry + "type");
        // Absent, or a value that is no number, counts as 0: a video entry.
        if (type.as_number().value_or(0) != 0) continue;
        paths.push_back(query(entry + "path").as_text());
    }
    for (const auto& p : paths) {
        auto path = real_path(p);
        // A folder is searched recursively and filtered by extension, while a file named directly
        // is passed on without that filter. Paths that are neither are dropped.
        if (IsDir(path))
            add_dir_mp4(path);
        else if (is_normal_file(path))
            add_to_mp4_list(path);
    }
    // The list is therefore not empty after a rebuild, though the default file itself may be
    // absent; pick_next checks that.
    if (video_list.empty()) video_list.push_back(default_video);
}

void Form1::add_dir_mp4(const std::string& folder) {
    std::vector<std::string> listed;
    ListAllDir(folder, listed);
    for (auto& path : listed)
        if (is_video_extension(path)) add_to_mp4_list(path);
}

std::string Form1::get_paper_path(std::int32_t id) const {
    auto parsed = json::parse(config_text);
    const json::Value* config = parsed ? &parsed.value() : nullptr;
    auto query = [config](const std::string& path) { return json_path_value(config, path); };
    auto count = query("paper_list.length").as_number().value_or(0);
    for (std::int64_t i = 0; i < static_cast<std::int64_t>(count); ++i) {
        auto entry = "paper_list[" + std::to_string(i) + "].";
        // The first match wins. An entry whose id is missing or no number counts as id 0.
        if (query(entry + "id").as_number().value_or(0) == static_cast<double>(id))
            return real_path(query(entry + "path").as_text());
    }
    return {};
}

std::optional<std::string> Form1::pick_next(std::int32_t i) {
    auto n = static_cast<std::int32_t>(video_list.size());
    if (n == 0) return std::nullopt;
    std::int32_t index;
    if (play_mode == 2) {
        double u = ports_.uniform ? ports_.uniform() : 0.0;
        // With 4 videos and a draw of 0.6, the floor of 2.4 picks index 2. The clamp keeps a draw
        // of exactly 1 inside the list.
        index = std::clamp(static_cast<std::int32_t>(std::floor(n * u)), 0, n - 1);
    } else {
        // Takes the entry after i and wraps: of 3 videos, 0 leads to 1, 2 leads to 0, and -1
        // starts at 0.
        index = (i + 1 >= n || i + 1 < 0) ? 0 : i + 1;
    }
    // Stored even when the file turns out to be missing, so current_index names the last entry
    // tried.
    current_index = index;
    if (FileExists(video_list[index])) return video_list[index];
    return std::nullopt;
}

// A miss rebuilds the list from the text in memory and tries once more from the same i; in random
// mode that is a new draw. The default video is the last resort.
std::optional<std::string> Form1::get_next_url(std::int32_t i) {
    if (auto url = pick_next(i)) return url;
    // Once per call: a list whose every entry is gone would otherwise be
    // rebuilt for ever.
    get_mp4_list();
    if (auto url = pick_next(i)) return url;
    if (FileExists(default_video)) return default_video;
    return std::nullopt;
}

void Form1::get_now_mp4_i(std::string_view path) {
    // Both sides are compared with uniform slashes, but case still counts. Without a match
    // current_index keeps its value.
    auto wanted = slashes_only(path);
    for (std::size_t k = 0; k < video_list.size(); ++k)
        if (slashes_only(video_list[k]) == wanted) {
            current_index = static_cast<std::int32_t>(k);
            return;
        }
}

std::optional<std::string> Form1::get_mp4_url_by_id(std::int32_t id) {
    auto p = get_paper_path(id);
    if (!p.empty() && FileExists(p)) return p;
    return get_next_url(0);
}

void Form1::write_playing(std::string_view path) const {
    // The file is only ever updated, not created: where it is absent, nothing is remembered.
    if (!FileExists(playing_path)) return;
    // A failure is silent, as the host's missing file is.
    (void)platform::write_file(path_of_text(playing_path), platform::utf8_to_ansi(path, ports_.code_page) + "\r\n");
}

std::optional<std::string> Form1::read_playing() const {
    std::error_code ec;
    // A file of 3 bytes or fewer, such as a bare line end, counts as empty. When file_size fails
    // it returns the largest possible value, which passes the size test, so ec has to be tested
    // after it.
    if (!is_normal_file(playing_path) || fs::file_size(path_of_text(playing_path), ec) <= 3 || ec) return std::nullopt;
    auto bytes = platform::read_file(path_of_text(playing_path));
    if (!bytes) return std::nullopt;
    // Only the first line counts, which drops the line end that write_playing adds.
    auto line = bytes->substr(0, bytes->find_first_of("\r\n"));
    return platform::ansi_to_utf8(line, ports_.code_page);
}

bool is_restart_switch(std::string_view command_line) { return trim_white_space(command_line) == "/restart"; }

// A restarted copy may start while the process that launched it is still running, so the switch
// exempts it from the check.
bool must_end_as_second_instance(std::string_view command_line, bool another_running) {
    return !is_restart_switch(command_line) && another_running;
}

bool another_instance_running(const std::vector<std::uint32_t>& same_name_pids, std::uint32_t self) {
    for (auto pid : same_name_pids)
        if (pid != self) return true;
    return false;
}

std::string restart_command_line(std::string_view exe_folder) {
    // The quotes keep a folder name with spaces in one piece, and the switch is the exact text
    // is_restart_switch accepts.
    return "\"" + std::string(exe_folder) + "\\" + std::string(kProgramName) + "\" /restart";
}

}  // namespace yat::mp4
