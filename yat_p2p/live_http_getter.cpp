// The seeder's GET on libcurl. Two deadlines: 30 s until the final head,
// then 30 s for the body, enforced by the progress callback.
#include <curl/curl.h>

#include <chrono>
#include <cstdlib>
#include <string_view>
#include <memory>

#include "common/text.h"
#include "common/url.h"
#include "yat_p2p/http_getter.h"

namespace yat::p2p {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kHeadLimit = std::chrono::seconds(30);
constexpr auto kBodyLimit = std::chrono::seconds(30);

struct Transfer {
    std::size_t max_body = 0;
    std::string body;
    bool too_large = false;
    bool head_done = false;
    int last_status = 0;
    bool location = false;
    bool timed_out = false;
    Clock::time_point start = Clock::now();
    Clock::time_point head_at{};
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    if (t->body.size() + n > t->max_body) {
        t->too_large = true;
        return 0;
    }
    t->body.append(data, n);
    return n;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    // The blank line ends a head; a redirect's head is followed by another.
    if (n <= 2 && (n == 0 || data[0] == '\r' || data[0] == '\n')) {
        // A redirect's head is not the final one: a failed redirect counts as no head.
        const bool redirect = t->last_status >= 300 && t->last_status < 400 && t->location;
        const bool interim = t->last_status >= 100 && t->last_status < 200;
        if (!redirect && !interim) {
            t->head_done = true;
            t->head_at = Clock::now();
        }
    } else if (n >= 5 && std::string_view(data, 5) == "HTTP/") {
        t->head_done = false;
        t->location = false;
        const std::string_view line(data, n);
        const auto space = line.find(' ');
        t->last_status = space == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(space + 1, 3)).c_str());
    } else if (n >= 9 && ascii_iequals(std::string_view(data, 9), "location:")) {
        t->location = true;
    }
    return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    const auto now = Clock::now();
    if ((!t->head_done && now - t->start > kHeadLimit) || (t->head_done && now - t->head_at > kBodyLimit)) {
        t->timed_out = true;
        return 1;
    }
    return 0;
}

class CurlGetter final : public HttpGetter {
public:
    HttpGet get(const std::string& url, std::size_t max_body) override {
        HttpGet out;
        auto parsed = parse_url(url);
        if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https")) {
            out.stage = HttpGet::Stage::NoHead;
            out.error = parsed ? "only http and https are allowed" : parsed.error();
            return out;
        }
        std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
        if (!curl) {
            out.stage = HttpGet::Stage::NoHead;
            out.error = "curl_easy_init failed";
            return out;
        }
        Transfer t;
        t.max_body = max_body;
        char error_text[CURL_ERROR_SIZE] = {0};
        CURL* h = curl.get();
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_USERAGENT, "yat_p2p/0.1.0");
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 10L);
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_body));
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
        const CURLcode rc = curl_easy_perform(h);
        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        out.status = status;
        if (rc == CURLE_OK) {
            out.body = std::move(t.body);
            return out;
        }
        std::string text = error_text[0] ? std::string(error_text) : std::string(curl_easy_strerror(rc));
        if (t.timed_out) text = t.head_done ? "timed out reading the body" : "timed out waiting for the response";
        if (t.too_large || rc == CURLE_FILESIZE_EXCEEDED)
            text = "body larger than " + std::to_string(max_body) + " bytes";
        out.stage = t.head_done || rc == CURLE_FILESIZE_EXCEEDED ? HttpGet::Stage::Body : HttpGet::Stage::NoHead;
        out.error = std::move(text);
        return out;
    }
};

}  // namespace

std::unique_ptr<HttpGetter> make_live_http_getter(std::string& error) {
    // Building a handle proves the library can serve requests.
    CURL* probe = curl_easy_init();
    if (!probe) {
        error = "curl_easy_init failed";
        return nullptr;
    }
    curl_easy_cleanup(probe);
    return std::make_unique<CurlGetter>();
}

}  // namespace yat::p2p
