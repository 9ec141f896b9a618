#pragma once
// img_config.ini: the host's settings of the image wallpaper, one JSON object
// under [config] value. Reading is lenient field by field: a value of an
// unusable type falls back to its default instead of failing the file.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace yat::img {

struct ImgConfig {
    std::uint8_t play_mode = 0;  // 0 none, 1 in order, 2 random
    std::vector<std::string> img_dir_list;
    std::string now_img_path;
    std::uint64_t change_time = 120;  // never 0
    bool play_fav[4] = {true, true, true, true};
    std::string update_type;  // as stored, untrimmed
    std::string update_content;
};

// The file's JSON object as an ImgConfig. Errors are the bare descriptions:
// the system's read error, "stream did not contain valid UTF-8",
// "missing [config] value", the JSON reader's text, or
// "config value must be a JSON object".
Result<ImgConfig> read_img_config(const std::filesystem::path& path);

// The same from the file's text (already valid UTF-8).
Result<ImgConfig> parse_img_config(std::string_view text);

}  // namespace yat::img
