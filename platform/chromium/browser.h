#pragma once
// One headless Chromium per program, spoken to over its DevTools pipe. Every
// reply and event is handed to the event loop; commands are sent from there.
// A target (page) is reached through a flat session of its own.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "common/json.h"
#include "common/result.h"
#include "platform/chromium/devtools_pipe.h"

namespace yat::platform::chromium {

// What the browser needs of the event loop that owns the web views.
struct BrowserLoop {
    std::function<bool(std::function<void()>)> post;  // false when the loop is gone
};

class Browser : public std::enable_shared_from_this<Browser> {
public:
    // The reply's `result`, or the protocol's error text.
    using Reply = std::function<void(const Result<json::Value>& result)>;
    using EventHandler = std::function<void(const std::string& method, const json::Value& params)>;

    // Starts Chromium with its profile in `profile_folder` (made if missing).
    // Call on the event-loop thread: the child's death signal is tied to it.
    static Result<std::shared_ptr<Browser>> start(const std::string& chromium, const std::string& profile_folder,
                                                  BrowserLoop loop);
    ~Browser();

    // Loop thread. `params` is a JSON object text; `session` empty for the
    // browser itself. A browser that has ended answers with an error (later,
    // on the loop). Returns the command's id.
    std::uint64_t call(const std::string& method, const std::string& params, const std::string& session, Reply reply);
    // Events of a session (loop thread); one handler per session.
    void on_session_events(const std::string& session, EventHandler handler);
    void forget_session(const std::string& session);
    // Called (loop thread) when the browser ends, at once if it has already.
    void on_ended(std::function<void()> handler);

    // False once the browser has ended; what waited on it is told then.
    bool alive();
    pid_t pid() const { return pipe_ ? pipe_->pid() : -1; }
    // Ends the browser: its pipe closed, then killed after `grace_ms`.
    void shut_down(int grace_ms);

private:
    explicit Browser(BrowserLoop loop) : loop_(std::move(loop)) {}
    void dispatch(const std::string& message);
    void ended();

    BrowserLoop loop_;
    std::unique_ptr<DevToolsPipe> pipe_;
    bool alive_ = true;  // loop thread
    std::uint64_t last_id_ = 0;
    std::map<std::uint64_t, Reply> pending_;
    std::map<std::string, EventHandler> sessions_;
    std::vector<std::function<void()>> ended_handlers_;
};

// The command-line words that start Chromium headless on its pipe.
std::vector<std::string> chromium_args(const std::string& profile_folder, bool as_root);

}  // namespace yat::platform::chromium
