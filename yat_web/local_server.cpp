/*
 * Serves the folder of one local HTML file over loopback HTTP and returns a URL for that file.
 * prepare_window_url passes a remote URL through or calls start_local_html_server, which resolves
 * the file, opens a port, makes a token and starts an http::Server whose handler answers through
 * serve_request. The LocalHtmlServer handle holds the server through a shared LocalServerControl,
 * so destroying or reassigning the handle stops it. The handler keeps its own folder and token and
 * reads nothing from the handle.
 */
#include "yat_web/local_server.h"

#include <chrono>
#include <cstdio>
#include <system_error>

#include "http/http_server.h"
#include "common/text.h"
#include "common/url.h"
#include "platform/net.h"
#include "platform/processes.h"

namespace yat::web {

namespace fs = std::filesystem;

// Shared by the handle and the server.
struct LocalServerControl {
    // Default-constructed first, then filled by move in start_local_html_server once the server
    // has started.
    http::Server server;
};

namespace {

// Codes without a case, 500 among them, fall to the default, so a new status needs its own case to
// get its own phrase.
std::string_view reason_phrase(int code) {
    switch (code) {
        case 200: return "OK";
        case 400: return "Bad Request";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        default: return "Internal Server Error";
    }
}

http::Response error_response(int code) {
    http::Response r;
    r.status = std::to_string(code) + " " + std::string(reason_phrase(code));
    // A 500 says "Read Error" in the body while its status line reads "500 Internal Server Error";
    // other codes use the same phrase in both places.
    r.body = code == 500 ? std::string("Read Error") : std::string(reason_phrase(code));
    return r;
}

// Files below the token; everything else is not found, and only GET is served.
std::optional<http::Response> serve_request(const http::RawRequest& raw, const http::StaticFolder& root,
                                            const std::string& token) {
    using Fault = http::RawRequest::Fault;
    if (raw.fault == Fault::HeadTooLarge || raw.fault == Fault::BadFraming) return error_response(400);
    // A client that ended early is answered from what arrived; a silent or
    // broken one is not answered at all.
    if (raw.fault == Fault::TimedOut || raw.fault == Fault::Broken || raw.bytes.empty()) return std::nullopt;
    const auto words = http::request_line_words(raw.bytes);
    // A request line with no words gets the same 405 as a wrong method. The comparison is
    // case-sensitive, so "get" is refused too.
    if (words.empty() || words[0] != "GET") return error_response(405);
    // Returning nullopt makes the handler write nothing at all, as for a silent client.
    if (words.size() < 2) return std::nullopt;
    std::string_view target = words[1];
    // Without a '?' find returns npos and substr keeps the whole target; "/t/a.html?v=2" becomes
    // "/t/a.html".
    target = target.substr(0, target.find('?'));
    // The closing slash belongs to the prefix, so the bare "/token" and a first component that
    // merely begins with the token both get 404.
    const std::string prefix = "/" + token + "/";
    if (!target.starts_with(prefix)) return error_response(404);

    using Outcome = http::StaticFile::Outcome;
    // The rest of the target goes in as it was sent, without a leading slash; an encoding fault
    // comes back as BadEncoding.
    auto found = root.open(target.substr(prefix.size()));
    switch (found.outcome) {
        case Outcome::Found: break;
        case Outcome::BadEncoding: return error_response(400);
        case Outcome::Forbidden:
        case Outcome::Outside:
        case Outcome::NotRegular: return error_response(403);
        case Outcome::Missing: return error_response(404);
        case Outcome::Unreadable: return error_response(500);
    }
    http::Response ok;
    ok.content_type = std::string(http::content_type_for(found.path));
    // The response takes over the file that open returned, so the name is not looked up a second
    // time before sending.
    ok.file = std::move(found.file);
    ok.file_size = found.size;
    return ok;
}

}  // namespace

LocalHtmlServer::LocalHtmlServer(std::string url, std::shared_ptr<LocalServerControl> control)
    : url_(std::move(url)), control_(std::move(control)) {}

// The old server is stopped before its control is replaced; a defaulted assignment would drop the
// control without calling stop(). The self-check matters because stop() would otherwise end the
// very server being kept.
LocalHtmlServer& LocalHtmlServer::operator=(LocalHtmlServer&& other) noexcept {
    if (this != &other) {
        stop();
        url_ = std::move(other.url_);
        control_ = std::move(other.control_);
    }
    return *this;
}

// A moved-from handle has a null control_, so its destructor leaves the server running for the new
// owner.
LocalHtmlServer::~LocalHtmlServer() { stop(); }

bool LocalHtmlServer::running() const { return control_ && control_->server.running(); }

void LocalHtmlServer::stop() {
    if (control_) control_->server.stop();
}

std::string new_path_token() {
    static std::atomic<std::uint64_t> counter{0};
    // fetch_add returns the old value, so the first token gets 0 and two threads never share a
    // number. Two calls that read the same clock time therefore still give different tokens.
    const std::uint64_t n = counter.fetch_add(1);
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    // Nanoseconds since 1970 fit 64 bits for centuries; before 1970 counts as 0.
    const unsigned long long time = ns > 0 ? static_cast<unsigned long long>(ns) : 0;
    // At most 8 + 16 + 16 hex digits and the terminator, 41 characters, so nothing is cut off.
    // Process id 255, time 4096 and counter 10 would give "ff1000a".
    char text[64];
    std::snprintf(text, sizeof text, "%x%llx%llx", static_cast<unsigned>(platform::current_process_id()), time,
                  static_cast<unsigned long long>(n));
    return text;
}

// The dot is escaped as well: "my page.html" becomes "my%20page%2Ehtml".
std::string encode_url_file_name(std::string_view name) { return percent_encode(name, EncodeSet::Alphanumeric); }

PathVerdict check_request_path(std::string_view decoded) {
    switch (http::check_static_path(decoded)) {
        case http::StaticFile::Outcome::Found: return PathVerdict::Allowed;
        case http::StaticFile::Outcome::Missing: return PathVerdict::NotFound;
        // Outcomes without a case above count as Forbidden, so one added later is refused until it
        // gets a case.
        default: return PathVerdict::Forbidden;
    }
}

Result<LocalHtmlServer> start_local_html_server(const fs::path& file) {
    std::error_code ec;
    // canonical fails for a missing file and resolves symbolic links, so the folder served is the
    // one holding the link's target.
    const fs::path canonical = fs::canonical(file, ec);
    if (ec) return make_error("无法解析本地 HTML: " + ec.message());
    const fs::path folder = canonical.parent_path();
    if (folder.empty() || !canonical.has_filename()) return make_error("本地 HTML 没有有效的父目录");
    const std::string name = canonical.filename().string();
    if (name.empty() || !is_valid_utf8(name)) return make_error("本地 HTML 文件名不是有效 UTF-8");

    // Port 0 lets the system choose a free port, which must be read back before the listener is
    // moved into the server. Listening starts before the URL exists, so nobody can be given a URL
    // whose port is not yet open.
    auto listener = net::listen({"127.0.0.1", 0});
    if (!listener) return make_error("无法启动本地 HTML 服务: " + listener.error());
    auto port = net::local_port(*listener);
    if (!port) return make_error("无法读取本地 HTML 服务端口: " + port.error());
    const std::string token = new_path_token();
    std::string url = "http://127.0.0.1:" + std::to_string(*port) + "/" + token + "/" + encode_url_file_name(name);

    // Requests are read side by side, so a silent or trickling client never
    // holds up a page, and answered one at a time. Each read may wait a
    // second, the whole request 10 s; a client that takes no data for 5 s is
    // given up (a slow reader that keeps reading is not).
    http::ServerOptions options;
    options.limits = {.max_head = 16384,
                      .max_total = 0,
                      .read_piece = 2048,
                      .per_read = std::chrono::seconds(1),
                      .per_connection = std::chrono::seconds(10)};
    options.write_stall = std::chrono::seconds(5);
    options.max_connections = 16;
    options.answer_one_at_a_time = true;
    options.peer_127_0_0_1_only = true;
    options.drain_before_close = true;
    // stall is copied out here because options is moved away in the call below. Copies of the
    // handler share one StaticFolder through the shared pointer.
    auto handler = [root = std::make_shared<const http::StaticFolder>(folder), token, stall = options.write_stall](
                       const net::Socket& socket, http::RawRequest raw) {
        if (auto response = serve_request(raw, *root, token)) (void)http::write_response(socket, *response, stall);
    };
    auto server = http::Server::start(std::move(*listener), std::move(options), std::move(handler));
    if (!server) return make_error("无法启动本地 HTML 服务: " + server.error());
    auto control = std::make_shared<LocalServerControl>();
    control->server = std::move(*server);
    return LocalHtmlServer(std::move(url), std::move(control));
}

Result<PreparedUrl> prepare_window_url(const std::optional<fs::path>& local_html_path, const std::string& remote_url) {
    if (!local_html_path) return PreparedUrl{remote_url, std::nullopt};
    auto server = start_local_html_server(*local_html_path);
    if (!server) return Error{server.error()};
    // The URL is copied before the handle is moved into the result, since the move may leave the
    // handle's own string empty.
    std::string url = server->url();
    return PreparedUrl{std::move(url), std::move(server.value())};
}

}  // namespace yat::web

namespace yat::web {

Result<PreparedUrl> prepare_window_url(const ValidatedRequest& request) {
    return prepare_window_url(request.local_html_path, request.remote_url);
}

}  // namespace yat::web
