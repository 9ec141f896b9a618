#pragma once
// The download service's task records, worker events and the JSON form of a task.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "common/json_writer.h"

namespace yat::down {

enum class TaskState : std::uint8_t {
    Queued = 0,
    DownloadingBt = 1,
    DownloadingHttp = 2,
    Verifying = 3,
    Extracting = 4,
    Success = 5,
    Failed = 6,
};

const char* task_state_text(TaskState state);
inline bool is_finished(TaskState state) { return state >= TaskState::Success; }

using UnixMs = std::uint64_t;

struct TaskStatus {
    std::string task_id;
    TaskState state = TaskState::Queued;
    std::string down_type;
    std::string source;
    std::string file_name;
    std::string save_path;
    float progress = 0.0f;
    std::uint64_t downloaded = 0;
    std::uint64_t total_size = 0;
    std::uint64_t download_rate = 0;
    std::uint64_t peers = 0;
    std::uint64_t seeds = 0;
    std::uint32_t retry_count = 0;
    std::optional<std::string> info_hash;
    std::optional<std::string> error;
    UnixMs started_at_unix_ms = 0;
    std::optional<UnixMs> completed_at_unix_ms;
    std::optional<UnixMs> elapsed_ms;
};

namespace event {
struct Progress {
    std::string task_id;
    std::uint64_t downloaded = 0;
    std::uint64_t total = 0;
    std::uint64_t rate = 0;
};
struct HttpDone {
    std::string task_id;
};
struct Extracting {
    std::string task_id;
};
struct Finished {
    std::string task_id;
    std::optional<std::string> failure;  // the error's full text
};
struct HttpFailed {
    std::string task_id;
    std::string reason;
};
struct RestartBt {
    std::string task_id;
};
// The .torrent file of a task being created is in the cache folder, or not.
struct TorrentFetched {
    std::string task_id;
    std::optional<std::string> failure;  // the client's or the system's text
};
}  // namespace event

using WorkerEvent = std::variant<event::Progress, event::HttpDone, event::Extracting,
                                 event::Finished, event::HttpFailed, event::RestartBt, event::TorrentFetched>;

const std::string& event_task_id(const WorkerEvent& event);

// Wall-clock milliseconds since the Unix epoch (0 before 1970).
UnixMs now_unix_ms();

// Completion: `completed_at_unix_ms` = now and `elapsed_ms` the time since the
// start, 0 when the wall clock was set back in between.
void mark_completed(TaskStatus& status, UnixMs now);

// The task's JSON object, 18 keys in record order.
void write_task_status(const TaskStatus& status, json::Writer& w);
// Appends it, compact.
void write_task_status(const TaskStatus& status, std::string& out);
TaskStatus clone_task_status(const TaskStatus& status);

}  // namespace yat::down
