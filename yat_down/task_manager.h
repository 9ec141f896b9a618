#pragma once
// The task manager: runs on the main thread once start-up is done, owns the
// task table and the BitTorrent session, answers every request of the HTTP
// interface and every worker event, and returns when the service stops.
#include <filesystem>

#include "yat_down/api.h"
#include "yat_down/config.h"
#include "yat_down/failure.h"

namespace yat::down {

// Takes ownership of the channel ends. Nothing: the service stopped in order;
// a failure: the engine session could not be created.
RunResult run_task_manager(Config config, std::filesystem::path exe_folder, RequestReceiver requests,
                           EventReceiver events, EventSender event_sender);

}  // namespace yat::down
