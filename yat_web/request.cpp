#include "yat_web/request.h"

#include <array>
#include <cstdint>
#include <limits>

#include "common/json.h"

namespace yat::web {

namespace {

constexpr std::size_t kFieldCount = 29;

constexpr std::array<std::string_view, kFieldCount> kFields = {
    "action", "url", "win_flag", "title", "width", "height", "x", "y", "token", "token_on_subrequests",
    "always_on_top", "show_in_taskbar", "title_bar_background_color", "title_bar_icon_path",
    "title_bar_text_color", "new_window", "has_border", "has_title_bar", "show_maximize_button",
    "show_minimize_button", "show_close_button", "transparent", "scale_to_screen", "keep_time", "write_log",
    "callback_port", "callback_id", "callback_secret", "parent_pid"};

constexpr std::array<std::string_view, 3> kActions = {"open", "close", "close_all"};

Status text(const json::Value& v, std::string& out) {
    auto s = json::read_string(v);
    if (!s) return Error{s.error()};
    out = std::move(*s);
    return ok_status();
}

Status optional_text(const json::Value& v, std::optional<std::string>& out) {
    auto s = json::read_optional_string(v);
    if (!s) return Error{s.error()};
    out = std::move(*s);
    return ok_status();
}

// Secrets chosen by the host: a malformed one is described by its kind only,
// so a number given in its place stays out of standard error and the log.
Status secret_text(const json::Value& v, std::optional<std::string>& out) {
    if (v.kind == json::Kind::Number) {
        bool integer = v.text.find_first_of(".eE") == std::string::npos;
        return Error{json::at(std::string("invalid type: ") + (integer ? "integer" : "floating point") +
                                  ", expected a string",
                              v.pos)};
    }
    return optional_text(v, out);
}

Status flag(const json::Value& v, bool& out) {
    auto b = json::read_bool(v);
    if (!b) return Error{b.error()};
    out = *b;
    return ok_status();
}

template <class T>
Status unsigned_int(const json::Value& v, T& out, std::string_view type) {
    // Unsigned keys take no sign at all: "-0" is a negative number too.
    if (v.kind == json::Kind::Number && v.text == "-0") {
        return Error{json::at("invalid value: integer `" + v.text + "`, expected " + std::string(type), v.pos)};
    }
    auto n = json::read_unsigned(v, std::numeric_limits<T>::max(), type);
    if (!n) return Error{n.error()};
    out = static_cast<T>(*n);
    return ok_status();
}

template <class T>
Status optional_unsigned(const json::Value& v, std::optional<T>& out, std::string_view type) {
    if (v.is_null()) return ok_status();
    T n{};
    if (auto st = unsigned_int(v, n, type); !st) return st;
    out = n;
    return ok_status();
}

Status optional_i32(const json::Value& v, std::optional<std::int32_t>& out) {
    if (v.is_null()) return ok_status();
    auto n = json::read_signed(v, INT32_MIN, INT32_MAX, "i32");
    if (!n) return Error{n.error()};
    out = static_cast<std::int32_t>(*n);
    return ok_status();
}

Status i64(const json::Value& v, std::int64_t& out) {
    auto n = json::read_signed(v, INT64_MIN, INT64_MAX, "i64");
    if (!n) return Error{n.error()};
    out = *n;
    return ok_status();
}

Status action(const json::Value& v, WindowAction& out) {
    auto index = json::read_unit_enum(v, kActions);
    if (!index) return Error{index.error()};
    out = static_cast<WindowAction>(*index);
    return ok_status();
}

// Reads the value of field `k` (its place in kFields) into the record.
Status read_field(std::size_t k, const json::Value& v, OpenWindowRequest& q) {
    switch (k) {
        case 0: return action(v, q.action);
        case 1: return text(v, q.url);
        case 2: return text(v, q.win_flag);
        case 3: return text(v, q.title);
        case 4: return unsigned_int(v, q.width, "u32");
        case 5: return unsigned_int(v, q.height, "u32");
        case 6: return optional_i32(v, q.x);
        case 7: return optional_i32(v, q.y);
        case 8: return secret_text(v, q.token);
        case 9: return flag(v, q.token_on_subrequests);
        case 10: return flag(v, q.always_on_top);
        case 11: return flag(v, q.show_in_taskbar);
        case 12: return optional_text(v, q.title_bar_background_color);
        case 13: return optional_text(v, q.title_bar_icon_path);
        case 14: return optional_text(v, q.title_bar_text_color);
        case 15: return flag(v, q.new_window);
        case 16: return flag(v, q.has_border);
        case 17: return flag(v, q.has_title_bar);
        case 18: return flag(v, q.show_maximize_button);
        case 19: return flag(v, q.show_minimize_button);
        case 20: return flag(v, q.show_close_button);
        case 21: return flag(v, q.transparent);
        case 22: return flag(v, q.scale_to_screen);
        case 23: return i64(v, q.keep_time);
        case 24: return flag(v, q.write_log);
        case 25: return optional_unsigned(v, q.callback_port, "u16");
        case 26: return optional_text(v, q.callback_id);
        case 27: return secret_text(v, q.callback_secret);
        case 28: return optional_unsigned(v, q.parent_pid, "u32");
    }
    return ok_status();
}

// The record reader's own description of a fault in the record's shape (an
// unknown key, too many elements, not a record at all).
Error shape_error(const json::Value& v) {
    auto reader = json::RecordReader::open(v, "struct OpenWindowRequest", kFields, json::UnknownKeys::Refuse);
    return reader ? Error{"invalid record"} : Error{reader.error()};
}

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

    // Keys and elements are checked in the order they are written, so the
    // fault reported is the first one in the text.
    OpenWindowRequest q;
    if (value->kind == json::Kind::Array) {
        for (std::size_t k = 0; k < value->items.size(); ++k) {
            if (k == kFieldCount) return shape_error(*value);
            if (auto st = read_field(k, value->items[k], q); !st) return Error{st.error()};
        }
        return q;
    }
    if (value->kind != json::Kind::Object) return shape_error(*value);

    std::array<bool, kFieldCount> seen{};
    for (const json::Member& m : value->members) {
        std::size_t k = 0;
        while (k < kFieldCount && kFields[k] != m.key) ++k;
        if (k == kFieldCount) {
            json::Value alone;
            alone.kind = json::Kind::Object;
            alone.members.push_back(json::Member{m.key, m.pos, {}});
            return shape_error(alone);
        }
        if (seen[k]) return Error{json::at("duplicate field `" + m.key + "`", m.pos)};
        seen[k] = true;
        if (auto st = read_field(k, m.value, q); !st) return Error{st.error()};
    }
    return q;
}

}  // namespace yat::web
