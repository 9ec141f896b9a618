/*
 * Reads a wallpaper configuration that is stored as JSON inside an INI-style text file. The file's
 * bytes are loaded and checked as UTF-8, the value entry of the config section is picked out, and
 * its text is parsed into a WallpaperConfig. Each step returns its failure as a Result, and the
 * outermost reader adds the path to the message. Some fields are kept as raw JSON values, and
 * json_equal compares such values by meaning instead of by spelling.
 */
#include "common/host_data/wallpaper_config.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "common/text.h"

namespace yat::host_data {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// A number as the configuration's JSON reader keeps it: integers that fit
// 64 bits as integers; fractions, exponents, "-0" and larger integers as doubles.
struct NumberIdentity {
    // Selects which of the other fields count: negative and magnitude when true, real when false.
    bool integer = false;
    bool negative = false;
    std::uint64_t magnitude = 0;
    double real = 0;
};

// "1" becomes an integer and "1.0" a double, so the two never compare equal. A number that does
// not fit falls through to strtod.
NumberIdentity number_identity(const std::string& text) {
    NumberIdentity n;
    bool plain = text.find_first_of(".eE") == std::string::npos;
    if (plain) {
        n.negative = text[0] == '-';
        const char* begin = text.data() + (n.negative ? 1 : 0);
        auto [p, ec] = std::from_chars(begin, text.data() + text.size(), n.magnitude);
        // A negative magnitude may reach 2^63, the size of the lowest signed 64-bit value:
        // -9223372036854775808 stays an integer, -9223372036854775809 becomes a double. Zero with
        // a minus sign is turned away here to become a double.
        bool fits = ec == std::errc{} && (!n.negative || (n.magnitude != 0 && n.magnitude <= (1ULL << 63)));
        if (fits) {
            n.integer = true;
            return n;
        }
    }
    n.real = std::strtod(text.c_str(), nullptr);
    return n;
}

// Last value of each key, as a map of the configuration's JSON reader keeps them.
std::map<std::string_view, const json::Value*> members_by_key(const json::Value& v) {
    std::map<std::string_view, const json::Value*> out;
    // Assignment lets a later duplicate replace an earlier one. Keys and pointers refer into v, so
    // the map must not outlive it.
    for (const json::Member& m : v.members) out[m.key] = &m.value;
    return out;
}

// Byte order marks are dropped at the start of any line, not just the first, and repeated ones are
// dropped too. Otherwise a marked "[config]" would not begin with its bracket.
std::string_view trim_line(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim_white_space(line);
    while (line.substr(0, kByteOrderMark.size()) == kByteOrderMark) line.remove_prefix(kByteOrderMark.size());
    return line;
}

// With both keys absent, the error names id, as it is checked first. The id may be any JSON value,
// while path must be a string.
Result<WebItem> read_web_item(const json::Value& v) {
    static constexpr std::string_view fields[] = {"path", "id"};
    auto reader = json::RecordReader::open(v, "struct WebItem", fields, json::UnknownKeys::Skip);
    if (!reader) return Error{reader.error()};
    const json::Value* id = reader->get("id");
    if (!id) return reader->missing("id");
    const json::Value* path = reader->get("path");
    if (!path) return reader->missing("path");
    auto text = json::read_string(*path);
    if (!text) return Error{text.error()};
    return WebItem{std::move(text.value()), *id};
}

std::string path_text(const std::filesystem::path& path) { return utf8_lossy(path.string()); }

}  // namespace

// Array order matters, member order does not. Of duplicate keys the last counts, so {"a":1,"a":2}
// equals {"a":2}.
bool json_equal(const json::Value& a, const json::Value& b) {
    if (a.kind != b.kind) return false;
    switch (a.kind) {
        case json::Kind::Null:
            return true;
        case json::Kind::Bool:
            return a.boolean == b.boolean;
        case json::Kind::String:
            return a.text == b.text;
        case json::Kind::Number: {
            NumberIdentity x = number_identity(a.text);
            NumberIdentity y = number_identity(b.text);
            if (x.integer != y.integer) return false;
            if (x.integer) return x.negative == y.negative && x.magnitude == y.magnitude;
            return x.real == y.real;
        }
        case json::Kind::Array:
            if (a.items.size() != b.items.size()) return false;
            for (std::size_t i = 0; i < a.items.size(); ++i)
                if (!json_equal(a.items[i], b.items[i])) return false;
            return true;
        case json::Kind::Object: {
            auto x = members_by_key(a);
            auto y = members_by_key(b);
            if (x.size() != y.size()) return false;
            for (const auto& [key, value] : x) {
                auto it = y.find(key);
                if (it == y.end() || !json_equal(*value, *it->second)) return false;
            }
            return true;
        }
    }
    return false;
}

// Returns the first value entry found in a config section, with names matched in any ASCII case.
// An entry with nothing after the "=" gives an empty string, which differs from nullopt for no
// entry at all.
std::optional<std::string> find_config_value(std::string_view text) {
    bool in_config = false;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = trim_line(text.substr(start, end - start));
        // For the last line, end is text.size(), so start passes the size and the loop ends.
        start = end + 1;
        if (line.empty()) continue;
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            // Any other section header switches the flag off, so a value key in another section is
            // ignored.
            in_config = ascii_iequals(trim_white_space(line.substr(1, line.size() - 2)), "config");
            continue;
        }
        if (!in_config || line.front() == '#' || line.front() == ';') continue;
        // The first "=" splits the line, so further ones inside the JSON stay part of the value.
        std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        if (!ascii_iequals(trim_white_space(line.substr(0, eq)), "value")) continue;
        return std::string(trim_white_space(line.substr(eq + 1)));
    }
    return std::nullopt;
}

// An absent key leaves its field at the default, and the first bad field ends the parse with its
// error. The screen sizes and now_web_id are copied without a type check.
Result<WallpaperConfig> parse_wallpaper_config(std::string_view json_text) {
    auto parsed = json::parse(json_text);
    if (!parsed) return Error{parsed.error()};
    static constexpr std::string_view fields[] = {"screen_w",   "screen_h",  "change_time", "web_list",
                                                  "now_web_id", "play_mode", "voice"};
    auto reader = json::RecordReader::open(*parsed, "struct WallpaperConfig", fields, json::UnknownKeys::Skip);
    if (!reader) return Error{reader.error()};
    WallpaperConfig config;
    if (const json::Value* v = reader->get("screen_w")) config.screen_w = *v;
    if (const json::Value* v = reader->get("screen_h")) config.screen_h = *v;
    if (const json::Value* v = reader->get("change_time")) {
        auto n = json::read_unsigned(*v, UINT64_MAX, "u64");
        if (!n) return Error{n.error()};
        config.change_time = *n;
    }
    if (const json::Value* v = reader->get("web_list")) {
        if (v->kind != json::Kind::Array) {
            auto refused = json::read_string_list(*v);  // words the type error
            return Error{refused.error()};
        }
        for (const json::Value& item : v->items) {
            auto web_item = read_web_item(item);
            if (!web_item) return Error{web_item.error()};
            config.web_list.push_back(std::move(web_item.value()));
        }
    }
    if (const json::Value* v = reader->get("now_web_id")) config.now_web_id = *v;
    if (const json::Value* v = reader->get("play_mode")) {
        // The limit of 255 makes the later cast to eight bits lossless; 256 is out of range.
        auto n = json::read_unsigned(*v, 255, "u8");
        if (!n) return Error{n.error()};
        config.play_mode = static_cast<std::uint8_t>(*n);
    }
    if (const json::Value* v = reader->get("voice")) {
        auto n = json::read_signed(*v, INT64_MIN, INT64_MAX, "i64");
        if (!n) return Error{n.error()};
        config.voice = *n;
    }
    return config;
}

Result<std::string> read_file_bytes(const std::filesystem::path& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        // Saved at once, because building the message could change errno.
        int code = errno;
        return make_error(std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")");
    }
    std::string bytes;
    char buffer[65536];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
    // fread returns 0 both at the end of the file and on an error, so ferror tells them apart.
    // errno is taken before fclose, which may overwrite it; after a read error the bytes gathered
    // so far are discarded.
    int code = std::ferror(f) ? errno : 0;
    std::fclose(f);
    if (code != 0) return make_error(std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")");
    return bytes;
}

Result<WallpaperConfig> read_wallpaper_config(const std::filesystem::path& path) {
    const std::string shown = path_text(path);
    auto bytes = read_file_bytes(path);
    if (!bytes) return make_error("读取配置文件失败 " + shown + "：" + bytes.error());
    // The whole file is checked, so a bad byte outside the config section also refuses it.
    if (!is_valid_utf8(*bytes)) return make_error("读取配置文件失败 " + shown + "：stream did not contain valid UTF-8");
    auto value = find_config_value(*bytes);
    if (!value) return make_error("配置文件缺少 [config] value：" + shown);
    auto config = parse_wallpaper_config(*value);
    if (!config) return make_error("解析配置 JSON 失败 " + shown + "：" + config.error());
    return config;
}

}  // namespace yat::host_data
