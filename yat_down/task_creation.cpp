// Creation of a task from a create request, on the manager's thread.
#include <cstdio>
#include <filesystem>
#include <limits>
#include <system_error>

#include "common/text.h"
#include "yat_down/names.h"
#include "yat_down/task_manager.h"

namespace yat::down {
namespace {

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool is_magnet(std::string_view torrent_url) { return starts_with(torrent_url, "magnet:"); }

bool is_http_address(std::string_view torrent_url) {
    return starts_with(torrent_url, "http://") || starts_with(torrent_url, "https://");
}

bool is_existing_file(const std::string& path) {
    // A NUL would cut the path short in the system calls and name another file.
    if (holds_nul(path)) return false;
    std::error_code ec;
    return std::filesystem::is_regular_file(std::filesystem::path(path), ec);
}

}  // namespace

bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

std::string task_display_name(const CreateTask& request) {
    if (!is_blank(request.torrent_url)) {
        const std::string_view url = request.torrent_url;
        if (is_magnet(url)) return std::string(kFallbackName);
        const auto slash = url.rfind('/');
        std::string_view name = slash == std::string_view::npos ? url : url.substr(slash + 1);
        name = name.substr(0, name.find('?'));
        constexpr std::string_view suffix = ".torrent";
        while (name.size() >= suffix.size() && name.substr(name.size() - suffix.size()) == suffix)
            name.remove_suffix(suffix.size());
        return std::string(name);
    }
    if (request.http_url) return file_name_from_url(*request.http_url);
    return std::string(kFallbackName);
}

std::string duplicate_key(const CreateTask& request) {
    return request.save_dir + "\n" + task_display_name(request);
}

std::vector<std::string> tracker_list(TrackerPriority priority, const Trackers& trackers) {
    const bool china_first = priority == TrackerPriority::ChinaFirst;
    std::vector<std::string> out;
    for (const auto* list : {china_first ? &trackers.cn : &trackers.global, china_first ? &trackers.global : &trackers.cn})
        for (const auto& url : *list)
            if (std::find(out.begin(), out.end(), url) == out.end()) out.push_back(url);
    return out;
}

std::uint64_t download_limit_bytes(std::uint64_t speed_kib) {
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    return speed_kib > max / 1024 ? max : speed_kib * 1024;
}

std::string format_uuid_v4(std::array<std::uint8_t, 16> b) {
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
    char out[37];
    std::snprintf(out, sizeof out, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0],
                  b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return std::string(out, 36);
}

std::string TaskManager::new_task_id() {
    for (;;) {
        std::string id = format_uuid_v4(ports_.random.random16());
        if (!table_.contains(id)) return id;
    }
}

Result<std::string> TaskManager::fetch_torrent(const std::string& url, const std::string& task_id) {
    const std::filesystem::path cache = settings_.exe_folder / "cache";
    std::error_code ec;
    std::filesystem::create_directories(cache, ec);
    if (ec) return make_error(ec.message());
    const std::filesystem::path target = cache / (task_id + ".torrent");
    Status fetched = ports_.fetcher.fetch(url, target);
    if (!fetched) return make_error(fetched.error());
    return target.string();
}

ApiReply TaskManager::create(const CreateTask& request) {
    ApiReply reply = create_task(request);
    // Whatever the outcome, a create request restarts the idle time; counted
    // from its end, as a .torrent fetch may have taken a while.
    idle_reference_ = ports_.clock.now();
    return reply;
}

ApiReply TaskManager::create_task(const CreateTask& request) {
    if (is_blank(request.save_dir)) return error_reply("save_dir is required");
    if (is_blank(request.torrent_url) && (!request.http_url || is_blank(*request.http_url))) {
        ApiReply reply;
        reply.ok = true;
        reply.shutdown = table_.empty();
        return reply;
    }

    const std::string key = duplicate_key(request);
    for (const auto& [id, entry] : table_) {
        if (duplicate_key(entry.request) == key) {
            ApiReply reply;
            reply.ok = true;
            reply.task = clone_task_status(entry.status);
            return reply;
        }
    }

    if (holds_nul(request.save_dir)) return error_reply(std::string(kInvalidArgument));
    {
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(request.save_dir), ec);
        if (ec) return error_reply(ec.message());
    }

    const std::string task_id = new_task_id();
    TaskEntry entry{
        .status = {},
        .phase_start = ports_.clock.now(),
        .request = request,
    };
    TaskStatus& status = entry.status;
    status.task_id = task_id;
    status.state = TaskState::Queued;
    status.source = is_blank(request.torrent_url) ? request.http_url.value_or(std::string()) : request.torrent_url;
    status.file_name = task_display_name(request);
    status.save_path = request.save_dir;
    status.started_at_unix_ms = ports_.clock.unix_ms();

    const bool by_bt = !is_blank(request.torrent_url);
    if (by_bt) {
        const bool magnet = is_magnet(request.torrent_url);
        std::string source;
        if (magnet) {
            source = request.torrent_url;
        } else if (is_http_address(request.torrent_url)) {
            auto fetched = fetch_torrent(request.torrent_url, task_id);
            if (!fetched) return error_reply(yat::utf8_lossy(fetched.error()));  // paths, server texts
            source = std::move(*fetched);
        } else {
            if (!is_existing_file(request.torrent_url))
                return error_reply("torrent_url is not an existing .torrent file: " + request.torrent_url);
            source = request.torrent_url;
        }
        status.state = TaskState::DownloadingBt;
        status.down_type = "bt";
        Status added = ports_.engine.add_task(task_id, source, magnet, request.save_dir,
                                              tracker_list(settings_.tracker_priority, settings_.trackers),
                                              download_limit_bytes(request.speed));
        if (!added) {
            status.state = TaskState::Failed;
            status.error = "BT start failed: " + yat::utf8_lossy(added.error());
            complete(entry);
        }
    } else {
        status.state = TaskState::DownloadingHttp;
        status.down_type = "http";
    }

    ApiReply reply;
    reply.ok = true;
    reply.task = clone_task_status(status);
    auto [it, inserted] = table_.emplace(task_id, std::move(entry));
    if (!by_bt) ports_.workers.spawn_http_download(http_attempt(task_id, it->second), ports_.events);
    return reply;
}

}  // namespace yat::down
