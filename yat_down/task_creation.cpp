// Creation of a task from a create request, on the manager's thread.
#include <cstdio>
#include <filesystem>
#include <limits>
#include <system_error>
#include <utility>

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

// The error_code overload keeps is_regular_file from throwing, so a path that cannot be examined
// gives false, just like a missing file or a folder.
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
        // A loop rather than a single cut: "x.torrent.torrent" becomes "x". The size test stops it
        // once the name is shorter than the suffix.
        while (name.size() >= suffix.size() && name.substr(name.size() - suffix.size()) == suffix)
            name.remove_suffix(suffix.size());
        return std::string(name);
    }
    if (request.http_url) return file_name_from_url(*request.http_url);
    return std::string(kFallbackName);
}

// save_dir goes in as received, so two spellings of one folder, such as "d" and "d/", give
// different keys.
std::string duplicate_key(const CreateTask& request) {
    return request.save_dir + "\n" + task_display_name(request);
}

// Keeps the first occurrence of each address, so the preferred list keeps its own order and the
// other only adds what is new. With cn {a, b} and global {b, c}, ChinaFirst gives a, b, c and the
// other order gives b, c, a.
std::vector<std::string> tracker_list(TrackerPriority priority, const Trackers& trackers) {
    const bool china_first = priority == TrackerPriority::ChinaFirst;
    std::vector<std::string> out;
    for (const auto* list : {china_first ? &trackers.cn : &trackers.global, china_first ? &trackers.global : &trackers.cn})
        for (const auto& url : *list)
            if (std::find(out.begin(), out.end(), url) == out.end()) out.push_back(url);
    return out;
}

// Saturates instead of wrapping: 100 gives 102400, while 2^54, whose product would be 2^64 and
// wrap to 0, gives the maximum. Zero stays zero.
std::uint64_t download_limit_bytes(std::uint64_t speed_kib) {
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    return speed_kib > max / 1024 ? max : speed_kib * 1024;
}

std::string format_uuid_v4(std::array<std::uint8_t, 16> b) {
    // The version goes in the high four bits of byte 6 and the variant in the top two bits of byte
    // 8; the other bits stay random. For example 0xAB becomes 0x4B and 0xFF becomes 0xBF.
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
    // 32 hex digits, 4 hyphens and the terminating NUL that snprintf writes.
    char out[37];
    std::snprintf(out, sizeof out, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0],
                  b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return std::string(out, 36);
}

std::string TaskManager::new_task_id() {
    for (;;) {
        std::string id = format_uuid_v4(ports_.random.random16());
        // Both maps are checked because a task whose torrent file is still being fetched is not in
        // the table yet, and its id must not be given out twice.
        if (!table_.contains(id) && !fetching_.contains(id)) return id;
    }
}

// The reply moves into held_ together with its request, and torrent_fetched later passes both
// through here again. Otherwise create_task moves the reply away only when it returns nothing, so
// answering with it below is valid.
void TaskManager::create(CreateTask request, ReplySender<ApiReply> reply) {
    if (waits_for_fetch(request)) {
        held_.push_back(HeldCreate{std::move(request), std::move(reply)});
        return;
    }
    std::optional<ApiReply> result = create_task(request, reply);
    // Whatever the outcome, a create request restarts the idle time (a fetch
    // restarts it again when it reports).
    idle_reference_ = ports_.clock.now();
    if (result) answer(reply, std::move(*result));
}

// A blank save_dir never waits, because create_task refuses it whatever the fetches bring. The
// early return on an empty fetching_ cannot overlook held requests: they are added only while a
// fetch is under way, and each report that ends a fetch takes them all out.
bool TaskManager::waits_for_fetch(const CreateTask& request) const {
    if (fetching_.empty() || is_blank(request.save_dir)) return false;
    // The stop request's answer depends on whether the table is empty.
    if (is_blank(request.torrent_url) && (!request.http_url || is_blank(*request.http_url))) return true;
    const std::string key = duplicate_key(request);
    for (const auto& [id, pending] : fetching_)
        if (duplicate_key(pending.entry.request) == key) return true;
    // A request behind a held one with the same key waits as well, which keeps the two in arrival
    // order.
    for (const HeldCreate& held : held_)
        if (duplicate_key(held.request) == key) return true;
    return false;
}

void TaskManager::answer(ReplySender<ApiReply>& reply, ApiReply answer) {
    if (answer.shutdown) stop_requested_ = true;
    // A requester that stopped waiting gets nothing; the request took effect.
    (void)reply.send(std::move(answer));
}

void TaskManager::torrent_fetched(const event::TorrentFetched& fetched) {
    auto it = fetching_.find(fetched.task_id);
    if (it == fetching_.end()) return;
    // Moved out before the erase, which destroys the map's element along with its reply.
    PendingCreate pending = std::move(it->second);
    fetching_.erase(it);
    // A failed fetch leaves nothing in the table, so the same request sent again starts a new
    // attempt instead of matching a failed task.
    if (fetched.failure) {
        answer(pending.reply, error_reply(yat::utf8_lossy(*fetched.failure)));  // paths, server texts
    } else {
        ApiReply reply;
        reply.ok = true;
        reply.task = start_bt_task(std::move(pending.entry), pending.source);
        answer(pending.reply, std::move(reply));
    }
    // What waited for this fetch runs now, in arrival order; some may wait
    // again for another fetch.
    std::deque<HeldCreate> held = std::exchange(held_, {});
    for (HeldCreate& h : held) create(std::move(h.request), std::move(h.reply));
}

// An engine refusal does not drop the task: it joins the table as Failed, with its error and
// completion time, and the caller still answers ok with that status. A later duplicate request
// then finds this entry.
TaskStatus TaskManager::start_bt_task(TaskEntry entry, const std::string& source) {
    const std::string task_id = entry.status.task_id;
    const CreateTask& request = entry.request;
    TaskStatus& status = entry.status;
    status.state = TaskState::DownloadingBt;
    status.down_type = "bt";
    Status added = ports_.engine.add_task(task_id, source, is_magnet(request.torrent_url), request.save_dir,
                                          tracker_list(settings_.tracker_priority, settings_.trackers),
                                          download_limit_bytes(request.speed));
    if (!added) {
        status.state = TaskState::Failed;
        status.error = "BT start failed: " + yat::utf8_lossy(added.error());
        mark_completed(status, ports_.clock.unix_ms());
    }
    // Copied before the entry moves into the table, since status refers into the entry being
    // moved.
    TaskStatus copy = clone_task_status(status);
    table_.emplace(task_id, std::move(entry));
    return copy;
}

std::optional<ApiReply> TaskManager::create_task(const CreateTask& request, ReplySender<ApiReply>& reply) {
    if (is_blank(request.save_dir)) return error_reply("save_dir is required");
    // With neither address given, this is the stop request. It is answered ok in either case, but
    // shuts the service down only while the table is empty. Since entries are never removed, that
    // means before the first task has joined it.
    if (is_blank(request.torrent_url) && (!request.http_url || is_blank(*request.http_url))) {
        ApiReply stop;
        stop.ok = true;
        stop.shutdown = table_.empty();
        return stop;
    }

    const std::string key = duplicate_key(request);
    // Finished tasks match too, failed ones included, so a repeated request gets the existing
    // status and starts no second download.
    for (const auto& [id, entry] : table_) {
        if (duplicate_key(entry.request) == key) {
            ApiReply same;
            same.ok = true;
            same.task = clone_task_status(entry.status);
            return same;
        }
    }

    if (holds_nul(request.save_dir)) return error_reply(std::string(kInvalidArgument));
    {
        std::error_code ec;
        // A folder that already exists is not an error here; ec is set only when the path cannot
        // be made a directory.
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

    ApiReply created;
    created.ok = true;
    if (is_blank(request.torrent_url)) {
        status.state = TaskState::DownloadingHttp;
        status.down_type = "http";
        // The copy has to come before the move below, which empties the entry that status refers
        // to.
        created.task = clone_task_status(status);
        auto [it, inserted] = table_.emplace(task_id, std::move(entry));
        // Built from the table's entry, because the local one has been moved from.
        ports_.workers.spawn_http_download(http_attempt(task_id, it->second), ports_.events);
        return created;
    }
    if (is_magnet(request.torrent_url)) {
        created.task = start_bt_task(std::move(entry), request.torrent_url);
        return created;
    }
    if (!is_http_address(request.torrent_url)) {
        if (!is_existing_file(request.torrent_url))
            return error_reply("torrent_url is not an existing .torrent file: " + request.torrent_url);
        created.task = start_bt_task(std::move(entry), request.torrent_url);
        return created;
    }

    const std::filesystem::path cache = settings_.exe_folder / "cache";
    std::error_code ec;
    std::filesystem::create_directories(cache, ec);
    if (ec) return error_reply(yat::utf8_lossy(ec.message()));
    const std::filesystem::path target = cache / (task_id + ".torrent");
    // The entry waits outside the table, so until the fetch reports, get does not list it. It is
    // recorded before the fetch starts because torrent_fetched drops a report whose id it cannot
    // find here.
    fetching_.emplace(task_id, PendingCreate{std::move(entry), target.string(), std::move(reply)});
    ports_.fetcher.start_fetch(task_id, request.torrent_url, target, ports_.events);
    // Tells create not to answer, as the reply now belongs to the pending fetch.
    return std::nullopt;
}

}  // namespace yat::down
