// The host's wallpaper settings file: the [config] section's value line and
// the JSON record in it, with the identity of its ids.
#include "host_data/page_address.h"
#include "host_data/wallpaper_config.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = yat::fuzz::as_text(data, size);
    const auto value = yat::host_data::find_config_value(text);
    auto config = yat::host_data::parse_wallpaper_config(value ? std::string_view(*value) : text);
    if (!config) return 0;
    for (const auto& item : config->web_list) {
        yat::fuzz::require(yat::host_data::json_equal(item.id, item.id));
        (void)yat::host_data::json_equal(item.id, config->now_web_id);
        (void)yat::host_data::wallpaper_url(item.path);
    }
    return 0;
}
