#pragma once
// One HTTP download attempt of a task: fetches the URL into a part file beside
// the target, reports progress per chunk, keeps to the speed limit and puts
// the finished file in place. Results travel only as worker events.
#include <cstdint>
#include <filesystem>
#include <string>

#include "yat_down/worker_sink.h"

namespace yat::down {

struct HttpAttempt {
    std::string task_id;
    std::string url;
    std::filesystem::path target;
    std::uint64_t speed = 0;          // KiB per second; 0 means no limit
    std::uint64_t http_time_out = 0;  // seconds without data; 0 means 30
};

// Once per process, before any download starts (main, test set-up).
void init_http_client();

// The part file of a target: its whole last component plus ".yat_down.part",
// so two targets differing only in their extension never share one.
std::filesystem::path part_file_path(const std::filesystem::path& target);

// The body of one attempt: Progress per chunk, then HttpDone or HttpFailed.
void http_download_thread(HttpAttempt attempt, WorkerEventSink events);

// Runs http_download_thread on a detached thread and returns at once.
void spawn_http_download(HttpAttempt attempt, WorkerEventSink events);

}  // namespace yat::down
