#include "yat_down/task_records.h"

#include <ctime>

#include "yat_down/json_writer.h"

namespace yat::down {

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

const std::string& event_task_id(const WorkerEvent& event) {
    return std::visit([](const auto& e) -> const std::string& { return e.task_id; }, event);
}

UnixMs now_unix_ms() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    if (ts.tv_sec < 0) return 0;
    return static_cast<UnixMs>(ts.tv_sec) * 1000 + static_cast<UnixMs>(ts.tv_nsec / 1'000'000);
}

void mark_completed(TaskStatus& status, UnixMs now) {
    status.completed_at_unix_ms = now;
    status.elapsed_ms = now >= status.started_at_unix_ms ? now - status.started_at_unix_ms : 0;
}

void write_task_status(const TaskStatus& s, std::string& out) {
    ObjectWriter w(out);
    w.text("task_id", s.task_id);
    w.text("state", task_state_text(s.state));
    w.text("down_type", s.down_type);
    w.text("source", s.source);
    w.text("file_name", s.file_name);
    w.text("save_path", s.save_path);
    w.f32("progress", s.progress);
    w.u64("downloaded", s.downloaded);
    w.u64("total_size", s.total_size);
    w.u64("download_rate", s.download_rate);
    w.u64("peers", s.peers);
    w.u64("seeds", s.seeds);
    w.u64("retry_count", s.retry_count);
    w.optional_text("info_hash", s.info_hash);
    w.optional_text("error", s.error);
    w.u128("started_at_unix_ms", s.started_at_unix_ms);
    w.optional_u128("completed_at_unix_ms", s.completed_at_unix_ms);
    w.optional_u128("elapsed_ms", s.elapsed_ms);
    w.finish();
}

TaskStatus clone_task_status(const TaskStatus& status) { return status; }

}  // namespace yat::down
