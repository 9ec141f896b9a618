/*
 * Gives the program tests what the built yat_p2p needs around it: a running process called
 * yat.exe, a loopback server for the task list and .torrent files, and a sandbox with a config. A
 * test sets the server's answer and writes the config before it starts the program, as the config
 * carries the server's address. The server answers on its own thread, so what tests and handlers
 * share is guarded by one mutex.
 */
#pragma once
// Black-box rig of the built yat_p2p: a process named yat.exe of the test's
// making, a loopback task-list server, and a sandbox with config.json.
//
// The host gate looks at the process list: these tests run where it holds
// only what they made (testing/tools/own_pids.sh).
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <httplib.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "blackbox.h"

extern char** environ;

namespace yat::p2p::test {

namespace bb = yat::blackbox;
namespace fs = std::filesystem;

// A copy of sleep named yat.exe, running until the end of the test.
class FakeHost {
public:
    // The copied file's name gives the process its name. It sleeps 600 seconds, which bounds its
    // life should the destructor not run.
    explicit FakeHost(const fs::path& folder) {
        fs::create_directories(folder);
        exe_ = folder / "yat.exe";
        fs::copy_file("/bin/sleep", exe_, fs::copy_options::overwrite_existing);
        std::string program = exe_.string();
        char arg0[] = "yat.exe";
        char arg1[] = "600";
        char* argv[] = {program.data(), arg1, nullptr};
        (void)arg0;
        ::posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv, environ);
    }
    ~FakeHost() {
        // The test matters, because kill with -1 would signal every process the user may signal.
        // waitpid then reaps the child, so no zombie named yat.exe stays in the process list for
        // the next test.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

private:
    fs::path exe_;
    pid_t pid_ = -1;
};

// The task-list service and the .torrent files on one loopback server.
class TaskServer {
public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    // Returns once the server is running, so base() can be used at once and the destructor's
    // stop() meets a server that is listening.
    TaskServer() {
        server_.Get("/list", [this](const httplib::Request& req, httplib::Response& res) {
            Handler h;
            {
                std::lock_guard lock(m_);
                queries_.push_back(req.target);
                // The handler is copied under the lock and called after it is released, so a slow
                // one doesn't hold up queries() or on_list().
                h = list_;
            }
            if (h) h(req, res);
        });
        server_.Get(R"(/t/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(m_);
            // The key is what follows /t/ in the path; a name never put there answers 404.
            auto it = files_.find(req.matches[1]);
            if (it == files_.end()) {
                res.status = 404;
                return;
            }
            res.set_content(it->second, "application/x-bittorrent");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~TaskServer() {
        // stop() makes the listening call return. The join must follow, since destroying a
        // joinable thread ends the process.
        server_.stop();
        thread_.join();
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::string list_url() const { return base() + "/list"; }
    // Replaces the handler for later requests; one already running keeps its own copy.
    void on_list(Handler h) {
        std::lock_guard lock(m_);
        list_ = std::move(h);
    }
    void answer(std::string body, int status = 200) {
        on_list([body, status](const httplib::Request&, httplib::Response& res) {
            res.status = status;
            res.set_content(body, "application/json");
        });
    }
    void put_file(const std::string& name, std::string bytes) {
        std::lock_guard lock(m_);
        files_[name] = std::move(bytes);
    }
    std::vector<std::string> queries() {
        std::lock_guard lock(m_);
        return queries_;
    }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex m_;
    Handler list_;
    std::map<std::string, std::string> files_;
    std::vector<std::string> queries_;
};

// `files` is the inside of the array: JSON objects joined by commas, or empty for no tasks.
inline std::string task_list(const std::string& files, std::uint64_t up = 0, std::uint64_t down = 0) {
    return R"({"code":1,"msg":"ok","time":"2026-12-17 10:00:00","data":{"speed_up":)" + std::to_string(up) +
           R"(,"speed_down":)" + std::to_string(down) + R"(,"file_list":[)" + files + "]}}";
}

struct Seeder {
    bb::Sandbox box{bb::built_program("yat_p2p")};
    std::uint16_t listen_port = bb::unused_port();

    // `members` is raw JSON without the braces, such as "a": 1, and is put after the port.
    void config(const std::string& members) {
        box.write_file("config.json", "{\"listen_port\": " + std::to_string(listen_port) +
                                          (members.empty() ? "" : ", " + members) + "}");
    }
    // One of the program's seconds lasts 100 ms here, ten times faster than real time. The launch
    // is returned by value, so a test can add to its environment.
    bb::Launch launch(std::vector<std::string> args = {}) {
        bb::Launch l;
        l.args = std::move(args);
        l.env = {{"YAT_MUTEX_DIR", box.dir().string()}, {"YAT_P2P_SECOND_MS", "100"}};
        return l;
    }
};

}  // namespace yat::p2p::test
