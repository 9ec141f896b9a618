#include "yat_down/http_downloader.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "common/text.h"
#include "yat_down/names.h"

namespace yat::down {
namespace {

using Clock = std::chrono::steady_clock;

constexpr long kChunkBytes = 65536;
constexpr std::uint64_t kDefaultTimeOutSeconds = 30;

std::string os_text(int err) { return std::generic_category().message(err); }

// The state of one attempt, shared by libcurl's callbacks on this thread.
struct Transfer {
    const HttpAttempt& attempt;
    const WorkerEventSink& events;
    std::filesystem::path part;
    Clock::duration time_out;
    CURL* curl = nullptr;

    int fd = -1;
    bool body_started = false;
    Clock::time_point start;
    Clock::time_point last_data;  // last bytes seen; throttle sleeps do not count
    std::uint64_t downloaded = 0;
    std::uint64_t total = 0;
    std::string status_line;  // reason phrase of the last response head
    std::string failure;      // set when a callback stops the transfer

    ~Transfer() {
        if (fd >= 0) ::close(fd);
    }

    std::string status_failure(long code) const {
        std::string text = "server answered " + std::to_string(code);
        if (!status_line.empty()) text += " " + status_line;
        return text + " for " + attempt.url;
    }

    bool open_part_file() {
        fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            failure = "cannot create part file " + part.string() + ": " + os_text(errno);
            return false;
        }
        start = Clock::now();
        return true;
    }

    // The head has arrived and the body begins: refuse error statuses before
    // anything is created, then open the part file.
    bool begin_body() {
        body_started = true;
        long code = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
        if (code >= 400 && code <= 599) {
            failure = status_failure(code);
            return false;
        }
        curl_off_t length = -1;
        curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        total = length > 0 ? static_cast<std::uint64_t>(length) : 0;
        return open_part_file();
    }

    bool write_all(const char* data, std::size_t size) {
        while (size > 0) {
            ssize_t n = ::write(fd, data, size);
            if (n < 0) {
                if (errno == EINTR) continue;
                failure = "cannot write part file " + part.string() + ": " + os_text(errno);
                return false;
            }
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }

    void report_progress() {
        auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        std::uint64_t elapsed_ms = elapsed < 1 ? 1 : static_cast<std::uint64_t>(elapsed);
        constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
        std::uint64_t scaled = downloaded > kMax / 1000 ? kMax : downloaded * 1000;
        send_event(events, event::Progress{attempt.task_id, downloaded, total, scaled / elapsed_ms});
    }

    // Keeps the average rate since the start at or below the limit; the
    // first chunk always arrives at full speed.
    void throttle() {
        if (attempt.speed == 0) return;
        double bytes_per_second = static_cast<double>(attempt.speed) * 1024.0;
        auto allowed = std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::duration<double>(static_cast<double>(downloaded) / bytes_per_second));
        if (Clock::now() - start < allowed) {
            auto wait = allowed - (Clock::now() - start);
            if (wait > Clock::duration::zero()) std::this_thread::sleep_for(wait);
        }
    }

    std::size_t on_body(const char* data, std::size_t size) {
        if (!body_started && !begin_body()) return 0;
        if (size == 0) return 0;
        if (!write_all(data, size)) return 0;
        downloaded += size;
        report_progress();
        throttle();
        last_data = Clock::now();
        return size;
    }

    void on_header(const char* data, std::size_t size) {
        last_data = Clock::now();
        std::string_view line(data, size);
        if (line.substr(0, 5) != "HTTP/") return;
        // "HTTP/1.1 404 Not Found": keep what follows the code.
        status_line.clear();
        auto code_at = line.find(' ');
        if (code_at == std::string_view::npos) return;
        auto reason_at = line.find(' ', code_at + 1);
        if (reason_at == std::string_view::npos) return;
        std::string_view reason = line.substr(reason_at + 1);
        while (!reason.empty() && (reason.back() == '\r' || reason.back() == '\n')) reason.remove_suffix(1);
        status_line = reason;
    }

    bool stalled() {
        if (Clock::now() - last_data <= time_out) return false;
        auto seconds = std::chrono::duration_cast<std::chrono::seconds>(time_out).count();
        failure = "no data for " + std::to_string(seconds) + " s from " + attempt.url;
        return true;
    }
};

std::size_t body_callback(char* data, std::size_t size, std::size_t count, void* user) {
    return static_cast<Transfer*>(user)->on_body(data, size * count);
}

std::size_t header_callback(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<Transfer*>(user)->on_header(data, size * count);
    return size * count;
}

int progress_callback(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Transfer*>(user)->stalled() ? 1 : 0;
}

struct CurlHandle {
    CURL* curl = curl_easy_init();
    ~CurlHandle() {
        if (curl) curl_easy_cleanup(curl);
    }
};

// Steps of one attempt; the returned text is the failure, empty on success.
std::string run_attempt(const HttpAttempt& attempt, const WorkerEventSink& events) {
    if (holds_nul(attempt.url) || holds_nul(attempt.target.native())) {
        return std::string(kInvalidArgument);
    }
    CurlHandle handle;
    if (!handle.curl) return "cannot create the HTTP client";
    CURL* curl = handle.curl;

    std::uint64_t seconds = attempt.http_time_out == 0 ? kDefaultTimeOutSeconds : attempt.http_time_out;
    constexpr std::uint64_t kMaxSeconds = 1'000'000'000;  // keeps the duration in range
    if (seconds > kMaxSeconds) seconds = kMaxSeconds;
    Transfer transfer{attempt, events, part_file_path(attempt.target),
                      std::chrono::seconds(static_cast<std::int64_t>(seconds))};
    transfer.curl = curl;
    transfer.last_data = Clock::now();

    char error_buffer[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_URL, attempt.url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kChunkBytes);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(seconds));
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, body_callback);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, header_callback);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    // The stall limit is checked here rather than as a whole-transfer time-out,
    // so a long or throttled download goes on while data keeps coming.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, progress_callback);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);

    CURLcode code = curl_easy_perform(curl);
    if (!transfer.failure.empty()) return transfer.failure;
    if (code != CURLE_OK) {
        std::string detail = error_buffer[0] ? error_buffer : curl_easy_strerror(code);
        return "request to " + attempt.url + " failed: " + detail;
    }
    // An empty body never reached the write callback.
    if (!transfer.body_started && !transfer.begin_body()) return transfer.failure;

    struct stat info {};
    if (::stat(attempt.target.c_str(), &info) == 0 && ::unlink(attempt.target.c_str()) != 0) {
        return "cannot delete " + attempt.target.string() + ": " + os_text(errno);
    }
    if (::rename(transfer.part.c_str(), attempt.target.c_str()) != 0) {
        return "cannot move " + transfer.part.string() + " to " + attempt.target.string() + ": " + os_text(errno);
    }
    return {};
}

template <class Body>
void start_detached(Body body, const std::string& task_id, const WorkerEventSink& events) {
    try {
        std::thread(std::move(body)).detach();
    } catch (const std::system_error& e) {
        send_event(events, event::HttpFailed{task_id, std::string("cannot start download thread: ") + e.what()});
    }
}

}  // namespace

void init_http_client() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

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
    std::string task_id = attempt.task_id;
    WorkerEventSink copy = events;
    start_detached([attempt = std::move(attempt), events = std::move(events)]() mutable {
        http_download_thread(std::move(attempt), std::move(events));
    }, task_id, copy);
}

void delayed_http_restart(HttpAttempt attempt, WorkerEventSink events, std::uint64_t delay_seconds) {
    std::string task_id = attempt.task_id;
    WorkerEventSink copy = events;
    start_detached([attempt = std::move(attempt), events = std::move(events), delay_seconds]() mutable {
        constexpr std::uint64_t kMaxDelay = 1'000'000'000;
        std::this_thread::sleep_for(std::chrono::seconds(std::min(delay_seconds, kMaxDelay)));
        spawn_http_download(std::move(attempt), std::move(events));
    }, task_id, copy);
}

}  // namespace yat::down
