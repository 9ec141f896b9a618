/*
 * Pins URL parsing, serialising, origins and percent coding by comparing literal inputs with the
 * exact text expected back. The tests run tables of rows through a loop, and a failed check prints
 * the input so the row can be found. Parsing yields a result that must be tested with ok() before
 * its fields are read, so the accepting tests assert success first. A changed expectation here
 * means a changed address on the wire, in a page URL or in an origin comparison.
 */
#include "common/url.h"

#include <gtest/gtest.h>

namespace yat {
namespace {

TEST(Url, SerialisesNormalisedForm) {
    struct Case { const char* in; const char* out; };
    const Case cases[] = {
        {"HTTPS://EXAMPLE.COM:443", "https://example.com/"},
        {"http://example.com:80/a/./b/../c", "http://example.com/a/c"},
        {"http://example.com:8080/%2e%2E/x", "http://example.com:8080/x"},
        {"  http://a.b/c d?e f#g h \n", "http://a.b/c%20d?e%20f#g%20h"},
        {"http:\\\\host\\p\\q", "http://host/p/q"},
        {"http://u:p@h/", "http://u:p@h/"},
        {"http://h/?a='b'", "http://h/?a=%27b%27"},
        {"foo://h/?a='b'", "foo://h/?a='b'"},
        {"http://h/a{b}^", "http://h/a%7Bb%7D%5E"},
        {"http://h/中", "http://h/%E4%B8%AD"},
        {"http://0x7f.1/", "http://127.0.0.1/"},
        {"http://2130706433/", "http://127.0.0.1/"},
        {"http://0177.0.0.1./", "http://127.0.0.1/"},
        {"http://[0:0:0:0:0:0:0:1]:8080/", "http://[::1]:8080/"},
        {"http://[1:0:0:2::3:0]/", "http://[1::2:0:0:3:0]/"},
        {"http://[::ffff:192.168.0.1]/", "http://[::ffff:c0a8:1]/"},
        {"http://%41.com/", "http://a.com/"},
        {"http://BÜCHER.de/", "http://xn--bcher-kva.de/"},
        {"file:///C:/pages/a.txt", "file:///C:/pages/a.txt"},
        {"file:///C|/x/../..", "file:///C:/"},
        {"file://localhost/etc/x", "file:///etc/x"},
        {"file:/tmp/a.html", "file:///tmp/a.html"},
        {"mailto:Someone@Example.com", "mailto:Someone@Example.com"},
        {"javascript:alert(1)", "javascript:alert(1)"},
        {"c:page.html", "c:page.html"},
        {"ws://h:80/", "ws://h/"},
        {"https://x.y:0443/", "https://x.y/"},
        {"http://例子.测试/路径?查=询#片", "http://xn--fsqu00a.xn--0zwm56d/%E8%B7%AF%E5%BE%84?%E6%9F%A5=%E8%AF%A2#%E7%89%87"},
        {"http://EXAMPLE.com./a/%2e%2E/b", "http://example.com./b"},
        {"foo://", "foo://"},
        {"web+x:/.//p", "web+x:/.//p"},
    };
    for (const auto& c : cases) {
        auto url = parse_url(c.in);
        // An assertion, because the next line dereferences the result; a refused row ends the
        // test, and the rows after it do not run.
        ASSERT_TRUE(url.ok()) << c.in << ": " << url.error();
        EXPECT_EQ(url->serialize(), c.out) << c.in;
    }
}

// Several rows sit just past a limit: 65536 is one above the largest port, 256 one above the
// largest address byte, and 0x100000000 one above the largest IPv4 number. Others lack a host, or
// use "::" twice.
TEST(Url, RefusesWhatTheStandardRefuses) {
    for (const char* in : {"index.html", "", "1http://x", "http://", "http://a:b@/", "http://h:65536/",
                           "http://h:8x/", "http://[::1/", "http://[1::2::3]/", "http://a b/",
                           "http://1.2.3.256/", "http://1.2.3.4.5/", "http://a%00b/", "http://xn--/",
                           "http://0x100000000/"}) {
        EXPECT_FALSE(parse_url(in).ok()) << in;
    }
}

TEST(Url, PartsAndOrigin) {
    auto url = parse_url("HTTP://User@Example.COM:8080/a?q#f");
    ASSERT_TRUE(url.ok());
    // Scheme and host come back in lower case, while the user name keeps its capital in the
    // serialised form below.
    EXPECT_EQ(url->scheme, "http");
    EXPECT_EQ(url->host, "example.com");
    EXPECT_EQ(url->port, 8080);
    // Query and fragment are held without their leading "?" and "#"; serialising puts them back.
    EXPECT_EQ(url->query, "q");
    EXPECT_EQ(url->fragment, "f");
    EXPECT_EQ(url->origin(), "http://example.com:8080");
    // Passing true leaves the fragment out, so the text stops after "?q".
    EXPECT_EQ(url->serialize(true), "http://User@example.com:8080/a?q");
    EXPECT_EQ(parse_url("https://x.y:443/")->origin(), "https://x.y");
    EXPECT_EQ(parse_url("file:///tmp/a")->origin(), "null");
    EXPECT_EQ(parse_url("about:blank")->origin(), "null");
}

// One encoder for every URL the programs build; each row pins the bytes one
// caller puts on the wire or in a page address.
TEST(Url, PercentEncodeSets) {
    struct Case {
        const char* who;
        EncodeSet set;
        std::string text;
        std::string encoded;
    };
    // The sets differ on a broken byte: 0xFF becomes the encoded U+FFFD, %EF%BF%BD, in
    // SpecialQuery, but stays %FF in Alphanumeric, FormUrlencoded and FilePathComponent. A space
    // is "+" only in FormUrlencoded.
    const Case cases[] = {
        {"standard", EncodeSet::Component, "a b/c?&=é", "a%20b%2Fc%3F%26%3D%C3%A9"},
        {"standard", EncodeSet::Path, "a b/c?", "a%20b/c%3F"},
        // The standard's sets read UTF-8 as the parser does: an invalid byte is U+FFFD.
        {"wallpaper page query", EncodeSet::SpecialQuery, "a b'\"#<>\xFF&=", "a%20b%27%22%23%3C%3E%EF%BF%BD&="},
        // A local page's file name in yat_web's loopback address: letters and digits stay.
        {"local page name", EncodeSet::Alphanumeric, "index.html", "index%2Ehtml"},
        {"local page name", EncodeSet::Alphanumeric, "a b-c_d~", "a%20b%2Dc%5Fd%7E"},
        {"local page name", EncodeSet::Alphanumeric, "页.htm", "%E9%A1%B5%2Ehtm"},
        {"local page name", EncodeSet::Alphanumeric, "\xFFz", "%FFz"},
        // yat_p2p's tracker report in the task-list query.
        {"task list query", EncodeSet::FormUrlencoded, "a b*-._~/中", "a+b*-._%7E%2F%E4%B8%AD"},
        {"task list query", EncodeSet::FormUrlencoded, "{\"k\":[1,2]}+&=", "%7B%22k%22%3A%5B1%2C2%5D%7D%2B%26%3D"},
        {"task list query", EncodeSet::FormUrlencoded, "\xFF", "%FF"},
        // One component of a file URL made from a local path: "/" and "%" too, "^" stays.
        {"file URL component", EncodeSet::FilePathComponent, "a b#%/<>?`{}^~|", "a%20b%23%25%2F%3C%3E%3F%60%7B%7D^~|"},
        {"file URL component", EncodeSet::FilePathComponent, "é\x01\x7F\xFF", "%C3%A9%01%7F%FF"},
        {"file URL component", EncodeSet::FilePathComponent, "C:'!$&()*+,;=@[]", "C:'!$&()*+,;=@[]"},
    };
    for (const Case& c : cases) EXPECT_EQ(percent_encode(c.text, c.set), c.encoded) << c.who << ": " << c.text;
    // Decoding is lenient: %41 gives "A", while "%2g" with a non-hex digit and the lone "%" at the
    // end are kept as written.
    EXPECT_EQ(percent_decode("%41%2g%"), "A%2g%");
}

}  // namespace
}  // namespace yat
