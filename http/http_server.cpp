#include "http/http_server.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "common/text.h"
#include "common/url.h"
#include "platform/thread_name.h"

namespace yat::http {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kTerminator = "\r\n\r\n";

// Splits `text` at LF, dropping a CR before it.
template <class F>
void for_each_line(std::string_view text, F&& f) {
    while (!text.empty()) {
        auto lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        f(line);
        if (lf == std::string_view::npos) break;
        text.remove_prefix(lf + 1);
    }
}

bool is_http_space(char c) { return c == ' ' || c == '\t'; }

std::string_view trim_http(std::string_view s) {
    while (!s.empty() && is_http_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_http_space(s.back())) s.remove_suffix(1);
    return s;
}

bool is_port(std::string_view s) {
    return !s.empty() && s.size() <= 5 && std::all_of(s.begin(), s.end(), is_ascii_digit);
}

bool is_loopback_host(std::string_view value) {
    value = trim_http(value);
    std::string_view host = value, port;
    if (value.starts_with('[')) {
        auto close = value.find(']');
        if (close == std::string_view::npos) return false;
        host = value.substr(0, close + 1);
        std::string_view rest = value.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return false;
            port = rest.substr(1);
            if (!is_port(port)) return false;
        }
        return host == "[::1]";
    }
    auto colon = value.find(':');
    if (colon != std::string_view::npos) {
        host = value.substr(0, colon);
        if (!is_port(value.substr(colon + 1))) return false;
    }
    return host == "127.0.0.1" || ascii_iequals(host, "localhost");
}

}  // namespace

// --- reading -------------------------------------------------------------------

RawRequest read_request(const net::Socket& socket, const RequestLimits& limits, const std::function<void()>& on_data) {
    using Fault = RawRequest::Fault;
    RawRequest out;
    std::string& buffer = out.bytes;
    std::vector<char> block(std::max<std::size_t>(limits.read_piece, 1));
    const auto deadline =
        limits.per_connection.count() > 0 ? Clock::now() + limits.per_connection : Clock::time_point::max();
    const bool with_body = limits.max_total > 0;
    // Every bound is judged on the bytes in order, never on what one read
    // brought, so the outcome is the same however the client's bytes were split.
    const std::size_t head_bound = with_body ? std::min(limits.max_head, limits.max_total) : limits.max_head;
    const Fault past_head_bound = head_bound < limits.max_head ? Fault::TooLarge : Fault::HeadTooLarge;
    std::uint64_t content_length = 0;
    auto fail = [&out](Fault f) {
        out.fault = f;
        return std::move(out);
    };
    for (;;) {
        auto now = Clock::now();
        if (now >= deadline) return fail(Fault::TimedOut);
        auto wait_until = limits.per_read.count() > 0 ? std::min(deadline, now + limits.per_read) : deadline;
        auto got = net::read_some(socket, block, wait_until);
        if (got.kind == net::ReadSome::Kind::TimedOut) return fail(Fault::TimedOut);
        if (got.kind == net::ReadSome::Kind::Failed) return fail(Fault::Broken);
        if (got.kind == net::ReadSome::Kind::End) break;  // the client finished sending
        if (on_data) on_data();
        const std::size_t old = buffer.size();
        buffer.append(block.data(), got.bytes);
        if (out.head_end == 0) {
            auto at = buffer.find(kTerminator, old >= 3 ? old - 3 : 0);
            if (at == std::string::npos) {
                if (buffer.size() > head_bound) return fail(past_head_bound);
            } else {
                out.head_end = at + kTerminator.size();
                if (out.head_end > head_bound) return fail(past_head_bound);
                auto length = find_content_length(std::string_view(buffer).substr(0, out.head_end));
                if (!length) return fail(Fault::BadFraming);
                if (with_body) {
                    if (*length > limits.max_total - out.head_end) return fail(Fault::TooLarge);
                    content_length = *length;
                }
            }
        }
        if (out.head_end != 0 && buffer.size() - out.head_end >= content_length) {
            buffer.resize(out.head_end + static_cast<std::size_t>(content_length));
            return out;
        }
        if (limits.single_read) break;
    }
    // The client ended before the head's end, or before the body's: no request.
    if (out.head_end == 0 || buffer.size() - out.head_end < content_length) out.fault = Fault::Incomplete;
    return out;
}

std::optional<std::uint64_t> find_content_length(std::string_view head) {
    std::optional<std::uint64_t> found;
    bool unclear = false, first = true;
    for_each_line(head, [&](std::string_view line) {
        if (std::exchange(first, false) || unclear) return;  // the request line
        auto colon = line.find(':');
        if (colon == std::string_view::npos) return;
        const std::string_view name = line.substr(0, colon);
        if (ascii_iequals(name, "Transfer-Encoding")) {
            unclear = true;
            return;
        }
        if (!ascii_iequals(name, "Content-Length")) return;
        const std::string_view digits = trim_http(line.substr(colon + 1));
        std::uint64_t value = 0;
        unclear = digits.empty();
        for (char c : digits) {
            const auto d = static_cast<std::uint64_t>(c - '0');
            if (!is_ascii_digit(c) || value > (UINT64_MAX - d) / 10) {
                unclear = true;
                return;
            }
            value = value * 10 + d;
        }
        if (found && *found != value) unclear = true;
        found = value;
    });
    if (unclear) return std::nullopt;
    return found.value_or(0);
}

std::vector<std::string> request_line_words(std::string_view raw) {
    std::string_view line = raw.substr(0, raw.find('\n'));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::string text = utf8_lossy(line);
    std::vector<std::string> words;
    std::string word;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t start = pos;
        auto c = decode_utf8(text, pos);
        if (!c) {  // cannot happen after the lossy decode; keep the byte
            pos = start + 1;
            word += text[start];
            continue;
        }
        if (is_white_space(*c)) {
            if (!word.empty()) words.push_back(std::move(word));
            word.clear();
        } else {
            word.append(text, start, pos - start);
        }
    }
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

bool loopback_host_without_origin(std::string_view head) {
    int hosts = 0;
    bool loopback = false, origin = false, first = true;
    for_each_line(head, [&](std::string_view line) {
        if (std::exchange(first, false)) return;  // the request line
        auto colon = line.find(':');
        if (colon == std::string_view::npos) return;
        std::string_view name = line.substr(0, colon);
        if (ascii_iequals(name, "Host")) {
            ++hosts;
            loopback = is_loopback_host(line.substr(colon + 1));
        } else if (ascii_iequals(name, "Origin")) {
            origin = true;
        }
    });
    return hosts == 1 && loopback && !origin;
}

std::optional<std::string_view> single_header(std::string_view head, std::string_view name) {
    std::optional<std::string_view> found;
    int count = 0;
    bool first = true;
    for_each_line(head, [&](std::string_view line) {
        if (std::exchange(first, false)) return;  // the request line
        auto colon = line.find(':');
        if (colon == std::string_view::npos || !ascii_iequals(line.substr(0, colon), name)) return;
        ++count;
        found = trim_http(line.substr(colon + 1));
    });
    if (count != 1) return std::nullopt;
    return found;
}

bool constant_time_equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]));
    return diff == 0;
}

bool own_host_and_origin(std::string_view head, std::string_view authority) {
    int hosts = 0;
    bool own_host = false, foreign_origin = false, first = true;
    const std::string own_origin = "http://" + std::string(authority);
    for_each_line(head, [&](std::string_view line) {
        if (std::exchange(first, false)) return;  // the request line
        auto colon = line.find(':');
        if (colon == std::string_view::npos) return;
        std::string_view name = line.substr(0, colon);
        std::string_view value = trim_white_space(line.substr(colon + 1));
        if (ascii_iequals(name, "Host")) {
            ++hosts;
            own_host = value == authority;
        } else if (ascii_iequals(name, "Origin")) {
            foreign_origin = foreign_origin || value != own_origin;
        }
    });
    return hosts == 1 && own_host && !foreign_origin;
}

std::string_view Request::path() const {
    return std::string_view(target).substr(0, target.find('?'));
}

Request parse_request(const RawRequest& raw) {
    Request r;
    auto words = request_line_words(raw.bytes);
    if (!words.empty()) r.method = std::move(words[0]);
    if (words.size() > 1) r.target = std::move(words[1]);
    std::string_view bytes = raw.bytes;
    if (raw.head_end != 0) {
        r.head = utf8_lossy(bytes.substr(0, raw.head_end - kTerminator.size()));
        r.body = std::string(bytes.substr(raw.head_end));
    } else {
        r.head = utf8_lossy(bytes);
    }
    return r;
}

// --- answering ---------------------------------------------------------------

std::string response_head(std::string_view status, std::string_view content_type, std::uint64_t length,
                          bool no_store) {
    std::string head;
    head.reserve(160);
    head += "HTTP/1.1 ";
    head += status;
    head += "\r\nContent-Type: ";
    head += content_type;
    head += "\r\nContent-Length: ";
    head += std::to_string(length);
    if (no_store) head += "\r\nCache-Control: no-store";
    head += "\r\nConnection: close\r\n\r\n";
    return head;
}

namespace {

// The whole content of an open file from its start.
Result<std::string> read_whole(platform::File& file, std::uint64_t size) {
    std::string data(static_cast<std::size_t>(size), '\0');
    std::size_t got = 0;
    while (got < data.size()) {
        auto n = file.read_at(got, data.data() + got, data.size() - got);
        if (!n) return Error{n.error()};
        if (*n == 0) break;
        got += *n;
    }
    data.resize(got);
    return data;
}

}  // namespace

Status write_response(const net::Socket& socket, Response& response, Millis stall) {
    Status written = ok_status();
    std::uint64_t file_size = 0;
    if (response.file && response.file_size) {
        file_size = *response.file_size;
    } else if (response.file) {
        auto size = response.file->size();
        if (!size) return Error{size.error()};
        file_size = *size;
    }
    if (response.file && file_size > kBufferedFileLimit) {
        const std::string head = response_head(response.status, response.content_type, file_size, response.no_store);
        written = net::send_file(socket, head, *response.file, file_size, stall);
    } else {
        if (response.file) {
            auto content = read_whole(*response.file, file_size);
            if (!content) return Error{content.error()};
            response.body = std::move(*content);
            response.file.reset();
        }
        const std::string head =
            response_head(response.status, response.content_type, response.body.size(), response.no_store);
        const std::array<std::string_view, 2> parts{head, response.body};
        written = net::write_parts(socket, parts, stall);
    }
    if (written && response.after_sent) response.after_sent();
    return written;
}

// --- routes --------------------------------------------------------------------

RouteTable& RouteTable::exact(std::string method, std::string path, Handler handler) {
    routes_.push_back({std::move(method), std::move(path), false, std::move(handler)});
    return *this;
}

RouteTable& RouteTable::prefix(std::string method, std::string prefix, Handler handler) {
    routes_.push_back({std::move(method), std::move(prefix), true, std::move(handler)});
    return *this;
}

RouteTable& RouteTable::fallback(Handler handler) {
    fallback_ = std::move(handler);
    return *this;
}

std::optional<Response> RouteTable::dispatch(const Request& request) const {
    std::string_view path = strip_query_ ? request.path() : std::string_view(request.target);
    for (const auto& r : routes_) {
        if (!r.method.empty() && r.method != request.method) continue;
        if (r.is_prefix ? path.starts_with(r.path) : path == r.path) return r.handler(request);
    }
    if (fallback_) return fallback_(request);
    return std::nullopt;
}

// --- static files ----------------------------------------------------------

StaticFile::Outcome check_static_path(std::string_view decoded, const StaticRules& rules) {
    using Outcome = StaticFile::Outcome;
    if (decoded.find('\0') != std::string_view::npos) return Outcome::Missing;
    if (decoded.empty()) return rules.refuse_empty_and_dot ? Outcome::Forbidden : Outcome::Found;
    // A leading separator is a root, two of them a UNC or device prefix.
    if (decoded[0] == '/' || decoded[0] == '\\') return Outcome::Forbidden;
    std::size_t start = 0;
    bool first = true;
    while (start <= decoded.size()) {
        std::size_t end = decoded.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = decoded.size();
        std::string_view part = decoded.substr(start, end - start);
        if (part == "..") return Outcome::Forbidden;
        if (first && part.size() >= 2 && is_ascii_alpha(part[0]) && part[1] == ':') return Outcome::Forbidden;
        if (first && rules.refuse_empty_and_dot && part == ".") return Outcome::Forbidden;
        first = false;
        start = end + 1;
    }
    return Outcome::Found;
}

namespace {

// Component-wise: `path` lies below `root` (both canonical).
bool inside(const std::string& path, const std::string& root) {
    if (root == "/") return !path.empty() && path[0] == '/';
    return path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
}

}  // namespace

namespace {

// Decodes `encoded` and checks it: Found when it may go to the disk.
StaticFile::Outcome decode_static_path(std::string_view encoded, const StaticRules& rules, std::string& decoded) {
    decoded = percent_decode(encoded);
    if (!is_valid_utf8(decoded)) return StaticFile::Outcome::BadEncoding;
    return check_static_path(decoded, rules);
}

// Size and kind of an opened file: Found, NotRegular or Unreadable.
StaticFile::Outcome take_opened(platform::File& file, StaticFile& out) {
    using Outcome = StaticFile::Outcome;
    auto metadata = file.metadata();
    if (!metadata) return Outcome::Unreadable;
    if (!metadata->regular) return Outcome::NotRegular;
    out.size = metadata->size;
    return Outcome::Found;
}

StaticFile resolve_by_path(const fs::path& root, const std::string& decoded) {
    using Outcome = StaticFile::Outcome;
    StaticFile out;
    std::string joined = root.string();
    std::size_t start = 0;
    while (start <= decoded.size()) {
        std::size_t end = decoded.find_first_of("/\\", start);
        if (end == std::string::npos) end = decoded.size();
        if (end > start) {
            if (joined.back() != '/') joined += '/';
            joined.append(decoded, start, end - start);
        }
        start = end + 1;
    }
    std::error_code ec;
    fs::path canonical = fs::canonical(joined, ec);
    if (ec) {
        out.outcome = Outcome::Missing;
        return out;
    }
    const std::string root_text = root.string();
    if (!inside(canonical.string(), root_text)) {
        out.outcome = Outcome::Outside;
        return out;
    }
    out.path = canonical;
    // Never waits on a FIFO planted in the folder, never follows a link put
    // in place since the path was resolved.
    auto opened = platform::File::open_read(canonical, {.no_follow = true, .no_wait = true});
    if (!opened) {
        // Some things that are not files cannot be opened at all (a socket):
        // they are refused like any other non-file, not reported as a read error.
        const auto status = fs::symlink_status(canonical, ec);
        out.outcome = !ec && status.type() != fs::file_type::regular ? Outcome::NotRegular : Outcome::Unreadable;
        return out;
    }
    out.outcome = take_opened(*opened, out);
    if (out.outcome != Outcome::Found) return out;
    // The file actually opened must still lie inside the folder.
    auto final_path = opened->final_path();
    if (!final_path || !inside(final_path->string(), root_text)) {
        out.outcome = Outcome::Outside;
        return out;
    }
    out.file = std::move(*opened);
    return out;
}

}  // namespace

StaticFile open_static_file(const fs::path& root, std::string_view encoded, const StaticRules& rules) {
    StaticFile out;
    std::string decoded;
    out.outcome = decode_static_path(encoded, rules, decoded);
    if (out.outcome != StaticFile::Outcome::Found) return out;
    return resolve_by_path(root, decoded);
}

StaticFolder::StaticFolder(fs::path root, Options options) : root_(std::move(root)) {
    if (!options.open_beneath) return;
    if (auto folder = platform::ReadFolder::open(root_)) folder_ = std::move(*folder);
}

StaticFile StaticFolder::open(std::string_view encoded, const StaticRules& rules) const {
    using Outcome = StaticFile::Outcome;
    StaticFile out;
    std::string decoded;
    out.outcome = decode_static_path(encoded, rules, decoded);
    if (out.outcome != Outcome::Found) return out;
    if (!folder_) return resolve_by_path(root_, decoded);

    // The names as the system walks them ("." kept: "a.js/." is no file), and
    // the path they name, which is canonical when the walk meets no link.
    std::string relative;
    std::string path = root_.string();
    std::size_t start = 0;
    while (start <= decoded.size()) {
        std::size_t end = decoded.find_first_of("/\\", start);
        if (end == std::string::npos) end = decoded.size();
        const std::string_view name = std::string_view(decoded).substr(start, end - start);
        if (!name.empty()) {
            if (!relative.empty()) relative += '/';
            relative += name;
            if (name != ".") {
                if (path.back() != '/') path += '/';
                path += name;
            }
        }
        start = end + 1;
    }
    // The folder itself is no file below it.
    if (path.size() == root_.native().size()) return resolve_by_path(root_, decoded);

    auto opened = folder_->open_file(relative, {.no_follow = true, .no_wait = true});
    switch (opened.outcome) {
        case platform::ReadFolder::Opened::Outcome::Missing: out.outcome = Outcome::Missing; return out;
        case platform::ReadFolder::Opened::Outcome::Declined: return resolve_by_path(root_, decoded);
        case platform::ReadFolder::Opened::Outcome::Opened: break;
    }
    out.path = std::move(path);
    out.outcome = take_opened(opened.file, out);
    if (out.outcome == Outcome::Found) out.file = std::move(opened.file);
    return out;
}

namespace {

constexpr std::string_view kOctetStream = "application/octet-stream";

constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kTypes{{
    {"html", "text/html; charset=utf-8"},
    {"htm", "text/html; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"js", "text/javascript; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"json", "application/json; charset=utf-8"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"svg", "image/svg+xml"},
    {"ico", "image/x-icon"},
    {"webp", "image/webp"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"ttf", "font/ttf"},
}};

}  // namespace

std::string_view content_type_for(const fs::path& path) {
    const std::string name = path.filename().string();
    const auto dot = name.rfind('.');
    // No dot, or only a leading one (".profile"): no extension.
    if (dot == std::string::npos || dot == 0) return kOctetStream;
    const std::string_view ext = std::string_view(name).substr(dot + 1);
    if (ext.empty() || !is_valid_utf8(ext)) return kOctetStream;
    const std::string lower = ascii_lower(ext);
    for (const auto& [key, type] : kTypes)
        if (key == lower) return type;
    return kOctetStream;
}

// --- the server --------------------------------------------------------------

ConnectionHandler route_requests(std::shared_ptr<const RouteTable> routes, Millis write_stall) {
    return [routes = std::move(routes), write_stall](const net::Socket& socket, RawRequest raw) {
        if (raw.fault != RawRequest::Fault::None) return;
        auto response = routes->dispatch(parse_request(raw));
        if (response) (void)write_response(socket, *response, write_stall);
    };
}

// One accepted connection, served by the worker that accepted it. While its
// request is still being read, it may be closed to make room.
struct Connection {
    net::Socket socket;
    std::atomic<Clock::rep> last_data;  // when bytes last came (or it was accepted)
    bool reading = true;                // guarded by State::mutex
    bool evicted = false;               // guarded by State::mutex
};

// Workers accept on the listener themselves and serve what they accepted: no
// connection passes between threads, and no thread starts per connection.
// One worker at a time waits in accept, and a worker that has answered waits
// there again unless another already does, so a lone client meets the thread
// that served it last, still running. The others stand by; one is called when
// a connection waits with nobody in accept: at once when the worker that just
// accepted sees it, else at the watcher's next tick.
struct Server::State {
    // A connection handed over by its handler, waiting without a worker.
    struct Waiting {
        net::Socket socket;
        Wait wait;
    };

    net::Socket listener;
    ServerOptions options;
    HandingOverHandler handler;
    std::size_t places = 1;
    std::atomic<bool> running{true};  // set under `mutex`
    std::mutex mutex;                 // guards what follows and the listener's close
    std::condition_variable standing_by;  // workers without a connection
    std::condition_variable watching;     // the watcher, while the server is quiet
    std::vector<std::shared_ptr<Connection>> connections;
    std::size_t workers = 0;
    std::size_t idle = 0;       // workers standing by
    bool acceptor = false;      // a worker waits in accept
    bool busy = false;          // the watcher ticks
    std::uint64_t accepted = 0;
    std::size_t listening = 0;  // threads waiting on the listener: it is closed once none is
    bool closed = false;
    std::mutex answering;  // answer_one_at_a_time
    std::vector<std::unique_ptr<Waiting>> waiting;  // handed over
    std::deque<std::unique_ptr<Waiting>> resumed;   // ready or late: for the next free worker
};

struct Handover::Place {
    Server::State& state;
    Connection& conn;
    bool taken = false;
};

bool Handover::wait(Wait wait) {
    Server::State& state = place_.state;
    std::lock_guard lock(state.mutex);
    if (place_.taken || state.waiting.size() + state.resumed.size() >= state.options.max_waiting) return false;
    place_.taken = true;
    state.waiting.push_back(std::make_unique<Server::State::Waiting>(
        Server::State::Waiting{std::move(place_.conn.socket), std::move(wait)}));
    // The watcher looks at waiting connections on its ticks.
    if (!state.busy) {
        state.busy = true;
        state.watching.notify_one();
    }
    return true;
}

namespace {

// How often a watcher of a busy server looks for connections nobody accepts,
// and how long it keeps looking after the last connection.
constexpr Millis kWatchTick{5};
constexpr int kQuietTicks = 200;

void name_thread(const Server::State& state) {
    if (!state.options.thread_name.empty()) platform::name_current_thread(state.options.thread_name);
}

// Under the state's lock: a thread is done waiting on the listener; after a
// stop the last one closes it.
void leave_listener(Server::State& state) {
    --state.listening;
    if (!state.running.load() && state.listening == 0 && !state.closed) {
        state.listener.close();
        state.closed = true;
    }
}

void serve_connections(std::shared_ptr<Server::State> state);

// Under the state's lock; throws std::system_error when no thread can start.
void add_worker(const std::shared_ptr<Server::State>& state) {
    std::thread(serve_connections, state).detach();
    ++state->workers;
}

// Under the state's lock, with every place taken: closes the connection idle
// longest among those still sending their request, whose worker then comes
// back to accept. False when every connection is being answered.
bool make_room(Server::State& state) {
    Connection* idlest = nullptr;
    for (const auto& c : state.connections) {
        if (!c->reading) continue;
        if (!idlest || c->last_data.load(std::memory_order_relaxed) < idlest->last_data.load(std::memory_order_relaxed))
            idlest = c.get();
    }
    if (!idlest) return false;
    idlest->evicted = true;
    idlest->reading = false;
    net::shutdown_both(idlest->socket);  // wakes its reader
    return true;
}

// Under the state's lock, with nobody in accept and a connection waiting
// (no thread takes from the listener meanwhile): a worker comes to accept
// it, room is made, or it is closed unanswered when every place is being
// answered.
void call_acceptor(const std::shared_ptr<Server::State>& state) {
    if (state->idle > 0) {
        state->standing_by.notify_one();
        return;
    }
    // A worker between two connections comes back by itself.
    if (state->connections.size() < state->workers) return;
    for (const auto& c : state->connections)
        if (c->evicted) return;
    if (state->workers < state->places) {
        try {
            add_worker(state);
            return;
        } catch (const std::system_error&) {
        }
    }
    if (make_room(*state)) return;
    (void)net::accept(state->listener, Millis(1));
}

void serve_one(Server::State& state, Connection& conn) {
    RawRequest raw = read_request(conn.socket, state.options.limits, [&conn] {
        conn.last_data.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    });
    {
        std::lock_guard lock(state.mutex);
        if (conn.evicted) return;  // closed to make room: nothing is answered
        conn.reading = false;
    }
    // From here on only this thread touches the socket.
    std::unique_lock answer(state.answering, std::defer_lock);
    if (state.options.answer_one_at_a_time) answer.lock();
    Handover::Place place{state, conn};
    Handover handover(place);
    state.handler(conn.socket, std::move(raw), handover);
}

// A handed-over connection whose answer is ready (or late): its finish
// writes it, holding a place like any answer.
void finish_waiting(const std::shared_ptr<Server::State>& state, std::unique_lock<std::mutex>& lock) {
    std::unique_ptr<Server::State::Waiting> waiting = std::move(state->resumed.front());
    state->resumed.pop_front();
    auto conn = std::make_shared<Connection>();
    conn->socket = std::move(waiting->socket);
    conn->reading = false;
    state->connections.push_back(conn);
    lock.unlock();
    {
        std::unique_lock answer(state->answering, std::defer_lock);
        if (state->options.answer_one_at_a_time) answer.lock();
        waiting->wait.finish(conn->socket);
    }
    lock.lock();
    std::erase(state->connections, conn);
    lock.unlock();
    if (state->options.drain_before_close)
        net::close_after_draining(std::move(conn->socket), 1u << 20, Millis(1000));
    conn->socket.close();
    waiting.reset();  // what finish holds goes with the connection
    lock.lock();
}

// Under the state's lock, on the watcher's tick: waiting connections whose
// answer is ready or late go to the next free worker.
void resume_waiting(const std::shared_ptr<Server::State>& state) {
    const auto now = Clock::now();
    auto& waiting = state->waiting;
    for (auto it = waiting.begin(); it != waiting.end();) {
        if (now >= (*it)->wait.deadline || (*it)->wait.ready()) {
            state->resumed.push_back(std::move(*it));
            it = waiting.erase(it);
        } else {
            ++it;
        }
    }
    if (state->resumed.empty()) return;
    if (state->idle > 0) {
        state->standing_by.notify_all();
    } else if (state->workers < state->places) {
        try {
            add_worker(state);
        } catch (const std::system_error&) {
        }
    }
    // Else a worker takes it when done with its connection.
}

void serve_connections(std::shared_ptr<Server::State> state) {
    name_thread(*state);
    const bool check_peer = state->options.peer_127_0_0_1_only;
    std::unique_lock lock(state->mutex);
    while (state->running.load()) {
        if (!state->resumed.empty()) {
            finish_waiting(state, lock);
            continue;
        }
        if (state->acceptor) {
            ++state->idle;
            state->standing_by.wait(lock, [&] {
                return !state->running.load() || !state->acceptor || !state->resumed.empty();
            });
            --state->idle;
            continue;
        }
        state->acceptor = true;
        ++state->listening;
        lock.unlock();
        net::Address peer;
        // stop() wakes the accept by shutting the listener down.
        auto accepted = net::accept(state->listener, Millis(0), check_peer ? &peer : nullptr);
        if (accepted && check_peer && peer.ip != "127.0.0.1") accepted->close();  // closed unanswered
        lock.lock();
        leave_listener(*state);
        state->acceptor = false;
        if (!state->running.load()) break;
        if (!accepted) {
            lock.unlock();
            std::this_thread::sleep_for(Millis(20));  // out of descriptors
            lock.lock();
            continue;
        }
        if (!accepted->valid()) continue;
        auto conn = std::make_shared<Connection>();
        conn->socket = std::move(*accepted);
        conn->last_data.store(Clock::now().time_since_epoch().count());
        state->connections.push_back(conn);
        ++state->accepted;
        // Nobody takes from the listener until this worker is done: another
        // connection already waiting calls a worker now, later ones wait for
        // the watcher's tick.
        if (net::wait_readable(state->listener, Clock::now())) call_acceptor(state);
        if (!state->busy) {
            state->busy = true;
            state->watching.notify_one();
        }
        lock.unlock();
        serve_one(*state, *conn);
        lock.lock();
        // The place is free before the client sees the end: its next
        // connection must find it.
        std::erase(state->connections, conn);
        const bool answered = !conn->evicted && conn->socket.valid();  // else closed or handed over
        lock.unlock();
        if (answered && state->options.drain_before_close)
            net::close_after_draining(std::move(conn->socket), 1u << 20, Millis(1000));
        conn->socket.close();
        conn.reset();
        lock.lock();
    }
    --state->workers;
}

// While no worker waits in accept, looks every tick for a connection that
// waits; sleeps while the server is quiet.
void watch_listener(std::shared_ptr<Server::State> state) {
    name_thread(*state);
    std::unique_lock lock(state->mutex);
    std::uint64_t seen = state->accepted;
    int quiet = 0;
    while (state->running.load()) {
        if (!state->busy) {
            state->watching.wait(lock, [&] { return !state->running.load() || state->busy; });
            continue;
        }
        state->watching.wait_for(lock, kWatchTick, [&] { return !state->running.load(); });
        if (!state->running.load()) break;
        resume_waiting(state);
        if (!state->acceptor) {
            quiet = 0;
            // With nobody in accept nobody takes from the listener: a
            // connection seen now is still waiting.
            if (net::wait_readable(state->listener, Clock::now())) call_acceptor(state);
        } else if (std::exchange(seen, state->accepted) != state->accepted) {
            quiet = 0;
        } else if (++quiet >= kQuietTicks && state->waiting.empty()) {
            quiet = 0;
            state->busy = false;
        }
    }
}

Millis request_deadline(Millis configured) {
    const char* text = std::getenv(kRequestDeadlineVariable);
    if (!text || !*text) return configured;
    char* end = nullptr;
    const long long ms = std::strtoll(text, &end, 10);
    if (*end != '\0' || ms <= 0) return configured;
    if (configured.count() > 0 && ms >= configured.count()) return configured;
    return Millis(ms);
}

}  // namespace

Result<Server> Server::start(net::Socket listener, ServerOptions options, ConnectionHandler handler) {
    return start(std::move(listener), std::move(options),
                 [handler = std::move(handler)](const net::Socket& socket, RawRequest raw, Handover&) {
                     handler(socket, std::move(raw));
                 });
}

Result<Server> Server::start(net::Socket listener, ServerOptions options, HandingOverHandler handler) {
    Server server;
    server.state_ = std::make_shared<State>();
    auto& state = server.state_;
    state->listener = std::move(listener);
    state->options = std::move(options);
    // With connections handed over, a worker must be free to write their
    // answers while another waits in accept.
    state->places = std::max<std::size_t>(state->options.max_connections, state->options.max_waiting > 0 ? 2 : 1);
    auto& limits = state->options.limits;
    limits.per_connection = request_deadline(limits.per_connection);
    state->handler = std::move(handler);
    try {
        std::lock_guard lock(state->mutex);
        std::thread(watch_listener, state).detach();
        add_worker(state);
    } catch (const std::system_error& e) {
        server.stop();
        return Error{e.what()};
    }
    return server;
}

Server& Server::operator=(Server&& other) noexcept {
    if (this != &other) {
        stop();
        state_ = std::move(other.state_);
    }
    return *this;
}

Server::~Server() { stop(); }

bool Server::running() const { return state_ && state_->running.load(); }

void Server::stop() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->running.store(false);
    state_->standing_by.notify_all();
    state_->watching.notify_all();
    if (state_->closed) return;
    if (state_->listening == 0) {
        state_->listener.close();
        state_->closed = true;
    } else {
        // A listener that is shut down stops listening: new connections are
        // refused from here on, and the threads waiting on it wake; the last
        // one closes it.
        net::shutdown_both(state_->listener);
    }
}

}  // namespace yat::http
