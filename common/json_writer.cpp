/*
 * Builds JSON text through chained calls, with a stack of frames for the objects and arrays still
 * open. Each value call first lets the enclosing array add its comma and line break, then appends
 * to whichever buffer is current. With keys as written, that buffer is the final text. With sorted
 * keys, each member's value collects in its object's frame until the object closes, and is then
 * merged outward in key order. Calls must nest properly: a key before each object value, and an
 * end for each begin.
 */
#include "common/json_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <map>

#include "common/text.h"

namespace yat::json {
namespace {

// Expects valid UTF-8, which append_quoted ensures. The cases that continue go straight to the
// next byte, so only the remaining controls reach the range tests below.
void append_escaped(std::string& out, std::string_view text, Escapes escapes) {
    static const char hex[] = "0123456789abcdef";
    auto code = [&](unsigned c) {
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 0xF];
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\b': out += "\\b"; continue;
            case '\f': out += "\\f"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            default: break;
        }
        if (c < 0x20) {
            code(c);
        } else if (escapes == Escapes::AllControls && c == 0x7F) {
            code(c);
        } else if (escapes == Escapes::AllControls && c == 0xC2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) >= 0x80 && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            code(static_cast<unsigned char>(text[++i]));
        } else {
            out += static_cast<char>(c);
        }
    }
}

// Shortest round-trip digits of |x| in scientific form: digits and the
// decimal exponent of the first digit.
template <class F>
std::pair<std::string, int> shortest_digits(F x) {
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, std::abs(x), std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    std::size_t e = sci.find('e');
    std::string digits;
    // 125.0 arrives as "1.25e+02" and becomes the digits "125" with exponent 2.
    for (char c : sci.substr(0, e))
        if (c != '.') digits += c;
    return {digits, std::atoi(std::string(sci.substr(e + 1)).c_str())};
}

}  // namespace

void append_quoted(std::string& out, std::string_view text, Escapes escapes) {
    out += '"';
    if (is_valid_utf8(text))
        append_escaped(out, text, escapes);
    else
        append_escaped(out, utf8_lossy(text), escapes);
    out += '"';
}

std::string quoted_text(std::string_view text, Escapes escapes) {
    std::string out;
    append_quoted(out, text, escapes);
    return out;
}

Writer::Writer(WriterOptions options) : options_(options) {}

// Finds the buffer for the next text: the latest member of the innermost sorted object, looking
// outward past arrays, or the root if there is none. The reference goes stale once that frame or
// its member list changes, so fetch it again after a push or pop.
std::string& Writer::out() {
    for (auto f = frames_.rbegin(); f != frames_.rend(); ++f)
        if (f->object && options_.keys == Keys::Sorted) return f->members.back().second;
    return root_;
}

void Writer::newline(std::size_t depth, std::string& to) {
    if (options_.layout != Layout::Pretty) return;
    to += '\n';
    to.append(depth * 2, ' ');
}

void Writer::before_value() {
    if (frames_.empty() || frames_.back().object) return;  // objects separate in key()
    Frame& f = frames_.back();
    std::string& to = out();
    if (f.count++ > 0) to += ',';
    // The open array is already counted in the stack, so its elements sit one level deeper than
    // its brackets.
    newline(frames_.size(), to);
}

Writer& Writer::key(std::string_view k) {
    Frame& f = frames_.back();
    // The empty string added here is where out() sends the value that follows. Commas, line breaks
    // and the key itself wait for end_object, since the final order is not yet known.
    if (options_.keys == Keys::Sorted) {
        f.members.emplace_back(std::string(k), std::string());
        ++f.count;
        return *this;
    }
    std::string& to = out();
    if (f.count++ > 0) to += ',';
    newline(frames_.size(), to);
    append_quoted(to, k, options_.escapes);
    to += options_.layout == Layout::Pretty ? ": " : ":";
    return *this;
}

Writer& Writer::begin_object() {
    before_value();
    // The brace goes out before the push. Afterwards, with sorted keys, out() would look for the
    // last member of an object that has none.
    out() += '{';
    frames_.push_back(Frame{true, 0, {}});
    return *this;
}

Writer& Writer::end_object() {
    // The frame is taken off before out() is called, so the object's text lands in the enclosing
    // buffer and not in its own members.
    Frame f = std::move(frames_.back());
    frames_.pop_back();
    std::string& to = out();
    const std::size_t depth = frames_.size();
    if (options_.keys == Keys::Sorted) {
        // The stable sort leaves repeated keys in the order they were written; none are dropped
        // here.
        std::stable_sort(f.members.begin(), f.members.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (std::size_t k = 0; k < f.members.size(); ++k) {
            if (k) to += ',';
            newline(depth + 1, to);
            append_quoted(to, f.members[k].first, options_.escapes);
            to += options_.layout == Layout::Pretty ? ": " : ":";
            // Nested lines were already indented by their full depth in the stack, so the text is
            // appended unchanged.
            to += f.members[k].second;
        }
    }
    // An empty object stays "{}" even in the pretty layout.
    if (f.count > 0) newline(depth, to);
    to += '}';
    return *this;
}

Writer& Writer::begin_array() {
    before_value();
    out() += '[';
    frames_.push_back(Frame{false, 0, {}});
    return *this;
}

Writer& Writer::end_array() {
    std::size_t count = frames_.back().count;
    frames_.pop_back();
    std::string& to = out();
    if (count > 0) newline(frames_.size(), to);
    to += ']';
    return *this;
}

Writer& Writer::null() {
    before_value();
    out() += "null";
    return *this;
}

Writer& Writer::boolean(bool b) {
    before_value();
    out() += b ? "true" : "false";
    return *this;
}

Writer& Writer::string(std::string_view text) {
    before_value();
    append_quoted(out(), text, options_.escapes);
    return *this;
}

Writer& Writer::u64(std::uint64_t n) {
    before_value();
    out() += std::to_string(n);
    return *this;
}

Writer& Writer::i64(std::int64_t n) {
    before_value();
    out() += std::to_string(n);
    return *this;
}

Writer& Writer::f32(float x) {
    before_value();
    std::string& o = out();
    if (!std::isfinite(x)) {
        o += "null";
        return *this;
    }
    char buf[32];
    // Without a format argument, to_chars picks the shorter of plain and exponent notation, giving
    // for example "100" or "1e+20". The first then gets ".0" and the second loses its plus sign.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, x);
    std::string_view text(buf, static_cast<std::size_t>(end - buf));
    auto e = text.find('e');
    if (e == std::string_view::npos) {
        o += text;
        if (text.find('.') == std::string_view::npos) o += ".0";
        return *this;
    }
    // The exponent without "+" or padding zeros: 1e-5, not 1e-05.
    o += text.substr(0, e + 1);
    std::string_view exponent = text.substr(e + 1);
    if (exponent.starts_with('+')) exponent.remove_prefix(1);
    if (exponent.starts_with('-')) {
        o += '-';
        exponent.remove_prefix(1);
    }
    while (exponent.size() > 1 && exponent.front() == '0') exponent.remove_prefix(1);
    o += exponent;
    return *this;
}

Writer& Writer::f64(double x) {
    before_value();
    std::string& o = out();
    if (!std::isfinite(x)) {
        o += "null";
        return *this;
    }
    auto [digits, exponent] = shortest_digits(x);
    int length = static_cast<int>(digits.size());
    int k = exponent - (length - 1);  // x = digits * 10^k
    // For 0.00125 the digits are "125" and the exponent is -3, so k is -5 and point is -2. That
    // takes the third branch: "0.", two zeros, then "125".
    int point = length + k;           // position of the decimal point in digits
    // The digits come from the absolute value, so the sign is added here; signbit also catches
    // negative zero, which comes out as "-0.0".
    if (std::signbit(x)) o += '-';
    // 1e15 has point 16 and is written out with fifteen zeros and ".0", while 1e16 has point 17
    // and falls through to the exponent form.
    if (k >= 0 && point <= 16) {
        o += digits;
        o.append(static_cast<std::size_t>(k), '0');
        o += ".0";
    } else if (point > 0 && point <= 16) {
        o.append(digits, 0, static_cast<std::size_t>(point));
        o += '.';
        o.append(digits, static_cast<std::size_t>(point));
    } else if (point > -5 && point <= 0) {
        // 0.00001 has point -4 and stays plain; 0.000001 has point -5 and becomes "1e-6".
        o += "0.";
        o.append(static_cast<std::size_t>(-point), '0');
        o += digits;
    } else {
        o += digits[0];
        if (length > 1) {
            o += '.';
            o.append(digits, 1);
        }
        o += 'e';
        o += std::to_string(point - 1);
    }
    return *this;
}

Writer& Writer::value(const std::vector<std::string>& texts) {
    begin_array();
    for (const auto& t : texts) string(t);
    return end_array();
}

Writer& Writer::value(const Value& v) {
    switch (v.kind) {
        case Kind::Null: return null();
        case Kind::Bool: return boolean(v.boolean);
        case Kind::String: return string(v.text);
        case Kind::Number:
            before_value();
            // Copying the source text avoids any rounding, so long integers and forms such as 1.50
            // survive unchanged.
            out() += v.text;
            return *this;
        case Kind::Array:
            begin_array();
            for (const Value& item : v.items) value(item);
            return end_array();
        case Kind::Object:
            begin_object();
            if (options_.keys == Keys::Sorted) {
                // Later duplicates overwrite earlier ones in the map. This happens only for parsed
                // values; repeated direct calls to key() keep every member.
                std::map<std::string_view, const Value*> last;
                for (const Member& m : v.members) last[m.key] = &m.value;
                for (const auto& [k, x] : last) key(k).value(*x);
            } else {
                for (const Member& m : v.members) key(m.key).value(m.value);
            }
            return end_object();
    }
    return *this;
}

// Moves the text out, so take it once, after the last end call; sorted members still held in open
// frames would not be in it.
std::string Writer::take() { return std::move(root_); }

std::optional<std::string> sorted_compact(std::string_view text) {
    auto v = parse(text);
    if (!v) return std::nullopt;
    Writer w({.keys = Keys::Sorted});
    w.value(*v);
    return w.take();
}

}  // namespace yat::json
