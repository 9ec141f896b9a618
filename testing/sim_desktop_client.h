#pragma once
// Test client of the simulated desktop's control channel (Unix socket named by
// YAT_SIM_DESKTOP in the program under test). Header-only, for every test.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "patience.h"

namespace yat::testing {

class SimDesktopClient {
public:
    using json = nlohmann::json;

    SimDesktopClient() = default;
    SimDesktopClient(const SimDesktopClient&) = delete;
    SimDesktopClient& operator=(const SimDesktopClient&) = delete;
    ~SimDesktopClient() { disconnect(); }

    // Connects, retrying until the socket accepts or `timeout` passes.
    bool connect(const std::string& path, std::chrono::milliseconds timeout = testkit::patience) {
        disconnect();
        path_ = path;
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (true) {
            fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
            if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return true;
            disconnect();
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    void disconnect() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        buffer_.clear();
    }

    // Sends one command; returns the whole reply (check reply["ok"]).
    // Throws std::runtime_error when the channel is gone.
    json call(const json& request) {
        if (fd_ < 0) throw std::runtime_error("not connected");
        std::string line = request.dump() + "\n";
        size_t sent = 0;
        while (sent < line.size()) {
            ssize_t n = ::send(fd_, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) throw std::runtime_error("control channel closed");
            sent += static_cast<size_t>(n);
        }
        while (true) {
            size_t nl = buffer_.find('\n');
            if (nl != std::string::npos) {
                std::string reply = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return json::parse(reply);
            }
            char chunk[65536];
            ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0) throw std::runtime_error("control channel closed");
            buffer_.append(chunk, static_cast<size_t>(n));
        }
    }

    // As call, but throws when the reply is not ok.
    json must(const json& request) {
        json reply = call(request);
        if (!reply.value("ok", false)) {
            throw std::runtime_error(request.value("cmd", std::string()) + ": " + reply.value("error", std::string()));
        }
        return reply;
    }

    json windows() { return must({{"cmd", "list_windows"}})["windows"]; }

    std::optional<json> window(const std::string& label) {
        json reply = call({{"cmd", "window"}, {"label", label}});
        if (!reply.value("ok", false)) return std::nullopt;
        return reply["window"];
    }

    // The page of `label` posts `text` (a string message); `source` defaults to the document URL.
    json post_text(const std::string& label, const std::string& text, const std::string& source = "") {
        json req{{"cmd", "post_message"}, {"label", label}, {"text", text}};
        if (!source.empty()) req["source"] = source;
        return call(req);
    }
    // The page posts a JSON value that is not a string (or any value).
    json post_value(const std::string& label, const json& value) {
        return call({{"cmd", "post_message"}, {"label", label}, {"value", value}});
    }
    json user_close(const std::string& label) { return call({{"cmd", "user_close"}, {"label", label}}); }
    // Child controls (platform/controls.h): press a button by its text, double-click a list row.
    json click(const std::string& label, const std::string& button_text) {
        return call({{"cmd", "control_click"}, {"label", label}, {"text", button_text}});
    }
    json activate_row(const std::string& label, std::size_t row) {
        return call({{"cmd", "list_activate"}, {"label", label}, {"row", row}});
    }
    json fail(const std::string& op, const std::string& message, const std::string& label = "") {
        return must({{"cmd", "fail"}, {"op", op}, {"message", message}, {"label", label}});
    }

    // A script run in the page of `label`: its result, parsed.
    json run_script(const std::string& label, const std::string& script) {
        json reply = must({{"cmd", "execute_script"}, {"label", label}, {"script", script}});
        return json::parse(reply["result"].get<std::string>());
    }

    // Runs `script` in the page of `label` until it yields true. A page that
    // is still loading, or between documents, may throw or answer anything
    // else: that counts as not yet. Act on a page only once what the act
    // needs stands (its element, its handler), never after a fixed time.
    bool wait_script(const std::string& label, const std::string& script,
                     std::chrono::milliseconds timeout = testkit::patience) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (true) {
            json reply;
            try {
                reply = call({{"cmd", "execute_script"}, {"label", label}, {"script", script}});
            } catch (const std::exception&) {
                return false;  // the channel is gone
            }
            if (reply.value("ok", false) && reply.value("result", std::string()) == "true") return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    // Clicks the first element of the page that matches `selector`, once the
    // document has it. The click runs after the script has answered, so a
    // click that ends the program still gets its answer out.
    bool click_element(const std::string& label, const std::string& selector,
                       std::chrono::milliseconds timeout = testkit::patience) {
        const std::string quoted = json(selector).dump();
        return wait_script(label,
                           "(function () { var e = document.querySelector(" + quoted + ");"
                           " if (!e) return false; setTimeout(function () { e.click(); }, 0); return true; })()",
                           timeout);
    }

    // Waits until the desktop is quiet: no page load in flight and the loop
    // has run what they left. For "nothing more happens" checks.
    bool wait_idle(std::chrono::milliseconds timeout = testkit::patience) {
        return call({{"cmd", "wait_idle"}, {"timeout_ms", timeout.count()}}).value("ok", false);
    }

    // Polls the window list until `pred` holds; returns the last list either way.
    bool wait_windows(const std::function<bool(const json&)>& pred, json* last = nullptr,
                      std::chrono::milliseconds timeout = testkit::patience) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (true) {
            json list;
            try {
                list = windows();
            } catch (const std::exception&) {
                return false;
            }
            if (last) *last = list;
            if (pred(list)) return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    // The window `label` once `pred` holds for it.
    std::optional<json> wait_window(const std::string& label, const std::function<bool(const json&)>& pred,
                                    std::chrono::milliseconds timeout = testkit::patience) {
        json found;
        bool ok = wait_windows(
            [&](const json& list) {
                for (const auto& w : list) {
                    if (w["label"] == label && pred(w)) {
                        found = w;
                        return true;
                    }
                }
                return false;
            },
            nullptr, timeout);
        if (!ok) return std::nullopt;
        return found;
    }

private:
    std::string path_;
    int fd_ = -1;
    std::string buffer_;
};

}  // namespace yat::testing
