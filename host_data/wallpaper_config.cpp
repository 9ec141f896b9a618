/*
 * Turns the bytes of the configuration file into a typed record. The text passes through a UTF-8
 * check, a line scan that finds the JSON, and a JSON reader driven by field tables; the first
 * stage that fails ends the chain with its own kind of failure. Web items are read by a second
 * table, used from within the first. Comparing identifiers is a separate path that works on parsed
 * values and keeps integers apart from doubles.
 */
#include "host_data/wallpaper_config.h"

#include <charconv>
#include <cstdlib>
#include <map>
#include <utility>

#include "common/host_paths.h"
#include "common/json_record.h"
#include "common/text.h"
#include "platform/file.h"

namespace yat::host_data {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// A number as the configuration's JSON reader keeps it: integers that fit
// 64 bits as integers; fractions, exponents, "-0" and larger integers as doubles.
struct NumberIdentity {
    // Tells which fields count: when true, negative and magnitude; when false, real alone.
    bool integer = false;
    bool negative = false;
    std::uint64_t magnitude = 0;
    double real = 0;
};

// Expects the text of a parsed JSON number, so there is a first character to look at.
NumberIdentity number_identity(const std::string& text) {
    NumberIdentity n;
    bool plain = text.find_first_of(".eE") == std::string::npos;
    if (plain) {
        n.negative = text[0] == '-';
        const char* begin = text.data() + (n.negative ? 1 : 0);
        auto [p, ec] = std::from_chars(begin, text.data() + text.size(), n.magnitude);
        // A negative magnitude may reach 2^63, so -9223372036854775808 stays an integer and
        // -9223372036854775809 does not. Zero with a sign is turned away here, which sends "-0" to
        // the double branch.
        bool fits = ec == std::errc{} && (!n.negative || (n.magnitude != 0 && n.magnitude <= (1ULL << 63)));
        if (fits) {
            n.integer = true;
            return n;
        }
    }
    // The sign flag may still be set from above; json_equal does not look at it for a double.
    n.real = std::strtod(text.c_str(), nullptr);
    return n;
}

// Last value of each key, as a map of the configuration's JSON reader keeps them.
std::map<std::string_view, const json::Value*> members_by_key(const json::Value& v) {
    // Keys and values point into the given object, so the map must not outlive it.
    std::map<std::string_view, const json::Value*> out;
    for (const json::Member& m : v.members) out[m.key] = &m.value;
    return out;
}

std::string_view trim_line(std::string_view line) {
    // The order matters: the carriage return and the blanks go first, then byte-order marks,
    // however many. Blanks that follow a mark are not trimmed again.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim_white_space(line);
    while (line.substr(0, kByteOrderMark.size()) == kByteOrderMark) line.remove_prefix(kByteOrderMark.size());
    return line;
}

// An array record longer than its table is refused before any element is read.
Status within_length(const json::Value& v, std::string_view expected, std::size_t fields) {
    // Values of other kinds pass, as their refusal is left to the record reader. With two fields,
    // an array of three gives "invalid length 3, expected struct WebItem with 2 elements".
    if (v.kind != json::Kind::Array || v.items.size() <= fields) return ok_status();
    return make_error(json::at("invalid length " + std::to_string(v.items.size()) + ", expected " +
                                   std::string(expected) + " with " + std::to_string(fields) + " elements",
                               v.end),
                      ErrorKind::Invalid);
}

// Both keys are required; a missing `id` is named before a missing `path`.
struct WebItemFields {
    std::optional<std::string> path;
    // Set even when the key holds JSON null, which keeps a null id apart from an absent one.
    std::optional<json::Value> id;
};

Result<WebItem> read_web_item(const json::Value& v) {
    // Built on the first call and shared by all later items.
    static const json::Record<WebItemFields> record{
        "struct WebItem",
        json::UnknownKeys::SkipUnlessRepeated,
        {
            json::field("path", &WebItemFields::path,
                        [](const json::Value& x) -> Result<std::optional<std::string>> {
                            auto text = json::read_string(x);
                            if (!text) return text.failure();
                            return std::optional<std::string>(std::move(*text));
                        }),
            json::field("id", &WebItemFields::id,
                        [](const json::Value& x) -> Result<std::optional<json::Value>> { return std::optional(x); }),
        }};
    // Must come before the record is read, so that an overlong array is reported by its length and
    // not by a bad element.
    if (auto st = within_length(v, "struct WebItem", 2); !st) return st.failure();
    auto fields = record.read(v);
    if (!fields) return fields.failure();
    for (auto [given, name] : {std::pair{fields->id.has_value(), "id"}, std::pair{fields->path.has_value(), "path"}})
        if (!given) return make_error(json::at("missing field `" + std::string(name) + "`", v.end), ErrorKind::Invalid);
    // The loop above has shown that both values are set, so they can be moved out.
    return WebItem{std::move(*fields->path), std::move(*fields->id)};
}

}  // namespace

// Recurses through arrays and objects; differing kinds end the comparison at once, so 1 and "1"
// are never compared by text.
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
            // This is where 1 and 1.0 part: the first is held as an integer, the second as a
            // double.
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
            // Sizes are compared after repeated keys have been merged. With equal sizes, finding
            // each key of x in y is enough to show that the key sets match.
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

std::optional<std::string> find_config_value(std::string_view text) {
    bool in_config = false;
    std::size_t start = 0;
    // start may equal the size, which yields one last empty line after a final line break; the
    // step past the end then stops the loop.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = trim_line(text.substr(start, end - start));
        start = end + 1;
        if (line.empty()) continue;
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            // Each header sets the flag anew, so "[config2]" ends the section and a later
            // "[CONFIG]" opens it again.
            in_config = ascii_iequals(trim_white_space(line.substr(1, line.size() - 2)), "config");
            continue;
        }
        // Reading the first character relies on empty lines having been skipped above.
        if (!in_config || line.front() == '#' || line.front() == ';') continue;
        // Only the first equals sign splits the line, so JSON strings may contain more of them.
        std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        if (!ascii_iequals(trim_white_space(line.substr(0, eq)), "value")) continue;
        return std::string(trim_white_space(line.substr(eq + 1)));
    }
    return std::nullopt;
}

Result<WallpaperConfig> parse_wallpaper_config(std::string_view json_text) {
    auto parsed = json::parse(json_text);
    if (!parsed) return parsed.failure();
    // Accepts each kind of value, null included, for fields whose type is not restricted.
    auto any = [](const json::Value& v) -> Result<json::Value> { return v; };
    static const json::Record<WallpaperConfig> record{
        "struct WallpaperConfig",
        json::UnknownKeys::SkipUnlessRepeated,
        {
            json::field("screen_w", &WallpaperConfig::screen_w, any),
            json::field("screen_h", &WallpaperConfig::screen_h, any),
            json::field("change_time", &WallpaperConfig::change_time,
                        [](const json::Value& v) { return json::read_unsigned(v, UINT64_MAX, "u64"); }),
            json::field("web_list", &WallpaperConfig::web_list,
                        [](const json::Value& v) -> Result<std::vector<WebItem>> {
                            // A list of anything else is refused as read_string_list words it.
                            if (v.kind != json::Kind::Array) return json::read_string_list(v).failure();
                            std::vector<WebItem> items;
                            for (const json::Value& item : v.items) {
                                auto web_item = read_web_item(item);
                                // One bad item refuses the whole list, so no partly read list is
                                // returned.
                                if (!web_item) return web_item.failure();
                                items.push_back(std::move(*web_item));
                            }
                            return items;
                        }),
            json::field("now_web_id", &WallpaperConfig::now_web_id, any),
            json::field("play_mode", &WallpaperConfig::play_mode, json::integer<std::uint8_t>()),
            json::field("voice", &WallpaperConfig::voice, json::integer<std::int64_t>()),
        }};
    if (auto st = within_length(*parsed, "struct WallpaperConfig", 7); !st) return st.failure();
    return record.read(*parsed);
}

Result<WallpaperConfig, ConfigFailure> read_wallpaper_config(const std::filesystem::path& path) {
    using Kind = ConfigFailure::Kind;
    // Worked out before reading because each failure below carries it.
    const std::string shown = path_into_string(path);
    auto bytes = platform::read_file(path);
    if (!bytes) return ConfigFailure{Kind::Unreadable, shown, bytes.error()};
    // Covers the whole file, so a bad byte in another section or a comment also refuses it.
    if (!is_valid_utf8(*bytes)) return ConfigFailure{Kind::NotUtf8, shown, {}};
    auto value = find_config_value(*bytes);
    if (!value) return ConfigFailure{Kind::NoValue, shown, {}};
    auto config = parse_wallpaper_config(*value);
    if (!config) return ConfigFailure{Kind::BadJson, shown, config.error()};
    return std::move(*config);
}

}  // namespace yat::host_data
