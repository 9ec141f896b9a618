/*
 * Runs one download attempt on a thread of its own and turns its outcome into worker events.
 * spawn_http_download detaches a thread whose body, http_download_thread, calls run_attempt and
 * maps an empty text to HttpDone and any other to HttpFailed. run_attempt streams into the part
 * file and touches the target only after the transfer has succeeded, so a failed transfer leaves
 * an existing target as it was. Progress events go out from inside the transfer's callback, before
 * the final event.
 */
#include "yat_down/http_downloader.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "http/http_client.h"
#include "common/text.h"
#include "yat_down/names.h"

namespace yat::down {
namespace {

using Clock = std::chrono::steady_clock;

constexpr long kChunkBytes = 65536;
constexpr std::uint64_t kDefaultTimeOutSeconds = 30;

std::string os_text(int err) { return std::generic_category().message(err); }

// Steps of one attempt; the returned text is the failure, empty on success.
std::string run_attempt(const HttpAttempt& attempt, const WorkerEventSink& events) {
    // A NUL would end the URL or the path early wherever it is used as a C string, so such input
    // is refused before a client is created.
    if (holds_nul(attempt.url) || holds_nul(attempt.target.native())) {
        return std::string(kInvalidArgument);
    }
    std::uint64_t seconds = attempt.http_time_out == 0 ? kDefaultTimeOutSeconds : attempt.http_time_out;
    constexpr std::uint64_t kMaxSeconds = 1'000'000'000;  // keeps the duration in range
    if (seconds > kMaxSeconds) seconds = kMaxSeconds;
    const auto time_out = std::chrono::seconds(static_cast<std::int64_t>(seconds));

    auto client = http::Client::create({.connect_timeout = time_out});
    if (!client) return "cannot create the HTTP client";

    const std::filesystem::path part = part_file_path(attempt.target);
    std::string refused;  // the status failure, when the head refused the body
    Clock::time_point start;
    http::FileTransfer transfer;
    transfer.path = part;
    transfer.chunk_bytes = kChunkBytes;
    // The stall limit rather than a whole-transfer time-out, so a long or
    // throttled download goes on while data keeps coming.
    transfer.stall = time_out;
    // KiB per second; saturates far beyond any real rate.
    transfer.bytes_per_second = attempt.speed > UINT64_MAX / 1024 ? UINT64_MAX : attempt.speed * 1024;
    transfer.on_head = [&](long code, std::uint64_t) {
        // Error statuses are refused before anything is created.
        if (code >= 400 && code <= 599) {
            refused = "server answered " + std::to_string(code);
            return false;
        }
        // The speed is measured from the accepted head, so connecting and waiting for the answer
        // do not lower it.
        start = Clock::now();
        return true;
    };
    transfer.on_progress = [&](std::uint64_t done, std::uint64_t total) {
        auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        // At least 1 ms, because the first chunk can arrive within the same millisecond and the
        // value is a divisor below.
        std::uint64_t elapsed_ms = elapsed < 1 ? 1 : static_cast<std::uint64_t>(elapsed);
        constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
        // Average bytes per second since the head: 500000 bytes after 250 ms give 500000000 / 250
        // = 2000000. The product saturates instead of wrapping round to a small speed.
        std::uint64_t scaled = done > kMax / 1000 ? kMax : done * 1000;
        send_event(events, event::Progress{attempt.task_id, done, total, scaled / elapsed_ms});
    };

    http::FileFault file_fault;
    auto result = client->get_file(attempt.url, transfer, &file_fault);
    // Tested before the other outcomes, so a refused status is reported with its code and reason
    // phrase, such as "server answered 404 Not Found for ...", and not as a failed request.
    if (!refused.empty()) {
        std::string text = refused;
        if (!result.reason.empty()) text += " " + result.reason;
        return text + " for " + attempt.url;
    }
    switch (file_fault.step) {
        case http::FileFault::Step::Create: return "cannot create part file " + part.string() + ": " + file_fault.text;
        case http::FileFault::Step::Write: return "cannot write part file " + part.string() + ": " + file_fault.text;
        case http::FileFault::Step::None: break;
    }
    if (result.fault == http::FetchFault::Stalled) {
        // The number is the limit really used, after the default and the cap were applied.
        return "no data for " + std::to_string(seconds) + " s from " + attempt.url;
    }
    if (!result.ok()) return "request to " + attempt.url + " failed: " + result.error;

    std::error_code ec;
    if (std::filesystem::exists(attempt.target, ec)) {
        // A folder in the way is not removed (unlinking it fails).
        if (std::filesystem::is_directory(attempt.target, ec))
            return "cannot delete " + attempt.target.string() + ": " + os_text(EISDIR);
        if (!std::filesystem::remove(attempt.target, ec))
            return "cannot delete " + attempt.target.string() + ": " + ec.message();
    }
    std::filesystem::rename(part, attempt.target, ec);
    if (ec) return "cannot move " + part.string() + " to " + attempt.target.string() + ": " + ec.message();
    return {};
}

// Starting a thread throws when the system has no resources left; the catch turns that into
// HttpFailed, so the task still gets a final event. The body is moved away here, which is why the
// id and the sink come in separately.
template <class Body>
void start_detached(Body body, const std::string& task_id, const WorkerEventSink& events) {
    try {
        std::thread(std::move(body)).detach();
    } catch (const std::system_error& e) {
        send_event(events, event::HttpFailed{task_id, std::string("cannot start download thread: ") + e.what()});
    }
}

}  // namespace

void init_http_client() { (void)http::init_http_client(); }

// For "a/b.zip" this gives "a/b.zip.yat_down.part". The part file shares the target's folder, so
// the final rename stays within one directory.
std::filesystem::path part_file_path(const std::filesystem::path& target) {
    return target.parent_path() / (target.filename().native() + ".yat_down.part");
}

void http_download_thread(HttpAttempt attempt, WorkerEventSink events) {
    std::string failure = run_attempt(attempt, events);
    if (failure.empty()) {
        send_event(events, event::HttpDone{attempt.task_id});
    } else {
        // Reason phrases, addresses and paths come from outside and need not be UTF-8.
        send_event(events, event::HttpFailed{attempt.task_id, yat::utf8_lossy(failure)});
    }
}

void spawn_http_download(HttpAttempt attempt, WorkerEventSink events) {
    // Both copies are taken before the moves into the lambda, since start_detached needs them when
    // the thread cannot start.
    std::string task_id = attempt.task_id;
    WorkerEventSink copy = events;
    start_detached([attempt = std::move(attempt), events = std::move(events)]() mutable {
        http_download_thread(std::move(attempt), std::move(events));
    }, task_id, copy);
}

}  // namespace yat::down
