#pragma once
// A loopback page server for tests that load pages: fixed pages by path, a
// record of every request (taken before the answer goes out, so a client
// never sees an answer first), and "/slow", which answers only once the test
// calls release() (or after a long while), so a test decides when a slow
// page arrives instead of sleeping.
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "patience.h"

namespace yat::testkit {

struct Page {
    std::string path;  // a cpp-httplib pattern: a path, or a regular expression
    std::string body;
    std::string content_type = "text/html";
};

struct SeenRequest {
    std::string path;
    httplib::Headers headers;

    std::string header_or(const std::string& name, const std::string& missing) const {
        auto it = headers.find(name);
        return it == headers.end() ? missing : it->second;
    }
};

class PageServer {
public:
    // `more` adds routes of the test's own before the server starts; they
    // come before the built-in ones.
    explicit PageServer(std::vector<Page> pages, const std::function<void(httplib::Server&)>& more = {}) {
        server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
            std::lock_guard lock(mutex_);
            seen_.push_back({req.path, req.headers});
            return httplib::Server::HandlerResponse::Unhandled;
        });
        for (auto& page : pages) {
            server_.Get(page.path, [page](const httplib::Request&, httplib::Response& res) {
                res.set_content(page.body, page.content_type);
            });
        }
        if (more) more(server_);
        // After the test's routes: a "/slow" of its own wins.
        server_.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
            std::unique_lock lock(mutex_);
            released_.wait_for(lock, testkit::patience, [this] { return release_slow_; });
            res.set_content("<title>slow</title>", "text/html");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ~PageServer() {
        release();
        server_.stop();
        thread_.join();
    }
    PageServer(const PageServer&) = delete;
    PageServer& operator=(const PageServer&) = delete;

    int port() const { return port_; }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    std::vector<SeenRequest> requests() {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    void forget() {
        std::lock_guard lock(mutex_);
        seen_.clear();
    }
    // Lets every waiting and later "/slow" request answer.
    void release() {
        {
            std::lock_guard lock(mutex_);
            release_slow_ = true;
        }
        released_.notify_all();
    }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable released_;
    bool release_slow_ = false;
    std::vector<SeenRequest> seen_;
};

}  // namespace yat::testkit
