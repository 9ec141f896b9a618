#pragma once
// Post-processing of a finished download on a worker thread: locate the
// downloaded file, check its SHA-256, unpack it and delete the archive when
// asked. Reports Extracting (at most once) and then exactly one Finished.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "yat_down/worker_sink.h"

namespace yat::down {

struct PostProcessJob {
    std::string task_id;
    // From the task's create request, as received.
    std::string save_dir;
    std::optional<std::string> hash;       // "sha256:<hex>"
    std::optional<std::string> unzip_dir;  // unpack only when present and not empty
    bool del_zip = false;
    // The task's target path (save_dir joined with its file name).
    std::filesystem::path target;
    // BitTorrent tasks: the files of the task's own torrent, the only files
    // the job may check, unpack or delete. Absent for HTTP tasks.
    std::optional<std::vector<std::filesystem::path>> candidates;
};

// Compares a file's SHA-256 with `hash` ("sha256:" then 64 hex digits of any case).
Status check_sha256(const std::filesystem::path& file, const std::string& hash);

// The file to work on: the target when it is a file, else the first archive
// under the target folder, else the first archive under save_dir.
Result<std::filesystem::path> locate_download(const PostProcessJob& job);

// The body of one run; events go to `events`.
void post_process_thread(PostProcessJob job, WorkerEventSink events);

// Runs post_process_thread on a detached thread and returns at once.
void spawn_post_process(PostProcessJob job, WorkerEventSink events);

}  // namespace yat::down
