#pragma once
// Runs a started task: the task's program as a child process, its standard
// output and standard error read line by line into the task's progress and
// logs, and the outcome written into the task's record.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/process.h"
#include "yat_web/task_table.h"

namespace yat::web {

// Log lines kept per task, not counting the outcome line.
inline constexpr std::size_t kTaskLogLimit = 200;

using ThreadBody = std::function<void()>;
// Starts `body` on a detached thread of its own, or says why it could not.
using ThreadStarter = std::function<Status(ThreadBody body)>;
Status start_detached_thread(ThreadBody body);

struct RunnerOptions {
    ThreadStarter start_thread = start_detached_thread;
    // How long the outcome waits for both readers after the program ended;
    // a process the program left behind can keep a pipe open for longer.
    std::chrono::milliseconds reader_grace{5000};
};

// Body of the runner thread that start_task starts.
void task_thread(std::shared_ptr<TaskTable> table, TaskRecord record, RunnerOptions options = {});
void run_task_process(std::shared_ptr<TaskTable> table, TaskRecord record, const RunnerOptions& options);

// Bodies of the reader threads; each reads its pipe to the end.
void read_task_stdout(std::string task_id, std::shared_ptr<TaskTable> table, platform::PipeReader pipe);
void read_task_stderr(std::string task_id, std::shared_ptr<TaskTable> table, platform::PipeReader pipe);

// Appends "[source] line" (trimmed; blank lines are dropped) to a running
// task's logs, keeping the newest kTaskLogLimit entries.
void append_task_log(TaskTable& table, const std::string& task_id, std::string_view source, std::string_view line);

// Records a start failure: "failed", the error text and "启动失败: {}".
void record_start_failure(TaskTable& table, const std::string& task_id, const std::string& error);

}  // namespace yat::web
