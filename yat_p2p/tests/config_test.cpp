/*
 * Checks how config.json becomes an AppConfig and how the tracker list is picked from it.
 * load_app_config never reports a fault to its caller in these tests: an unreadable or invalid
 * file gives the defaults, while parse_app_config returns the fault as text. A file that parses
 * has its values fixed up one by one, so a bad port doesn't cost the other settings. The later
 * tests cover the clean-up of tracker groups and the order in which select_trackers joins them.
 */
#include "yat_p2p/config.h"

#include <gtest/gtest.h>

#include "planted_files.h"
#include "temp_dir.h"

namespace yat::p2p {
namespace {

// Goes through a real file, so reading, parsing and the fix-ups are covered together. The folder
// object ends with this call, and the returned config stands by itself.
AppConfig parsed(const std::string& text) {
    test::TempDir dir;
    test::write_text(dir / "config.json", text);
    return load_app_config(dir / "config.json");
}

bool all_defaults(const AppConfig& c) {
    const AppConfig d = default_app_config();
    return c.api_url == d.api_url && c.listen_port == d.listen_port && c.write_total_uploaded == d.write_total_uploaded &&
           c.max_active_downloads == d.max_active_downloads && c.tracker_priority == d.tracker_priority &&
           c.trackers.cn == d.trackers.cn && c.trackers.global == d.trackers.global &&
           c.status_write_interval_seconds == d.status_write_interval_seconds;
}

// One fault drops the whole document: the valid write_total_uploaded ahead of it must not survive
// either. Duplicates count as faults even for an unknown member such as zz, and -0 is refused as
// negative. 4294967296 is 2^32, one more than 32 bits can hold.
TEST(Config, FaultsGiveAllDefaults) {
    // Each fault and the fragment of the reader's text that names it.
    const std::pair<const char*, const char*> rows[] = {
        {"", "EOF while parsing a value"},
        {"  \n", "EOF while parsing a value"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {"{\"listen_port\": 8080, \"write_total_uploaded\": false, \"x\": 1} 1", "trailing characters"},
        {"{\"write_total_uploaded\": false, \"listen_port\": 70000}", "integer `70000`, expected listen_port"},
        {"{\"write_total_uploaded\": false, \"listen_port\": -1}", "negative value for `listen_port`"},
        {"{\"write_total_uploaded\": false, \"listen_port\": 8080.5}", "floating point `8080.5`, expected listen_port"},
        {"{\"write_total_uploaded\": false, \"max_active_downloads\": -3}", "negative value for `max_active_downloads`"},
        {"{\"write_total_uploaded\": false, \"max_active_downloads\": 4294967296}", "integer `4294967296`, expected max_active_downloads"},
        {"{\"write_total_uploaded\": false, \"status_write_interval_seconds\": -0}", "negative value for `status_write_interval_seconds`"},
        {"{\"write_total_uploaded\": false, \"api_url\": null}", "invalid type: null, expected a string"},
        {"{\"write_total_uploaded\": false, \"write_total_uploaded\": false}", "duplicate field `write_total_uploaded`"},
        {"{\"write_total_uploaded\": false, \"zz\": 1, \"zz\": 2}", "duplicate field `zz`"},
        {"{\"write_total_uploaded\": false, \"trackers\": {\"cn\": [1]}}", "integer `1`, expected a string"},
        {"{\"write_total_uploaded\": false, \"trackers\": []}", "expected struct TrackerGroups"},
        {"[\"http://x\"]", "expected struct AppConfig"},
    };
    for (const auto& [text, fragment] : rows) {
        // The same text is read twice, since the loader shows only the defaults and the parser
        // alone tells which fault was met.
        EXPECT_TRUE(all_defaults(parsed(text))) << text;
        auto read = parse_app_config(text);
        ASSERT_FALSE(read) << text;
        EXPECT_NE(read.error().find(fragment), std::string::npos) << text << " -> " << read.error();
    }
    test::TempDir dir;
    EXPECT_TRUE(all_defaults(load_app_config(dir / "missing.json")));
    EXPECT_TRUE(all_defaults(load_app_config(dir.path())));  // a folder
}

TEST(Config, PlantedFilesGiveAllDefaultsAtOnce) {
    test::TempDir dir;
    const auto path = dir / "config.json";
    for (auto kind : yat::testkit::kEveryPlanted) {
        yat::testkit::plant(kind, path, R"({"listen_port": 8080, "write_total_uploaded": false})");
        // A load that blocks comes back as an empty result instead of hanging the test run, so the
        // assertion can name the kind of file that caused it.
        auto config = yat::testkit::without_blocking(path, [&] { return load_app_config(path); });
        ASSERT_TRUE(config) << planted_name(kind) << " blocked the start";
        EXPECT_TRUE(all_defaults(*config)) << planted_name(kind);
    }
}

TEST(Config, ValuesAndFixUps) {
    // Values of the right type but out of range are replaced singly. 2147483648 is one above the
    // largest accepted max_active_downloads, 2147483647, and falls back to 6. Zero is replaced for
    // the port and the two intervals but kept for stalled_download_retry_minutes. An unknown
    // member is ignored whatever it holds.
    AppConfig c = parsed(R"({"listen_port": 0, "max_active_downloads": 2147483648, "status_write_interval_seconds": 0,
        "api_refresh_interval_seconds": 0, "stalled_download_retry_minutes": 0, "write_total_uploaded": false,
        "tracker_priority": "Global", "unknown": {"deep": [null]}})");
    EXPECT_EQ(c.listen_port, 51881);
    EXPECT_EQ(c.max_active_downloads, 6u);
    EXPECT_EQ(c.status_write_interval_seconds, 10u);
    EXPECT_EQ(c.api_refresh_interval_seconds, 3600u);
    EXPECT_EQ(c.stalled_download_retry_minutes, 0u);
    EXPECT_FALSE(c.write_total_uploaded);
    EXPECT_EQ(c.tracker_priority, "cn");

    c = parsed(R"({"max_active_downloads": 2147483647, "tracker_priority": "global_only", "listen_port": 8080})");
    EXPECT_EQ(c.max_active_downloads, 2147483647u);
    EXPECT_EQ(c.tracker_priority, "global_only");
    EXPECT_EQ(c.listen_port, 8080);
    // The config takes the underscore form alone and compares case, unlike the command line, which
    // also knows global-only.
    EXPECT_EQ(parsed(R"({"tracker_priority": "global-only"})").tracker_priority, "cn");
}

// The scheme must be http or https in any case, and the accepted text is kept byte for byte,
// capitals in the host included. Anything else, the empty string too, gives the built-in address.
TEST(Config, ApiUrlKeptAsWrittenOrReplaced) {
    const std::pair<std::string, std::string> rows[] = {
        {"HTTP://Example.COM:8080/a?b", "HTTP://Example.COM:8080/a?b"},
        {"https://x.test/list", "https://x.test/list"},
        {"ftp://x.test/list", std::string(kBuiltinApiUrl)},
        {"", std::string(kBuiltinApiUrl)},
        {"x.test/list", std::string(kBuiltinApiUrl)},
    };
    for (const auto& [given, kept] : rows)
        EXPECT_EQ(parsed("{\"api_url\": \"" + given + "\"}").api_url, kept) << given;
}

TEST(Config, TrackerGroupsNormalized) {
    const TrackerGroups builtin = builtin_tracker_groups();
    // An empty group and an absent one both fall back to the built-in list, each group for itself.
    AppConfig c = parsed(R"({"trackers": {"cn": []}})");
    EXPECT_EQ(c.trackers.cn, builtin.cn);
    EXPECT_EQ(c.trackers.global, builtin.global);
    // Six entries leave three: the ftp one, the exact repeat and the one without a host go.
    // Duplicates are compared as written, so the capitalised host stays as an entry of its own,
    // and a trailing space is kept. The global group loses its single wss entry and so returns to
    // the built-in list.
    c = parsed(R"({"trackers": {"cn": ["udp://a.test:1/announce", "ftp://b.test/x", "udp://a.test:1/announce",
        "udp:///announce", "http://a.test/ann ", "UDP://A.test:1/announce"], "global": ["wss://c.test/"]}})");
    EXPECT_EQ(c.trackers.cn,
              (std::vector<std::string>{"udp://a.test:1/announce", "http://a.test/ann ", "UDP://A.test:1/announce"}));
    EXPECT_EQ(c.trackers.global, builtin.global);
}

TEST(Config, SelectTrackersByMode) {
    AppConfig c = default_app_config();
    // The shared address shows the merging rule: a repeat is dropped where it comes second, so it
    // keeps the place its first group gives it.
    c.trackers.cn = {"udp://a/announce", "udp://shared/announce"};
    c.trackers.global = {"udp://shared/announce", "udp://g/announce"};
    using V = std::vector<std::string>;
    EXPECT_EQ(select_trackers(c, TrackerMode::CnFirst), (V{"udp://a/announce", "udp://shared/announce", "udp://g/announce"}));
    EXPECT_EQ(select_trackers(c, TrackerMode::GlobalFirst), (V{"udp://shared/announce", "udp://g/announce", "udp://a/announce"}));
    EXPECT_EQ(select_trackers(c, TrackerMode::GlobalOnly), (V{"udp://shared/announce", "udp://g/announce"}));
    // FromConfig defers to tracker_priority, which is why the same call gives three results as the
    // string changes.
    c.tracker_priority = "global";
    EXPECT_EQ(select_trackers(c, TrackerMode::FromConfig).front(), "udp://shared/announce");
    c.tracker_priority = "global_only";
    EXPECT_EQ(select_trackers(c, TrackerMode::FromConfig).size(), 2u);
    c.tracker_priority = "cn";
    EXPECT_EQ(select_trackers(c, TrackerMode::FromConfig).front(), "udp://a/announce");
}

TEST(Config, BuiltinListsAreValidAndDistinct) {
    const TrackerGroups g = builtin_tracker_groups();
    EXPECT_EQ(g.cn.size(), 5u);
    EXPECT_EQ(g.global.size(), 8u);
    std::vector<std::string> all = g.cn;
    all.insert(all.end(), g.global.begin(), g.global.end());
    for (const auto& url : all) EXPECT_TRUE(is_valid_tracker_url(url)) << url;
    // std::unique finds neighbours only, so the 13 addresses are sorted first. Joining both groups
    // before that also catches an address listed in each.
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::unique(all.begin(), all.end()), all.end());
}

}  // namespace
}  // namespace yat::p2p
