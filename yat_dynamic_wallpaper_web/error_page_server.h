#pragma once
// The error page's loopback server: the host's err.html (with the page script
// that gives it its two buttons) and its assets from
// <user_asset>/dynamic_wallpaper/html, and the routes "/__yat_api/retry" and
// "/__yat_api/close". One request per connection; each connection has 5 s to
// send its request and to take the answer. The two routes act only for the
// server's own page: they need the key made for this run, which only the
// script put into err.html knows (another page can send a plain GET to the
// port, but cannot read the page), as the header "X-Yat-Key". Every request,
// for a file too, must name its own Host 127.0.0.1:port and no Origin but its
// own. Else 403. Assets are sent from their files; err.html is read whole,
// within the platform's whole-file bound.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "http/http_server.h"
#include "common/result.h"

namespace yat::wallpaper_web {

// Ends the error page's address after "err.html?".
inline constexpr std::string_view kErrorPageQuery = "yatw0err1";

// The header that carries the run's key on the two routes.
inline constexpr std::string_view kKeyHeader = "X-Yat-Key";

// The script put before the first "</head>" of err.html, sending `key` with
// both routes.
std::string error_page_script(std::string_view key);

// By the extension of the served file's name, exactly as written.
std::string_view error_page_content_type(const std::filesystem::path& name);

struct ErrorPageServerOptions {
    std::chrono::milliseconds connection_limit{5'000};  // receive, and each stall of the send
    // Past these, a new connection closes the one idle longest: silent
    // clients never hold up the routes.
    std::size_t connections_at_once = 8;
};

class ErrorPageServer {
public:
    // Resolves the root, checks err.html, listens on 127.0.0.1 (a port of the
    // system's choice) and serves. Errors are the host's texts:
    // "错误页资源目录不存在 {path}：{error}", "错误页资源不存在：{path}",
    // "启动错误页本地服务失败：{error}", "获取错误页本地服务地址失败：{error}",
    // "启动错误页本地服务线程失败：{error}".
    // `close_app` runs after the close route's answer was written; `report`
    // hears the server's failures, one message each (standard error).
    static Result<ErrorPageServer> start(const std::filesystem::path& user_asset,
                                         std::shared_ptr<std::atomic<bool>> retry_requested,
                                         std::function<void()> close_app,
                                         std::function<void(const std::string&)> report,
                                         ErrorPageServerOptions options = {});

    // "http://127.0.0.1:{port}/err.html?" and the query.
    const std::string& url() const { return url_; }
    std::uint16_t port() const { return port_; }
    // 32 lower-case hexadecimal digits, random for each run.
    const std::string& key() const { return key_; }
    void stop() { server_.stop(); }

private:
    http::Server server_;
    std::string url_;
    std::uint16_t port_ = 0;
    std::string key_;
};

}  // namespace yat::wallpaper_web
