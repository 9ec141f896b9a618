#pragma once
// The task messages that pages post (get_tasks, create_task, start_task,
// choose_files, choose_output_dir) and their replies: one compact JSON
// object each, keys in byte order, delivered to the page as a yat-task event.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/json_writer.h"
#include "common/result.h"
#include "platform/dialogs.h"
#include "yat_web/task_runner.h"
#include "yat_web/task_table.h"

namespace yat::web {

struct AppState;

// What the task messages work with; the app builds one over its state.
struct TaskContext {
    std::shared_ptr<TaskTable> table;
    platform::Dialogs* dialogs = nullptr;
    // Unix seconds (0 before 1970) and the process id, for task ids.
    std::function<std::uint64_t()> now_seconds;
    std::function<std::uint32_t()> process_id;
    RunnerOptions runner;
};

TaskContext make_task_context(std::shared_ptr<TaskTable> table, platform::Dialogs* dialogs);

struct TaskRequest {
    std::string type;
    json::Value content;  // null when absent
};

// Object {"type", "content"} (other keys ignored, none twice) or array
// [type, content?]; nothing but white space after it.
Result<TaskRequest> parse_task_request(const std::string& text);

// The reply for a task message, or nothing when the text is not one.
std::optional<std::string> handle_task_message(TaskContext& context, const std::string& window_label,
                                               const std::string& text);
// As above over the app's state (its task table and dialogs).
std::optional<std::string> handle_task_message(AppState& state, const std::string& window_label,
                                               const std::string& text);

std::string task_list_reply(TaskTable& table, const std::string& window_label);
std::string error_reply(std::string_view code, std::string_view message);
std::string serialize_task_record(const TaskRecord& record);
void serialize_task_record(const TaskRecord& record, json::Writer& w);
// An array of one {"name","path","size"} object per path, in order.
void selected_files_json(const std::vector<std::string>& paths, json::Writer& w);

std::string start_task(TaskContext& context, const std::string& window_label, const json::Value& content);
std::string choose_files(TaskContext& context);
std::string choose_output_dir(TaskContext& context);

// Reply of every handler while the table is unusable.
std::string table_broken_reply();

}  // namespace yat::web
