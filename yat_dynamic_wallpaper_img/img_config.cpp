/*
 * Turns INI-style text into an ImgConfig: the bytes are read and checked as UTF-8, the value of
 * one line is located, that value is parsed as JSON, and each field is then picked out with its
 * own fallback. An unreadable file, bad encoding, a missing value, broken JSON and a top level
 * that is no object end in an error; a field of the wrong type does not. The line finder returns a
 * view into the caller's text and the key lookup a pointer into the parsed object, so neither
 * result may outlive its source.
 */
#include "yat_dynamic_wallpaper_img/img_config.h"

#include <charconv>
#include <optional>

#include "host_data/wallpaper_config.h"
#include "common/json.h"
#include "common/text.h"
#include "platform/file.h"

namespace yat::img {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The first `value` line of [config]: unlike the web wallpaper's file there
// are no comments and a byte-order mark is skipped only at the file's start.
std::optional<std::string_view> config_value(std::string_view text) {
    while (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) text.remove_prefix(kByteOrderMark.size());
    bool in_config = false;
    std::size_t start = 0;
    // After the first round start is at least 1, so the second condition gives an empty text one
    // round only, which the break at the bottom ends.
    while (start < text.size() || start == 0) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = trim_white_space(line);
        if (!line.empty() && line.front() == '[' && line.back() == ']' && line.size() >= 2) {
            // A header of another name switches the section off again, and a second [config]
            // switches it back on.
            in_config = ascii_iequals(trim_white_space(line.substr(1, line.size() - 2)), "config");
        } else if (in_config) {
            // The first '=' splits the line, so one inside the JSON stays in the value; a line
            // without any is passed over.
            std::size_t eq = line.find('=');
            if (eq != std::string_view::npos && ascii_iequals(trim_white_space(line.substr(0, eq)), "value")) {
                return trim_white_space(line.substr(eq + 1));
            }
        }
        if (end == text.size()) break;
    }
    return std::nullopt;
}

// The last value of a key, as a JSON map keeps it.
const json::Value* member(const json::Value& object, std::string_view key) {
    const json::Value* found = nullptr;
    for (const json::Member& m : object.members)
        if (m.key == key) found = &m.value;
    return found;
}

// A non-negative integer written without fraction or exponent, or a text of
// decimal digits with at most one leading "+"; either fitting 64 bits.
std::optional<std::uint64_t> lenient_unsigned(const json::Value* v) {
    // "+5" gives 5, while 5.0, 5e0, -5 and "++5" give nothing, as does 18446744073709551616, one
    // past the largest 64-bit value, which from_chars reports as out of range.
    if (!v) return std::nullopt;
    std::string_view digits;
    if (v->kind == json::Kind::Number) {
        if (v->text.find_first_of(".eE-") != std::string::npos) return std::nullopt;
        digits = v->text;
    } else if (v->kind == json::Kind::String) {
        digits = v->text;
        if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
        if (digits.empty()) return std::nullopt;
        for (char c : digits)
            if (!is_ascii_digit(c)) return std::nullopt;
    } else {
        return std::nullopt;
    }
    std::uint64_t n = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec != std::errc{} || p != digits.data() + digits.size()) return std::nullopt;
    return n;
}

std::string text_or_empty(const json::Value* v) {
    return v && v->kind == json::Kind::String ? v->text : std::string();
}

bool flag(const json::Value* v) {
    // Only a JSON false or the exact text "false" turns a flag off; an absent key, null, 0 and
    // "False" leave it on.
    if (!v) return true;
    if (v->kind == json::Kind::Bool) return v->boolean;
    if (v->kind == json::Kind::String) return v->text != "false";
    return true;
}

}  // namespace

Result<ImgConfig> parse_img_config(std::string_view text) {
    auto value = config_value(text);
    if (!value) return make_error("missing [config] value");
    // The value ended at its line break, so the JSON object has to stand on a single line.
    auto parsed = json::parse(*value);
    if (!parsed) return Error{parsed.error()};
    if (parsed->kind != json::Kind::Object) return make_error("config value must be a JSON object");
    const json::Value& o = *parsed;
    ImgConfig c;
    auto mode = lenient_unsigned(member(o, "play_mode"));
    // The range is checked before the narrowing cast, which would turn 257 into 1.
    c.play_mode = mode && *mode < 3 ? static_cast<std::uint8_t>(*mode) : 0;
    if (const json::Value* list = member(o, "img_dir_list"); list && list->kind == json::Kind::Array) {
        for (const json::Value& item : list->items)
            if (item.kind == json::Kind::String) c.img_dir_list.push_back(item.text);
    }
    c.now_img_path = text_or_empty(member(o, "now_img_path"));
    auto seconds = lenient_unsigned(member(o, "change_time"));
    c.change_time = seconds && *seconds > 0 ? *seconds : 120;
    const char* flags[] = {"play_fav0", "play_fav1", "play_fav2", "play_fav3"};
    for (int i = 0; i < 4; ++i) c.play_fav[i] = flag(member(o, flags[i]));
    c.update_type = text_or_empty(member(o, "update_type"));
    c.update_content = text_or_empty(member(o, "update_content"));
    return c;
}

Result<ImgConfig> read_img_config(const std::filesystem::path& path) {
    auto bytes = platform::read_file(path);
    if (!bytes) return Error{bytes.error()};
    if (!is_valid_utf8(*bytes)) return make_error("stream did not contain valid UTF-8");
    return parse_img_config(*bytes);
}

}  // namespace yat::img
