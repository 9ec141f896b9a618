/*
 * Pins how the service's configuration is read: the defaults, the accepted JSON shapes, the exact
 * wording of refusals, and how a failure is printed. The ConfigParse cases hand text straight to
 * the parser, while the ConfigFolder cases put a down_config.json into a temporary folder and go
 * through load_config, which answers with either a Config or a Failure. A Failure holds a message
 * and a list of causes, and the last test fixes the two ways of turning those into text.
 */
#include "yat_down/config.h"
#include "testing/planted_files.h"
#include "testing/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace yat::down {
namespace {

TEST(ConfigParse, EmptyObjectOrArrayGivesDefaults) {
    // Whitespace around and inside the value is allowed, and an empty array is as good as an empty
    // object because missing fields take their defaults in both forms.
    for (const char* text : {"{}", "[]", " \n{ }\t"}) {
        auto c = parse_config(text);
        ASSERT_TRUE(c.ok()) << text << ": " << c.error();
        EXPECT_EQ(c->listen_port, 46881);
        EXPECT_EQ(c->http_port, 17788);
        EXPECT_EQ(c->retry_count, 5u);
        EXPECT_EQ(c->retry_interval_seconds, 30u);
        EXPECT_EQ(c->idle_shutdown_seconds, 20u);
        EXPECT_EQ(c->max_connections, 500u);
        EXPECT_EQ(c->max_active_downloads, 3u);
        EXPECT_EQ(c->tracker_priority, TrackerPriority::ChinaFirst);
        EXPECT_TRUE(c->enable_dht && c->enable_lsd && c->enable_upnp && c->enable_natpmp);
        EXPECT_EQ(c->log_level, "info");
        EXPECT_TRUE(c->trackers.cn.empty() && c->trackers.global.empty());
    }
}

// Both texts describe the same settings, so one set of checks proves that the two forms agree. The
// numbers sit at the edges of their types: 65535 for a port, 4294967295 for 32 bits and
// 18446744073709551615 for 64 bits.
TEST(ConfigParse, EveryFieldByObjectAndByArray) {
    // The priority is written here as an object with one key and a null value; the array below
    // uses the plain string, and both must give GlobalFirst. The unknown key must be skipped,
    // whatever its value holds.
    const char* object = R"({"listen_port":1,"http_port":65535,"retry_count":4294967295,
        "retry_interval_seconds":18446744073709551615,"idle_shutdown_seconds":0,"max_connections":7,
        "max_active_downloads":0,"tracker_priority":{"global_first":null},"enable_dht":false,
        "enable_lsd":false,"enable_upnp":false,"enable_natpmp":false,"log_level":"",
        "trackers":{"cn":["udp://a","udp://a"],"global":[" x "]},"unknown":[1,{"y":null}]})";
    // An array has no keys, so position alone decides the field: the order here is part of the
    // file format. The trackers nest the same way, cn first and then global.
    const char* array = R"([1,65535,4294967295,18446744073709551615,0,7,0,"global_first",false,false,
        false,false,"",[["udp://a","udp://a"],[" x "]]])";
    for (const char* text : {object, array}) {
        auto c = parse_config(text);
        ASSERT_TRUE(c.ok()) << c.error();
        EXPECT_EQ(c->listen_port, 1);
        EXPECT_EQ(c->http_port, 65535);
        EXPECT_EQ(c->retry_count, 4294967295u);
        EXPECT_EQ(c->retry_interval_seconds, 18446744073709551615u);
        EXPECT_EQ(c->idle_shutdown_seconds, 0u);
        EXPECT_EQ(c->max_connections, 7u);
        EXPECT_EQ(c->max_active_downloads, 0u);
        EXPECT_EQ(c->tracker_priority, TrackerPriority::GlobalFirst);
        EXPECT_FALSE(c->enable_dht || c->enable_lsd || c->enable_upnp || c->enable_natpmp);
        EXPECT_EQ(c->log_level, "");
        // Lists are kept as written: the repeated address stays twice, and the spaces around x
        // below are not trimmed.
        EXPECT_EQ(c->trackers.cn, (std::vector<std::string>{"udp://a", "udp://a"}));
        EXPECT_EQ(c->trackers.global, (std::vector<std::string>{" x "}));
    }
    // A short array fills fields from the front and leaves the rest at their defaults; one longer
    // than the 14 fields is refused, as a case in the next test shows.
    auto partial = parse_config(R"([1000,2000])");
    ASSERT_TRUE(partial.ok());
    EXPECT_EQ(partial->http_port, 2000);
    EXPECT_EQ(partial->retry_count, 5u);
}

TEST(ConfigParse, InvalidFilesAreRefusedWithTheFirstFaultAndItsPosition) {
    struct Case {
        const char* text;
        const char* error;
    };
    // Columns count from 1 and point at the first character of the offending token: {"http_port":
    // takes 13 characters, so its value is at column 14. A repeated key is reported at its second
    // appearance, even when the key is unknown. Reading stops at the first fault, so a wrong type
    // ahead of a duplicate wins.
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {"{} x", "trailing characters at line 1 column 4"},
        {"{}{}", "trailing characters at line 1 column 3"},
        {R"({"http_port":70000})", "invalid value: integer `70000`, expected u16 at line 1 column 14"},
        {R"({"http_port":-1})", "invalid value: integer `-1`, expected u16 at line 1 column 14"},
        {R"({"retry_count":-0})", "invalid value: integer `-0`, expected u32 at line 1 column 16"},
        {R"({"retry_count":5.0})", "invalid type: floating point `5.0`, expected u32"},
        {R"({"retry_count":5e0})", "invalid type: floating point `5e0`, expected u32"},
        {R"({"retry_count":"5"})", "invalid type: string, expected u32"},
        {R"({"enable_dht":"true"})", "invalid type: string, expected a boolean"},
        {R"({"log_level":3})", "invalid type: integer `3`, expected a string"},
        {R"({"tracker_priority":"China_First"})", "unknown variant, expected one of `china_first` or `global_first`"},
        {R"({"tracker_priority":{"global_first":1}})", "invalid type: integer `1`, expected unit variant"},
        {R"({"trackers":{"cn":[1]}})", "invalid type: integer `1`, expected a string at line 1 column 20"},
        {R"({"trackers":[[],[],[]]})", "invalid length 3, expected struct Trackers with 2 elements"},
        {R"({"http_port":1,"http_port":2})", "duplicate field `http_port` at line 1 column 16"},
        {R"({"x":1,"x":2,"http_port":"y"})", "duplicate field `x` at line 1 column 8"},
        {R"({"http_port":"y","x":1,"x":2})", "invalid type: string, expected u16 at line 1 column 14"},
        {R"([1,2,3,4,5,6,7,"china_first",true,true,true,true,"info",{},0])",
         "invalid length 15, expected struct Config with 14 elements"},
        {"null", "invalid type: null, expected struct Config at line 1 column 1"},
    };
    for (const Case& c : cases) {
        auto got = parse_config(c.text);
        ASSERT_FALSE(got.ok()) << c.text;
        // Matching a part of the message lets some cases leave out the position.
        EXPECT_NE(got.error().find(c.error), std::string::npos) << c.text << " -> " << got.error();
    }
    // An explicit null does not mean "use the default" for any field; only leaving the field out
    // does.
    for (const char* field : {"listen_port", "http_port", "retry_count", "retry_interval_seconds",
                              "idle_shutdown_seconds", "max_connections", "max_active_downloads",
                              "tracker_priority", "enable_dht", "enable_lsd", "enable_upnp",
                              "enable_natpmp", "log_level", "trackers"}) {
        std::string text = std::string("{\"") + field + "\":null}";
        auto got = parse_config(text);
        ASSERT_FALSE(got.ok()) << text;
        EXPECT_NE(got.error().find("invalid type: null, expected"), std::string::npos) << text << " -> " << got.error();
    }
}

class ConfigFolder : public ::testing::Test {
protected:
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // load_config opens it. Each call replaces the earlier content.
    void write(const std::string& text) { std::ofstream(dir_ / "down_config.json", std::ios::binary) << text; }

    yat::testkit::TempFolder temp_{"down-config"};
    // Must stay declared after temp_, since members are initialised in that order and this one
    // reads its path.
    std::filesystem::path dir_ = temp_.path();
};

TEST_F(ConfigFolder, MissingFileGivesDefaults) {
    auto got = load_config(dir_);
    ASSERT_TRUE(std::holds_alternative<Config>(got));
    EXPECT_EQ(std::get<Config>(got).http_port, 17788);
}

TEST_F(ConfigFolder, FailuresCarryMessageAndCause) {
    struct Case {
        std::string text;
        std::string message;
        bool has_cause;
    };
    // A zero port parses as a number and is refused by a rule of its own, so it has no cause. A
    // byte that is not UTF-8 counts as a read failure, not as invalid JSON.
    const Case cases[] = {
        {R"({"http_port":0})", "ports in down_config.json must be non-zero", false},
        {R"({"listen_port":0})", "ports in down_config.json must be non-zero", false},
        {"{\"log_level\":\"\xFF\"}", "read " + (dir_ / "down_config.json").string(), true},
        {R"({"http_port":"x"})", "invalid down_config.json", true},
    };
    for (const auto& c : cases) {
        write(c.text);
        auto got = load_config(dir_);
        ASSERT_TRUE(std::holds_alternative<Failure>(got)) << c.text;
        const auto& f = std::get<Failure>(got);
        EXPECT_EQ(f.message, c.message);
        EXPECT_EQ(f.causes.size(), c.has_cause ? 1u : 0u);
    }
}

TEST_F(ConfigFolder, PlantedFilesAreReadFailuresAtOnce) {
    using yat::testkit::Planted;
    const auto path = dir_ / "down_config.json";
    for (Planted kind : yat::testkit::kEveryPlanted) {
        const char* cause = yat::testkit::planted_reason(kind);
        // The planted content is a valid configuration, so a loader that read it anyway would
        // return a Config and fail the check below.
        yat::testkit::plant(kind, path, R"({"http_port":1234})");
        // The result is empty when load_config did not return by itself, which is how a hang
        // becomes a test failure.
        auto got = yat::testkit::without_blocking(path, [&] { return load_config(dir_); });
        ASSERT_TRUE(got) << planted_name(kind) << " blocked the start";
        ASSERT_TRUE(std::holds_alternative<Failure>(*got)) << planted_name(kind);
        EXPECT_EQ(std::get<Failure>(*got).message, "read " + path.string());
        EXPECT_EQ(std::get<Failure>(*got).causes, std::vector<std::string>{cause}) << planted_name(kind);
    }
}

// One cause is indented without a number, while several are numbered from 0. full_text instead
// joins message and causes on one line with colons.
TEST(ErrorReport, PlainSingleAndNumberedCauses) {
    EXPECT_EQ(error_report({"yat_down.exe is already running", {}}), "Error: yat_down.exe is already running\n");
    EXPECT_EQ(error_report({"cannot bind 127.0.0.1:80", {"Address already in use"}}),
              "Error: cannot bind 127.0.0.1:80\n\nCaused by:\n    Address already in use\n");
    EXPECT_EQ(error_report({"a", {"b", "c"}}), "Error: a\n\nCaused by:\n    0: b\n    1: c\n");
    EXPECT_EQ((Failure{"a", {"b", "c"}}.full_text()), "a: b: c");
}

}  // namespace
}  // namespace yat::down
