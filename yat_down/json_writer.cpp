/*
 * Writes JSON numbers and object members by appending to a string the caller owns. The value
 * methods of ObjectWriter go through member, which puts the comma, the quoted key and the colon in
 * place and returns the string for the value. The constructor opens the object, and finish has to
 * be called to close it.
 */
#include "yat_down/json_writer.h"

#include <charconv>
#include <cmath>

#include "common/json.h"

namespace yat::down {

void append_u128(std::string& out, Uint128 value) {
    char digits[40];
    int n = 0;
    // Digits come out lowest first and are copied back in reverse. The largest value has 39
    // digits, so 40 places suffice, and the do-while gives zero its "0".
    do {
        digits[n++] = static_cast<char>('0' + static_cast<int>(value % 10));
        value /= 10;
    } while (value != 0);
    while (n > 0) out += digits[--n];
}

void append_f32(std::string& out, float value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    char buf[32];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    std::string_view text(buf, static_cast<std::size_t>(end - buf));
    auto e = text.find('e');
    if (e == std::string_view::npos) {
        out += text;
        // A whole number such as 3 comes out as "3" and becomes "3.0".
        if (text.find('.') == std::string_view::npos) out += ".0";
        return;
    }
    // The exponent without "+" or padding zeros: 1e-5, not 1e-05.
    out += text.substr(0, e + 1);
    std::string_view exponent = text.substr(e + 1);
    // "1e+20" becomes "1e20"; the zero trimming below keeps the last digit.
    if (exponent.starts_with('+')) exponent.remove_prefix(1);
    if (exponent.starts_with('-')) {
        out += '-';
        exponent.remove_prefix(1);
    }
    while (exponent.size() > 1 && exponent.front() == '0') exponent.remove_prefix(1);
    out += exponent;
}

std::string& ObjectWriter::member(std::string_view key) {
    // Only the first member goes without a comma.
    if (!first_) out_ += ',';
    first_ = false;
    json::append_quoted(out_, key);
    out_ += ':';
    return out_;
}

void ObjectWriter::text(std::string_view key, std::string_view value) {
    json::append_quoted(member(key), value);
}

// An absent value is written as null, so the key still appears.
void ObjectWriter::optional_text(std::string_view key, const std::optional<std::string>& value) {
    if (value)
        text(key, *value);
    else
        member(key) += "null";
}

void ObjectWriter::u64(std::string_view key, std::uint64_t value) {
    member(key) += std::to_string(value);
}

void ObjectWriter::u128(std::string_view key, Uint128 value) { append_u128(member(key), value); }

void ObjectWriter::optional_u128(std::string_view key, const std::optional<Uint128>& value) {
    if (value)
        u128(key, *value);
    else
        member(key) += "null";
}

void ObjectWriter::f32(std::string_view key, float value) { append_f32(member(key), value); }

void ObjectWriter::boolean(std::string_view key, bool value) { member(key) += value ? "true" : "false"; }

}  // namespace yat::down
