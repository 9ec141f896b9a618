/*
 * Creates, reads and resets the navigation record that a window's handlers share, with each access
 * to the shared record made under its lock.
 */
#include "yat_web/navigation_state.h"

namespace yat::web {

SharedNavigation new_navigation_state(std::string url, std::optional<std::string> token, bool token_on_subrequests,
                                      bool title_follows_page) {
    NavigationState state;
    state.url = std::move(url);
    // An empty token is stored as absent, so later code need only test for presence.
    if (token && !token->empty()) state.token = std::move(token);
    state.token_on_subrequests = token_on_subrequests;
    state.title_follows_page = title_follows_page;
    return std::make_shared<Guarded<NavigationState>>(std::move(state));
}

Result<std::string> current_navigation_url(const SharedNavigation& navigation) {
    auto state = navigation->lock();
    if (!state) return make_error(navigation_lock_error);
    return (*state)->url;
}

// Taking the lock by value means the caller moves it in and no longer holds it afterwards. The
// token and title settings stay as they were.
std::string reset_navigation_for_retry(Guarded<NavigationState>::Lock lock) {
    lock->token_pending = true;
    lock->error_page_shown = false;
    lock->loading_closed = false;
    return lock->url;
}

}  // namespace yat::web
