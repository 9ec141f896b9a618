#include "yat_dynamic_wallpaper_mp4/profile_file.h"

#include <gtest/gtest.h>

using yat::mp4::ansi_to_utf8;
using yat::mp4::read_profile_string;
using yat::mp4::utf8_to_ansi;

TEST(ProfileFile, FindsValuesTheWayTheProfileReaderDoes) {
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
    for (const auto& c : cases)
        EXPECT_EQ(read_profile_string(c.file, "config", "value", "{}", 65536), c.expected) << c.file;
}

TEST(ProfileFile, CutsTheValueToTheBuffer) {
    std::string long_value(70000, 'x');
    auto got = read_profile_string("[config]\nvalue=" + long_value + "\n", "config", "value", "{}", 65536);
    EXPECT_EQ(got.size(), 65535u);
    EXPECT_EQ(read_profile_string("[config]\nvalue=abcdef", "config", "value", "{}", 4), "abc");
}

TEST(ProfileFile, ConvertsFromAndToTheSystemCodePage) {
    EXPECT_EQ(ansi_to_utf8("caf\xE9", "windows-1252"), "café");
    EXPECT_EQ(ansi_to_utf8("\xC4\xE3\xBA\xC3", "GBK"), "你好");
    EXPECT_EQ(utf8_to_ansi("你好", "GBK"), "\xC4\xE3\xBA\xC3");
    EXPECT_EQ(ansi_to_utf8("plain", "UTF-8"), "plain");
    EXPECT_EQ(utf8_to_ansi("D:\\v\\é.mp4", "utf-8"), "D:\\v\\é.mp4");
}
