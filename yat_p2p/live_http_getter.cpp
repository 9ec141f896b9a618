// The seeder's GET on the common HTTP client. Two deadlines: 30 s until the
// final head, then 30 s for the body.
#include <chrono>
#include <memory>

#include "http/http_client.h"
#include "common/url.h"
#include "yat_p2p/http_getter.h"
#include "zh_texts/url_texts.h"

namespace yat::p2p {
namespace {

using namespace std::chrono_literals;

// Redirects are followed here, up to ten of them, so the status that get() hands on can be that of
// a later address than the one asked for.
http::ClientOptions seeder_options() {
    return {
        .user_agent = "yat_p2p/0.1.0",
        .connect_timeout = 10s,
        .head_timeout = 30s,
        .body_timeout = 30s,
        .follow_redirects = true,
        .max_redirects = 10,
    };
}

class LiveGetter final : public HttpGetter {
public:
    explicit LiveGetter(http::Client client) : client_(std::move(client)) {}

    // A failure travels inside HttpGet: stage tells whether the request broke before the head or
    // in the body, and error holds the text. On success only status and body are filled.
    HttpGet get(const std::string& url, std::size_t max_body) override {
        HttpGet out;
        auto parsed = zh::parse_url(url);
        // The scheme is checked before the client is called, so an ftp address ends here at NoHead
        // with no request made.
        if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https")) {
            out.stage = HttpGet::Stage::NoHead;
            out.error = parsed ? "only http and https are allowed" : parsed.error();
            return out;
        }
        http::FetchResult got = client_.get_text(url, max_body);
        // Copied before the outcome is tested, so a failed get still hands on the status the
        // client reported.
        out.status = got.status;
        if (got.ok()) {
            out.body = std::move(got.body);
            return out;
        }
        switch (got.fault) {
            case http::FetchFault::HeadDeadline: out.error = "timed out waiting for the response"; break;
            case http::FetchFault::BodyDeadline: out.error = "timed out reading the body"; break;
            case http::FetchFault::TooLarge: out.error = "body larger than " + std::to_string(max_body) + " bytes"; break;
            default: out.error = std::move(got.error);
        }
        // A body over the limit implies that the head had arrived, so TooLarge counts as Body
        // whatever head_received says.
        const bool in_body = got.head_received || got.fault == http::FetchFault::TooLarge;
        out.stage = in_body ? HttpGet::Stage::Body : HttpGet::Stage::NoHead;
        return out;
    }

private:
    http::Client client_;
};

}  // namespace

// Returns null and fills error when the client cannot be created; on success error is left as it
// was.
std::unique_ptr<HttpGetter> make_live_http_getter(std::string& error) {
    auto client = http::Client::create(seeder_options());
    if (!client) {
        error = client.error();
        return nullptr;
    }
    return std::make_unique<LiveGetter>(std::move(*client));
}

}  // namespace yat::p2p
