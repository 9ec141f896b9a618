// Reading img_config.ini: its own line rules and its lenient fields.
#include <gtest/gtest.h>

#include "yat_dynamic_wallpaper_img/img_config.h"

using yat::img::parse_img_config;

namespace {

// Each case is a whole file text, and `error` only has to occur somewhere in the reported message,
// so wording around it may change without breaking the test.
TEST(ImgConfig, LineRulesAndErrors) {
    struct Case {
        std::string file;
        std::string error;  // empty: read
    };
    const Case cases[] = {
        {"\xEF\xBB\xBF\xEF\xBB\xBF[ Config ]\r\nVALUE = {}\r\n", ""},
        {"[config]\n\xEF\xBB\xBFvalue={}", "missing [config] value"},  // only the file's start loses marks
        {"[config]\nvalue={}\nvalue=5", ""},  // the first value line wins
        {"[config]\nvalue=\nvalue={}", "line 1"},
        {"[config]\n[config2]\nvalue={}", "missing [config] value"},
        {"value={}\n[other]\nvalue={}", "missing [config] value"},
        {"[config]\nvalue=[1]", "config value must be a JSON object"},
        {"[config]\nvalue={} x", "line 1"},
    };
    for (const Case& c : cases) {
        auto config = parse_img_config(c.file);
        if (c.error.empty()) {
            EXPECT_TRUE(config.ok()) << c.file << ": " << config.error();
        } else {
            // ASSERT ends the test here, so error() is not asked of a result that was read.
            ASSERT_FALSE(config.ok()) << c.file;
            EXPECT_NE(config.error().find(c.error), std::string::npos) << c.file << ": " << config.error();
        }
    }
}

TEST(ImgConfig, FieldsFallBackInsteadOfFailing) {
    struct Case {
        const char* json;
        int play_mode;
        std::uint64_t change_time;
    };
    // 0 and 120 are the fallbacks, and each field falls back on its own. `6e1` equals 60 yet gives
    // 120, a leading plus is accepted in text, and 18446744073709551615 is kept as UINT64_MAX
    // while one more is out of range.
    const Case cases[] = {
        {R"({})", 0, 120},
        {R"({"play_mode":2,"change_time":1})", 2, 1},
        {R"({"play_mode":3,"change_time":0})", 0, 120},
        {R"({"play_mode":-1,"change_time":-5})", 0, 120},
        {R"({"play_mode":1.5,"change_time":6e1})", 0, 120},
        {R"({"play_mode":" 1","change_time":"1a"})", 0, 120},
        {R"({"play_mode":"+2","change_time":"+30"})", 2, 30},
        {R"({"play_mode":"+","change_time":"-"})", 0, 120},
        {R"({"play_mode":true,"change_time":null})", 0, 120},
        {R"({"play_mode":18446744073709551616,"change_time":"18446744073709551615"})", 0, UINT64_MAX},
    };
    for (const Case& c : cases) {
        auto config = parse_img_config(std::string("[config]\nvalue=") + c.json);
        ASSERT_TRUE(config.ok()) << c.json << ": " << config.error();
        EXPECT_EQ(config->play_mode, c.play_mode) << c.json;
        EXPECT_EQ(config->change_time, c.change_time) << c.json;
    }
    // Only `false` and the exact text "false" clear a favourite flag; "False" and 0 leave it set.
    // Items of the list that are not text are dropped, and blanks in text fields stay.
    auto flags = parse_img_config(
        R"([config]
value={"play_fav0":false,"play_fav1":"false","play_fav2":"False","play_fav3":0,"img_dir_list":["a",1,"b"],"now_img_path":5,"update_type":" next ","update_content":"c"})");
    ASSERT_TRUE(flags.ok()) << flags.error();
    EXPECT_FALSE(flags->play_fav[0]);
    EXPECT_FALSE(flags->play_fav[1]);
    EXPECT_TRUE(flags->play_fav[2]);
    EXPECT_TRUE(flags->play_fav[3]);
    EXPECT_EQ(flags->img_dir_list, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(flags->now_img_path, "");
    EXPECT_EQ(flags->update_type, " next ");
    EXPECT_EQ(flags->update_content, "c");
}

}  // namespace
