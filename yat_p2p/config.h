#pragma once
// config.json beside the executable: read once at start, never written.
// Any fault gives the complete defaults; a few values are fixed up one by one.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "yat_p2p/command_line.h"

namespace yat::p2p {

// Built-in addresses sit under the reserved .example domain: a deployment
// names its service and trackers in config.json.
inline constexpr std::string_view kBuiltinApiUrl = "https://p2p.yat.example/api/yat_exe_p2p/list";

struct TrackerGroups {
    std::vector<std::string> cn;
    std::vector<std::string> global;
};

struct AppConfig {
    std::string api_url{kBuiltinApiUrl};
    bool write_file_transfer_bytes = false;
    std::uint64_t status_write_interval_seconds = 10;
    std::uint64_t api_refresh_interval_seconds = 3600;
    std::uint64_t stalled_download_retry_minutes = 10;
    bool write_total_downloaded = true;
    bool write_total_uploaded = true;
    std::uint16_t listen_port = 51881;
    std::uint32_t max_active_downloads = 6;
    std::string tracker_priority = "cn";
    TrackerGroups trackers;
};

TrackerGroups builtin_tracker_groups();
AppConfig default_app_config();

// Reads and fixes up the file's text; an error means "use the defaults".
Result<AppConfig> parse_app_config(std::string_view text);
// Never fails: a missing, unreadable or invalid file gives the defaults.
AppConfig load_app_config(const std::filesystem::path& config_path);

bool is_valid_tracker_url(std::string_view text);
// Drops invalid and repeated entries; an empty result becomes `fallback`.
void normalize_tracker_list(std::vector<std::string>& list, const std::vector<std::string>& fallback);
// The tracker list of a run: the chosen groups joined, repeats dropped.
std::vector<std::string> select_trackers(const AppConfig& config, TrackerMode mode);

}  // namespace yat::p2p
