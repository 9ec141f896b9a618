#pragma once
// The service's settings, read once at start-up from down_config.json beside
// the executable. Every key is optional; only the two ports are checked here.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/result.h"
#include "yat_down/failure.h"

namespace yat::down {

enum class TrackerPriority { ChinaFirst, GlobalFirst };

// Extra tracker announce URLs for every task, taken as they stand.
struct Trackers {
    std::vector<std::string> cn;
    std::vector<std::string> global;
};

struct Config {
    std::uint16_t listen_port = 46881;
    std::uint16_t http_port = 17788;
    std::uint32_t retry_count = 5;
    std::uint64_t retry_interval_seconds = 30;
    std::uint64_t idle_shutdown_seconds = 20;
    std::uint32_t max_connections = 500;
    std::uint32_t max_active_downloads = 3;
    TrackerPriority tracker_priority = TrackerPriority::ChinaFirst;
    bool enable_dht = true;
    bool enable_lsd = true;
    bool enable_upnp = true;
    bool enable_natpmp = true;
    std::string log_level = "info";
    Trackers trackers;
};

inline constexpr std::string_view kConfigFileName = "down_config.json";

// Parses the text of down_config.json (object or array form); the error is the
// reader's description with line and column.
Result<Config> parse_config(std::string_view text);

// Steps of start-up: a missing (or unreadable-attribute) file gives the
// defaults; a read or parse failure, or a port of 0, is a start-up failure.
std::variant<Config, Failure> load_config(const std::filesystem::path& folder);

}  // namespace yat::down
