/*
 * Loads the settings in stages: look for the file, read it as UTF-8 text, parse it through the
 * record tables, then check the ports. load_config turns the first stage that fails into a
 * Failure, with a headline and, where there is one, the underlying error as detail. parse_config
 * covers the parsing stage alone and accepts a port of 0.
 */
#include "yat_down/config.h"

#include <system_error>

#include "common/json_record.h"
#include "common/text.h"
#include "platform/file.h"

namespace yat::down {
namespace {

// Must stay above kConfig, whose initialiser uses it: constants in one source file are built from
// top to bottom.
const json::Record<Trackers> kTrackers{"struct Trackers",
                                       json::UnknownKeys::SkipUnlessRepeated,
                                       {
                                           json::field("cn", &Trackers::cn),
                                           json::field("global", &Trackers::global),
                                       }};

const json::Record<Config> kConfig{
    "struct Config",
    json::UnknownKeys::SkipUnlessRepeated,
    {
        json::field("listen_port", &Config::listen_port),
        json::field("http_port", &Config::http_port),
        json::field("retry_count", &Config::retry_count),
        json::field("retry_interval_seconds", &Config::retry_interval_seconds),
        json::field("idle_shutdown_seconds", &Config::idle_shutdown_seconds),
        json::field("max_connections", &Config::max_connections),
        json::field("max_active_downloads", &Config::max_active_downloads),
        json::field("tracker_priority", &Config::tracker_priority,
                    json::unit_enum<TrackerPriority>({"china_first", "global_first"})),
        json::field("enable_dht", &Config::enable_dht),
        json::field("enable_lsd", &Config::enable_lsd),
        json::field("enable_upnp", &Config::enable_upnp),
        json::field("enable_natpmp", &Config::enable_natpmp),
        json::field("log_level", &Config::log_level),
        json::field("trackers", &Config::trackers, kTrackers),
    }};

// The encoding is checked before the parser runs, so bad bytes are reported as a read failure and
// not as invalid JSON.
Result<std::string> read_text_file(const std::filesystem::path& path) {
    auto text = platform::read_file(path);  // a directory fails here with EISDIR
    if (!text) return text;
    if (!is_valid_utf8(*text)) return Error{"stream did not contain valid UTF-8"};
    return text;
}

}  // namespace

Result<Config> parse_config(std::string_view text) { return kConfig.parse(text); }

std::variant<Config, Failure> load_config(const std::filesystem::path& folder) {
    const std::filesystem::path path = folder / kConfigFileName;
    Config config;
    std::error_code exists_error;
    // With an error code passed in, a failed look-up yields false instead of throwing, so that
    // case keeps the defaults too.
    if (std::filesystem::exists(path, exists_error)) {
        auto text = read_text_file(path);
        if (!text) return Failure{"read " + path.string(), {text.error()}};
        auto parsed = parse_config(*text);
        if (!parsed) return Failure{"invalid down_config.json", {parsed.error()}};
        config = std::move(*parsed);
    }
    // Runs for the defaults as well, which pass (46881 and 17788), so a failure here means the
    // file itself set a port to 0.
    if (config.listen_port == 0 || config.http_port == 0)
        return Failure{"ports in down_config.json must be non-zero", {}};
    return config;
}

}  // namespace yat::down
