/*
 * Turns the text of config.json into settings that are ready to use, and builds a run's tracker
 * list from them. Reading starts from a full set of defaults which the file's fields overwrite.
 * Faults are then handled at two levels: text or fields that cannot be read reject the file as a
 * whole, while values that read well but fall outside their range are replaced one by one.
 * load_app_config turns a rejected file into the defaults, and select_trackers joins the two
 * tracker groups in the order the run's mode asks for.
 */
#include "yat_p2p/config.h"

#include <algorithm>

#include "common/json.h"
#include "common/url.h"
#include "yat_p2p/record_fields.h"
#include "platform/file.h"

namespace yat::p2p {
namespace {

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

// A bare AppConfig has both tracker lists empty while its other members already hold their
// defaults, so just the groups are filled in here.
AppConfig default_app_config() {
    AppConfig config;
    config.trackers = builtin_tracker_groups();
    return config;
}

namespace {

// The record is a function-local static, built on the first call and shared by later ones.
const json::Record<TrackerGroups>& groups_record() {
    static const json::Record<TrackerGroups> record{"struct TrackerGroups", json::UnknownKeys::SkipUnlessRepeated,
                                                    {
                                                        json::field("cn", &TrackerGroups::cn, json::read_string_list),
                                                        json::field("global", &TrackerGroups::global, json::read_string_list),
                                                    }};
    return record;
}

const json::Record<AppConfig>& config_record() {
    auto count = [](std::string_view key, std::uint64_t AppConfig::*m) {
        return json::field(key, m, unsigned_field<std::uint64_t>(key));
    };
    auto flag = [](std::string_view key, bool AppConfig::*m) { return json::field(key, m, json::read_bool); };
    static const json::Record<AppConfig> record{
        "struct AppConfig",
        json::UnknownKeys::SkipUnlessRepeated,
        {
            json::field("api_url", &AppConfig::api_url, json::read_string),
            flag("write_file_transfer_bytes", &AppConfig::write_file_transfer_bytes),
            count("status_write_interval_seconds", &AppConfig::status_write_interval_seconds),
            count("api_refresh_interval_seconds", &AppConfig::api_refresh_interval_seconds),
            count("stalled_download_retry_minutes", &AppConfig::stalled_download_retry_minutes),
            flag("write_total_downloaded", &AppConfig::write_total_downloaded),
            flag("write_total_uploaded", &AppConfig::write_total_uploaded),
            json::field("listen_port", &AppConfig::listen_port, unsigned_field<std::uint16_t>("listen_port")),
            json::field("max_active_downloads", &AppConfig::max_active_downloads,
                        unsigned_field<std::uint32_t>("max_active_downloads")),
            json::field("tracker_priority", &AppConfig::tracker_priority, json::read_string),
            // Groups given in part keep the built-in list of the other.
            json::Field<AppConfig>{"trackers",
                                   [](const json::Value& v, AppConfig& c) -> Status {
                                       // The read starts from c.trackers, which holds the built-in
                                       // groups put there by default_app_config. It is assigned
                                       // only once the read has succeeded.
                                       auto groups = read_object(groups_record(), v, "struct TrackerGroups", c.trackers);
                                       if (!groups) return groups.failure();
                                       c.trackers = std::move(*groups);
                                       return ok_status();
                                   }},
        }};
    return record;
}

}  // namespace

// Only the JSON parse and the field read can return a failure; the steps after them repair values
// in place.
Result<AppConfig> parse_app_config(std::string_view text) {
    auto doc = json::parse(text);
    if (!doc) return doc.failure();
    auto read = read_object(config_record(), *doc, "struct AppConfig", default_app_config());
    if (!read) return read.failure();
    AppConfig c = std::move(*read);
    // The URL is kept as written once it passes, not in its parsed form.
    if (!is_http_url(c.api_url)) c.api_url = std::string(kBuiltinApiUrl);
    // Here and below, the replacement repeats the member's default in AppConfig, so the two must
    // be changed together. A stalled_download_retry_minutes of 0 is not replaced but passed on as
    // given.
    if (c.status_write_interval_seconds == 0) c.status_write_interval_seconds = 10;
    if (c.api_refresh_interval_seconds == 0) c.api_refresh_interval_seconds = 3600;
    if (c.listen_port == 0) c.listen_port = 51881;
    // The upper bound is the largest std::int32_t, the type create_engine takes for this count.
    // 2147483647 is kept, while 2147483648 becomes 6 and not the nearest limit.
    if (c.max_active_downloads == 0 || c.max_active_downloads > 2147483647u) c.max_active_downloads = 6;
    // The match is exact, so "CN" or "Global" also ends up as "cn".
    if (c.tracker_priority != "cn" && c.tracker_priority != "global" && c.tracker_priority != "global_only")
        c.tracker_priority = "cn";
    // Each group falls back on its own: with an empty cn list and one valid global URL, cn gets
    // its five built-in trackers back and global keeps its single one. A file therefore cannot
    // empty a group; "global_only" is the way to leave cn out.
    const TrackerGroups builtin = builtin_tracker_groups();
    normalize_tracker_list(c.trackers.cn, builtin.cn);
    normalize_tracker_list(c.trackers.global, builtin.global);
    return c;
}

AppConfig load_app_config(const std::filesystem::path& config_path) {
    auto text = platform::read_file(config_path);
    // A file that cannot be read and one that cannot be parsed end alike, and the error text is
    // dropped.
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
        // The comparison is on the exact text, so two spellings of one address both stay. The
        // first occurrence keeps its place.
        if (std::find(kept.begin(), kept.end(), entry) != kept.end()) continue;
        kept.push_back(std::move(entry));
    }
    // The fallback is taken as it stands, without the checks above.
    list = kept.empty() ? fallback : std::move(kept);
}

// A mode other than FromConfig overrides tracker_priority. With cn {A, B} and global {B, C},
// CnFirst gives A, B, C, GlobalFirst gives B, C, A and GlobalOnly gives B, C.
std::vector<std::string> select_trackers(const AppConfig& config, TrackerMode mode) {
    const auto& cn = config.trackers.cn;
    const auto& global = config.trackers.global;
    // Pointers into `config`, so the groups are not copied just to be put in order.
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
