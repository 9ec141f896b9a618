#include "yat_down/http_interface.h"
#include "testing/patience.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

namespace yat::down {
namespace {

using namespace std::chrono_literals;

// --- pure pieces -------------------------------------------------------------

TEST(HttpHead, ContentLengthRules) {
    const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
        {"POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\n", 5},
        {"POST / HTTP/1.1\r\ncontent-length:12 \r\n\r\n", 12},
        {"POST / HTTP/1.1\r\nCONTENT-LENGTH: 5\r\n\r\n", 5},
        {"POST / HTTP/1.1\r\nContent-Length : 5\r\n\r\n", 0},
        {"POST / HTTP/1.1\r\nContent-Length: 7\r\nContent-Length: 7\r\n\r\n", 7},
        {"POST / HTTP/1.1\r\nContent-Length: x\r\nContent-Length: 7\r\n\r\n", std::nullopt},
        {"POST / HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 7\r\n\r\n", std::nullopt},
        {"POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n", std::nullopt},
        {"POST / HTTP/1.1\r\nContent-Length:-1\r\n\r\n", std::nullopt},
        {"POST / HTTP/1.1\r\nContent-Length:+1\r\n\r\n", std::nullopt},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", std::nullopt},
        {"POST / HTTP/1.1\r\n\r\n", 0},
    };
    for (auto [head, length] : cases) EXPECT_EQ(find_content_length(head), length) << head;
}

TEST(HttpHead, OnlyLoopbackHostsWithoutOriginAreAllowed) {
    const std::pair<const char*, bool> cases[] = {
        {"Host: 127.0.0.1", true},
        {"Host: 127.0.0.1:17788", true},
        {"host:localhost", true},
        {"HOST: LocalHost:1", true},
        {"Host: [::1]", true},
        {"Host: [::1]:80", true},
        {"Host:  127.0.0.1 ", true},
        {"Host: evil.example", false},
        {"Host: 127.0.0.1.evil.example", false},
        {"Host: localhost.", false},
        {"Host: localhost:abc", false},
        {"Host: localhost:", false},
        {"Host: [::1]x", false},
        {"Host: 127.0.0.2", false},
        {"Host: ", false},
        {"", false},
        {"Host: 127.0.0.1\r\nHost: evil.example", false},
        {"Host: 127.0.0.1\r\nOrigin: http://127.0.0.1", false},
        {"Host: 127.0.0.1\r\norigin: null", false},
        {"X-Host: 127.0.0.1", false},
    };
    for (auto [headers, allowed] : cases) {
        std::string head = std::string("GET /health HTTP/1.1\r\n") + headers;
        EXPECT_EQ(head_is_allowed(head), allowed) << headers;
    }
}

TEST(HttpHead, Routes) {
    using K = Route::Kind;
    struct Case {
        const char* line;
        K kind;
        std::optional<std::string> id;
    };
    const Case cases[] = {
        {"GET /tasks HTTP/1.1", K::Get, std::nullopt},
        {"GET /tasks/", K::Get, ""},
        {"GET /tasks/abc?x=1 HTTP/1.1", K::Get, "abc?x=1"},
        {"GET \t  /health HTTP/1.1", K::Health, std::nullopt},
        // No-break and ideographic spaces separate like any white space.
        {"GET\u00a0/health HTTP/1.1", K::Health, std::nullopt},
        {"GET\u3000/tasks/id\u00a0HTTP/1.1", K::Get, "id"},
        {"GET /tasks/\u0145\u2026", K::Get, "\u0145\u2026"},  // 0x85 inside a character
        {"POST /tasks HTTP/1.1", K::Create, std::nullopt},
        {"GET /tasks?x HTTP/1.1", K::NotFound, std::nullopt},
        {"GET /health?x HTTP/1.1", K::NotFound, std::nullopt},
        {"GET /Tasks HTTP/1.1", K::NotFound, std::nullopt},
        {"get /tasks HTTP/1.1", K::NotFound, std::nullopt},
        {"HEAD /health HTTP/1.1", K::NotFound, std::nullopt},
        {"PUT /tasks HTTP/1.1", K::NotFound, std::nullopt},
        {"POST /tasks/ HTTP/1.1", K::NotFound, std::nullopt},
        {"", K::NotFound, std::nullopt},
    };
    for (const auto& c : cases) {
        Route r = route_request(std::string(c.line) + "\r\nHost: 127.0.0.1");
        EXPECT_EQ(r.kind, c.kind) << c.line;
        EXPECT_EQ(r.task_id, c.id) << c.line;
    }
}

TEST(CreateTaskBody, FormsAndDefaults) {
    auto object = parse_create_task(R"({"save_dir":"D:\\dl","other":{"x":[1]},"http_url":null})");
    ASSERT_TRUE(object.ok()) << object.error();
    EXPECT_EQ(object->save_dir, "D:\\dl");
    EXPECT_EQ(object->torrent_url, "");
    EXPECT_FALSE(object->http_url);
    EXPECT_TRUE(object->del_zip);
    EXPECT_EQ(object->wait_time, 5u);
    EXPECT_EQ(object->speed, 0u);
    EXPECT_EQ(object->http_time_out, 0u);

    auto array = parse_create_task(
        R"([" magnet:x ","http://h/f.zip"," /dl ","/u",false,18446744073709551615,0,7,"sha256:ab"])");
    ASSERT_TRUE(array.ok()) << array.error();
    EXPECT_EQ(array->torrent_url, " magnet:x ");
    EXPECT_EQ(array->http_url, "http://h/f.zip");
    EXPECT_EQ(array->save_dir, " /dl ");
    EXPECT_EQ(array->unzip_dir, "/u");
    EXPECT_FALSE(array->del_zip);
    EXPECT_EQ(array->speed, 18446744073709551615u);
    EXPECT_EQ(array->wait_time, 0u);
    EXPECT_EQ(array->http_time_out, 7u);
    EXPECT_EQ(array->hash, "sha256:ab");
}

TEST(CreateTaskBody, InvalidBodiesNameTheirFirstFault) {
    struct Case {
        const char* body;
        const char* error;
    };
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"  \r\n", "EOF while parsing a value at line 2 column 0"},
        {"{}", "missing field `save_dir` at line 1 column 2"},
        {R"({"torrent_url":"x"})", "missing field `save_dir`"},
        {R"(["a","b"])", "missing field `save_dir`"},
        {R"({"save_dir":"x","speed":-1})", "invalid value: integer `-1`, expected u64"},
        {R"({"save_dir":"x","speed":-0})", "invalid value: integer `-0`, expected u64"},
        {R"({"save_dir":"x","speed":1.5})", "invalid type: floating point `1.5`, expected u64"},
        {R"({"save_dir":"x","speed":"1"})", "invalid type: string, expected u64"},
        {R"({"save_dir":null})", "invalid type: null, expected a string"},
        {R"({"save_dir":"x","torrent_url":null})", "invalid type: null, expected a string"},
        {R"({"save_dir":"x","del_zip":1})", "invalid type: integer `1`, expected a boolean"},
        {R"({"save_dir":"x","save_dir":"y"})", "duplicate field `save_dir`"},
        {R"({"speed":"1","save_dir":"x","save_dir":"y"})", "invalid type: string, expected u64 at line 1 column 10"},
        {R"({"save_dir":"x"} {"save_dir":"y"})", "trailing characters at line 1 column 18"},
        {R"(["","","x",null,true,0,0,0,null,1])", "invalid length 10, expected struct CreateTask with 9 elements"},
        {"5\r\n{\"sa\r\n", "trailing characters at line 2 column 1"},
        {"{\"save_dir\":\"\xC3\x28\"}", "invalid UTF-8 at line 1 column 14"},
    };
    for (const Case& c : cases) {
        auto got = parse_create_task(c.body);
        ASSERT_FALSE(got.ok()) << c.body;
        EXPECT_NE(got.error().find(c.error), std::string::npos) << c.body << " -> " << got.error();
    }
}

TEST(Envelope, MembersOnlyWhenPresentInOrder) {
    std::string out;
    ApiReply list;
    list.ok = true;
    list.tasks.emplace();
    write_envelope_body(list, out);
    EXPECT_EQ(out, R"({"ok":true,"tasks":[]})");

    out.clear();
    write_envelope_body(error_reply("unknown task"), out);
    EXPECT_EQ(out, R"({"ok":false,"error":"unknown task"})");

    out.clear();
    ApiReply stop;
    stop.ok = true;
    stop.shutdown = true;
    write_envelope_body(stop, out);
    EXPECT_EQ(out, R"({"ok":true,"shutdown":true})");

    out.clear();
    ApiReply one;
    one.ok = true;
    one.task = TaskStatus{};
    one.task->task_id = "a";
    one.tasks = std::vector<TaskStatus>(2);
    write_envelope_body(one, out);
    EXPECT_TRUE(out.starts_with(R"({"ok":true,"task":{"task_id":"a","state":"queued",)")) << out;
    EXPECT_NE(out.find(R"(},"tasks":[{"task_id":"",)"), std::string::npos);
    EXPECT_NE(out.find(R"("elapsed_ms":null},{"task_id":"")"), std::string::npos);
    EXPECT_TRUE(out.ends_with(R"("elapsed_ms":null}]})"));
}

TEST(Envelope, ResponseHeadIsExact) {
    EXPECT_EQ(response_head(400, 27),
              "HTTP/1.1 400 OK\r\nContent-Type: application/json\r\nContent-Length: 27\r\nConnection: close\r\n\r\n");
}

// --- one connection end to end, on a socket pair with short limits -----------

class Connection : public ::testing::Test {
protected:
    void SetUp() override {
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        client_ = fds[0];
        server_ = fds[1];
        auto [tx, rx] = make_channel<ApiRequest>();
        requests_tx_ = std::move(tx);
        requests_rx_ = std::move(rx);
        context_.limits.receive_idle = 300ms;
        context_.limits.per_connection = 1500ms;
        context_.limits.reply_wait = 300ms;
    }
    void TearDown() override {
        if (server_thread_.joinable()) server_thread_.join();
        if (client_ >= 0) ::close(client_);
    }

    void serve() {
        server_thread_ = std::thread([this, tx = std::move(requests_tx_)]() mutable {
            (void)handle_http_request(net::Socket::adopt(server_), std::move(tx), context_);
        });
    }
    void send(std::string_view bytes) {
        ASSERT_EQ(::send(client_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }
    void half_close() { ::shutdown(client_, SHUT_WR); }
    std::string read_all() {
        std::string out;
        char buf[4096];
        ssize_t n;
        while ((n = ::recv(client_, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<std::size_t>(n));
        return out;
    }
    static std::string body_of(const std::string& response) {
        auto at = response.find("\r\n\r\n");
        return at == std::string::npos ? "" : response.substr(at + 4);
    }

    int client_ = -1;
    int server_ = -1;
    RequestSender requests_tx_;
    RequestReceiver requests_rx_;
    HttpContext context_;
    std::thread server_thread_;
};

constexpr const char* kGetTask = "GET /tasks/t1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

TEST_F(Connection, ReplyOfTheManagerIsWrittenAsEnvelope) {
    serve();
    send(kGetTask);
    auto got = requests_rx_.recv_for(yat::testkit::patience);
    ASSERT_TRUE(got.ok());
    auto& get = std::get<request::Get>(*got);
    EXPECT_EQ(get.task_id, "t1");
    get.reply.send(error_reply("unknown task"));
    std::string response = read_all();
    EXPECT_TRUE(response.starts_with("HTTP/1.1 400 OK\r\n"));
    EXPECT_EQ(body_of(response), R"({"ok":false,"error":"unknown task"})");
}

TEST_F(Connection, SilentManagerGivesRequestTimeout) {
    serve();
    send(kGetTask);
    std::string response = read_all();  // the request stays queued, unanswered
    EXPECT_TRUE(response.starts_with("HTTP/1.1 400 OK\r\n"));
    EXPECT_EQ(body_of(response), R"({"ok":false,"error":"request timeout"})");
}

TEST_F(Connection, HealthNeverAsksTheManager) {
    // The fixture's manager never takes a request: health must not wait for it.
    context_.limits.reply_wait = 30s;
    serve();
    send("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(body_of(read_all()), R"({"ok":true})");
    EXPECT_FALSE(requests_rx_.try_recv().ok());
}

TEST_F(Connection, ManagerGoneGives503) {
    requests_rx_.close();
    serve();
    send(kGetTask);
    std::string response = read_all();
    EXPECT_TRUE(response.starts_with("HTTP/1.1 503 OK\r\n"));
    EXPECT_EQ(body_of(response), R"({"error":"service shutting down","ok":false})");
}

TEST_F(Connection, HalfCloseBeforeFullBodyIsNoRequest) {
    serve();
    send("POST /tasks HTTP/1.1\r\nHost: localhost\r\nContent-Length: 500\r\n\r\n{\"save_dir\":\"/d\"}");
    half_close();
    EXPECT_EQ(read_all(), "");
    EXPECT_FALSE(requests_rx_.try_recv().ok());  // the manager was never asked
}

TEST_F(Connection, BytesAfterTheBodyAreNoPartOfIt) {
    serve();
    send("POST /tasks HTTP/1.1\r\nHost: localhost\r\nContent-Length: 16\r\n\r\n{\"save_dir\":\"x\"}"
         "GET /health HTTP/1.1\r\n\r\n");
    auto got = requests_rx_.recv_for(yat::testkit::patience);
    ASSERT_TRUE(got.ok());
    auto& create = std::get<request::Create>(*got);
    EXPECT_EQ(create.task.save_dir, "x");
    create.reply.send(error_reply("refused"));
    EXPECT_EQ(body_of(read_all()), R"({"ok":false,"error":"refused"})");
}

TEST_F(Connection, UnclearBodyLengthIsRefusedAt400) {
    serve();
    send("POST /tasks HTTP/1.1\r\nHost: localhost\r\nContent-Length: 0x10\r\n\r\n");
    std::string response = read_all();  // at once: no body is waited for
    EXPECT_TRUE(response.starts_with("HTTP/1.1 400 OK\r\n")) << response;
    EXPECT_EQ(body_of(response), R"({"ok":false,"error":"invalid HTTP request"})");
    EXPECT_FALSE(requests_rx_.try_recv().ok());
}

TEST_F(Connection, IncompleteRequestsAreClosedUnanswered) {
    // Content-Length 5 with 3 bytes and the connection kept open: idle time-out.
    serve();
    send("POST /tasks HTTP/1.1\r\nHost: localhost\r\nContent-Length: 5\r\n\r\nabc");
    EXPECT_EQ(read_all(), "");
}

TEST_F(Connection, HeadWithoutTerminatorIsNoRequest) {
    serve();
    send("GET /health HTTP/1.1\r\n");
    half_close();
    EXPECT_EQ(read_all(), "");
}

TEST_F(Connection, TricklingClientMeetsTheConnectionDeadline) {
    serve();
    // A byte well inside the idle limit each time, never a whole head.
    std::atomic<bool> stop{false};
    std::thread trickle([&] {
        for (int i = 0; i < 300 && !stop; ++i) {
            if (::send(client_, "G", 1, MSG_NOSIGNAL) != 1) return;
            std::this_thread::sleep_for(100ms);
        }
    });
    std::string got = read_all();  // ends when the service closes its side
    stop = true;
    trickle.join();
    EXPECT_EQ(got, "");
}

TEST_F(Connection, OversizedHeadOrBodyIsClosedUnanswered) {
    context_.limits.max_head = 64;
    context_.limits.max_total = 256;
    serve();
    send("GET /health HTTP/1.1\r\nHost: localhost\r\nX-Pad: " + std::string(100, 'a') + "\r\n\r\n");
    EXPECT_EQ(read_all(), "");
}

TEST_F(Connection, AnnouncedBodyPastTheTotalBoundIsRefusedAtOnce) {
    context_.limits.max_total = 256;
    context_.limits.receive_idle = 30s;
    context_.limits.per_connection = 60s;
    serve();
    send("POST /tasks HTTP/1.1\r\nHost: localhost\r\nContent-Length: 1000\r\n\r\n{");
    EXPECT_EQ(read_all(), "");  // no wait for the body that would not fit
}

TEST_F(Connection, ForbiddenBeforeRouting) {
    serve();
    send("GET /nowhere HTTP/1.1\r\nHost: attacker.example:17788\r\n\r\n");
    std::string response = read_all();
    EXPECT_TRUE(response.starts_with("HTTP/1.1 403 OK\r\n"));
    EXPECT_EQ(body_of(response), R"({"error":"forbidden","ok":false})");
}

TEST(AnswersInFlight, WaitEndsWhenLastAnswerLeaves) {
    AnswersInFlight answering;
    EXPECT_TRUE(answering.wait_idle_until(std::chrono::steady_clock::now()));
    std::optional<AnswersInFlight::Guard> guard(answering.enter());
    EXPECT_FALSE(answering.wait_idle_until(std::chrono::steady_clock::now() + 20ms));
    std::thread t([&] {
        std::this_thread::sleep_for(50ms);
        guard.reset();
    });
    EXPECT_TRUE(answering.wait_idle_until(std::chrono::steady_clock::now() + yat::testkit::patience));
    t.join();
}

}  // namespace
}  // namespace yat::down
