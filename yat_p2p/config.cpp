#include "yat_p2p/config.h"

#include <algorithm>
#include <array>

#include "common/json.h"
#include "common/url.h"
#include "yat_p2p/record_fields.h"
#include "yat_p2p/files.h"

namespace yat::p2p {
namespace {

constexpr std::array<std::string_view, 11> kFields = {
    "api_url",
    "write_file_transfer_bytes",
    "status_write_interval_seconds",
    "api_refresh_interval_seconds",
    "stalled_download_retry_minutes",
    "write_total_downloaded",
    "write_total_uploaded",
    "listen_port",
    "max_active_downloads",
    "tracker_priority",
    "trackers",
};
constexpr std::array<std::string_view, 2> kGroupFields = {"cn", "global"};

bool is_http_url(std::string_view text) {
    auto url = parse_url(text);
    return url && (url->scheme == "http" || url->scheme == "https");
}

}  // namespace

TrackerGroups builtin_tracker_groups() {
    return TrackerGroups{
        .cn =
            {
                "udp://tracker1.cn.yat.example:1984/announce",
                "udp://tracker2.cn.yat.example:1337/announce",
                "udp://tracker3.cn.yat.example:6969/announce",
                "udp://tracker4.cn.yat.example:6969/announce",
                "udp://tracker5.cn.yat.example:6969/announce",
            },
        .global =
            {
                "udp://tracker1.global.yat.example:80/announce",
                "udp://tracker2.global.yat.example:451/announce",
                "udp://tracker3.global.yat.example:6969/announce",
                "udp://tracker4.global.yat.example:1337/announce",
                "udp://tracker5.global.yat.example:1337/announce",
                "udp://tracker6.global.yat.example:80/announce",
                "udp://tracker7.global.yat.example:6969/announce",
                "udp://tracker8.global.yat.example:6969/announce",
            },
    };
}

AppConfig default_app_config() {
    AppConfig config;
    config.trackers = builtin_tracker_groups();
    return config;
}

Result<AppConfig> parse_app_config(std::string_view text) {
    auto doc = json::parse(text);
    if (!doc) return Error{doc.error()};
    auto r = open_record(*doc, "struct AppConfig", kFields);
    if (!r) return Error{r.error()};
    AppConfig c = default_app_config();
    Status steps[] = {
        read_field(*r, "api_url", c.api_url),
        read_field(*r, "write_file_transfer_bytes", c.write_file_transfer_bytes),
        read_field(*r, "status_write_interval_seconds", c.status_write_interval_seconds),
        read_field(*r, "api_refresh_interval_seconds", c.api_refresh_interval_seconds),
        read_field(*r, "stalled_download_retry_minutes", c.stalled_download_retry_minutes),
        read_field(*r, "write_total_downloaded", c.write_total_downloaded),
        read_field(*r, "write_total_uploaded", c.write_total_uploaded),
        read_field(*r, "listen_port", c.listen_port),
        read_field(*r, "max_active_downloads", c.max_active_downloads),
        read_field(*r, "tracker_priority", c.tracker_priority),
    };
    for (auto& s : steps)
        if (!s) return Error{s.error()};
    if (const json::Value* v = r->get("trackers")) {
        auto g = open_record(*v, "struct TrackerGroups", kGroupFields);
        if (!g) return Error{g.error()};
        if (auto s = read_field(*g, "cn", c.trackers.cn); !s) return Error{s.error()};
        if (auto s = read_field(*g, "global", c.trackers.global); !s) return Error{s.error()};
    }

    // The URL is kept as written once it passes, not in its parsed form.
    if (!is_http_url(c.api_url)) c.api_url = std::string(kBuiltinApiUrl);
    if (c.status_write_interval_seconds == 0) c.status_write_interval_seconds = 10;
    if (c.api_refresh_interval_seconds == 0) c.api_refresh_interval_seconds = 3600;
    if (c.listen_port == 0) c.listen_port = 51881;
    if (c.max_active_downloads == 0 || c.max_active_downloads > 2147483647u) c.max_active_downloads = 6;
    if (c.tracker_priority != "cn" && c.tracker_priority != "global" && c.tracker_priority != "global_only")
        c.tracker_priority = "cn";
    const TrackerGroups builtin = builtin_tracker_groups();
    normalize_tracker_list(c.trackers.cn, builtin.cn);
    normalize_tracker_list(c.trackers.global, builtin.global);
    return c;
}

AppConfig load_app_config(const std::filesystem::path& config_path) {
    auto text = read_whole_file(config_path);
    if (!text) return default_app_config();
    auto config = parse_app_config(*text);
    return config ? std::move(*config) : default_app_config();
}

bool is_valid_tracker_url(std::string_view text) {
    auto url = parse_url(text);
    if (!url) return false;
    if (url->scheme != "udp" && url->scheme != "http" && url->scheme != "https") return false;
    return url->host && !url->host->empty();
}

void normalize_tracker_list(std::vector<std::string>& list, const std::vector<std::string>& fallback) {
    std::vector<std::string> kept;
    for (std::string& entry : list) {
        if (!is_valid_tracker_url(entry)) continue;
        if (std::find(kept.begin(), kept.end(), entry) != kept.end()) continue;
        kept.push_back(std::move(entry));
    }
    list = kept.empty() ? fallback : std::move(kept);
}

std::vector<std::string> select_trackers(const AppConfig& config, TrackerMode mode) {
    const auto& cn = config.trackers.cn;
    const auto& global = config.trackers.global;
    std::vector<const std::vector<std::string>*> order;
    switch (mode) {
        case TrackerMode::CnFirst: order = {&cn, &global}; break;
        case TrackerMode::GlobalFirst: order = {&global, &cn}; break;
        case TrackerMode::GlobalOnly: order = {&global}; break;
        case TrackerMode::FromConfig:
            if (config.tracker_priority == "global_only")
                order = {&global};
            else if (config.tracker_priority == "global")
                order = {&global, &cn};
            else
                order = {&cn, &global};
            break;
    }
    std::vector<std::string> selected;
    for (const auto* group : order)
        for (const std::string& url : *group)
            if (std::find(selected.begin(), selected.end(), url) == selected.end()) selected.push_back(url);
    return selected;
}

}  // namespace yat::p2p
