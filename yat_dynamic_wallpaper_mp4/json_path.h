#pragma once
// Looking up one value in a JSON text by a path such as "paper_list[2].path"
// or "paper_list.length", and the loose conversions the configuration's
// readers apply to what they find. Anything that cannot be followed or
// converted gives the empty value (0, an empty text, false).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"

namespace yat::mp4 {

struct PathValue {
    enum class Kind { Empty, Number, Text, Bool };
    Kind kind = Kind::Empty;
    std::string text;  // a text's UTF-8, or a number as written
    bool boolean = false;

    bool empty() const { return kind == Kind::Empty; }
    // A number as written, a text as it is, "true"/"false"; empty otherwise.
    std::string as_text() const;
    // A number, or a text that reads wholly as one; nothing otherwise.
    std::optional<double> as_number() const;
    // true, false, a non-zero number, or a text naming one of these.
    bool as_bool() const;
};

// Member names separated by '.', each optionally followed by [n]; a last
// member "length" gives the size of an array or the characters of a text.
PathValue json_path_value(std::string_view json_text, std::string_view path);
// The same over a text parsed once (nothing when it was no JSON).
PathValue json_path_value(const json::Value* root, std::string_view path);

// The leading number of a text, blanks ignored ("  12abc" gives 12); 0 when none.
double leading_number(std::string_view text);
// Rounded half to even; nothing when out of range or not finite.
std::optional<std::int32_t> round_to_i32(double v);
std::optional<std::int16_t> round_to_i16(double v);

}  // namespace yat::mp4
