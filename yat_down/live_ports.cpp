/*
 * Supplies the manager's clock, random bytes, worker threads and .torrent fetches. Most calls pass
 * straight on; the fetcher keeps a queue of its own. start_fetch adds a job and starts a thread
 * while fewer than the limit run, and each thread takes jobs until none waits, reporting each
 * through the job's own sink. Threads share ownership of the queue, so they can outlive the
 * fetcher.
 */
#include "yat_down/live_ports.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "http/http_client.h"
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
    // The qualifier is needed: the bare name would find this member function first.
    down::spawn_http_download(std::move(attempt), std::move(events));
}

void ThreadWorkers::spawn_post_process(PostProcessJob job, WorkerEventSink events) {
    down::spawn_post_process(std::move(job), std::move(events));
}

struct CurlTorrentFetcher::Queue {
    struct Job {
        std::string task_id;
        std::string url;
        std::filesystem::path target;
        WorkerEventSink events;
    };
    // Guards `waiting` and `running`; `at_once` is set before the first thread starts and not
    // changed afterwards.
    std::mutex mutex;
    std::deque<Job> waiting;  // in arrival order
    std::size_t running = 0;  // threads taking jobs
    std::size_t at_once = 1;
};

namespace {

// Moves the task id out of the job, so the job is spent afterwards.
void report_fetch(CurlTorrentFetcher::Queue::Job& job, std::optional<std::string> failure) {
    send_event(job.events, event::TorrentFetched{std::move(job.task_id), std::move(failure)});
}

// Takes jobs until none waits; then the thread ends.
void run_fetches(std::shared_ptr<CurlTorrentFetcher::Queue> queue) {
    for (;;) {
        CurlTorrentFetcher::Queue::Job job;
        {
            std::lock_guard lock(queue->mutex);
            if (queue->waiting.empty()) {
                // The count drops under the same lock that found the queue empty. Otherwise
                // start_fetch could queue a job, still count this thread as running, and leave the
                // job with nobody to take it.
                --queue->running;
                return;
            }
            job = std::move(queue->waiting.front());
            queue->waiting.pop_front();
        }
        // Runs without the lock, so a slow server does not block start_fetch or the other threads.
        Status fetched = fetch_torrent_file(job.url, job.target);
        report_fetch(job, fetched ? std::nullopt : std::optional<std::string>(fetched.error()));
    }
}

}  // namespace

CurlTorrentFetcher::CurlTorrentFetcher(std::size_t at_once) : queue_(std::make_shared<Queue>()) {
    // A limit of 0 would let no thread start and leave every job waiting.
    queue_->at_once = std::max<std::size_t>(at_once, 1);
}

void CurlTorrentFetcher::start_fetch(std::string task_id, std::string url, std::filesystem::path target,
                                     WorkerEventSink events) {
    std::lock_guard lock(queue_->mutex);
    queue_->waiting.push_back({std::move(task_id), std::move(url), std::move(target), std::move(events)});
    if (queue_->running >= queue_->at_once) return;
    try {
        // The lock is still held, so the new thread cannot touch the queue before it has been
        // counted below. If the start throws, the count stays as it was.
        std::thread(run_fetches, queue_).detach();
        ++queue_->running;
    } catch (const std::system_error& e) {
        // A running thread takes the job in its turn; with none, it fails now.
        if (queue_->running > 0) return;
        // The lock has been held since the push, so the last job is the one just added. The sink
        // is called under that lock here and must not call start_fetch.
        Queue::Job job = std::move(queue_->waiting.back());
        queue_->waiting.pop_back();
        report_fetch(job, std::string("cannot start the fetch thread: ") + e.what());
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
    // File faults are looked at before the transfer's result, so a full disk or a missing folder
    // is reported with the target's path.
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
        // An error of the removal is dropped; the caller gets the reason the fetch failed.
        std::error_code ignored;
        std::filesystem::remove(target, ignored);
    }
    return fetched;
}

}  // namespace yat::down
