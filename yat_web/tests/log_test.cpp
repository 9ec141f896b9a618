/*
 * Checks the text side of logging without writing a log: how a line is stamped, which request text
 * switches logging on, and how a validated request is summed up. The summaries are made from
 * requests that went through validate_request, so they show its defaults too, such as 900x700.
 */
#include "yat_web/log.h"

#include <gtest/gtest.h>

#include "yat_web/validate.h"

namespace yat::web {
namespace {

using namespace std::chrono;

TEST(Log, LineStamp) {
    // The extra 999 microseconds are cut off, not rounded, so the stamp ends in .005.
    system_clock::time_point t{seconds(1700000000) + milliseconds(5) + microseconds(999)};
    EXPECT_EQ(format_log_line(t, 42, "hi\nthere"), "[1700000000.005] pid=42 hi\nthere\n");
    // A time before the epoch is written as zero, not as a negative number.
    EXPECT_EQ(format_log_line(system_clock::time_point{} - seconds(3), 7, "x"), "[0.000] pid=7 x\n");
}

// The whole text must be valid JSON with an object on top, so trailing text, a missing brace or a
// byte order mark means off. Of duplicate keys the last one wins.
TEST(Log, WriteLogFlagOnlyForTheLiteralTrue) {
    struct Case { const char* text; bool on; };
    const Case cases[] = {
        {R"({"write_log":true})", true},
        {R"({"write_log":true,"unknown":[1,{}],"width":"x"})", true},
        {R"({"write_log":false,"write_log":true})", true},
        {R"({"write_log":true,"write_log":false})", false},
        {R"({"write_log":"true"})", false},
        {R"({"write_log":1})", false},
        {R"({"write_log":null})", false},
        {R"({})", false},
        {R"([true])", false},
        {R"({"write_log":true} x)", false},
        {R"({"write_log":true)", false},
        {"\xEF\xBB\xBF{\"write_log\":true}", false},
    };
    for (const auto& c : cases) EXPECT_EQ(write_log_enabled(c.text), c.on) << c.text;
}

TEST(Log, SummaryFieldsInOrderWithoutSecrets) {
    // The URL is 9 characters plus a space on each side, so url_len=11 counts it untrimmed. An
    // empty token counts as absent, and the callback fields do not appear.
    auto r = validate_request(R"({"win_flag":"a\"b\\c","url":" http://x/ ","x":10,"token":"",)"
                              R"("callback_port":1,"callback_id":"the-id","callback_secret":"the-secret"})");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(request_summary("处理请求", *r),
              "处理请求: action=Open, win_flag=\"a\\\"b\\\\c\", url_len=11, size=900x700, "
              "position=(Some(10),None), new_window=false, border=true, title_bar=true, transparent=false, "
              "keep_time=0, token_present=false");
    auto all = validate_request(R"({"action":"close_all","token":"t","y":-3})");
    EXPECT_EQ(request_summary("p", *all),
              "p: action=CloseAll, win_flag=\"\", url_len=0, size=900x700, position=(None,Some(-3)), "
              "new_window=false, border=true, title_bar=true, transparent=false, keep_time=0, "
              "token_present=true");
    // Every control character is escaped, so the summary stays one line.
    auto controls = validate_request(R"({"win_flag":"a\u0085b\u007fc\nd\u0001é","url":"http://x/"})");
    ASSERT_TRUE(controls.ok()) << controls.error();
    const std::string line = request_summary("p", *controls);
    EXPECT_EQ(line.substr(0, line.find(", url_len")), R"(p: action=Open, win_flag="a\u0085b\u007fc\nd\u0001é")");
}

}  // namespace
}  // namespace yat::web
