/*
 * Builds JSON fragments by appending to the caller's string, so calls can follow one another
 * within one document. Brackets and commas between separate values are the caller's job.
 */
#include "yat_web/task_json.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "common/json.h"
#include "common/text.h"

namespace yat::web {

void append_json_text(std::string& out, std::string_view text) {
    if (is_valid_utf8(text)) {
        json::append_quoted(out, text);
    } else {
        json::append_quoted(out, utf8_lossy(text));
    }
}

void append_json_text_array(std::string& out, const std::vector<std::string>& texts) {
    out += '[';
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) out += ',';
        append_json_text(out, texts[i]);
    }
    out += ']';
}

void append_json_float(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    // Shortest round-trip digits and exponent: d.ddd e X.
    char buf[64];
    // The sign is left out here and written from signbit below, so negative zero gives -0.0.
    auto res = std::to_chars(buf, buf + sizeof buf, std::abs(value), std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    std::size_t e = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e))
        if (c != '.') digits += c;
    int exponent = std::atoi(std::string(sci.substr(e + 1)).c_str());
    int length = static_cast<int>(digits.size());
    // For 12.5 the digits are 125 and the exponent 1, so k is -1 and point is 2: two digits go
    // before the decimal point.
    int k = exponent - (length - 1);  // value = digits * 10^k
    int point = length + k;           // position of the decimal point in digits

    if (std::signbit(value)) out += '-';
    // 1e15 has point 16 and is written out in full; 1e16 has 17 and takes the exponent form.
    if (k >= 0 && point <= 16) {
        out += digits;
        out.append(static_cast<std::size_t>(k), '0');
        out += ".0";
    } else if (point > 0 && point <= 16) {
        out.append(digits, 0, static_cast<std::size_t>(point));
        out += '.';
        out.append(digits, static_cast<std::size_t>(point));
    } else if (point > -5 && point <= 0) {
        // 0.00125 has digits 125 and point -2, hence two zeros after "0.".
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else {
        out += digits[0];
        if (length > 1) {
            out += '.';
            out.append(digits, 1);
        }
        out += 'e';
        out += std::to_string(point - 1);
    }
}

}  // namespace yat::web
