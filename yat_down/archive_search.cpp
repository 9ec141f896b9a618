/*
 * Walks a folder tree with a stack of pending folders instead of recursion and returns the first
 * entry whose name and filter both fit. Files are tested during the listing while subfolders wait
 * on the stack, which gives the search its order.
 */
#include "yat_down/archive_search.h"

#include <set>
#include <string>
#include <vector>

#include "common/text.h"
#include "platform/file.h"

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
    std::set<platform::FileIdentity> seen;
    if (auto id = platform::file_identity(folder)) seen.insert(*id);

    std::vector<fs::path> stack{folder};
    while (!stack.empty()) {
        fs::path current = std::move(stack.back());
        stack.pop_back();
        std::error_code ec;
        fs::directory_iterator it(current, ec);
        if (ec) return std::nullopt;
        // In the order the folder lists its entries.
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            fs::path path = it->path();
            std::error_code type_ec;
            if (fs::is_directory(path, type_ec)) {
                auto id = platform::file_identity(path);
                // With subfolders a and b listed in that order, b is popped first. A folder whose
                // identity cannot be read is not entered, since a cycle through it could not be
                // noticed.
                if (id && seen.insert(*id).second) stack.push_back(std::move(path));
                continue;
            }
            if (has_archive_suffix(path.filename().native()) && (!accept || accept(path))) return path;
        }
    }
    return std::nullopt;
}

}  // namespace yat::down
