#pragma once
// The host's callback listener of yat_web's black-box tests: one JSON line
// per connection, kept in arrival order. Probes (the tests' own "__probe"
// messages, sent to learn that the program has caught up) are counted apart,
// never listed.
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/net.h"
#include "testing/patience.h"

namespace yat::web {

struct HostListener {
    net::Socket socket;
    std::uint16_t port = 0;
    std::thread thread;
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::vector<std::string> lines;
    int probe_count = 0;

    HostListener() {
        auto s = net::listen({"127.0.0.1", 0});
        if (!s) throw std::runtime_error(s.error());
        socket = std::move(*s);
        port = *net::local_port(socket);
        thread = std::thread([this] {
            while (!stop) {
                auto c = net::accept(socket, std::chrono::milliseconds(200));
                if (!c) continue;
                auto text = net::read_to_end(*c, {.deadline = net::Clock::now() + yat::testkit::patience});
                std::lock_guard lock(mutex);
                if (text && text->find(R"("msg_type":"__probe")") != std::string::npos)
                    ++probe_count;
                else
                    lines.push_back(text ? *text : "<read failed>");
            }
        });
    }
    ~HostListener() {
        stop = true;
        thread.join();
    }
    std::vector<std::string> received() {
        std::lock_guard lock(mutex);
        return lines;
    }
    int probes() {
        std::lock_guard lock(mutex);
        return probe_count;
    }
    // Notices of one msg_type, parsed.
    std::vector<nlohmann::json> of_type(const std::string& type) {
        std::vector<nlohmann::json> out;
        for (const auto& line : received()) {
            auto j = nlohmann::json::parse(line, nullptr, false);
            if (!j.is_discarded() && j.value("msg_type", "") == type) out.push_back(j);
        }
        return out;
    }
};

}  // namespace yat::web
