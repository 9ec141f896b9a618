// The wallpaper configuration file: its lines, its JSON record and its errors.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "host_data/wallpaper_config.h"
#include "testing/planted_files.h"

namespace fs = std::filesystem;
using namespace yat::host_data;

namespace {

// A std::string rather than a literal, so that rows can join it to literals with +.
const std::string kBom = "\xEF\xBB\xBF";

// Rows are whole files, and a result of nothing differs from an empty string: "value=" is a found
// value that happens to be empty. In the row with a mark and a blank before the header, the blank
// is shielded from trimming by the mark, so the line starts with a space, is no header, and the
// value below it lies outside any section.
TEST(ConfigValueLine, FindsTheFirstValueLineInsideAConfigSection) {
    struct Case {
        const char* what;
        std::string file;
        std::optional<std::string> value;
    };
    const Case cases[] = {
        {"minimal", "[config]\nvalue={}", "{}"},
        {"header spacing and case, key case", "[ Config ]\r\n VALUE = {\"a\":1} \r\n", "{\"a\":1}"},
        {"byte-order mark at the start", kBom + "[config]\nvalue=1", "1"},
        {"byte-order mark on a line", "[config]\n" + kBom + "value=2", "2"},
        {"mark and blank before a header", kBom + " [config]\nvalue=3", std::nullopt},
        {"value before the first header", "value={}\n[config]\n", std::nullopt},
        {"other section", "[other]\nvalue={}\n", std::nullopt},
        {"comments", "[config]\n#value=1\n;value=2\nvalue=3", "3"},
        {"word without equals skipped", "[config]\nvalue\nvalue=4", "4"},
        {"empty value wins", "[config]\nvalue=\nvalue={}", ""},
        {"text after a second equals kept", "[config]\nvalue={}=x", "{}=x"},
        {"second config section", "[config]\nother=1\n[x]\nvalue=1\n[CONFIG]\nvalue=5\nvalue=6", "5"},
        {"a header closes the section", "[config]\n[config2]\nvalue=1", std::nullopt},
        {"empty file", "", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(find_config_value(c.file), c.value) << c.what;
}

// Pins the values a consumer sees when the host wrote none of the keys; an identifier that was not
// given reads as JSON null.
TEST(WallpaperConfigRecord, EmptyObjectGivesTheDefaults) {
    auto config = parse_wallpaper_config("{}");
    ASSERT_TRUE(config.ok()) << config.error();
    EXPECT_EQ(config->change_time, 60u);
    EXPECT_TRUE(config->web_list.empty());
    EXPECT_TRUE(config->now_web_id.is_null());
    EXPECT_EQ(config->play_mode, 0);
    EXPECT_EQ(config->voice, 0);
}

// Numbers sit at the limits of their types: the largest 64-bit unsigned value, 255 for eight bits
// and the smallest signed 64-bit value. Unknown keys that occur once are passed over, in the
// record and in a web item alike.
TEST(WallpaperConfigRecord, ReadsEveryFormItAccepts) {
    // The two web items use both accepted forms: an object with its keys in any order, and an
    // array holding the path and then the id.
    auto config = parse_wallpaper_config(
        R"({"screen_w":1920,"change_time":18446744073709551615,"web_list":[{"path":"a","id":null,"x":1},["b",{"k":[1]}]],)"
        R"("now_web_id":"1","play_mode":255,"voice":-9223372036854775808,"extra":{},"other":[]})");
    ASSERT_TRUE(config.ok()) << config.error();
    EXPECT_EQ(config->screen_w.text, "1920");
    EXPECT_EQ(config->change_time, UINT64_MAX);
    ASSERT_EQ(config->web_list.size(), 2u);
    EXPECT_EQ(config->web_list[0].path, "a");
    EXPECT_TRUE(config->web_list[0].id.is_null());
    EXPECT_EQ(config->web_list[1].path, "b");
    EXPECT_EQ(config->now_web_id.text, "1");
    EXPECT_EQ(config->play_mode, 255);
    EXPECT_EQ(config->voice, INT64_MIN);

    // By position the nulls are the screen sizes, 5 is the change time and the nested list is the
    // web list. The array stops after four of seven values, so the rest keep their defaults.
    auto array_form = parse_wallpaper_config(R"([null, null, 5, [["p", 1]]])");
    ASSERT_TRUE(array_form.ok()) << array_form.error();
    EXPECT_EQ(array_form->change_time, 5u);
    EXPECT_EQ(array_form->web_list.at(0).path, "p");
    EXPECT_EQ(array_form->play_mode, 0);
}

// Integer fields go by how a number is written, not by its value: 60.0 and 6e1 are refused
// although both equal 60. 18446744073709551616 is one more than the largest unsigned 64-bit value.
// An item lacking both keys is reported for `id`, which fixes the order of the checks. In the row
// that names column 22, that column is the opening quote of the second "extra".
TEST(WallpaperConfigRecord, RefusesWhatItsTypesDoNotAllow) {
    struct Case {
        const char* json;
        const char* fragment;  // of the reader's description
    };
    const Case cases[] = {
        {R"({"change_time":60.0})", "u64"},
        {R"({"change_time":6e1})", "u64"},
        {R"({"change_time":"60"})", "u64"},
        {R"({"change_time":-1})", "-1"},
        {R"({"change_time":18446744073709551616})", "u64"},
        {R"({"play_mode":256})", "256"},
        {R"({"voice":1.5})", "i64"},
        {R"({"voice":null})", "i64"},
        {R"({"web_list":null})", "sequence"},
        {R"({"web_list":{}})", "sequence"},
        {R"({"web_list":[{"path":"a"}]})", "missing field `id`"},
        {R"({"web_list":[{}]})", "missing field `id`"},
        {R"({"web_list":[{"id":1}]})", "missing field `path`"},
        {R"({"web_list":[{"id":1,"path":5}]})", "string"},
        {R"({"web_list":["x"]})", "struct WebItem"},
        {R"({"voice":1,"voice":1})", "duplicate field `voice`"},
        {R"({"extra":1,"voice":1,"extra":2})", "duplicate field `extra` at line 1 column 22"},
        {R"({"web_list":[{"id":1,"path":"a","x":1,"x":1}]})", "duplicate field `x`"},
        {R"([1,2,3,4,5,6,7,8])", "struct WallpaperConfig"},
        {R"("text")", "struct WallpaperConfig"},
        {R"(5)", "struct WallpaperConfig"},
        {R"({} x)", "line 1"},
        {"", "line 1"},
    };
    for (const Case& c : cases) {
        auto config = parse_wallpaper_config(c.json);
        // Ends the test on an accepted row, because error() below is meaningful only for a failed
        // result.
        ASSERT_FALSE(config.ok()) << c.json;
        EXPECT_NE(config.error().find(c.fragment), std::string::npos) << c.json << " -> " << config.error();
    }
}

// Dereferences the parse result without a check, so rows may hold only valid JSON.
yat::json::Value value(const char* text) { return *yat::json::parse(text); }

// "-0" is kept as a double, so it differs from the integer 0 yet equals 0.0. 18446744073709551616
// no longer fits 64 bits and becomes a double too, which makes it equal to 1.8446744073709552e19.
// For a repeated key the last value counts, so {"a":1,"a":2} equals {"a":2}.
TEST(JsonEquality, IdentifiersKeepTheirJsonIdentity) {
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    };
    const Case cases[] = {
        {"1", "1", true},       {"1", "1.0", false},   {"1", "\"1\"", false},     {"1.0", "1.00", true},
        {"1e0", "1.0", true},   {"-0", "0", false},    {"-0", "0.0", true},       {"null", "null", true},
        {"null", "0", false},   {"true", "true", true}, {"true", "false", false}, {"\"a\"", "\"a\"", true},
        {"[1,2]", "[1,2]", true}, {"[1,2]", "[2,1]", false}, {"[1]", "[1.0]", false},
        {R"({"a":1,"b":[2]})", R"({"b":[2],"a":1})", true}, {R"({"a":1})", R"({"a":1,"b":2})", false},
        {R"({"a":1,"a":2})", R"({"a":2})", true},
        {"18446744073709551615", "18446744073709551615", true},
        {"18446744073709551616", "1.8446744073709552e19", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(json_equal(value(c.a), value(c.b)), c.equal) << c.a << " vs " << c.b;
        // The swapped order checks symmetry, which matters for objects: a key present on one side
        // only must be noticed from either side.
        EXPECT_EQ(json_equal(value(c.b), value(c.a)), c.equal) << c.b << " vs " << c.a;
    }
}

// Gives each test an empty folder of its own; write() uses one fixed file name, so a second call
// in a test replaces the first content.
class ConfigFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("wallpaper_config_test_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path write(const std::string& bytes) {
        fs::path p = dir_ / "web_config.ini";
        // Binary mode keeps "\r\n" and stray bytes exactly as the test spells them.
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    fs::path dir_;
};

TEST_F(ConfigFileTest, ReadsTheRecordOfTheFile) {
    auto config = read_wallpaper_config(write(kBom + "[config]\r\nvalue={\"now_web_id\":2,\"voice\":1}\r\n"));
    ASSERT_TRUE(config.ok()) << config.failure().reason;
    EXPECT_EQ(config->now_web_id.text, "2");
    EXPECT_EQ(config->voice, 1);
}

// Walks one path through the reader's stages in their order: opening, the UTF-8 check, the search
// for the value line, then the JSON. Each content passes the stages before the one it is meant to
// fail.
TEST_F(ConfigFileTest, EachFailureHasItsKindAndFacts) {
    using Kind = ConfigFailure::Kind;
    const std::string path = (dir_ / "web_config.ini").string();
    // Reads the file as it is at the moment of the call. A lambda that returns a value cannot use
    // ASSERT, so an unexpected success is recorded and an empty failure returned.
    auto failure = [&] {
        auto config = read_wallpaper_config(dir_ / "web_config.ini");
        EXPECT_FALSE(config.ok());
        return config.ok() ? ConfigFailure{} : config.failure();
    };
    auto missing = failure();
    EXPECT_EQ(missing.kind, Kind::Unreadable);
    EXPECT_EQ(missing.path, path);
    EXPECT_EQ(missing.reason, "No such file or directory (os error 2)");
    // The byte 0xFF never occurs in UTF-8, so the file is refused even though it has a value line
    // in the right section.
    write("[config]\nvalue=\"\xFF\"");
    EXPECT_EQ(failure().kind, Kind::NotUtf8);
    write("[config]\nkey=1\n");
    auto no_value = failure();
    EXPECT_EQ(no_value.kind, Kind::NoValue);
    EXPECT_EQ(no_value.path, path);
    // The empty first value wins over the {} after it, so the JSON reader is given no text and
    // fails.
    write("[config]\nvalue=\nvalue={}\n");
    auto empty = failure();
    EXPECT_EQ(empty.kind, Kind::BadJson);
    EXPECT_EQ(empty.path, path);
    EXPECT_NE(empty.reason.find("line 1 column"), std::string::npos) << empty.reason;
    // The file has to go first, since a folder cannot be created over it.
    fs::remove(path);
    fs::create_directory(path);
    EXPECT_EQ(failure().kind, Kind::Unreadable);
}

TEST_F(ConfigFileTest, PlantedFilesFailAtOnceWithTheSystemsReason) {
    using yat::testkit::Planted;
    const fs::path path = dir_ / "web_config.ini";
    for (Planted kind : yat::testkit::kEveryPlanted) {
        const char* reason = yat::testkit::planted_reason(kind);
        // The planted content is a valid configuration, so a reader that got through to it would
        // succeed and fail the check below.
        yat::testkit::plant(kind, path, "[config]\r\nvalue={\"voice\":1}\r\n");
        auto config = yat::testkit::without_blocking(path, [&] { return read_wallpaper_config(path); });
        // Two layers are checked: the outer value is empty when the reader did not come back, the
        // inner result tells whether it read a configuration.
        ASSERT_TRUE(config) << planted_name(kind) << " blocked the reader";
        ASSERT_FALSE(config->ok()) << planted_name(kind);
        EXPECT_EQ(config->failure().kind, ConfigFailure::Kind::Unreadable) << planted_name(kind);
        EXPECT_EQ(config->failure().path, path.string()) << planted_name(kind);
        EXPECT_EQ(config->failure().reason, reason) << planted_name(kind);
    }
}

}  // namespace
