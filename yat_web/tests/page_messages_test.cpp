// Messages from the page: reading them, the origin rule of task messages and
// the replies dispatched back to the page.
#include "yat_web/page_messages.h"

#include <gtest/gtest.h>

#include <array>

namespace yat::web {
namespace {

// A message may be an object with its keys in any order or an array of exactly three strings. Rows
// with empty fields must be refused, such as a missing, null, numeric or repeated field, or text
// after the value.
TEST(PageMessages, ReadingAWebMessage) {
    struct Case {
        const char* text;
        std::optional<std::array<const char*, 3>> fields;
    };
    const Case cases[] = {
        {R"({"msg_type":"a","message":"b","content":"c"})", {{"a", "b", "c"}}},
        {" \t\r\n{\"content\":\"c\",\"x\":[1],\"message\":\"b\",\"msg_type\":\"a\"}\n", {{"a", "b", "c"}}},
        {R"(["a","b\u0041\n",""])", {{"a", "bA\n", ""}}},
        {R"({"msg_type":"a","message":"b"})", {}},
        {R"({"msg_type":"a","message":"b","content":null})", {}},
        {R"({"msg_type":"a","message":"b","content":1})", {}},
        {R"({"msg_type":"a","msg_type":"a","message":"b","content":""})", {}},
        {R"(["a","b"])", {}},
        {R"(["a","b","c","d"])", {}},
        {R"(["a","b",1])", {}},
        {R"("text")", {}},
        {R"({"msg_type":"a","message":"b","content":""}{})", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        auto m = read_web_message(c.text);
        // The assertion makes both sides agree on presence, so skipping a refused message below
        // also keeps the empty expected fields from being dereferenced.
        ASSERT_EQ(m.has_value(), c.fields.has_value()) << c.text;
        if (!m) continue;
        EXPECT_EQ(m->msg_type, (*c.fields)[0]) << c.text;
        EXPECT_EQ(m->message, (*c.fields)[1]) << c.text;
        EXPECT_EQ(m->content, (*c.fields)[2]) << c.text;
    }
}

// Scheme, host and port decide, while path and query do not. Host case is ignored, and an explicit
// 443 equals the port that https implies.
TEST(PageMessages, TaskMessagesOnlyFromTheSameOrigin) {
    EXPECT_TRUE(same_origin("http://127.0.0.1:8080/a/b?q", "http://127.0.0.1:8080/"));
    EXPECT_TRUE(same_origin("https://Example.com:443/x", "https://example.com/y"));
    EXPECT_FALSE(same_origin("http://127.0.0.1:8081/", "http://127.0.0.1:8080/"));
    EXPECT_FALSE(same_origin("https://127.0.0.1:8080/", "http://127.0.0.1:8080/"));
    EXPECT_FALSE(same_origin("about:blank", "about:blank")) << "opaque origins never match";
    // Identical text is not enough: a file address does not match even itself.
    EXPECT_FALSE(same_origin("file:///tmp/a.html", "file:///tmp/a.html"));
}

TEST(PageMessages, TaskRepliesBecomeSortedCompactJson) {
    // Keys are sorted at each depth, so b, a inside the array becomes a, b. Spaces go, and the
    // non-ASCII text stays as it is instead of becoming an escape.
    EXPECT_EQ(normalize_task_reply(R"({"z":1, "a":{"y":[{"b":2,"a":1}], "x":"中"}})"),
              R"({"a":{"x":"中","y":[{"a":1,"b":2}]},"z":1})");
    EXPECT_EQ(normalize_task_reply("not json"), "{}");
    EXPECT_EQ(yat_task_event_script(R"({"ok":true})"),
              R"(window.dispatchEvent(new MessageEvent('yat-task', {data: {"ok":true}}));)");
    // Read back for the desktop's report of the window.
    EXPECT_EQ(yat_task_event_data(yat_task_event_script(R"({"b":[1],"a":"x"})")), R"({"a":"x","b":[1]})");
    // The wrapper is right but its data is not JSON, so a quoted marker comes back. A script of
    // another shape gives nullopt, which keeps the two cases apart.
    EXPECT_EQ(yat_task_event_data("window.dispatchEvent(new MessageEvent('yat-task', {data: {]}));"),
              R"("<unparsable>")");
    EXPECT_EQ(yat_task_event_data("document.title = 'x';"), std::nullopt);
}

}  // namespace
}  // namespace yat::web
