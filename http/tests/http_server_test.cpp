/*
 * Tests an HTTP server from raw bytes up to a running instance, mostly over real loopback sockets.
 * A request is read under limits, parsed, matched to a route and answered; the earlier tests take
 * these steps singly, the later ones start a server that performs them on its workers. File
 * serving is checked on a temporary tree holding links, a pipe and a socket, once for each way of
 * opening files. Tests that depend on the server being in a certain state poll for it before they
 * go on, and blocked handlers have to be released before their client threads are joined.
 */
#include "http/http_server.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "eventually.h"
#include "hostile_clients.h"

namespace yat::http {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Fault = RawRequest::Fault;

// A connected loopback pair: the client end and the server end.
struct Pair {
    net::Socket client, server;
};
// One thread can connect and then accept, because the kernel completes the connection in the
// listener's backlog. The listener closes on return; the accepted pair stays connected without it.
Pair connected_pair() {
    auto listener = net::listen({"127.0.0.1", 0});
    EXPECT_TRUE(listener.ok());
    auto port = *net::local_port(*listener);
    auto client = net::connect({"127.0.0.1", port}, yat::testkit::patience);
    EXPECT_TRUE(client.ok());
    auto server = net::accept(*listener, yat::testkit::patience);
    EXPECT_TRUE(server.ok());
    return {std::move(*client), std::move(*server)};
}

// With half_close the reader sees the end of the stream after the bytes. Without it the client end
// stays open until this returns, so the reader must stop by its own rules or time out. All bytes
// are written before anybody reads, so they have to fit in the socket buffers.
RawRequest read_sent(std::string_view bytes, const RequestLimits& limits, bool half_close = true) {
    auto pair = connected_pair();
    EXPECT_TRUE(net::write_all(pair.client, bytes).ok());
    if (half_close) (void)net::shutdown_write(pair.client);
    return read_request(pair.server, limits);
}

TEST(RequestReader, BoundsAndFaultsInBothModes) {
    // A max_total of 0 asks for the head alone. Pieces of 16 bytes make even the short 28-byte
    // head take more than one read, so the terminator has to be found across pieces.
    const RequestLimits head_only{.max_head = 64, .max_total = 0, .read_piece = 16, .per_read = 200ms};
    const RequestLimits with_body{.max_head = 64, .max_total = 128, .read_piece = 16, .per_read = 200ms};
    struct Case {
        const char* name;
        std::string bytes;
        RequestLimits limits;
        bool half_close;
        Fault fault;
        std::size_t kept;  // bytes kept on success
    };
    const std::string head = "GET /a HTTP/1.1\r\nHost: x\r\n\r\n";
    // The sizes follow from the bytes. The POST head with a one-digit length has 38 bytes, so a
    // body of 3 makes 41 and a cut one of 2 makes 40. An announced 100 on top of a 40-byte head
    // would be 140, over the total of 128, and is refused though no body byte was sent. The row
    // with 100 bytes of 'c' raises max_head to 256, so that the total of 64 is the bound it meets.
    const std::vector<Case> cases = {
        {"head only stops at the terminator", head, head_only, false, Fault::None, head.size()},
        {"head too long", "GET /" + std::string(80, 'a') + "\r\n\r\n", head_only, true, Fault::HeadTooLarge, 0},
        {"no terminator past the head bound", std::string(100, 'b'), head_only, false, Fault::HeadTooLarge, 0},
        {"client ends early", "GET /a", head_only, true, Fault::Incomplete, 6},
        {"silent client", "", head_only, false, Fault::TimedOut, 0},
        {"body by length", "POST / HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", with_body, false, Fault::None, 41},
        {"announced body too big", "POST / HTTP/1.1\r\nContent-Length: 100\r\n\r\n", with_body, false,
         Fault::TooLarge, 0},
        {"more than the total", std::string(100, 'c'), {.max_head = 256, .max_total = 64, .read_piece = 16,
         .per_read = 200ms}, true, Fault::TooLarge, 0},
        {"body cut short is no request", "POST / HTTP/1.1\r\nContent-Length: 9\r\n\r\nab", with_body, true,
         Fault::Incomplete, 40},
        {"missing body bytes time out", "POST / HTTP/1.1\r\nContent-Length: 9\r\n\r\nab", with_body, false,
         Fault::TimedOut, 0},
    };
    for (const auto& c : cases) {
        auto got = read_sent(c.bytes, c.limits, c.half_close);
        EXPECT_EQ(got.fault, c.fault) << c.name;
        // Bytes are compared only where the reader hands back something defined: the whole
        // request, or what came before an early end. The 0 in the other rows is not checked.
        if (c.fault == Fault::None || c.fault == Fault::Incomplete) EXPECT_EQ(got.bytes.size(), c.kept) << c.name;
    }
}

// Reads `bytes` sent in two writes, the second once the reader has taken the
// first (`at` 0: in one write); then the client ends its sending.
RawRequest read_split(std::string_view bytes, std::size_t at, const RequestLimits& limits) {
    auto pair = connected_pair();
    std::mutex m;
    std::condition_variable cv;
    // Both flags and the result are guarded by m. They stay set once set, so a signal given before
    // the wait below is not lost.
    bool took = false, done = false;
    RawRequest got;
    std::thread reader([&] {
        // The callback reports that bytes were taken, which lets the sender hold back the second
        // part until the first has been consumed. Without it the kernel could merge both writes
        // into one read and the split would not be tested.
        auto raw = read_request(pair.server, limits, [&] {
            std::lock_guard lock(m);
            took = true;
            cv.notify_all();
        });
        std::lock_guard lock(m);
        got = std::move(raw);
        done = true;
        cv.notify_all();
    });
    (void)net::write_all(pair.client, bytes.substr(0, at == 0 ? bytes.size() : at));
    if (at != 0) {
        std::unique_lock lock(m);
        // Waiting for done as well avoids a hang when the reader gives its verdict without calling
        // back.
        cv.wait(lock, [&] { return took || done; });
        lock.unlock();
        (void)net::write_all(pair.client, bytes.substr(at));
    }
    (void)net::shutdown_write(pair.client);
    // Joined after the client has ended its sending, so a reader still wanting bytes sees the end
    // instead of waiting out its 20 s. The join also makes it fine to read the result without the
    // lock.
    reader.join();
    return got;
}

TEST(RequestReader, FramingIsTheSameHoweverTheBytesAreSplit) {
    // A piece of 4096 bytes is larger than any request in the table, so the reads are divided by
    // the two writes and not by the piece size. The long per_read keeps a slow machine from
    // turning a split into a timeout.
    const RequestLimits with_body{.max_head = 256, .max_total = 512, .read_piece = 4096, .per_read = 20s};
    const RequestLimits head_only{.max_head = 256, .max_total = 0, .read_piece = 4096, .per_read = 20s};
    struct Case {
        const char* name;
        std::string headers;  // after the request line, before the blank line
        std::string after;    // what follows the head
        RequestLimits limits;
        Fault fault;
        std::string body;  // Fault::None
    };
    // Repeated lengths are compared as numbers, so 2 and 02 agree, while one invalid value spoils
    // the request even if a valid one follows. A name with a blank before the colon is not taken
    // as a length at all, which leaves no body. An announced 500 would fit the total of 512 alone,
    // but the 45-byte head brings it to 545. The last row shows that framing is judged even when
    // the body is not wanted.
    const std::vector<Case> cases = {
        {"no length: no body", "Host: h\r\n", "{}", with_body, Fault::None, ""},
        {"the announced body", "Content-Length: 2\r\n", "{}", with_body, Fault::None, "{}"},
        {"bytes after the body are no part of it", "Content-Length: 2\r\n", "{}GET / HTTP/1.1\r\n\r\n", with_body,
         Fault::None, "{}"},
        {"any letter case, blanks around", "CONTENT-length: \t2 \r\n", "{}", with_body, Fault::None, "{}"},
        {"twice with one value", "Content-Length: 2\r\ncontent-length: 02\r\n", "{}", with_body, Fault::None, "{}"},
        {"a blank before the colon names no length", "Content-Length : 2\r\n", "{}", with_body, Fault::None, ""},
        {"negative", "Content-Length: -1\r\n", "{}", with_body, Fault::BadFraming, ""},
        {"hexadecimal", "Content-Length: 0x10\r\n", "{}", with_body, Fault::BadFraming, ""},
        {"overflowing", "Content-Length: 99999999999999999999999\r\n", "{}", with_body, Fault::BadFraming, ""},
        {"a sign", "Content-Length: +2\r\n", "{}", with_body, Fault::BadFraming, ""},
        {"empty", "Content-Length:\r\n", "{}", with_body, Fault::BadFraming, ""},
        {"a list", "Content-Length: 2, 2\r\n", "{}", with_body, Fault::BadFraming, ""},
        {"twice with two values", "Content-Length: 2\r\nContent-Length: 3\r\n", "{}x", with_body,
         Fault::BadFraming, ""},
        {"a valid one after an invalid one", "Content-Length: x\r\nContent-Length: 2\r\n", "{}", with_body,
         Fault::BadFraming, ""},
        {"with Transfer-Encoding", "Transfer-Encoding: chunked\r\nContent-Length: 2\r\n", "{}", with_body,
         Fault::BadFraming, ""},
        {"Transfer-Encoding alone", "transfer-encoding: chunked\r\n", "2\r\n{}\r\n0\r\n\r\n", with_body,
         Fault::BadFraming, ""},
        {"body shorter than announced", "Content-Length: 5\r\n", "{}", with_body, Fault::Incomplete, ""},
        {"announced past the total", "Content-Length: 500\r\n", "{}", with_body, Fault::TooLarge, ""},
        {"head only: a body is dropped", "Content-Length: 2\r\n", "{}", head_only, Fault::None, ""},
        {"head only: an unclear length", "Content-Length: 0x10\r\n", "{}", head_only, Fault::BadFraming, ""},
    };
    for (const auto& c : cases) {
        const std::string bytes = "POST /tasks HTTP/1.1\r\n" + c.headers + "\r\n" + c.after;
        // Tries every cut, including those inside a header name, between \r and \n and within the
        // body; 0 sends everything at once.
        for (std::size_t at = 0; at < bytes.size(); ++at) {
            auto got = read_split(bytes, at, c.limits);
            ASSERT_EQ(got.fault, c.fault) << c.name << ", split at " << at;
            if (c.fault == Fault::None) {
                // Only a request read without fault is parsed, so the body column is left unused
                // in the other rows.
                ASSERT_EQ(parse_request(got).body, c.body) << c.name << ", split at " << at;
            }
        }
    }
}

TEST(RequestReader, ConnectionBoundEndsATricklingClient) {
    auto pair = connected_pair();
    std::atomic<bool> stop{false};
    std::thread trickle([&] {
        while (!stop && net::write_all(pair.client, "G").ok()) std::this_thread::sleep_for(20ms);
    });
    // A byte comes about every 20 ms, so the 1 s bound on a single read never runs out. Only the
    // 300 ms bound on the whole connection can end this, after some 15 bytes.
    auto got = read_request(pair.server, {.per_read = 1s, .per_connection = 300ms});
    // The flag must be set before the join, as the server end is still open and the writes would
    // go on succeeding.
    stop = true;
    trickle.join();
    EXPECT_EQ(got.fault, Fault::TimedOut);
}

TEST(RequestReader, SingleReadTakesWhatArrivedFirst) {
    auto pair = connected_pair();
    ASSERT_TRUE(net::write_all(pair.client, "GET /err").ok());
    // Neither a blank line nor an end of stream ever comes; single_read returns after the first
    // piece regardless. The parser then copes with a request line that has no version.
    auto got = read_request(pair.server, {.max_head = 8192, .read_piece = 8192, .single_read = true});
    EXPECT_EQ(got.bytes, "GET /err");
    EXPECT_EQ(parse_request(got).target, "/err");
}

TEST(Request, LineWordsHeadAndBody) {
    RawRequest raw{Fault::None, "POST\xe3\x80\x80/x?q=1 HTTP/1.1\r\nHost: h\r\n\r\nbody", 0};
    // The request is built by hand, so head_end must be set as the reader would: just past the
    // blank line, where the body starts. The parsed head leaves out that closing \r\n\r\n.
    raw.head_end = raw.bytes.find("\r\n\r\n") + 4;
    auto r = parse_request(raw);
    EXPECT_EQ(r.method, "POST");  // split at an ideographic space too
    EXPECT_EQ(r.target, "/x?q=1");
    EXPECT_EQ(r.path(), "/x");
    EXPECT_EQ(r.head, "POST\xe3\x80\x80/x?q=1 HTTP/1.1\r\nHost: h");
    EXPECT_EQ(r.body, "body");
    // Leading blanks give no empty word, and the byte \xff, which is not valid UTF-8, becomes the
    // three bytes of the replacement character U+FFFD.
    EXPECT_EQ(request_line_words("  \xff GET\r\n"), (std::vector<std::string>{"\xef\xbf\xbd", "GET"}));
}

TEST(Routes, ExactPrefixMethodAndFallback) {
    auto say = [](std::string text) {
        return [text](const Request&) -> std::optional<Response> { return Response{.body = text}; };
    };
    RouteTable table;
    // An empty method matches any method, which is why the POST below reaches this route.
    table.exact("", "/api/retry", say("retry")).prefix("GET", "/files/", say("file")).fallback(say("other"));
    auto body = [&](std::string method, std::string target) {
        auto r = table.dispatch(Request{.method = method, .target = target});
        return r ? r->body : "<none>";
    };
    // The query is cut off before matching, so "?x=1" does not keep the exact path from being
    // found.
    EXPECT_EQ(body("POST", "/api/retry?x=1"), "retry");
    // Paths are compared with their letter case, so this one drops through to the fallback.
    EXPECT_EQ(body("GET", "/API/retry"), "other");
    EXPECT_EQ(body("GET", "/files/a/b"), "file");
    EXPECT_EQ(body("PUT", "/files/a"), "other");
    // With false the query counts as part of the target: "/tasks?x" is not "/tasks", and as this
    // table has no fallback the dispatch returns nothing.
    RouteTable whole_target(false);
    whole_target.exact("GET", "/tasks", say("list"));
    EXPECT_FALSE(whole_target.dispatch(Request{.method = "GET", .target = "/tasks?x"}));
}

TEST(Response, HeadAndBodyWrittenWholeThenAfterSent) {
    // The last argument adds the Cache-Control line; the second call leaves it out. The status
    // text goes out as given, even an odd pair like "400 OK".
    EXPECT_EQ(response_head("204 No Content", "text/plain", 0, true),
              "HTTP/1.1 204 No Content\r\nContent-Type: text/plain\r\nContent-Length: 0\r\n"
              "Cache-Control: no-store\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(response_head("400 OK", "application/json", 27, false),
              "HTTP/1.1 400 OK\r\nContent-Type: application/json\r\nContent-Length: 27\r\nConnection: close\r\n\r\n");
    auto pair = connected_pair();
    bool sent = false;
    Response r{.status = "200 OK", .body = "hello", .after_sent = [&] { sent = true; }};
    ASSERT_TRUE(write_response(pair.server, r, 1s).ok());
    EXPECT_TRUE(sent);
    // The client reads until the stream ends, so the server end has to be closed first or the read
    // would last until its deadline.
    pair.server.close();
    auto got = net::read_to_end(pair.client, {.deadline = net::Clock::now() + yat::testkit::patience});
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, response_head("200 OK", "text/plain", 5, true) + "hello");
}

TEST(Response, StalledReaderIsGivenUp) {
    auto pair = connected_pair();
    // 64 MiB is far more than the socket buffers take, and the client never reads, so the write is
    // bound to block and run into its 200 ms limit.
    Response r{.body = std::string(64 * 1024 * 1024, 'z')};
    bool sent = false;
    r.after_sent = [&] { sent = true; };
    EXPECT_FALSE(write_response(pair.server, r, 200ms).ok());
    // The callback stands for a complete send; a write that gave up must not trigger it.
    EXPECT_FALSE(sent);
}

// Every request through the folder held open and through the path alone
// (the way of systems that cannot open beneath a folder): the same outcomes.
class StaticFiles : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The name of a parameterised test contains a slash, so it is hashed to stay a single
        // folder name. Both ways of opening have different test names and therefore separate
        // trees.
        base_ = fs::temp_directory_path() /
                ("yat-static-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                 std::to_string(std::hash<std::string>{}(std::string(info->name()))));
        // Clears what an aborted run may have left; an existing link or pipe would make the calls
        // below fail.
        fs::remove_all(base_);
        fs::create_directories(base_ / "root" / "sub");
        fs::create_directories(base_ / "outside");
        std::ofstream(base_ / "root" / "a.js") << "js";
        std::ofstream(base_ / "root" / "sub" / "b.css") << "css";
        std::ofstream(base_ / "secret") << "s";
        std::ofstream(base_ / "outside" / "c.js") << "c";
        // The first three links lead out of the root, by an absolute target, a relative one and a
        // folder. The next two stay inside and must keep working.
        fs::create_symlink(base_ / "secret", base_ / "root" / "out");
        fs::create_symlink("../secret", base_ / "root" / "out_relative");
        fs::create_symlink(base_ / "outside", base_ / "root" / "out_dir");
        fs::create_symlink("a.js", base_ / "root" / "in");
        fs::create_symlink("sub", base_ / "root" / "in_dir");
        fs::create_symlink("nowhere", base_ / "root" / "dangling");
        // /proc/self/root leads back to the root of the file system, so this link goes out by way
        // of a kernel-made link instead of an ordinary one.
        fs::create_symlink("/proc/self/root/etc/hostname", base_ / "root" / "proc");
        // Opening a pipe for reading normally blocks until somebody writes, so the lookup has to
        // refuse it without hanging.
        ASSERT_EQ(::mkfifo((base_ / "root" / "pipe.js").c_str(), 0600), 0);
        socket_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string socket_path = (base_ / "root" / "socket.js").string();
        // The path must be strictly shorter than the array: the zeroed rest then supplies the
        // closing null byte. A long temporary folder fails here instead of overflowing the copy.
        ASSERT_LT(socket_path.size(), sizeof address.sun_path);
        std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size());
        // Binding is what creates the socket file; no one needs to listen on it.
        ASSERT_EQ(::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        // The temporary folder may itself be reached through a link, so the root is resolved
        // before served paths are compared with it.
        root_ = fs::canonical(base_ / "root");
        folder_.emplace(root_, StaticFolder::Options{.open_beneath = GetParam()});
    }
    void TearDown() override {
        if (socket_ >= 0) ::close(socket_);
        fs::remove_all(base_);
    }
    StaticFile open(std::string_view encoded, const StaticRules& rules = {}) { return folder_->open(encoded, rules); }
    fs::path base_, root_;
    // Stays -1 if setup stops before the socket is made, so that teardown closes only a real
    // descriptor.
    int socket_ = -1;
    std::optional<StaticFolder> folder_;
};

INSTANTIATE_TEST_SUITE_P(BothWays, StaticFiles, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "beneath" : "by_path"; });

TEST_P(StaticFiles, OutcomesByPath) {
    using O = StaticFile::Outcome;
    // Under these rules an empty path and "." parts are refused outright, where the default skips
    // a "." part on the way to a file.
    const StaticRules strict{.refuse_empty_and_dot = true};
    struct Case {
        std::string encoded;
        StaticRules rules;
        O outcome;
        std::string served = "";  // Found: the path below the root it names
    };
    // Forbidden is judged on the decoded text: "sub/..%2Fa.js" would end inside the root, yet any
    // ".." is refused. A backslash separates like a slash, so "%5C" works in both good and bad
    // paths. "%C0%AE" is an overlong form of a dot, invalid in UTF-8, hence BadEncoding and not a
    // dot. A path naming the root itself counts as Outside. A trailing slash after a file is
    // ignored, but "a.js/." asks for something within a file and is Missing. The null byte in
    // "a.js%00" does not shorten the name to "a.js".
    const std::vector<Case> cases = {
        {"a.js", {}, O::Found, "a.js"},
        {"sub/b.css", {}, O::Found, "sub/b.css"},
        {"sub%5Cb.css", {}, O::Found, "sub/b.css"},
        {"sub//b.css", {}, O::Found, "sub/b.css"},
        {"./a.js", {}, O::Found, "a.js"},
        {"sub/./b.css", {}, O::Found, "sub/b.css"},
        {"a.js/", {}, O::Found, "a.js"},
        {"%61.js", {}, O::Found, "a.js"},
        {"in", {}, O::Found, "a.js"},
        {"in_dir/b.css", {}, O::Found, "sub/b.css"},
        // Traversal in every encoding, roots and prefixes.
        {"..", {}, O::Forbidden},
        {"../secret", {}, O::Forbidden},
        {"sub/..%2Fa.js", {}, O::Forbidden},
        {"%2E%2E/secret", {}, O::Forbidden},
        {"%2e%2e%5csecret", {}, O::Forbidden},
        {"sub/%2E/../a.js", {}, O::Forbidden},
        {"sub//..\\a.js", {}, O::Forbidden},
        {"%2Fetc%2Fpasswd", {}, O::Forbidden},
        {"C:/x", {}, O::Forbidden},
        {"%5C%5Cserver%5Cx", {}, O::Forbidden},
        {"./a.js", strict, O::Forbidden},
        {"", strict, O::Forbidden},
        {"%FF", {}, O::BadEncoding},
        {"%C0%AE%C0%AE/secret", {}, O::BadEncoding},
        // Links leading out of the folder, at the end or on the way.
        {"out", {}, O::Outside},
        {"out_relative", {}, O::Outside},
        {"out_dir/c.js", {}, O::Outside},
        {"proc", {}, O::Outside},
        {"", {}, O::Outside},
        {".", {}, O::Outside},
        {"./", {}, O::Outside},
        {"missing", {}, O::Missing},
        {"sub/missing.js", {}, O::Missing},
        {"a.js/x", {}, O::Missing},
        {"a.js/.", {}, O::Missing},
        {"dangling", {}, O::Missing},
        {"a.js%00", {}, O::Missing},
        {"sub", {}, O::NotRegular},
        {"sub/", {}, O::NotRegular},
        {"in_dir", {}, O::NotRegular},
        {"pipe.js", {}, O::NotRegular},
        {"socket.js", {}, O::NotRegular},
    };
    for (const auto& c : cases) {
        auto got = open(c.encoded, c.rules);
        EXPECT_EQ(got.outcome, c.outcome) << c.encoded;
        // There is a path and an open file to look at only when one was found as expected.
        if (c.outcome != O::Found || got.outcome != O::Found) continue;
        // The reported path is the resolved one: "in" comes back as a.js, the link's target.
        EXPECT_EQ(got.path, root_ / c.served) << c.encoded;
        // Eight bytes hold either file whole ("js" has 2, "css" 3), so a single read must return
        // exactly the reported size.
        char buf[8];
        auto n = got.file.read_at(0, buf, sizeof buf);
        ASSERT_TRUE(n.ok()) << c.encoded;
        EXPECT_EQ(*n, got.size) << c.encoded;
    }
}

// The path alone gives the same outcomes as the folder held open.
TEST_P(StaticFiles, PathAloneAgrees) {
    // The list has one path or more for Found, Outside, Forbidden, NotRegular and Missing.
    for (std::string_view encoded : {"a.js", "out", "%2E%2E/secret", "sub", "missing", "", "in"})
        EXPECT_EQ(open_static_file(root_, encoded).outcome, open(encoded).outcome) << encoded;
}

TEST(ContentType, ByExtension) {
    // Only what follows the last dot counts, in any letter case: "a.tar.png" is a PNG. A name that
    // merely begins with a dot, such as ".css", has no extension and gets the general type, like
    // unknown, empty and non-ASCII ones.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a.HTML", "text/html; charset=utf-8"},   {"a.htm", "text/html; charset=utf-8"},
        {"a.css", "text/css; charset=utf-8"},     {"a.mjs", "text/javascript; charset=utf-8"},
        {"a.json", "application/json; charset=utf-8"},
        {"a.jpeg", "image/jpeg"},                 {"a.JPG", "image/jpeg"},
        {"a.gif", "image/gif"},                   {"a.svg", "image/svg+xml"},
        {"a.ico", "image/x-icon"},                {"a.webp", "image/webp"},
        {"a.woff", "font/woff"},                  {"a.woff2", "font/woff2"},
        {"a.ttf", "font/ttf"},                    {"/x/y/a.tar.png", "image/png"},
        {"README", "application/octet-stream"},   {".css", "application/octet-stream"},
        {"a.", "application/octet-stream"},       {"a.exe", "application/octet-stream"},
        {"a.\xff", "application/octet-stream"},
    };
    for (const auto& [path, type] : cases) EXPECT_EQ(content_type_for(path), type) << path;
}

TEST(Headers, OneHeaderByNameAndSecretsComparedWhole) {
    // The head has no closing blank line, the same form a parsed request carries. Names match in
    // any letter case, and blanks around the value are dropped.
    const std::string head = "GET / HTTP/1.1\r\nx-key:  abc \r\nHost: h\r\nTwice: 1\r\ntwice: 2";
    EXPECT_EQ(single_header(head, "X-Key"), "abc");
    EXPECT_EQ(single_header(head, "Host"), "h");
    EXPECT_EQ(single_header(head, "Twice"), std::nullopt);  // given twice: none
    EXPECT_EQ(single_header(head, "Missing"), std::nullopt);
    EXPECT_EQ(single_header("X-Key: a", "X-Key"), std::nullopt);  // the request line is no header
    EXPECT_TRUE(constant_time_equal("abc", "abc"));
    EXPECT_FALSE(constant_time_equal("abc", "abd"));
    // A matching beginning is not enough; differing lengths are unequal, also when one side is
    // empty.
    EXPECT_FALSE(constant_time_equal("abc", "ab"));
    EXPECT_FALSE(constant_time_equal("", "a"));
}

// A server of one route ("/" answers "ok"; "/wait" answers once released)
// on a port of its own.
class Serving : public ::testing::Test {
protected:
    void start(ServerOptions options) {
        auto listener = net::listen({"127.0.0.1", 0});
        ASSERT_TRUE(listener.ok());
        port_ = *net::local_port(*listener);
        auto routes = std::make_shared<RouteTable>();
        routes->exact("GET", "/", [](const Request&) { return Response{.body = "ok"}; });
        // The handler counts itself before it blocks, so a test that sees the count knows a worker
        // is occupied. The wait has no time limit, so each use relies on release().
        routes->exact("GET", "/wait", [this](const Request&) {
            std::unique_lock lock(mutex_);
            ++waiting_;
            released_.wait(lock, [this] { return release_; });
            return Response{.body = "waited"};
        });
        auto server = Server::start(std::move(*listener), std::move(options), route_requests(routes, 5s));
        ASSERT_TRUE(server.ok());
        server_ = std::move(*server);
    }
    // Runs before the members are destroyed, so a test that failed early can't leave a worker
    // blocked while the server shuts down.
    void TearDown() override { release(); }
    // The flag is never reset within a test: a second call does no harm, and a later "/wait" is
    // answered at once.
    void release() {
        std::lock_guard lock(mutex_);
        release_ = true;
        released_.notify_all();
    }
    int waiting() {
        std::lock_guard lock(mutex_);
        return waiting_;
    }
    // Returns the whole reply with its head, or an empty string when the connection was closed
    // without an answer.
    std::string get(const std::string& path) { return testkit::ask(port_, "GET " + path + " HTTP/1.1\r\n\r\n"); }
    static std::string ok(std::string_view body) { return response_head("200 OK", "text/plain", body.size(), true) + std::string(body); }

    std::uint16_t port_ = 0;
    std::mutex mutex_;
    std::condition_variable released_;
    bool release_ = false;
    int waiting_ = 0;
    // Declared last and so destroyed first, while the mutex and condition its handlers use through
    // this still exist.
    Server server_;
};

TEST_F(Serving, ACrowdOfSilentConnectionsNeverShutsOutARequest) {
    ServerOptions options;
    // Both limits are far longer than the test, so a silent connection can end only by being
    // closed to make room.
    options.limits.per_read = 60s;
    options.limits.per_connection = 60s;
    options.max_connections = 4;
    start(options);
    auto silent = testkit::idle_connections(port_, 6);
    ASSERT_EQ(silent.size(), 6u);
    // Each request closes the connection idle longest; the first ones go.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(get("/"), ok("ok")) << i;
    // Six silent connections on four places are two too many, and the two opened first are the
    // ones to go.
    EXPECT_TRUE(testkit::closed_by_server(silent[0], yat::testkit::patience));
    EXPECT_TRUE(testkit::closed_by_server(silent[1], yat::testkit::patience));
}

TEST_F(Serving, ATricklingClientHoldsUpNoAnswerAndIsEndedByTheDeadline) {
    ServerOptions options;
    options.limits.per_read = 60s;
    // With per_read at 60 s, only this limit can end the trickling client.
    options.limits.per_connection = 3s;
    options.max_connections = 4;
    // Answers are given in turn here, so a client that is still sending its request must not be
    // holding the turn.
    options.answer_one_at_a_time = true;
    start(options);
    testkit::TricklingCrowd trickler(port_, 1, "GET /", 50ms);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(get("/"), ok("ok")) << i;
    // A byte every 50 ms never waits long for data; the whole request does.
    EXPECT_TRUE(testkit::eventually([&] { return trickler.open() == 0; }));
}

TEST_F(Serving, AnAnswerThatTakesLongHoldsUpNoLaterConnection) {
    ServerOptions options;
    options.max_connections = 4;
    start(options);
    std::string slow;
    std::thread a([&] { slow = get("/wait"); });
    // Without this wait the requests below could be answered before the slow one occupies its
    // worker, and would prove nothing.
    ASSERT_TRUE(testkit::eventually([&] { return waiting() == 1; }));
    // The worker that accepted it is busy: the others are called to accept.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(get("/"), ok("ok")) << i;
    release();
    // The string is written by the thread, so it may be read only after the join.
    a.join();
    EXPECT_EQ(slow, ok("waited"));
}

TEST_F(Serving, ConnectionsBeingAnsweredAreNeverClosedForRoom) {
    ServerOptions options;
    options.max_connections = 2;
    start(options);
    std::string first, second;
    std::thread a([&] { first = get("/wait"); });
    std::thread b([&] { second = get("/wait"); });
    // Both places must be held by running handlers first; an idle connection could be closed for
    // room, which is the case this test excludes.
    ASSERT_TRUE(testkit::eventually([&] { return waiting() == 2; }));
    EXPECT_EQ(get("/"), "");  // no place: closed unanswered
    release();
    a.join();
    b.join();
    EXPECT_EQ(first, ok("waited"));
    EXPECT_EQ(second, ok("waited"));
    // Once both answers are out, their places can be used again.
    EXPECT_EQ(get("/"), ok("ok"));
}

// Handed-over connections wait without their places: with both places' worth
// of them waiting, others are answered; past max_waiting a handler answers on
// its worker; a waiting one is finished when ready or at its deadline.
TEST(Handover, WaitingConnectionsHoldNoPlaceAndAreBounded) {
    auto listener = net::listen({"127.0.0.1", 0});
    ASSERT_TRUE(listener.ok());
    const auto port = *net::local_port(*listener);
    // Atomic because the server's threads read it through the ready callbacks while the test
    // thread sets it. Like the counter below, it is declared before the server and so outlives it.
    std::atomic<bool> released{false};
    std::atomic<int> handed{0};
    auto write = [](const net::Socket& s, std::string body) {
        Response r{.body = std::move(body)};
        (void)write_response(s, r, 5s);
    };
    ServerOptions options;
    options.max_connections = 2;
    options.max_waiting = 3;
    auto handler = [&](const net::Socket& socket, RawRequest raw, Handover& handover) {
        const Request request = parse_request(raw);
        if (request.target == "/") return write(socket, "ok");
        // A late request is never ready, so only its 50 ms deadline can finish it. The other
        // waiting ones become ready on release, long before theirs.
        const bool late = request.target == "/late";
        // The result decides who answers: if the connection was taken, the finish callback writes
        // the reply later; if not, the handler still has to write it here.
        const bool taken = handover.wait({
            .ready = [&released, late] { return !late && released.load(); },
            .deadline = std::chrono::steady_clock::now() + (late ? 50ms : yat::testkit::patience),
            .finish = [write, late](const net::Socket& s) { write(s, late ? "late" : "waited"); },
        });
        if (taken) ++handed;
        else write(socket, "refused");
    };
    auto server = Server::start(std::move(*listener), options, handler);
    ASSERT_TRUE(server.ok());
    auto ask = [port](const std::string& path) {
        const std::string reply = testkit::ask(port, "GET " + path + " HTTP/1.1\r\n\r\n");
        const auto head_end = reply.find("\r\n\r\n");
        // Drops the head to leave the body. A reply without one is returned in words, so that a
        // failed comparison shows what came back.
        return head_end == std::string::npos ? "(no answer: " + reply + ")" : reply.substr(head_end + 4);
    };

    // One at a time: a connection that finds every place still busy with a
    // handler is closed unanswered, as the server's rule is.
    std::vector<std::thread> waiters;
    // Sized before the threads start, so each writes to an element of its own and the vector never
    // moves.
    std::vector<std::string> waited(3);
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&, i] { waited[i] = ask("/wait"); });
        ASSERT_TRUE(testkit::eventually([&] { return handed.load() == i + 1; }));
    }
    // Three connections are waiting, more than the two places, so these answers show that waiting
    // ones occupy none.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(ask("/"), "ok") << i;
    // The limit of three is reached, so the fourth is not taken and its handler answers directly.
    EXPECT_EQ(ask("/wait"), "refused");
    released = true;
    for (auto& t : waiters) t.join();
    EXPECT_EQ(waited, std::vector<std::string>(3, "waited"));
    // Asked after the waiters have been answered, so there is room to wait again. Though the flag
    // is now set, this one is finished by its deadline.
    EXPECT_EQ(ask("/late"), "late");
}

}  // namespace
}  // namespace yat::http
