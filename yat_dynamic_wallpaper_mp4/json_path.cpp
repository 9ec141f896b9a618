/*
 * Fetches one value from a JSON text by a dotted path such as "a.items[1]" and turns texts into
 * numbers. json_path_value() walks down one segment at a time and copies the end point into a
 * PathValue, whose as_... methods convert it on request. A path that does not fit the document
 * gives an empty PathValue, not an error. Numbers in text are read strictly by whole_number() and
 * leniently by leading_number(), and the rounding functions return nothing when the result is out
 * of range.
 */
#include "yat_dynamic_wallpaper_mp4/json_path.h"

#include <cfenv>
#include <cmath>
#include <cstdlib>

#include "common/json.h"
#include "common/text.h"

namespace yat::mp4 {
namespace {

// The last member of that name wins, as in script engines.
const json::Value* member(const json::Value& object, std::string_view name) {
    // Anything but an object has no members, so a path that goes on through a number or an array
    // ends as not found.
    if (object.kind != json::Kind::Object) return nullptr;
    const json::Value* found = nullptr;
    for (const auto& m : object.members)
        if (m.key == name) found = &m.value;
    return found;
}

// Nine digits at most keep the sum at 999999999 or less, so it cannot overflow. Signs and blanks
// are refused; leading zeros are not.
std::optional<std::size_t> parse_index(std::string_view digits) {
    if (digits.empty() || digits.size() > 9) return std::nullopt;
    std::size_t n = 0;
    for (char c : digits) {
        if (!is_ascii_digit(c)) return std::nullopt;
        n = n * 10 + static_cast<std::size_t>(c - '0');
    }
    return n;
}

// Counts each UTF-8 byte that is not a continuation byte (10xxxxxx): "日出" has six bytes and counts
// as 2.
std::size_t code_points(std::string_view text) {
    std::size_t n = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

PathValue number_value(std::string text) { return PathValue{PathValue::Kind::Number, std::move(text), false}; }

// A number keeps its text from the document, so as_text() returns it without a detour through
// double. Null, objects and arrays give the empty value.
PathValue leaf(const json::Value& v) {
    switch (v.kind) {
        case json::Kind::Number: return number_value(v.text);
        case json::Kind::String: return PathValue{PathValue::Kind::Text, v.text, false};
        case json::Kind::Bool: return PathValue{PathValue::Kind::Bool, {}, v.boolean};
        default: return {};
    }
}

// The whole text as one number (blanks around allowed), as strtod reads it.
std::optional<double> whole_number(std::string_view text) {
    auto t = trim_white_space(text);
    if (t.empty()) return std::nullopt;
    // strtod needs a terminating NUL, which a string_view does not promise, hence the copy.
    std::string s(t);
    char* end = nullptr;
    double v = std::strtod(s.c_str(), &end);
    // strtod stops at the first character it cannot use, so "12px" ends early and is refused;
    // "1e999" overflows to infinity and is refused too.
    if (end != s.c_str() + s.size() || !std::isfinite(v)) return std::nullopt;
    // strtod also reads hexadecimal, "inf" and "nan": not numbers here.
    for (char c : s)
        if (!(is_ascii_digit(c) || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E')) return std::nullopt;
    return v;
}

}  // namespace

std::string PathValue::as_text() const {
    switch (kind) {
        case Kind::Number:
        case Kind::Text: return text;
        case Kind::Bool: return boolean ? "true" : "false";
        default: return {};
    }
}

std::optional<double> PathValue::as_number() const {
    if (kind == Kind::Number || kind == Kind::Text) return whole_number(text);
    return std::nullopt;
}

// Text that is neither true nor false counts by its number: "2" is true, while "0.0" and "yes" are
// false.
bool PathValue::as_bool() const {
    switch (kind) {
        case Kind::Bool: return boolean;
        case Kind::Number: return as_number().value_or(0) != 0;
        case Kind::Text: {
            auto t = trim_white_space(text);
            if (ascii_iequals(t, "true")) return true;
            if (ascii_iequals(t, "false")) return false;
            return as_number().value_or(0) != 0;
        }
        default: return false;
    }
}

PathValue json_path_value(std::string_view json_text, std::string_view path) {
    // A text that does not parse becomes a null root, which gives the empty value.
    auto parsed = json::parse(json_text);
    return json_path_value(parsed ? &parsed.value() : nullptr, path);
}

PathValue json_path_value(const json::Value* root, std::string_view path) {
    if (!root) return {};
    const json::Value* at = root;
    std::size_t start = 0;
    while (true) {
        auto dot = path.find('.', start);
        bool last = dot == std::string_view::npos;
        auto segment = path.substr(start, last ? std::string_view::npos : dot - start);
        std::optional<std::size_t> index;
        if (auto open = segment.find('['); open != std::string_view::npos) {
            if (segment.back() != ']') return {};
            // One index per segment: "items[1]" has its bracket at 5 and size 8, so one character,
            // "1", is read. "a[0][1]" would read "0][1" and is refused.
            index = parse_index(segment.substr(open + 1, segment.size() - open - 2));
            if (!index) return {};
            segment = segment.substr(0, open);
        }
        const json::Value* next = member(*at, segment);
        // "length" is computed only at the end of the path and only if no member has that name, so
        // an object's own "length" comes first.
        if (!next && last && !index && segment == "length") {
            if (at->kind == json::Kind::Array) return number_value(std::to_string(at->items.size()));
            if (at->kind == json::Kind::String) return number_value(std::to_string(code_points(at->text)));
            return {};
        }
        if (!next) return {};
        if (index) {
            if (next->kind != json::Kind::Array || *index >= next->items.size()) return {};
            next = &next->items[*index];
        }
        at = next;
        if (last) return leaf(*at);
        start = dot + 1;
    }
}

// Blanks go first, even between digits, and the longest number at the start counts: "1 234.5 kg"
// becomes "1234.5kg" and gives 1234.5.
double leading_number(std::string_view text) {
    std::string s;
    for (char c : text)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') s += c;
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < s.size() && is_ascii_digit(s[i])) ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && is_ascii_digit(s[i])) ++i, ++digits;
    }
    // A lone sign or point is no number and gives 0.
    if (digits == 0) return 0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
        // The exponent is taken only if a digit follows, so "5em" gives 5.
        if (j < s.size() && is_ascii_digit(s[j])) {
            while (j < s.size() && is_ascii_digit(s[j])) ++j;
            i = j;
        }
    }
    double v = std::strtod(s.substr(0, i).c_str(), nullptr);
    return std::isfinite(v) ? v : 0;
}

std::optional<std::int32_t> round_to_i32(double v) {
    if (!std::isfinite(v)) return std::nullopt;
    double r = std::nearbyint(v);  // the default rounding mode: half to even
    // Checked after rounding and before the cast, which is undefined for values outside the type:
    // 2147483647.4 still fits, 2147483647.5 rounds up and does not.
    if (r < -2147483648.0 || r > 2147483647.0) return std::nullopt;
    return static_cast<std::int32_t>(r);
}

// The range is again checked after rounding: 32766.5 gives 32766, while 32767.5 becomes 32768 and
// gives nothing.
std::optional<std::int16_t> round_to_i16(double v) {
    auto r = round_to_i32(v);
    if (!r || *r < -32768 || *r > 32767) return std::nullopt;
    return static_cast<std::int16_t>(*r);
}

}  // namespace yat::mp4
