#pragma once
// Strict JSON reading: the whole text must be one value, duplicate keys are kept
// so that records can refuse them, and every value knows its line and column.
// Error descriptions never quote string values from the input (they may hold
// secrets); they name the fault, the key or expected type, and the position.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace yat::json {

enum class Kind { Null, Bool, Number, String, Array, Object };

struct Position {
    int line = 1;
    int column = 0;  // 1-based column of the value's first character
};

struct Member;

struct Value {
    Kind kind = Kind::Null;
    Position pos;
    bool boolean = false;
    std::string text;             // a string's decoded UTF-8, or a number exactly as written
    std::vector<Value> items;     // array elements
    std::vector<Member> members;  // object members in order, duplicates kept
    Position end;                 // position of the closing bracket or brace

    bool is_null() const { return kind == Kind::Null; }
    // The last member named `key`, or nullptr: for readers that take the last
    // of repeated keys, as general JSON readers do.
    const Value* find(std::string_view key) const;
};

struct Member {
    std::string key;
    Position pos;  // position of the key
    Value value;
};

// Parses exactly one JSON value; only JSON white space may follow it.
// A byte-order mark, invalid UTF-8, or nesting deeper than 128 are errors.
Result<Value> parse(std::string_view text);

// "<what> at line L column C"
std::string at(std::string_view what, Position pos);

// Name of the value's kind in error texts: "string", "integer `5`", "null", ...
std::string describe(const Value& v);

// --- typed reads; each error names what was expected and where -------------
// Every error here has the kind ErrorKind::Invalid.

// "invalid type: <describe(v)>, expected <expected>" at the value.
Error type_error(const Value& v, std::string_view expected);
// "invalid value: integer `<text>`, expected <expected>" at the value.
Error out_of_range(const Value& v, std::string_view expected);

Result<std::string> read_string(const Value& v);
Result<std::optional<std::string>> read_optional_string(const Value& v);  // null -> absent
Result<bool> read_bool(const Value& v);
// Integers: no fraction, exponent or string; `type_name` such as "u32" goes into
// errors. An unsigned value takes no sign at all: "-0" is refused like "-1".
Result<std::uint64_t> read_unsigned(const Value& v, std::uint64_t max, std::string_view type_name);
Result<std::int64_t> read_signed(const Value& v, std::int64_t min, std::int64_t max,
                                 std::string_view type_name);
Result<std::vector<std::string>> read_string_list(const Value& v);
// Unit enum: one of `names` as a string, or a one-key object {"name": null}.
// Returns the index into `names`.
Result<std::size_t> read_unit_enum(const Value& v, std::span<const std::string_view> names);

// Refuse: a key that names no field is an error. Skip: such keys are ignored,
// even when repeated. SkipUnlessRepeated: ignored, but given twice an error.
// A field's own key given twice is an error under every policy.
enum class UnknownKeys { Refuse, Skip, SkipUnlessRepeated };

// JSON equality of identifiers: same kind and contents; numbers equal only when
// both are integers of the same value, or both have a fraction or exponent and
// are equal as doubles (so 1 and 1.0 differ); objects by keys, in any order.
bool equal(const Value& a, const Value& b);

}  // namespace yat::json
