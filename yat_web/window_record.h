#pragma once
// What the program keeps per window label in AppState's window table.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "yat_web/host_callback.h"
#include "yat_web/local_server.h"
#include "yat_web/navigation_state.h"

namespace yat::web {

struct WindowRecord {
    std::string win_flag;
    std::string target;
    std::optional<std::string> title_bar_background_color;
    std::optional<std::string> title_bar_text_color;
    // Released with the record, which stops the server.
    std::optional<LocalHtmlServer> html_server;
    SharedCallbackTarget callback_target =
        std::make_shared<Guarded<std::optional<CallbackTarget>>>();
    // "close_win" was sent, or must not be.
    std::shared_ptr<std::atomic<bool>> close_notified = std::make_shared<std::atomic<bool>>(false);
    SharedNavigation navigation;
    std::int64_t keep_time = 0;
    bool is_primary = false;
    bool transparent = false;
};

}  // namespace yat::web
