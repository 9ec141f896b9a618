/*
 * Answers line-based JSON commands that arrive over a Unix stream socket and keeps the
 * process-wide table of commands behind them. One detached thread accepts clients and gives each
 * its own thread, which cuts the byte stream into lines, passes them to handle_sim_command_line
 * and sends the replies back in order. Dispatch looks the name up under the registry's mutex but
 * runs the command without it, so commands from different clients can overlap. The window commands
 * hold the desktop weakly and report errors by throwing, which dispatch turns into an error reply.
 * A command has to be registered before a client names it, or the reply is an unknown-command
 * error.
 */
#include "platform/sim/sim_desktop_channel.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <future>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/sim/sim_controls.h"
#include "platform/sim/sim_desktop.h"
#include "platform/sim/sim_desktop_tree.h"
#include "platform/sim/sim_dialogs.h"
#include "platform/sim/sim_opener.h"
#include "platform/sim/sim_window_frame.h"

namespace yat::platform::sim {
namespace {

using nlohmann::json;

// The mutex guards both containers. Users copy out what they need and release it before calling,
// because a command or provider that registered another one while the lock was held would deadlock
// on this non-recursive mutex.
struct Registry {
    std::mutex mutex;
    std::map<std::string, SimCommand> commands;
    std::vector<SimWindowStateProvider> providers;
};

// Initialization of a function-local static is thread-safe, so whichever thread comes first builds
// the one instance.
Registry& registry() {
    static Registry* r = new Registry;  // lives until the process ends; channel threads use it
    return *r;
}

// High nibble first, two lowercase digits per byte: 0x2F becomes "2f", and an empty vector gives
// an empty string.
std::string hex(const std::vector<std::uint8_t>& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (auto b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// The reverse of hex(): "2f" becomes 47. An odd length is rejected before a digit is read, since
// the last pair would be half a byte. Exceptions from here reach the client as an error reply.
std::vector<std::uint8_t> unhex(const std::string& text) {
    if (text.size() % 2) throw std::runtime_error("odd hex length");
    std::vector<std::uint8_t> out;
    for (size_t i = 0; i < text.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

// A JSON object holds one value per name, so when a header name repeats, the later value replaces
// the earlier one.
json headers_json(const std::vector<std::pair<std::string, std::string>>& headers) {
    json out = json::object();
    for (const auto& [name, value] : headers) out[name] = value;
    return out;
}

// Builds the report of one window from a copied state, without touching the desktop. The keys are
// what clients read, so renaming one breaks them.
json state_json(const std::string& label, const SimWindowState& s) {
    json w;
    w["label"] = label;
    w["title"] = s.title;
    w["visible"] = s.visible;
    w["focused"] = s.focused;
    w["minimized"] = s.minimized;
    w["maximized"] = s.maximized;
    w["always_on_top"] = s.always_on_top;
    w["always_on_bottom"] = s.settings.always_on_bottom;
    w["skip_taskbar"] = s.skip_taskbar;
    w["decorations"] = s.decorations;
    w["resizable"] = s.settings.resizable;
    w["maximizable"] = s.maximizable;
    w["minimizable"] = s.minimizable;
    w["closable"] = s.closable;
    w["transparent"] = s.settings.transparent;
    w["webview_transparent"] = s.settings.webview_transparent;
    w["webview"] = s.settings.webview;
    w["scale_factor"] = s.scale_factor;
    // The JSON library reads a braced list of pairs that start with a string as an object, so this
    // is {"width": ..., "height": ...} and not nested arrays.
    w["inner_size"] = {{"width", s.inner_width}, {"height", s.inner_height}};
    w["outer_position"] = {{"x", s.x}, {"y", s.y}};
    // A window without an icon reports null, so the key is present either way. The pixels travel
    // as hex: 1024 bytes become 2048 characters.
    w["icon"] = s.has_icon ? json{{"width", s.icon.width}, {"height", s.icon.height}, {"rgba", hex(s.icon.rgba)}}
                           : json(nullptr);
    w["close_requested"] = s.close_requested;
    w["native_handle"] = s.native_handle;
    // Frames are looked up by native handle, not by label. The "frame" key is left out when there
    // is no frame state for the handle, unlike the icon, which would be null.
    if (auto frame = sim_frames().state(s.native_handle)) {
        auto color = [](const std::optional<std::uint32_t>& c) { return c ? json(*c) : json(nullptr); };
        w["frame"] = {{"style", frame->style},
                      {"caption_color", color(frame->caption_color)},
                      {"text_color", color(frame->text_color)},
                      {"frame_refreshes", frame->frame_refreshes}};
    }
    w["initial_url"] = s.settings.url;
    w["focus_on_create"] = s.settings.focused;
    w["webview_data_folder"] = s.settings.webview_data_folder;
    w["muted"] = s.muted ? json(*s.muted) : json(nullptr);
    w["initialization_scripts"] = s.settings.initialization_scripts;
    w["document"] = {{"url", s.document_url}, {"title", s.document_title}, {"html", s.document_html}};
    w["documents_created"] = s.documents_created;
    // Just the number of injected scripts is reported, while executed_scripts below goes out in
    // full.
    w["injected_scripts"] = s.injected_scripts.size();
    json navs = json::array();
    for (const auto& n : s.navigations) navs.push_back({{"url", n.url}, {"outcome", n.outcome}, {"error", n.error}});
    w["navigations"] = navs;
    json reqs = json::array();
    for (const auto& r : s.requests) {
        reqs.push_back({{"url", r.url}, {"kind", r.kind}, {"headers", headers_json(r.headers)}, {"status", r.status}});
    }
    w["requests"] = reqs;
    w["executed_scripts"] = s.executed_scripts;
    return w;
}

// Reads the window's state, then lets the registered providers extend it. A missing window throws:
// that is the error reply of `window`, and list_windows catches it to skip the entry.
json window_json(SimDesktop& desk, const std::string& label) {
    auto s = desk.state(label);
    if (!s) throw std::runtime_error("no window " + label);
    json w = state_json(label, *s);
    std::vector<SimWindowStateProvider> providers;
    {
        // Copying the list lets the providers run with the registry unlocked, so one of them may
        // take its own locks or register something.
        std::lock_guard lock(registry().mutex);
        providers = registry().providers;
    }
    // Providers run in registration order on the same object, so a later one can overwrite a key
    // set by an earlier one or by state_json.
    for (auto& p : providers) p(label, w);
    return w;
}

// Turns a failed Status into the exception that dispatch answers with, so commands can chain
// desktop calls without testing each result by hand.
void check(const Status& st) {
    if (!st) throw std::runtime_error(st.error());
}

// Reads a required string. The presence test has to come first, because indexing a const JSON
// object with a missing key is undefined. A request that is not an object, such as [1], also ends
// in this error.
std::string str(const json& req, const char* key) {
    if (!req.contains(key) || !req[key].is_string()) throw std::runtime_error(std::string("missing string `") + key + "`");
    return req[key].get<std::string>();
}

// Owns `fd` and closes it on both ways out. `buffer` carries an unfinished line from one read to
// the next, since a stream socket keeps no message boundaries.
void serve_connection(int fd) {
    std::string buffer;
    char chunk[4096];
    while (true) {
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        buffer.append(chunk, static_cast<size_t>(n));
        size_t nl;
        // One read may hold several commands, or one and a half: the complete lines are answered
        // now, in order, and the rest waits for more bytes. A last line without a newline is
        // dropped when the client closes.
        while ((nl = buffer.find('\n')) != std::string::npos) {
            std::string line = buffer.substr(0, nl);
            buffer.erase(0, nl + 1);
            std::string reply = handle_sim_command_line(line) + "\n";
            size_t sent = 0;
            while (sent < reply.size()) {
                // send may accept just part of a long reply, so the loop goes on from `sent`.
                // MSG_NOSIGNAL makes a vanished client show up as an error here instead of a
                // SIGPIPE that would end the process.
                ssize_t m = ::send(fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
                if (m <= 0) {
                    ::close(fd);
                    return;
                }
                sent += static_cast<size_t>(m);
            }
        }
    }
    ::close(fd);
}

}  // namespace

// Registering a name again replaces the earlier command, so a second desktop can take over the
// window commands.
void register_sim_command(const std::string& name, SimCommand command) {
    std::lock_guard lock(registry().mutex);
    registry().commands[name] = std::move(command);
}

// Providers are appended without a check for duplicates: one that is registered twice runs twice
// for a window.
void register_sim_window_state(SimWindowStateProvider provider) {
    std::lock_guard lock(registry().mutex);
    registry().providers.push_back(std::move(provider));
}

// Parsing, lookup and the command itself run inside the try, so bad JSON, an unknown name and a
// failing command come back in the same error form.
std::string handle_sim_command_line(const std::string& line) {
    json reply;
    try {
        json req = json::parse(line);
        std::string name = str(req, "cmd");
        SimCommand command;
        {
            std::lock_guard lock(registry().mutex);
            auto it = registry().commands.find(name);
            if (it == registry().commands.end()) throw std::runtime_error("unknown command " + name);
            // The copy stays callable after the lock is gone, even if another thread replaces the
            // entry meanwhile. Running it under the lock would make a slow wait_idle block the
            // other clients.
            command = it->second;
        }
        reply = command(req);
        // A bare result is wrapped so that "ok" has an object to go into: 5 becomes {"result": 5,
        // "ok": true}. A command that sets "ok" itself keeps its own value.
        if (!reply.is_object()) reply = json{{"result", reply}};
        if (!reply.contains("ok")) reply["ok"] = true;
    } catch (const std::exception& e) {
        reply = json{{"ok", false}, {"error", e.what()}};
    }
    // Compact output has no raw newline, so one reply is one line. Invalid UTF-8, say from a
    // window title, is replaced instead of throwing; a throw here is outside the try and would end
    // the process from a channel thread.
    return reply.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The registry outlives the desktop, so the commands capture a weak pointer. A shared one would
// keep the desktop alive until the process ends.
void register_desktop_commands(const std::shared_ptr<SimDesktop>& desktop) {
    std::weak_ptr<SimDesktop> weak = desktop;
    // The shared pointer this returns keeps the desktop alive while a command uses it. Once the
    // desktop is destroyed, its commands answer with an error.
    auto desk = [weak]() -> std::shared_ptr<SimDesktop> {
        auto d = weak.lock();
        if (!d) throw std::runtime_error("the desktop is gone");
        return d;
    };
    register_sim_command("ping", [](const json&) { return json{{"pid", ::getpid()}}; });
    register_opener_commands();
    register_controls_commands(desktop);
    // Labels and states are read in separate calls, so a window may close in between. It is then
    // left out of the list instead of failing the whole reply.
    register_sim_command("list_windows", [desk](const json&) {
        auto d = desk();
        json list = json::array();
        for (const auto& label : d->labels()) {
            try {
                list.push_back(window_json(*d, label));
            } catch (const std::exception&) {
                // destroyed meanwhile
            }
        }
        return json{{"windows", list}};
    });
    register_sim_command("wait_idle", [desk](const json& req) {
        auto limit = std::chrono::milliseconds(req.value("timeout_ms", 20000));
        if (!desk()->wait_idle(limit)) throw std::runtime_error("still busy after " + std::to_string(limit.count()) + " ms");
        return json::object();
    });
    register_sim_command("window", [desk](const json& req) { return json{{"window", window_json(*desk(), str(req, "label"))}}; });
    // Fills the message as text, JSON or both. The text hi gives text hi and JSON "hi" with its
    // quotes; a value such as {"a": 1} sets the JSON alone. When `text` and `value` are both
    // present, `text` is used.
    register_sim_command("post_message", [desk](const json& req) {
        WebMessageReceived message;
        if (req.contains("text")) {
            message.text = str(req, "text");
            message.json = json(*message.text).dump();
        } else if (req.contains("value")) {
            const json& value = req["value"];
            if (value.is_string()) message.text = value.get<std::string>();
            message.json = value.dump();
        } else {
            throw std::runtime_error("post_message needs `text` or `value`");
        }
        if (req.contains("source")) message.source = str(req, "source");
        check(desk()->page_post_message(str(req, "label"), std::move(message)));
        return json::object();
    });
    register_sim_command("set_document_title", [desk](const json& req) {
        check(desk()->page_set_title(str(req, "label"), str(req, "title")));
        return json::object();
    });
    register_sim_command("page_fetch", [desk](const json& req) {
        auto r = desk()->page_fetch(str(req, "label"), str(req, "url"));
        if (!r) throw std::runtime_error(r.error());
        return json{{"request", {{"url", r->url}, {"headers", headers_json(r->headers)}, {"status", r->status}}}};
    });
    register_sim_command("capture_page", [desk](const json& req) {
        // The window's page as its engine renders it, saved as a PNG.
        auto d = desk();
        std::string label = str(req, "label");
        std::string path = str(req, "path");
        auto view = d->any_webview_of(label);
        if (!view) throw std::runtime_error("no page in window " + label);
        // The callback shares ownership of the promise. If the wait below times out and this
        // function returns, a late callback still has a live promise to fulfil.
        auto shot = std::make_shared<std::promise<Result<std::vector<std::uint8_t>>>>();
        auto future = shot->get_future();
        Status asked = ok_status();
        // The lambda writes to `asked` by reference and the next check reads it, so run_on_loop
        // has to finish the lambda before it returns. The wait for the picture then happens on
        // this channel thread, not on the loop.
        check(d->run_on_loop([&] {
            asked = view->capture_preview([shot](const Result<std::vector<std::uint8_t>>& png) { shot->set_value(png); });
        }));
        check(asked);
        if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            throw std::runtime_error("the page was not captured in time");
        }
        auto png = future.get();
        if (!png) throw std::runtime_error(png.error());
        // The file is opened after the capture has succeeded, so a failed capture leaves an
        // earlier file as it was. The flush brings write errors out before the reply reports the
        // size.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
        if (!out.flush()) throw std::runtime_error("cannot write " + path);
        return json{{"bytes", png->size()}};
    });
    register_sim_command("execute_script", [desk](const json& req) {
        // A script run in the window's page, as the program would run it;
        // the reply holds its result as JSON text.
        auto d = desk();
        std::string label = str(req, "label");
        auto view = d->any_webview_of(label);
        if (!view) throw std::runtime_error("no page in window " + label);
        auto ran = std::make_shared<std::promise<Result<std::string>>>();
        auto future = ran->get_future();
        Status asked = ok_status();
        check(d->run_on_loop([&] {
            asked = view->execute_script(str(req, "script"),
                                         [ran](const Result<std::string>& r) { ran->set_value(r); });
        }));
        check(asked);
        if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            throw std::runtime_error("the script did not finish in time");
        }
        auto result = future.get();
        if (!result) throw std::runtime_error(result.error());
        // The result stays text and is not parsed: a script that yields the number 3 gives
        // "result": "3".
        return json{{"result", *result}};
    });
    register_sim_command("user_close", [desk](const json& req) {
        check(desk()->user_close(str(req, "label")));
        return json::object();
    });
    register_sim_command("user_state", [desk](const json& req) {
        check(desk()->user_set_state(str(req, "label"), str(req, "state")));
        return json::object();
    });
    // at() throws when a field is missing and get() when it has the wrong type; both become error
    // replies before the desktop is touched.
    register_sim_command("user_resize", [desk](const json& req) {
        check(desk()->user_resize(str(req, "label"), req.at("width").get<std::int64_t>(), req.at("height").get<std::int64_t>()));
        return json::object();
    });
    register_sim_command("user_move", [desk](const json& req) {
        check(desk()->user_move(str(req, "label"), req.at("x").get<std::int32_t>(), req.at("y").get<std::int32_t>()));
        return json::object();
    });
    register_sim_command("set_scale_factor", [desk](const json& req) {
        check(desk()->set_scale_factor(req.value("label", std::string()), req.at("factor").get<double>()));
        return json::object();
    });
    register_sim_command("fail", [desk](const json& req) {
        desk()->fail(str(req, "op"), str(req, "message"), req.value("label", std::string()));
        return json::object();
    });
    register_sim_command("clear_failures", [desk](const json&) {
        desk()->clear_failures();
        return json::object();
    });
    // Frame failures are kept by native handle, so the label is resolved first and the window must
    // already exist.
    register_sim_command("frame_fail", [desk](const json& req) {
        auto d = desk();
        auto s = d->state(str(req, "label"));
        if (!s) throw std::runtime_error("no window");
        auto call = frame_call_from_name(str(req, "call"));
        if (!call) throw std::runtime_error("unknown frame call");
        sim_frames().fail(s->native_handle, *call, str(req, "message"));
        return json::object();
    });
    // Queues the answer for a dialog. `files` takes a list of paths, empty when `paths` is absent,
    // while `folder` insists on exactly one.
    register_sim_command("dialog_answer", [](const json& req) {
        std::string kind = str(req, "kind");
        std::vector<std::string> paths = req.value("paths", std::vector<std::string>{});
        if (kind == "files") {
            sim_dialogs().push_answer(DialogAnswer::files(paths));
        } else if (kind == "folder") {
            if (paths.size() != 1) throw std::runtime_error("a folder answer has one path");
            sim_dialogs().push_answer(DialogAnswer::folder(paths[0]));
        } else if (kind == "cancel") {
            sim_dialogs().push_answer(DialogAnswer::cancel());
        } else if (kind == "fail") {
            sim_dialogs().push_answer(DialogAnswer::fail());
        } else {
            throw std::runtime_error("unknown answer kind " + kind);
        }
        return json::object();
    });
    register_sim_command("dialog_clear", [](const json&) {
        sim_dialogs().clear_answers();
        return json::object();
    });
    register_sim_command("dialogs_shown", [](const json&) {
        json list = json::array();
        for (const auto& d : sim_dialogs().shown()) {
            const char* kind = d.kind == DialogKind::PickFiles    ? "pick_files"
                               : d.kind == DialogKind::PickFolder ? "pick_folder"
                                                                  : "message_box";
            json item{{"kind", kind}, {"title", d.title}};
            if (d.kind == DialogKind::MessageBox) {
                // Indexed by the number of the icon's enum value, so the order here must match the
                // enum, and a new value needs an entry.
                static const char* icons[] = {"none", "information", "warning", "error"};
                item["text"] = d.text;
                item["owner"] = d.owner;
                item["icon"] = icons[static_cast<int>(d.icon)];
            }
            list.push_back(item);
        }
        auto last = sim_dialogs().last_title();
        return json{{"dialogs", list}, {"last_title", last ? json(*last) : json(nullptr)}};
    });
    // An absent icon and a null one mean the same: the default icon is cleared.
    register_sim_command("set_default_icon", [desk](const json& req) {
        if (!req.contains("icon") || req["icon"].is_null()) {
            desk()->set_default_icon(std::nullopt);
        } else {
            const json& i = req["icon"];
            desk()->set_default_icon(Icon{unhex(i.at("rgba").get<std::string>()), i.at("width").get<std::uint32_t>(),
                                          i.at("height").get<std::uint32_t>()});
        }
        return json::object();
    });
}

Status start_sim_desktop_channel(const std::string& path) {
    register_desktop_tree_commands();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path also has to hold the terminating zero, hence >= and not >: with Linux's 108 bytes
    // the longest usable path is 107.
    if (path.empty() || path.size() >= sizeof addr.sun_path) return make_error("unusable socket path: " + path);
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return make_error(std::strerror(errno));
    ::unlink(path.c_str());
    // bind fails when the path already exists, which is why the file is unlinked just before.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
        // The message is taken before close, which may change errno.
        std::string err = std::strerror(errno);
        ::close(fd);
        return make_error("cannot listen on " + path + ": " + err);
    }
    // The thread is detached and owns the listening socket by value, so this function can return
    // while clients are served.
    std::thread([fd] {
        while (true) {
            int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                // These two errors concern a single attempt, so accepting goes on. Another error
                // ends the loop, while clients already connected keep their own threads.
                if (errno == EINTR || errno == ECONNABORTED) continue;
                return;
            }
            // With a thread per client, a command that waits holds up just its own connection.
            std::thread(serve_connection, client).detach();
        }
    }).detach();
    return ok_status();
}

}  // namespace yat::platform::sim
