/*
 * Tests JSON from text to typed values and back. The parser builds a tree of values that keep
 * their position and, for numbers, their source spelling; the read functions turn one value into a
 * checked integer, boolean or enum. Record tables sit on top and fill a struct from an object or
 * an array, with defaults, ranges and a policy for unknown keys. The writer goes the other way,
 * compact or pretty, with keys as written or sorted. Error texts are compared in full, position
 * included, so a changed word or column in a message fails here.
 */
#include "common/json.h"
#include "common/json_record.h"
#include "common/json_writer.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>

using namespace yat::json;

namespace {

// Gives the error text, or a marker on success, so that a text wrongly accepted shows up as a
// plain string mismatch in the tables below.
std::string parse_error(std::string_view text) {
    auto r = parse(text);
    return r ? std::string("<ok>") : r.error();
}

}  // namespace

TEST(JsonParse, AcceptsValuesWithPositions) {
    auto r = parse(" {\"a\": [1, -2.5e3, true, null],\n  \"b\": \"x\\u00e9\\ud83d\\ude00\\n\"} ");
    ASSERT_TRUE(r) << r.error();
    const Value& v = *r;
    ASSERT_EQ(v.kind, Kind::Object);
    EXPECT_EQ(v.pos.line, 1);
    EXPECT_EQ(v.pos.column, 2);
    ASSERT_EQ(v.members.size(), 2u);
    // Numbers stay as spelled in the source; converting them is left to the read functions, which
    // know the wanted type.
    EXPECT_EQ(v.members[0].value.items[1].text, "-2.5e3");
    EXPECT_EQ(v.members[1].key, "b");
    EXPECT_EQ(v.members[1].pos.line, 2);
    EXPECT_EQ(v.members[1].pos.column, 3);
    EXPECT_EQ(v.members[1].value.text, "x\xC3\xA9\xF0\x9F\x98\x80\n");
}

TEST(JsonParse, KeepsDuplicateKeysForTheRecordToRefuse) {
    auto r = parse(R"({"a":1,"a":1})");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->members.size(), 2u);
}

// find is the one lookup of readers that take the last of repeated keys (the
// task messages of yat_web among them); only an object has members.
TEST(JsonParse, FindTakesTheLastMemberOfAKey) {
    struct Case {
        const char* text;
        const char* key;
        const char* found;  // the member's text, or nullptr for none
    };
    const Case cases[] = {
        {R"({"a":"1","b":"2","a":"3"})", "a", "3"},
        {R"({"a":"1","b":"2"})", "b", "2"},
        {R"({"a":"1"})", "A", nullptr},
        {R"({})", "a", nullptr},
        {R"(["a","b"])", "a", nullptr},
        {R"("a")", "a", nullptr},
        {R"({"":"empty"})", "", "empty"},
    };
    for (const Case& c : cases) {
        auto v = parse(c.text);
        ASSERT_TRUE(v.ok()) << c.text;
        const Value* found = v->find(c.key);
        if (!c.found) {
            EXPECT_EQ(found, nullptr) << c.text;
        } else {
            ASSERT_NE(found, nullptr) << c.text;
            EXPECT_EQ(found->text, c.found) << c.text;
        }
    }
}

// Faults are placed at the offending character, and running out of text at the last character
// read: "tru" ends at column 3, empty text at column 0. A lone high surrogate is noticed where its
// second half should begin, so the closing quote at column 8 is reported. Bad UTF-8 is reported at
// the first byte of the broken sequence.
TEST(JsonParse, RefusesMalformedText) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"  \n ", "EOF while parsing a value at line 2 column 1"},
        {"{} {}", "trailing characters at line 1 column 4"},
        {"{}x", "trailing characters at line 1 column 3"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"01", "invalid number at line 1 column 2"},
        {"1.", "invalid number at line 1 column 2"},
        {"tru", "EOF while parsing a value at line 1 column 3"},
        {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
        {"\"\xC3\"", "invalid UTF-8 at line 1 column 2"},
        {"\"\xED\xA0\x80\"", "invalid UTF-8 at line 1 column 2"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"{1:1}", "key must be a string at line 1 column 2"},
        {"'a'", "expected value at line 1 column 1"},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_error(c.text), c.error) << c.text;
}

TEST(JsonParse, LimitsNestingTo127Levels) {
    // The limit itself is accepted. With 128 brackets the last opening one is the fault, hence
    // column 128, before a closing bracket is reached.
    EXPECT_TRUE(parse(std::string(127, '[') + std::string(127, ']')));
    EXPECT_EQ(parse_error(std::string(128, '[') + std::string(128, ']')),
              "recursion limit exceeded at line 1 column 128");
}

TEST(JsonRead, IntegersKeepTheirTypeRange) {
    struct Case {
        const char* text;
        const char* result;  // value or error
    };
    const Case cases[] = {
        {"0", "0"},
        {"4294967295", "4294967295"},
        {"4294967296", "invalid value: integer `4294967296`, expected u32 at line 1 column 1"},
        {"-1", "invalid value: integer `-1`, expected u32 at line 1 column 1"},
        {"-0", "invalid value: integer `-0`, expected u32 at line 1 column 1"},
        {"900.5", "invalid type: floating point `900.5`, expected u32 at line 1 column 1"},
        {"1e3", "invalid type: floating point `1e3`, expected u32 at line 1 column 1"},
        {"\"12\"", "invalid type: string, expected u32 at line 1 column 1"},
        {"null", "invalid type: null, expected u32 at line 1 column 1"},
        {"99999999999999999999999",
         "invalid value: integer `99999999999999999999999`, expected u32 at line 1 column 1"},
    };
    // The spelling decides the kind: 1e3 is a whole number in value but counts as floating point,
    // and -0 is refused for an unsigned type because of its sign. The 23-digit number fits no
    // 64-bit type, yet must be reported digit for digit and not wrapped.
    for (const Case& c : cases) {
        auto v = parse(c.text);
        ASSERT_TRUE(v) << c.text;
        auto n = read_unsigned(*v, 4294967295u, "u32");
        EXPECT_EQ(n ? std::to_string(*n) : n.error(), c.result) << c.text;
    }
    auto v = parse("-2147483649");
    EXPECT_EQ(read_signed(*v, -2147483648LL, 2147483647LL, "i32").error(),
              "invalid value: integer `-2147483649`, expected i32 at line 1 column 1");
    // The lowest i64 has a magnitude one above INT64_MAX, so reading the digits as a positive i64
    // and negating afterwards would overflow.
    EXPECT_EQ(*read_signed(*parse("-9223372036854775808"), INT64_MIN, INT64_MAX, "i64"), INT64_MIN);
}

// Integers appear in messages with their digits, strings by type alone, because a string may hold
// something that must not reach a log.
TEST(JsonRead, ErrorsNeverQuoteStringValues) {
    auto v = parse(R"("s3cret")");
    EXPECT_EQ(read_bool(*v).error(), "invalid type: string, expected a boolean at line 1 column 1");
    constexpr std::array<std::string_view, 2> names{"open", "close"};
    auto e = read_unit_enum(*v, names);
    EXPECT_EQ(e.error(), "unknown variant, expected one of `open` or `close` at line 1 column 1");
    EXPECT_EQ(e.error().find("s3cret"), std::string::npos);
}

// The result is the index into names, so the order of that list must match the enum it stands for.
// The object form needs exactly one key with a null value; another value or a second key is
// refused.
TEST(JsonRead, UnitEnumTakesNameOrOneKeyObject) {
    constexpr std::array<std::string_view, 3> names{"open", "close", "close_all"};
    EXPECT_EQ(*read_unit_enum(*parse(R"("close_all")"), names), 2u);
    EXPECT_EQ(*read_unit_enum(*parse(R"({"close":null})"), names), 1u);
    EXPECT_FALSE(read_unit_enum(*parse(R"("Open")"), names));
    EXPECT_EQ(read_unit_enum(*parse("5"), names).error(),
              "invalid type: integer `5`, expected variant identifier at line 1 column 1");
    EXPECT_FALSE(read_unit_enum(*parse(R"({"close":1})"), names));
    EXPECT_FALSE(read_unit_enum(*parse(R"({"close":null,"open":null})"), names));
}

namespace {

// The initial values are what a field keeps when its key is absent; "none" makes that visible in
// the checks.
struct Inner {
    std::string name = "none";
    std::optional<std::uint16_t> port;
};

enum class Mode { Fast, Slow };

// One field for each kind of reader. The initial values double as defaults, so they should satisfy
// the table's own limits, as 5 does for the range 1 to 9 of level.
struct Outer {
    std::uint32_t width = 900;
    std::int32_t x = -1;
    std::uint8_t level = 5;
    Mode mode = Mode::Fast;
    bool on = true;
    std::vector<std::string> tags;
    Inner inner;
    std::vector<Inner> list;
    // Takes any JSON value unread, and stays null when the key is absent.
    Value id;
    std::string must;
};

// The order of the rows matters: a record given as an array is matched to them by position. Keys
// not listed here are passed over, even when repeated.
const Record<Inner> kInner{"struct Inner",
                           UnknownKeys::Skip,
                           {
                               field("name", &Inner::name),
                               field("port", &Inner::port),
                           }};

// Must stand below kInner, since its rows use that table while being built and objects in one file
// are initialised in order of definition. Row order fixes both the array form and the list of
// names in the unknown-field message, so moving a row changes what is accepted.
const Record<Outer> kOuter{"struct Outer",
                           UnknownKeys::Refuse,
                           {
                               field("width", &Outer::width),
                               field("x", &Outer::x),
                               field("level", &Outer::level, integer<std::uint8_t>(1, 9)),
                               field("mode", &Outer::mode, unit_enum<Mode>({"fast", "slow"})),
                               field("on", &Outer::on),
                               field("tags", &Outer::tags),
                               field("inner", &Outer::inner, kInner),
                               field("list", &Outer::list, list_of<Inner>(kInner)),
                               field("id", &Outer::id),
                               field("must", &Outer::must).required(),
                           }};

// Same marker trick as parse_error, but through the whole record, so syntax faults and field
// faults come out alike.
std::string outer_error(std::string_view text) {
    auto r = kOuter.parse(text);
    return r ? std::string("<ok>") : r.error();
}

}  // namespace

TEST(JsonRecord, ReadsEveryFieldByObjectAndByArray) {
    const char* object = R"({"must":"m","width":4294967295,"x":-2147483648,"level":9,"mode":{"slow":null},
        "on":false,"tags":["a","b"],"inner":["n",null],"list":[{"port":65535,"other":[1]},[]],"id":[1.0,"x"]})";
    const char* array = R"([4294967295,-2147483648,9,"slow",false,["a","b"],{"name":"n","port":null},
        [{"port":65535,"other":[1]},[]],[1.0,"x"],"m"])";
    // Both texts describe the same record. They also swap the forms inside: inner is an array in
    // the first and an object in the second, so nested records must accept either. The empty array
    // in list yields an Inner made of defaults.
    for (const char* text : {object, array}) {
        auto r = kOuter.parse(text);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->width, 4294967295u);
        EXPECT_EQ(r->x, INT32_MIN);
        EXPECT_EQ(r->level, 9);
        EXPECT_EQ(r->mode, Mode::Slow);
        EXPECT_FALSE(r->on);
        EXPECT_EQ(r->tags, (std::vector<std::string>{"a", "b"}));
        EXPECT_EQ(r->inner.name, "n");
        EXPECT_FALSE(r->inner.port);
        ASSERT_EQ(r->list.size(), 2u);
        EXPECT_EQ(r->list[0].port, 65535);
        EXPECT_EQ(r->list[0].name, "none");
        EXPECT_EQ(r->list[1].name, "none");
        // The raw value keeps 1.0 as written, so it can later be echoed or compared without
        // turning into 1.
        EXPECT_EQ(r->id.items[0].text, "1.0");
        EXPECT_EQ(r->must, "m");
    }
    // An empty string satisfies a required field; what counts is that the key is present.
    auto defaults = kOuter.parse(R"({"must":""})");
    ASSERT_TRUE(defaults);
    EXPECT_EQ(defaults->width, 900u);
    EXPECT_EQ(defaults->x, -1);
    EXPECT_TRUE(defaults->id.is_null());
}

// Fields are checked in the order of the text, not of the table, as the first two rows show by
// swapping x and width. A repeated key is reported at the key itself, before its value is looked
// at: the second "x" holds a string, yet the duplicate is named. A missing field or a wrong array
// length is known at the end, so the position is that of the closing bracket, such as column 11
// for {"width":1}. A short array is fine as long as the required fields are reached.
TEST(JsonRecord, ReportsTheFirstFaultInTextOrder) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {R"({"x":1.5,"width":-1})", "invalid type: floating point `1.5`, expected i32 at line 1 column 6"},
        {R"({"width":-1,"x":1.5})", "invalid value: integer `-1`, expected u32 at line 1 column 10"},
        {R"({"width":-0})", "invalid value: integer `-0`, expected u32 at line 1 column 10"},
        {R"({"level":0})", "invalid value: integer `0`, expected u8 from 1 to 9 at line 1 column 10"},
        {R"({"level":10})", "invalid value: integer `10`, expected u8 from 1 to 9 at line 1 column 10"},
        {R"({"Width":1,"x":"a"})", "unknown field `Width`, expected one of `width`, `x`, `level`, `mode`, "
                                   "`on`, `tags`, `inner`, `list`, `id`, `must` at line 1 column 2"},
        {R"({"x":1,"x":"a"})", "duplicate field `x` at line 1 column 8"},
        {R"({"inner":{"q":1,"q":2,"name":3}})", "invalid type: integer `3`, expected a string at line 1 column 30"},
        {R"({"inner":{"name":"a","name":"b"}})", "duplicate field `name` at line 1 column 22"},
        {R"({"inner":"x"})", "invalid type: string, expected struct Inner at line 1 column 10"},
        {R"({"list":[{},{"port":70000}]})", "invalid value: integer `70000`, expected u16 at line 1 column 21"},
        {R"({"mode":"Fast"})", "unknown variant, expected one of `fast` or `slow` at line 1 column 9"},
        {R"({"on":null})", "invalid type: null, expected a boolean at line 1 column 7"},
        {R"({"tags":[1]})", "invalid type: integer `1`, expected a string at line 1 column 10"},
        {R"({"width":1})", "missing field `must` at line 1 column 11"},
        {R"([0,0,1,"fast",true,[],{},[],null,"m",0])", "invalid length 11, expected struct Outer with 10 elements at line 1 column 39"},
        {"[0,-0,1]", "missing field `must` at line 1 column 8"},
        {"\"s\"", "invalid type: string, expected struct Outer at line 1 column 1"},
        {"\xEF\xBB\xBF{\"must\":\"\"}", "expected value at line 1 column 1"},
        {R"({"must":""} {})", "trailing characters at line 1 column 13"},
    };
    for (const Case& c : cases) EXPECT_EQ(outer_error(c.text), c.error) << c.text;
}

TEST(JsonRecord, UnknownKeyPolicies) {
    struct One {
        bool a = false;
    };
    // Builds the same one-field table for each policy, so differing results come from the policy
    // alone.
    auto table = [](UnknownKeys unknown) { return Record<One>("struct One", unknown, {field("a", &One::a)}); };
    const char* repeated = R"({"z":1,"a":true,"z":2})";
    EXPECT_TRUE(table(UnknownKeys::Skip).parse(repeated));
    // The second "z" starts at column 17. Differing unknown keys pass under this policy, as the
    // next check shows.
    EXPECT_EQ(table(UnknownKeys::SkipUnlessRepeated).parse(repeated).error(), "duplicate field `z` at line 1 column 17");
    EXPECT_TRUE(table(UnknownKeys::SkipUnlessRepeated).parse(R"({"z":1,"y":1})"));
    EXPECT_EQ(table(UnknownKeys::Refuse).parse(repeated).error(), "unknown field `z`, expected `a` at line 1 column 2");
    EXPECT_EQ(table(UnknownKeys::Refuse).parse("5").failure().kind, yat::ErrorKind::Invalid);
}

// Integer and floating point are separate kinds, so 1 and 1.0 differ, while 1.0 and 1e0 agree by
// value. Member order in objects is ignored; order in arrays counts.
TEST(JsonEqual, IdentifiersCompareByKindAndValue) {
    auto eq = [](const char* a, const char* b) { return equal(*parse(a), *parse(b)); };
    EXPECT_TRUE(eq("1", "1"));
    EXPECT_FALSE(eq("1", "1.0"));
    EXPECT_TRUE(eq("1.0", "1e0"));
    EXPECT_FALSE(eq("1", "\"1\""));
    EXPECT_TRUE(eq("0", "-0"));
    // These two neighbours lie beyond 64 bits and would round to the same double, so comparing
    // them as doubles would wrongly call them equal.
    EXPECT_FALSE(eq("18446744073709551616", "18446744073709551617"));
    EXPECT_TRUE(eq(R"({"a":[null,true],"b":"x"})", R"({"b":"x","a":[null,true]})"));
    EXPECT_FALSE(eq(R"({"a":1})", R"({"a":1,"b":1})"));
    EXPECT_FALSE(eq("[1,2]", "[2,1]"));
}

TEST(JsonWrite, QuotesWithMinimalEscapesAndRepairsUtf8) {
    EXPECT_EQ(quoted_text(std::string("a\"b\\c\n\x01\x1f\x7f\xC2\x85\xE4\xB8\xAD", 14)),
              "\"a\\\"b\\\\c\\n\\u0001\\u001f\x7f\xC2\x85\xE4\xB8\xAD\"");
    // The wider mode also escapes DEL and the controls U+0080 to U+009F. U+00A0 comes right after
    // that range and stays as it is.
    EXPECT_EQ(quoted_text("\x7f\xC2\x85\xC2\xA0", Escapes::AllControls), "\"\\u007f\\u0085\xC2\xA0\"");
    // The stray byte and the cut-off two-byte sequence each become one replacement character. The
    // literal is split because b is a hex digit and would otherwise be read as part of the escape
    // before it.
    EXPECT_EQ(quoted_text("a\xFF\xE4\xB8" "b"), "\"a\xEF\xBF\xBD\xEF\xBF\xBD" "b\"");
    Writer w;
    // Keys go through the same repair as values.
    w.begin_object().member("\xFF", "\xC3").end_object();
    EXPECT_EQ(w.take(), "{\"\xEF\xBF\xBD\":\"\xEF\xBF\xBD\"}");
}

TEST(JsonWrite, CompactInWrittenOrder) {
    Writer w;
    // The first number is the largest u64, which would come out negative if it passed through a
    // signed type. An empty optional is written as null, not left out.
    w.begin_object()
        .member("b", std::uint64_t{18446744073709551615u})
        .member("a", std::int64_t{-5})
        .member("n", std::optional<std::string>{})
        .member("t", std::vector<std::string>{"x", "y"});
    w.key("e").begin_array().end_array().key("o").begin_object().end_object();
    w.key("deep").begin_array().begin_object().member("k", true).end_object().null().end_array();
    w.end_object();
    EXPECT_EQ(w.take(), R"({"b":18446744073709551615,"a":-5,"n":null,"t":["x","y"],"e":[],"o":{},"deep":[{"k":true},null]})");
}

TEST(JsonWrite, SortedKeysAtEveryDepth) {
    Writer w({.keys = Keys::Sorted});
    w.begin_object().member("type", "tasks").key("tasks").begin_array();
    // Sorting is by byte, so "B" comes before "b". The nested object has to be ordered too, not
    // just the outermost one.
    w.begin_object().member("z", 1).member("a", "x").key("m").begin_object().member("b", 2).member("B", 3).end_object();
    w.end_object().end_array().member("code", "c").end_object();
    EXPECT_EQ(w.take(), R"({"code":"c","tasks":[{"a":"x","m":{"B":3,"b":2},"z":1}],"type":"tasks"})");

    EXPECT_EQ(*sorted_compact(R"( {"b":[{"y":1,"x":1.50}],"a":"\u00e9","b":{"k":1e3}} )"),
              "{\"a\":\"\xC3\xA9\",\"b\":{\"k\":1e3}}");
    EXPECT_FALSE(sorted_compact("{"));
}

TEST(JsonWrite, PrettyWithTwoSpaces) {
    // The members are written in alphabetical order already, so both key modes must give the same
    // text. Empty arrays and objects stay on one line.
    for (Keys keys : {Keys::AsWritten, Keys::Sorted}) {
        Writer w({.keys = keys, .layout = Layout::Pretty});
        w.begin_object().member("a", 1).key("b").begin_array();
        w.begin_object().member("c", "x").member("d", false).end_object();
        w.end_array().key("e").begin_array().end_array().key("f").begin_object().end_object().end_object();
        EXPECT_EQ(w.take(),
                  "{\n  \"a\": 1,\n  \"b\": [\n    {\n      \"c\": \"x\",\n      \"d\": false\n    }\n  ],\n"
                  "  \"e\": [],\n  \"f\": {}\n}");
    }
}

// Whole values keep a ".0", so they read back as floating point and not as integers. NaN and
// infinity have no JSON form and become null.
TEST(JsonWrite, FloatsInShortestRoundTripForm) {
    const std::pair<float, const char*> singles[] = {
        {0.0f, "0.0"},   {1.0f, "1.0"},        {0.25f, "0.25"}, {0.1f, "0.1"}, {1.0f / 3.0f, "0.33333334"},
        {1e-5f, "1e-5"}, {1.5e-7f, "1.5e-7"},  {1e20f, "1e20"}, {NAN, "null"}, {INFINITY, "null"},
    };
    for (auto [x, text] : singles) {
        Writer w;
        // Must work from the float itself: 0.1f widened to double would need many more digits than
        // "0.1" to round-trip.
        w.f32(x);
        EXPECT_EQ(w.take(), text) << x;
    }
    const std::pair<double, const char*> doubles[] = {
        {0.0, "0.0"},          {100.0, "100.0"}, {12.5, "12.5"},   {-5.0, "-5.0"},
        {0.1, "0.1"},          {98.999999, "98.999999"},          {1e-5, "0.00001"},
        {1e-7, "1e-7"},        {1.5e-7, "1.5e-7"}, {1e15, "1000000000000000.0"},
        {1e16, "1e16"},        {1.25e20, "1.25e20"}, {-0.0, "-0.0"}, {INFINITY, "null"}, {NAN, "null"},
    };
    for (auto [x, text] : doubles) {
        Writer w;
        // The switch to exponents differs from f32: 1e-5 is written as 0.00001 here but as 1e-5
        // there. At the upper end 1e15 is still written out and 1e16 is not. Negative zero keeps
        // its sign.
        w.f64(x);
        EXPECT_EQ(w.take(), text) << x;
    }
}
