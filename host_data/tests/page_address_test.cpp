// Page texts to the URLs the wallpaper opens, and the cache-busting number.
#include <gtest/gtest.h>

#include "host_data/page_address.h"

using namespace yat::host_data;
using std::chrono::system_clock;

namespace {

// Each row is judged under its own style, since the same text can pass under one and fail under
// the other: "/home/u/a b.html?x" gives nothing as a Windows path and a file URL as a Posix one.
// The UNC row with "\.\a\\..\b" fixes how segments are treated: the lone dot and the empty segment
// go, while ".." stays in the URL as written.
TEST(WallpaperUrl, TurnsPageTextsIntoUrls) {
    struct Case {
        const char* text;
        PathStyle style;
        std::optional<std::string> url;
    };
    // One-letter names keep each row of the table on one line.
    const auto W = PathStyle::Windows;
    const auto P = PathStyle::Posix;
    const Case cases[] = {
        {"https://a.example/page?x=1", W, "https://a.example/page?x=1"},
        // A drive path has a scheme: the drive letter, lower-cased.
        {"C:\\walls\\index.html", W, "c:\\walls\\index.html"},
        {"C:\\walls\\é.html", P, "c:\\walls\\%C3%A9.html"},
        {"\\\\srv\\sh\\walls\\a b.html", W, "file://srv/sh/walls/a%20b.html"},
        {"\\\\SRV\\sh\\x", W, "file://srv/sh/x"},
        {"\\\\?\\C:\\walls\\x.html", W, "file:///C:/walls/x.html"},
        {"\\\\?\\C:\\", W, "file:///C:/"},
        {"\\\\?\\UNC\\srv\\sh\\x.html", W, "file://srv/sh/x.html"},
        {"\\\\?\\C:\\w\\x.html?a=1", W, "file:///C:/w/x.html?a=1"},
        {"\\\\srv\\sh\\.\\a\\\\..\\b", W, "file://srv/sh/a/../b"},
        {"\\\\srv\\sh\\100%{x}`\"<>.html", W, "file://srv/sh/100%25%7Bx%7D%60%22%3C%3E.html"},
        {"\\\\srv\\sh\\é", W, "file://srv/sh/%C3%A9"},
        // The query starts after the first "?"; a "#" before it ends the path.
        {"\\\\srv\\sh\\a.html?x=1 2#f'\t", W, "file://srv/sh/a.html?x=1%202%23f%27"},
        {"\\\\srv\\sh\\a#frag?q", W, "file://srv/sh/a?q"},
        {"\\\\srv\\sh\\a#frag", W, "file://srv/sh/a"},
        // Not absolute with a prefix, or no valid host.
        {"walls\\index.html", W, std::nullopt},
        {"", W, std::nullopt},
        {"\\\\srv", W, std::nullopt},
        {"\\\\srv\\", W, std::nullopt},
        {"\\\\bad host\\sh\\x", W, std::nullopt},
        {"\\\\?\\walls", W, std::nullopt},
        {"/home/u/a b.html?x", W, std::nullopt},
        // The live rule here.
        {"/home/u/a b.html?x", P, "file:///home/u/a%20b.html?x"},
        {"/", P, "file:///"},
        {"walls/index.html", P, std::nullopt},
        {"\\\\srv\\sh\\x", P, std::nullopt},
    };
    // EXPECT rather than ASSERT, so one failing row does not hide the later ones; the streamed
    // text tells which row it was.
    for (const Case& c : cases) EXPECT_EQ(wallpaper_url(c.text, c.style), c.url) << c.text;
}

// A text that already has a "?" gets "&" before the number, otherwise "?" is used. Trailing zeros
// of the fraction are dropped, and the point with them: 5000000 ticks end in ".5" and 0 ticks in
// no fraction. A time before the epoch, here -5 seconds, is written as 0.
TEST(CacheBustedUrl, AppendsTheTimeAsTheShortestNumber) {
    // Ticks are 100 nanoseconds, ten million to the second, so 1234567 ticks are 0.1234567 s.
    const auto at = [](std::int64_t seconds, std::int64_t ticks) {
        // The cast is explicit because the resolution of system_clock differs between standard
        // libraries.
        return system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(
            std::chrono::seconds(seconds) + std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>(ticks)));
    };
    struct Case {
        const char* text;
        system_clock::time_point now;
        const char* result;
    };
    const Case cases[] = {
        {"https://a.example/page?x=1", at(1741309501, 1234567), "https://a.example/page?x=1&1741309501.1234567"},
        {"https://a.example/page", at(1741309501, 5000000), "https://a.example/page?1741309501.5"},
        {"https://a.example/page", at(1741309501, 0), "https://a.example/page?1741309501"},
        {"https://a.example/page#top", at(1741309501, 0), "https://a.example/page#top?1741309501"},
        {"\\\\srv\\sh\\walls\\a b.html", at(-5, 0), "\\\\srv\\sh\\walls\\a b.html?0"},
    };
    for (const Case& c : cases) EXPECT_EQ(cache_busted_url(c.text, c.now), c.result) << c.text;
    // Through both: the UNC page gets its number as the query.
    EXPECT_EQ(wallpaper_url(cache_busted_url("\\\\srv\\sh\\walls\\a b.html", at(1741309501, 0)), PathStyle::Windows),
              "file://srv/sh/walls/a%20b.html?1741309501");
}

}  // namespace
