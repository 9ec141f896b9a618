/*
 * Turns the JSON body of a create request into a CreateTask and a manager's ApiReply into the JSON
 * envelope sent back. Parsing is driven by one constant table of fields, while the envelope is
 * written by hand so that its keys keep a fixed order.
 */
#include "yat_down/api.h"

#include "common/json_record.h"
#include "common/json_writer.h"

namespace yat::down {
namespace {

const json::Record<CreateTask> kCreateTask{
    "struct CreateTask",
    json::UnknownKeys::SkipUnlessRepeated,
    {
        json::field("torrent_url", &CreateTask::torrent_url),
        json::field("http_url", &CreateTask::http_url),
        json::field("save_dir", &CreateTask::save_dir).required(),
        json::field("unzip_dir", &CreateTask::unzip_dir),
        json::field("del_zip", &CreateTask::del_zip),
        json::field("speed", &CreateTask::speed),
        json::field("wait_time", &CreateTask::wait_time),
        json::field("http_time_out", &CreateTask::http_time_out),
        json::field("hash", &CreateTask::hash),
    }};

}  // namespace

Result<CreateTask> parse_create_task(std::string_view body) { return kCreateTask.parse(body); }

void write_envelope_body(const ApiReply& reply, std::string& out) {
    json::Writer w;
    w.begin_object().member("ok", reply.ok);
    if (reply.task) write_task_status(*reply.task, w.key("task"));
    // An empty list still counts as present and gives "tasks":[], while an absent one leaves the
    // key out. The elements go in without a key, unlike the single task above.
    if (reply.tasks) {
        w.key("tasks").begin_array();
        for (const TaskStatus& task : *reply.tasks) write_task_status(task, w);
        w.end_array();
    }
    if (reply.error) w.member("error", *reply.error);
    if (reply.shutdown) w.member("shutdown", true);
    w.end_object();
    out += w.take();
}

}  // namespace yat::down
