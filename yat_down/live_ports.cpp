#include "yat_down/live_ports.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <system_error>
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

void ThreadWorkers::spawn_post_process(PostProcessJob job, WorkerEventSink events) {
    down::spawn_post_process(std::move(job), std::move(events));
}

void CurlTorrentFetcher::start_fetch(std::string task_id, std::string url, std::filesystem::path target,
                                     WorkerEventSink events) {
    // The thread's arguments are copies: a thread that cannot start still
    // leaves the id and the sink to report with.
    const std::string id = task_id;
    const WorkerEventSink sink = events;
    try {
        std::thread([task_id = std::move(task_id), url = std::move(url), target = std::move(target),
                     events = std::move(events)]() mutable {
            Status fetched = fetch_torrent_file(url, target);
            std::optional<std::string> failure;
            if (!fetched) failure = fetched.error();
            send_event(events, event::TorrentFetched{std::move(task_id), std::move(failure)});
        }).detach();
    } catch (const std::system_error& e) {
        send_event(sink, event::TorrentFetched{id, std::string("cannot start the fetch thread: ") + e.what()});
    }
}

Status fetch_torrent_file(const std::string& url, const std::filesystem::path& target) {
    auto client = http::Client::create({.timeout = std::chrono::seconds(30), .fail_on_http_error = true});
    if (!client) return make_error("cannot start the HTTP client");
    // The target is created with the first body bytes, so a refused status
    // leaves no file behind.
    http::FileTransfer transfer;
    transfer.path = target;
    transfer.max_bytes = kMaxTorrentFileBytes;
    http::FileFault file_fault;
    auto result = client->get_file(url, transfer, &file_fault);
    Status fetched = ok_status();
    if (file_fault.step == http::FileFault::Step::Create) {
        fetched = make_error("cannot create " + target.string() + ": " + file_fault.text);
    } else if (file_fault.step == http::FileFault::Step::Write) {
        fetched = make_error("write " + target.string() + ": " + file_fault.text);
    } else if (result.fault == http::FetchFault::TooLarge) {
        fetched = make_error(std::string(kTorrentTooLarge));
    } else if (!result.ok()) {
        fetched = make_error(result.error);
    }
    // Whatever failed, no partial file stays in the cache.
    if (!fetched) {
        std::error_code ignored;
        std::filesystem::remove(target, ignored);
    }
    return fetched;
}

}  // namespace yat::down
