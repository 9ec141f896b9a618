#pragma once
// The HTTP client of every program, on libcurl. libcurl is loaded on first
// use, so a program start that makes no request loads none of it. Schemes
// are http and https only, redirects included; TLS peers are verified.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"

namespace yat::http {

using Millis = std::chrono::milliseconds;

struct ClientOptions {
    std::string user_agent;  // empty: none sent
    Millis connect_timeout{0};  // zero: libcurl's own
    Millis timeout{0};          // the whole transfer; zero: none
    // From the request's start to the final head, and from that head to the
    // body's end; zero: none. Past one, the request fails HeadDeadline or
    // BodyDeadline.
    Millis head_timeout{0};
    Millis body_timeout{0};
    bool follow_redirects = true;
    long max_redirects = 10;
    // A status of 400 or more fails the request with libcurl's own text.
    bool fail_on_http_error = false;
    // Connects only to loopback addresses; other hosts fail as not resolved.
    bool loopback_only = false;
    std::vector<std::pair<std::string, std::string>> headers;
};

// Why a request failed, as a kind the caller words.
enum class FetchFault {
    None,
    Unavailable,     // libcurl could not be loaded or set up
    NotResolved,
    NotConnected,
    TimedOut,        // libcurl's own limits (connect_timeout, timeout)
    HeadDeadline,    // head_timeout passed before the final head
    BodyDeadline,    // body_timeout passed after it
    ConnectionLost,  // nothing, or a broken or short answer
    HttpStatus,      // fail_on_http_error and a status of 400 or more
    TooLarge,        // the body passed the size cap
    Stalled,         // no data for the stall limit
    Stopped,         // a callback of the caller stopped it
    Other,
};

struct FetchResult {
    FetchFault fault = FetchFault::None;
    std::string error;             // libcurl's text of a failure, with details
    std::string summary;           // libcurl's short text of the failure's kind
    bool head_received = false;    // the final response head arrived (not an interim or followed redirect's)
    long status = 0;
    std::string reason;            // the reason phrase of the last head
    std::string redirect_url;      // Location of a redirect that was not followed
    std::string body;              // get_text only

    bool ok() const { return fault == FetchFault::None; }
};

// What get_file does with the body, and its limits.
struct FileTransfer {
    std::filesystem::path path;  // created (truncated) when the body begins
    // Called when the head arrived, before any body byte and before the file
    // is created: the status and announced length (0: unknown). False stops.
    std::function<bool(long status, std::uint64_t length)> on_head;
    // Called after each chunk was written: bytes so far and the announced total.
    std::function<void(std::uint64_t done, std::uint64_t total)> on_progress;
    // The transfer fails when no byte arrives for this long; time spent in
    // the speed limit's pauses does not count. Zero: no limit.
    Millis stall{0};
    // Average bytes per second since the body began; the first chunk always
    // arrives at full speed. Zero: no limit.
    std::uint64_t bytes_per_second = 0;
    // Past it the request fails TooLarge: at the head when the announced
    // length says so, else when the body passes it.
    std::uint64_t max_bytes = UINT64_MAX;
    long chunk_bytes = 65536;
};

// The file error of a get_file: which step failed and the system's text.
struct FileFault {
    enum class Step { None, Create, Write } step = Step::None;
    std::string text;
};

// One handle, reused for every request made through it (connections are
// kept). Not shared between threads.
class Client {
public:
    static Result<Client> create(ClientOptions options);
    Client(Client&&) noexcept;
    Client& operator=(Client&&) noexcept;
    ~Client();

    // GET, the body kept as text; past `max_bytes` the request fails TooLarge.
    FetchResult get_text(const std::string& url, std::size_t max_bytes);
    // GET into a file (see FileTransfer). An empty body still creates the file.
    FetchResult get_file(const std::string& url, const FileTransfer& transfer, FileFault* file_fault = nullptr);

    struct Impl;

private:
    explicit Client(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Loads libcurl and sets it up for the process (main calls it once before
// threads start; later calls are cheap). False when it cannot be loaded.
bool init_http_client();

// `reference` resolved against `base` (empty: `reference` must be absolute)
// by libcurl's URL rules; nothing when it cannot be resolved.
std::optional<std::string> resolve_url(const std::string& base, const std::string& reference);

}  // namespace yat::http
