/*
 * Decides whether a path really lies in a folder once its links are resolved, and deletes files or
 * folders without following links. The containment check resolves both paths name by name and then
 * compares them, which also works for names that do not exist yet.
 */
#include "yat_p2p/files.h"

#include <algorithm>
#include <system_error>

#include "platform/system_error.h"

namespace yat::p2p {
namespace {

namespace fs = std::filesystem;

constexpr int kMostLinks = 40;  // as many as the kernel follows in one path

std::string reason(const std::error_code& ec) { return platform::system_error_of(ec).coded_text(); }

// `path` (absolute) with each link followed, as far as its names exist.
Result<fs::path> follow_links(const fs::path& path, int& links) {
    // `out` holds no links at any point, because each name is resolved before the next is added.
    // That is why ".." may simply drop the last name: with /a/l linking to /b/c, /a/l/../x gives
    // /b/x and not /a/x.
    fs::path out = path.root_path();
    for (const fs::path& part : path.relative_path()) {
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            out = out.parent_path();
            continue;
        }
        fs::path next = out / part;
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(next, ec))) {
            out = std::move(next);
            continue;
        }
        // The counter is shared by the recursive calls, so a link that leads back to itself ends
        // at the 41st step with an error.
        if (++links > kMostLinks)
            return caused_by("无法解析路径: " + path.string(),
                             reason(std::make_error_code(std::errc::too_many_symbolic_link_levels)));
        const fs::path target = fs::read_symlink(next, ec);
        if (ec) return caused_by("无法解析路径: " + path.string(), reason(ec));
        // A relative target counts from the folder that holds the link, which is `out`.
        auto followed = follow_links(target.is_absolute() ? target : out / target, links);
        if (!followed) return followed;
        out = std::move(*followed);
    }
    return out;
}

Result<fs::path> real_path(const fs::path& path) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    if (ec) return caused_by("无法解析路径: " + path.string(), reason(ec));
    int links = 0;
    return follow_links(absolute, links);
}

}  // namespace

Result<bool> really_inside(const fs::path& path, const fs::path& folder) {
    auto real = real_path(path);
    if (!real) return real.failure();
    auto root = real_path(folder);
    if (!root) return root.failure();
    // Compares whole names, not characters: /data/files2 is not inside /data/files. The folder
    // itself counts as inside.
    auto [in_root, in_real] = std::mismatch(root->begin(), root->end(), real->begin(), real->end());
    return in_root == root->end();
}

Status remove_path(const std::filesystem::path& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::file_status link = fs::symlink_status(path, ec);
    if (ec || !fs::exists(link)) return ok_status();
    // The status is that of the link itself, so a link to a folder is not a directory here and
    // goes to fs::remove below.
    if (fs::is_directory(link)) {
        // remove_all removes links inside as links, without entering them.
        fs::remove_all(path, ec);
        if (ec) return caused_by("无法删除目录: " + path.string(), platform::system_error_of(ec).coded_text());
        return ok_status();
    }
    fs::remove(path, ec);
    if (ec) return caused_by("无法删除文件: " + path.string(), platform::system_error_of(ec).coded_text());
    return ok_status();
}

}  // namespace yat::p2p
