#pragma once
// The one JSON writer. Compact by default, or pretty-printed with two spaces
// per level; members in the order written, or sorted by the bytes of their
// keys at every depth. Texts go out as UTF-8 with only the quotation mark, the
// reverse solidus and control characters escaped; bytes that are not UTF-8
// become U+FFFD, so no call can produce invalid UTF-8.
//
//   json::Writer w;
//   w.begin_object().member("ok", true).member("error", "busy").end_object();
//   std::string text = w.take();
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace yat::json {

enum class Keys { AsWritten, Sorted };
enum class Layout { Compact, Pretty };  // Pretty: "key": value, two spaces per level
// Controls: U+0000 to U+001F. AllControls adds DEL and U+0080 to U+009F (for
// log lines, where some readers break lines at U+0085).
enum class Escapes { Controls, AllControls };

struct WriterOptions {
    Keys keys = Keys::AsWritten;
    Layout layout = Layout::Compact;
    Escapes escapes = Escapes::Controls;
};

class Writer {
public:
    explicit Writer(WriterOptions options = {});

    Writer& begin_object();
    Writer& end_object();
    Writer& begin_array();
    Writer& end_array();
    // The key of the next value, inside an object.
    Writer& key(std::string_view key);

    Writer& null();
    Writer& boolean(bool b);
    Writer& string(std::string_view text);
    Writer& u64(std::uint64_t n);
    Writer& i64(std::int64_t n);
    // A 32-bit float in its shortest form that reads back, in the shorter of
    // plain and exponent notation, always with a fraction or an exponent:
    // 0.0, 0.25, 1e-5, 1e20. Not finite: null.
    Writer& f32(float x);
    // A double in its shortest form that reads back, plain from 1e-5 up to
    // 1e16 and with an exponent outside: 0.0, 100.0, 0.00001, 1e-7, 1e16.
    // Not finite: null.
    Writer& f64(double x);
    // A parsed value as it was read: numbers keep their text. With sorted
    // keys, the last of repeated keys is kept, as general readers do.
    Writer& value(const Value& v);

    Writer& value(std::string_view text) { return string(text); }
    Writer& value(const char* text) { return string(text); }
    Writer& value(const std::string& text) { return string(text); }
    Writer& value(bool b) { return boolean(b); }
    Writer& value(std::uint64_t n) { return u64(n); }
    Writer& value(std::uint32_t n) { return u64(n); }
    Writer& value(std::int64_t n) { return i64(n); }
    Writer& value(std::int32_t n) { return i64(n); }
    Writer& value(float x) { return f32(x); }
    Writer& value(double x) { return f64(x); }
    template <class T>
    Writer& value(const std::optional<T>& x) {
        return x ? value(*x) : null();
    }
    Writer& value(const std::vector<std::string>& texts);

    template <class T>
    Writer& member(std::string_view k, const T& x) {
        key(k);
        return value(x);
    }

    // The finished text (every object and array closed).
    std::string take();

private:
    struct Frame {
        bool object = false;
        std::size_t count = 0;
        // Sorted objects: each member's key and text, ordered at the end.
        std::vector<std::pair<std::string, std::string>> members;
    };
    std::string& out();
    void before_value();
    void newline(std::size_t depth, std::string& to);

    WriterOptions options_;
    std::string root_;
    std::vector<Frame> frames_;
};

// One JSON string literal of `text`, escaped as the writer does.
void append_quoted(std::string& out, std::string_view text, Escapes escapes = Escapes::Controls);
std::string quoted_text(std::string_view text, Escapes escapes = Escapes::Controls);

// `text` parsed and written again compactly with sorted keys; nullopt when it
// is no JSON text.
std::optional<std::string> sorted_compact(std::string_view text);

}  // namespace yat::json
