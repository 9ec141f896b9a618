#pragma once
// Placeholder until window creation lands: the record kept per window label.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace yat::web {

struct WindowRecord {
    std::string win_flag;
    std::string target;
    std::optional<std::string> title_bar_background_color;
    std::optional<std::string> title_bar_text_color;
    std::shared_ptr<std::atomic<bool>> close_notified = std::make_shared<std::atomic<bool>>(false);
    std::int64_t keep_time = 0;
    bool is_primary = false;
    bool transparent = false;
};

}  // namespace yat::web
