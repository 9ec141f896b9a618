#pragma once
// Writers for the compact JSON of task replies: text as UTF-8 with only the
// quotation mark, the reverse solidus and control characters escaped, and
// floats in their shortest form that reads back, with a point for whole values.
#include <string>
#include <string_view>
#include <vector>

namespace yat::web {

// Bytes that are not UTF-8 are written as U+FFFD.
void append_json_text(std::string& out, std::string_view text);
void append_json_text_array(std::string& out, const std::vector<std::string>& texts);
// 0 -> 0.0, 12.5 -> 12.5, 1e16 -> 1e16, 1e-7 -> 1e-7; non-finite -> null.
void append_json_float(std::string& out, double value);

}  // namespace yat::web
