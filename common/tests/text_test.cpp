#include "common/text.h"

#include <gtest/gtest.h>

namespace yat {
namespace {

TEST(Text, TrimsUnicodeWhiteSpaceOnly) {
    struct Case { std::string in, out; };
    const Case cases[] = {
        {" \t\r\n\v\fa b\n", "a b"},
        {"\u3000\u00A0x\u2028\u205F", "x"},
        {"\u0085\u1680\u2000\u200A\u202Fy\u2029", "y"},
        {"\u200Bz\u200B", "\u200Bz\u200B"},  // zero-width space is not White_Space
        {"\u3000 \u3000", ""},
        {"", ""},
        {" \xFF ", "\xFF"},  // broken bytes are kept, not trimmed through
    };
    for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.in), c.out) << c.in;
}

TEST(Text, Utf8ValidityAndLossyRepair) {
    EXPECT_TRUE(is_valid_utf8("héllo 中文 \xF0\x9F\x98\x80"));
    for (std::string bad : {"\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE4\xB8", "\x80", "\xFF"}) {
        EXPECT_FALSE(is_valid_utf8(bad)) << testing::PrintToString(bad);
    }
    // One replacement per maximal invalid subpart.
    EXPECT_EQ(utf8_lossy("a\xE4\xB8" "b"), "a\uFFFD" "b");
    EXPECT_EQ(utf8_lossy("\xF0\x9F\x98"), "\uFFFD");
    EXPECT_EQ(utf8_lossy("\xC0\xAF"), "\uFFFD\uFFFD");
    EXPECT_EQ(utf8_lossy("\xED\xA0\x80"), "\uFFFD\uFFFD\uFFFD");
    EXPECT_EQ(utf8_lossy("ok"), "ok");
}

TEST(Text, CaseHelpers) {
    EXPECT_TRUE(ascii_iequals("PnG", "png"));
    EXPECT_FALSE(ascii_iequals("png", "pn"));
    EXPECT_EQ(ascii_lower("ÄBC"), "Äbc");  // ASCII only
    EXPECT_EQ(unicode_lower("C:\\PAGES\\ÄÖ\\ΣΑ.HTML"), "c:\\pages\\äö\\σα.html");
    EXPECT_EQ(unicode_lower("a\xFF"), "a\uFFFD");
}

// Capital sigma lowers to the final form at a word's end; case-ignorable
// marks between are skipped. Both builds (with ICU and by table) give these.
TEST(Text, LowerCaseSigmaAndSpecialMappings) {
    const std::pair<const char*, const char*> rows[] = {
        {"ΟΔΟΣ", "οδος"},        {"Σ", "σ"},       {"ΑΣ.Β", "ασ.β"}, {"ΑΣ Β", "ας β"},
        {"ΑΣ'", "ας'"},          {"'Σ'", "'σ'"},   {"İ", "i\u0307"}, {"ÅNGSTRÖM", "ångström"},
        {"\U00010400", "\U00010428"},  // Deseret, outside the BMP
    };
    for (const auto& [in, want] : rows) {
        EXPECT_EQ(unicode_lower(in), want) << in;
        EXPECT_EQ(unicode_lower_by_table(in), want) << in;
    }
}

// The generated table agrees with ICU on every code point.
TEST(Text, LowerCaseTableAgreesWithTheLibrary) {
    std::string all;
    for (char32_t c = 0x80; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        append_utf8(all, c);
        all += ' ';
    }
    EXPECT_TRUE(unicode_lower(all) == unicode_lower_by_table(all));
}

TEST(Text, WideTextEndsInOneNul) {
    EXPECT_EQ(to_wide_nul("Progman"), std::u16string(u"Progman", 8));
    EXPECT_EQ(to_wide_nul("壁\U0001F600"), std::u16string(u"壁\xD83D\xDE00", 4));
    EXPECT_EQ(to_wide_nul("\xFF"), std::u16string(u"\xFFFD", 2));
}

TEST(Text, WideTextBackToUtf8) {
    EXPECT_EQ(utf8_of_wide(u"壁\xD83D\xDE00 a"), "壁\U0001F600 a");
    // Unpaired surrogates, alone, at the end, or in the wrong order.
    EXPECT_EQ(utf8_of_wide(u"a\xD800" u"b"), "a\uFFFDb");
    EXPECT_EQ(utf8_of_wide(u"a\xD83D"), "a\uFFFD");
    EXPECT_EQ(utf8_of_wide(u"\xDE00\xD83D"), "\uFFFD\uFFFD");
    EXPECT_EQ(utf8_of_wide(std::u16string_view(u"a\0b", 3)), std::string("a\0b", 3));
}

TEST(Text, Base64BothWays) {
    struct Case {
        std::string bytes, text;
    };
    for (const Case& c : std::vector<Case>{{"", ""},
                                           {"f", "Zg=="},
                                           {"fo", "Zm8="},
                                           {"foo", "Zm9v"},
                                           {std::string("\0\xFF\xFE", 3), "AP/+"},
                                           {"<p>é</p>", "PHA+w6k8L3A+"}}) {
        EXPECT_EQ(base64_encode(c.bytes), c.text);
        EXPECT_EQ(base64_decode(c.text), std::optional<std::string>(c.bytes)) << c.text;
    }
    for (std::string bad : {"Zg=", "Z===", "Zg=a", "Zm9v\n", "Zm 9", "=Zm9"}) {
        EXPECT_EQ(base64_decode(bad), std::nullopt) << bad;
    }
}

}  // namespace
}  // namespace yat
