#pragma once
// A small HTTP server on 127.0.0.1 that serves the folder of a local HTML
// file to one window. Every server has its own OS-chosen port and a path
// token that must begin each request path; nothing outside the folder is
// reachable. Requests are read side by side and answered one at a time.
#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "common/url.h"  // percent_decode
#include "yat_web/validate.h"

namespace yat::web {

struct LocalServerControl;

// The handle a window keeps. Releasing it stops the server.
class LocalHtmlServer {
public:
    LocalHtmlServer(std::string url, std::shared_ptr<LocalServerControl> control);
    LocalHtmlServer(LocalHtmlServer&&) noexcept = default;
    LocalHtmlServer& operator=(LocalHtmlServer&& other) noexcept;
    LocalHtmlServer(const LocalHtmlServer&) = delete;
    LocalHtmlServer& operator=(const LocalHtmlServer&) = delete;
    ~LocalHtmlServer();

    // "http://127.0.0.1:{port}/{token}/{encoded file name}"
    const std::string& url() const { return url_; }
    // True until stopped (or the accept loop ended on an accept error).
    bool running() const;
    // Stops accepting: once it returns, the port refuses new connections.
    // A connection being served is finished first. Stopping twice is harmless.
    void stop();

private:
    std::string url_;
    std::shared_ptr<LocalServerControl> control_;
};

// The URL to open for a window and the server behind it, if any.
struct PreparedUrl {
    std::string url;
    std::optional<LocalHtmlServer> server;
};

// A local file gets a new server; otherwise the remote URL is used as it is.
Result<PreparedUrl> prepare_window_url(const std::optional<std::filesystem::path>& local_html_path,
                                       const std::string& remote_url);
Result<PreparedUrl> prepare_window_url(const ValidatedRequest& request);

Result<LocalHtmlServer> start_local_html_server(const std::filesystem::path& file);

// Process id, Unix time in nanoseconds and a process-wide counter, each in
// lower-case hexadecimal without leading zeros, run together.
std::string new_path_token();

// Every byte other than A-Z, a-z and 0-9 becomes %XX (upper-case hex).
std::string encode_url_file_name(std::string_view name);

// How a decoded request path (below the token) may be served.
enum class PathVerdict { Allowed, Forbidden, NotFound };
// "/" and "\" both separate components; a root, a drive or UNC prefix, or a
// ".." component is Forbidden, a NUL byte NotFound.
PathVerdict check_request_path(std::string_view decoded);

}  // namespace yat::web
