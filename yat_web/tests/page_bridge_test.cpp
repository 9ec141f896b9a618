// What the page's web view is given: the token header on its requests.
#include "yat_web/page_bridge.h"

#include <gtest/gtest.h>

#include "yat_web/navigation_state.h"

namespace yat::web {
namespace {

// The table varies the token and the subrequest flag. With the flag off, the token goes on the
// first request and on the first one after a retry.
TEST(TokenHeader, FirstRequestOfANavigationEveryRequestOrNone) {
    struct Case {
        std::optional<std::string> token;
        bool on_subrequests;
        std::vector<bool> carried;  // three requests, a retry, two more
    };
    const Case cases[] = {
        {"tk", false, {true, false, false, true, false}},
        {"tk", true, {true, true, true, true, true}},
        {"", true, {false, false, false, false, false}},
        {std::nullopt, false, {false, false, false, false, false}},
    };
    for (const auto& c : cases) {
        auto nav = new_navigation_state("http://127.0.0.1:9/", c.token, c.on_subrequests, false);
        std::vector<bool> carried;
        auto one = [&] {
            platform::ResourceRequest request{"http://127.0.0.1:9/x", "script", {{"Token", "page's own"}}};
            on_web_resource_requested(nav, request);
            // The request starts with the page's own "Token" value, so this is true only if that
            // header was replaced, not joined by a second one. An empty or absent token must not
            // leave an empty header behind, which would compare equal here.
            carried.push_back(request.headers.size() == 1 && request.headers[0].second == c.token.value_or(""));
        };
        for (int i = 0; i < 3; ++i) one();
        (void)reset_navigation_for_retry(std::move(*nav->lock()));
        // The reset makes the next request count as first again, hence true, false in row one.
        for (int i = 0; i < 2; ++i) one();
        EXPECT_EQ(carried, c.carried) << c.token.value_or("<none>") << " " << c.on_subrequests;
    }
}

}  // namespace
}  // namespace yat::web
