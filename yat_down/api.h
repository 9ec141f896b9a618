#pragma once
// What the HTTP interface and the task manager say to each other: the body of
// a create request, the requests on the request channel and the manager's reply.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/channel.h"
#include "common/result.h"
#include "yat_down/task_records.h"

namespace yat::down {

// Body of POST /tasks, exactly as received: nothing trimmed or changed.
struct CreateTask {
    std::string torrent_url;
    std::optional<std::string> http_url;
    std::string save_dir;
    std::optional<std::string> unzip_dir;
    bool del_zip = true;
    std::uint64_t speed = 0;          // KiB per second, 0 = no limit
    std::uint64_t wait_time = 5;      // seconds
    std::uint64_t http_time_out = 0;  // seconds, 0 = 30
    std::optional<std::string> hash;
};

// Reads the body (object or array form). The error is the reader's
// description with line and column.
Result<CreateTask> parse_create_task(std::string_view body);

struct ApiReply {
    bool ok = false;
    std::optional<TaskStatus> task;
    std::optional<std::vector<TaskStatus>> tasks;
    std::optional<std::string> error;
    bool shutdown = false;  // the service stops after this answer
};

inline ApiReply error_reply(std::string error) {
    ApiReply r;
    r.error = std::move(error);
    return r;
}

// Appends the envelope: "ok", then "task", "tasks", "error" and "shutdown"
// only when present (shutdown only when true).
void write_envelope_body(const ApiReply& reply, std::string& out);

namespace request {
struct Create {
    ReplySender<ApiReply> reply;
    CreateTask task;
};
struct Get {
    ReplySender<ApiReply> reply;
    std::optional<std::string> task_id;  // absent: every task
};
}  // namespace request

using ApiRequest = std::variant<request::Create, request::Get>;
using RequestSender = Sender<ApiRequest>;
using RequestReceiver = Receiver<ApiRequest>;
using EventSender = Sender<WorkerEvent>;
using EventReceiver = Receiver<WorkerEvent>;

}  // namespace yat::down
