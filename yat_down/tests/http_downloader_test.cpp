/*
 * Runs the HTTP downloader against a real loopback server and checks the events it reports, the
 * file at the target and the part file beside it. The fixture's run() performs a download on the
 * test thread, so its event list is complete on return; one test starts the download on a separate
 * thread and waits for the closing event. The server offers a route for each behaviour under test,
 * such as chunked data, silence, errors and redirects. Sizes and delays of the routes are matched
 * to the time-outs the tests pass.
 */
#include "yat_down/http_downloader.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "event_recorder.h"
#include "testing/temp_folder.h"
#include "testing/page_server.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using yat::down::testing::EventRecorder;

namespace yat::down {
namespace {

// The i / 251 term shifts the letters every 251 bytes, so blocks that were lost, doubled or
// swapped do not compare equal. At i = 251 the sum is 1757 + 1 = 1758, and 1758 % 26 = 16 gives q;
// without the shift it would be p.
std::string pattern(std::size_t size) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return s;
}

// Yields an empty string for a file that can't be opened, so a test that expects an empty file has
// to check its existence separately.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A loopback file server on an ephemeral port.
class FileServer {
public:
    FileServer() {
        // Filled before the server starts, because the handlers read it from server threads
        // without a lock.
        body_ = pattern(200 * 1024);
        pages_.emplace(std::vector<yat::testkit::Page>{}, [this](httplib::Server& server) {
            server.Get("/file.bin", [this](const httplib::Request&, httplib::Response& res) {
                res.set_content(body_, "application/octet-stream");
            });
            server.Get("/empty", [](const httplib::Request&, httplib::Response& res) {
                res.set_content("", "application/octet-stream");
            });
            // Chunked data carries no Content-Length, so the downloader cannot know the total in
            // advance.
            server.Get("/chunked", [this](const httplib::Request&, httplib::Response& res) {
                res.set_chunked_content_provider("application/octet-stream",
                    [this](std::size_t offset, httplib::DataSink& sink) {
                        if (offset >= body_.size()) {
                            sink.done();
                            return true;
                        }
                        // 204800 bytes go out as six pieces of 30000 and a last one of 24800. The
                        // offset then equals the body size and the next call ends the stream.
                        std::size_t n = std::min<std::size_t>(30000, body_.size() - offset);
                        return sink.write(body_.data() + offset, n);
                    });
            });
            // Six pieces 500 ms apart: longer than a 2 s time-out in all, never idle that long.
            server.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
                res.set_chunked_content_provider("application/octet-stream",
                    [](std::size_t offset, httplib::DataSink& sink) {
                        if (offset >= 6 * 1000) {
                            sink.done();
                            return true;
                        }
                        std::this_thread::sleep_for(500ms);
                        std::string piece(1000, 's');
                        return sink.write(piece.data(), piece.size());
                    });
            });
            // Sends a little, then goes silent until the server stops.
            server.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
                // Announces 100000 bytes but delivers 1000, so the client keeps waiting for the
                // rest.
                res.set_content_provider(100000, "application/octet-stream",
                    [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                        if (offset == 0) {
                            std::string piece(1000, 'x');
                            return sink.write(piece.data(), piece.size());
                        }
                        // Sleeps in short steps to notice the shutdown soon; without one it gives
                        // up after 300 * 50 ms = 15 s. Returning false breaks off the response.
                        for (int i = 0; i < 300 && !stopping_; ++i) std::this_thread::sleep_for(50ms);
                        return false;
                    });
            });
            server.Get("/slow-head", [this](const httplib::Request&, httplib::Response& res) {
                // Nothing, not even the status line, is sent before the handler returns, so the
                // client sees 5 s of silence after its request.
                for (int i = 0; i < 100 && !stopping_; ++i) std::this_thread::sleep_for(50ms);
                res.set_content("late", "text/plain");
            });
            server.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
                res.status = 404;
                res.set_content("no such file", "text/plain");
            });
            server.Get("/busy", [](const httplib::Request&, httplib::Response& res) { res.status = 503; });
            server.Get("/moved", [](const httplib::Request&, httplib::Response& res) {
                res.set_redirect("/file.bin");
            });
            server.Get("/to-ftp", [this](const httplib::Request&, httplib::Response& res) {
                // port_ is set only after the server has started; the handler reads it when a
                // request arrives, and by then it is known.
                res.set_redirect("ftp://127.0.0.1:" + std::to_string(port_) + "/file.bin");
            });
            server.Get("/to-file", [](const httplib::Request&, httplib::Response& res) {
                res.set_redirect("file:///etc/hostname");
            });
        });
        port_ = pages_->port();
    }
    // The flag has to be set first, so that handlers still sleeping in /stall or /slow-head leave
    // their loops. The server is then destroyed explicitly while body_ and stopping_ are alive: as
    // the first declared member it would otherwise go last, after the data its handlers use.
    ~FileServer() {
        stopping_ = true;
        pages_.reset();
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    const std::string& body() const { return body_; }

private:
    std::optional<yat::testkit::PageServer> pages_;
    std::string body_;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
};

// Each test gets its own server and its own empty folder.
class HttpDownloaderTest : public ::testing::Test {
protected:
    // Runs once, before the first test of this suite creates its fixture.
    static void SetUpTestSuite() { init_http_client(); }

    // Runs one attempt on this thread and returns its events.
    std::vector<WorkerEvent> run(const std::string& url, const fs::path& target, std::uint64_t speed = 0,
                                 std::uint64_t time_out = 0) {
        // speed is in KiB per second and time_out in seconds; with 0 for both, the tests expect a
        // download with neither limit. The call returns when the attempt is over, so no waiting is
        // needed before the events are read.
        EventRecorder recorder;
        http_download_thread(HttpAttempt{"t1", url, target, speed, time_out}, recorder.sink());
        return recorder.events();
    }

    // Looks at the last event alone, since an attempt closes with HttpDone or HttpFailed. An empty
    // result means that it did not fail; an empty list yields a text of its own, so it can't pass
    // for success.
    static std::string failure_of(const std::vector<WorkerEvent>& events) {
        if (events.empty()) return "<no event>";
        if (auto* f = std::get_if<event::HttpFailed>(&events.back())) return f->reason;
        return "";
    }

    FileServer server_;
    yat::testkit::TempFolder temp_{"down-http"};
    // Depends on temp_ and must stay declared after it.
    fs::path dir_ = temp_.path();
};

TEST(PartFilePath, KeepsWholeNameAndAppendsSuffix) {
    struct Case {
        const char* target;
        const char* part;
    } cases[] = {
        {"/d/game.zip", "/d/game.zip.yat_down.part"},
        {"/d/data.tar.gz", "/d/data.tar.gz.yat_down.part"},
        {"/d/readme", "/d/readme.yat_down.part"},
        {"/d/.config", "/d/.config.yat_down.part"},
    };
    for (auto& c : cases) EXPECT_EQ(part_file_path(c.target), fs::path(c.part)) << c.target;
    // If the suffix replaced the extension, both downloads would share one part file.
    EXPECT_NE(part_file_path("/d/game.zip"), part_file_path("/d/game.rar"));
}

TEST_F(HttpDownloaderTest, ContentLengthAndChunkedBodiesLandAtTarget) {
    // total is the announced length, or 0 if the server gives none, as for /chunked. /moved shows
    // that the length comes from the redirect's destination.
    struct Case {
        const char* path;
        std::uint64_t total;
    } cases[] = {{"/file.bin", 200 * 1024}, {"/chunked", 0}, {"/moved", 200 * 1024}};
    for (auto& c : cases) {
        fs::path target = dir_ / "pack.tar.gz";
        auto events = run(server_.url(c.path), target);
        ASSERT_FALSE(events.empty()) << c.path;
        EXPECT_TRUE(std::holds_alternative<event::HttpDone>(events.back())) << c.path << ": " << failure_of(events);
        EXPECT_EQ(read_file(target), server_.body()) << c.path;
        EXPECT_FALSE(fs::exists(part_file_path(target))) << c.path;

        std::uint64_t last = 0;
        // The last event is the closing one, checked above; those before it must be Progress, or
        // std::get throws and the test fails. downloaded has to grow by 1 to 65536 bytes each
        // time, so the 204800 bytes need at least four events.
        for (std::size_t i = 0; i + 1 < events.size(); ++i) {
            auto& p = std::get<event::Progress>(events[i]);
            EXPECT_EQ(p.task_id, "t1");
            EXPECT_EQ(p.total, c.total) << c.path;
            EXPECT_GT(p.downloaded, last);
            EXPECT_LE(p.downloaded - last, 65536u);
            last = p.downloaded;
        }
        EXPECT_EQ(last, server_.body().size()) << c.path;
        // Removed so that the next route can't pass with the file of this one.
        fs::remove(target);
    }
}

// Progress is reported for received data, so with no data HttpDone is the sole event. The empty
// file still has to be created.
TEST_F(HttpDownloaderTest, EmptyBodyCreatesEmptyFileWithoutProgress) {
    fs::path target = dir_ / "empty.bin";
    auto events = run(server_.url("/empty"), target);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<event::HttpDone>(events[0]));
    EXPECT_TRUE(fs::is_regular_file(target));
    EXPECT_EQ(fs::file_size(target), 0u);
}

TEST_F(HttpDownloaderTest, ErrorStatusFailsWithoutPartFile) {
    for (auto [path, code] : {std::pair{"/missing", "404"}, std::pair{"/busy", "503"}}) {
        fs::path target = dir_ / "x.zip";
        auto events = run(server_.url(path), target);
        // The text that /missing sends along with its 404 must not be reported as progress or
        // saved. The reason names both the status code and the address.
        ASSERT_EQ(events.size(), 1u) << path;
        std::string reason = failure_of(events);
        EXPECT_NE(reason.find(code), std::string::npos) << reason;
        EXPECT_NE(reason.find(server_.url(path)), std::string::npos) << reason;
        EXPECT_FALSE(fs::exists(part_file_path(target))) << path;
        EXPECT_FALSE(fs::exists(target)) << path;
    }
}

TEST_F(HttpDownloaderTest, RefusesOtherSchemesAndBadAddresses) {
    // The first two reach a foreign scheme through a redirect, the next two name one directly.
    // Then come an empty address, a malformed one, and a port where no server is expected to
    // listen.
    const std::string cases[] = {
        server_.url("/to-ftp"), server_.url("/to-file"), "file:///etc/hostname", "ftp://127.0.0.1/x",
        "", "not a url", "http://127.0.0.1:1/refused",
    };
    for (auto& url : cases) {
        fs::path target = dir_ / "out.bin";
        auto events = run(url, target);
        ASSERT_EQ(events.size(), 1u) << url;
        EXPECT_FALSE(failure_of(events).empty()) << url;
        EXPECT_FALSE(fs::exists(target)) << url;
    }
}

TEST_F(HttpDownloaderTest, StallFailsButSlowSteadyDataSucceeds) {
    // The limit counts seconds without new data: 1000 bytes arrive, then nothing for longer than 1
    // s.
    auto stalled = run(server_.url("/stall"), dir_ / "stall.bin", 0, 1);
    EXPECT_NE(failure_of(stalled).find("no data for 1 s"), std::string::npos) << failure_of(stalled);
    EXPECT_FALSE(fs::exists(dir_ / "stall.bin"));
    EXPECT_TRUE(fs::exists(part_file_path(dir_ / "stall.bin")));  // kept for the next attempt to truncate

    // The same limit covers the wait for the response header, which takes 5 s here.
    auto late_head = run(server_.url("/slow-head"), dir_ / "late.bin", 0, 1);
    EXPECT_NE(failure_of(late_head), "");

    // The transfer lasts about 3 s, more than the limit of 2 s, but the gaps are only 0.5 s. A
    // limit on the whole duration would fail here.
    auto slow = run(server_.url("/slow"), dir_ / "slow.bin", 0, 2);
    EXPECT_TRUE(std::holds_alternative<event::HttpDone>(slow.back())) << failure_of(slow);
    EXPECT_EQ(fs::file_size(dir_ / "slow.bin"), 6000u);
}

TEST_F(HttpDownloaderTest, SpeedLimitHoldsAverageRateAndIgnoresStallLimit) {
    // 200 KiB at 50 KiB/s may not finish before 4 s; the 1 s stall limit must
    // not count the deliberate sleeps.
    auto begin = std::chrono::steady_clock::now();
    auto events = run(server_.url("/file.bin"), dir_ / "limited.bin", 50, 1);
    auto took = std::chrono::steady_clock::now() - begin;
    ASSERT_TRUE(std::holds_alternative<event::HttpDone>(events.back())) << failure_of(events);
    // The bound is half a second below the calculated 4 s, which leaves room for how the rate is
    // averaged.
    EXPECT_GE(took, 3500ms);
    EXPECT_EQ(read_file(dir_ / "limited.bin"), server_.body());
}

TEST_F(HttpDownloaderTest, ReplacesFileAtTargetButNotFolder) {
    fs::path target = dir_ / "game.zip";
    std::ofstream(target) << "old";
    auto replaced = run(server_.url("/file.bin"), target);
    EXPECT_TRUE(std::holds_alternative<event::HttpDone>(replaced.back()));
    EXPECT_EQ(read_file(target), server_.body());

    fs::path folder = dir_ / "folder.zip";
    // The folder has content, so it can neither be replaced by the finished file nor lost without
    // the test noticing.
    fs::create_directories(folder / "inside");
    auto failed = run(server_.url("/file.bin"), folder);
    EXPECT_FALSE(failure_of(failed).empty());
    EXPECT_TRUE(fs::is_directory(folder / "inside"));
    EXPECT_EQ(read_file(part_file_path(folder)), server_.body());  // complete part file stays
}

TEST_F(HttpDownloaderTest, EveryAttemptStartsFromByteZero) {
    fs::path target = dir_ / "again.bin";
    // The old part file is longer than the 200 KiB body: overwritten without truncation it would
    // leave 300 KiB of z behind, and resumed it would start the count above 512000.
    std::ofstream(part_file_path(target)) << std::string(500 * 1024, 'z');
    auto events = run(server_.url("/file.bin"), target);
    EXPECT_TRUE(std::holds_alternative<event::HttpDone>(events.back()));
    EXPECT_EQ(read_file(target), server_.body());
    EXPECT_EQ(std::get<event::Progress>(events.front()).downloaded <= 65536u, true);
}

// Writes a fresh self-signed certificate and key for 127.0.0.1.
void write_self_signed(const fs::path& cert_path, const fs::path& key_path) {
    EVP_PKEY* key = EVP_RSA_gen(2048);
    X509* cert = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1,
                               -1, 0);
    // The same name as subject and issuer, signed with its own key, makes it self-signed, so no
    // trusted authority stands behind it.
    X509_set_issuer_name(cert, name);
    X509_sign(cert, key, EVP_sha256());
    FILE* c = std::fopen(cert_path.c_str(), "w");
    PEM_write_X509(c, cert);
    std::fclose(c);
    FILE* k = std::fopen(key_path.c_str(), "w");
    // Written without a cipher or passphrase, since the test server opens the file without one.
    PEM_write_PrivateKey(k, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(k);
    // The certificate holds its own reference to the key, so both are released separately. The
    // name belongs to the certificate and is not freed.
    X509_free(cert);
    EVP_PKEY_free(key);
}

TEST_F(HttpDownloaderTest, UntrustedCertificateFailsTheAttempt) {
    write_self_signed(dir_ / "cert.pem", dir_ / "key.pem");
    httplib::SSLServer tls((dir_ / "cert.pem").c_str(), (dir_ / "key.pem").c_str());
    ASSERT_TRUE(tls.is_valid());
    tls.Get("/file.bin", [](const httplib::Request&, httplib::Response& res) { res.set_content("secret", "text/plain"); });
    // Binding before the thread starts makes the port known here, and requests begin once the
    // server reports that it is running.
    int port = tls.bind_to_any_port("127.0.0.1");
    std::thread thread([&] { tls.listen_after_bind(); });
    while (!tls.is_running()) std::this_thread::sleep_for(5ms);

    auto events = run("https://127.0.0.1:" + std::to_string(port) + "/file.bin", dir_ / "tls.bin");
    // The server is stopped and its thread joined before the first ASSERT. A failing ASSERT leaves
    // the function, and destroying a thread that is still joinable would end the whole program.
    tls.stop();
    thread.join();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_NE(failure_of(events).find("certificate"), std::string::npos) << failure_of(events);
    EXPECT_FALSE(fs::exists(dir_ / "tls.bin"));
}

TEST_F(HttpDownloaderTest, TargetWithNulFailsAsInvalidArgument) {
    fs::path target = dir_ / std::string("a\0b", 3);
    auto events = run(server_.url("/file.bin"), target);
    EXPECT_EQ(failure_of(events), "Invalid argument");
    // A name cut at the zero byte would have created a file called a.
    EXPECT_FALSE(fs::exists(dir_ / "a"));
}

TEST_F(HttpDownloaderTest, SpawnedAttemptReportsFromItsThread) {
    // The sink keeps a pointer to this recorder and is called from the download thread, so the
    // recorder has to live until the closing event has arrived.
    EventRecorder now;
    spawn_http_download(HttpAttempt{"a", server_.url("/file.bin"), dir_ / "a.bin", 0, 0}, now.sink());
    // Waiting for either kind lets a failed download end the wait at once instead of using up the
    // time-out. The extra parentheses keep the macro from splitting its argument at the comma.
    ASSERT_TRUE((now.wait_for<event::HttpDone, event::HttpFailed>()));
    EXPECT_EQ(now.all<event::HttpDone>().size(), 1u);
    EXPECT_EQ(read_file(dir_ / "a.bin"), server_.body());
}

}  // namespace
}  // namespace yat::down
