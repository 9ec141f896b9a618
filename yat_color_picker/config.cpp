/*
 * Finds the picker's config.json, reads it and turns it into a Config. load_picker_config chains
 * the steps: process_config_search gathers the inputs, picker_config_path chooses a file, and
 * read_picker_config parses it through the records below. The search works only on the
 * ConfigSearch it is given, so it can run on made-up paths and a made-up existence test. A file
 * that cannot be read or parsed ends in a default Config, not in an error.
 */
#include "yat_color_picker/config.h"

#include <system_error>

#include "common/host_paths.h"
#include "common/json_record.h"
#include "platform/file.h"
#include "platform/process_path.h"

namespace yat::picker {
namespace {

namespace fs = std::filesystem;

// The key strings are the names used in the JSON file, and each is tied to its member by pointer.
// Renaming a member is harmless to existing files; changing a string is not.
const json::Record<Labels> kLabels{"struct Labels",
                                   json::UnknownKeys::SkipUnlessRepeated,
                                   {
                                       json::field("current_color", &Labels::current_color),
                                       json::field("color_preview", &Labels::color_preview),
                                       json::field("color_history", &Labels::color_history),
                                       json::field("hex", &Labels::hex),
                                       json::field("red", &Labels::red),
                                       json::field("green", &Labels::green),
                                       json::field("blue", &Labels::blue),
                                       json::field("rgb", &Labels::rgb),
                                       json::field("integer", &Labels::integer),
                                       json::field("color_picker", &Labels::color_picker),
                                       json::field("color_copy", &Labels::color_copy),
                                       json::field("magnifier_tip", &Labels::magnifier_tip),
                                   }};

// A given link starts from the values of a missing field, not from the
// default link it replaces: a nested record is read over a fresh Link.
const json::Record<Link> kLink{"struct Link",
                               json::UnknownKeys::SkipUnlessRepeated,
                               {
                                   json::field("text", &Link::text),
                                   json::field("url", &Link::url),
                                   json::field("color", &Link::color),
                               }};

const json::Record<Links> kLinks{"struct Links",
                                 json::UnknownKeys::SkipUnlessRepeated,
                                 {
                                     json::field("footer_left", &Links::footer_left, kLink),
                                     json::field("footer_right", &Links::footer_right, kLink),
                                 }};

// Nested records are defined above the ones that use them, because objects at namespace scope in
// one file are initialized in order of definition. Moving kConfig above kLabels or kLinks would
// break that.
const json::Record<Config> kConfig{"struct Config",
                                   json::UnknownKeys::SkipUnlessRepeated,
                                   {
                                       json::field("app_name", &Config::app_name),
                                       json::field("window_width", &Config::window_width),
                                       json::field("labels", &Config::labels, kLabels),
                                       json::field("links", &Config::links, kLinks),
                                       json::field("select_color_url", &Config::select_color_url),
                                       json::field("magnifier_size", &Config::magnifier_size),
                                       json::field("magnifier_zoom", &Config::magnifier_zoom),
                                   }};

bool exists_on_disk(const fs::path& p) {
    std::error_code ec;
    // The error_code overload reports a failed lookup through `ec` instead of throwing, and such a
    // path counts as absent.
    return fs::exists(p, ec) && !ec;
}

}  // namespace

std::optional<Config> parse_picker_config(std::string_view text) {
    auto c = kConfig.parse(text);
    if (!c) return std::nullopt;
    return std::move(*c);
}

// The user's application data folder wins only when it holds db/yat.db; otherwise the folder comes
// from the host root of the executable. Without `appdata` the result is empty even if the
// executable is known.
std::optional<fs::path> picker_user_asset(const ConfigSearch& search) {
    if (!search.appdata) return std::nullopt;
    fs::path candidate = path_of_text(*search.appdata) / "yat" / "user_asset";
    if (search.exists(candidate / "db" / "yat.db")) return candidate;
    if (!search.executable) return std::nullopt;
    auto root = host_root_of(*search.executable);
    if (!root) return std::nullopt;
    // This folder is not checked for existence here; picker_config_path tests the config file
    // inside it.
    return *root / "user_asset";
}

// Tries the asset folder, then the folder of the executable, and takes the first config.json that
// exists.
fs::path picker_config_path(const ConfigSearch& search) {
    if (auto asset = picker_user_asset(search)) {
        fs::path first = *asset / "color_picker" / "config.json";
        if (search.exists(first)) return first;
    }
    // A path that is only a root, or a bare file name without a folder, gives no directory to look
    // in and is passed over.
    if (search.executable && search.executable->has_relative_path() && search.executable->has_parent_path()) {
        fs::path second = search.executable->parent_path() / "config.json";
        if (search.exists(second)) return second;
    }
    // The last choice is relative to the working directory and is returned unchecked. If no such
    // file is there, read_picker_config falls back to defaults.
    return "config.json";
}

ConfigSearch process_config_search() {
    ConfigSearch search;
    search.appdata = process_environment()("APPDATA");
    // If the path of the executable cannot be found, the field stays unset and the steps that
    // depend on it are skipped.
    if (auto exe = platform::executable_path()) search.executable = *exe;
    // The search functions call `exists` without testing it, so a ConfigSearch built elsewhere
    // must set it too.
    search.exists = exists_on_disk;
    return search;
}

Config read_picker_config(const fs::path& path) {
    auto text = platform::read_file(path);
    if (!text) return Config{};
    // Text that does not parse gives the defaults as a whole; no fields read before the error are
    // kept.
    return parse_picker_config(*text).value_or(Config{});
}

// Nothing is cached: each call searches and reads again, so two calls can differ if the file
// changes in between.
Config load_picker_config() { return read_picker_config(picker_config_path(process_config_search())); }

}  // namespace yat::picker
