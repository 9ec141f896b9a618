#include "yat_web/task_messages.h"

#include <array>
#include <chrono>
#include <utility>

#include "common/text.h"
#include "platform/file.h"
#include "platform/processes.h"
#include "yat_web/path_vars.h"
#include "yat_web/task_create.h"
#include "yat_web/task_json.h"

namespace yat::web {
namespace {

constexpr std::array<std::string_view, 2> kRequestFields{"type", "content"};

const json::Value* last_member(const json::Value& object, std::string_view key) {
    if (object.kind != json::Kind::Object) return nullptr;
    const json::Value* found = nullptr;
    for (const json::Member& m : object.members)
        if (m.key == key) found = &m.value;
    return found;
}

// The final component of a path as the page sees it; empty when there is none.
std::string file_name_of(std::string_view path) {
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

std::uint64_t file_size_of(const std::string& path) {
    auto size = platform::file_size(path);
    return size ? *size : 0;
}

}  // namespace

TaskContext make_task_context(std::shared_ptr<TaskTable> table, platform::Dialogs* dialogs) {
    TaskContext context;
    context.table = std::move(table);
    context.dialogs = dialogs;
    context.now_seconds = [] {
        auto since = std::chrono::system_clock::now().time_since_epoch();
        auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
        return secs < 0 ? std::uint64_t{0} : static_cast<std::uint64_t>(secs);
    };
    context.process_id = [] { return platform::current_process_id(); };
    return context;
}

Result<TaskRequest> parse_task_request(const std::string& text) {
    auto value = json::parse(text);
    if (!value) return Error{value.error()};
    auto reader = json::RecordReader::open(*value, "struct TaskRequest", kRequestFields, json::UnknownKeys::Skip);
    if (!reader) return Error{reader.error()};
    const json::Value* type = reader->get("type");
    if (!type) return reader->missing("type");
    auto type_text = json::read_string(*type);
    if (!type_text) return Error{type_text.error()};
    TaskRequest request;
    request.type = std::move(*type_text);
    if (const json::Value* content = reader->get("content")) request.content = *content;
    return request;
}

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

std::string task_list_reply(TaskTable& table, const std::string& window_label) {
    TaskTableLock lock(table);
    if (lock.broken()) return table_broken_reply();
    std::string out = "{\"tasks\":[";
    bool first = true;
    for (const auto& [id, record] : lock.tasks()) {
        if (record.window_id != window_label) continue;
        if (!first) out += ',';
        first = false;
        out += serialize_task_record(record);
    }
    out += "],\"type\":\"tasks\"}";
    return out;
}

std::string error_reply(std::string_view code, std::string_view message) {
    std::string out = "{\"code\":";
    append_json_text(out, code);
    out += ",\"message\":";
    append_json_text(out, message);
    out += ",\"type\":\"error\"}";
    return out;
}

std::string table_broken_reply() { return error_reply("task_table_broken", "任务表状态异常"); }

std::string serialize_task_record(const TaskRecord& r) {
    std::string out = "{\"created_at\":";
    out += std::to_string(r.created_at);
    out += ",\"error\":";
    if (r.error) {
        append_json_text(out, *r.error);
    } else {
        out += "null";
    }
    out += ",\"input\":";
    append_json_text_array(out, r.input);
    out += ",\"logs\":";
    append_json_text_array(out, r.logs);
    out += ",\"output\":";
    if (r.output) {
        append_json_text(out, *r.output);
    } else {
        out += "null";
    }
    out += ",\"progress\":";
    if (r.progress) {
        append_json_float(out, *r.progress);
    } else {
        out += "null";
    }
    out += ",\"status\":";
    append_json_text(out, r.status);
    out += ",\"task_id\":";
    append_json_text(out, r.task_id);
    out += ",\"task_type\":";
    append_json_text(out, r.task_type);
    out += ",\"window_id\":";
    append_json_text(out, r.window_id);
    out += '}';
    return out;
}

std::vector<std::string> selected_files_json(const std::vector<std::string>& paths) {
    std::vector<std::string> objects;
    objects.reserve(paths.size());
    for (const std::string& path : paths) {
        std::string out = "{\"name\":";
        append_json_text(out, file_name_of(path));
        out += ",\"path\":";
        append_json_text(out, path_into_string(path));
        out += ",\"size\":";
        out += std::to_string(file_size_of(path));
        out += '}';
        objects.push_back(std::move(out));
    }
    return objects;
}

std::string start_task(TaskContext& context, const std::string& window_label, const json::Value& content) {
    const json::Value* id_value = last_member(content, "task_id");
    if (!id_value || id_value->kind != json::Kind::String) return error_reply("missing_task_id", "缺少 task_id");
    const std::string& task_id = id_value->text;

    TaskRecord copy;
    {
        TaskTableLock lock(*context.table);
        if (lock.broken()) return table_broken_reply();
        TaskRecord* record = lock.find(task_id);
        if (!record || record->window_id != window_label || record->status != kStatusQueued)
            return error_reply("task_unavailable", "任务不存在或当前状态不可执行");
        record->status = kStatusRunning;
        copy = *record;
    }

    auto table = context.table;
    RunnerOptions runner = context.runner;
    Status started = context.runner.start_thread(
        [table, copy, runner]() mutable { task_thread(table, std::move(copy), runner); });
    // A task whose runner never started must not stay "running".
    if (!started) record_start_failure(*context.table, task_id, started.error());

    std::string out = "{\"task_id\":";
    append_json_text(out, task_id);
    out += ",\"type\":\"task_started\"}";
    return out;
}

std::string choose_files(TaskContext& context) {
    std::vector<std::string> paths;
    if (context.dialogs) paths = context.dialogs->pick_files("选择媒体文件");
    std::string out = "{\"files\":[";
    auto objects = selected_files_json(paths);
    for (std::size_t i = 0; i < objects.size(); ++i) {
        if (i > 0) out += ',';
        out += objects[i];
    }
    out += "],\"type\":\"file_selection_completed\"}";
    return out;
}

std::string choose_output_dir(TaskContext& context) {
    std::optional<std::string> folder;
    if (context.dialogs) folder = context.dialogs->pick_folder("选择输出目录");
    std::string out = "{\"path\":";
    if (folder) {
        append_json_text(out, path_into_string(*folder));
    } else {
        out += "null";
    }
    out += ",\"type\":\"output_dir_selection_completed\"}";
    return out;
}

}  // namespace yat::web
