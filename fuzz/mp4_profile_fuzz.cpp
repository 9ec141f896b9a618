// The video wallpaper's mp4_config.ini: the profile reader (first line of the
// input: "section=key", the rest the file) and the JSON path queries of its
// values (a query path taken from the file's first line).
#include "fuzz/fuzz_input.h"
#include "platform/profile.h"
#include "yat_dynamic_wallpaper_mp4/json_path.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto [names, file] = yat::fuzz::split_once(yat::fuzz::as_text(data, size));
    const auto eq = names.find('=');
    const auto section = names.substr(0, eq);
    const auto key = eq == std::string_view::npos ? std::string_view("config") : names.substr(eq + 1);
    const std::string value = yat::platform::profile_string_in(file, section, key, "", 65535);
    yat::fuzz::require(value.size() < 65535);
    const std::string text = yat::platform::ansi_to_utf8(value, "GBK");
    (void)yat::platform::utf8_to_ansi(text, "windows-1252");
    auto [path, json_text] = yat::fuzz::split_once(file);
    const auto found = yat::mp4::json_path_value(json_text, path);
    (void)found.as_text();
    (void)found.as_bool();
    if (auto n = found.as_number()) {
        (void)yat::mp4::round_to_i32(*n);
        (void)yat::mp4::round_to_i16(*n);
    }
    (void)yat::mp4::leading_number(value);
    return 0;
}
