#pragma once
// The wallpaper configuration file: an INI-style file whose section `config`
// holds, under the key `value`, one line of JSON. The host writes it; the
// wallpapers only read it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace yat::host_data {

struct WebItem {
    std::string path;  // a URL or a local file path
    json::Value id;    // any JSON value, compared by json_equal
};

struct WallpaperConfig {
    json::Value screen_w;  // kept as given
    json::Value screen_h;
    std::uint64_t change_time = 60;
    std::vector<WebItem> web_list;
    json::Value now_web_id;
    std::uint8_t play_mode = 0;
    std::int64_t voice = 0;  // below 1 mutes
};

// Identity of JSON identifiers: same type and contents. Numbers are equal
// only when both were written as integers with the same value, or both as
// fractions (or beyond 64 bits) equal as doubles: 1, 1.0 and "1" all differ.
// Object keys are compared as a set (a repeated key counts with its last value).
bool json_equal(const json::Value& a, const json::Value& b);

// The JSON text of the first `value` line inside a `config` section, or
// nothing when there is none.
std::optional<std::string> find_config_value(std::string_view text);

// One WallpaperConfig from its JSON text (an object, or an array of at most
// seven values in declaration order).
Result<WallpaperConfig> parse_wallpaper_config(std::string_view json_text);

// Why the file gave no configuration, with its facts; the program words it.
struct ConfigFailure {
    enum class Kind {
        Unreadable,  // reason: the system's text
        NotUtf8,
        NoValue,     // no `value` line in a `config` section
        BadJson,     // reason: the JSON reader's text
    };
    Kind kind = Kind::Unreadable;
    std::string path;  // the file, as text
    std::string reason;
};

// Reads the whole file.
Result<WallpaperConfig, ConfigFailure> read_wallpaper_config(const std::filesystem::path& path);

}  // namespace yat::host_data
