/*
 * Path text is split and joined here, and the file system is queried through error codes, so a
 * failed lookup reads as false and a failed listing simply stops. The recursive listing builds
 * each entry with the same join, so its results keep the caller's folder text as their prefix. The
 * extension test works on text alone and never touches the disk.
 */
#include "yat_dynamic_wallpaper_mp4/video_files.h"

#include <array>
#include <filesystem>
#include <system_error>

#include "common/host_paths.h"
#include "common/text.h"

namespace fs = std::filesystem;

namespace yat::mp4 {

// A path without a separator comes back whole, not empty.
std::string pre_dir(std::string_view path) {
    auto cut = path.find_last_of(live_separator());
    return std::string(cut == std::string_view::npos ? path : path.substr(0, cut));
}

std::string get_file_ext(std::string_view path) {
    auto dot = path.find_last_of('.');
    return dot == std::string_view::npos ? std::string() : std::string(path.substr(dot + 1));
}

std::string PathJoin(std::string_view folder, std::string_view name) {
    if (name.empty()) return std::string(folder);
    return std::string(folder) + live_separator() + std::string(name);
}

bool IsDir(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::is_directory(path_of_text(path), ec);
}

bool FileExists(const std::string& path) {
    std::error_code ec;
    if (path.empty()) return false;
    const fs::path p = path_of_text(path);
    return fs::exists(p, ec) && !fs::is_directory(p, ec);
}

bool is_normal_file(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::is_regular_file(path_of_text(path), ec);
}

void ListAllDir(const std::string& folder, std::vector<std::string>& out) {
    std::vector<std::string> sub_folders;
    std::error_code ec;
    fs::directory_iterator it(path_of_text(folder), ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        auto joined = PathJoin(folder, path_text(it->path().filename()));
        out.push_back(joined);
        // The entry's kind gets its own error code: sharing ec would let one unreadable entry end
        // the loop over the whole folder.
        std::error_code kind_ec;
        if (it->is_directory(kind_ec)) sub_folders.push_back(joined);
    }
    for (const auto& sub : sub_folders) ListAllDir(sub, out);
}

bool is_video_extension(std::string_view path) {
    static constexpr std::array<std::string_view, 8> kVideo{"mkv", "mp4", "avi", "wmv", "mov", "mpg", "mpeg", "vob"};
    // The table is lower case, so the extension must be lowered first: "A.MP4" gives "mp4" and
    // matches.
    auto ext = ascii_lower(get_file_ext(path));
    for (auto v : kVideo)
        if (ext == v) return true;
    return false;
}

}  // namespace yat::mp4
