#include "yat_down/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <limits>

#include "common/json.h"
#include "common/text.h"

namespace yat::down {
namespace {

constexpr std::array<std::string_view, 14> kFields = {
    "listen_port",     "http_port",        "retry_count", "retry_interval_seconds", "idle_shutdown_seconds",
    "max_connections", "max_active_downloads", "tracker_priority", "enable_dht",  "enable_lsd",
    "enable_upnp",     "enable_natpmp",    "log_level",   "trackers",
};
constexpr std::array<std::string_view, 2> kTrackerFields = {"cn", "global"};
constexpr std::array<std::string_view, 2> kPriorities = {"china_first", "global_first"};

template <class T>
Status read_uint(const json::RecordReader& r, std::string_view key, T& out, std::string_view type_name) {
    const json::Value* v = r.get(key);
    if (!v) return ok_status();
    // The settings' numbers carry no sign, not even "-0".
    if (v->kind == json::Kind::Number && v->text.starts_with('-'))
        return Error{json::at("invalid value: integer `" + v->text + "`, expected " + std::string(type_name), v->pos)};
    auto n = json::read_unsigned(*v, std::numeric_limits<T>::max(), type_name);
    if (!n) return Error{n.error()};
    out = static_cast<T>(*n);
    return ok_status();
}

Status read_flag(const json::RecordReader& r, std::string_view key, bool& out) {
    const json::Value* v = r.get(key);
    if (!v) return ok_status();
    auto b = json::read_bool(*v);
    if (!b) return Error{b.error()};
    out = *b;
    return ok_status();
}

Status read_list(const json::RecordReader& r, std::string_view key, std::vector<std::string>& out) {
    const json::Value* v = r.get(key);
    if (!v) return ok_status();
    auto list = json::read_string_list(*v);
    if (!list) return Error{list.error()};
    out = std::move(*list);
    return ok_status();
}

Result<Trackers> read_trackers(const json::Value& v) {
    auto r = json::RecordReader::open(v, "struct Trackers", kTrackerFields, json::UnknownKeys::SkipUnlessRepeated);
    if (!r) return Error{r.error()};
    Trackers t;
    if (auto s = read_list(*r, "cn", t.cn); !s) return Error{s.error()};
    if (auto s = read_list(*r, "global", t.global); !s) return Error{s.error()};
    return t;
}

std::string os_error(int err) { return std::strerror(err) + std::string(" (os error ") + std::to_string(err) + ")"; }

Result<std::string> read_text_file(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Error{os_error(errno)};
    std::string text;
    char block[8192];
    for (;;) {
        ssize_t n = ::read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int err = errno;  // a directory fails here with EISDIR
            ::close(fd);
            return Error{os_error(err)};
        }
        if (n == 0) break;
        text.append(block, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (!is_valid_utf8(text)) return Error{"stream did not contain valid UTF-8"};
    return text;
}

}  // namespace

Result<Config> parse_config(std::string_view text) {
    auto doc = json::parse(text);
    if (!doc) return Error{doc.error()};
    auto r = json::RecordReader::open(*doc, "struct Config", kFields, json::UnknownKeys::SkipUnlessRepeated);
    if (!r) return Error{r.error()};
    Config c;
    Status steps[] = {
        read_uint(*r, "listen_port", c.listen_port, "u16"),
        read_uint(*r, "http_port", c.http_port, "u16"),
        read_uint(*r, "retry_count", c.retry_count, "u32"),
        read_uint(*r, "retry_interval_seconds", c.retry_interval_seconds, "u64"),
        read_uint(*r, "idle_shutdown_seconds", c.idle_shutdown_seconds, "u64"),
        read_uint(*r, "max_connections", c.max_connections, "u32"),
        read_uint(*r, "max_active_downloads", c.max_active_downloads, "u32"),
    };
    for (auto& s : steps)
        if (!s) return Error{s.error()};
    if (const json::Value* v = r->get("tracker_priority")) {
        auto index = json::read_unit_enum(*v, kPriorities);
        if (!index) return Error{index.error()};
        c.tracker_priority = *index == 0 ? TrackerPriority::ChinaFirst : TrackerPriority::GlobalFirst;
    }
    Status flags[] = {
        read_flag(*r, "enable_dht", c.enable_dht),
        read_flag(*r, "enable_lsd", c.enable_lsd),
        read_flag(*r, "enable_upnp", c.enable_upnp),
        read_flag(*r, "enable_natpmp", c.enable_natpmp),
    };
    for (auto& s : flags)
        if (!s) return Error{s.error()};
    if (const json::Value* v = r->get("log_level")) {
        auto s = json::read_string(*v);
        if (!s) return Error{s.error()};
        c.log_level = std::move(*s);
    }
    if (const json::Value* v = r->get("trackers")) {
        auto t = read_trackers(*v);
        if (!t) return Error{t.error()};
        c.trackers = std::move(*t);
    }
    return c;
}

std::variant<Config, Failure> load_config(const std::filesystem::path& folder) {
    const std::filesystem::path path = folder / kConfigFileName;
    Config config;
    struct stat st{};
    if (::stat(path.c_str(), &st) == 0) {
        auto text = read_text_file(path);
        if (!text) return Failure{"read " + path.string(), {text.error()}};
        auto parsed = parse_config(*text);
        if (!parsed) return Failure{"invalid down_config.json", {parsed.error()}};
        config = std::move(*parsed);
    }
    if (config.listen_port == 0 || config.http_port == 0)
        return Failure{"ports in down_config.json must be non-zero", {}};
    return config;
}

}  // namespace yat::down
