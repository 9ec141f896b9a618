#include "yat_down/service.h"

#include <chrono>
#include <memory>
#include <system_error>
#include <thread>

#include "common/channel.h"
#include "platform/net.h"
#include "platform/named_mutex.h"
#include "platform/process_path.h"
#include "yat_down/config.h"
#include "yat_down/http_interface.h"
#include "yat_down/task_manager.h"

namespace yat::down {
namespace {

// How long the last answers (the stop reply above all) may take to go out.
constexpr std::chrono::seconds kAnswerGrace{2};

}  // namespace

RunResult run_service() {
    // Taken before anything else: a second copy never reads the settings or the port.
    auto mutex = platform::NamedMutex::create(kSingleInstanceMutex);
    if (!mutex) return Failure{"create mutex", {mutex.error()}};
    if (mutex->already_existed()) return Failure{"yat_down.exe is already running", {}};

    auto folder = platform::executable_folder();
    if (!folder) return Failure{folder.error(), {}};

    auto loaded = load_config(*folder);
    if (auto* failure = std::get_if<Failure>(&loaded)) return std::move(*failure);
    Config config = std::move(std::get<Config>(loaded));

    auto [request_tx, request_rx] = make_channel<ApiRequest>();
    auto [event_tx, event_rx] = make_channel<WorkerEvent>();

    // Address reuse lets a restart bind while old connections linger; a live
    // listener on the port still makes the bind fail.
    auto listener = net::listen({"127.0.0.1", config.http_port}, 128, true);
    if (!listener) return Failure{"cannot bind 127.0.0.1:" + std::to_string(config.http_port), {listener.error()}};

    auto http = std::make_shared<HttpContext>();
    auto server = start_http_interface(std::move(*listener), std::move(request_tx), http);
    if (!server) return Failure{"cannot start the accept thread", {server.error()}};

    RunResult result = run_task_manager(std::move(config), std::move(*folder), std::move(request_rx),
                                        std::move(event_rx), std::move(event_tx));
    http->answering.wait_idle_until(std::chrono::steady_clock::now() + kAnswerGrace);
    mutex->close();
    return result;
}

}  // namespace yat::down
