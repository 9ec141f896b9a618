/*
 * Reduces names and URLs to a single path component; both other functions pass through
 * last_name_component, so its fallback covers them too.
 */
#include "yat_down/names.h"

#include "common/text.h"

namespace yat::down {

std::string last_name_component(std::string_view text) {
    auto cut = text.find_last_of("/\\");
    std::string_view last = cut == std::string_view::npos ? text : text.substr(cut + 1);
    if (last.empty() || last == "." || last == ".." || !is_valid_utf8(last)) {
        return std::string(kFallbackName);
    }
    return std::string(last);
}

std::filesystem::path task_target_path(std::string_view save_dir, std::string_view file_name) {
    return std::filesystem::path(std::string(save_dir)) / last_name_component(file_name);
}

std::string file_name_from_url(std::string_view url) {
    auto slash = url.rfind('/');
    std::string_view tail = slash == std::string_view::npos ? url : url.substr(slash + 1);
    // Without a "?" find gives npos and the whole tail stays; a URL ending in "/" leaves an empty
    // tail and gets the fallback name.
    tail = tail.substr(0, tail.find('?'));
    return last_name_component(tail);
}

}  // namespace yat::down
