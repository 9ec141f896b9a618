#include "yat_web/request.h"

#include <array>
#include <cstdint>
#include <limits>

#include "common/json.h"

namespace yat::web {

namespace {

constexpr std::array<std::string_view, 29> kFields = {
    "action", "url", "win_flag", "title", "width", "height", "x", "y", "token", "token_on_subrequests",
    "always_on_top", "show_in_taskbar", "title_bar_background_color", "title_bar_icon_path",
    "title_bar_text_color", "new_window", "has_border", "has_title_bar", "show_maximize_button",
    "show_minimize_button", "show_close_button", "transparent", "scale_to_screen", "keep_time", "write_log",
    "callback_port", "callback_id", "callback_secret", "parent_pid"};

constexpr std::array<std::string_view, 3> kActions = {"open", "close", "close_all"};

// Each reader leaves the default in place when the field was not given.
struct Fields {
    const json::RecordReader& r;

    Status text(std::string_view name, std::string& out) {
        if (const json::Value* v = r.get(name)) {
            auto s = json::read_string(*v);
            if (!s) return Error{s.error()};
            out = std::move(*s);
        }
        return ok_status();
    }
    Status optional_text(std::string_view name, std::optional<std::string>& out) {
        if (const json::Value* v = r.get(name)) {
            auto s = json::read_optional_string(*v);
            if (!s) return Error{s.error()};
            out = std::move(*s);
        }
        return ok_status();
    }
    Status flag(std::string_view name, bool& out) {
        if (const json::Value* v = r.get(name)) {
            auto b = json::read_bool(*v);
            if (!b) return Error{b.error()};
            out = *b;
        }
        return ok_status();
    }
    template <class T>
    Status unsigned_int(std::string_view name, T& out, std::string_view type) {
        if (const json::Value* v = r.get(name)) {
            auto n = json::read_unsigned(*v, std::numeric_limits<T>::max(), type);
            if (!n) return Error{n.error()};
            out = static_cast<T>(*n);
        }
        return ok_status();
    }
    template <class T>
    Status optional_unsigned(std::string_view name, std::optional<T>& out, std::string_view type) {
        if (const json::Value* v = r.get(name)) {
            if (v->is_null()) return ok_status();
            auto n = json::read_unsigned(*v, std::numeric_limits<T>::max(), type);
            if (!n) return Error{n.error()};
            out = static_cast<T>(*n);
        }
        return ok_status();
    }
    Status optional_i32(std::string_view name, std::optional<std::int32_t>& out) {
        if (const json::Value* v = r.get(name)) {
            if (v->is_null()) return ok_status();
            auto n = json::read_signed(*v, INT32_MIN, INT32_MAX, "i32");
            if (!n) return Error{n.error()};
            out = static_cast<std::int32_t>(*n);
        }
        return ok_status();
    }
    Status i64(std::string_view name, std::int64_t& out) {
        if (const json::Value* v = r.get(name)) {
            auto n = json::read_signed(*v, INT64_MIN, INT64_MAX, "i64");
            if (!n) return Error{n.error()};
            out = *n;
        }
        return ok_status();
    }
};

}  // namespace

std::string_view action_log_name(WindowAction action) {
    switch (action) {
        case WindowAction::Open: return "Open";
        case WindowAction::Close: return "Close";
        case WindowAction::CloseAll: return "CloseAll";
    }
    return "Open";
}

Result<OpenWindowRequest> read_open_window_request(std::string_view text) {
    auto value = json::parse(text);
    if (!value) return Error{value.error()};
    auto reader = json::RecordReader::open(*value, "struct OpenWindowRequest", kFields, json::UnknownKeys::Refuse);
    if (!reader) return Error{reader.error()};

    OpenWindowRequest q;
    if (const json::Value* v = reader->get("action")) {
        auto index = json::read_unit_enum(*v, kActions);
        if (!index) return Error{index.error()};
        q.action = static_cast<WindowAction>(*index);
    }
    Fields f{*reader};
    // In field order, so the first fault reported is the first in the record.
    for (Status st : {f.text("url", q.url), f.text("win_flag", q.win_flag), f.text("title", q.title),
                      f.unsigned_int("width", q.width, "u32"), f.unsigned_int("height", q.height, "u32"),
                      f.optional_i32("x", q.x), f.optional_i32("y", q.y), f.optional_text("token", q.token),
                      f.flag("token_on_subrequests", q.token_on_subrequests),
                      f.flag("always_on_top", q.always_on_top), f.flag("show_in_taskbar", q.show_in_taskbar),
                      f.optional_text("title_bar_background_color", q.title_bar_background_color),
                      f.optional_text("title_bar_icon_path", q.title_bar_icon_path),
                      f.optional_text("title_bar_text_color", q.title_bar_text_color),
                      f.flag("new_window", q.new_window), f.flag("has_border", q.has_border),
                      f.flag("has_title_bar", q.has_title_bar),
                      f.flag("show_maximize_button", q.show_maximize_button),
                      f.flag("show_minimize_button", q.show_minimize_button),
                      f.flag("show_close_button", q.show_close_button), f.flag("transparent", q.transparent),
                      f.flag("scale_to_screen", q.scale_to_screen), f.i64("keep_time", q.keep_time),
                      f.flag("write_log", q.write_log),
                      f.optional_unsigned("callback_port", q.callback_port, "u16"),
                      f.optional_text("callback_id", q.callback_id),
                      f.optional_text("callback_secret", q.callback_secret),
                      f.optional_unsigned("parent_pid", q.parent_pid, "u32")}) {
        if (!st) return Error{st.error()};
    }
    return q;
}

}  // namespace yat::web
