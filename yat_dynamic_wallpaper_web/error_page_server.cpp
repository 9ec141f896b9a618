/*
 * Answers loopback HTTP requests for the error page and its assets, and turns two routes into a
 * stored flag and a callback. ErrorPageServer::start checks the folder, opens the port, makes the
 * key and builds one Served record that the server's handler shares. Each connection passes
 * through serve, then answer, then file when the target is not a route. The host and origin check
 * comes before routing, and the key check before a route acts. Where no Response comes back, a
 * failure has been reported and the connection ends without an answer.
 */
#include "yat_dynamic_wallpaper_web/error_page_server.h"

#include <array>
#include <system_error>
#include <utility>

#include "common/text.h"
#include "platform/file.h"
#include "platform/system_error.h"
#include "platform/net.h"
#include "platform/random.h"

namespace yat::wallpaper_web {

namespace fs = std::filesystem;

// The key goes between single quotes without escaping, so it must hold no quote or backslash; the
// digits from new_key meet that. The ready event is sent from a zero timeout, in a later task than
// this script, after both functions have been defined.
std::string error_page_script(std::string_view key) {
    // With no-store a second retry goes to the server again instead of being met from the
    // browser's cache.
    const std::string options = "{ cache: 'no-store', headers: { '" + std::string(kKeyHeader) + "': '" +
                                std::string(key) + "' } }";
    return "<script>\n"
           "window.pywebview = window.pywebview || {};\n"
           "window.pywebview.api = window.pywebview.api || {};\n"
           "window.pywebview.api.webapi_try_todesk = function () {\n"
           "  return fetch('/__yat_api/retry', " + options + ");\n"
           "};\n"
           "window.pywebview.api.webapi_close = function () {\n"
           "  return fetch('/__yat_api/close', " + options + ");\n"
           "};\n"
           "setTimeout(function () { window.dispatchEvent(new Event('pywebviewready')); }, 0);\n"
           "</script>\n";
}

std::string_view error_page_content_type(const fs::path& name) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kTypes{{
        {"js", "text/javascript; charset=utf-8"},
        {"css", "text/css; charset=utf-8"},
        {"html", "text/html; charset=utf-8"},
        {"json", "application/json; charset=utf-8"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"svg", "image/svg+xml"},
    }};
    // Only the last component counts, and only what follows its last dot: "a.min.js" gives "js". A
    // name such as ".html", with its one dot in front, has no extension and falls through to the
    // general type, and so does "LOGO.PNG", since case matters.
    const std::string file = name.filename().string();
    const auto dot = file.rfind('.');
    if (dot != std::string::npos && dot != 0) {
        const std::string_view ext = std::string_view(file).substr(dot + 1);
        if (is_valid_utf8(ext)) {
            for (const auto& [key, type] : kTypes)
                if (key == ext) return type;
        }
    }
    return "application/octet-stream";
}

namespace {

using http::Response;

constexpr std::string_view kRetryRoute = "/__yat_api/retry";
constexpr std::string_view kCloseRoute = "/__yat_api/close";
constexpr std::string_view kFailurePrefix = "处理错误页本地请求失败：";

// The small answers, refusals and the empty 204, are built here; file fills its own Response
// because it needs another content type.
Response plain(std::string status, std::string body) {
    Response r;
    r.status = std::move(status);
    r.content_type = "text/plain";
    r.body = std::move(body);
    return r;
}

// 128 random bits as lower-case hexadecimal.
std::string new_key() {
    std::array<std::uint8_t, 16> bytes{};
    platform::random_bytes(bytes);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : bytes) {
        // High half first, so the byte 0xA7 becomes "a7" and 16 bytes give 32 digits.
        out += kHex[b >> 4];
        out += kHex[b & 0xF];
    }
    return out;
}

// What the connection handler needs, kept alive by the shared pointer the handler holds. The
// methods are const and change nothing here; the one value they write is the atomic flag behind
// retry_requested.
struct Served {
    http::StaticFolder root;
    std::string authority;  // "127.0.0.1:port"
    std::string key;
    std::string script;     // the page script with the key
    std::shared_ptr<std::atomic<bool>> retry_requested;
    std::function<void()> close_app;
    std::function<void(const std::string&)> report;
    std::chrono::milliseconds send_limit;

    void fail(std::string_view error) const { report(std::string(kFailurePrefix) + std::string(error)); }

    // The answer for one request, or nothing (an error was reported).
    std::optional<Response> answer(const http::RawRequest& raw) const {
        // For "GET /err.html?x HTTP/1.1" the second word is the target. A request line without one
        // is treated as asking for "/".
        const auto words = http::request_line_words(raw.bytes);
        const std::string target = words.size() > 1 ? words[1] : "/";
        // Without a question mark find gives npos and the whole target stays. The route is a view
        // into target, so it must not outlive this call; "/err.html?yatw0err1" becomes
        // "/err.html".
        const std::string_view route = std::string_view(target).substr(0, target.find('?'));
        const std::string head = http::parse_request(raw).head;
        // A page reached through another name for this address (DNS
        // rebinding) must not read err.html and with it the key.
        if (!http::own_host_and_origin(head, authority)) return plain("403 Forbidden", "Forbidden");
        if (route == kRetryRoute || route == kCloseRoute) {
            // Only the server's own page may ask: never a page from elsewhere.
            const auto given = http::single_header(head, kKeyHeader);
            // The comparison takes no shortcut at the first differing character, so its duration
            // does not tell how much of a guessed key was right.
            if (!given || !http::constant_time_equal(*given, key)) return plain("403 Forbidden", "Forbidden");
            Response r = plain("204 No Content", "");
            if (route == kRetryRoute) {
                // The route only raises the flag and answers 204 at once; the reload itself is
                // left to whoever holds the other end of the flag.
                retry_requested->store(true);
            } else {
                // Closing ends the program, so it is tied to the finished answer; called here, it
                // could cut off the 204 the page is waiting for.
                r.after_sent = close_app;
            }
            return r;
        }
        return file(route);
    }

    std::optional<Response> file(std::string_view route) const {
        // Leading slashes go so that the path is relative to the root: "//a.css" becomes "a.css".
        // A target of slashes alone yields an empty path, which refuse_empty_and_dot covers.
        std::size_t skip = route.find_first_not_of('/');
        const std::string_view encoded = skip == std::string_view::npos ? std::string_view() : route.substr(skip);
        http::StaticFile found = root.open(encoded, {.refuse_empty_and_dot = true});
        using Outcome = http::StaticFile::Outcome;
        // Bad encoding and unreadable files are reported and get no answer. A path outside the
        // root gets the same 404 as a missing file, so the reply does not tell them apart.
        switch (found.outcome) {
            case Outcome::BadEncoding:
                fail("错误页资源地址编码无效：invalid utf-8 sequence");
                return std::nullopt;
            case Outcome::Forbidden:
                return plain("403 Forbidden", "Forbidden");
            case Outcome::Missing:
            case Outcome::Outside:
            case Outcome::NotRegular:
                return plain("404 Not Found", "Not Found");
            case Outcome::Unreadable:
                fail("读取错误页资源失败 " + found.path.string() + "：the file cannot be opened or read");
                return std::nullopt;
            case Outcome::Found:
                break;
        }
        Response r;
        r.content_type = std::string(error_page_content_type(found.path));
        if (found.path.filename() != "err.html") {
            // Sent from the file: a large asset never sits in memory.
            r.file = std::move(found.file);
            r.file_size = found.size;
            return r;
        }
        // The page gets the script, so it is read whole, within the
        // platform's bound: a larger one fails at once.
        auto page = platform::read_file(found.path);
        if (!page) {
            fail("读取错误页资源失败 " + found.path.string() + "：" + page.error());
            return std::nullopt;
        }
        std::string body = std::move(*page);
        // The content type promises UTF-8, so a page in another encoding is reported instead of
        // sent.
        if (!is_valid_utf8(body)) {
            fail("user_asset 错误页不是有效 UTF-8：invalid utf-8 sequence");
            return std::nullopt;
        }
        // Placed at the end of the head, the script has defined its functions before scripts in
        // the body run. A page without "</head>" gets it at position 0. The search is
        // case-sensitive.
        const auto head_end = body.find("</head>");
        body.insert(head_end == std::string::npos ? 0 : head_end, script);
        r.body = std::move(body);
        return r;
    }

    // Takes one connection from its received bytes to the written answer. A fault in receiving is
    // reported and nothing is sent back.
    void serve(const net::Socket& socket, http::RawRequest raw) const {
        using Fault = http::RawRequest::Fault;
        if (raw.fault == Fault::TimedOut) return fail("读取 HTTP 请求失败：timed out waiting for the request");
        if (raw.fault == Fault::Broken) return fail("读取 HTTP 请求失败：the connection failed");
        if (raw.fault == Fault::BadFraming)
            return fail("读取 HTTP 请求失败：invalid Content-Length or a Transfer-Encoding");
        // What one read brought is the whole request, with or without the end of its head.
        if (raw.bytes.empty()) return;
        auto response = answer(raw);
        if (!response) return;
        if (auto st = http::write_response(socket, *response, send_limit); !st)
            fail("写入 HTTP 响应失败：" + st.error());
    }
};

}  // namespace

Result<ErrorPageServer> ErrorPageServer::start(const fs::path& user_asset,
                                               std::shared_ptr<std::atomic<bool>> retry_requested,
                                               std::function<void()> close_app,
                                               std::function<void(const std::string&)> report,
                                               ErrorPageServerOptions options) {
    const fs::path folder = user_asset / "dynamic_wallpaper" / "html";
    std::error_code ec;
    // canonical resolves links and also fails when the folder does not exist, which is why its
    // error yields the missing-folder text.
    const fs::path root = fs::canonical(folder, ec);
    if (ec) return make_error("错误页资源目录不存在 " + folder.string() + "：" + platform::system_error_of(ec).coded_text());
    const fs::path page = root / "err.html";
    if (!fs::exists(page, ec) || fs::is_directory(page, ec)) return make_error("错误页资源不存在：" + page.string());

    // Port 0 lets the system choose, so the real number must be asked for before the authority and
    // the address can be put together.
    auto listener = net::listen({"127.0.0.1", 0}, 128);
    if (!listener) return make_error("启动错误页本地服务失败：" + listener.error());
    auto port = net::local_port(*listener);
    if (!port) return make_error("获取错误页本地服务地址失败：" + port.error());

    // One key serves three places: the check in Served, the page script and the returned object.
    // It is copied into the first two and moved into the last.
    std::string key = new_key();
    auto served = std::make_shared<Served>(Served{http::StaticFolder(root), "127.0.0.1:" + std::to_string(*port), key,
                                                  error_page_script(key), std::move(retry_requested),
                                                  std::move(close_app), std::move(report),
                                                  options.connection_limit});
    http::ServerOptions server_options;
    // One read of up to 8192 bytes has to bring the request, as serve expects. That is enough here
    // because answer looks at the request line and headers and never at a body.
    server_options.limits = {.max_head = 8192,
                             .max_total = 0,
                             .read_piece = 8192,
                             .per_read = options.connection_limit,
                             .per_connection = options.connection_limit,
                             .single_read = true};
    server_options.write_stall = options.connection_limit;
    server_options.max_connections = options.connections_at_once;
    server_options.thread_name = "yat-wallpaper-error-page";
    auto server = http::Server::start(std::move(*listener), server_options,
                                      [served](const net::Socket& socket, http::RawRequest raw) {
                                          served->serve(socket, std::move(raw));
                                      });
    if (!server) return make_error("启动错误页本地服务线程失败：" + server.error());

    ErrorPageServer out;
    out.server_ = std::move(*server);
    out.port_ = *port;
    out.key_ = std::move(key);
    // The browser derives its Host header from this address, so it matches authority and passes
    // the check in answer.
    out.url_ = "http://" + served->authority + "/err.html?" + std::string(kErrorPageQuery);
    return out;
}

}  // namespace yat::wallpaper_web
