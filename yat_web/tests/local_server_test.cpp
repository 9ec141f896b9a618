/*
 * Starts the HTML server inside the test process and compares its raw replies with the expected
 * text, headers included; the last group calls the URL and path helpers directly. The fixture
 * builds a site folder, starts a server on its page and splits the server's URL into port and
 * token. Tests put these into hand-written requests sent over TCP. The URL has to be split again
 * whenever a test talks to another server, because port and token differ per server.
 */
#include "yat_web/local_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "blackbox.h"
#include "platform/net.h"
#include "local_server_replies.h"

#include "testing/temp_folder.h"

namespace yat::web {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void write_file(const fs::path& p, std::string_view content) {
    fs::create_directories(p.parent_path());
    // The temporary stream is closed at the end of the statement, so the content is on file before
    // the next request asks for it.
    std::ofstream(p, std::ios::binary) << content;
}

// Leaves a socket file at `p`; it stays after the socket is closed.
void bind_unix_socket(const fs::path& p) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Strictly shorter, so the zeroed address keeps a NUL after the copied path.
    ASSERT_LT(p.native().size(), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, p.c_str(), p.native().size());
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
}

struct ServedUrl {
    std::uint16_t port = 0;
    std::string token;
    std::string file;
};

// Returns port 0 when the URL has another form, which SetUp checks. The file part admits letters,
// digits and % alone: "my%20page%2Ehtml" matches, while a bare "page.html" would not, so the
// pattern also tests the escaping.
ServedUrl split_url(const std::string& url) {
    static const std::regex form(R"(^http://127\.0\.0\.1:(\d+)/([0-9a-f]+)/([A-Za-z0-9%]+)$)");
    std::smatch m;
    if (!std::regex_match(url, m, form)) return {};
    return {static_cast<std::uint16_t>(std::stoi(m[1])), m[2], m[3]};
}

// A site folder with a page, a script, an image, a subfolder, a link inside
// and one leading out, and a secret beside the folder.
class LocalServerTest : public ::testing::Test {
protected:
    // The page has to exist before the server starts, since starting on a missing path is an
    // error.
    void SetUp() override {
        site_ = base_ / "site";
        write_file(site_ / "my page.html", "<html>page</html>");
        write_file(site_ / "app.js", "console.log(1)");
        // The upper-case suffix checks that the content type is found regardless of case.
        write_file(site_ / "img" / "logo.PNG", "\x89PNG fake");
        write_file(site_ / "数据.json", "{}");
        write_file(base_ / "secret.txt", "secret");
        // This sibling's path begins with the same characters as the site folder's, so a plain
        // string prefix test would take it for a file inside.
        write_file(base_ / "site-evil" / "x.txt", "sibling");
        fs::create_symlink(base_ / "secret.txt", site_ / "leak.txt");
        fs::create_symlink(site_ / "app.js", site_ / "alias.js");
        ::mkfifo((site_ / "pipe.js").c_str(), 0600);
        bind_unix_socket(site_ / "sock.js");
        auto server = start_local_html_server(site_ / "my page.html");
        ASSERT_TRUE(server.ok()) << server.error();
        server_.emplace(std::move(server.value()));
        url_ = split_url(server_->url());
        ASSERT_NE(url_.port, 0) << server_->url();
    }
    // Stops the server while the folder it serves from still exists.
    void TearDown() override { server_.reset(); }

    // Puts the target into the request line as given, so "..", backslashes and bad escapes are not
    // tidied up on the client side.
    std::string get(std::string_view target) {
        return blackbox::exchange(url_.port, "GET " + std::string(target) + " HTTP/1.1\r\nHost: x\r\n\r\n").reply;
    }
    // Adds no escaping and drops no slash: "/etc/passwd" becomes "/<token>//etc/passwd".
    std::string under_token(std::string_view rest) { return "/" + url_.token + "/" + std::string(rest); }

    // Declared ahead of base_, whose initializer calls temp_.path().
    yat::testkit::TempFolder temp_{"local-server"};
    fs::path base_ = temp_.path(), site_;
    std::optional<LocalHtmlServer> server_;
    ServedUrl url_;
};

TEST_F(LocalServerTest, UrlCarriesPidTokenAndEscapedName) {
    EXPECT_EQ(url_.file, "my%20page%2Ehtml");
    char pid_hex[16];
    std::snprintf(pid_hex, sizeof pid_hex, "%x", static_cast<unsigned>(::getpid()));
    // rfind from position 0 can match only at the start, so this means "begins with". The pid is
    // the test's own because the server runs in this process.
    EXPECT_EQ(url_.token.rfind(pid_hex, 0), 0u);
    // A second server on the same file gets its own port and token.
    auto again = start_local_html_server(site_ / "my page.html");
    ASSERT_TRUE(again.ok());
    auto other = split_url(again->url());
    EXPECT_NE(other.port, url_.port);
    EXPECT_NE(other.token, url_.token);
}

// One rule per case: 403 for what leaves the folder or is no regular file, 404 for a missing file,
// a NUL or a wrong token, 400 for a name that is not UTF-8 once decoded. A backslash separates
// components just like a slash, so the ways out are tried with both, plain and encoded. The query
// is cut off first, so the dots in "?v=3&x=/../.." do no harm.
TEST_F(LocalServerTest, ServesFilesAndEveryErrorWithExactHeads) {
    const std::string forbidden = error_reply(403, "Forbidden", "Forbidden");
    const std::string not_found = error_reply(404, "Not Found", "Not Found");
    struct Case {
        std::string target;
        std::string reply;
    };
    const std::vector<Case> cases = {
        {under_token(url_.file), ok_reply("text/html; charset=utf-8", "<html>page</html>")},
        {under_token("app.js?v=3&x=/../.."), ok_reply("text/javascript; charset=utf-8", "console.log(1)")},
        {under_token("img/logo.PNG"), ok_reply("image/png", "\x89PNG fake")},
        {under_token("img%5Clogo.PNG"), ok_reply("image/png", "\x89PNG fake")},  // encoded backslash
        {under_token("%E6%95%B0%E6%8D%AE.json"), ok_reply("application/json; charset=utf-8", "{}")},
        {under_token("alias.js"), ok_reply("text/javascript; charset=utf-8", "console.log(1)")},
        {under_token(""), forbidden},                 // the folder itself
        {under_token("img"), forbidden},              // a subfolder
        {under_token("pipe.js"), forbidden},          // not a regular file, and no hang
        {under_token("sock.js"), forbidden},          // cannot even be opened
        {under_token("../secret.txt"), forbidden},
        {under_token("%2E%2E/secret.txt"), forbidden},
        {under_token("img/%2e%2e/%2e%2e/secret.txt"), forbidden},
        {under_token("..%5Csecret.txt"), forbidden},
        {under_token("img\\..\\..\\secret.txt"), forbidden},
        {under_token("/etc/passwd"), forbidden},      // doubled slash: a root
        {under_token("%2Fetc%2Fpasswd"), forbidden},
        {under_token("%5C%5Cserver%5Cshare%5Cx"), forbidden},
        {under_token("C:/Windows/win.ini"), forbidden},
        {under_token("leak.txt"), forbidden},         // a link leading out of the folder
        {under_token("../site-evil/x.txt"), forbidden},
        {under_token("missing.js"), not_found},
        {under_token("app.js%00.png"), not_found},    // NUL after decoding
        {"/" + url_.token + "x/app.js", not_found},   // wrong token
        {"/app.js", not_found},                       // no token
        {"/" + url_.token, not_found},                // token without the slash
        {under_token("%FF%FE.js"), error_reply(400, "Bad Request", "Bad Request")},
    };
    for (const auto& c : cases) EXPECT_EQ(get(c.target), c.reply) << c.target;
}

// The target exists, so the refusal can come from the method alone. Methods are case-sensitive,
// hence "get" is refused too.
TEST_F(LocalServerTest, OnlyGetIsAllowed) {
    const std::string refused = error_reply(405, "Method Not Allowed", "Method Not Allowed");
    for (std::string method : {"POST", "HEAD", "get", "PUT"}) {
        auto reply = blackbox::exchange(url_.port, method + " " + under_token("app.js") + " HTTP/1.1\r\n\r\n").reply;
        EXPECT_EQ(reply, refused) << method;
    }
    // An empty request line has an empty method, which is not GET either.
    EXPECT_EQ(blackbox::exchange(url_.port, "\r\n\r\n").reply, refused);
    // A method alone: closed without a response.
    EXPECT_EQ(blackbox::exchange(url_.port, "GET\r\n\r\n").reply, "");
}

TEST_F(LocalServerTest, OversizedHeadOrUnclearBodyLengthIsRefused) {
    const std::string bad = error_reply(400, "Bad Request", "Bad Request");
    // The head is complete and well formed, but its 20000 bytes of padding exceed the 16 KiB
    // (16384 byte) limit.
    std::string big = "GET " + under_token("app.js") + " HTTP/1.1\r\nX-Pad: " + std::string(20000, 'a') + "\r\n\r\n";
    EXPECT_EQ(blackbox::exchange(url_.port, big).reply, bad);
    EXPECT_EQ(blackbox::exchange(url_.port, "GET " + under_token("app.js") + " HTTP/1.1\r\nContent-Length: -1\r\n\r\n")
                  .reply,
              bad);
    // More than 16 KiB without any end of head: refused before reading on.
    EXPECT_EQ(blackbox::exchange(url_.port, std::string(40000, 'b'), false).reply, bad);
    // Just under the limit is still served.
    std::string fits = "GET " + under_token("app.js") + " HTTP/1.1\r\nX-Pad: ";
    // Pads the head to 16000 bytes; the closing CRLF pair makes it 16004, below 16384.
    fits += std::string(16000 - fits.size(), 'c') + "\r\n\r\n";
    EXPECT_EQ(blackbox::exchange(url_.port, fits).reply.substr(0, 15), "HTTP/1.1 200 OK");
}

TEST_F(LocalServerTest, SilentClientIsDroppedAndOthersServedAfter) {
    auto start = std::chrono::steady_clock::now();
    // The 20 s given here exceed the 15 s bound checked below, so a server that never hangs up
    // fails the test instead of blocking it.
    auto silent = blackbox::exchange(url_.port, "", false, 20s);
    EXPECT_TRUE(silent.connected);
    EXPECT_EQ(silent.reply, "");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
    EXPECT_EQ(get(under_token("app.js")), ok_reply("text/javascript; charset=utf-8", "console.log(1)"));
}

TEST_F(LocalServerTest, OtherLoopbackPeersGetNoResponse) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.2", &from.sin_addr);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(url_.port);
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    // Connecting still succeeds, because the system completes the handshake for a listening
    // socket; the peer is turned away afterwards.
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    timeval limit{15, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string request = "GET " + under_token("app.js") + " HTTP/1.1\r\n\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char buf[256];
    // 0 is an orderly close and -1 a reset or the 15 s timeout; each means that no byte of a reply
    // came.
    EXPECT_LE(::recv(fd, buf, sizeof buf, 0), 0);
    ::close(fd);
}

TEST_F(LocalServerTest, LargeFileArrivesWhole) {
    // 9 MiB plus 17 bytes, so the last piece is a partial one for any power-of-two buffer above 16
    // bytes.
    std::string big(9 * 1024 * 1024 + 17, '\0');
    // The pattern runs 0, 131, 11, ... and repeats after 251 bytes. As 251 is prime, a lost or
    // repeated block of a power-of-two size shifts the pattern and shows up in the comparison.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 % 251);
    write_file(site_ / "media" / "clip.bin", big);
    EXPECT_EQ(get(under_token("media/clip.bin")), ok_reply("application/octet-stream", big));
}

TEST_F(LocalServerTest, ClientThatStopsReadingDoesNotStallTheServer) {
    // Large enough that socket buffers are not expected to hold it, so sending has to wait for the
    // reader.
    write_file(site_ / "huge.bin", std::string(64 * 1024 * 1024, 'z'));
    // The connection lives to the end of the test, so it is still open and unread while the next
    // client is served.
    auto conn = net::connect({"127.0.0.1", url_.port}, yat::testkit::patience);
    ASSERT_TRUE(conn.ok());
    ASSERT_TRUE(net::write_all(*conn, "GET " + under_token("huge.bin") + " HTTP/1.1\r\n\r\n").ok());
    // Never read the reply; the next client is still served.
    auto next = blackbox::exchange(url_.port, "GET " + under_token("app.js") + " HTTP/1.1\r\n\r\n", true, 120s);
    EXPECT_EQ(next.reply, ok_reply("text/javascript; charset=utf-8", "console.log(1)"));
}

TEST_F(LocalServerTest, StoppedServerRefusesConnections) {
    EXPECT_TRUE(server_->running());
    server_->stop();
    EXPECT_FALSE(server_->running());
    EXPECT_FALSE(net::connect({"127.0.0.1", url_.port}, 5s).ok());
    server_->stop();  // twice is harmless
    // Releasing a handle stops its server too.
    {
        auto other = start_local_html_server(site_ / "my page.html");
        ASSERT_TRUE(other.ok());
        // Points get() and under_token() at the second server; its port is needed again after the
        // block.
        url_ = split_url(other->url());
        ASSERT_EQ(get(under_token("app.js")).substr(0, 15), "HTTP/1.1 200 OK");
    }
    EXPECT_FALSE(net::connect({"127.0.0.1", url_.port}, 5s).ok());
}

TEST(LocalServerStart, ReportsWhyItCannotStart) {
    auto missing = start_local_html_server("/nonexistent-yat/page.html");
    ASSERT_FALSE(missing.ok());
    // Only the prefix is fixed; the reason follows it.
    EXPECT_EQ(missing.error().rfind("无法解析本地 HTML: ", 0), 0u) << missing.error();

    ValidatedRequest request;
    request.remote_url = "https://example.test/";
    auto remote = prepare_window_url(request);
    ASSERT_TRUE(remote.ok());
    EXPECT_EQ(remote->url, "https://example.test/");
    EXPECT_FALSE(remote->server.has_value());

    // With the remote URL cleared, the same request takes the local path, and the start error must
    // come back unchanged.
    request.remote_url.clear();
    request.local_html_path = "/nonexistent-yat/page.html";
    EXPECT_EQ(prepare_window_url(request).error(), missing.error());
}

// Whatever is not an ASCII letter or digit is escaped, even "-", "_", "." and "~", which URLs
// allow as they are. A character outside ASCII gives one escape per UTF-8 byte: 页 becomes
// %E9%A1%B5.
TEST(LocalServerHelpers, EncodesFileNamesByteByByte) {
    EXPECT_EQ(encode_url_file_name("index.html"), "index%2Ehtml");
    EXPECT_EQ(encode_url_file_name("a b-c_d~"), "a%20b%2Dc%5Fd%7E");
    EXPECT_EQ(encode_url_file_name("页.htm"), "%E9%A1%B5%2Ehtm");
}

TEST(LocalServerHelpers, PercentDecodingKeepsWhatIsNotAnEscape) {
    EXPECT_EQ(percent_decode("%2e%2E%41"), "..A");
    EXPECT_EQ(percent_decode("a+b%20c"), "a+b c");
    // None of these has two hex digits after the percent sign: "zz" is not hex, "4%" is half an
    // escape and the last sign ends the text.
    EXPECT_EQ(percent_decode("%zz%4%"), "%zz%4%");
    // The explicit length keeps the NUL, at which a plain literal would end.
    EXPECT_EQ(percent_decode("%00x"), std::string("\0x", 2));
}

// The check works on decoded text. ".." counts only as a whole component, so "a..b/..c" passes. An
// empty path passes here, yet the server answers 403 for it because it names the folder itself. A
// NUL gives NotFound even right after "..".
TEST(LocalServerHelpers, RequestPathRules) {
    struct Case {
        std::string path;
        PathVerdict verdict;
    };
    const std::vector<Case> cases = {
        {"a/b.js", PathVerdict::Allowed},
        {"a\\b.js", PathVerdict::Allowed},
        {"", PathVerdict::Allowed},
        {"./a.js", PathVerdict::Allowed},
        {"a..b/..c", PathVerdict::Allowed},
        {"x/C:/y", PathVerdict::Allowed},  // a drive only counts as the first component
        {"..", PathVerdict::Forbidden},
        {"a/../b", PathVerdict::Forbidden},
        {"a\\..\\b", PathVerdict::Forbidden},
        {"a/..", PathVerdict::Forbidden},
        {"/abs", PathVerdict::Forbidden},
        {"\\abs", PathVerdict::Forbidden},
        {"\\\\?\\C:\\x", PathVerdict::Forbidden},
        {"C:x", PathVerdict::Forbidden},
        {"c:\\x", PathVerdict::Forbidden},
        {std::string("a\0b", 3), PathVerdict::NotFound},
        {std::string("..\0", 3), PathVerdict::NotFound},
    };
    for (const auto& c : cases) EXPECT_EQ(check_request_path(c.path), c.verdict) << c.path;
}

// Lower case matters to split_url, whose pattern accepts no other hex digits.
TEST(LocalServerHelpers, TokensAreFreshLowerCaseHex) {
    std::string a = new_path_token(), b = new_path_token();
    EXPECT_NE(a, b);
    EXPECT_TRUE(std::regex_match(a, std::regex("[0-9a-f]+")));
}

}  // namespace
}  // namespace yat::web
