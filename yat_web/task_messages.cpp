/*
 * Turns a page's message text into a reply text. handle_task_message parses the request and picks
 * a handler by its type; the handlers work on the shared task table or the dialogs and build their
 * replies with one kind of writer. Work on the table happens under TaskTableLock, and a broken
 * table gives an error reply. A started task goes on in its own thread, so its progress and
 * outcome reach the page through later get_tasks replies.
 */
#include "yat_web/task_messages.h"

#include <array>
#include <chrono>
#include <utility>

#include "common/json_record.h"
#include "common/json_writer.h"
#include "common/text.h"
#include "platform/file.h"
#include "platform/processes.h"
#include "yat_web/path_vars.h"
#include "yat_web/task_create.h"

namespace yat::web {
namespace {

// Only type is required, so get_tasks can be posted without content.
const json::Record<TaskRequest> kTaskRequest{"struct TaskRequest",
                                              json::UnknownKeys::Skip,
                                              {
                                                  json::field("type", &TaskRequest::type).required(),
                                                  json::field("content", &TaskRequest::content),
                                              }};

// The final component of a path as the page sees it; empty when there is none.
std::string file_name_of(std::string_view path) {
    // Trailing slashes and "/." parts can alternate, so stripping repeats: "/a/b/./" becomes
    // "/a/b/.", then "/a/b/", then "/a/b", and the name is b.
    while (true) {
        while (!path.empty() && path.back() == '/') path.remove_suffix(1);
        if (path.ends_with("/.")) {
            path.remove_suffix(1);
            continue;
        }
        break;
    }
    std::size_t slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name == ".." || name == "." || !is_valid_utf8(name)) return {};
    return std::string(name);
}

// A size that can't be read is reported as 0, the same as for an empty file.
std::uint64_t file_size_of(const std::string& path) {
    auto size = platform::file_size(path);
    return size ? *size : 0;
}

// Replies go out compact with their keys sorted at every depth.
json::Writer reply_writer() { return json::Writer({.keys = json::Keys::Sorted}); }

}  // namespace

// The runner options keep their defaults, so tasks run on detached threads unless the caller
// replaces the starter.
TaskContext make_task_context(std::shared_ptr<TaskTable> table, platform::Dialogs* dialogs) {
    TaskContext context;
    context.table = std::move(table);
    context.dialogs = dialogs;
    context.now_seconds = [] {
        auto since = std::chrono::system_clock::now().time_since_epoch();
        auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
        // A negative count cast to unsigned would wrap to a huge number.
        return secs < 0 ? std::uint64_t{0} : static_cast<std::uint64_t>(secs);
    };
    context.process_id = [] { return platform::current_process_id(); };
    return context;
}

Result<TaskRequest> parse_task_request(const std::string& text) { return kTaskRequest.parse(text); }

// Text that doesn't parse and an unknown type both give nothing, so the caller can't tell them
// apart.
std::optional<std::string> handle_task_message(TaskContext& context, const std::string& window_label,
                                               const std::string& text) {
    auto request = parse_task_request(text);
    if (!request) return std::nullopt;
    const std::string& type = request->type;
    if (type == "get_tasks") return task_list_reply(*context.table, window_label);
    if (type == "start_task") return start_task(context, window_label, request->content);
    if (type == "create_task") return handle_create_task(context, window_label, request->content);
    if (type == "choose_files") return choose_files(context);
    if (type == "choose_output_dir") return choose_output_dir(context);
    return std::nullopt;
}

// The lock is held until the list is written, so all records show the same moment. They come in
// the text order of their ids, where "t-10" precedes "t-2".
std::string task_list_reply(TaskTable& table, const std::string& window_label) {
    TaskTableLock lock(table);
    if (lock.broken()) return table_broken_reply();
    json::Writer w = reply_writer();
    w.begin_object().key("tasks").begin_array();
    for (const auto& [id, record] : lock.tasks())
        if (record.window_id == window_label) serialize_task_record(record, w);
    w.end_array().member("type", "tasks").end_object();
    return w.take();
}

std::string error_reply(std::string_view code, std::string_view message) {
    json::Writer w = reply_writer();
    w.begin_object().member("type", "error").member("code", code).member("message", message).end_object();
    return w.take();
}

std::string table_broken_reply() { return error_reply("task_table_broken", "任务表状态异常"); }

// Writes one object into a writer the caller may already have open, as task_list_reply does inside
// its array. The program, args and hide_window fields are left out; a new field reaches pages only
// when added here.
void serialize_task_record(const TaskRecord& r, json::Writer& w) {
    w.begin_object()
        .member("created_at", r.created_at)
        .member("error", r.error)
        .member("input", r.input)
        .member("logs", r.logs)
        .member("output", r.output)
        .member("progress", r.progress)
        .member("status", r.status)
        .member("task_id", r.task_id)
        .member("task_type", r.task_type)
        .member("window_id", r.window_id)
        .end_object();
}

std::string serialize_task_record(const TaskRecord& r) {
    json::Writer w = reply_writer();
    serialize_task_record(r, w);
    return w.take();
}

// Writes a single array value, so inside an object the caller must have written the key first.
void selected_files_json(const std::vector<std::string>& paths, json::Writer& w) {
    w.begin_array();
    for (const std::string& path : paths) {
        w.begin_object()
            .member("name", file_name_of(path))
            .member("path", path_into_string(path))
            .member("size", file_size_of(path))
            .end_object();
    }
    w.end_array();
}

// Claims a queued task for this window, then hands a copy of its record to a runner thread.
std::string start_task(TaskContext& context, const std::string& window_label, const json::Value& content) {
    const json::Value* id_value = content.find("task_id");
    if (!id_value || id_value->kind != json::Kind::String) return error_reply("missing_task_id", "缺少 task_id");
    const std::string& task_id = id_value->text;

    TaskRecord copy;
    {
        // This scope must end before the thread is started: record_start_failure takes the same
        // mutex, which can't be locked twice by one thread.
        TaskTableLock lock(*context.table);
        if (lock.broken()) return table_broken_reply();
        TaskRecord* record = lock.find(task_id);
        // The check and the change to running share one lock, so of two requests for the same task
        // only one gets through.
        if (!record || record->window_id != window_label || record->status != kStatusQueued)
            return error_reply("task_unavailable", "任务不存在或当前状态不可执行");
        // Set before the thread exists, because the readers drop log lines and progress for a task
        // that isn't running.
        record->status = kStatusRunning;
        copy = *record;
    }

    // The thread can outlive this call, so it owns a share of the table and its own copies of the
    // record and options.
    auto table = context.table;
    RunnerOptions runner = context.runner;
    Status started = context.runner.start_thread(
        [table, copy, runner]() mutable { task_thread(table, std::move(copy), runner); });
    // A task whose runner never started must not stay "running".
    if (!started) record_start_failure(*context.table, task_id, started.error());

    // The reply is the same when the thread failed to start; that failure shows in the task's
    // record.
    json::Writer w = reply_writer();
    w.begin_object().member("type", "task_started").member("task_id", task_id).end_object();
    return w.take();
}

// Without dialogs the reply still goes out, with an empty files array.
std::string choose_files(TaskContext& context) {
    std::vector<std::string> paths;
    if (context.dialogs) paths = context.dialogs->pick_files("选择媒体文件");
    json::Writer w = reply_writer();
    w.begin_object().member("type", "file_selection_completed").key("files");
    selected_files_json(paths, w);
    w.end_object();
    return w.take();
}

// The path is null when there are no dialogs or no folder came back.
std::string choose_output_dir(TaskContext& context) {
    std::optional<std::string> folder;
    if (context.dialogs) folder = context.dialogs->pick_folder("选择输出目录");
    json::Writer w = reply_writer();
    w.begin_object().member("type", "output_dir_selection_completed");
    w.key("path");
    if (folder)
        w.string(path_into_string(*folder));
    else
        w.null();
    w.end_object();
    return w.take();
}

}  // namespace yat::web
