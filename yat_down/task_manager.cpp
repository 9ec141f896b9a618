// Stand-in manager until the engine-backed one lands: it answers every request
// by the rules that need no task (list, unknown id, refusals, the stop without
// any address) so the service can run end to end.
#include "yat_down/task_manager.h"

#include "common/text.h"

namespace yat::down {
namespace {

bool is_blank(const std::optional<std::string>& text) { return !text || trim_white_space(*text).empty(); }

}  // namespace

RunResult run_task_manager(Config, std::filesystem::path, RequestReceiver requests, EventReceiver events,
                           EventSender) {
    for (;;) {
        auto which = select_until(ChannelClock::now() + std::chrono::milliseconds(500), requests, events);
        if (!which) continue;
        if (*which == 1) {
            (void)events.try_recv();
            continue;
        }
        auto got = requests.try_recv();
        if (got.closed()) return std::nullopt;
        if (!got) continue;
        if (auto* get = std::get_if<request::Get>(&*got)) {
            ApiReply reply;
            if (get->task_id) {
                reply.error = "unknown task";
            } else {
                reply.ok = true;
                reply.tasks.emplace();
            }
            get->reply.send(std::move(reply));
            continue;
        }
        auto& create = std::get<request::Create>(*got);
        if (is_blank(create.task.save_dir)) {
            create.reply.send(error_reply("save_dir is required"));
        } else if (is_blank(create.task.torrent_url) && is_blank(create.task.http_url)) {
            ApiReply reply;
            reply.ok = true;
            reply.shutdown = true;
            create.reply.send(std::move(reply));
            return std::nullopt;
        } else {
            create.reply.send(error_reply("task creation is not available in this build"));
        }
    }
}

}  // namespace yat::down
