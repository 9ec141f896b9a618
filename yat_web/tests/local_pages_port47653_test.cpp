// Black-box tests of local HTML pages and window styling through the built
// yat_web running under the simulated desktop.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <zlib.h>

#include <nlohmann/json.hpp>

#include "testing/blackbox.h"
#include "testing/hostile_clients.h"
#include "testing/sim_desktop_client.h"
#include "local_server_replies.h"

namespace yat::web {
namespace {

using namespace std::chrono_literals;
using namespace blackbox;
using json = nlohmann::json;

constexpr std::uint16_t kPort = 47653;

// A 1x1 PNG (one opaque red pixel).
const std::string kPng(
    "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89\0\0\0\rIDATx\x9c"
    "c\xf8\xcf\xc0\xf0\x1f\0\x05\0\x01\xff\x89\x99=\x1d\0\0\0\0IEND\xae" "B`\x82",
    70);

// An icon container with one 1x1 32-bit bitmap entry (pixel #102030, alpha 0x80).
std::string ico_1x1() {
    // The lengths are passed explicitly because the literals contain zero bytes, at which a plain
    // string conversion would stop.
    std::string dib("\x28\0\0\0\x01\0\0\0\x02\0\0\0\x01\0\x20\0", 16);
    dib += std::string(24, '\0');
    // The pixel is stored blue first, so #102030 with alpha 0x80 is written as 30 20 10 80.
    dib += std::string("\x30\x20\x10\x80\0\0\0\0", 8);
    std::string ico("\0\0\x01\0\x01\0\x01\x01\0\0\x01\0\x20\0", 14);
    // The bitmap is 16 + 24 + 8 = 48 bytes, so its size fits the single byte written here and the
    // zeros after it complete the field. The header comes to 14 + 1 + 7 = 22 bytes, which is where
    // the bitmap starts.
    ico += std::string(1, static_cast<char>(dib.size())) + std::string("\0\0\0\x16\0\0\0", 7);
    return ico + dib;
}

std::string be32(std::uint32_t v) {
    // Most significant byte first, as PNG requires, whatever the byte order of the machine: 20000
    // is 0x4E20 and becomes 00 00 4E 20.
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

std::string png_chunk(const std::string& type, const std::string& data) {
    // The checksum covers the type and the data, while the length field counts the data alone. The
    // two must not be computed over the same range.
    const std::string body = type + data;
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
    return be32(static_cast<std::uint32_t>(data.size())) + body + be32(crc);
}

// A small grey PNG whose header claims 20000x20000 pixels: the first rows'
// data is there, the rest missing, so decoding it would allocate for the
// whole claimed size before finding out.
std::string huge_claiming_png() {
    // A thousand rows, each with one filter byte and 20000 grey samples of one byte. That is about
    // 20 MB of zeros, which compresses to a small file.
    const std::string rows(1000 * 20001, '\0');
    // compressBound gives the worst-case size for the buffer. compress2 then overwrites `size`
    // with the length really used, and the resize below cuts off the unused tail.
    uLongf size = compressBound(static_cast<uLong>(rows.size()));
    std::string packed(size, '\0');
    compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(rows.data()),
              static_cast<uLong>(rows.size()), 9);
    packed.resize(size);
    return std::string("\x89PNG\r\n\x1a\n", 8) +
           png_chunk("IHDR", be32(20000) + be32(20000) + std::string("\x08\0\0\0\0", 5)) +
           png_chunk("IDAT", packed) + png_chunk("IEND", "");
}

// An icon container whose one entry holds `png`.
std::string ico_holding(const std::string& png) {
    std::string ico("\0\0\x01\0\x01\0\0\0\0\0\x01\0\x20\0", 14);
    const auto size = static_cast<std::uint32_t>(png.size());
    // The size and then the offset of the image, both least significant byte first, unlike the
    // numbers inside a PNG. The offset is 14 + 4 + 4 = 22, right behind this header.
    for (std::uint32_t v : {size, 22u})
        for (int i = 0; i < 4; ++i) ico += static_cast<char>(v >> (8 * i));
    return ico + png;
}

// Runs the built program against a folder tree made afresh for each test. Members are destroyed in
// reverse order, so the desktop client and the primary go before the sandbox folder and the port
// guard they depend on.
class LocalPages : public ::testing::Test {
protected:
    PortGuard guard_{kPort};
    Sandbox box_{built_program("yat_web")};
    std::optional<Process> primary_;
    yat::testing::SimDesktopClient desk_;

    void SetUp() override {
        ASSERT_TRUE(port_becomes_free(kPort));
        // The space in the name makes the served address need percent-encoding.
        box_.write_file("site/my page.html", "<html><script src=app.js></script></html>");
        box_.write_file("site/app.js", "console.log(1)");
        // The upper-case extension checks that the content type is found regardless of case.
        box_.write_file("site/img/logo.PNG", kPng);
        box_.write_file("secret.txt", "secret");
        // A link that lies inside the served folder but leads out of it, so checking the requested
        // path alone would not be enough to refuse it.
        std::filesystem::create_symlink(box_.dir() / "secret.txt", box_.dir() / "site" / "leak.txt");
        box_.write_file("icons/app.png", kPng);
        // Exists and can be read but is no image, so setting it as an icon fails at decoding and
        // not at opening.
        box_.write_file("icons/not-image.png", "plain text");
        box_.write_file("icons/app.ico", ico_1x1());
        box_.write_file("other/next.html", "<html>next</html>");
    }

    std::vector<std::pair<std::string, std::string>> env() const {
        return {{"YAT_SIM_DESKTOP", (box_.dir() / "desk.sock").string()}};
    }

    // Works on its own copy of the fields. The negative keep_time keeps the primary running after
    // its last window closes, so a page server that goes away does so because of the window and
    // not because the process ended.
    json request(json fields) const {
        fields["write_log"] = true;
        fields["keep_time"] = -1;
        return fields;
    }

    // Starts the primary with a first request and connects to its desktop.
    void start(const json& first, std::vector<std::pair<std::string, std::string>> extra_env = {}) {
        // The desktop socket comes first and the test's own variables are appended, so every
        // primary started here can be reached by desk_.
        auto all = env();
        all.insert(all.end(), extra_env.begin(), extra_env.end());
        primary_.emplace(box_.start({.args = {first.dump()}, .env = all}));
        ASSERT_TRUE(desk_.connect((box_.dir() / "desk.sock").string())) << primary_->err_so_far();
    }
    // A later start that hands its request to the primary.
    Outcome hand_over(const json& req) { return box_.run({.args = {req.dump()}, .env = env()}); }

    std::string log() const { return box_.read_file("yat_web.log").value_or(""); }
};

TEST_F(LocalPages, ServesThePagesFolderUntilTheWindowCloses) {
    start(request({{"win_flag", "w"}, {"url", (box_.dir() / "site" / "my page.html").string()}}));
    // The window exists before its page has loaded, so the wait is for the document's content and
    // not just for the label.
    auto window = desk_.wait_window("yat-web-1", [](const json& w) {
        return w["document"]["html"] == "<html><script src=app.js></script></html>";
    });
    ASSERT_TRUE(window) << log();
    const std::string url = (*window)["document"]["url"];
    ASSERT_EQ(url.rfind("http://127.0.0.1:", 0), 0u) << url;
    EXPECT_EQ(url.substr(url.rfind('/') + 1), "my%20page%2Ehtml");
    const auto port = static_cast<std::uint16_t>(std::stoi(url.substr(17)));
    // Takes the path from its first slash through its last, "/abc/" in the same example. Files of
    // the folder are requested by appending their names to it.
    const std::string base = url.substr(url.find('/', 17), url.rfind('/') + 1 - url.find('/', 17));
    auto get = [&](const std::string& target) {
        return blackbox::exchange(port, "GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n").reply;
    };

    const std::string forbidden = error_reply(403, "Forbidden", "Forbidden");
    EXPECT_EQ(get(base + "app.js"), ok_reply("text/javascript; charset=utf-8", "console.log(1)"));
    EXPECT_EQ(get(base + "app.js?cache=2"), ok_reply("text/javascript; charset=utf-8", "console.log(1)"));
    EXPECT_EQ(get(base + "img/logo.PNG"), ok_reply("image/png", kPng));
    EXPECT_EQ(get(base + "img/logo.PNG?x=y"), ok_reply("image/png", kPng));
    // The folder itself, parent steps in plain and encoded form, an encoded backslash, absolute
    // paths and the link leading outside all get the same 403. Only a name that stays inside but
    // does not exist gets the 404 below.
    for (std::string t : {"", "../secret.txt", "%2E%2E/secret.txt", "..%5Csecret.txt", "/etc/hostname",
                          "%2Fetc%2Fhostname", "leak.txt"})
        EXPECT_EQ(get(base + t), forbidden) << t;
    EXPECT_EQ(get(base + "missing.js"), error_reply(404, "Not Found", "Not Found"));
    // The file exists, but without the right first path segment the answer is the same as for a
    // missing one.
    EXPECT_EQ(get("/wrongtoken/app.js"), error_reply(404, "Not Found", "Not Found"));
    // %FF decodes to a byte that is not valid UTF-8, so the request is malformed rather than
    // forbidden or missing.
    EXPECT_EQ(get(base + "%FF.js"), error_reply(400, "Bad Request", "Bad Request"));
    EXPECT_EQ(blackbox::exchange(port, "POST " + base + "app.js HTTP/1.1\r\n\r\n").reply,
              error_reply(405, "Method Not Allowed", "Method Not Allowed"));
    // The request is well formed apart from its size; the 17000-byte header value alone gets it
    // refused.
    EXPECT_EQ(blackbox::exchange(port, "GET " + base + "app.js HTTP/1.1\r\nX: " + std::string(17000, 'a') + "\r\n\r\n").reply,
              error_reply(400, "Bad Request", "Bad Request"));
    auto silent = blackbox::exchange(port, "", false);
    EXPECT_TRUE(silent.connected);
    EXPECT_EQ(silent.reply, "");

    desk_.user_close("yat-web-1");
    // Closing is not immediate, so the test retries until a connection to the port is no longer
    // accepted.
    EXPECT_TRUE(eventually([&] { return !blackbox::exchange(port, "", true, 2s).connected; }));
}

TEST_F(LocalPages, ATricklingClientHoldsUpNoPageAndIsEndedByTheDeadline) {
    // The whole-request deadline shortened, so the test sees it end the trickler.
    start(request({{"win_flag", "w"}, {"url", (box_.dir() / "site" / "my page.html").string()}}),
          {{"YAT_HTTP_REQUEST_DEADLINE_MS", "3000"}});
    auto window = desk_.wait_window("yat-web-1", [](const json& w) {
        return w["document"]["html"] == "<html><script src=app.js></script></html>";
    });
    ASSERT_TRUE(window) << log();
    const std::string url = (*window)["document"]["url"];
    const auto port = static_cast<std::uint16_t>(std::stoi(url.substr(17)));
    const std::string base = url.substr(url.find('/', 17), url.rfind('/') + 1 - url.find('/', 17));

    // The text ends after the request line without the empty line that closes an HTTP head, so the
    // server has to go on waiting for the rest.
    yat::testkit::TricklingCrowd trickler(port, 1, "GET " + base + "app.js HTTP/1.1\r\n", 200ms);
    // Kept in a variable so the two silent connections stay open while the requests below are
    // answered.
    auto silent = yat::testkit::idle_connections(port, 2);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(blackbox::exchange(port, "GET " + base + "app.js HTTP/1.1\r\nHost: x\r\n\r\n").reply,
                  ok_reply("text/javascript; charset=utf-8", "console.log(1)"))
            << i;
    // No byte comes late, but the whole request does.
    EXPECT_TRUE(eventually([&] { return trickler.open() == 0; }));
}

TEST_F(LocalPages, StylingReachesTheWindowFrame) {
    const std::string page = (box_.dir() / "site" / "my page.html").string();
    start(request({{"win_flag", "bare"},
                   {"url", page},
                   {"has_title_bar", false},
                   {"has_border", true},
                   {"show_close_button", false},
                   {"title_bar_icon_path", (box_.dir() / "icons" / "app.png").string()}}));
    // Visibility and icon need not arrive together, so the wait asks for both before the other
    // properties are read.
    auto bare = desk_.wait_window("yat-web-1", [](const json& w) { return w["visible"] == true && !w["icon"].is_null(); });
    ASSERT_TRUE(bare) << log();
    EXPECT_EQ((*bare)["decorations"], false);
    // The mask leaves three bits of the style. With a border but no title bar, 0x00800000 and
    // 0x00040000 must be set and 0x00400000 clear; other style bits are ignored.
    EXPECT_EQ((*bare)["frame"]["style"].get<std::uint32_t>() & 0x00C40000u, 0x00840000u);
    EXPECT_EQ((*bare)["closable"], false);
    EXPECT_EQ((*bare)["icon"]["width"], 1);
    EXPECT_EQ((*bare)["icon"]["rgba"], "ff0000ff");

    auto out = hand_over(request({{"win_flag", "coloured"},
                                  {"url", page},
                                  {"new_window", true},
                                  {"title_bar_background_color", "#a0B1c2"},
                                  {"title_bar_text_color", "102030"},
                                  {"title_bar_icon_path", (box_.dir() / "icons" / "not-image.png").string()}}));
    EXPECT_EQ(out.exit_code, 0) << out.err;
    auto coloured = desk_.wait_window("yat-web-2", [](const json& w) { return !w["frame"]["text_color"].is_null(); });
    ASSERT_TRUE(coloured) << log();
    EXPECT_EQ((*coloured)["decorations"], true);
    // The frame holds colours with the red byte lowest: a0 B1 c2 becomes 0x00C2B1A0. The text
    // colour below also shows that the leading # may be left out.
    EXPECT_EQ((*coloured)["frame"]["caption_color"], 0x00C2B1A0u);
    EXPECT_EQ((*coloured)["frame"]["text_color"], 0x00302010u);
    // The unusable icon does not fail the request, which has already returned 0; it leaves only a
    // log entry, which may come a little later.
    EXPECT_TRUE(eventually([&] { return log().find("标题栏图标设置失败，已使用默认图标: 无法读取标题栏图标: ") != std::string::npos; }))
        << log();

    out = hand_over(request({{"win_flag", "ico"},
                             {"url", page},
                             {"new_window", true},
                             {"title_bar_icon_path", (box_.dir() / "icons" / "app.ico").string()}}));
    EXPECT_EQ(out.exit_code, 0) << out.err;
    auto ico = desk_.wait_window("yat-web-3", [](const json& w) { return !w["icon"].is_null(); });
    ASSERT_TRUE(ico) << log();
    // The pixel stored blue first in the container comes out red first, with its alpha kept.
    EXPECT_EQ((*ico)["icon"]["rgba"], "10203080");

    // No icon named: the program's own icon; a refused button is logged and
    // the window still shown.
    desk_.must({{"cmd", "set_default_icon"}, {"icon", {{"width", 1}, {"height", 1}, {"rgba", "01020304"}}}});
    // Armed before the request that opens the window, and tied to its label. The label depends on
    // three windows having been opened above, so adding or removing one shifts it.
    desk_.fail("set_minimizable", "minimize refused", "yat-web-4");
    out = hand_over(request({{"win_flag", "plain"}, {"url", page}, {"new_window", true}}));
    EXPECT_EQ(out.exit_code, 0) << out.err;
    auto plain = desk_.wait_window("yat-web-4", [](const json& w) { return !w["icon"].is_null(); });
    ASSERT_TRUE(plain) << log();
    EXPECT_EQ((*plain)["icon"]["rgba"], "01020304");
    EXPECT_EQ((*plain)["visible"], true);
    EXPECT_TRUE(eventually([&] { return log().find("窗口标题栏按钮更新失败，已继续显示窗口: minimize refused") != std::string::npos; }))
        << log();
}

// An icon claiming more pixels than any icon has is refused from its header,
// as a PNG file and inside an icon container, and the primary stays free to
// take the next request.
TEST_F(LocalPages, OversizedIconIsRefusedBeforeDecoding) {
    const std::string png = huge_claiming_png();
    box_.write_file("icons/huge.png", png);
    box_.write_file("icons/huge.ico", ico_holding(png));
    const std::string page = (box_.dir() / "site" / "my page.html").string();
    start(request({{"win_flag", "w"}, {"url", page}}));
    // The first window is up before the oversized icons are sent, so both go to a working primary
    // as handed-over requests.
    ASSERT_TRUE(desk_.wait_window("yat-web-1", [](const json& w) { return w["visible"] == true; })) << log();

    for (const char* name : {"huge.png", "huge.ico"}) {
        auto out = hand_over(request({{"win_flag", name},
                                      {"url", page},
                                      {"new_window", true},
                                      {"title_bar_icon_path", (box_.dir() / "icons" / name).string()}}));
        // Exit code 0 means the refused icon costs the window only its icon, and that the primary
        // still answered the request following the first refusal.
        EXPECT_EQ(out.exit_code, 0) << name << ": " << out.err;
    }
    const std::string refused = "标题栏图标设置失败，已使用默认图标: 无法读取标题栏图标: PNG image too large for an icon";
    EXPECT_TRUE(eventually([&] {
        // Both searches use one reading of the log. The second starts just behind the first match,
        // so two entries are needed, one for the PNG and one for the container.
        const std::string text = log();
        const auto first = text.find(refused);
        return first != std::string::npos && text.find(refused, first + 1) != std::string::npos;
    })) << log();
}

TEST_F(LocalPages, ReusedWindowWithANewPageDropsTheOldServer) {
    start(request({{"win_flag", "w"}, {"url", (box_.dir() / "site" / "my page.html").string()}}));
    auto first = desk_.wait_window("yat-web-1", [](const json& w) {
        return w["document"]["html"] == "<html><script src=app.js></script></html>";
    });
    ASSERT_TRUE(first) << log();
    const std::string old_url = (*first)["document"]["url"];
    const auto old_port = static_cast<std::uint16_t>(std::stoi(old_url.substr(17)));

    // The same win_flag without new_window reuses the open window, which is why the label waited
    // for below is still yat-web-1.
    auto out = hand_over(request({{"win_flag", "w"}, {"url", (box_.dir() / "other" / "next.html").string()}}));
    EXPECT_EQ(out.exit_code, 0) << out.err;
    auto next = desk_.wait_window("yat-web-1", [](const json& w) { return w["document"]["html"] == "<html>next</html>"; });
    ASSERT_TRUE(next) << log();
    // The new page lies in another folder and must be served from a new address, not under the old
    // one.
    EXPECT_NE((*next)["document"]["url"], old_url);
    // The window is still open here, so the old server must end because its page was replaced, not
    // because of a close.
    EXPECT_TRUE(eventually([&] { return !blackbox::exchange(old_port, "", true, 2s).connected; }));
}

}  // namespace
}  // namespace yat::web
