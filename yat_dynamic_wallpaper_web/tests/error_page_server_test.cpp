// The error page's server over real loopback sockets: its files with the page
// script and content types, the refusals, the two routes for the server's own
// pages only, the per-connection limits, and the faults it reports.
#include "yat_dynamic_wallpaper_web/error_page_server.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <vector>

#include "blackbox.h"
#include "temp_folder.h"
#include "yat_dynamic_wallpaper_web/wallpaper_state.h"

namespace yat::wallpaper_web {
namespace {

namespace fs = std::filesystem;
namespace bb = blackbox;
using namespace std::chrono_literals;

// Runs a server inside the test process on a temporary asset folder and talks to it in raw HTTP
// text, so a test sees the exact bytes that come back. SetUp lays out the folder before start()
// puts a server on it, and the server leaves its results in the fixture: a retry flag, a count of
// closes and a list of reported lines. Tests send through get() or a hand-written request, cut the
// reply with status_of, type_of and body_of, and then look at that shared state. The servers are
// locals of the tests, so they are destroyed before the fixture members their callbacks use.
class ErrorPageServerTest : public ::testing::Test {
protected:
    // err.html has to be in place before start(), which fails without it. The folder sub exists so
    // that a test can ask for a directory as if it were a file.
    void SetUp() override {
        html_ = folder_.path() / "ua" / "dynamic_wallpaper" / "html";
        fs::create_directories(html_ / "sub");
        write("err.html", "<html><head><title>x</title></head><body></body></html>");
        write("a.css", "p{}");
        write("IMG.PNG", "png");
        write("noext", "n");
        // Lies three levels above html_, in the temporary root, so a reply holding "outside" would
        // show that a request got out of the served folder.
        folder_.write("secret.txt", "outside");
        // The link's own path is inside html_ and only its target is not, so looking at the
        // request text alone could not tell it from an ordinary file.
        fs::create_symlink(folder_.path() / "secret.txt", html_ / "link.txt");
    }
    // Takes a name relative to html_. Tests also call it while a server runs, and the next request
    // has to see the new bytes.
    void write(const std::string& name, std::string_view bytes) { folder_.write(("ua/dynamic_wallpaper/html/" + name), bytes); }

    // The limit is for one connection: 5 s leaves ordinary exchanges plenty of room, and the
    // silent-client test passes 400 ms so that it runs out quickly.
    ErrorPageServer start(std::chrono::milliseconds limit = 5s) {
        // The callbacks capture the fixture and can run on the server's thread, hence the atomic
        // counter and the lock around the list.
        auto server = ErrorPageServer::start(
            folder_.path() / "ua", retry_, [this] { ++closes_; },
            [this](const std::string& line) {
                std::lock_guard lock(mutex_);
                reports_.push_back(line);
            },
            {.connection_limit = limit});
        EXPECT_TRUE(server.ok()) << (server.ok() ? "" : server.error());
        return std::move(*server);
    }
    // Sends the server's own Host. The text in extra must be whole header lines, each with its
    // CRLF, because the blank line that ends the head follows directly.
    std::string get(const ErrorPageServer& server, const std::string& target, const std::string& extra = "") {
        return bb::loopback_exchange(server.port(), "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                                                        std::to_string(server.port()) + "\r\n" + extra + "\r\n")
            .reply;
    }
    // Returns a copy made under the lock, so a test can go through the lines while the server is
    // still able to add more.
    std::vector<std::string> reports() {
        std::lock_guard lock(mutex_);
        return reports_;
    }

    testkit::TempFolder folder_{"errpage"};
    fs::path html_;
    // Held jointly with the server, which sets it when the retry route acts.
    std::shared_ptr<std::atomic<bool>> retry_ = std::make_shared<std::atomic<bool>>(false);
    std::atomic<int> closes_{0};
    std::mutex mutex_;
    std::vector<std::string> reports_;
};

// An empty reply has no CRLF, so find gives npos and the result is an empty string, not an
// exception.
std::string status_of(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }
// Skips the 4 bytes of the first blank line; later ones belong to the body.
std::string body_of(const std::string& reply) {
    auto at = reply.find("\r\n\r\n");
    return at == std::string::npos ? "" : reply.substr(at + 4);
}
// 14 is the length of "Content-Type: ". For "text/plain" the CRLF lies 24 bytes after the header's
// start, and 24 - 14 leaves the 10 bytes of the type.
std::string type_of(const std::string& reply) {
    auto at = reply.find("Content-Type: ");
    return at == std::string::npos ? "" : reply.substr(at + 14, reply.find("\r\n", at) - at - 14);
}

TEST_F(ErrorPageServerTest, FilesAndRefusals) {
    auto server = start();
    struct Row {
        std::string target, status, type, body;
    };
    // The refusals fall into two groups. A path refused for its form (no name, dots plain or
    // encoded, encoded backslashes, a drive) gets 403; a well-formed path without a file to serve
    // (missing, a folder, a link that leads out) gets 404. "/noext?x=1" shows that the query is
    // not part of the file name, and the upper-case API path that routes are matched with exact
    // case.
    const std::vector<Row> rows = {
        {"/a.css", "HTTP/1.1 200 OK", "text/css; charset=utf-8", "p{}"},
        {"/IMG.PNG", "HTTP/1.1 200 OK", "application/octet-stream", "png"},  // extensions are exact
        {"/noext?x=1", "HTTP/1.1 200 OK", "application/octet-stream", "n"},
        {"/", "HTTP/1.1 403 Forbidden", "text/plain", "Forbidden"},
        {"/../secret.txt", "HTTP/1.1 403 Forbidden", "text/plain", "Forbidden"},
        {"/%2e%2e/secret.txt", "HTTP/1.1 403 Forbidden", "text/plain", "Forbidden"},
        {"/sub/..%5c..%5csecret.txt", "HTTP/1.1 403 Forbidden", "text/plain", "Forbidden"},
        {"/C:/secret.txt", "HTTP/1.1 403 Forbidden", "text/plain", "Forbidden"},
        {"/./a.css", "HTTP/1.1 403 Forbidden", "text/plain", "Forbidden"},
        {"/missing.html", "HTTP/1.1 404 Not Found", "text/plain", "Not Found"},
        {"/sub", "HTTP/1.1 404 Not Found", "text/plain", "Not Found"},
        {"/link.txt", "HTTP/1.1 404 Not Found", "text/plain", "Not Found"},  // a link out of the folder
        {"/__YAT_API/RETRY", "HTTP/1.1 404 Not Found", "text/plain", "Not Found"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.target);
        const std::string reply = get(server, row.target);
        EXPECT_EQ(status_of(reply), row.status);
        EXPECT_EQ(type_of(reply), row.type);
        EXPECT_EQ(body_of(reply), row.body);
    }
    // A request line of one word names "/".
    const std::string port = std::to_string(server.port());
    EXPECT_EQ(status_of(bb::loopback_exchange(server.port(), "GET\r\nHost: 127.0.0.1:" + port + "\r\n\r\n").reply),
              "HTTP/1.1 403 Forbidden");
    // Files only for the server's own Host (a rebinding name is another) and Origin.
    for (const std::string& head : {"Host: evil.example:" + port, "Host: localhost:" + port, std::string(),
                                   "Host: 127.0.0.1:" + port + "\r\nHost: 127.0.0.1:" + port,
                                   "Host: 127.0.0.1:" + port + "\r\nOrigin: http://evil.example:" + port}) {
        // One file carries the key and the other does not; both must be refused, so the Host and
        // Origin rule does not depend on the file asked for.
        for (const char* target : {"/err.html", "/a.css"}) {
            const std::string reply =
                bb::loopback_exchange(server.port(), std::string("GET ") + target + " HTTP/1.1\r\n" + head + "\r\n\r\n")
                    .reply;
            // Joins the head without its blank line, a bar and the body, so one comparison covers
            // the whole reply. The length 9 is that of "Forbidden".
            EXPECT_EQ(reply.substr(0, reply.find("\r\n\r\n")) + "|" + body_of(reply),
                      "HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain\r\nContent-Length: 9\r\n"
                      "Cache-Control: no-store\r\nConnection: close|Forbidden")
                << head << " " << target;
        }
    }
    // No file request may touch the retry flag, and a refusal is an ordinary answer, so nothing is
    // reported as a fault.
    EXPECT_FALSE(retry_->load());
    EXPECT_TRUE(reports().empty());
}

TEST_F(ErrorPageServerTest, ThePageGetsItsScriptBeforeTheFirstHeadEnd) {
    auto server = start();
    const std::string reply = get(server, "//err.html");
    // The announced length must count the page with the script put in, so it is compared with the
    // received body and not with the file's size.
    EXPECT_EQ(reply.substr(0, reply.find("\r\n\r\n") + 4),
              "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                  std::to_string(body_of(reply).size()) +
                  "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(body_of(reply), "<html><head><title>x</title>" + error_page_script(server.key()) +
                                  "</head><body></body></html>");

    // There is no opening tag and two closing ones: the script goes before the first of them and
    // the second stays as it was.
    write("err.html", "<p>no head</p></head></head>");
    EXPECT_EQ(body_of(get(server, "/err.html")), "<p>no head</p>" + error_page_script(server.key()) + "</head></head>");
    // Without any </head> the script goes in front of the whole page.
    write("err.html", "<p>plain</p>");
    EXPECT_EQ(body_of(get(server, "/err.html")), error_page_script(server.key()) + "<p>plain</p>");

    // The script sends this run's key with both routes.
    const std::string script = error_page_script("0123abcd");
    // A fixed key makes the whole fetch call comparable, including the header name that the routes
    // look for.
    EXPECT_NE(script.find("fetch('/__yat_api/retry', { cache: 'no-store', headers: { 'X-Yat-Key': '0123abcd' } })"),
              std::string::npos) << script;
    EXPECT_NE(script.find("fetch('/__yat_api/close', { cache: 'no-store', headers: { 'X-Yat-Key': '0123abcd' } })"),
              std::string::npos) << script;
}

TEST_F(ErrorPageServerTest, EachRunHasAKeyOfItsOwn) {
    // Both servers are alive at once, in one process and on one folder, so neither the process nor
    // the path can be all that decides the key.
    auto first = start();
    auto second = start();
    for (const auto* server : {&first, &second}) {
        // Lower-case hex needs no escaping in a header or in the script's quoted string.
        EXPECT_EQ(server->key().size(), 32u);
        EXPECT_EQ(server->key().find_first_not_of("0123456789abcdef"), std::string::npos) << server->key();
    }
    EXPECT_NE(first.key(), second.key());
}

TEST_F(ErrorPageServerTest, UnservableRequestsAreReportedAndLeftUnanswered) {
    auto server = start();
    // The byte 0xFF never occurs in UTF-8, so the page cannot be treated as text to put the script
    // into.
    write("err.html", "<head>\xff</head>");
    EXPECT_EQ(get(server, "/err.html"), "");
    // Here the same byte comes from decoding the address, so the request fails before a file is
    // looked for.
    EXPECT_EQ(get(server, "/%FF"), "");
    EXPECT_EQ(get(server, "/a.css", "Transfer-Encoding: chunked\r\n"), "");
    auto lines = reports();
    // ASSERT ends the test when a line is absent, since the indexing below needs all three. Their
    // order is that of the requests, which ran one after another.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[0].starts_with("处理错误页本地请求失败：user_asset 错误页不是有效 UTF-8：")) << lines[0];
    EXPECT_TRUE(lines[1].starts_with("处理错误页本地请求失败：错误页资源地址编码无效：")) << lines[1];
    EXPECT_TRUE(lines[2].starts_with("处理错误页本地请求失败：读取 HTTP 请求失败：")) << lines[2];
}

TEST_F(ErrorPageServerTest, RoutesActOnlyForTheServersOwnPages) {
    auto server = start();
    const std::string own = "127.0.0.1:" + std::to_string(server.port());
    // The complete expected reply, so that accepted requests are compared to the last byte and
    // shown to have no body.
    const std::string empty_204 =
        "HTTP/1.1 204 No Content\r\nContent-Type: text/plain\r\nContent-Length: 0\r\n"
        "Cache-Control: no-store\r\nConnection: close\r\n\r\n";
    struct Row {
        std::string head;
        bool acts;
    };
    const std::string key = "X-Yat-Key: " + server.key() + "\r\n";
    // Changes only the last digit and keeps the length: a key ending in 0 now ends in 1, and any
    // other ending becomes 0, so the result always differs from the real key.
    std::string wrong = server.key();
    wrong.back() = wrong.back() == '0' ? '1' : '0';
    // A request acts when it has the server's own Host once, the right key once, and an Origin
    // that is either absent or the server's own. The second row shows that POST, a query, a
    // lower-case header name and a missing space after the colon are accepted. Each later row
    // breaks one condition, for instance with a shortened key, a key in the query, a doubled Host
    // or the Origin "null".
    const std::vector<Row> rows = {
        {"GET /__yat_api/retry HTTP/1.1\r\nHost: " + own + "\r\n" + key + "\r\n", true},
        {"POST /__yat_api/retry?x=1 HTTP/1.1\r\nHost: " + own + "\r\nOrigin: http://" + own + "\r\nx-yat-key:" +
             server.key() + "\r\n\r\n",
         true},
        // What a page of any origin sends with <img src=...>: no key.
        {"GET /__yat_api/retry HTTP/1.1\r\nHost: " + own + "\r\n\r\n", false},
        {"GET /__yat_api/retry HTTP/1.1\r\nHost: " + own + "\r\nX-Yat-Key: " + wrong + "\r\n\r\n", false},
        {"GET /__yat_api/retry HTTP/1.1\r\nHost: " + own + "\r\nX-Yat-Key: " + server.key().substr(1) + "\r\n\r\n",
         false},
        {"GET /__yat_api/retry HTTP/1.1\r\nHost: " + own + "\r\nX-Yat-Key: \r\n\r\n", false},
        {"GET /__yat_api/retry HTTP/1.1\r\nHost: " + own + "\r\n" + key + "X-Yat-Key: x\r\n\r\n", false},
        {"GET /__yat_api/retry?key=" + server.key() + " HTTP/1.1\r\nHost: " + own + "\r\n\r\n", false},
        {"GET /__yat_api/retry HTTP/1.1\r\nHost: localhost:" + std::to_string(server.port()) + "\r\n" + key + "\r\n",
         false},
        {"GET /__yat_api/retry HTTP/1.1\r\nHost: 127.0.0.1:1\r\n" + key + "\r\n", false},
        {"GET /__yat_api/retry HTTP/1.1\r\nHost: " + own + "\r\nOrigin: http://evil.example\r\n" + key + "\r\n",
         false},
        {"GET /__yat_api/retry HTTP/1.1\r\nHost: " + own + "\r\nOrigin: null\r\n" + key + "\r\n", false},
        {"GET /__yat_api/retry HTTP/1.1\r\nHost: " + own + "\r\nHost: " + own + "\r\n" + key + "\r\n", false},
        {"GET /__yat_api/retry HTTP/1.1\r\n" + key + "\r\n", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.head);
        // Cleared for each row, so a flag set by an earlier request cannot pass for this one's.
        retry_->store(false);
        const std::string reply = bb::loopback_exchange(server.port(), row.head).reply;
        if (row.acts) {
            EXPECT_EQ(reply, empty_204);
        } else {
            EXPECT_EQ(status_of(reply), "HTTP/1.1 403 Forbidden");
        }
        // Read as soon as the reply is in, which relies on the server setting the flag before it
        // finishes answering.
        EXPECT_EQ(retry_->load(), row.acts);
    }

    // The first case has the right key but a foreign Origin, the second the right Host but no key;
    // each must be refused on its own.
    for (const std::string& extra : {"Origin: http://evil.example\r\n" + key, std::string()}) {
        EXPECT_EQ(get(server, "/__yat_api/close", extra).substr(0, 22), "HTTP/1.1 403 Forbidden") << extra;
    }
    // Checked before the accepted request, so that the count of 1 below can only come from that
    // request.
    EXPECT_EQ(closes_.load(), 0);
    EXPECT_EQ(get(server, "/__yat_api/close", key), empty_204);
    // The callback may run after the client has its answer, so the count is waited for.
    EXPECT_TRUE(bb::eventually([&] { return closes_.load() == 1; }));
}

TEST_F(ErrorPageServerTest, ASilentClientIsClosedUnansweredAndHoldsUpNothing) {
    auto server = start(400ms);
    bb::Exchange silent;
    // Sends nothing and returns only once the connection is over, so it needs a thread of its own
    // while the test makes another request.
    std::thread client([&] { silent = bb::loopback_exchange(server.port(), "", false); });
    // The retry route is answered while the silent client waits.
    EXPECT_EQ(status_of(get(server, "/__yat_api/retry", "X-Yat-Key: " + server.key() + "\r\n")),
              "HTTP/1.1 204 No Content");
    // The thread writes silent, so it must have ended before the fields are read.
    client.join();
    EXPECT_TRUE(silent.connected);
    EXPECT_EQ(silent.reply, "");
    EXPECT_TRUE(bb::eventually([&] { return !reports().empty(); }));
    EXPECT_TRUE(reports()[0].starts_with("处理错误页本地请求失败：读取 HTTP 请求失败：")) << reports()[0];
}

TEST_F(ErrorPageServerTest, WhatOneReadBringsIsTheWholeRequest) {
    auto server = start();
    // Only the start of the request arrives before the client stops sending:
    // answered for what came, which without its Host is refused.
    const std::string start = "GET /err HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) + "\r\n";
    // Only the final blank line is lacking. The Host has arrived, so the request gets past that
    // check, and html_ has no file named err.
    EXPECT_EQ(status_of(bb::loopback_exchange(server.port(), start).reply), "HTTP/1.1 404 Not Found");
    EXPECT_EQ(status_of(bb::loopback_exchange(server.port(), "GET /err").reply), "HTTP/1.1 403 Forbidden");
}

// The system shows the first 15 bytes of a thread's name.
TEST_F(ErrorPageServerTest, ServesOnAThreadOfItsName) {
    // Linux lists a process's threads under /proc/self/task, and comm holds the name and a
    // newline. The name compared here is exactly 15 bytes long, cut off after the "e".
    auto named = [] {
        for (const auto& task : fs::directory_iterator("/proc/self/task"))
            if (std::ifstream comm(task.path() / "comm"); std::string(std::istreambuf_iterator<char>(comm), {}) ==
                                                           "yat-wallpaper-e\n")
                return true;
        return false;
    };
    auto server = start();
    // The thread may take its name only after start() has returned.
    EXPECT_TRUE(bb::eventually(named));
}

TEST_F(ErrorPageServerTest, StartFailsWithoutItsFolderOrPage) {
    // This folder was never made. The message ends in the system's own reason, so only its
    // beginning is compared.
    auto none = ErrorPageServer::start(folder_.path() / "elsewhere", retry_, [] {}, [](const std::string&) {});
    ASSERT_FALSE(none.ok());
    EXPECT_TRUE(none.error().starts_with("错误页资源目录不存在 " +
                                         (folder_.path() / "elsewhere" / "dynamic_wallpaper" / "html").string() + "："))
        << none.error();
    fs::remove(html_ / "err.html");
    auto missing = ErrorPageServer::start(folder_.path() / "ua", retry_, [] {}, [](const std::string&) {});
    ASSERT_FALSE(missing.ok());
    // The message names the resolved folder, so canonical is needed here in case the temporary
    // path itself leads through a link.
    EXPECT_EQ(missing.error(), "错误页资源不存在：" + (fs::canonical(html_) / "err.html").string());
}

}  // namespace
}  // namespace yat::wallpaper_web
