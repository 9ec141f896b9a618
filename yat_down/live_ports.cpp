#include "yat_down/live_ports.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <thread>

#include "common/http_client.h"
#include "platform/random.h"
#include "yat_down/post_process.h"

namespace yat::down {

MonoTime SystemClock::now() { return std::chrono::steady_clock::now(); }

UnixMs SystemClock::unix_ms() { return now_unix_ms(); }

std::array<std::uint8_t, 16> SystemRandom::random16() {
    std::array<std::uint8_t, 16> bytes{};
    platform::random_bytes(bytes);
    return bytes;
}

void ThreadWorkers::spawn_http_download(HttpAttempt attempt, WorkerEventSink events) {
    down::spawn_http_download(std::move(attempt), std::move(events));
}

void ThreadWorkers::delayed_http_restart(HttpAttempt attempt, WorkerEventSink events, std::uint64_t delay_seconds) {
    down::delayed_http_restart(std::move(attempt), std::move(events), delay_seconds);
}

void ThreadWorkers::spawn_post_process(PostProcessJob job, WorkerEventSink events) {
    down::spawn_post_process(std::move(job), std::move(events));
}

void ThreadWorkers::bt_retry_timer(std::string task_id, std::uint64_t delay_seconds, WorkerEventSink events) {
    std::thread([task_id = std::move(task_id), delay_seconds, events = std::move(events)]() mutable {
        // Larger delays would wrap in the sleep call; this is already centuries.
        const auto delay = std::min<std::uint64_t>(delay_seconds, std::uint64_t{1} << 40);
        std::this_thread::sleep_for(std::chrono::seconds(static_cast<std::int64_t>(delay)));
        send_event(events, event::RestartBt{std::move(task_id)});
    }).detach();
}

Status CurlTorrentFetcher::fetch(const std::string& url, const std::filesystem::path& target) {
    auto client = http::Client::create({.timeout = std::chrono::seconds(30), .fail_on_http_error = true});
    if (!client) return make_error("cannot start the HTTP client");
    // The target is created with the first body bytes, so a refused status
    // leaves no file behind.
    http::FileTransfer transfer;
    transfer.path = target;
    http::FileFault file_fault;
    auto result = client->get_file(url, transfer, &file_fault);
    switch (file_fault.step) {
        case http::FileFault::Step::Create: return make_error("cannot create " + target.string() + ": " + file_fault.text);
        case http::FileFault::Step::Write: return make_error("write " + target.string() + ": " + file_fault.text);
        case http::FileFault::Step::None: break;
    }
    if (!result.ok()) return make_error(result.error);
    return ok_status();
}

}  // namespace yat::down
