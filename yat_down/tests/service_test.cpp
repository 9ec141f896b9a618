// The built service, started in a folder of its own and spoken to over raw
// loopback sockets. Each test gives the single-instance lock a folder of its
// own (YAT_MUTEX_DIR), so tests may run side by side.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/net.h"
#include "testing/blackbox.h"
#include "testing/descriptor_limits.h"
#include "testing/hostile_clients.h"
#include "testing/page_server.h"

namespace {

using namespace std::chrono_literals;
namespace bb = yat::blackbox;

// Engine discovery is kept off the network in every test configuration.
constexpr const char* kQuiet = R"("enable_dht":false,"enable_lsd":false,"enable_upnp":false,"enable_natpmp":false)";

std::string body_of(const std::string& response) {
    auto at = response.find("\r\n\r\n");
    return at == std::string::npos ? "" : response.substr(at + 4);
}

std::string status_line(const std::string& response) { return response.substr(0, response.find("\r\n")); }

class Service : public ::testing::Test {
protected:
    bb::Launch launch() const {
        bb::Launch l;
        l.env = {{"YAT_MUTEX_DIR", box_.dir().string()}};
        return l;
    }
    void write_config(const std::string& text) const { box_.write_file("down_config.json", text); }
    std::string config_for(std::uint16_t port) const {
        return "{\"http_port\":" + std::to_string(port) + ",\"listen_port\":" + std::to_string(bb::unused_port()) +
               "," + kQuiet + "}";
    }
    // Starts the service on a free port and waits until it answers.
    bb::Process start_serving() {
        port_ = bb::unused_port();
        write_config(config_for(port_));
        bb::Process p = box_.start(launch());
        EXPECT_TRUE(bb::wait_for_listener(port_)) << p.err_so_far();
        return p;
    }
    std::string ask(std::string_view request) { return bb::exchange(port_, request).reply; }
    std::string get(std::string_view path) {
        return ask("GET " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n\r\n");
    }
    std::string post(std::string_view body) {
        return ask("POST /tasks HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(body.size()) +
                   "\r\n\r\n" + std::string(body));
    }

    bb::Sandbox box_{bb::built_program("yat_down")};
    std::uint16_t port_ = 0;
};

TEST_F(Service, HealthAndListHaveExactAnswers) {
    auto p = start_serving();
    EXPECT_EQ(get("/health"),
              "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 11\r\n"
              "Connection: close\r\n\r\n{\"ok\":true}");
    std::string list = get("/tasks");
    EXPECT_EQ(status_line(list), "HTTP/1.1 200 OK");
    EXPECT_EQ(body_of(list), R"({"ok":true,"tasks":[]})");
    std::string none = get("/tasks/");
    EXPECT_EQ(status_line(none), "HTTP/1.1 400 OK");
    EXPECT_EQ(body_of(none), R"({"ok":false,"error":"unknown task"})");
    EXPECT_EQ(body_of(get("/tasks/x?y=1")), R"({"ok":false,"error":"unknown task"})");
    EXPECT_TRUE(p.running());
}

TEST_F(Service, UnknownRoutesAndMethodsAre404) {
    auto p = start_serving();
    const char* lines[] = {"GET /Tasks", "get /tasks", "HEAD /health", "PUT /tasks", "POST /tasks/",
                           "GET /tasks?x=1", "GET /health?x=1", "DELETE /tasks/1", ""};
    for (const char* line : lines) {
        std::string reply = ask(std::string(line) + " HTTP/1.1\r\nHost: localhost\r\n\r\n");
        EXPECT_EQ(reply, "HTTP/1.1 404 OK\r\nContent-Type: application/json\r\nContent-Length: 32\r\n"
                         "Connection: close\r\n\r\n{\"error\":\"not found\",\"ok\":false}")
            << line;
    }
    EXPECT_EQ(status_line(ask("GET \t  /health HTTP/1.1\r\nHost: localhost\r\n\r\n")), "HTTP/1.1 200 OK");
}

TEST_F(Service, BadCreateBodiesAre400InvalidJson) {
    auto p = start_serving();
    const std::string bodies[] = {"", "   ", "{}", R"({"save_dir":"x","speed":-1})", R"({"save_dir":"x","speed":1.5})",
                                  R"({"save_dir":"x","speed":"1"})", R"({"save_dir":"x"} x)"};
    for (const auto& body : bodies) {
        std::string reply = post(body);
        EXPECT_EQ(status_line(reply), "HTTP/1.1 400 OK") << body;
        EXPECT_TRUE(body_of(reply).starts_with(R"({"ok":false,"error":"invalid JSON: )")) << body << " -> " << reply;
    }
    // The form is fine; the manager refuses the blank folder.
    std::string blank = post(R"({"save_dir":"  ","unknown":[1,2]})");
    EXPECT_EQ(status_line(blank), "HTTP/1.1 400 OK");
    EXPECT_EQ(body_of(blank), R"({"ok":false,"error":"save_dir is required"})");
}

// The same create whose head leaves the body's length unclear, its body in
// the head's write or up to 0.3 s later: refused alike, and no task made.
TEST_F(Service, UnclearBodyLengthIsRefusedHoweverTheBodyComes) {
    auto p = start_serving();
    const std::string body = "{\"save_dir\":\"" + (box_.dir() / "dl").string() + "\",\"http_url\":\"http://127.0.0.1:" +
                             std::to_string(bb::unused_port()) + "/f.bin\"}";
    const std::string refused =
        "HTTP/1.1 400 OK\r\nContent-Type: application/json\r\nContent-Length: 43\r\nConnection: close\r\n\r\n"
        "{\"ok\":false,\"error\":\"invalid HTTP request\"}";
    const std::string heads[] = {
        "Content-Length: -1\r\n",
        "Content-Length: 0x10\r\n",
        "Content-Length: 99999999999999999999999\r\n",
        "Transfer-Encoding: chunked\r\n",
        "Content-Length: 3\r\nContent-Length: " + std::to_string(body.size()) + "\r\n",
    };
    for (const auto& lengths : heads) {
        for (bool later : {false, true}) {
            const std::string head = "POST /tasks HTTP/1.1\r\nHost: 127.0.0.1\r\n" + lengths + "\r\n";
            auto s = yat::net::connect({"127.0.0.1", port_}, yat::testkit::patience);
            ASSERT_TRUE(s.ok());
            std::string reply;
            char buffer[4096];
            // Reads until the service ends the connection, or until `until`.
            auto take = [&](yat::net::Clock::time_point until) {
                for (;;) {
                    auto got = yat::net::read_some(*s, buffer, until);
                    if (got.kind != yat::net::ReadSome::Kind::Data) return got.kind != yat::net::ReadSome::Kind::TimedOut;
                    reply.append(buffer, got.bytes);
                }
            };
            bool ended = false;
            if (later) {
                ASSERT_TRUE(yat::net::write_all(*s, head).ok());
                // The body comes 0.3 s after the head, or once the answer has.
                ended = take(yat::net::Clock::now() + 300ms);
                if (!ended) (void)yat::net::write_all(*s, body);
            } else {
                ASSERT_TRUE(yat::net::write_all(*s, head + body).ok());
            }
            (void)yat::net::shutdown_write(*s);
            if (!ended) take(yat::net::Clock::now() + yat::testkit::patience);
            EXPECT_EQ(reply, refused) << lengths << (later ? " (body later)" : " (one write)");
        }
    }
    EXPECT_EQ(body_of(get("/tasks")), R"({"ok":true,"tasks":[]})");
    EXPECT_TRUE(p.running());
}

TEST_F(Service, ForeignHostOrOriginIsForbidden) {
    auto p = start_serving();
    const char* heads[] = {
        "GET /tasks HTTP/1.1\r\nHost: evil.example\r\n\r\n",
        "GET /tasks HTTP/1.1\r\nHost: 127.0.0.1.nip.example:80\r\n\r\n",
        "GET /health HTTP/1.1\r\n\r\n",
        "GET /tasks HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://evil.example\r\n\r\n",
        "POST /tasks HTTP/1.1\r\nHost: localhost\r\nOrigin: null\r\nContent-Length: 16\r\n\r\n{\"save_dir\":\"/\"}",
    };
    for (const char* head : heads) {
        std::string reply = ask(head);
        EXPECT_EQ(reply, "HTTP/1.1 403 OK\r\nContent-Type: application/json\r\nContent-Length: 32\r\n"
                         "Connection: close\r\n\r\n{\"error\":\"forbidden\",\"ok\":false}")
            << head;
    }
    EXPECT_TRUE(p.running());  // the forbidden create did not stop the service
    for (const char* host : {"localhost:1", "[::1]:17788", "127.0.0.1"}) {
        EXPECT_EQ(status_line(ask(std::string("GET /health HTTP/1.1\r\nHost: ") + host + "\r\n\r\n")),
                  "HTTP/1.1 200 OK")
            << host;
    }
}

TEST_F(Service, OversizedRequestsAreClosedWithoutReply) {
    auto p = start_serving();
    // A head past 16 KiB, and a body past 1 MiB in all.
    auto big_head = bb::exchange(port_, "GET /health HTTP/1.1\r\nHost: localhost\r\nX-Pad: " + std::string(17000, 'a') +
                                            "\r\n\r\n");
    EXPECT_EQ(big_head.reply, "");
    std::string body(1024 * 1024 + 1, ' ');
    auto big_body = bb::exchange(port_, "POST /tasks HTTP/1.1\r\nHost: localhost\r\nContent-Length: " +
                                            std::to_string(body.size()) + "\r\n\r\n" + body);
    EXPECT_EQ(big_body.reply, "");
    // A body under the bound is read and judged.
    std::string padded = "{\"save_dir\":\"\"}" + std::string(900 * 1024, ' ');
    EXPECT_EQ(body_of(post(padded)), R"({"ok":false,"error":"save_dir is required"})");
    EXPECT_TRUE(p.running());
}

TEST_F(Service, SilentAndTricklingCrowdsNeverKeepTheInterfaceFromAnswering) {
    // The whole-request deadline shortened, so the test sees it end the tricklers.
    port_ = bb::unused_port();
    write_config(config_for(port_));
    auto l = launch();
    l.env.emplace_back("YAT_HTTP_REQUEST_DEADLINE_MS", "2000");
    bb::Process p = box_.start(l);
    ASSERT_TRUE(bb::wait_for_listener(port_)) << p.err_so_far();
    // 64 connections, the most served at once, each sending its head a
    // byte at a time, and more that send nothing.
    yat::testkit::TricklingCrowd trickling(port_, 64, "GET /health HTTP/1.1\r\n", 200ms);
    auto silent = yat::testkit::idle_connections(port_, 16);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(status_line(get("/health")), "HTTP/1.1 200 OK") << i;
    // No byte comes late, but the whole request does.
    EXPECT_TRUE(bb::eventually([&] { return trickling.open() == 0; })) << trickling.open();
    EXPECT_TRUE(p.running());
}

TEST_F(Service, ClientsThatHangUpEarlyDoNotEndTheService) {
    auto p = start_serving();
    for (int i = 0; i < 20; ++i) {
        auto s = yat::net::connect({"127.0.0.1", port_}, yat::testkit::patience);
        ASSERT_TRUE(s.ok());
        std::string request = "GET /tasks HTTP/1.1\r\nHost: localhost\r\n\r\n";
        ASSERT_TRUE(yat::net::write_all(*s, request).ok());
        linger reset{1, 0};  // close with a reset: the answer meets a dead peer
        ::setsockopt(static_cast<int>(s->native()), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
    // The manager answers in arrival order: once a later list is answered, the
    // twenty that were read are answered too, and their connections are
    // writing to (or have written to) their dead peers.
    EXPECT_EQ(body_of(get("/tasks")), R"({"ok":true,"tasks":[]})");
    EXPECT_TRUE(p.running());
    EXPECT_EQ(status_line(get("/health")), "HTTP/1.1 200 OK");
}

// Serves /held.torrent only once the test lets it go: a slow server.
class HeldTorrent {
public:
    HeldTorrent()
        : web_({}, [this](httplib::Server& server) {
              server.Get("/held.torrent", [this](const httplib::Request&, httplib::Response& res) {
                  std::unique_lock lock(m_);
                  ++asked_;
                  changed_.notify_all();
                  changed_.wait_for(lock, 300s, [this] { return released_; });
                  res.set_content("d4:infoe", "application/x-bittorrent");  // no torrent the engine takes
              });
          }) {}
    ~HeldTorrent() { release(); }
    std::string url() const { return web_.url("/held.torrent"); }
    bool wait_asked() {
        std::unique_lock lock(m_);
        return changed_.wait_for(lock, yat::testkit::patience, [this] { return asked_ > 0; });
    }
    void release() {
        std::lock_guard lock(m_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::mutex m_;
    std::condition_variable changed_;
    int asked_ = 0;
    bool released_ = false;
    yat::testkit::PageServer web_;  // last: its routes use the members above
};

// The .torrent file is fetched beside the manager's work: while the server
// holds it, the list and the health probe are answered; the creating request
// gets "request timeout" after its 5 s, and the task comes once the file has.
TEST_F(Service, SlowTorrentServerHoldsNoOtherRequest) {
    HeldTorrent server;
    auto p = start_serving();
    const std::string body = "{\"torrent_url\":\"" + server.url() + "\",\"save_dir\":\"" + (box_.dir() / "dl").string() + "\"}";
    auto create = std::async(std::launch::async, [&] { return post(body); });
    ASSERT_TRUE(server.wait_asked());
    EXPECT_EQ(body_of(get("/tasks")), R"({"ok":true,"tasks":[]})");
    EXPECT_EQ(status_line(get("/health")), "HTTP/1.1 200 OK");
    const std::string created = create.get();
    EXPECT_EQ(status_line(created), "HTTP/1.1 400 OK");
    EXPECT_EQ(body_of(created), R"({"ok":false,"error":"request timeout"})");
    EXPECT_EQ(body_of(get("/tasks")), R"({"ok":true,"tasks":[]})");  // no task before its file

    server.release();
    std::string list;
    EXPECT_TRUE(bb::eventually([&] {
        list = body_of(get("/tasks"));
        return list.find("\"file_name\":\"held\"") != std::string::npos;
    })) << list;
    EXPECT_NE(list.find("\"state\":\"failed\""), std::string::npos) << list;
    EXPECT_NE(list.find("\"error\":\"BT start failed: "), std::string::npos) << list;
    EXPECT_TRUE(p.running());
}

TEST_F(Service, StopRequestIsAnsweredAndEndsWithCodeZero) {
    auto p = start_serving();
    std::string reply = post(R"({"save_dir":"/tmp"})");
    EXPECT_EQ(status_line(reply), "HTTP/1.1 200 OK");
    EXPECT_EQ(body_of(reply), R"({"ok":true,"shutdown":true})");
    auto out = p.wait();
    EXPECT_EQ(out.exit_code, 0);
    EXPECT_EQ(out.out, "");
    EXPECT_EQ(out.err, "");
}

TEST_F(Service, SecondCopyIsRefusedAndFirstGoesOn) {
    auto first = start_serving();
    auto second = box_.run(launch());
    EXPECT_EQ(second.exit_code, 1);
    EXPECT_EQ(second.err, "Error: yat_down.exe is already running\n");
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(status_line(get("/health")), "HTTP/1.1 200 OK");
    EXPECT_TRUE(first.running());
}

// Started under the usual soft limit of 1,024 descriptors, the service
// raises it to the hard limit before it serves.
TEST_F(Service, RaisesItsSoftDescriptorLimitToTheHardOne) {
    std::optional<bb::Process> p;
    std::string hard;
    {
        yat::testkit::LoweredSoftOpenFiles lowered(1024);
        if (!lowered.lowered() || lowered.hard() <= 1024) GTEST_SKIP() << "no hard limit above 1024 to raise to";
        hard = std::to_string(lowered.hard());
        p = start_serving();
    }
    auto limits = yat::testkit::open_file_limits(p->pid());
    ASSERT_TRUE(limits);
    EXPECT_EQ(limits->soft, hard);
    EXPECT_EQ(limits->hard, hard);
}

TEST_F(Service, InvalidConfigurationsEndWithReport) {
    const std::string cases[] = {
        "", "\xEF\xBB\xBF{}", "{} {}", R"({"http_port":70000})", R"({"retry_count":5.0})",
        R"({"enable_dht":"no"})", R"({"max_connections":null})", R"({"log_level":1})",
        R"({"tracker_priority":"China_First"})", R"({"http_port":1,"http_port":2})",
    };
    for (const auto& text : cases) {
        write_config(text);
        auto out = box_.run(launch());
        EXPECT_EQ(out.exit_code, 1) << text;
        EXPECT_TRUE(out.err.starts_with("Error: invalid down_config.json\n\nCaused by:\n    ")) << text << out.err;
        EXPECT_NE(out.err.find("line"), std::string::npos) << out.err;
        EXPECT_TRUE(out.err.ends_with("\n"));
        EXPECT_EQ(out.out, "");
    }
}

TEST_F(Service, StartUpFailuresEndWithTheirReports) {
    for (const char* text : {R"({"http_port":0})", R"([0])"}) {
        write_config(text);
        auto out = box_.run(launch());
        EXPECT_EQ(out.exit_code, 1);
        EXPECT_EQ(out.err, "Error: ports in down_config.json must be non-zero\n") << text;
    }

    bb::Listener taken;  // another program holds the port
    write_config(config_for(taken.port()));
    auto bind = box_.run(launch());
    EXPECT_EQ(bind.exit_code, 1);
    EXPECT_EQ(bind.err, "Error: cannot bind 127.0.0.1:" + std::to_string(taken.port()) +
                            "\n\nCaused by:\n    Address already in use\n");

    std::filesystem::remove(box_.dir() / "down_config.json");
    std::filesystem::create_directory(box_.dir() / "down_config.json");
    auto read = box_.run(launch());
    EXPECT_EQ(read.exit_code, 1);
    EXPECT_TRUE(read.err.starts_with("Error: read " + (box_.dir() / "down_config.json").string() +
                                     "\n\nCaused by:\n    "))
        << read.err;

    // The lock folder is a file: the mutex cannot be created.
    box_.write_file("not_a_folder", "");
    auto l = launch();
    l.env = {{"YAT_MUTEX_DIR", (box_.dir() / "not_a_folder").string()}};
    auto mutex = box_.run(l);
    EXPECT_EQ(mutex.exit_code, 1);
    EXPECT_TRUE(mutex.err.starts_with("Error: create mutex\n\nCaused by:\n    ")) << mutex.err;
}

TEST_F(Service, UnknownKeysAreSkippedAndArrayFormWorks) {
    port_ = bb::unused_port();
    write_config("{\"unknown\":{\"a\":[null,1.5]},\"http_port\":" + std::to_string(port_) +
                 ",\"listen_port\":" + std::to_string(bb::unused_port()) + "," + kQuiet + "}");
    {
        auto p = box_.start(launch());
        ASSERT_TRUE(bb::wait_for_listener(port_)) << p.err_so_far();
        EXPECT_EQ(status_line(get("/health")), "HTTP/1.1 200 OK");
    }
    port_ = bb::unused_port();
    write_config("[" + std::to_string(bb::unused_port()) + "," + std::to_string(port_) +
                 ",5,30,20,500,3,\"china_first\",false,false,false,false]");
    auto p = box_.start(launch());
    ASSERT_TRUE(bb::wait_for_listener(port_)) << p.err_so_far();
    EXPECT_EQ(status_line(get("/health")), "HTTP/1.1 200 OK");
}

TEST_F(Service, DefaultHttpPortIs17788) {
    bb::PortGuard guard(17788);
    write_config(std::string("{") + kQuiet + ",\"listen_port\":" + std::to_string(bb::unused_port()) + "}");
    auto p = box_.start(launch());
    port_ = 17788;
    ASSERT_TRUE(bb::wait_for_listener(port_)) << p.err_so_far();
    EXPECT_EQ(status_line(get("/health")), "HTTP/1.1 200 OK");
}

}  // namespace
