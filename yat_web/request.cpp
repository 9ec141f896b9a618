#include "yat_web/request.h"

#include "common/json_record.h"

namespace yat::web {

namespace {

// Secrets chosen by the host: a malformed one is described by its kind only,
// so a number given in its place stays out of standard error and the log.
Result<std::optional<std::string>> secret_text(const json::Value& v) {
    if (v.kind == json::Kind::Number) {
        bool integer = v.text.find_first_of(".eE") == std::string::npos;
        return make_error(json::at(std::string("invalid type: ") + (integer ? "integer" : "floating point") +
                                       ", expected a string",
                                   v.pos),
                          ErrorKind::Invalid);
    }
    return json::read_optional_string(v);
}

using R = OpenWindowRequest;

const json::Record<R> kRequest{
    "struct OpenWindowRequest",
    json::UnknownKeys::Refuse,
    {
        json::field("action", &R::action, json::unit_enum<WindowAction>({"open", "close", "close_all"})),
        json::field("url", &R::url),
        json::field("win_flag", &R::win_flag),
        json::field("title", &R::title),
        json::field("width", &R::width),
        json::field("height", &R::height),
        json::field("x", &R::x),
        json::field("y", &R::y),
        json::field("token", &R::token, secret_text),
        json::field("token_on_subrequests", &R::token_on_subrequests),
        json::field("always_on_top", &R::always_on_top),
        json::field("show_in_taskbar", &R::show_in_taskbar),
        json::field("title_bar_background_color", &R::title_bar_background_color),
        json::field("title_bar_icon_path", &R::title_bar_icon_path),
        json::field("title_bar_text_color", &R::title_bar_text_color),
        json::field("new_window", &R::new_window),
        json::field("has_border", &R::has_border),
        json::field("has_title_bar", &R::has_title_bar),
        json::field("show_maximize_button", &R::show_maximize_button),
        json::field("show_minimize_button", &R::show_minimize_button),
        json::field("show_close_button", &R::show_close_button),
        json::field("transparent", &R::transparent),
        json::field("scale_to_screen", &R::scale_to_screen),
        json::field("keep_time", &R::keep_time),
        json::field("write_log", &R::write_log),
        json::field("callback_port", &R::callback_port),
        json::field("callback_id", &R::callback_id),
        json::field("callback_secret", &R::callback_secret, secret_text),
        json::field("parent_pid", &R::parent_pid),
    }};

}  // namespace

std::string_view action_log_name(WindowAction action) {
    switch (action) {
        case WindowAction::Open: return "Open";
        case WindowAction::Close: return "Close";
        case WindowAction::CloseAll: return "CloseAll";
    }
    return "Open";
}

// Keys and elements are read in the order they are written, so the fault
// reported is the first one in the text.
Result<OpenWindowRequest> read_open_window_request(std::string_view text) { return kRequest.parse(text); }

}  // namespace yat::web
