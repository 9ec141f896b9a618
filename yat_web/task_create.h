#pragma once
// create_task: checks the page's request, settles the program and its
// argument list (given whole as `command`, or built for one of the four
// conversions around `exe_path`), and adds a queued task record.
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace yat::web {

struct TaskContext;

struct CommandSpec {
    std::string program;
    std::vector<std::string> args;
    bool hide_window = true;
};

// Object form: keys program, args, hide_window (others ignored, the last of
// a repeated key counts).
Result<CommandSpec> deserialize_command_spec(const json::Value& value);
// Array form: [program, args] or [program, args, hide_window].
Result<CommandSpec> deserialize_command_spec_seq(const json::Value& value);

// The texts of the elements that are strings naming an existing regular file.
std::vector<std::string> existing_input_files(const std::vector<json::Value>& inputs);

// The argument list for `task_type` around the first input, ending with the
// output path; nothing for an unknown type.
std::optional<std::vector<std::string>> build_task_args(const std::string& task_type, const std::string& input);

// The reply text: the caller's task list, or an error.
std::string handle_create_task(TaskContext& context, const std::string& window_label, const json::Value& content);

}  // namespace yat::web
