/*
 * Passes JSON request texts to validate_request and checks either the error text or the fields of
 * the accepted request. The fixture builds a small tree of pages and icons in a temporary folder,
 * so that local paths are judged against real files, folders and a link. The tests at the end call
 * the colour, trimming and extension helpers directly, without the fixture.
 */
#include "yat_web/validate.h"
#include "testing/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace yat::web {
namespace {

namespace fs = std::filesystem;

class Validate : public ::testing::Test {
protected:
    void SetUp() override {
        // The folders must exist first, because an ofstream does not create them and touch() would
        // fail without a sign.
        fs::create_directories(dir_ / "pages" / "Sub");
        touch("pages/Index.HTM");
        touch("pages/a.txt");
        touch("pages/noext");
        touch("pages/app.ICO");
        touch("pages/app.bmp");
        // The link has another name and folder than its target, so a resolved path can be told
        // from an unresolved one.
        fs::create_symlink(dir_ / "pages" / "Index.HTM", dir_ / "link.html");
    }
    void touch(const std::string& rel) { std::ofstream(dir_ / rel) << "x"; }
    std::string path(const std::string& rel) const { return (dir_ / rel).string(); }
    static std::string open_request(const std::string& url, const std::string& extra = "") {
        return R"({"win_flag":"a","url":")" + url + "\"" + extra + "}";
    }
    yat::testkit::TempFolder temp_{"validate"};
    // Initialised from temp_, so it has to be declared after it.
    fs::path dir_ = temp_.path();
};

TEST_F(Validate, MessagesInStepOrder) {
    struct Case { std::string text; std::string message; };
    const Case cases[] = {
        {R"({"action":"close","win_flag":"  "})", "win_flag 不能为空"},
        {R"({"win_flag":"a"})", "url 不能为空"},
        {R"({"win_flag":"a","url":" \u3000\t"})", "url 不能为空"},
        {open_request("http://x/", R"(,"callback_port":5000,"callback_id":"i")"),
         "callback_port、callback_id、callback_secret 必须同时提供"},
        {open_request("bad", R"(,"callback_port":1,"callback_id":"i","callback_secret":"")"),
         "callback_port、callback_id、callback_secret 必须同时提供"},
        {open_request("index.html"), "url 必须是 http/https 地址、本地服务地址或本地 HTML 绝对路径"},
        {open_request("ftp://host/x"), "仅支持 http、https 和本地 HTML 文件"},
        {open_request("C:page.html"), "仅支持 http、https 和本地 HTML 文件"},
        {open_request("C:\\\\pages\\\\a.html"), "仅支持 http、https 和本地 HTML 文件"},
        {open_request("/no/such/file.html"), "本地 HTML 文件不存在或不可访问"},
        {R"({"win_flag":1})", "JSON 参数无效: invalid type: integer `1`, expected a string at line 1 column 13"},
    };
    for (const auto& c : cases) {
        auto r = validate_request(c.text);
        ASSERT_FALSE(r.ok()) << c.text;
        EXPECT_EQ(r.error(), c.message) << c.text;
    }
}

TEST_F(Validate, LocalFiles) {
    // A folder exists but is not a file, so it gets the same text as a path that is not there.
    EXPECT_EQ(validate_request(open_request(path("pages"))).error(), "本地 HTML 文件不存在或不可访问");
    EXPECT_EQ(validate_request(open_request(path("pages/a.txt"))).error(), "本地文件必须是 .html 或 .htm");
    EXPECT_EQ(validate_request(open_request(path("pages/noext"))).error(), "本地文件必须是 .html 或 .htm");
    // An embedded NUL must not make the check look at a shorter name.
    EXPECT_EQ(validate_request(open_request(path("pages/noext") + "\\u0000.html")).error(),
              "本地 HTML 文件不存在或不可访问");
    // The name before the NUL is a usable icon, so a check that stopped there would accept it. The
    // icon is dropped instead and the request still passes.
    auto icon = validate_request(open_request("http://x/", R"(,"title_bar_icon_path":")" + path("pages/app.ICO") +
                                                               R"(\u0000.png")"));
    ASSERT_TRUE(icon.ok());
    EXPECT_FALSE(icon->resolved_icon_path);

    // The detour through Sub/.. and the upper-case extension are both accepted, and the result is
    // the canonical path.
    auto r = validate_request(open_request(path("pages/Sub/../Index.HTM")));
    ASSERT_TRUE(r.ok()) << r.error();
    auto real = fs::canonical(dir_ / "pages" / "Index.HTM");
    EXPECT_EQ(r->local_html_path, real);
    EXPECT_EQ(r->target, real.string());  // case kept: the file system is case-sensitive
    EXPECT_EQ(r->remote_url, "");

    auto link = validate_request(open_request(path("link.html")));
    ASSERT_TRUE(link.ok());
    EXPECT_EQ(link->local_html_path, real);  // links resolved
}

TEST_F(Validate, NormalisesOpenRequests) {
    // Trimming differs by field: win_flag, colour and icon path lose their blanks, while title,
    // token and the stored url keep them. The address gets a lower-case scheme and host, loses the
    // default port 443 and gains a slash. Zero sizes become 900 by 700, and a keep_time of -2
    // becomes 0.
    auto r = validate_request(
        R"({"win_flag":" a ","url":" HTTPS://EXAMPLE.COM:443 ","width":0,"height":0,"keep_time":-2,)"
        R"("title_bar_background_color":" #1A2b3C ","title_bar_text_color":"red","title":" t ",)"
        R"("token":" k ","title_bar_icon_path":" )" + path("pages/app.ICO") + R"( "})");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->win_flag, "a");
    EXPECT_EQ(r->url, " HTTPS://EXAMPLE.COM:443 ");  // kept as given
    EXPECT_EQ(r->remote_url, "https://example.com/");
    EXPECT_EQ(r->target, "https://example.com/");
    EXPECT_EQ(r->width, 900u);
    EXPECT_EQ(r->height, 700u);
    EXPECT_EQ(r->keep_time, 0);
    EXPECT_EQ(r->title_bar_background_color, "#1A2b3C");
    EXPECT_FALSE(r->title_bar_text_color);
    EXPECT_EQ(r->title, " t ");
    EXPECT_EQ(r->token, " k ");
    EXPECT_EQ(r->title_bar_icon_path, path("pages/app.ICO"));
    EXPECT_EQ(r->resolved_icon_path, fs::canonical(dir_ / "pages" / "app.ICO"));

    // -1 is the negative value that survives, in contrast to the -2 above.
    for (std::int64_t k : {-1, 5}) {
        auto kept = validate_request(open_request("http://x/", ",\"keep_time\":" + std::to_string(k)));
        EXPECT_EQ(kept->keep_time, k);
    }
    // A file URL does not go through the checks for local paths: the .txt ending, refused for a
    // plain path, passes here.
    auto file_url = validate_request(open_request("file:///C:/pages/a.txt"));
    ASSERT_TRUE(file_url.ok());
    EXPECT_EQ(file_url->remote_url, "file:///C:/pages/a.txt");
    // Port 0 counts as given, so the three callback fields are complete.
    EXPECT_TRUE(validate_request(open_request("http://x/", R"(,"callback_port":0,"callback_id":"i","callback_secret":"s")")).ok());
}

TEST_F(Validate, UnusableIconsAreDroppedSilently) {
    // In turn: a relative path, an extension that is not accepted, a folder, a missing file and a
    // blank text. None of them may fail the request.
    for (std::string icon : {std::string("relative/app.ico"), path("pages/app.bmp"), path("pages"),
                             path("pages/missing.png"), std::string("   ")}) {
        auto r = validate_request(open_request("http://x/", R"(,"title_bar_icon_path":")" + icon + "\""));
        ASSERT_TRUE(r.ok()) << icon;
        EXPECT_FALSE(r->resolved_icon_path) << icon;
    }
}

TEST_F(Validate, CloseRequestsAreNotLookedAtFurther) {
    auto all = validate_request(R"({"action":"close_all","url":"bad"})");
    ASSERT_TRUE(all.ok());
    EXPECT_EQ(all->win_flag, "");
    // Only win_flag is trimmed. The bad url, zero width, keep_time of -7 and lone callback_port
    // would be changed or refused in an open request, but pass here as given.
    auto close = validate_request(R"({"action":"close","win_flag":" a ","url":"bad","width":0,"keep_time":-7,)"
                                  R"("callback_port":1})");
    ASSERT_TRUE(close.ok());
    EXPECT_EQ(close->win_flag, "a");
    EXPECT_EQ(close->width, 0u);
    EXPECT_EQ(close->keep_time, -7);
    EXPECT_EQ(close->target, "");
}

TEST(ColorField, KeepsOnlySixHexDigits) {
    struct Case { std::optional<std::string> in, out; };
    // The leading # is optional, and exactly six hex digits must follow. "##12345" fails because
    // taking off one # leaves six characters of which the first is no digit.
    const Case cases[] = {
        {"#1A2b3C", "#1A2b3C"}, {"1a2b3c", "1a2b3c"}, {"#12345", std::nullopt}, {"#1234567", std::nullopt},
        {"red", std::nullopt},  {"##12345", std::nullopt}, {"", std::nullopt}, {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_color_field(c.in), c.out) << c.in.value_or("<absent>");
    EXPECT_EQ(trim_to_option(std::string("\u3000 x \n")), "x");
    EXPECT_EQ(trim_to_option(std::string(" ")), std::nullopt);
}

// The dot belongs to the folder a.b, so the file c has no extension.
TEST(LivePaths, Extension) { EXPECT_EQ(live_paths::extension("/a.b/c"), std::nullopt); }

}  // namespace
}  // namespace yat::web
