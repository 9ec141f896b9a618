#pragma once
// The loopback HTTP server of every program: one request per connection, one
// answer, then the connection is closed. A bounded request reader, a response
// writer with a stall limit, a route table and a confined static-file handler.
// Each program keeps its own heads, texts and status choices; this module
// reads, dispatches and writes.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "platform/file.h"
#include "platform/net.h"
#include "platform/read_folder.h"

namespace yat::http {

using Millis = std::chrono::milliseconds;

// --- reading a request -------------------------------------------------------

struct RequestLimits {
    std::size_t max_head = 16 * 1024;  // the head with its terminator
    // Head and body together; zero reads no body: the request ends with the head.
    std::size_t max_total = 0;
    std::size_t read_piece = 8192;
    Millis per_read{5'000};  // each wait for data
    // The whole request, head and body: a client sending a byte now and then
    // cannot keep a connection for ever. Zero: no bound.
    Millis per_connection{10'000};
    bool single_read = false;  // what one read returns is the whole request
};

struct RawRequest {
    enum class Fault {
        None,
        HeadTooLarge,  // no terminator within max_head, or a longer head
        TooLarge,      // past max_total, or a body announced past it
        TimedOut,
        Broken,        // the read failed
        Incomplete,    // the client ended before the head's terminator or the announced body's end
        BadFraming,    // the head leaves the body's length unclear (find_content_length)
    } fault = Fault::None;
    // A finished request ends with its announced body: what came after it is
    // dropped, so the request never depends on how the bytes were split.
    std::string bytes;
    std::size_t head_end = 0;  // just after "\r\n\r\n"; 0 when not found
};

// `on_data` (when given) hears every read that brought bytes.
RawRequest read_request(const net::Socket& socket, const RequestLimits& limits,
                        const std::function<void()>& on_data = {});

// The body's length as the head announces it: its Content-Length (the name in
// any letter case), 0 without one. Nothing when the length is unclear: a value
// that is not plain decimal digits or overflows, two different values, or a
// Transfer-Encoding beside or instead of it.
std::optional<std::uint64_t> find_content_length(std::string_view head);

// The request line (up to the first line feed, without a carriage return
// before it), lossily decoded and split at runs of Unicode white space.
std::vector<std::string> request_line_words(std::string_view raw);

// True when the head names a loopback Host (127.0.0.1, localhost, [::1], any
// port) exactly once and has no Origin header: a page of the user's browser
// cannot then reach the server.
bool loopback_host_without_origin(std::string_view head);

// The value of the head's one header named `name` (ASCII case ignored), its
// blanks trimmed; nothing when it is absent or given more than once.
std::optional<std::string_view> single_header(std::string_view head, std::string_view name);

// True when both texts are equal, in a time that depends only on their
// lengths: for comparing secrets.
bool constant_time_equal(std::string_view a, std::string_view b);

// True when the head's one Host is exactly `authority` (the server's own
// "127.0.0.1:port") and any Origin it sends is "http://" and that authority:
// only the server's own pages may then act on it.
bool own_host_and_origin(std::string_view head, std::string_view authority);

// A request as routes see it.
struct Request {
    std::string method;  // "" when the request line is empty
    std::string target;  // "" when the line has no second word
    std::string head;    // lossily decoded, without the terminator
    std::string body;
    // The target before its first "?".
    std::string_view path() const;
};

// Builds the request of a read that ended with a head (or, for clients that
// end early, whatever arrived).
Request parse_request(const RawRequest& raw);

// --- answering ---------------------------------------------------------------

struct Response {
    std::string status = "200 OK";  // the status line after "HTTP/1.1 "
    std::string content_type = "text/plain";
    std::string body;
    std::optional<platform::File> file;  // sent instead of `body` when set
    std::optional<std::uint64_t> file_size;  // the file's size, when already known
    bool no_store = true;               // "Cache-Control: no-store"
    // Runs once the whole answer was written.
    std::function<void()> after_sent;
};

// "HTTP/1.1 {status}\r\nContent-Type: {type}\r\nContent-Length: {n}\r\n"
// ["Cache-Control: no-store\r\n"] "Connection: close\r\n\r\n"
std::string response_head(std::string_view status, std::string_view content_type, std::uint64_t length,
                          bool no_store);

// Files up to this size go out in one write together with the head; bigger
// ones through the kernel's file sending.
inline constexpr std::uint64_t kBufferedFileLimit = 4 * 1024 * 1024;

// Writes the whole answer; the client must take some bytes within every `stall`.
Status write_response(const net::Socket& socket, Response& response, Millis stall);

// --- routes --------------------------------------------------------------------

// Answers a request, or gives nothing: the connection is closed unanswered.
using Handler = std::function<std::optional<Response>(const Request&)>;

class RouteTable {
public:
    // `method` empty: any method. Paths compare exactly, case-sensitively,
    // with the whole target or (strip_query) the part before "?".
    explicit RouteTable(bool strip_query = true) : strip_query_(strip_query) {}
    RouteTable& exact(std::string method, std::string path, Handler handler);
    RouteTable& prefix(std::string method, std::string prefix, Handler handler);
    RouteTable& fallback(Handler handler);

    std::optional<Response> dispatch(const Request& request) const;

private:
    struct Route {
        std::string method;
        std::string path;
        bool is_prefix = false;
        Handler handler;
    };
    bool strip_query_;
    std::vector<Route> routes_;
    Handler fallback_;
};

// --- static files ----------------------------------------------------------

// What a request path below a folder names.
struct StaticFile {
    enum class Outcome {
        Found,
        BadEncoding,  // the decoded path is not UTF-8
        Forbidden,    // a root, drive or UNC prefix, ".." (or, when refused, "." or empty)
        Missing,      // cannot be resolved, or a NUL byte
        Outside,      // resolves outside the folder
        NotRegular,   // a folder, FIFO, socket ...
        Unreadable,
    } outcome = Outcome::Missing;
    std::filesystem::path path;  // canonical, when resolved
    platform::File file;         // Found: open for reading
    std::uint64_t size = 0;
};

struct StaticRules {
    // "" or a path beginning with "." is refused like "..".
    bool refuse_empty_and_dot = false;
};

// Resolves the percent-encoded `encoded` path (below the route, its leading
// part already removed) inside `root` (canonical). "/" and "\" both separate
// components; the file actually opened must lie inside the folder. Every call
// resolves the whole path and checks where the opened file lies.
StaticFile open_static_file(const std::filesystem::path& root, std::string_view encoded,
                            const StaticRules& rules = {});

// A folder of served files, held open: each file is opened beneath it in one
// step, with the same outcomes as open_static_file, which answers whatever
// that step declines (a link, an unreadable file, a system without the call).
class StaticFolder {
public:
    struct Options {
        // False resolves every request by open_static_file alone.
        bool open_beneath = true;
    };
    // `root` canonical.
    explicit StaticFolder(std::filesystem::path root) : StaticFolder(std::move(root), Options{}) {}
    StaticFolder(std::filesystem::path root, Options options);

    StaticFile open(std::string_view encoded, const StaticRules& rules = {}) const;
    const std::filesystem::path& root() const { return root_; }

private:
    std::filesystem::path root_;
    std::optional<platform::ReadFolder> folder_;
};

// How a decoded path may be served, before touching the disk.
StaticFile::Outcome check_static_path(std::string_view decoded, const StaticRules& rules = {});

// Content types by extension, ASCII case-insensitive; unknown, none or a
// non-UTF-8 name: "application/octet-stream".
std::string_view content_type_for(const std::filesystem::path& path);

// --- the server --------------------------------------------------------------

// Tests shorten the whole-request deadline of every server (never lengthen
// it) with YAT_HTTP_REQUEST_DEADLINE_MS.
inline constexpr const char* kRequestDeadlineVariable = "YAT_HTTP_REQUEST_DEADLINE_MS";

struct ServerOptions {
    RequestLimits limits;
    Millis write_stall{5'000};
    // Connections open at once, each read and answered by a worker thread
    // of its own (kept for the next connections). When all are taken, the one idle longest while still sending its
    // request is closed to make room, so silent or trickling clients never
    // shut the others out; when every one is being answered, the new
    // connection is closed unanswered.
    std::size_t max_connections = 8;
    // Answers are made one after another (requests are still read side by side).
    bool answer_one_at_a_time = false;
    bool peer_127_0_0_1_only = false;
    // Drain what the client still sends before closing (see net::close_after_draining).
    bool drain_before_close = false;
    // The server threads' name; empty leaves them unnamed.
    std::string thread_name;
    // Connections that handlers handed over to wait for their answers (see
    // Handover), beside the places; zero: none can be handed over.
    std::size_t max_waiting = 0;
};

// Answers one request: given what was read, write the answer or nothing.
using ConnectionHandler = std::function<void(const net::Socket&, RawRequest)>;

// An answer that another thread makes: the connection waits for it without
// a worker. The server looks at `ready` every few milliseconds; once it
// holds or `deadline` passes, a worker calls `finish` to write the answer.
struct Wait {
    std::function<bool()> ready;  // quick; called under the server's lock, so it must not call the server
    std::chrono::steady_clock::time_point deadline;
    std::function<void(const net::Socket&)> finish;
};

// Given to a handler: lets it hand its connection over to wait, so its worker
// and place serve other connections meanwhile (a handler that waits long
// would otherwise hold a place, and enough of them would shut everyone out).
class Handover {
public:
    // True when the connection was taken: the handler must not touch the
    // socket again. False when max_waiting connections already wait: the
    // handler answers on its worker.
    bool wait(Wait wait);

    struct Place;
    explicit Handover(Place& place) : place_(place) {}

private:
    Place& place_;
};

using HandingOverHandler = std::function<void(const net::Socket&, RawRequest, Handover&)>;

// The usual connection handler: a finished read goes to the routes, a fault
// closes the connection unanswered.
ConnectionHandler route_requests(std::shared_ptr<const RouteTable> routes, Millis write_stall);

// Accepts on `listener` until stopped, on threads of its own.
class Server {
public:
    Server() = default;
    Server(Server&&) noexcept = default;
    Server& operator=(Server&& other) noexcept;
    ~Server();

    static Result<Server> start(net::Socket listener, ServerOptions options, ConnectionHandler handler);
    static Result<Server> start(net::Socket listener, ServerOptions options, HandingOverHandler handler);

    // Stops accepting: once it returns, the port refuses new connections. A
    // connection being served is finished. Stopping twice is harmless.
    void stop();
    bool running() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace yat::http
