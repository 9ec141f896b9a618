#include "yat_down/archive_search.h"

#include <dirent.h>
#include <sys/stat.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/text.h"

namespace yat::down {
namespace fs = std::filesystem;

namespace {

bool has_archive_suffix(std::string_view name) {
    if (!is_valid_utf8(name)) return false;
    std::string lower = ascii_lower(name);
    return lower.ends_with(".zip") || lower.ends_with(".tar") || lower.ends_with(".tar.gz") ||
           lower.ends_with(".tgz");
}

}  // namespace

std::optional<fs::path> find_first_archive(const fs::path& folder, const ArchiveFilter& accept) {
    // Links can make folder cycles: a folder seen once is not entered again.
    std::set<std::pair<dev_t, ino_t>> seen;
    struct stat info {};
    if (::stat(folder.c_str(), &info) == 0) seen.emplace(info.st_dev, info.st_ino);

    std::vector<fs::path> stack{folder};
    while (!stack.empty()) {
        fs::path current = std::move(stack.back());
        stack.pop_back();
        DIR* dir = ::opendir(current.c_str());
        if (!dir) return std::nullopt;
        std::optional<fs::path> found;
        while (dirent* entry = ::readdir(dir)) {
            std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            fs::path path = current / entry->d_name;
            if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
                if (seen.emplace(info.st_dev, info.st_ino).second) stack.push_back(std::move(path));
                continue;
            }
            if (has_archive_suffix(name) && (!accept || accept(path))) {
                found = std::move(path);
                break;
            }
        }
        ::closedir(dir);
        if (found) return found;
    }
    return std::nullopt;
}

}  // namespace yat::down
