#include "yat_color_picker/config.h"

#include <array>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <system_error>

#include "common/json.h"
#include "platform/process_path.h"

namespace yat::picker {
namespace {

namespace fs = std::filesystem;
using json::RecordReader;
using json::Value;

// Each reader fills the fields given and leaves the others at their
// defaults; false on any fault.
bool read_text(const Value* v, std::string& out) {
    if (!v) return true;
    auto s = json::read_string(*v);
    if (!s) return false;
    out = std::move(*s);
    return true;
}

bool read_i32(const Value* v, std::int32_t& out) {
    if (!v) return true;
    auto n = json::read_signed(*v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(), "i32");
    if (!n) return false;
    out = static_cast<std::int32_t>(*n);
    return true;
}

template <std::size_t N>
std::optional<RecordReader> open_record(const Value& v, const std::array<std::string_view, N>& fields) {
    auto r = RecordReader::open(v, "a record", fields, json::UnknownKeys::SkipUnlessRepeated);
    if (!r) return std::nullopt;
    return std::move(*r);
}

bool read_labels(const Value* v, Labels& out) {
    if (!v) return true;
    static constexpr std::array<std::string_view, 12> fields{
        "current_color", "color_preview", "color_history", "hex", "red", "green",
        "blue", "rgb", "integer", "color_picker", "color_copy", "magnifier_tip"};
    auto r = open_record(*v, fields);
    if (!r) return false;
    std::string* targets[] = {&out.current_color, &out.color_preview, &out.color_history, &out.hex,
                              &out.red, &out.green, &out.blue, &out.rgb, &out.integer,
                              &out.color_picker, &out.color_copy, &out.magnifier_tip};
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (!read_text(r->get(fields[i]), *targets[i])) return false;
    return true;
}

// A given link starts from the values of a missing field, not from the
// default link it replaces.
bool read_link(const Value* v, Link& out) {
    if (!v) return true;
    static constexpr std::array<std::string_view, 3> fields{"text", "url", "color"};
    auto r = open_record(*v, fields);
    if (!r) return false;
    Link link;
    if (!read_text(r->get("text"), link.text) || !read_text(r->get("url"), link.url) ||
        !read_text(r->get("color"), link.color))
        return false;
    out = std::move(link);
    return true;
}

bool read_links(const Value* v, Links& out) {
    if (!v) return true;
    static constexpr std::array<std::string_view, 2> fields{"footer_left", "footer_right"};
    auto r = open_record(*v, fields);
    return r && read_link(r->get("footer_left"), out.footer_left) && read_link(r->get("footer_right"), out.footer_right);
}

bool exists_on_disk(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec) && !ec;
}

std::optional<std::string> read_whole_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    if (in.bad() || !out) return std::nullopt;
    return std::move(out).str();
}

}  // namespace

std::optional<Config> parse_picker_config(std::string_view text) {
    auto doc = json::parse(text);
    if (!doc) return std::nullopt;
    static constexpr std::array<std::string_view, 7> fields{
        "app_name", "window_width", "labels", "links", "select_color_url", "magnifier_size", "magnifier_zoom"};
    auto r = open_record(*doc, fields);
    if (!r) return std::nullopt;
    Config c;
    if (!read_text(r->get("app_name"), c.app_name) || !read_i32(r->get("window_width"), c.window_width) ||
        !read_labels(r->get("labels"), c.labels) || !read_links(r->get("links"), c.links) ||
        !read_text(r->get("select_color_url"), c.select_color_url) ||
        !read_i32(r->get("magnifier_size"), c.magnifier_size) || !read_i32(r->get("magnifier_zoom"), c.magnifier_zoom))
        return std::nullopt;
    return c;
}

std::optional<fs::path> picker_user_asset(const ConfigSearch& search) {
    if (!search.appdata) return std::nullopt;
    fs::path candidate = fs::path(*search.appdata) / "yat" / "user_asset";
    if (search.exists(candidate / "db" / "yat.db")) return candidate;
    if (!search.executable) return std::nullopt;
    // Three steps up from the executable: its folder, that folder's parent and
    // grandparent must all exist as path components.
    fs::path p = *search.executable;
    for (int step = 0; step < 3; ++step) {
        if (!p.has_relative_path() || p.parent_path() == p) return std::nullopt;
        p = p.parent_path();
    }
    return p / "user_asset";
}

fs::path picker_config_path(const ConfigSearch& search) {
    if (auto asset = picker_user_asset(search)) {
        fs::path first = *asset / "color_picker" / "config.json";
        if (search.exists(first)) return first;
    }
    if (search.executable && search.executable->has_relative_path() && search.executable->has_parent_path()) {
        fs::path second = search.executable->parent_path() / "config.json";
        if (search.exists(second)) return second;
    }
    return "config.json";
}

ConfigSearch process_config_search() {
    ConfigSearch search;
    if (const char* appdata = std::getenv("APPDATA")) search.appdata = appdata;
    if (auto exe = platform::executable_path()) search.executable = *exe;
    search.exists = exists_on_disk;
    return search;
}

Config load_picker_config() {
    auto text = read_whole_file(picker_config_path(process_config_search()));
    if (!text) return Config{};
    return parse_picker_config(*text).value_or(Config{});
}

}  // namespace yat::picker
