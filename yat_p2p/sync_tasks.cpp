/*
 * Turns the server's task list into running torrents and status rows. sync_tasks fetches and sorts
 * the list, then passes each file to one_file, which works out its paths, checks them, makes room,
 * fetches the .torrent and adds the task to the engine. A problem with one file becomes a failed
 * row and the other files go on; a problem with the whole refresh is returned before any row is
 * published. The path checks run before folders are created or files deleted, and that order must
 * stay. Rows are collected locally and published under one write lock.
 */
#include "yat_p2p/sync_tasks.h"

#include <algorithm>
#include <limits>

#include "common/text.h"
#include "common/url.h"
#include "common/windows_path.h"
#include "platform/durable_file.h"
#include "platform/system_error.h"
#include "yat_p2p/files.h"
#include "zh_texts/url_texts.h"

namespace yat::p2p {
namespace {

namespace fs = std::filesystem;

std::string reason(const std::error_code& ec) { return platform::system_error_of(ec).coded_text(); }

// Looks twice because the two control ranges need different views. Values below 0x20 and 0x7F are
// single bytes, but U+0080 to U+009F must be decoded first: the same byte values occur inside
// ordinary characters, such as "文", which is E6 96 87 in UTF-8.
bool has_control_char(std::string_view text) {
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F) return true;
    }
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto c = decode_utf8(text, pos);
        if (!c) {
            // Steps over one byte of an undecodable sequence so the loop keeps moving.
            ++pos;
            continue;
        }
        if (*c >= 0x80 && *c <= 0x9F) return true;
    }
    return false;
}

// Row for a file given up early. save_path stays empty, so activating the row in the window opens
// no folder.
TaskView error_row(const FileConfig& file, const Error& error) {
    TaskView row;
    row.key = file.hash;
    row.name = file.name;
    row.error = error.full_text();
    row.state = SeedState::Failed;
    return row;
}

// Does not follow links: a link whose target is gone still counts as something there.
bool something_at(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// A folder link under files would lead the task's writes and the space
// rule's deletes elsewhere: the folder's real path (links followed as far as
// the folder exists) must lie inside the real files folder.
Status check_inside_files(const fs::path& files_dir, const fs::path& save_dir, const std::string& dir) {
    std::error_code ec;
    const fs::path root = fs::weakly_canonical(files_dir, ec);
    if (ec) return caused_by("无法解析目标目录: " + files_dir.string(), reason(ec));
    const fs::path real = fs::weakly_canonical(save_dir, ec);
    if (ec) return caused_by("无法解析目标目录: " + save_dir.string(), reason(ec));
    // Compares whole path components, not characters. With root /srv/files, the path /srv/files2/a
    // differs at "files2" and is refused, though a text prefix test would accept it. The files
    // folder itself passes, as an empty dir needs.
    auto [in_root, in_real] = std::mismatch(root.begin(), root.end(), real.begin(), real.end());
    if (in_root != root.end()) return Error{"dir 不是安全的相对路径: " + dir};
    return ok_status();
}

// Fetches a missing .torrent file and puts it in place.
Status fetch_torrent(WorkerContext& ctx, const FileConfig& file, const TaskPaths& paths) {
    auto body = ctx.client->download_torrent_file(file.torrent);
    if (!body) return body.failure();
    const fs::path folder = paths.torrent_path.parent_path();
    if (folder.empty()) return Error{"种子文件没有父目录"};
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return caused_by("无法创建种子目录", reason(ec));
    // The temporary file sits beside its target, so the rename stays within one file system. For
    // a.torrent it is named a.torrent.tmp.
    fs::path temporary = paths.torrent_path;
    temporary.replace_extension("torrent.tmp");
    // Renamed over any old file in one step: a crash leaves one whole file.
    auto failure = platform::replace_file_durably(paths.torrent_path, temporary, *body);
    if (failure) {
        if (failure->step == platform::ReplaceStep::Commit) return caused_by("无法提交种子文件", failure->reason);
        return caused_by("无法写入种子临时文件", failure->reason);
    }
    ctx.log("种子下载完成: " + paths.torrent_path.string());
    return ok_status();
}

// Takes one file from configuration to engine. Each way out returns a row, which is how sync_tasks
// can carry on with the next file.
TaskView one_file(WorkerContext& ctx, const FileConfig& file) {
    auto paths = resolve_task_paths(ctx.paths.files_dir, file);
    if (!paths) return error_row(file, paths.failure());
    // Has to come before create_directories, which would otherwise follow a link and make folders
    // outside the files folder.
    if (auto inside = check_inside_files(ctx.paths.files_dir, paths->save_dir, file.dir); !inside)
        return error_row(file, inside.failure());
    std::error_code ec;
    fs::create_directories(paths->save_dir, ec);
    if (ec) return error_row(file, caused_by("无法创建任务保存目录", reason(ec)));
    auto free = free_space_of(*ctx.ports.free_space, paths->save_dir);
    if (!free) return error_row(file, free.failure());

    // min_disk counts GiB: 5 means 5,368,709,120 bytes. Plain multiplication would wrap for huge
    // values, 2^34 GiB giving 0, and the rule would then never apply. A min_disk of 0 never skips
    // a file.
    if (*free < saturating_mul(file.min_disk, std::uint64_t{1} << 30)) {
        // Out of the engine first, so nothing keeps writing and the space is freed.
        if (auto removed = ctx.engine->remove_torrent(file.hash); !removed) return error_row(file, removed.failure());
        if (auto s = remove_path(paths->file_path); !s) return error_row(file, s.failure());
        // With the .torrent gone as well, a later refresh that finds enough room downloads it
        // again and starts over.
        if (auto s = remove_path(paths->torrent_path); !s) return error_row(file, s.failure());
        ctx.log("任务 " + file.name + " 空间不足，已删除对应文件和种子");
        TaskView row;
        row.key = file.hash;
        row.name = file.name;
        row.save_path = paths->save_dir;
        row.error = "磁盘剩余空间低于 " + std::to_string(file.min_disk) + " GiB";
        // sync_tasks looks for this state later, both to see whether every file was skipped and to
        // keep these rows unchanged when the engine fails.
        row.state = SeedState::SkippedForSpace;
        return row;
    }
    // A .torrent already in place is used as it is and not downloaded again.
    if (!something_at(paths->torrent_path))
        if (auto fetched = fetch_torrent(ctx, file, *paths); !fetched) return error_row(file, fetched.failure());

    // Checking needs both the book's downed mark and something at the data path; a file marked as
    // downloaded but since removed starts as Waiting. The first entry with the same hash decides.
    SeedState state = SeedState::Waiting;
    for (const FileStatus& entry : ctx.book.document.file_list) {
        if (entry.file.hash != file.hash) continue;
        if (entry.downed == 1 && something_at(paths->file_path)) state = SeedState::Checking;
        break;
    }
    SeedTask task{
        .key = file.hash,
        .torrent_path = paths->torrent_path,
        .save_dir = paths->save_dir,
        .files_dir = ctx.paths.files_dir,
        .name = file.name,
        .trackers = ctx.selected_trackers,
        .http_seed = file.url.empty() ? std::nullopt : std::optional(file.url),
        .order = file.order,
    };
    TaskView row;
    row.key = file.hash;
    row.name = file.name;
    row.save_path = paths->save_dir;
    row.total_wanted = file.file_size;
    row.tracker_count = ctx.selected_trackers.size();
    row.state = state;
    auto added = ctx.engine->add_torrent(std::move(task));
    if (!added && added.failure().kind == ErrorKind::Refused) {
        // A data file linked out of files: a torrent held from an earlier
        // refresh is taken out too, so nothing goes on writing through it.
        if (auto removed = ctx.engine->remove_torrent(file.hash); !removed) return error_row(file, removed.failure());
        return error_row(file, Error{"dir 不是安全的相对路径: " + file.dir});
    }
    // Unlike error_row, this keeps save_path and the other fields, so the folder can still be
    // opened from the failed row.
    if (!added) {
        row.state = SeedState::Failed;
        row.error = added.error();
    }
    return row;
}

}  // namespace

// Accepts a single path component only. Both slash kinds are refused on every platform, as are
// blank names, drive prefixes and control characters. "." and ".." are compared whole, so dots
// inside a longer name are no reason to refuse it. The label only names the field in the message.
Status check_safe_file_name(std::string_view value, std::string_view label) {
    auto refuse = [&] { return Error{std::string(label) + " 不是安全的文件名: " + std::string(value)}; };
    if (trim_white_space(value).empty()) return refuse();
    if (value.find_first_of("/\\") != std::string_view::npos) return refuse();
    if (value == "." || value == ".." || windows_path::has_drive_prefix(value) || has_control_char(value)) return refuse();
    return ok_status();
}

// Works on text alone and touches no disk; links are left to check_inside_files. With dir "tv/s1",
// name "a.mkv" and a torrent URL path of /t/a.torrent, the results are tv/s1, tv/s1/a.torrent and
// tv/s1/a.mkv under files_dir. A blank dir means files_dir itself.
Result<TaskPaths> resolve_task_paths(const fs::path& files_dir, const FileConfig& file) {
    if (auto s = check_safe_file_name(file.name, "name"); !s) return s.failure();
    fs::path relative;
    if (!trim_white_space(file.dir).empty()) {
        const std::string_view dir = file.dir;
        const bool rooted = dir.front() == '/' || dir.front() == '\\';
        // Every part is tested, not just the first, because on Windows appending a part with a
        // drive prefix can replace the path built so far.
        for (std::string_view part : windows_path::components(dir)) {
            if (rooted || part == ".." || windows_path::has_drive_prefix(part)) return Error{"dir 不是安全的相对路径: " + file.dir};
            relative /= fs::path(std::string(part));
        }
    }
    TaskPaths paths;
    paths.save_dir = relative.empty() ? files_dir : files_dir / relative;
    auto url = zh::parse_url(file.torrent);
    if (!url) return caused_by("种子 URL 无效: " + file.torrent, url.error());
    const std::string path = url->path_string();
    // back() is reached only once the path is known to start with '/', so it is not called on an
    // empty string.
    if (url->opaque_path || !path.starts_with('/') || path.back() == '/') return Error{"种子 URL 中没有文件名"};
    const std::string segment = path.substr(path.rfind('/') + 1);
    if (auto s = check_safe_file_name(segment, "torrent"); !s) return s.failure();
    // Both files share one folder, so equal names would make the data overwrite its own .torrent.
    if (segment == file.name) return Error{"种子文件名与数据文件名相同: " + segment};
    paths.torrent_path = paths.save_dir / segment;
    paths.file_path = paths.save_dir / file.name;
    return paths;
}

// Creates the folder first because canonical fails on a missing path. Resolving links makes the
// query concern the partition that really holds the data.
Result<std::uint64_t> free_space_of(FreeSpace& space, const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return caused_by("无法创建目标目录: " + folder.string(), reason(ec));
    const fs::path canonical = fs::canonical(folder, ec);
    if (ec) return caused_by("无法解析目标目录: " + folder.string(), reason(ec));
    auto free = space.free_bytes(canonical);
    if (!free) return caused_by("无法查询 files 目录所在分区的剩余空间", free.error());
    return free;
}

Status sync_tasks(WorkerContext& ctx) {
    std::vector<TrackerReport> reports;
    for (const auto& [url, report] : ctx.tracker_failure_map) reports.push_back(report);
    auto answer = ctx.client->fetch_task_list(reports);
    if (!answer) return answer.failure();
    // Cleared only after a successful answer; when the request fails, the reports stay and go out
    // with the next refresh.
    if (!reports.empty()) ctx.tracker_failure_map.clear();
    std::vector<FileConfig> files = std::move(answer->data.file_list);
    // The steps below rely on at least one file: all_of is true for an empty list, and
    // smallest_min_disk would stay at its maximum.
    if (files.empty()) return Error{"API 没有返回可参与的文件任务"};
    ctx.log("API 刷新成功，服务器时间 " + answer->time + "，任务 " + std::to_string(files.size()) + " 个");
    // Highest order first; files with equal order keep the server's sequence.
    std::stable_sort(files.begin(), files.end(), [](const FileConfig& a, const FileConfig& b) { return a.order > b.order; });
    // Must precede one_file, which looks up each file's entry in the book.
    ctx.book.rebuild_entries(files);

    std::vector<TaskView> rows;
    rows.reserve(files.size());
    for (const FileConfig& file : files) rows.push_back(one_file(ctx, file));

    std::uint64_t smallest_min_disk = std::numeric_limits<std::uint64_t>::max();
    for (const FileConfig& file : files) smallest_min_disk = std::min(smallest_min_disk, file.min_disk);
    // Measured after one_file has deleted files, so the space they freed counts.
    auto free = free_space_of(*ctx.ports.free_space, ctx.paths.files_dir);
    if (!free) return free.failure();
    const bool all_skipped = std::all_of(rows.begin(), rows.end(), [](const TaskView& r) {
        return r.state == SeedState::SkippedForSpace;
    });
    // Stops only when no file can go on. With minimums of 10 and 20 GiB, 15 free is enough and 9
    // is not. all_skipped covers a single 10 GiB file skipped at 8 free whose deletion raises the
    // space to 13: the number is fine, yet nothing is running.
    if (all_skipped || *free < saturating_mul(smallest_min_disk, std::uint64_t{1} << 30))
        return Error{"清理后磁盘空间仍不足，剩余 " + std::to_string(*free) + " bytes，最低要求 " +
                     std::to_string(smallest_min_disk) + " GiB"};

    const std::uint64_t up = saturating_mul(answer->data.speed_up, 1024);
    const std::uint64_t down = saturating_mul(answer->data.speed_down, 1024);
    // A failure here marks the rows but does not end the refresh; they are still published, with
    // the engine's message in each one that was not skipped.
    if (auto limited = ctx.engine->set_rate_limits(up, down); !limited) {
        const std::string text = limited.failure().full_text();
        ctx.log("BT 引擎尚不可用: " + text);
        for (TaskView& row : rows) {
            if (row.state == SeedState::SkippedForSpace) continue;
            row.state = SeedState::Failed;
            row.error = text;
        }
    }

    // Tasks, time and totals change under one lock, so a reader never sees rows from one refresh
    // with totals from another. The totals are applied before the rows are moved away.
    if (auto w = ctx.run_state->write()) {
        RunState& state = **w;
        for (TaskView& row : rows) ctx.book.apply_transfer_totals(row);
        state.tasks = std::move(rows);
        state.api_time = answer->time;
        ctx.book.publish_totals(state);
    }
    // Reached only when no earlier step returned, so a failed refresh leaves the previous time in
    // place. The write lock has been released by this point.
    ctx.last_refresh = ctx.ports.clock->now();
    return write_status_if_needed(ctx.book, ctx.config, *ctx.run_state, ctx.paths.status_path, true,
                                  ctx.ports.clock->unix_seconds());
}

}  // namespace yat::p2p
