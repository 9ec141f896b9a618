/*
 * Pins down how path lookup and the loose conversions treat both usable and unusable input. The
 * first test follows many paths through one configuration text, the second wraps single JSON
 * values under one key to reach as_bool and as_number, and the last calls the number helpers
 * directly.
 */
#include "yat_dynamic_wallpaper_mp4/json_path.h"

#include <gtest/gtest.h>

using namespace yat::mp4;

TEST(JsonPath, FollowsMembersIndexesAndLength) {
    const char* config = R"({"volume":0.5,"name":"ab\u00e9","on":true,"nul":null,
        "paper_list":[{"id":3,"path":"a.mp4"},{"id":"7","path":"b"}],"o":{"length":9,"in":{"x":"deep"}}})";
    struct Case {
        const char* path;
        PathValue::Kind kind;
        const char* text;
    };
    using K = PathValue::Kind;
    const Case cases[] = {
        {"volume", K::Number, "0.5"},
        {"name", K::Text, "abé"},
        {"name.length", K::Number, "3"},             // characters, not bytes
        {"paper_list.length", K::Number, "2"},
        {"paper_list[1].path", K::Text, "b"},
        {"paper_list[0].id", K::Number, "3"},
        {"o.length", K::Number, "9"},                // a member named length is that member
        {"o.in.x", K::Text, "deep"},
        {"on", K::Bool, "true"},
        {"nul", K::Empty, ""},
        {"missing", K::Empty, ""},
        {"paper_list[2].path", K::Empty, ""},        // past the end
        {"paper_list[x].path", K::Empty, ""},
        {"volume.length", K::Empty, ""},             // a number has no length
        {"name.x", K::Empty, ""},                    // through a text
        {"o[0]", K::Empty, ""},                      // indexing an object
        {"missing.length", K::Empty, ""},
    };
    // Kind is compared as well as text, since an empty value and a text of no characters look the
    // same through as_text.
    for (const auto& c : cases) {
        auto v = json_path_value(config, c.path);
        EXPECT_EQ(v.kind, c.kind) << c.path;
        EXPECT_EQ(v.as_text(), c.text) << c.path;
    }
    // Text that does not parse, and an index into a list that is not there, both end in the empty
    // value.
    EXPECT_TRUE(json_path_value("{not json", "a").empty());
    EXPECT_TRUE(json_path_value("{}", "paper_list[0].path").empty());
}

TEST(JsonPath, ConvertsLooselyAsTheReadersNeed) {
    // The argument is pasted in as raw JSON, so a text must bring its own quotes: 2 is a number,
    // "1" with quotes a text.
    auto v = [](const char* json) { return json_path_value(std::string("{\"k\":") + json + "}", "k"); };
    // as_bool: true, false, non-zero numbers, and texts naming these
    EXPECT_TRUE(v("true").as_bool());
    EXPECT_TRUE(v("2").as_bool());
    EXPECT_TRUE(v("\"True\"").as_bool());
    EXPECT_TRUE(v("\"1\"").as_bool());
    EXPECT_FALSE(v("\"false\"").as_bool());
    EXPECT_FALSE(v("0").as_bool());
    EXPECT_FALSE(v("\"yes\"").as_bool());
    EXPECT_FALSE(v("null").as_bool());
    EXPECT_FALSE(v("[1]").as_bool());
    // as_number: a number, or a text that reads wholly as one
    EXPECT_EQ(v("\"0.25\"").as_number(), 0.25);
    EXPECT_EQ(v(" 1e2").as_number(), 100.0);
    EXPECT_FALSE(v("\"12px\"").as_number());
    // Hexadecimal and infinity spellings, which strtod would accept, do not count as numbers here.
    EXPECT_FALSE(v("\"0x10\"").as_number());
    EXPECT_FALSE(v("\"inf\"").as_number());
    EXPECT_FALSE(v("true").as_number());
}

TEST(JsonPath, LeadingNumberAndRounding) {
    EXPECT_EQ(leading_number(" 1 2abc"), 12.0);  // blanks ignored
    // The exponent belongs to the number, so -3.5e1 gives -35 before the x ends it; in 7e no digit
    // follows the e, and 7 stands.
    EXPECT_EQ(leading_number("-3.5e1x"), -35.0);
    EXPECT_EQ(leading_number("7e"), 7.0);
    EXPECT_EQ(leading_number("abc"), 0.0);
    EXPECT_EQ(leading_number(""), 0.0);
    EXPECT_EQ(round_to_i32(2.5), 2);
    EXPECT_EQ(round_to_i32(3.5), 4);
    EXPECT_EQ(round_to_i32(-2.5), -2);
    // The range is judged after rounding: this value rounds down to the largest 32-bit integer.
    EXPECT_EQ(round_to_i32(2147483647.4), 2147483647);
    EXPECT_FALSE(round_to_i32(2147483648.0));
    EXPECT_EQ(round_to_i16(32767.0), 32767);
    EXPECT_FALSE(round_to_i16(32768.0));
}
