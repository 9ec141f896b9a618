#pragma once
// The window request: what the host asks of yat_web, read strictly from JSON
// (an object by key, or an array in field order).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace yat::web {

enum class WindowAction { Open, Close, CloseAll };

// "Open", "Close", "CloseAll": the names used in log lines.
std::string_view action_log_name(WindowAction action);

struct OpenWindowRequest {
    WindowAction action = WindowAction::Open;
    std::string url;
    std::string win_flag;
    std::string title;
    std::uint32_t width = 900;
    std::uint32_t height = 700;
    std::optional<std::int32_t> x;
    std::optional<std::int32_t> y;
    std::optional<std::string> token;
    bool token_on_subrequests = true;
    bool always_on_top = false;
    bool show_in_taskbar = false;
    std::optional<std::string> title_bar_background_color;
    std::optional<std::string> title_bar_icon_path;
    std::optional<std::string> title_bar_text_color;
    bool new_window = false;
    bool has_border = true;
    bool has_title_bar = true;
    bool show_maximize_button = true;
    bool show_minimize_button = true;
    bool show_close_button = true;
    bool transparent = false;
    bool scale_to_screen = false;
    std::int64_t keep_time = 0;
    bool write_log = false;
    std::optional<std::uint16_t> callback_port;
    std::optional<std::string> callback_id;
    std::optional<std::string> callback_secret;
    std::optional<std::uint32_t> parent_pid;
};

// Reads one request. Errors describe the fault with line and column and never
// quote a string value of the input (tokens and secrets travel in it).
Result<OpenWindowRequest> read_open_window_request(std::string_view text);

}  // namespace yat::web
