#include "platform/profile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using yat::platform::ansi_to_utf8;
using yat::platform::profile_string_in;
using yat::platform::read_profile_string;
using yat::platform::utf8_to_ansi;

TEST(Profile, FindsValuesTheWayTheProfileReaderDoes) {
    struct Case {
        const char* file;
        const char* expected;
    };
    const Case cases[] = {
        {"[config]\nvalue={\"a\":1}\n", "{\"a\":1}"},
        {"[CONFIG]\r\nVALUE = {\"a\":1} \r\n", "{\"a\":1}"},       // names without case, blanks dropped
        {"  [ Config ]\nvalue=x\n", "x"},                          // blanks inside the brackets
        {"[other]\nvalue=no\n[config]\nvalue=yes\n", "yes"},       // the right section
        {"[config]\nvalue=first\nvalue=second\n", "first"},        // first key wins
        {"[config]\nvalue=a\n[config]\nvalue=b\n", "a"},           // first section only
        {"[config]\nvalue=\"quoted\"\n", "quoted"},                // one pair of quotes removed
        {"[config]\nvalue=\"open\n", "\"open"},
        {"[config]\nvalues=x\n", "{}"},                            // no such key
        {"[other]\nvalue=x\n", "{}"},                              // no such section
        {"value=x\n", "{}"},                                       // outside any section
        {"[config]\nvalue=\n", ""},                                // present but empty is not missing
        {"[config]\nvalue=a=b\n", "a=b"},                          // only the first '=' splits
        {"", "{}"},
    };
    // The rules over bytes, and the system's reader over the same file.
    const auto file = std::filesystem::temp_directory_path() / "yat_profile_test.ini";
    for (const auto& c : cases) {
        EXPECT_EQ(profile_string_in(c.file, "config", "value", "{}", 65536), c.expected) << c.file;
        std::ofstream(file, std::ios::binary | std::ios::trunc) << c.file;
        EXPECT_EQ(read_profile_string(file.string(), "config", "value", "{}", 65536), c.expected) << c.file;
    }
    std::filesystem::remove(file);
    EXPECT_EQ(read_profile_string(file.string(), "config", "value", "{}", 65536), "{}");
}

TEST(Profile, CutsTheValueToTheBuffer) {
    std::string long_value(70000, 'x');
    auto got = profile_string_in("[config]\nvalue=" + long_value + "\n", "config", "value", "{}", 65536);
    EXPECT_EQ(got.size(), 65535u);
    EXPECT_EQ(profile_string_in("[config]\nvalue=abcdef", "config", "value", "{}", 4), "abc");
}

TEST(Profile, ConvertsFromAndToTheSystemCodePage) {
    EXPECT_EQ(ansi_to_utf8("caf\xE9", "windows-1252"), "café");
    EXPECT_EQ(ansi_to_utf8("\xC4\xE3\xBA\xC3", "GBK"), "你好");
    EXPECT_EQ(utf8_to_ansi("你好", "GBK"), "\xC4\xE3\xBA\xC3");
    EXPECT_EQ(ansi_to_utf8("plain", "UTF-8"), "plain");
    EXPECT_EQ(utf8_to_ansi("D:\\v\\é.mp4", "utf-8"), "D:\\v\\é.mp4");
}
