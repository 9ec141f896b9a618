#include "yat_dynamic_wallpaper_img/playlist.h"

#include <algorithm>
#include <system_error>

#include "host_data/wallpaper_config.h"
#include "common/host_paths.h"
#include "common/text.h"
#include "platform/file.h"

namespace yat::img {

namespace fs = std::filesystem;

namespace {

// The extension as path::extension() finds it, without building paths: the
// file name's last dot, not its first character ("." and ".." have none).
std::string_view extension_of(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name == "." || name == "..") return {};
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return name.substr(dot);
}

bool image_extension(std::string_view path) {
    std::string_view ext = extension_of(path);
    if (ext.size() < 2) return false;
    ext.remove_prefix(1);
    // Bytes outside ASCII never match, so text that is not UTF-8 needs no check of its own.
    for (std::string_view known : {"jpg", "jpeg", "png", "bmp", "gif"})
        if (ascii_iequals(ext, known)) return true;
    return false;
}

void scan(const fs::path& folder, std::vector<std::string>& out, const LogLine& log, std::vector<fs::path>& open) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) {
        log("scan directory: " + path_into_string(folder) + " (" + ec.message() + ")");
        return;
    }
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const fs::directory_entry& entry = *it;
        // The entry's cached type saves a status call for all but links.
        std::error_code type_ec;
        bool is_folder = entry.is_directory(type_ec);
        if (type_ec) continue;
        if (is_folder) {
            // A link back to a folder being scanned would never end.
            if (entry.is_symlink(type_ec)) {
                fs::path real = fs::canonical(entry.path(), type_ec);
                if (type_ec || std::find(open.begin(), open.end(), real) != open.end()) continue;
                open.push_back(real);
                scan(entry.path(), out, log, open);
                open.pop_back();
            } else {
                scan(entry.path(), out, log, open);
            }
        } else if (image_extension(path_text(entry.path())) && entry.is_regular_file(type_ec)) {
            out.push_back(path_text(entry.path()));
        }
    }
}

}  // namespace

bool is_image_file(const fs::path& path) {
    // The system would see a text with a NUL only up to it: another file.
    if (!image_extension(path_text(path)) || path_text(path).find('\0') != std::string::npos) return false;
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

std::string lower_key(std::string_view path) { return unicode_lower(path); }

std::vector<std::string> normalize_playlist(std::vector<std::string> paths, ImageCheck check) {
    std::vector<std::pair<std::string, std::string>> kept;  // key, path
    kept.reserve(paths.size());
    for (std::string& p : paths) {
        if (check == ImageCheck::OnDisk && !is_image_file(path_of_text(p))) continue;
        std::string key = lower_key(p);
        kept.emplace_back(std::move(key), std::move(p));
    }
    // Equal keys keep their order, so the first spelling comes first.
    std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> out;
    out.reserve(kept.size());
    for (std::size_t i = 0; i < kept.size(); ++i)
        if (i == 0 || kept[i].first != kept[i - 1].first) out.push_back(std::move(kept[i].second));
    return out;
}

void scan_images(const fs::path& folder, std::vector<std::string>& out, const LogLine& log) {
    std::error_code ec;
    std::vector<fs::path> open;
    fs::path real = fs::canonical(folder, ec);
    if (!ec) open.push_back(real);
    scan(folder, out, log, open);
}

std::vector<std::string> read_favorite_list(const fs::path& file, const std::function<std::string(std::string_view)>& expand,
                                            const LogLine& log) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(file, ec))) return {};
    auto bytes = platform::read_file(file);
    std::string error;
    if (!bytes)
        error = bytes.error();
    else if (!is_valid_utf8(*bytes))
        error = "stream did not contain valid UTF-8";
    if (!error.empty()) {
        log("favorite list: " + path_into_string(file) + " (" + error + ")");
        return {};
    }
    std::vector<std::string> out;
    std::string_view text = *bytes;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = trim_white_space(text.substr(start, end - start));
        start = end + 1;
        if (line.empty()) continue;
        std::string path = expand(line);
        if (is_image_file(path_of_text(path))) out.push_back(std::move(path));
    }
    return out;
}

}  // namespace yat::img
