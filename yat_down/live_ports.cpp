#include "yat_down/live_ports.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <thread>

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

namespace {

// The target is created with the first body bytes, so a refused status
// leaves no file behind.
struct FileSink {
    std::filesystem::path path;
    std::ofstream out;
    bool opened = false;
    std::string error;

    bool open() {
        out.open(path, std::ios::binary | std::ios::trunc);
        opened = true;
        if (!out) error = std::string("cannot create ") + path.string() + ": " + std::strerror(errno);
        return static_cast<bool>(out);
    }
};

std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<FileSink*>(user);
    const std::size_t n = size * count;
    if (!sink->opened && !sink->open()) return 0;
    sink->out.write(data, static_cast<std::streamsize>(n));
    if (!sink->out) {
        sink->error = std::string("write ") + sink->path.string() + ": " + std::strerror(errno);
        return 0;
    }
    return n;
}

}  // namespace

Status CurlTorrentFetcher::fetch(const std::string& url, const std::filesystem::path& target) {
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return make_error("cannot start the HTTP client");
    FileSink sink{.path = target};
    char error_text[CURL_ERROR_SIZE] = {};
    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    // Only http and https, also after a redirect: no file:// or other schemes.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    const CURLcode rc = curl_easy_perform(h);
    if (rc != CURLE_OK) {
        if (!sink.error.empty()) return make_error(sink.error);
        return make_error(error_text[0] ? std::string(error_text) : std::string(curl_easy_strerror(rc)));
    }
    if (!sink.opened && !sink.open()) return make_error(sink.error);  // an empty body
    sink.out.close();
    if (!sink.out) return make_error("write " + target.string() + ": " + std::strerror(errno));
    return ok_status();
}

}  // namespace yat::down
