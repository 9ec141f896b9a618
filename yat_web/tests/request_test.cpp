/*
 * Checks the reading of a window request from JSON text into typed fields, or into an error text
 * with its position. The same request may be an object keyed by field name or an array in field
 * order, and fields left out take defaults. The tests go from defaults and accepted values to
 * refusals, then to two rules on the errors: string values are not quoted, and the fault that
 * comes first in the text is the one reported.
 */
#include "yat_web/request.h"

#include <gtest/gtest.h>

namespace yat::web {
namespace {

TEST(Request, EmptyObjectTakesEveryDefault) {
    auto r = read_open_window_request("{}");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->action, WindowAction::Open);
    EXPECT_EQ(r->url, "");
    EXPECT_EQ(r->width, 900u);
    EXPECT_EQ(r->height, 700u);
    EXPECT_EQ(r->keep_time, 0);
    EXPECT_TRUE(r->token_on_subrequests && r->has_border && r->has_title_bar && r->show_maximize_button &&
                r->show_minimize_button && r->show_close_button);
    EXPECT_FALSE(r->always_on_top || r->show_in_taskbar || r->new_window || r->transparent ||
                 r->scale_to_screen || r->write_log);
    // Optional fields stay empty, so a caller can tell "not given" from a given zero.
    EXPECT_FALSE(r->x || r->y || r->token || r->callback_port || r->callback_id || r->callback_secret ||
                 r->parent_pid || r->title_bar_icon_path);
}

// Values at the edge of their range are kept as given: width 0, the lowest 32-bit signed y and the
// highest 32-bit unsigned parent_pid. A unit action may also be written as an object with a null
// value.
TEST(Request, ReadsValuesAndForms) {
    auto r = read_open_window_request(
        R"({"action":{"close":null},"width":0,"keep_time":-5,"callback_port":0,"x":null,"y":-2147483648,)"
        R"("parent_pid":4294967295,"token":null,"title":"t"})");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->action, WindowAction::Close);
    EXPECT_EQ(r->width, 0u);
    EXPECT_EQ(r->keep_time, -5);
    // Port 0 is a value that was given, unlike the null x below, which leaves its field empty.
    EXPECT_EQ(r->callback_port, 0);
    EXPECT_FALSE(r->x);
    EXPECT_EQ(r->y, INT32_MIN);
    EXPECT_EQ(r->parent_pid, 4294967295u);
    EXPECT_FALSE(r->token);

    // An array may stop early, here after the action alone.
    auto a = read_open_window_request(R"(["close_all"])");
    ASSERT_TRUE(a.ok()) << a.error();
    EXPECT_EQ(a->action, WindowAction::CloseAll);
    // Elements are matched by position: the third is win_flag and the sixth is height, so the last
    // number, 2, is the height.
    auto b = read_open_window_request(R"(["open","http://x/","w","",1,2])");
    ASSERT_TRUE(b.ok()) << b.error();
    EXPECT_EQ(b->win_flag, "w");
    EXPECT_EQ(b->height, 2u);
}

// Each row breaks one rule. 4294967296 and 65536 are one past the largest u32 and u16, and null is
// refused for fields that are not optional. Numbers are not converted from strings, nor booleans
// from 1, and names are case-sensitive.
TEST(Request, RefusesWithPositionedDescriptions) {
    struct Case { std::string text; std::string fragment; };
    const Case cases[] = {
        {R"({"width":-1})", "expected u32"},
        {R"({"width":4294967296})", "expected u32"},
        {R"({"parent_pid":-0})", "expected u32"},
        {R"({"width":900.5})", "floating point"},
        {R"({"width":"900"})", "invalid type: string"},
        {R"({"callback_port":65536})", "expected u16"},
        {R"({"url":null})", "invalid type: null"},
        {R"({"title":null})", "invalid type: null"},
        {R"({"keep_time":null})", "invalid type: null"},
        {R"({"show_in_taskbar":1})", "expected a boolean"},
        {R"({"action":"Open"})", "unknown variant"},
        {R"({"action":5})", "variant identifier"},
        {R"({"URL":"x"})", "unknown field `URL`"},
        {R"({"url":"a","url":"a"})", "duplicate field `url`"},
        {R"({} {})", "line 1"},
        {R"({}x)", "line 1"},
        {R"("open")", "struct OpenWindowRequest"},
    };
    for (const auto& c : cases) {
        auto r = read_open_window_request(c.text);
        ASSERT_FALSE(r.ok()) << c.text;
        EXPECT_NE(r.error().find(c.fragment), std::string::npos) << c.text << " -> " << r.error();
        // Each refusal must also give a column, whether the fault is in the syntax or in a value.
        EXPECT_NE(r.error().find("column"), std::string::npos) << r.error();
    }
    // Builds thirty elements, "open" and 29 nulls, so the array is both too long and wrong at its
    // second element.
    std::string thirty = "[\"open\"";
    for (int i = 1; i < 30; ++i) thirty += ",null";
    // `url` may not be null: that fault comes before the length's.
    EXPECT_NE(read_open_window_request(thirty + "]").error().find("invalid type: null"), std::string::npos);
    // The input has no parent_pid, so finding it shows that the error lists the known field names.
    EXPECT_NE(read_open_window_request(R"({"unknown":1})").error().find("`parent_pid`"), std::string::npos);
}

TEST(Request, ErrorsNeverQuoteStringValues) {
    const std::string secret = "s3cr3t-value";
    // The secret sits beside a fault in another field, inside a wrong type, in place of an action
    // or a number, before a stray character, and in a string broken by a raw control character.
    // Each spot could leak it through a different message.
    for (std::string text : {R"({"token":5,"callback_secret":")" + secret + R"("})",
                             R"({"callback_secret":[")" + secret + R"("]})",
                             R"({"action":")" + secret + R"("})",
                             R"({"width":")" + secret + R"("})",
                             R"({"callback_secret":")" + secret + R"(" x})",
                             R"({"callback_secret":")" + secret + "\x01\"}"}) {
        auto r = read_open_window_request(text);
        ASSERT_FALSE(r.ok()) << text;
        EXPECT_EQ(r.error().find(secret), std::string::npos) << r.error();
    }
    // A secret written as a number is malformed too: its kind is named, not its digits.
    for (std::string text : {R"({"callback_secret":9876543210})", R"({"token":98765.43210})",
                             R"(["open","","","",1,1,null,null,9876543210])"}) {
        auto r = read_open_window_request(text);
        ASSERT_FALSE(r.ok()) << text;
        // Both numbers begin with 98765, so this one search covers the integer and the decimal.
        EXPECT_EQ(r.error().find("98765"), std::string::npos) << r.error();
        EXPECT_NE(r.error().find("expected a string"), std::string::npos) << r.error();
    }
}

// Most rows hold two faults, and some pairs appear in both orders, so the expected text changes
// with the order alone.
TEST(Request, ReportsTheFirstFaultInTheText) {
    struct Case { std::string text; std::string fragment; };
    std::string nulls_then_bad = "[\"open\",null";  // `url` may not be null: the fault is the second element
    for (int i = 2; i < 30; ++i) nulls_then_bad += ",true";
    // 29 valid values, then one more.
    const std::string thirty = R"(["open","","","",1,1,null,null,null,true,true,true,null,null,null,)"
                               R"(true,true,true,true,true,true,true,true,0,true,null,null,null,null,null)";
    // Cutting the last five characters, ",null", leaves 29 values that must be accepted. This
    // proves that the thirtieth is the only fault in the full list.
    ASSERT_TRUE(read_open_window_request(thirty.substr(0, thirty.size() - 5) + "]").ok());
    // In the third row both values are wrong. Column 10 is the 1 after "title":, counting the
    // opening brace as column 1, so the earlier value is the one reported.
    const Case cases[] = {
        {R"({"width":"9","URL":1})", "expected u32"},
        {R"({"URL":1,"width":"9"})", "unknown field `URL`"},
        {R"({"title":1,"url":1})", "column 10"},
        {R"({"url":"a","title":1,"url":"a"})", "invalid type: integer `1`"},
        {R"({"url":"a","url":"a","title":1})", "duplicate field `url`"},
        {nulls_then_bad + "]", "invalid type: null"},
        {thirty + "]", "invalid length 30"},
    };
    for (const auto& c : cases) {
        auto r = read_open_window_request(c.text);
        ASSERT_FALSE(r.ok()) << c.text;
        EXPECT_NE(r.error().find(c.fragment), std::string::npos) << c.text << " -> " << r.error();
    }
}

}  // namespace
}  // namespace yat::web
