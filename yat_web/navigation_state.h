#pragma once
// Per-window navigation record shared by the window's record and its web-view
// handlers: what the program last told the window to open, the token, and the
// once-per-navigation flags.
#include <memory>
#include <optional>
#include <string>

#include "common/guarded.h"
#include "common/result.h"

namespace yat::web {

struct NavigationState {
    std::string url;
    std::optional<std::string> token;  // absent when none or empty
    bool token_on_subrequests = true;
    bool title_follows_page = false;
    bool token_pending = true;      // the next request is the first of a program-started navigation
    bool error_page_shown = false;  // since the last program-started navigation
    bool loading_closed = false;    // "close_loading" sent since then
};

using SharedNavigation = std::shared_ptr<Guarded<NavigationState>>;

inline constexpr const char* navigation_lock_error = "网页导航状态锁异常";

SharedNavigation new_navigation_state(std::string url, std::optional<std::string> token, bool token_on_subrequests,
                                      bool title_follows_page);

Result<std::string> current_navigation_url(const SharedNavigation& navigation);

// With the state locked by the caller: a fresh start of the stored URL.
// Returns the URL; the lock is released.
std::string reset_navigation_for_retry(Guarded<NavigationState>::Lock lock);

}  // namespace yat::web
