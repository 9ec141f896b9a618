#include "common/json.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

using namespace yat::json;

namespace {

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
        {"900.5", "invalid type: floating point `900.5`, expected u32 at line 1 column 1"},
        {"1e3", "invalid type: floating point `1e3`, expected u32 at line 1 column 1"},
        {"\"12\"", "invalid type: string, expected u32 at line 1 column 1"},
        {"null", "invalid type: null, expected u32 at line 1 column 1"},
        {"99999999999999999999999",
         "invalid value: integer `99999999999999999999999`, expected u32 at line 1 column 1"},
    };
    for (const Case& c : cases) {
        auto v = parse(c.text);
        ASSERT_TRUE(v) << c.text;
        auto n = read_unsigned(*v, 4294967295u, "u32");
        EXPECT_EQ(n ? std::to_string(*n) : n.error(), c.result) << c.text;
    }
    auto v = parse("-2147483649");
    EXPECT_EQ(read_signed(*v, -2147483648LL, 2147483647LL, "i32").error(),
              "invalid value: integer `-2147483649`, expected i32 at line 1 column 1");
    EXPECT_EQ(*read_signed(*parse("-9223372036854775808"), INT64_MIN, INT64_MAX, "i64"), INT64_MIN);
}

TEST(JsonRead, ErrorsNeverQuoteStringValues) {
    auto v = parse(R"("s3cret")");
    EXPECT_EQ(read_bool(*v).error(), "invalid type: string, expected a boolean at line 1 column 1");
    constexpr std::array<std::string_view, 2> names{"open", "close"};
    auto e = read_unit_enum(*v, names);
    EXPECT_EQ(e.error(), "unknown variant, expected one of `open` or `close` at line 1 column 1");
    EXPECT_EQ(e.error().find("s3cret"), std::string::npos);
}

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

TEST(JsonRecord, ObjectAndArrayForms) {
    constexpr std::array<std::string_view, 3> fields{"a", "b", "c"};
    auto obj = parse(R"({"c":3,"a":1})");
    auto r = RecordReader::open(*obj, "struct T", fields, UnknownKeys::Refuse);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->get("a")->text, "1");
    EXPECT_EQ(r->get("b"), nullptr);
    EXPECT_EQ(r->missing("b").message, "missing field `b` at line 1 column 13");

    auto arr = parse("[1,2]");
    auto ra = RecordReader::open(*arr, "struct T", fields, UnknownKeys::Refuse);
    ASSERT_TRUE(ra);
    EXPECT_EQ(ra->get("b")->text, "2");
    EXPECT_EQ(ra->get("c"), nullptr);

    auto too_long = parse("[1,2,3,4]");
    EXPECT_EQ(RecordReader::open(*too_long, "struct T", fields, UnknownKeys::Refuse).error(),
              "invalid length 4, expected struct T with 3 elements at line 1 column 9");
}

TEST(JsonRecord, UnknownAndDuplicateKeys) {
    constexpr std::array<std::string_view, 2> fields{"url", "title"};
    auto unknown = parse(R"({"URL":"x"})");
    EXPECT_EQ(RecordReader::open(*unknown, "struct T", fields, UnknownKeys::Refuse).error(),
              "unknown field `URL`, expected one of `url` or `title` at line 1 column 2");
    EXPECT_TRUE(RecordReader::open(*unknown, "struct T", fields, UnknownKeys::Skip));
    auto repeated = parse(R"({"x":1,"url":"u","x":2})");
    EXPECT_TRUE(RecordReader::open(*repeated, "struct T", fields, UnknownKeys::Skip));
    EXPECT_EQ(RecordReader::open(*repeated, "struct T", fields, UnknownKeys::SkipUnlessRepeated).error(),
              "duplicate field `x` at line 1 column 18");

    auto dup = parse("{\"url\":\"x\",\n \"url\":\"x\"}");
    EXPECT_EQ(RecordReader::open(*dup, "struct T", fields, UnknownKeys::Skip).error(),
              "duplicate field `url` at line 2 column 2");

    auto scalar = parse("\"text\"");
    EXPECT_EQ(RecordReader::open(*scalar, "struct T", fields, UnknownKeys::Refuse).error(),
              "invalid type: string, expected struct T at line 1 column 1");
}

TEST(JsonWrite, QuotesWithMinimalEscapes) {
    std::string out;
    append_quoted(out, std::string("a\"b\\c\n\x01\x1f\x7f\xE4\xB8\xAD", 12));
    EXPECT_EQ(out, "\"a\\\"b\\\\c\\n\\u0001\\u001f\x7f\xE4\xB8\xAD\"");
}
