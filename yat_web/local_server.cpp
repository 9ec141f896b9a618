#include "yat_web/local_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "common/text.h"
#include "yat_web/mime_type.h"

namespace yat::web {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Shared by the handle and the accept loop.
struct LocalServerControl {
    std::atomic<bool> running{true};
    std::mutex mutex;  // guards the listener against stop() racing its close
    int listener = -1;
    bool closed = false;
};

namespace {

constexpr std::size_t kReadPiece = 2048;
constexpr std::size_t kMaxHead = 16384;
constexpr int kReadTimeoutSeconds = 1;
// A client that takes no data for this long is given up, so one that stops
// reading cannot hold the server (a slow reader that keeps reading can).
constexpr int kWriteStallSeconds = 5;
// Files up to this size go out in one write together with the head.
constexpr off_t kBufferedFileLimit = 4 * 1024 * 1024;

std::string sys_text(int err) { return std::strerror(err); }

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

std::string response_head(int code, std::string_view content_type, std::size_t length) {
    std::string head;
    head.reserve(160);
    head += "HTTP/1.1 ";
    head += std::to_string(code);
    head += ' ';
    head += reason_phrase(code);
    head += "\r\nContent-Type: ";
    head += content_type;
    head += "\r\nContent-Length: ";
    head += std::to_string(length);
    head += "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
    return head;
}

// Waits until the client can take more data: false when it takes nothing
// for the stall limit.
bool wait_writable(int fd) {
    while (true) {
        pollfd p{fd, POLLOUT, 0};
        int n = ::poll(&p, 1, kWriteStallSeconds * 1000);
        if (n > 0) return true;  // writable, or an error the next write reports
        if (n == 0 || errno != EINTR) return false;
    }
}

// Writes the buffers whole on the non-blocking connection; false when the
// client stalls or goes away.
bool write_all(int fd, std::vector<iovec> parts) {
    std::size_t i = 0;
    while (i < parts.size()) {
        msghdr msg{};
        msg.msg_iov = &parts[i];
        msg.msg_iovlen = parts.size() - i;
        ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR) continue;
            if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_writable(fd)) continue;
            return false;
        }
        auto left = static_cast<std::size_t>(n);
        while (i < parts.size() && left >= parts[i].iov_len) {
            left -= parts[i].iov_len;
            ++i;
        }
        if (i < parts.size()) {
            parts[i].iov_base = static_cast<char*>(parts[i].iov_base) + left;
            parts[i].iov_len -= left;
        }
    }
    return true;
}

bool send_file_range(int sock, int file, off_t size) {
    off_t offset = 0;
    while (offset < size) {
        ssize_t n = ::sendfile(sock, file, &offset, static_cast<std::size_t>(size - offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_writable(sock)) continue;
            return false;
        }
        if (n == 0) return false;  // the file shrank under us
    }
    return true;
}

std::optional<std::string> read_whole(int file, off_t size) {
    std::string data(static_cast<std::size_t>(size), '\0');
    std::size_t got = 0;
    while (got < data.size()) {
        ssize_t n = ::pread(file, data.data() + got, data.size() - got, static_cast<off_t>(got));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    data.resize(got);
    return data;
}

// Closing with unread input makes the kernel reset the connection, which can
// destroy the response before the client reads it: drain briefly first.
void close_connection(int fd) {
    int pending = 0;
    if (::ioctl(fd, FIONREAD, &pending) == 0 && pending > 0) {
        ::shutdown(fd, SHUT_WR);
        const auto until = Clock::now() + std::chrono::seconds(1);
        char sink[4096];
        std::size_t drained = 0;
        while (drained < (1u << 20)) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left <= 0) break;
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left)) <= 0) break;
            ssize_t n = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
            if (n <= 0) break;
            drained += static_cast<std::size_t>(n);
        }
    }
    ::close(fd);
}

bool inside_root(const std::string& path, const std::string& root) {
    if (root == "/") return !path.empty() && path[0] == '/';
    return path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
}

std::optional<std::string> real_path(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return std::nullopt;
    std::string out(resolved);
    std::free(resolved);
    return out;
}

// The first line of the request, lossily decoded, split at Unicode white space.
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

// What to answer: a status with the file to send, or nothing (code 0).
struct Routed {
    int code = 0;
    std::string file;
};

Routed route_request(std::string_view raw, const std::string& root, const std::string& token) {
    const auto words = request_line_words(raw);
    if (words.empty() || words[0] != "GET") return {405, {}};
    if (words.size() < 2) return {0, {}};
    std::string_view target = words[1];
    target = target.substr(0, target.find('?'));

    const std::string prefix = "/" + token + "/";
    if (target.substr(0, prefix.size()) != prefix) return {404, {}};
    const std::string decoded = percent_decode(target.substr(prefix.size()));
    if (!is_valid_utf8(decoded)) return {400, {}};
    switch (check_request_path(decoded)) {
        case PathVerdict::Forbidden: return {403, {}};
        case PathVerdict::NotFound: return {404, {}};
        case PathVerdict::Allowed: break;
    }

    std::string joined = root;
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
    auto canonical = real_path(joined);
    if (!canonical) return {404, {}};
    if (!inside_root(*canonical, root)) return {403, {}};
    return {200, std::move(*canonical)};
}

void respond(int fd, int code, std::string_view body) {
    std::string head = response_head(code, "text/plain", body.size());
    write_all(fd, {{head.data(), head.size()}, {const_cast<char*>(body.data()), body.size()}});
}

void respond_error(int fd, int code) {
    respond(fd, code, code == 500 ? std::string_view("Read Error") : reason_phrase(code));
}

void serve_file(int fd, const std::string& path, const std::string& root) {
    // Non-blocking open so a FIFO planted in the folder cannot hang us; it
    // changes nothing for regular files.
    int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (file < 0) {
        // Some things that are not files cannot be opened at all (a socket):
        // they are refused like any other non-file, not reported as a read error.
        struct stat st {};
        const bool not_a_file = ::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
        return respond_error(fd, not_a_file ? 403 : 500);
    }
    struct FileGuard {
        int fd;
        ~FileGuard() { ::close(fd); }
    } guard{file};

    struct stat st {};
    if (::fstat(file, &st) != 0) return respond_error(fd, 500);
    if (!S_ISREG(st.st_mode)) return respond_error(fd, 403);
    // The file actually opened must still lie inside the folder (a link may
    // have been swapped in since the path was resolved).
    char link[PATH_MAX + 1];
    const std::string self = "/proc/self/fd/" + std::to_string(file);
    ssize_t len = ::readlink(self.c_str(), link, PATH_MAX);
    if (len <= 0 || !inside_root(std::string(link, static_cast<std::size_t>(len)), root))
        return respond_error(fd, 403);

    const std::string_view type = mime_type_for_path(path);
    if (st.st_size <= kBufferedFileLimit) {
        auto body = read_whole(file, st.st_size);
        if (!body) return respond_error(fd, 500);
        std::string head = response_head(200, type, body->size());
        write_all(fd, {{head.data(), head.size()}, {body->data(), body->size()}});
        return;
    }
    // A bigger send buffer lets each sendfile call move more at once.
    int send_buffer = 4 * 1024 * 1024;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &send_buffer, sizeof send_buffer);
    std::string head = response_head(200, type, static_cast<std::size_t>(st.st_size));
    if (!write_all(fd, {{head.data(), head.size()}})) return;
    send_file_range(fd, file, st.st_size);
}

// One request per connection: read the head, answer, close.
void serve_local_html_connection(int fd, const std::string& root, const std::string& token) {
    timeval read_limit{kReadTimeoutSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &read_limit, sizeof read_limit);

    std::string buffer;
    bool answer = true;
    bool too_big = false;
    while (true) {
        if (buffer.size() > kMaxHead) {
            too_big = true;
            break;
        }
        char piece[kReadPiece];
        ssize_t n = ::recv(fd, piece, sizeof piece, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            answer = false;  // includes the read time-out
            break;
        }
        if (n == 0) break;
        const std::size_t old = buffer.size();
        buffer.append(piece, static_cast<std::size_t>(n));
        if (buffer.size() >= 4 &&
            buffer.find("\r\n\r\n", old >= 3 ? old - 3 : 0) != std::string::npos) {
            too_big = buffer.size() > kMaxHead;
            break;
        }
    }

    // From here on the connection is non-blocking: every write waits through
    // wait_writable, which bounds how long a client may stall it.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    if (too_big) {
        respond_error(fd, 400);
    } else if (answer && !buffer.empty()) {
        Routed routed = route_request(buffer, root, token);
        if (routed.code == 200)
            serve_file(fd, routed.file, root);
        else if (routed.code != 0)
            respond_error(fd, routed.code);
    }
    close_connection(fd);
}

bool peer_is_loopback_127_0_0_1(const sockaddr_storage& peer) {
    if (peer.ss_family != AF_INET) return false;
    const auto& in = reinterpret_cast<const sockaddr_in&>(peer);
    return ntohl(in.sin_addr.s_addr) == INADDR_LOOPBACK;
}

void local_html_accept_loop(std::shared_ptr<LocalServerControl> control, std::string root, std::string token) {
    const int listener = control->listener;
    while (control->running.load()) {
        // stop() shuts the listener down, which wakes this wait at once.
        pollfd p{listener, POLLIN, 0};
        int ready = ::poll(&p, 1, 250);
        if (!control->running.load()) break;
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        sockaddr_storage peer{};
        socklen_t peer_len = sizeof peer;
        int conn = ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &peer_len, SOCK_CLOEXEC);
        if (conn < 0) {
            // A client that gave up before being accepted is no reason to stop.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED ||
                errno == EPROTO)
                continue;
            break;
        }
        if (!peer_is_loopback_127_0_0_1(peer)) {
            ::close(conn);
            continue;
        }
        serve_local_html_connection(conn, root, token);
    }
    std::lock_guard lock(control->mutex);
    ::close(control->listener);
    control->closed = true;
}

}  // namespace

LocalHtmlServer::LocalHtmlServer(std::string url, std::shared_ptr<LocalServerControl> control)
    : url_(std::move(url)), control_(std::move(control)) {}

LocalHtmlServer& LocalHtmlServer::operator=(LocalHtmlServer&& other) noexcept {
    if (this != &other) {
        stop();
        url_ = std::move(other.url_);
        control_ = std::move(other.control_);
    }
    return *this;
}

LocalHtmlServer::~LocalHtmlServer() { stop(); }

bool LocalHtmlServer::running() const { return control_ && control_->running.load(); }

void LocalHtmlServer::stop() {
    if (!control_) return;
    control_->running.store(false);
    std::lock_guard lock(control_->mutex);
    // A listener that is shut down stops listening: new connections are
    // refused from here on, and the accept loop wakes and closes it.
    if (!control_->closed) ::shutdown(control_->listener, SHUT_RDWR);
}

std::string new_path_token() {
    static std::atomic<std::uint64_t> counter{0};
    const std::uint64_t n = counter.fetch_add(1);
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    // Nanoseconds since 1970 fit 64 bits for centuries; before 1970 counts as 0.
    const unsigned long long time = ns > 0 ? static_cast<unsigned long long>(ns) : 0;
    char text[64];
    std::snprintf(text, sizeof text, "%x%llx%llx", static_cast<unsigned>(::getpid()), time,
                  static_cast<unsigned long long>(n));
    return text;
}

std::string encode_url_file_name(std::string_view name) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(name.size() * 3);
    for (unsigned char c : name) {
        if (is_ascii_alpha(static_cast<char>(c)) || is_ascii_digit(static_cast<char>(c))) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

std::string percent_decode(std::string_view text) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
            out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

PathVerdict check_request_path(std::string_view decoded) {
    if (decoded.find('\0') != std::string_view::npos) return PathVerdict::NotFound;
    if (decoded.empty()) return PathVerdict::Allowed;
    // A leading separator is a root, two of them a UNC or device prefix.
    if (decoded[0] == '/' || decoded[0] == '\\') return PathVerdict::Forbidden;
    std::size_t start = 0;
    bool first = true;
    while (start <= decoded.size()) {
        std::size_t end = decoded.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = decoded.size();
        std::string_view part = decoded.substr(start, end - start);
        if (part == "..") return PathVerdict::Forbidden;
        if (first && part.size() >= 2 && is_ascii_alpha(part[0]) && part[1] == ':') return PathVerdict::Forbidden;
        first = false;
        start = end + 1;
    }
    return PathVerdict::Allowed;
}

Result<LocalHtmlServer> start_local_html_server(const fs::path& file) {
    std::error_code ec;
    const fs::path canonical = fs::canonical(file, ec);
    if (ec) return make_error("无法解析本地 HTML: " + ec.message());
    const fs::path folder = canonical.parent_path();
    if (folder.empty() || !canonical.has_filename()) return make_error("本地 HTML 没有有效的父目录");
    const std::string name = canonical.filename().string();
    if (name.empty() || !is_valid_utf8(name)) return make_error("本地 HTML 文件名不是有效 UTF-8");

    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return make_error("无法启动本地 HTML 服务: " + sys_text(errno));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 128) != 0) {
        int err = errno;
        ::close(fd);
        return make_error("无法启动本地 HTML 服务: " + sys_text(err));
    }
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        int err = errno;
        ::close(fd);
        return make_error("无法配置本地 HTML 服务: " + sys_text(err));
    }
    socklen_t len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        int err = errno;
        ::close(fd);
        return make_error("无法读取本地 HTML 服务端口: " + sys_text(err));
    }
    const unsigned port = ntohs(addr.sin_port);
    const std::string token = new_path_token();
    std::string url = "http://127.0.0.1:" + std::to_string(port) + "/" + token + "/" + encode_url_file_name(name);

    auto control = std::make_shared<LocalServerControl>();
    control->listener = fd;
    try {
        std::thread(local_html_accept_loop, control, folder.string(), token).detach();
    } catch (const std::system_error& e) {
        ::close(fd);
        return make_error(std::string("无法启动本地 HTML 服务: ") + e.what());
    }
    return LocalHtmlServer(std::move(url), std::move(control));
}

Result<PreparedUrl> prepare_window_url(const std::optional<fs::path>& local_html_path, const std::string& remote_url) {
    if (!local_html_path) return PreparedUrl{remote_url, std::nullopt};
    auto server = start_local_html_server(*local_html_path);
    if (!server) return Error{server.error()};
    std::string url = server->url();
    return PreparedUrl{std::move(url), std::move(server.value())};
}

}  // namespace yat::web

namespace yat::web {

Result<PreparedUrl> prepare_window_url(const ValidatedRequest& request) {
    return prepare_window_url(request.local_html_path, request.remote_url);
}

}  // namespace yat::web
