/*
 * Turns task records into the text and times that clients see. mark_completed fills the closing
 * times of a status when its task ends, from a wall-clock value the caller passes in. The writers
 * turn the record into a JSON object, taking the state's name from task_state_text.
 */
#include "yat_down/task_records.h"

#include <ctime>


namespace yat::down {

// Without a default case, compilers can warn when a new state is not listed. A value outside the
// enum falls through to "failed".
const char* task_state_text(TaskState state) {
    switch (state) {
        case TaskState::Queued: return "queued";
        case TaskState::DownloadingBt: return "downloading_bt";
        case TaskState::DownloadingHttp: return "downloading_http";
        case TaskState::Verifying: return "verifying";
        case TaskState::Extracting: return "extracting";
        case TaskState::Success: return "success";
        case TaskState::Failed: return "failed";
    }
    return "failed";
}

// Needs a task_id in every event type. The reference points into the event and is valid only as
// long as that event is.
const std::string& event_task_id(const WorkerEvent& event) {
    return std::visit([](const auto& e) -> const std::string& { return e.task_id; }, event);
}

UnixMs now_unix_ms() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // A clock set before 1970 gives 0.
    if (ts.tv_sec < 0) return 0;
    return static_cast<UnixMs>(ts.tv_sec) * 1000 + static_cast<UnixMs>(ts.tv_nsec / 1'000'000);
}

void mark_completed(TaskStatus& status, UnixMs now) {
    status.completed_at_unix_ms = now;
    // The wall clock can be set back while a task runs: started at 1000 and completed at 3500
    // gives 2500, but completed at 900 gives 0.
    status.elapsed_ms = now >= status.started_at_unix_ms ? now - status.started_at_unix_ms : 0;
}

void write_task_status(const TaskStatus& s, json::Writer& w) {
    w.begin_object()
        .member("task_id", s.task_id)
        .member("state", task_state_text(s.state))
        .member("down_type", s.down_type)
        .member("source", s.source)
        .member("file_name", s.file_name)
        .member("save_path", s.save_path)
        .member("progress", s.progress)
        .member("downloaded", s.downloaded)
        .member("total_size", s.total_size)
        .member("download_rate", s.download_rate)
        .member("peers", s.peers)
        .member("seeds", s.seeds)
        .member("retry_count", s.retry_count)
        .member("info_hash", s.info_hash)
        .member("error", s.error)
        .member("started_at_unix_ms", s.started_at_unix_ms)
        .member("completed_at_unix_ms", s.completed_at_unix_ms)
        .member("elapsed_ms", s.elapsed_ms)
        .end_object();
}

void write_task_status(const TaskStatus& status, std::string& out) {
    json::Writer w;
    write_task_status(status, w);
    // Appends, so text already in out is kept.
    out += w.take();
}

TaskStatus clone_task_status(const TaskStatus& status) { return status; }

}  // namespace yat::down
