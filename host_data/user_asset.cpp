/*
 * Picks the host's data folder by probing the application-data candidate for a database file, and
 * falls back to the host root or the current folder; nothing is remembered between calls.
 */
#include "host_data/user_asset.h"

#include <system_error>

#include "common/host_paths.h"

namespace yat::host_data {

namespace fs = std::filesystem;

fs::path appdata_user_asset(const std::string& appdata) { return path_of_text(appdata) / "yat" / "user_asset"; }

bool has_host_database(const fs::path& user_asset) {
    std::error_code ec;
    fs::file_status st = fs::status(user_asset / "db" / "yat.db", ec);
    if (ec) return false;
    // Links are followed, so a dangling one fails here or above.
    return fs::exists(st) && !fs::is_directory(st);
}

fs::path resolve_user_asset(const std::optional<std::string>& appdata, const std::optional<fs::path>& host_root) {
    if (appdata) {
        fs::path candidate = appdata_user_asset(*appdata);
        if (has_host_database(candidate)) return candidate;
    }
    return (host_root ? *host_root : fs::path(".")) / "user_asset";
}

}  // namespace yat::host_data
