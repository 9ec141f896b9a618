// HTTP-only tasks through the built service: create, follow by id and in the
// list, hash check and unpacking, the duplicate rule and the retry budget.
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/sha.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <map>
#include <sstream>
#include <mutex>
#include <string>
#include <thread>

#include "archive_builder.h"
#include "common/json_writer.h"
#include "platform/net.h"
#include "testing/blackbox.h"
#include "testing/page_server.h"

namespace {

using namespace std::chrono_literals;
namespace bb = yat::blackbox;
namespace fs = std::filesystem;
namespace t = yat::down::testing;

// Gives 64 lowercase digits, the form the hash field takes after its sha256: prefix.
std::string sha256_hex(const std::string& data) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
    std::string hex;
    // Two digits and the closing NUL that snprintf writes.
    char two[3];
    for (unsigned char b : digest) {
        // The padding matters: byte 0x0a must give 0a, since a lone a would shorten the digest and
        // shift what follows.
        std::snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    return hex;
}

// The result brings its own quotes, so the request bodies below join it without adding any.
std::string json_text(std::string_view text) {
    std::string out;
    yat::json::append_quoted(out, text);
    return out;
}

// The members of a reply's "task" that the tests look at.
struct TaskView {
    // Numbers are kept as the text they have in the JSON, so a test can tell 1.0 from 1.
    std::string id, state, down_type, source, file_name, error;
    std::string progress, downloaded, total_size, retry_count;
    // True once completed_at_unix_ms is there and not null.
    bool completed = false;
};

// Gives nullopt when the reply has no blank line after its head, when its body is not valid JSON,
// or when it has no task member, as in a refusal that carries just ok and error.
std::optional<TaskView> task_of(const std::string& response) {
    auto at = response.find("\r\n\r\n");
    if (at == std::string::npos) return std::nullopt;
    auto doc = yat::json::parse(std::string_view(response).substr(at + 4));
    if (!doc) return std::nullopt;
    // Points into doc, which lives until the members have been copied.
    const yat::json::Value* task = nullptr;
    for (const auto& m : doc->members)
        if (m.key == "task") task = &m.value;
    if (!task) return std::nullopt;
    TaskView v;
    // A key the reply lacks leaves its field empty; keys not named here are skipped.
    for (const auto& m : task->members) {
        const std::string& s = m.value.text;
        if (m.key == "task_id") v.id = s;
        else if (m.key == "state") v.state = s;
        else if (m.key == "down_type") v.down_type = s;
        else if (m.key == "source") v.source = s;
        else if (m.key == "file_name") v.file_name = s;
        else if (m.key == "error") v.error = s;
        else if (m.key == "progress") v.progress = s;
        else if (m.key == "downloaded") v.downloaded = s;
        else if (m.key == "total_size") v.total_size = s;
        else if (m.key == "retry_count") v.retry_count = s;
        else if (m.key == "completed_at_unix_ms") v.completed = !m.value.is_null();
    }
    return v;
}

// Answers every connection with the same raw bytes once its head has arrived.
class RawServer {
public:
    explicit RawServer(std::string answer) : answer_(std::move(answer)) {
        // Port 0 lets the system pick a free port, which is read back below for url().
        auto listening = yat::net::listen({"127.0.0.1", 0});
        listener_ = std::move(*listening);
        port_ = *yat::net::local_port(listener_);
        // Started last, because the thread uses listener_ at once.
        thread_ = std::thread([this] {
            while (!stop_) {
                // The wait is cut to 100 ms so that stop_ is looked at again even when nobody
                // connects.
                auto conn = yat::net::accept(listener_, std::chrono::milliseconds(100));
                if (!conn) continue;
                std::string head;
                char buf[4096];
                // The head may come in pieces. Searching all that was read so far also finds a
                // blank line split between two reads.
                while (head.find("\r\n\r\n") == std::string::npos) {
                    ssize_t n = ::recv(static_cast<int>(conn->native()), buf, sizeof buf, 0);
                    // When the peer closes or the read fails, the loop ends and the answer is
                    // still attempted.
                    if (n <= 0) break;
                    head.append(buf, static_cast<std::size_t>(n));
                }
                (void)yat::net::write_all(*conn, answer_);
            }
        });
    }
    ~RawServer() {
        // The flag must be set before the join, or the loop would not end; destroying a thread
        // that was not joined would end the test program.
        stop_ = true;
        thread_.join();
    }
    std::string url(std::string_view path) const { return "http://127.0.0.1:" + std::to_string(port_) + std::string(path); }

private:
    std::string answer_;
    yat::net::Socket listener_;
    std::uint16_t port_ = 0;
    // Written by the test's thread and read by the server's, hence atomic.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Runs a page server and the built service side by side for each test. Files come from the
// server's routes, and tasks are created and followed through the service's HTTP interface.
class HttpTasks : public ::testing::Test {
protected:
    void SetUp() override {
        archive_ = t::build_archive(t::Format::Zip, {{"readme.txt", "hello"}, {"data/", "", t::Entry::Folder},
                                                     {"data/level1.bin", std::string(5000, 'L')}});
        // Started before the service, so that a task can fetch as soon as it is created. The
        // handlers run on the server's threads and use members of this fixture.
        web_.emplace(std::vector<yat::testkit::Page>{}, [this](httplib::Server& web) {
            web.Get("/game.zip", [this](const httplib::Request&, httplib::Response& res) {
                res.set_content(archive_, "application/zip");
            });
            web.Get(R"(/named/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
                // Tests add files while the server runs, so the map is read under the same lock
                // that serve() takes.
                std::lock_guard lock(named_mutex_);
                auto it = named_.find(req.matches[1]);
                if (it == named_.end()) {
                    res.status = 404;
                    return;
                }
                res.set_content(it->second, "application/octet-stream");
            });
        });

        port_ = bb::unused_port();
        // One retry without a pause lets a failing download reach its final state quickly, and
        // turning discovery off keeps the engine from announcing itself on the network.
        box_.write_file("down_config.json",
                        "{\"http_port\":" + std::to_string(port_) + ",\"listen_port\":" + std::to_string(bb::unused_port()) +
                            R"(,"retry_count":1,"retry_interval_seconds":0,"enable_dht":false,"enable_lsd":false,)"
                            R"("enable_upnp":false,"enable_natpmp":false})");
        bb::Launch l;
        l.env = {{"YAT_MUTEX_DIR", box_.dir().string()}};
        // The config is already written and the process not yet started, so an override can still
        // change both the folder and the launch.
        prepare(l);
        service_.emplace(box_.start(l));
        // A request sent before the service listens would fail for the wrong reason; the assertion
        // also keeps the test body from running.
        ASSERT_TRUE(bb::wait_for_listener(port_)) << service_->err_so_far();
    }
    // Before the service starts: a test's own way to run it.
    virtual void prepare(bb::Launch&) {}
    // The service ends first, so its downloads do not lose their server midway. This also runs
    // after a skipped SetUp, where both are empty and reset() does nothing.
    void TearDown() override {
        service_.reset();
        web_.reset();
    }

    std::string url(std::string_view path) const { return web_->url(std::string(path)); }
    std::string folder(std::string_view name) const { return (box_.dir() / name).string(); }

    std::string post(const std::string& body) {
        return bb::exchange(port_, "POST /tasks HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                                       std::to_string(body.size()) + "\r\n\r\n" + body)
            .reply;
    }
    std::string get(const std::string& path) {
        return bb::exchange(port_, "GET " + path + " HTTP/1.1\r\nHost: localhost\r\n\r\n").reply;
    }
    // Polls the task until it has finished.
    TaskView finished(const std::string& id) {
        // Holds the last view that could be read. On a timeout or when the service has ended, the
        // caller gets that one, so its check of the state fails with the last known error; if no
        // reply ever held a task, the fields are empty.
        TaskView last;
        bb::eventually(
            [&] {
                auto v = task_of(get("/tasks/" + id));
                if (v) last = *v;
                // A service that has ended will not finish the task, so waiting on would only use
                // up the time.
                return (v && (v->state == "success" || v->state == "failed")) || !service_->running();
            },
            yat::testkit::patience);
        return last;
    }

    // A name served before gets the new content, from the next request on.
    void serve(const std::string& name, std::string content) {
        std::lock_guard lock(named_mutex_);
        named_[name] = std::move(content);
    }
    // Returns an empty id when no task came back. The failure then lists the reply, who holds the
    // port and what the service wrote, which tells a refused request from a service that is gone.
    std::string create(const std::string& body) {
        const std::string reply = post(body);
        auto created = task_of(reply);
        EXPECT_TRUE(created) << body << "\nreply: " << reply << "\nport " << port_ << ": " << bb::port_holders(port_)
                             << "\nservice: " << service_->err_so_far();
        return created ? created->id : std::string();
    }

    // Set before the server starts and not changed afterwards, so its handler reads it without a
    // lock.
    std::string archive_;
    std::mutex named_mutex_;
    std::map<std::string, std::string> named_;
    std::optional<yat::testkit::PageServer> web_;
    bb::Sandbox box_{bb::built_program("yat_down")};
    std::uint16_t port_ = 0;
    std::optional<bb::Process> service_;
};

TEST_F(HttpTasks, DownloadIsCheckedUnpackedAndShownUntilSuccess) {
    // The hash is taken from the very bytes the server sends. The query must stay in the reported
    // source but not in the file name.
    std::string body = "{\"http_url\":" + json_text(url("/game.zip?sig=1")) + ",\"save_dir\":" + json_text(folder("dl")) +
                       ",\"unzip_dir\":" + json_text(folder("out")) + ",\"hash\":\"sha256:" + sha256_hex(archive_) + "\"}";
    auto created = task_of(post(body));
    ASSERT_TRUE(created) << "no task in the create reply";
    EXPECT_EQ(created->id.size(), 36u);
    EXPECT_EQ(created->state, "downloading_http");
    EXPECT_EQ(created->down_type, "http");
    EXPECT_EQ(created->source, url("/game.zip?sig=1"));
    EXPECT_EQ(created->file_name, "game.zip");

    TaskView done = finished(created->id);
    EXPECT_EQ(done.state, "success") << done.error;
    EXPECT_EQ(done.progress, "1.0");
    EXPECT_EQ(done.downloaded, std::to_string(archive_.size()));
    EXPECT_EQ(done.total_size, std::to_string(archive_.size()));
    EXPECT_TRUE(done.completed);
    EXPECT_EQ(box_.read_file("out/readme.txt"), "hello");
    EXPECT_EQ(box_.read_file("out/data/level1.bin"), std::string(5000, 'L'));
    EXPECT_FALSE(box_.exists("dl/game.zip"));  // del_zip defaults to true
    // The data is gathered under this name while the download runs; nothing of it may stay behind.
    EXPECT_FALSE(box_.exists("dl/game.zip.yat_down.part"));

    // The same request again answers with the same task, finished as it is.
    auto again = task_of(post(body));
    ASSERT_TRUE(again);
    // The finished task is returned instead of a second download: its archive is already deleted,
    // yet the state is success at once.
    EXPECT_EQ(again->id, created->id);
    EXPECT_EQ(again->state, "success");
    EXPECT_NE(get("/tasks").find("\"task_id\":\"" + created->id + "\""), std::string::npos);
}

TEST_F(HttpTasks, WrongHashFailsAndKeepsTheArchive) {
    std::string body = "{\"http_url\":" + json_text(url("/game.zip")) + ",\"save_dir\":" + json_text(folder("dl")) +
                       ",\"unzip_dir\":" + json_text(folder("out")) + ",\"hash\":\"sha256:" + std::string(64, '0') + "\"}";
    auto created = task_of(post(body));
    ASSERT_TRUE(created);
    TaskView done = finished(created->id);
    EXPECT_EQ(done.state, "failed");
    EXPECT_NE(done.error.find("sha256"), std::string::npos) << done.error;
    // With del_zip at its default, an archive that is still there shows that the mismatch stopped
    // the task before unpacking and deletion.
    EXPECT_TRUE(box_.exists("dl/game.zip"));
    EXPECT_FALSE(box_.exists("out/readme.txt"));
}

TEST_F(HttpTasks, MissingFileFailsOnceTheRetryIsSpent) {
    // The page server has no route for this path and answers 404.
    std::string body = "{\"http_url\":" + json_text(url("/nothing.bin")) + ",\"save_dir\":" + json_text(folder("dl")) + "}";
    auto created = task_of(post(body));
    ASSERT_TRUE(created);
    TaskView done = finished(created->id);
    EXPECT_EQ(done.state, "failed");
    // The one retry that SetUp's config allows was used and counted.
    EXPECT_EQ(done.retry_count, "1");
    EXPECT_NE(done.error.find("404"), std::string::npos) << done.error;
    // A failed task gets its completion time too, not just a successful one.
    EXPECT_TRUE(done.completed);
    EXPECT_FALSE(box_.exists("dl/nothing.bin"));
}

// Texts from outside (a reason phrase in another encoding, a ZIP entry name
// that is not UTF-8) are repaired, so the task list stays valid JSON.
TEST_F(HttpTasks, StatusTextsFromOutsideStayValidUtf8) {
    // The phrase is not valid UTF-8: D5 opens a two-byte sequence, but D2 cannot continue it. The
    // body is empty, so the error can take its text from the status line alone.
    RawServer gbk_reason("HTTP/1.1 404 \xCE\xB4\xD5\xD2\xB5\xBD\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    std::string damaged = t::build_archive(t::Format::Zip, {{"\xB2\xE2\xCA\xD4.txt", "hello"}}, true, true);
    // The new word has the same length, so sizes and offsets in the archive still hold and just
    // the checksum fails. The content must be stored uncompressed: if hello were not found,
    // replace() would throw.
    damaged.replace(damaged.find("hello"), 5, "jello");  // the stored CRC no longer matches
    serve("damaged.zip", damaged);

    const std::string by_reason =
        create("{\"http_url\":" + json_text(gbk_reason.url("/x.bin")) + ",\"save_dir\":" + json_text(folder("dl")) + "}");
    const std::string by_entry = create("{\"http_url\":" + json_text(url("/named/damaged.zip")) +
                                        ",\"save_dir\":" + json_text(folder("dl")) +
                                        ",\"unzip_dir\":" + json_text(folder("out")) + "}");
    EXPECT_EQ(finished(by_reason).state, "failed");
    EXPECT_EQ(finished(by_entry).state, "failed");

    const std::string list = get("/tasks");
    auto doc = yat::json::parse(list.substr(list.find("\r\n\r\n") + 4));  // refuses invalid UTF-8
    ASSERT_TRUE(doc) << doc.error();
    std::map<std::string, std::string> errors;
    for (const auto& m : doc->members) {
        if (m.key != "tasks") continue;
        for (const auto& task : m.value.items) {
            std::string id, error;
            for (const auto& f : task.members) {
                if (f.key == "task_id") id = f.value.text;
                if (f.key == "error") error = f.value.text;
            }
            // Collected by id because the order of the list is not assumed. An id that is missing
            // from it reads as an empty error below, and the checks then fail.
            errors[id] = error;
        }
    }
    EXPECT_TRUE(errors[by_reason].starts_with("server answered 404 ")) << errors[by_reason];
    // The replacement character shows that the bad bytes were repaired rather than the whole
    // phrase dropped.
    EXPECT_NE(errors[by_reason].find("\uFFFD"), std::string::npos) << errors[by_reason];
    EXPECT_NE(errors[by_entry].find("CRC-32 mismatch"), std::string::npos) << errors[by_entry];
    EXPECT_NE(errors[by_entry].find("\uFFFD"), std::string::npos) << errors[by_entry];
}

// Ten directory entries sharing one deflate stream would unpack it ten times:
// the archive is refused before anything is written.
TEST_F(HttpTasks, ZipWithOverlappingEntriesIsRefused) {
    // One MiB of a single letter packs into a small stream; listed ten times, it would unpack to
    // 10 MiB.
    serve("bomb.zip", t::overlapping_zip(std::string(1 << 20, 'z'), 10));
    const std::string id = create("{\"http_url\":" + json_text(url("/named/bomb.zip")) +
                                  ",\"save_dir\":" + json_text(folder("dl")) +
                                  ",\"unzip_dir\":" + json_text(folder("out")) + "}");
    TaskView done = finished(id);
    EXPECT_EQ(done.state, "failed");
    EXPECT_NE(done.error.find("overlap"), std::string::npos) << done.error;
    // is_empty throws for a path that does not exist, so this also requires that the folder was
    // created.
    EXPECT_TRUE(fs::is_empty(box_.dir() / "out"));
    EXPECT_TRUE(box_.exists("dl/bomb.zip"));  // not deleted: nothing was unpacked
}

// The service as a user of its own (root is never held to a thread limit),
// whose limit the test sets while it runs: no other process has that user, so
// the count is the service's own threads.
class HttpTasksUnderThreadLimit : public HttpTasks {
protected:
    void SetUp() override {
        // Skipping returns before the base SetUp, so neither server nor service is started.
        if (::geteuid() != 0) GTEST_SKIP() << "runs the service as another user: needs root";
        HttpTasks::SetUp();
    }
    void prepare(bb::Launch& l) override {
        // The service writes its lock, downloads and output in this folder, which it could not do
        // as another user while root owns it.
        ASSERT_EQ(::chown(box_.dir().c_str(), uid_, uid_), 0);
        const std::string id = std::to_string(uid_);
        // setpriv changes the ids and then becomes the program it is given, so the process id
        // stays that of the service, as the /proc reads below need.
        l.prefix = {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--"};
    }
    int threads() const {
        std::ifstream status("/proc/" + std::to_string(service_->pid()) + "/status");
        // The line reads like Threads:, a tab and 7. Dropping 8 characters leaves the tab, which
        // stoi skips, and the number; -1 means there was no such line.
        for (std::string line; std::getline(status, line);)
            if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
        return -1;
    }
    std::string soft_thread_limit() const {
        std::ifstream limits("/proc/" + std::to_string(service_->pid()) + "/limits");
        for (std::string line; std::getline(limits, line);) {
            if (!line.starts_with("Max processes")) continue;
            // The 13 characters of the label are dropped, and the first word after them is the
            // soft limit. It is kept as text because it may be the word unlimited, which prlimit
            // takes back as it is.
            std::istringstream words(line.substr(13));
            std::string soft;
            words >> soft;
            return soft;
        }
        return "unlimited";
    }
    // The soft limit only, set by the user itself, so that it can be raised again.
    void limit_threads(const std::string& soft) {
        const std::string id = std::to_string(uid_);
        const std::string command = "/usr/bin/setpriv --reuid=" + id + " --regid=" + id +
                                    " --clear-groups -- /usr/bin/prlimit --pid " + std::to_string(service_->pid()) +
                                    " --nproc=" + soft + ":";
        // A lower limit ends no running thread; it makes the start of further ones fail.
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    // The suffix gives each task folders of its own. The same request sent twice would be answered
    // with the earlier, finished task.
    std::string tar_gz_task(const std::string& n) {
        return create("{\"http_url\":" + json_text(url("/named/pack.tar.gz")) + ",\"save_dir\":" +
                      json_text(folder("dl" + n)) + ",\"unzip_dir\":" + json_text(folder("out" + n)) + "}");
    }

    // Taking the process id into the user id keeps test programs that run at the same time from
    // sharing a user and so a thread count: process 4242 gets 1000004242.
    const uid_t uid_ = 1'000'000'000 + static_cast<uid_t>(::getpid());
};

// A .tar.gz whose inflating thread cannot start fails its own task; the
// service goes on, and unpacks the same archive once threads can start again.
TEST_F(HttpTasksUnderThreadLimit, TarGzWhoseInflatingThreadCannotStartFailsItsTask) {
    serve("pack.tar.gz", t::gzip(t::build_archive(t::Format::Tar, {{"a.txt", "hi"}})));
    // Once the task manager answers, the engine's threads have started.
    ASSERT_NE(get("/tasks").find("\"ok\":true"), std::string::npos);
    // Read before it is lowered, so that the exact value can be put back later.
    const std::string usual = soft_thread_limit();
    // Room for one more thread: the download's, then the post-processing's.
    limit_threads(std::to_string(threads() + 1));
    TaskView done;
    std::string n;
    // With 7 threads running, the limit is 8 and the download takes the last place.
    // Post-processing can start only once that thread has ended, which is a matter of timing, so a
    // task that failed too early is tried again in new folders, up to 20 times.
    for (int attempt = 0; attempt < 20; ++attempt) {
        n = std::to_string(attempt);
        const std::string id = tar_gz_task(n);
        ASSERT_FALSE(id.empty());
        done = finished(id);
        ASSERT_TRUE(service_->running()) << "the service ended: " << service_->err_so_far();
        // The download's thread had not ended yet: post-processing never began.
        if (!done.error.starts_with("cannot start post-processing")) break;
    }
    EXPECT_EQ(done.state, "failed");
    // Worded as the archive reader's failures are: the archive, then why.
    EXPECT_TRUE(done.error.starts_with(folder("dl" + n) + "/pack.tar.gz: cannot start the inflating thread: "))
        << done.error;

    // The same service process goes on under its old limit, so the success below shows that the
    // failed start left it able to work.
    limit_threads(usual);
    TaskView again = finished(tar_gz_task("-after"));
    EXPECT_EQ(again.state, "success") << again.error;
    EXPECT_EQ(box_.read_file("out-after/a.txt"), "hi");
}

}  // namespace
