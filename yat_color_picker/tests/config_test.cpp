/*
 * Fixes what settings the picker starts with and where it finds them: built-in defaults, JSON text
 * that overrides them, the choice of the config.json path, and the read from disk. A text is taken
 * or refused as a whole, so one bad value gives an empty result instead of a partly filled Config.
 * The path tests use a ConfigSearch whose exists function answers from a set of strings, so they
 * need no real folders. The last test does use real files, and there an unusable file must lead to
 * the defaults without holding up the start.
 */
#include "yat_color_picker/config.h"

#include <gtest/gtest.h>

#include "testing/planted_files.h"
#include "testing/temp_folder.h"

#include <functional>
#include <set>
#include <string>

namespace yat::picker {
namespace {

namespace fs = std::filesystem;

TEST(PickerConfig, DefaultsAreComplete) {
    const Config c;
    EXPECT_EQ(c.app_name, "雅特拾色器");
    EXPECT_EQ(c.window_width, 329);
    EXPECT_EQ(c.magnifier_size, 492);
    EXPECT_EQ(c.magnifier_zoom, 12);
    EXPECT_EQ(c.labels.hex, "16进制：");
    EXPECT_EQ(c.labels.rgb, "RGB:");
    EXPECT_EQ(c.labels.magnifier_tip.front(), ' ');
    EXPECT_EQ(c.links.footer_left.text, "官方网站");
    EXPECT_EQ(c.links.footer_right.text, "更多好玩");
    // The site's address without a path, the query right after the host.
    EXPECT_TRUE(c.links.footer_left.url.starts_with("https://"));
    EXPECT_EQ(c.links.footer_left.url.find('/', 8), std::string::npos);
    EXPECT_TRUE(c.links.footer_left.url.ends_with("?from=yat_color_picker.exe"));
    EXPECT_TRUE(c.links.footer_right.url.ends_with("/exe/more_fun.html?from=yat_color_picker.exe"));
    // The address must end in an open "color=" parameter, because the select link appends the
    // percent-encoded colour directly to it.
    EXPECT_TRUE(c.select_color_url.ends_with("/exe/select_color.html?from=yat_color_picker.exe&color="));
}

struct ParseCase {
    std::string text;
    std::function<bool(const Config&)> holds;  // null: refused as a whole
};

TEST(PickerConfig, ReadingTable) {
    // An object overrides by key and a list by position: ["T", 500] sets app_name and window_width
    // and leaves magnifier_zoom at 12. Unknown keys are skipped, yet a key given twice is refused
    // even when it is unknown. Integers must be written as such and fit 32 bits: -2147483648
    // passes, while 2147483648, 400.0 and 4e2 do not.
    const ParseCase cases[] = {
        {"{}", [](const Config& c) { return c.app_name == "雅特拾色器" && c.window_width == 329; }},
        {" \r\n\t{} \n", [](const Config& c) { return c.window_width == 329; }},
        {R"({"window_width": 400})", [](const Config& c) { return c.window_width == 400 && c.app_name == "雅特拾色器"; }},
        {R"({"window_width": -2147483648})", [](const Config& c) { return c.window_width == INT32_MIN; }},
        {R"({"labels": {"hex": "H"}})", [](const Config& c) { return c.labels.hex == "H" && c.labels.red == "R："; }},
        {R"({"links": {"footer_right": {"url": "https://x.test/"}}})",
         [](const Config& c) {
             // A link object that is present starts from the general link defaults, so a
             // footer_right with just a url shows 官方网站 and not its usual 更多好玩.
             return c.links.footer_left.text == "官方网站" && c.links.footer_left.url == Config{}.links.footer_left.url &&
                    c.links.footer_right.text == "官方网站" && c.links.footer_right.url == "https://x.test/" &&
                    c.links.footer_right.color == "#555555";
         }},
        {R"(["T", 500])", [](const Config& c) { return c.app_name == "T" && c.window_width == 500 && c.magnifier_zoom == 12; }},
        {R"({"links": [["L", "https://l.test"]]})",
         [](const Config& c) { return c.links.footer_left.text == "L" && c.links.footer_left.color == "#555555" && c.links.footer_right.text == "更多好玩"; }},
        {R"({"x": [1, {"y": 2}], "labels": {"zz": null}, "window_width": 1})", [](const Config& c) { return c.window_width == 1; }},
        {R"({"app_name": "\u96c5 \"q\""})", [](const Config& c) { return c.app_name == "雅 \"q\""; }},
        // Refused: every default.
        {"", nullptr},
        {"\xEF\xBB\xBF{}", nullptr},
        {"{} x", nullptr},
        {"{\"app_name\": \"\xC3\x28\"}", nullptr},
        {R"({"window_width": 400.0})", nullptr},
        {R"({"window_width": 4e2})", nullptr},
        {R"({"window_width": "400"})", nullptr},
        {R"({"window_width": null})", nullptr},
        {R"({"window_width": 2147483648})", nullptr},
        {R"({"magnifier_zoom": -2147483649})", nullptr},
        {R"({"app_name": null})", nullptr},
        {R"({"window_width": 1, "window_width": 2})", nullptr},
        {R"({"labels": {"hex": "a", "hex": "b"}})", nullptr},
        {R"({"links": {"footer_left": {}, "footer_left": {}}})", nullptr},
        {R"({"links": {"footer_left": {"url": "a", "url": "b"}}})", nullptr},
        {R"({"x": 1, "x": 2})", nullptr},
        {R"(["a", 1, {}, {}, "u", 1, 1, 1])", nullptr},
        {R"({"links": {"footer_left": ["a", "b", "c", "d"]}})", nullptr},
        {R"({"labels": "hex"})", nullptr},
        {"[]", [](const Config& c) { return c.app_name == "雅特拾色器"; }},
        {"5", nullptr},
    };
    for (const auto& c : cases) {
        auto parsed = parse_picker_config(c.text);
        if (c.holds) {
            ASSERT_TRUE(parsed.has_value()) << c.text;
            EXPECT_TRUE(c.holds(*parsed)) << c.text;
        } else {
            EXPECT_FALSE(parsed.has_value()) << c.text;
        }
    }
}

// A file system that holds exactly the listed paths (files or folders).
ConfigSearch search_with(std::optional<std::string> appdata, std::optional<fs::path> exe, std::set<std::string> present) {
    ConfigSearch s;
    s.appdata = std::move(appdata);
    s.executable = std::move(exe);
    // The set is captured by value because the function outlives this call. Paths are compared as
    // plain strings, so a candidate has to be spelled exactly as in the table.
    s.exists = [present](const fs::path& p) { return present.count(p.string()) > 0; };
    return s;
}

TEST(PickerConfig, SearchOrderTable) {
    struct Case {
        const char* what;
        ConfigSearch search;
        fs::path expected;
    };
    // With APPDATA set, user_asset comes from the yat folder there if the database exists,
    // otherwise from three steps above the executable: /a/b/c/picker gives /a/b/c, /a/b, /a. Next
    // comes config.json beside the executable, and last the bare relative name, returned without
    // having to exist.
    const Case cases[] = {
        {"database under APPDATA (a folder counts too)",
         search_with("/ad", fs::path("/a/b/c/picker"),
                     {"/ad/yat/user_asset/db/yat.db", "/ad/yat/user_asset/color_picker/config.json", "/a/b/c/config.json"}),
         "/ad/yat/user_asset/color_picker/config.json"},
        {"no database: three steps up from the executable",
         search_with("/ad", fs::path("/a/b/c/picker"), {"/a/user_asset/color_picker/config.json", "/a/b/c/config.json"}),
         "/a/user_asset/color_picker/config.json"},
        {"APPDATA unset: nothing under user_asset is looked at",
         search_with(std::nullopt, fs::path("/a/b/c/picker"), {"/a/user_asset/color_picker/config.json", "/a/b/c/config.json"}),
         "/a/b/c/config.json"},
        {"executable near the root: no first candidate",
         search_with("/ad", fs::path("/picker"), {"/user_asset/color_picker/config.json", "/config.json"}), "/config.json"},
        {"nothing found: the current directory's file",
         search_with("/ad", fs::path("/a/b/c/picker"), {}), "config.json"},
        {"no executable path", search_with(std::nullopt, std::nullopt, {"/config.json"}), "config.json"},
        {"relative APPDATA", search_with("rel", fs::path("/a/b/c/picker"), {"rel/yat/user_asset/db/yat.db", "rel/yat/user_asset/color_picker/config.json"}),
         "rel/yat/user_asset/color_picker/config.json"},
    };
    for (const auto& c : cases) EXPECT_EQ(picker_config_path(c.search), c.expected) << c.what;

    // Three steps up from /a/b/picker are /a/b, /a and /, which still works; /b/picker reaches /
    // after two and has no third, so the result is empty.
    EXPECT_EQ(picker_user_asset(search_with("/ad", fs::path("/a/b/picker"), {})), fs::path("/user_asset"));
    EXPECT_EQ(picker_user_asset(search_with("/ad", fs::path("/b/picker"), {})), std::nullopt);
    EXPECT_EQ(picker_user_asset(search_with(std::nullopt, fs::path("/a/b/c/picker"), {})), std::nullopt);
}

TEST(PickerConfig, PlantedFilesGiveTheDefaultsAtOnce) {
    yat::testkit::TempFolder dir{"picker-config"};
    const fs::path path = dir / "config.json";
    // The temporary stream closes at the end of the statement, so the text is written out before
    // the read below.
    std::ofstream(path) << R"({"window_width": 400})";
    // Proves that path and text are good, so the defaults seen in the loop come from the kind of
    // file planted.
    EXPECT_EQ(read_picker_config(path).window_width, 400);
    for (auto kind : yat::testkit::kEveryPlanted) {
        yat::testkit::plant(kind, path, R"({"window_width": 400})");
        auto config = yat::testkit::without_blocking(path, [&] { return read_picker_config(path); });
        ASSERT_TRUE(config) << planted_name(kind) << " blocked the start";
        EXPECT_EQ(config->window_width, 329) << planted_name(kind);
    }
}

}  // namespace
}  // namespace yat::picker
