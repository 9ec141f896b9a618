#pragma once
// The picker's settings from config.json: window title and width, every
// interface text, the links and the magnifier. Any problem gives the
// complete defaults, silently.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace yat::picker {

struct Labels {
    std::string current_color = "颜色值";
    std::string color_preview = "颜色预览";
    std::string color_history = "颜色记录";
    std::string hex = "16进制：";
    std::string red = "R：";
    std::string green = "G：";
    std::string blue = "B：";
    std::string rgb = "RGB:";
    std::string integer = "10进制：";
    std::string color_picker = "配色";
    std::string color_copy = "开始取色";
    std::string magnifier_tip = " 按键盘↑ ↓ ← →可以移动光标，精确选定";
};

inline constexpr const char* kSiteAddress = "https://yat.example.com";

// A field missing from a given link takes these values.
struct Link {
    std::string text = "官方网站";
    std::string url;
    std::string color = "#555555";
};

struct Links {
    Link footer_left{"官方网站", std::string(kSiteAddress) + "?from=yat_color_picker.exe", "#555555"};
    Link footer_right{"更多好玩", std::string(kSiteAddress) + "/exe/more_fun.html?from=yat_color_picker.exe", "#555555"};
};

struct Config {
    std::string app_name = "雅特拾色器";
    std::int32_t window_width = 329;
    Labels labels;
    Links links;
    std::string select_color_url = std::string(kSiteAddress) + "/exe/select_color.html?from=yat_color_picker.exe&color=";
    std::int32_t magnifier_size = 492;
    std::int32_t magnifier_zoom = 12;
};

// Reads a config.json text; nothing when any part of it is invalid.
std::optional<Config> parse_picker_config(std::string_view text);

// What the file search looks at.
struct ConfigSearch {
    std::optional<std::string> appdata;           // the APPDATA variable, when set
    std::optional<std::filesystem::path> executable;  // the running program's path, when known
    // The existence test: metadata readable, links followed (files and folders count).
    std::function<bool(const std::filesystem::path&)> exists;
};

// The host data folder by the picker's own rule, when there is one.
std::optional<std::filesystem::path> picker_user_asset(const ConfigSearch& search);
// The config.json to read: under the host data folder, beside the
// executable, or in the current directory.
std::filesystem::path picker_config_path(const ConfigSearch& search);

// The search of the running process (environment, executable, file system).
ConfigSearch process_config_search();

// Reads and checks one config.json; the defaults on any problem (missing,
// not a regular file, over the size of a whole-file read, invalid).
Config read_picker_config(const std::filesystem::path& path);

// Finds, reads and checks config.json anew; the defaults on any problem.
Config load_picker_config();

}  // namespace yat::picker
