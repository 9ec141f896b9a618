/*
 * Turns a page's request for a task into a queued record in the task table. Task type and inputs
 * are checked first; program and arguments then come either from an explicit command or from
 * exe_path with a built-in argument list. In both cases the program must resolve to an existing
 * .exe before the record is inserted. A refusal before that point returns an error reply and
 * leaves the table untouched, while success answers with the window's task list.
 */
#include "yat_web/task_create.h"

#include <array>
#include <filesystem>
#include <system_error>
#include <string_view>

#include "common/text.h"
#include "yat_web/path_vars.h"
#include "yat_web/task_messages.h"

namespace yat::web {
namespace {

// The args go between the input and the output path; the extension is held without its dot.
struct TaskType {
    std::string_view name;
    std::vector<std::string> args;
    std::string_view extension;
};

const std::array<TaskType, 4>& task_types() {
    static const std::array<TaskType, 4> types{{
        {"extract_frames", {"-vf", "fps=1"}, "jpg"},
        {"video_to_m3u8",
         {"-c:v", "libx264", "-c:a", "aac", "-f", "hls", "-hls_time", "6", "-hls_playlist_type", "vod"},
         "m3u8"},
        {"video_to_mp3", {"-vn", "-codec:a", "libmp3lame"}, "mp3"},
        {"video_to_mp4", {"-c:v", "libx264", "-c:a", "aac"}, "mp4"},
    }};
    return types;
}

// The pointer stays valid for the rest of the run because it points into a static array; null
// means an unknown type.
const TaskType* find_task_type(const std::string& name) {
    for (const TaskType& t : task_types())
        if (t.name == name) return &t;
    return nullptr;
}

// The error_code overload gives false for a missing or unreadable path instead of throwing.
bool is_regular_file(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

// Both JSON forms end here, with a null pointer for an absent member. Only hide may be absent,
// which keeps the default of CommandSpec; if present it must be a boolean, so a JSON null is
// refused.
Result<CommandSpec> command_from(const json::Value* program, const json::Value* args, const json::Value* hide) {
    if (!program || program->kind != json::Kind::String) return make_error("command needs a string program");
    if (!args || args->kind != json::Kind::Array) return make_error("command needs an args array");
    CommandSpec spec;
    spec.program = program->text;
    for (const json::Value& a : args->items) {
        if (a.kind != json::Kind::String) return make_error("command args must be strings");
        spec.args.push_back(a.text);
    }
    if (hide) {
        if (hide->kind != json::Kind::Bool) return make_error("command hide_window must be a boolean");
        spec.hide_window = hide->boolean;
    }
    return spec;
}

// The input's final component replaced by stem.extension.
std::string output_path_for(const std::string& input, std::string_view extension) {
    // With extension "mp3", "/v/a.b.mp4" becomes "/v/a.b.mp3". A name whose only dot comes first
    // counts as all stem, so "/v/.clip" becomes "/v/.clip.mp3".
    std::size_t slash = input.rfind('/');
    std::size_t name_at = slash == std::string::npos ? 0 : slash + 1;
    std::string name = input.substr(name_at);
    std::size_t dot = name.rfind('.');
    std::string stem = (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
    if (!is_valid_utf8(stem)) stem = "output";
    return path_into_string(input.substr(0, name_at) + stem + "." + std::string(extension));
}

std::string invalid_command() { return error_reply("invalid_command", "command 必须包含 program 和 args 数组"); }

}  // namespace

Result<CommandSpec> deserialize_command_spec(const json::Value& value) {
    if (value.kind != json::Kind::Object) return make_error("command must be an object");
    return command_from(value.find("program"), value.find("args"), value.find("hide_window"));
}

// Elements are read by position: program, args, then an optional hide_window.
Result<CommandSpec> deserialize_command_spec_seq(const json::Value& value) {
    if (value.kind != json::Kind::Array || value.items.size() < 2 || value.items.size() > 3)
        return make_error("command must be an array of two or three elements");
    return command_from(&value.items[0], &value.items[1], value.items.size() == 3 ? &value.items[2] : nullptr);
}

// Entries that are not strings or not regular files are dropped without an error; order and
// duplicates are kept.
std::vector<std::string> existing_input_files(const std::vector<json::Value>& inputs) {
    std::vector<std::string> kept;
    for (const json::Value& v : inputs)
        if (v.kind == json::Kind::String && is_regular_file(v.text)) kept.push_back(v.text);
    return kept;
}

// For "video_to_mp3" and "/v/a.mp4" the list ends with -vn -codec:a libmp3lame /v/a.mp3. The
// output path must stay last, because handle_create_task reads it from there. In ffmpeg, -n
// refuses to overwrite an existing output.
std::optional<std::vector<std::string>> build_task_args(const std::string& task_type, const std::string& input) {
    const TaskType* type = find_task_type(task_type);
    if (!type) return std::nullopt;
    std::vector<std::string> args{"-hide_banner", "-n", "-i", input, "-progress", "pipe:1"};
    args.insert(args.end(), type->args.begin(), type->args.end());
    args.push_back(output_path_for(input, type->extension));
    return args;
}

std::string handle_create_task(TaskContext& context, const std::string& window_label, const json::Value& content) {
    std::string task_type;
    if (const json::Value* t = content.find("task_type"); t && t->kind == json::Kind::String)
        task_type = t->text;
    std::vector<std::string> inputs;
    if (const json::Value* in = content.find("inputs"); in && in->kind == json::Kind::Array)
        inputs = existing_input_files(in->items);
    // A missing or wrongly typed member left its variable empty above, and an empty name matches
    // no task type, so those cases are refused here too.
    if (!find_task_type(task_type) || inputs.empty())
        return error_reply("invalid_task", "任务类型或输入文件无效");

    std::string program;
    std::vector<std::string> args;
    bool hide_window = true;
    if (const json::Value* command = content.find("command")) {
        Result<CommandSpec> spec = command->kind == json::Kind::Array ? deserialize_command_spec_seq(*command)
                                                                      : deserialize_command_spec(*command);
        // Empty args are refused because the last argument is read as the output below.
        if (!spec || trim_white_space(spec->program).empty() || spec->args.empty()) return invalid_command();
        program = spec->program;
        args = std::move(spec->args);
        hide_window = spec->hide_window;
    } else {
        const json::Value* exe = content.find("exe_path");
        if (!exe || exe->kind != json::Kind::String)
            return error_reply("missing_exe_path", "必须提供 exe_path 或 command.program");
        program = exe->text;
        if (const json::Value* h = content.find("hide_window"); h && h->kind == json::Kind::Bool)
            hide_window = h->boolean;
        // The optional holds a value because the type was found above. Only the first input
        // reaches the command line, though the record keeps them all.
        args = *build_task_args(task_type, inputs.front());
    }

    Result<std::string> resolved = resolve_program_path(program);
    if (!resolved) return error_reply("invalid_exe_path", resolved.error());

    TaskRecord record;
    record.task_id = "task-" + std::to_string(context.now_seconds()) + "-" + std::to_string(context.process_id());
    record.created_at = context.now_seconds();
    record.window_id = window_label;
    record.task_type = task_type;
    record.status = kStatusQueued;
    record.progress = 0.0;
    record.input = std::move(inputs);
    // For an explicit command this is whatever argument the page put last. It has to be read
    // before args is moved into the record.
    record.output = args.back();
    record.logs = {"任务已创建，等待执行"};
    record.program = std::move(*resolved);
    record.args = std::move(args);
    record.hide_window = hide_window;
    if (!insert_new_task(*context.table, std::move(record))) return table_broken_reply();
    return task_list_reply(*context.table, window_label);
}

}  // namespace yat::web
