#pragma once
// The seeder's view of its HTTP client: one GET with a cap on the body, which
// tells where it stopped (before the head, at the status, or in the body).
// http and https only, redirects included.
#include <cstddef>
#include <memory>
#include <string>

namespace yat::p2p {

struct HttpGet {
    enum class Stage { Done, NoHead, Body };
    Stage stage = Stage::Done;
    long status = 0;     // the final status, when a head arrived
    std::string body;    // Done only
    std::string error;   // the client's text for NoHead and Body
};

class HttpGetter {
public:
    virtual ~HttpGetter() = default;
    // A body longer than `max_body` bytes fails in the Body stage.
    virtual HttpGet get(const std::string& url, std::size_t max_body) = 0;
};

// The live client: user agent "yat_p2p/0.1.0", 10 s to connect, 30 s to
// the response head and 30 s more for the body. Null with `error` set when
// the client cannot be built.
std::unique_ptr<HttpGetter> make_live_http_getter(std::string& error);

}  // namespace yat::p2p
