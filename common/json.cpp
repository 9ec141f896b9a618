/*
 * Turns JSON text into a tree of `Value` nodes and reads typed C++ values out of that tree. A
 * one-shot recursive-descent `Parser` fills the nodes and stamps each with its line and column, so
 * that errors found later by the `read_*` functions still point into the source text. Numbers stay
 * as written until a reader, which knows the wanted range, converts them. Failures, in parsing and
 * reading alike, come back as errors of kind `Invalid` whose text ends in a position.
 */
#include "common/json.h"

#include "common/text.h"

#include <charconv>
#include <cstdlib>
#include <limits>
#include <set>

namespace yat::json {
namespace {

Error invalid(std::string message) { return make_error(std::move(message), ErrorKind::Invalid); }

// The outermost value is at depth 1 and only arrays and objects check the limit, so 127 nested
// arrays parse and the 128th fails. The limit bounds the recursion and with it the stack a deeply
// nested text can use.
constexpr int kMaxDepth = 128;  // nesting of 128 levels or more is refused

// Holds a cursor over the text and is good for one `run`, since nothing resets the cursor. The
// bool methods return false after storing a message in `error_`; callers pass the false straight
// up, and `run` turns the stored message into the returned error.
class Parser {
public:
    explicit Parser(std::string_view text) : s_(text) {}

    Result<Value> run() {
        // A leading UTF-8 byte order mark is refused, not skipped.
        if (s_.substr(0, 3) == "\xEF\xBB\xBF") return fail("expected value");
        Value v;
        if (!parse_value(v, 1)) return invalid(error_);
        skip_ws();
        if (i_ < s_.size()) return fail("trailing characters");
        return v;
    }

private:
    std::string_view s_;
    std::size_t i_ = 0;
    int line_ = 1;
    // Counts characters, not bytes, and is 0 at the start of a line.
    int col_ = 0;  // column of the last consumed character
    std::string error_;

    // Points at the next unread character, or at the last consumed one when the input has ended.
    // `[1 x` fails at column 4, on the `x`; `[1,` fails at column 3, on the comma, because there
    // is no fourth character to name.
    Error fail(std::string_view what) {
        error_ = at(what, Position{line_, col_ + (i_ < s_.size() ? 1 : 0)});
        return invalid(error_);
    }
    bool failed(std::string_view what) {
        fail(what);
        return false;
    }

    // Position of the next unread character; call it before `advance`, or it names the one after.
    Position here() const { return Position{line_, col_ + 1}; }

    // The only place that moves `i_`, which keeps line and column in step with it. The caller must
    // have checked that a byte is left. UTF-8 continuation bytes (10xxxxxx) leave the column
    // alone, so a two-byte character counts as one column.
    void advance() {
        unsigned char c = static_cast<unsigned char>(s_[i_++]);
        if (c == '\n') {
            ++line_;
            col_ = 0;
        } else if ((c & 0xC0) != 0x80) {
            ++col_;
        }
    }

    void skip_ws() {
        while (i_ < s_.size()) {
            char c = s_[i_];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
            advance();
        }
    }

    bool parse_value(Value& v, int depth) {
        skip_ws();
        if (i_ >= s_.size()) return failed("EOF while parsing a value");
        // Taken after the white space, so the position names the value's own first character.
        v.pos = here();
        char c = s_[i_];
        switch (c) {
            case 'n': return literal("null", v, Kind::Null, false);
            case 't': return literal("true", v, Kind::Bool, true);
            case 'f': return literal("false", v, Kind::Bool, false);
            case '"': v.kind = Kind::String; return parse_string(v.text);
            case '[': return parse_array(v, depth);
            case '{': return parse_object(v, depth);
            default:
                if (c == '-' || (c >= '0' && c <= '9')) return parse_number(v);
                return failed("expected value");
        }
    }

    // Consumes the word one character at a time so that a mismatch is reported where it occurs:
    // `nulx` fails at column 4. What follows the word is left to the caller, so `nullx` ends as
    // trailing characters.
    bool literal(std::string_view word, Value& v, Kind kind, bool b) {
        for (char w : word) {
            if (i_ >= s_.size()) return failed("EOF while parsing a value");
            if (s_[i_] != w) return failed("expected ident");
            advance();
        }
        v.kind = kind;
        v.boolean = b;
        return true;
    }

    bool digit() const { return i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9'; }

    // Checks the JSON grammar only and keeps the spelling, so no precision is lost and no range is
    // applied here. A leading zero must stand alone in the integer part: `0.5` passes, `01` fails.
    // A point or an exponent needs at least one digit after it.
    bool parse_number(Value& v) {
        std::size_t start = i_;
        if (s_[i_] == '-') advance();
        if (!digit()) return failed(i_ >= s_.size() ? "EOF while parsing a value" : "invalid number");
        if (s_[i_] == '0') {
            advance();
            if (digit()) return failed("invalid number");
        } else {
            while (digit()) advance();
        }
        if (i_ < s_.size() && s_[i_] == '.') {
            advance();
            if (!digit()) return failed("invalid number");
            while (digit()) advance();
        }
        if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
            advance();
            if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) advance();
            if (!digit()) return failed("invalid number");
            while (digit()) advance();
        }
        v.kind = Kind::Number;
        v.text.assign(s_.substr(start, i_ - start));
        return true;
    }

    // Needs exactly four hex digits, in either case: `00e9` gives 0xE9.
    bool hex4(std::uint32_t& out) {
        out = 0;
        for (int k = 0; k < 4; ++k) {
            if (i_ >= s_.size()) return failed("EOF while parsing a string");
            char c = s_[i_];
            int d;
            if (c >= '0' && c <= '9') d = c - '0';
            else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
            else return failed("invalid escape");
            out = out * 16 + static_cast<std::uint32_t>(d);
            advance();
        }
        return true;
    }

    // Copies one UTF-8 encoded character, refusing malformed sequences.
    bool utf8_char(std::string& out) {
        // Decodes from a copy of the cursor, then consumes the bytes through `advance` so that the
        // column stays right.
        std::size_t next = i_;
        if (!decode_utf8(s_, next)) return failed("invalid UTF-8");
        out.append(s_.substr(i_, next - i_));
        while (i_ < next) advance();
        return true;
    }

    // Expects the cursor on the opening quote. Serves both string values and object keys; `out`
    // receives the text with its escapes resolved.
    bool parse_string(std::string& out) {
        advance();  // opening quote
        out.clear();
        for (;;) {
            if (i_ >= s_.size()) return failed("EOF while parsing a string");
            auto c = static_cast<unsigned char>(s_[i_]);
            if (c == '"') {
                advance();
                return true;
            }
            if (c < 0x20) return failed("control character (\\u0000-\\u001F) found while parsing a string");
            if (c != '\\') {
                if (!utf8_char(out)) return false;
                continue;
            }
            advance();
            if (i_ >= s_.size()) return failed("EOF while parsing a string");
            char e = s_[i_];
            advance();
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    std::uint32_t cp;
                    if (!hex4(cp)) return false;
                    if (cp >= 0xDC00 && cp <= 0xDFFF) return failed("lone leading surrogate in hex escape");
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        if (i_ + 1 >= s_.size() || s_[i_] != '\\' || s_[i_ + 1] != 'u')
                            return failed("unexpected end of hex escape");
                        advance();
                        advance();
                        std::uint32_t lo;
                        if (!hex4(lo)) return false;
                        if (lo < 0xDC00 || lo > 0xDFFF) return failed("lone leading surrogate in hex escape");
                        // Each half carries 10 bits above 0x10000: for D83D DE00 that is 0x10000 +
                        // (0x3D << 10) + 0x200 = 0x1F600.
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                    }
                    append_utf8(out, cp);
                    break;
                }
                default: return failed("invalid escape");
            }
        }
    }

    bool parse_array(Value& v, int depth) {
        if (depth >= kMaxDepth) return failed("recursion limit exceeded");
        v.kind = Kind::Array;
        advance();
        skip_ws();
        if (i_ < s_.size() && s_[i_] == ']') {
            v.end = here();
            advance();
            return true;
        }
        for (;;) {
            // The element is added first and parsed in place. The reference stays good because the
            // nested call adds only to that element's own lists, never to this one.
            v.items.emplace_back();
            if (!parse_value(v.items.back(), depth + 1)) return false;
            skip_ws();
            if (i_ >= s_.size()) return failed("EOF while parsing a list");
            if (s_[i_] == ',') {
                advance();
                skip_ws();
                // Checked here so that `[1,]` is named a trailing comma; otherwise `parse_value`
                // would meet the bracket and report a missing value.
                if (i_ < s_.size() && s_[i_] == ']') return failed("trailing comma");
                continue;
            }
            if (s_[i_] == ']') {
                v.end = here();
                advance();
                return true;
            }
            return failed("expected `,` or `]`");
        }
    }

    bool parse_object(Value& v, int depth) {
        if (depth >= kMaxDepth) return failed("recursion limit exceeded");
        v.kind = Kind::Object;
        advance();
        skip_ws();
        if (i_ < s_.size() && s_[i_] == '}') {
            v.end = here();
            advance();
            return true;
        }
        for (;;) {
            skip_ws();
            if (i_ >= s_.size()) return failed("EOF while parsing an object");
            if (s_[i_] != '"') return failed("key must be a string");
            Member m;
            m.pos = here();
            if (!parse_string(m.key)) return false;
            skip_ws();
            if (i_ >= s_.size()) return failed("EOF while parsing an object");
            if (s_[i_] != ':') return failed("expected `:`");
            advance();
            if (!parse_value(m.value, depth + 1)) return false;
            // Repeated keys are all kept, in source order; `Value::find` later lets the last one
            // win.
            v.members.push_back(std::move(m));
            skip_ws();
            if (i_ >= s_.size()) return failed("EOF while parsing an object");
            if (s_[i_] == ',') {
                advance();
                skip_ws();
                if (i_ < s_.size() && s_[i_] == '}') return failed("trailing comma");
                continue;
            }
            if (s_[i_] == '}') {
                v.end = here();
                advance();
                return true;
            }
            return failed("expected `,` or `}`");
        }
    }
};

// Judges the spelling, not the value: `1e2` and `1.0` are not integers here.
bool is_integer_text(const std::string& t) { return t.find_first_of(".eE") == std::string::npos; }


std::string backticked_list(std::span<const std::string_view> names) {
    std::string out;
    for (std::size_t k = 0; k < names.size(); ++k) {
        // Two names give "`a` or `b`"; three or more are joined by commas alone.
        if (k) out += k + 1 == names.size() && names.size() == 2 ? " or " : ", ";
        out += '`';
        out += names[k];
        out += '`';
    }
    return out;
}

}  // namespace

// The text need only live through the call, as the tree holds its own copies of strings and
// numbers.
Result<Value> parse(std::string_view text) { return Parser(text).run(); }

Error type_error(const Value& v, std::string_view expected) {
    return invalid(at("invalid type: " + describe(v) + ", expected " + std::string(expected), v.pos));
}

// Only for numbers spelled as integers, since the message quotes `v.text` as one.
Error out_of_range(const Value& v, std::string_view expected) {
    return invalid(at("invalid value: integer `" + v.text + "`, expected " + std::string(expected), v.pos));
}

std::string at(std::string_view what, Position pos) {
    return std::string(what) + " at line " + std::to_string(pos.line) + " column " + std::to_string(pos.column);
}

std::string describe(const Value& v) {
    switch (v.kind) {
        case Kind::Null: return "null";
        case Kind::Bool: return v.boolean ? "boolean `true`" : "boolean `false`";
        case Kind::Number:
            return (is_integer_text(v.text) ? "integer `" : "floating point `") + v.text + "`";
        case Kind::String: return "string";
        case Kind::Array: return "sequence";
        case Kind::Object: return "map";
    }
    return "value";
}

Result<std::string> read_string(const Value& v) {
    if (v.kind != Kind::String) return type_error(v, "a string");
    return v.text;
}

// Null is a success holding an empty optional, distinct from the error given for other kinds that
// are not strings.
Result<std::optional<std::string>> read_optional_string(const Value& v) {
    if (v.is_null()) return std::optional<std::string>{};
    if (v.kind != Kind::String) return type_error(v, "a string");
    return std::optional<std::string>{v.text};
}

Result<bool> read_bool(const Value& v) {
    if (v.kind != Kind::Bool) return type_error(v, "a boolean");
    return v.boolean;
}

// A wrong kind or a fractional spelling is a type error; an integer that does not fit is out of
// range. With a `max` of 255, `1e2` is the first and `256` the second. A minus sign is refused
// outright, so even `-0` is out of range.
Result<std::uint64_t> read_unsigned(const Value& v, std::uint64_t max, std::string_view type_name) {
    if (v.kind != Kind::Number || !is_integer_text(v.text)) return type_error(v, type_name);
    const std::string& t = v.text;
    if (t[0] == '-') return out_of_range(v, type_name);
    std::uint64_t n = 0;
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
    if (ec != std::errc{} || p != t.data() + t.size() || n > max) return out_of_range(v, type_name);
    return n;
}

Result<std::int64_t> read_signed(const Value& v, std::int64_t min, std::int64_t max, std::string_view type_name) {
    if (v.kind != Kind::Number || !is_integer_text(v.text)) return type_error(v, type_name);
    const std::string& t = v.text;
    std::int64_t n = 0;
    // `from_chars` reads the minus sign itself. On overflow it leaves `n` at 0, so `ec` has to be
    // tested as well as the bounds.
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
    if (ec != std::errc{} || p != t.data() + t.size() || n < min || n > max) return out_of_range(v, type_name);
    return n;
}

// Stops at the first item that is not a string; the error carries that item's position, not the
// list's.
Result<std::vector<std::string>> read_string_list(const Value& v) {
    if (v.kind != Kind::Array) return type_error(v, "a sequence");
    std::vector<std::string> out;
    out.reserve(v.items.size());
    for (const Value& item : v.items) {
        auto s = read_string(item);
        if (!s) return Error{s.error()};
        out.push_back(std::move(s.value()));
    }
    return out;
}

// Gives the index into `names`, matched with case. The name may be a plain string or the sole key
// of an object whose value is null: with names `a` and `b`, both `"b"` and `{"b": null}` give 1.
// An unknown key is reported before its value is looked at.
Result<std::size_t> read_unit_enum(const Value& v, std::span<const std::string_view> names) {
    auto find = [&](const std::string& name, Position pos) -> Result<std::size_t> {
        for (std::size_t k = 0; k < names.size(); ++k)
            if (names[k] == name) return k;
        return invalid(at("unknown variant, expected " + std::string(names.size() > 1 ? "one of " : "") +
                                 backticked_list(names),
                             pos));
    };
    if (v.kind == Kind::String) return find(v.text, v.pos);
    if (v.kind == Kind::Object && v.members.size() == 1) {
        const Member& m = v.members.front();
        auto index = find(m.key, m.pos);
        if (!index) return index;
        if (!m.value.is_null()) return type_error(m.value, "unit variant");
        return index;
    }
    return type_error(v, "variant identifier");
}

// Searches from the back so that the last of repeated keys wins. Null means the key is absent; the
// pointer is into this value's own members and lasts only while they are unchanged.
const Value* Value::find(std::string_view key) const {
    for (auto m = members.rbegin(); m != members.rend(); ++m)
        if (m->key == key) return &m->value;
    return nullptr;
}

// Compares content and ignores source positions. Array order counts, member order does not.
bool equal(const Value& a, const Value& b) {
    if (a.kind != b.kind) return false;
    switch (a.kind) {
        case Kind::Null: return true;
        case Kind::Bool: return a.boolean == b.boolean;
        case Kind::String: return a.text == b.text;
        case Kind::Number: {
            bool ai = is_integer_text(a.text), bi = is_integer_text(b.text);
            // An integer never equals a floating-point spelling: `1` and `1.0` differ, while `1.0`
            // and `1e0` are equal.
            if (ai != bi) return false;
            if (!ai) return std::strtod(a.text.c_str(), nullptr) == std::strtod(b.text.c_str(), nullptr);
            // Integers compare by value: "-0" equals "0"; digits beyond 64 bits by text.
            std::string_view x = a.text, y = b.text;
            bool xn = x.starts_with('-'), yn = y.starts_with('-');
            if (xn) x.remove_prefix(1);
            if (yn) y.remove_prefix(1);
            if (x == "0" && y == "0") return true;
            // Comparing digits as text is enough for parsed numbers: leading zeros are refused, so
            // an integer has just one spelling apart from the zero handled above.
            return xn == yn && x == y;
        }
        case Kind::Array:
            if (a.items.size() != b.items.size()) return false;
            for (std::size_t k = 0; k < a.items.size(); ++k)
                if (!equal(a.items[k], b.items[k])) return false;
            return true;
        case Kind::Object: {
            // Keys as a general reader sees them: the last of repeated keys counts.
            auto keys = [](const Value& v) {
                std::set<std::string_view> out;
                for (const Member& m : v.members) out.insert(m.key);
                return out;
            };
            auto ka = keys(a);
            if (ka != keys(b)) return false;
            // Both key sets are equal here, so neither `find` can return null. `{"a":1,"a":2}`
            // equals `{"a":2}`.
            for (std::string_view k : ka)
                if (!equal(*a.find(k), *b.find(k))) return false;
            return true;
        }
    }
    return false;
}

}  // namespace yat::json
