/*
 * Starts a Chromium child process and exchanges JSON commands, replies and events with it over a
 * pipe. What arrives on the pipe is posted to the event loop, where dispatch gives a message with
 * an id to the reply waiting in pending_ and any other to the handler of its session. The end of
 * the browser goes through ended, which fails the waiting replies first and then tells the ended
 * handlers. The maps and alive_ have no lock, so they must be used on the loop thread alone.
 */
#include "platform/chromium/browser.h"

#include <unistd.h>

#include <filesystem>

#include "common/json_writer.h"

namespace yat::platform::chromium {

std::vector<std::string> chromium_args(const std::string& profile_folder, bool as_root) {
    std::vector<std::string> args{
        "--headless=new",
        "--remote-debugging-pipe",
        "--user-data-dir=" + profile_folder,
        "--no-first-run",
        "--no-default-browser-check",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--disable-extensions",
        "--disable-default-apps",
        "--password-store=basic",
        "--hide-scrollbars",
        // Frames of other sites stay in the page's own renderer, so one
        // session sees every frame's scripts, messages and requests.
        "--disable-site-isolation-trials",
        "--disable-features=IsolateOrigins,site-per-process,Translate,MediaRouter",
        "--autoplay-policy=no-user-gesture-required",
    };
    // The sandbox needs user namespaces that root in a container lacks.
    if (as_root) args.push_back("--no-sandbox");
    // The only word that is no switch is the address to open: an empty page, so startup loads no
    // site.
    args.push_back("about:blank");
    return args;
}

Result<std::shared_ptr<Browser>> Browser::start(const std::string& chromium, const std::string& profile_folder,
                                                 BrowserLoop loop) {
    if (chromium.empty()) return make_error("no Chromium is installed");
    std::error_code ec;
    std::filesystem::create_directories(profile_folder, ec);
    auto browser = std::shared_ptr<Browser>(new Browser(std::move(loop)));
    // The pipe belongs to the browser and keeps these callbacks; a strong pointer in them would
    // close a circle, and the browser would never be destroyed.
    std::weak_ptr<Browser> weak = browser;
    BrowserLoop posting = browser->loop_;
    auto pipe = DevToolsPipe::start(
        {chromium, chromium_args(profile_folder, ::geteuid() == 0)},
        [weak, posting](std::string message) {
            // The weak pointer is locked inside the posted job, not here, so the browser is
            // touched on the loop alone and a message that outlives it is dropped.
            posting.post([weak, message = std::move(message)] {
                if (auto self = weak.lock()) self->dispatch(message);
            });
        },
        [weak, posting] {
            posting.post([weak] {
                if (auto self = weak.lock()) self->ended();
            });
        });
    if (!pipe) return make_error("cannot start Chromium: " + pipe.error());
    browser->pipe_ = std::move(*pipe);
    return browser;
}

Browser::~Browser() { shut_down(0); }

// Leaves alive_ and the waiting replies as they are; those are settled by ended. It can run more
// than once, from ended and again from the destructor.
void Browser::shut_down(int grace_ms) {
    if (pipe_) pipe_->stop(grace_ms);
}

std::uint64_t Browser::call(const std::string& method, const std::string& params, const std::string& session,
                            Reply reply) {
    // Ids start at 1 and are shared by all sessions, so a reply finds its command by id alone.
    std::uint64_t id = ++last_id_;
    json::Writer w;
    w.begin_object().member("id", id).member("method", method);
    if (!session.empty()) w.member("sessionId", session);
    w.end_object();
    std::string text = w.take();
    // The params object is spliced in as written by the caller's writer.
    text.pop_back();
    // With id 7 and empty params, {"id":7,"method":"Page.enable"} loses its last brace and gains
    // ,"params":{}} instead.
    text += ",\"params\":" + (params.empty() ? std::string("{}") : params) + "}";
    if (!alive_ || !pipe_->send(text)) {
        if (reply) {
            // Posted, not called here, so a caller never has its reply run before call has
            // returned.
            loop_.post([reply] { reply(make_error("the browser engine has ended")); });
        }
        return id;
    }
    // Storing the reply after sending is early enough: dispatch runs on this same thread, so no
    // answer is handled in between.
    if (reply) pending_.emplace(id, std::move(reply));
    return id;
}

bool Browser::alive() {
    // Notices a dead process before the pipe's own notice is handled. Waiting replies and ended
    // handlers may therefore run inside this call.
    if (alive_ && pipe_ && pipe_->exited()) ended();
    return alive_;
}

void Browser::on_session_events(const std::string& session, EventHandler handler) {
    sessions_[session] = std::move(handler);
}

void Browser::forget_session(const std::string& session) { sessions_.erase(session); }

void Browser::on_ended(std::function<void()> handler) {
    if (!alive_) {
        handler();
        return;
    }
    ended_handlers_.push_back(std::move(handler));
}

void Browser::dispatch(const std::string& message) {
    auto parsed = json::parse(message);
    if (!parsed) {
        // A message the strict reader refuses (a lone surrogate in a page's
        // text, say) still answers its command, with an error.
        auto at = message.find("\"id\":");
        if (at != std::string::npos) {
            std::uint64_t id = std::strtoull(message.c_str() + at + 5, nullptr, 10);
            if (auto it = pending_.find(id); it != pending_.end()) {
                // Taken out of the map before it runs, since a reply may send further commands or
                // end the browser.
                Reply reply = std::move(it->second);
                pending_.erase(it);
                reply(make_error("unreadable reply: " + parsed.error()));
            }
        }
        return;
    }
    const json::Value& v = *parsed;
    if (const json::Value* id = v.find("id"); id && id->kind == json::Kind::Number) {
        auto it = pending_.find(std::strtoull(id->text.c_str(), nullptr, 10));
        if (it == pending_.end()) return;
        Reply reply = std::move(it->second);
        pending_.erase(it);
        if (const json::Value* error = v.find("error")) {
            const json::Value* text = error->find("message");
            reply(make_error(text && text->kind == json::Kind::String ? text->text : std::string("protocol error")));
        } else if (const json::Value* result = v.find("result")) {
            reply(*result);
        } else {
            reply(json::Value{});
        }
        return;
    }
    const json::Value* method = v.find("method");
    if (!method || method->kind != json::Kind::String) return;
    static const json::Value kNoParams{json::Kind::Object};
    const json::Value* params = v.find("params");
    if (!params) params = &kNoParams;
    std::string session;
    // An event without a session keeps the empty key, which stands for the browser itself.
    if (const json::Value* s = v.find("sessionId"); s && s->kind == json::Kind::String) session = s->text;
    auto it = sessions_.find(session);
    if (it == sessions_.end()) return;
    EventHandler handler = it->second;  // the handler may forget its session
    handler(method->text, *params);
}

void Browser::ended() {
    if (!alive_) return;
    // Cleared first, so a second notice does nothing and commands sent by the replies below fail
    // instead of joining pending_.
    alive_ = false;
    auto pending = std::move(pending_);
    pending_.clear();
    for (auto& [id, reply] : pending) reply(make_error("the browser engine has ended"));
    auto handlers = std::move(ended_handlers_);
    ended_handlers_.clear();
    for (auto& h : handlers) h();
    shut_down(0);
}

}  // namespace yat::platform::chromium
