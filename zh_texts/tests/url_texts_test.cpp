/*
 * Checks that a bad URL is reported consistently by both parsers: the shared one gives the fault
 * value, English text and error kind, and the zh wrapper gives the matching Chinese text. A table
 * of inputs drives the loop, and a valid URL at the end shows that the wrapper lets success
 * through.
 */
#include "zh_texts/url_texts.h"

#include <gtest/gtest.h>

namespace yat {
namespace {

// One input per fault: the shared parser names the fault as an English fact,
// and the Chinese-speaking programs get their own words for it.
TEST(UrlTexts, EachFaultHasItsFactAndItsChineseWords) {
    struct Row {
        const char* input;
        UrlFault fault;
        const char* fact;
        const char* zh;
    };
    // Some rows separate close cases: 1x is not a number, while 70000 is one but lies above the
    // port limit of 65535.
    const Row rows[] = {
        {"://x", UrlFault::MissingScheme, "missing scheme", "缺少协议名"},
        {"http://", UrlFault::MissingHost, "missing host", "缺少主机名"},
        {"http://a:1x/", UrlFault::BadPort, "invalid port", "端口号无效"},
        {"http://a:70000/", UrlFault::PortOutOfRange, "port out of range", "端口号超出范围"},
        {"http://1.2.3.4.5/", UrlFault::TooManyIpv4Parts, "too many parts in an IPv4 address", "IPv4 地址的段数过多"},
        {"http://a.1/", UrlFault::BadIpv4Number, "invalid number in an IPv4 address", "IPv4 地址的数字无效"},
        {"http://1.256.0.0/", UrlFault::Ipv4NumberOutOfRange, "number out of range in an IPv4 address",
         "IPv4 地址的数字超出范围"},
        {"http://[1::2::3]/", UrlFault::BadIpv6Address, "invalid IPv6 address", "IPv6 地址无效"},
        {"http://[::1/", UrlFault::Ipv6MissingBracket, "IPv6 address without its closing bracket",
         "IPv6 地址缺少右方括号"},
        {"http://a<b/", UrlFault::ForbiddenHostCharacter, "forbidden character in the host", "主机名含有不允许的字符"},
        {"http://xn--a/", UrlFault::BadDomain, "invalid domain", "域名无效"},
    };
    for (const Row& row : rows) {
        UrlFault fault{};
        auto url = parse_url(row.input, &fault);
        // Fatal, because the error and failure reads below need a failed result.
        ASSERT_FALSE(url) << row.input;
        EXPECT_EQ(fault, row.fault) << row.input;
        EXPECT_EQ(url.error(), row.fact) << row.input;
        EXPECT_EQ(url.failure().kind, ErrorKind::Invalid) << row.input;
        EXPECT_EQ(zh::parse_url(row.input).error(), row.zh) << row.input;
    }
    EXPECT_TRUE(zh::parse_url("http://a/"));
}

}  // namespace
}  // namespace yat
